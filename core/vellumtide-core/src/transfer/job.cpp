/*
 * Keeps the state and progress of one transfer and decides when listeners hear about it. A state
 * change is reported at once through set_state, while advance thins out byte counts by whole
 * percent and by elapsed time. Both write the same event stamp and reported percent, so a state
 * change also restarts the pace that advance follows. A job built by queued has its progress
 * stored as well, at an interval of its own. The free functions turn states and failure reasons
 * into text, compare states and make ids.
 */
#include "vellumtide/core/transfer/job.hpp"

#include "vellumtide/crypto/random.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <random>

namespace vellumtide::core::transfer {

namespace {

// Both separators count as one, so a path written with either compares equal.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    // On POSIX generic_string leaves a backslash as it is, so the replace has to turn it.
    // Comparing as paths rather than strings goes element by element, which makes a//b equal to
    // a/b.
    std::string x = a.generic_string();
    std::string y = b.generic_string();
    std::replace(x.begin(), x.end(), '\\', '/');
    std::replace(y.begin(), y.end(), '\\', '/');
    return std::filesystem::path(x) == std::filesystem::path(y);
}

}  // namespace

std::string fail_reason_text(const FailReason& reason) {
    switch (reason.kind) {
    case FailReason::Kind::Denied: return "Refused by receiving device";
    case FailReason::Kind::Unreachable: return "Device unreachable";
    case FailReason::Kind::NoSpace: return "Not enough storage space on receiving device";
    case FailReason::Kind::Interrupted: return "Interrupted by shutdown";
    case FailReason::Kind::Integrity: return "BLAKE3 integrity check failed";
    case FailReason::Kind::Other: break;
    }
    // Reached for Other, the one kind that brings its own text; for the kinds above, reason.text
    // is ignored.
    return reason.text;
}

bool operator==(const TransferState& a, const TransferState& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == TransferState::Kind::Failed) return a.reason == b.reason;
    if (a.kind != TransferState::Kind::Done) return true;
    // Order counts, and so does length: with both end iterators given, lists of different length
    // are unequal and neither is read past its end.
    return std::equal(a.saved.begin(), a.saved.end(), b.saved.begin(), b.saved.end(), same_path);
}

std::string_view status_word(TransferState::Kind kind) {
    switch (kind) {
    case TransferState::Kind::Requested: return "requested";
    case TransferState::Kind::Waiting: return "waiting";
    case TransferState::Kind::Running: return "running";
    case TransferState::Kind::Paused: return "paused";
    case TransferState::Kind::Done: return "done";
    case TransferState::Kind::Failed: return "failed";
    case TransferState::Kind::Cancelled: return "cancelled";
    }
    return "waiting";
}

std::ostream& operator<<(std::ostream& os, const TransferState& state) {
    os << status_word(state.kind);
    if (state.kind == TransferState::Kind::Failed) os << " (" << fail_reason_text(state.reason) << ")";
    if (state.kind == TransferState::Kind::Done) os << " (" << state.saved.size() << " paths)";
    return os;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // max - b can't wrap, whereas a + b could. With a = max - 1 and b = 5, a is above max - 5, so
    // the result is max.
    return a > max - b ? max : a + b;
}

// Events and clock are kept as pointers, so both must outlive the job. The store stamp is copied
// from the event stamp, which needs m_last_event_at to be declared before it.
TransferJob::TransferJob(TransferEvents& events, platform::runtime::Clock& clock, Transfer transfer)
    : m_events(&events),
      m_clock(&clock),
      m_transfer(std::move(transfer)),
      m_last_event_at(clock.now()),
      m_last_store_at(m_last_event_at) {}

TransferJob TransferJob::queued(TransferEvents& events, platform::runtime::Clock& clock, Transfer transfer,
                                std::span<const std::uint64_t> sizes) {
    TransferJob job(events, clock, std::move(transfer));
    job.m_queued = true;
    job.m_file_ends.reserve(sizes.size());
    std::uint64_t end = 0;
    for (std::uint64_t size : sizes) {
        // These are running totals, not sizes: 10, 0, 5 become 10, 10, 15. files_done_at(10) then
        // gives 2, as the empty file is done together with the one before it.
        end = saturating_add(end, size);
        job.m_file_ends.push_back(end);
    }
    return job;
}

std::uint32_t TransferJob::files_done_at(std::uint64_t bytes) const {
    const auto count = static_cast<std::uint64_t>(
        std::count_if(m_file_ends.begin(), m_file_ends.end(), [bytes](std::uint64_t end) { return end <= bytes; }));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

namespace {

// A zero total gives 0. From 100 up, total / 100 is rounded down, so the quotient can pass 100 and
// is capped: 150 of 199 gives 150 / 1, told as 100. Below that, 7 of 9 gives 700 / 9 = 77.
std::uint64_t percent_of(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 0;
    done = std::min(done, total);
    // Counted without a product that could pass 64 bits.
    return total >= 100 ? std::min<std::uint64_t>(done / (total / 100), 100) : done * 100 / total;
}

}  // namespace

// The event goes out whatever the interval says. The percent is taken afresh from the byte count,
// so it can also go down, and advance looks for new percents from there.
void TransferJob::set_state(TransferState state) {
    m_transfer.state = std::move(state);
    m_events->transfer_updated(m_transfer);
    m_last_event_at = m_clock->now();
    m_reported_percent = percent_of(m_transfer.bytes_done, m_transfer.bytes_total);
}

void TransferJob::advance(std::uint64_t bytes_done) {
    // A lower or equal count is still stored, but without an event. The reported percent then
    // stays where it was until set_state takes it afresh.
    const std::uint64_t previous = std::exchange(m_transfer.bytes_done, bytes_done);
    if (bytes_done <= previous) return;
    const auto now = m_clock->now();
    // Each whole percent is told at once: the bytes before a peer that stops reading are never held back by the
    // interval, with nothing after them to carry them out.
    const auto percent = percent_of(bytes_done, m_transfer.bytes_total);
    const bool new_percent = percent > m_reported_percent;
    // A clock standing before the stamp counts as too early.
    if (!new_percent && (now < m_last_event_at || now - m_last_event_at < progress_event_interval)) return;
    m_reported_percent = percent;
    // Reached only when an event is due, so a store never happens without one. A clock behind the
    // store stamp skips the store but not the event.
    if (m_queued && now >= m_last_store_at && now - m_last_store_at >= progress_store_interval) {
        m_events->set_send_progress(m_transfer.id, bytes_done, files_done_at(bytes_done));
        m_events->send_queue_changed();
        m_last_store_at = now;
    }
    m_events->transfer_updated(m_transfer);
    m_last_event_at = now;
}

// The generator is seeded at a thread's first call and kept for that thread, so concurrent callers
// share no state and need no lock.
std::string random_id() {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator = [] {
        std::array<std::uint32_t, 8> seed_words{};
        auto bytes = std::as_writable_bytes(std::span(seed_words));
        std::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
        // When random_bytes reports failure, all eight seed words are overwritten from
        // random_device, so nothing it may have left there is used.
        if (!platform::crypto::random_bytes(out)) {
            std::random_device device;
            for (auto& word : seed_words) word = device();
        }
        std::seed_seq seq(seed_words.begin(), seed_words.end());
        return std::mt19937_64(seq);
    }();
    // Both bounds are inclusive, hence size() - 1, which gives indexes 0 to 35.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string id;
    id.reserve(24);
    for (int i = 0; i < 24; ++i) id.push_back(alphabet[pick(generator)]);
    return id;
}

}  // namespace vellumtide::core::transfer
