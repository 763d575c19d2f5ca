/*
 * Keeps a signed address record in DNS until it is withdrawn or the publisher is destroyed. The
 * loop in `run` publishes, then sleeps until half the lifetime has passed, a retry is due, or the
 * candidates differ from those last published. `publish_now` and `withdraw` each take their turn
 * on `m_updates` before talking to the server, so one finishes before the next begins. `m_mutex`
 * guards the plain state and is released before each co_await. Withdrawal is final: a publish that
 * gets its turn afterwards ends with a Settings error.
 */
#include "vellumtide/addressing/publisher.hpp"

#include "vellumtide/addressing/resolver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace vellumtide::platform::addressing {

namespace asio = boost::asio;

namespace {
// The wait after a failure doubles up to the longest: 5, 10, 20, 40, 80, 160 and then 300 seconds
// each time.
constexpr std::chrono::seconds first_retry{5};
constexpr std::chrono::seconds longest_retry{300};
}  // namespace

// The object has to live in a shared_ptr: `run_on` takes a weak pointer to it, and an empty one
// would end the loop at once.
std::shared_ptr<DnsPublisher> DnsPublisher::create(PublisherSettings settings, crypto::Ed25519Seed seed,
                                                   CandidateSource candidates, runtime::Clock& clock) {
    return std::shared_ptr<DnsPublisher>(
        new DnsPublisher(std::move(settings), std::move(seed), std::move(candidates), clock));
}

void DnsPublisher::run_on(asio::any_io_executor executor) {
    {
        std::lock_guard lock(m_mutex);
        if (m_running) return;
        m_running = true;
    }
    // The loop holds a weak pointer and its own copy of the stop token, so it neither keeps the
    // publisher alive nor touches it once it is gone. The clock is passed by reference and must
    // outlive the loop.
    asio::co_spawn(executor, run(weak_from_this(), m_stop, m_clock), [](std::exception_ptr error) {
        if (error) spdlog::error("addressing record publisher stopped by an exception");
    });
}

DnsPublisher::DnsPublisher(PublisherSettings settings, crypto::Ed25519Seed seed, CandidateSource candidates,
                           runtime::Clock& clock)
    : m_settings(std::move(settings)),
      m_seed(std::move(seed)),
      m_candidates(std::move(candidates)),
      m_clock(clock),
      m_wake(m_stop.child()) {
    // A seed that gives no pair leaves `m_key` at its default. The failure shows on publishing,
    // when `encode_record` tries the same seed and returns a Settings error.
    if (auto pair = crypto::ed25519_from_seed(m_seed)) m_key = pair->public_key;
}

DnsPublisher::~DnsPublisher() { m_stop.cancel(); }

void DnsPublisher::changed() {
    // The source is called before `m_mutex` is taken, so a lock inside the source never nests in
    // ours.
    const auto now = m_candidates();
    std::lock_guard lock(m_mutex);
    // With nothing published, or after a failed publish, `m_published` is empty and the loop is
    // woken, which cuts a retry wait short.
    if (m_published && *m_published == now) return;
    m_wake.cancel();
}

bool DnsPublisher::outdated() const {
    const auto now = m_candidates();
    std::lock_guard lock(m_mutex);
    // False while nothing is published, so failed attempts follow the retry delay and not the
    // shorter candidate check.
    return m_published && *m_published != now;
}

std::optional<std::expected<AddressRecord, Error>> DnsPublisher::last_result() const {
    std::lock_guard lock(m_mutex);
    return m_last;
}

asio::awaitable<std::expected<AddressRecord, Error>> DnsPublisher::publish_now() {
    auto updating = co_await m_updates.lock();
    {
        std::lock_guard lock(m_mutex);
        // Looked at only after the turn is ours: a withdrawal may have happened during the wait,
        // and publishing then would put the record back.
        if (m_withdrawn || !updating) {
            co_return std::unexpected(Error{Error::Kind::Settings, "addressing record withdrawn"});
        }
    }
    const auto candidates = m_candidates();
    const auto now = std::chrono::system_clock::now();
    AddressRecord record;
    record.key = m_key;
    record.relays = candidates.relays;
    record.relayed = candidates.relayed;
    record.direct = candidates.direct;
    record.expires = unix_seconds(now + m_settings.lifetime);
    {
        // Time-based, so a restarted publisher still goes above what resolvers hold.
        std::lock_guard lock(m_mutex);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        // Goes up even if the clock steps back: with 1000 used and a clock reading 900, the next
        // is 1001.
        m_sequence = std::max(m_sequence + 1, static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)));
        record.sequence = m_sequence;
    }
    // Records have a size limit: leave out what does not fit rather than publish nothing.
    record.relays.resize(std::min(record.relays.size(), max_relays));
    record.relayed.resize(std::min(record.relayed.size(), max_relayed));
    record.direct.resize(std::min(record.direct.size(), max_direct));
    std::expected<AddressRecord, Error> result = record;
    if (auto text = encode_record(record, m_seed); !text) {
        result = std::unexpected(std::move(text.error()));
    } else {
        auto updated = co_await update_txt(m_settings.server, m_settings.origin, record_name(m_key, m_settings.origin),
                                           split_txt(*text), m_settings.ttl, m_settings.key, m_settings.limit);
        if (!updated) result = std::unexpected(std::move(updated.error()));
    }
    std::lock_guard lock(m_mutex);
    // The same error twice in a row is logged once; a different error, or a failure after a
    // success, is logged again.
    const bool repeated = m_last && !*m_last && !result && m_last->error() == result.error();
    if (result) {
        // The candidates as the source gave them, not the trimmed record: a list over its limit
        // would otherwise differ at each check and be published again and again.
        m_published = candidates;
        spdlog::info("addressing record published sequence={} relays={} relayed={} direct={}", record.sequence,
                     record.relays.size(), record.relayed.size(), record.direct.size());
    } else if (!repeated) {
        m_published.reset();
        spdlog::warn("can't publish addressing record error=\"{}\"", result.error().text);
    }
    m_last = result;
    co_return result;
}

asio::awaitable<std::expected<void, Error>> DnsPublisher::withdraw() {
    {
        std::lock_guard lock(m_mutex);
        // Set before waiting for the turn, so publishes queued ahead give up when they get theirs.
        // One already sending finishes first, and the removal below then takes its record away.
        m_withdrawn = true;
    }
    m_stop.cancel();
    auto updating = co_await m_updates.lock();
    if (!updating) co_return std::unexpected(Error{Error::Kind::Settings, "addressing record withdrawal abandoned"});
    auto removed = co_await remove_txt(m_settings.server, m_settings.origin, record_name(m_key, m_settings.origin),
                                       m_settings.key, m_settings.limit);
    if (removed) {
        spdlog::info("addressing record withdrawn");
    } else {
        spdlog::warn("can't withdraw addressing record error=\"{}\"", removed.error().text);
    }
    co_return removed;
}

asio::awaitable<void> DnsPublisher::run(std::weak_ptr<DnsPublisher> weak, runtime::CancellationToken stop,
                                        runtime::Clock& clock) {
    runtime::Clock::duration retry = first_retry;
    while (!stop.is_cancelled()) {
        runtime::CancellationToken wake;
        runtime::Clock::time_point next;
        {
            auto self = weak.lock();
            if (!self) co_return;
            {
                std::lock_guard lock(self->m_mutex);
                // A new token before each publish: a change that arrives during the exchange
                // cancels it, and the wait below is skipped.
                self->m_wake = stop.child();
                wake = self->m_wake;
            }
            auto published = co_await self->publish_now();
            if (published) {
                retry = first_retry;
                // Renewed with half the lifetime left, so a record good for 60 minutes is replaced
                // after 30 and failures have time to be retried.
                next = clock.now() + self->m_settings.lifetime / 2;
            } else {
                next = clock.now() + retry;
                retry = std::min<runtime::Clock::duration>(retry * 2, longest_retry);
            }
        }
        // Woken early by a change of the candidates, or by the stop; meanwhile the candidates are looked at now
        // and then, since nobody tells of a relay coming up or an address changing.
        while (!wake.is_cancelled()) {
            runtime::Clock::duration check_every{};
            {
                // Held just long enough to read the setting, so the publisher can be destroyed
                // while the loop sleeps.
                auto self = weak.lock();
                if (!self) co_return;
                check_every = self->m_settings.check_every;
            }
            const auto until = std::min(next, clock.now() + check_every);
            (void)co_await clock.sleep_until(until, wake);
            if (wake.is_cancelled() || clock.now() >= next) break;
            auto self = weak.lock();
            if (!self) co_return;
            if (self->outdated()) break;
        }
    }
}

}  // namespace vellumtide::platform::addressing
