#pragma once
// The public record of one transfer, its states and failure reasons, and the job that follows a transfer
// for as long as one task drives it and reports it, with progress limited to one event per 200 ms.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::transfer {

using protocol::RecordingMarker;

/// Why a transfer ended without success.
struct FailReason {
    enum class Kind {
        Denied,       // the receiver refused it
        Unreachable,  // the peer stayed away too long
        NoSpace,      // the receiver ran out of storage
        Interrupted,  // this node shut down
        Integrity,    // a file did not match its BLAKE3 digest
        Other,        // a free text
    };

    Kind kind = Kind::Other;
    /// Only for `Other`.
    std::string text;

    [[nodiscard]] static FailReason of(Kind kind) { return FailReason{kind, {}}; }
    [[nodiscard]] static FailReason other(std::string text) { return FailReason{Kind::Other, std::move(text)}; }

    bool operator==(const FailReason&) const = default;
};

/// The display text of a reason; the carried text for `Other`.
[[nodiscard]] std::string fail_reason_text(const FailReason& reason);

/// Where a transfer stands. `Done`, `Failed` and `Cancelled` are final.
struct TransferState {
    enum class Kind { Requested, Waiting, Running, Paused, Done, Failed, Cancelled };

    Kind kind = Kind::Waiting;
    /// For `Done`: the saved paths of a received transfer (empty for a sent one).
    std::vector<std::filesystem::path> saved;
    /// For `Failed`.
    FailReason reason;

    [[nodiscard]] static TransferState of(Kind kind) { return TransferState{kind, {}, {}}; }
    [[nodiscard]] static TransferState done(std::vector<std::filesystem::path> saved) {
        return TransferState{Kind::Done, std::move(saved), {}};
    }
    [[nodiscard]] static TransferState failed(FailReason reason) {
        return TransferState{Kind::Failed, {}, std::move(reason)};
    }
    [[nodiscard]] bool is_final() const {
        return kind == Kind::Done || kind == Kind::Failed || kind == Kind::Cancelled;
    }

    /// Same kind; for `Done` the same paths ("\" and "/" alike), for `Failed` the same reason.
    friend bool operator==(const TransferState& a, const TransferState& b);
};

/// The status word the transfer list shows: "requested", "waiting", "running", ...
[[nodiscard]] std::string_view status_word(TransferState::Kind kind);
std::ostream& operator<<(std::ostream& os, const TransferState& state);

/// The public record of one transfer, copied whole into every update.
struct Transfer {
    std::string id;
    protocol::DeviceId peer;
    TransferState state;
    /// Top-level names in file order (loose files and the first folder segment of sent folders).
    std::vector<std::string> names;
    std::vector<RecordingMarker> markers;
    std::uint64_t files_total = 0;
    /// Sum of the sizes, saturating at 2^64-1.
    std::uint64_t bytes_total = 0;
    std::uint64_t bytes_done = 0;
    bool incoming = false;
    bool recording = false;
    bool open_on_arrival = false;

    bool operator==(const Transfer&) const = default;
};

/// Where a job's reports go: the node broadcasts them and keeps the send queue's progress columns.
class TransferEvents {
public:
    virtual ~TransferEvents() = default;
    /// A full copy of the record, after every state change and for due progress.
    virtual void transfer_updated(const Transfer& transfer) = 0;
    /// Rows of the send queue changed.
    virtual void send_queue_changed() = 0;
    /// Writes the progress columns of the send-queue row `id`; a failure is dropped by the implementation.
    virtual void set_send_progress(std::string_view id, std::uint64_t bytes_done, std::uint32_t files_done) = 0;
};

inline constexpr std::chrono::milliseconds progress_event_interval{200};
inline constexpr std::chrono::seconds progress_store_interval{1};

/// Sum that stays at 2^64-1 instead of wrapping.
[[nodiscard]] std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

/// Follows one transfer for its driving task; not shared, so it takes no lock. `events` and `clock` must
/// outlive the job.
class TransferJob {
public:
    /// A job that delivers no queue row.
    TransferJob(TransferEvents& events, platform::runtime::Clock& clock, Transfer transfer);
    /// A job delivering the send-queue row named by the transfer id; `sizes` in file order.
    [[nodiscard]] static TransferJob queued(TransferEvents& events, platform::runtime::Clock& clock,
                                            Transfer transfer, std::span<const std::uint64_t> sizes);

    [[nodiscard]] const Transfer& transfer() const { return m_transfer; }
    [[nodiscard]] const TransferState& state() const { return m_transfer.state; }
    [[nodiscard]] bool is_queued() const { return m_queued; }
    /// For a queued job, the cumulative end offset of every file (saturating); empty otherwise.
    [[nodiscard]] const std::vector<std::uint64_t>& file_ends() const { return m_file_ends; }
    /// The files whose end offset is at most `bytes`, capped at 2^32-1.
    [[nodiscard]] std::uint32_t files_done_at(std::uint64_t bytes) const;

    /// Replaces the state and always reports the record, also when the state is unchanged.
    void set_state(TransferState state);
    /// Records `bytes_done`; reports only a growth, at most every 200 ms, and writes a queued job's row at
    /// most every second. Below the gate it costs a comparison and a clock read.
    void advance(std::uint64_t bytes_done);
    /// Sets `bytes_done` without reporting (the resume start of an attempt).
    void set_bytes_done(std::uint64_t bytes_done) { m_transfer.bytes_done = bytes_done; }

private:
    TransferEvents* m_events;
    platform::runtime::Clock* m_clock;
    Transfer m_transfer;
    std::vector<std::uint64_t> m_file_ends;
    platform::runtime::Clock::time_point m_last_event_at;
    platform::runtime::Clock::time_point m_last_store_at;
    /// The whole percent of `bytes_total` the last event reported.
    std::uint64_t m_reported_percent = 0;
    bool m_queued = false;
};

/// A new transfer id: 24 characters of a-z and 0-9 from a generator seeded by the secure random source.
[[nodiscard]] std::string random_id();

}  // namespace vellumtide::core::transfer
