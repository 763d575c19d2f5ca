#pragma once
// Limits on the remote input a phone sends to this PC: two token buckets per phone (one for input on streams
// and datagrams, one for input as control-stream messages), the set of phones admitted to remote input, and the
// bounded queue of input waiting to be applied. A flood from one phone is refused without slowing the others.

#include "vellumtide/protocol/device_id.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>

namespace vellumtide::core::node {

/// One bucket: up to `capacity` events at once, refilled at `refill_per_second`.
struct TokenBucket {
    double tokens = 0;
    double capacity = 0;
    double refill_per_second = 0;
    std::chrono::steady_clock::time_point last_use;

    /// Refills for the time since the last use (none when `now` is earlier) and takes one token if there is one.
    [[nodiscard]] bool take(std::chrono::steady_clock::time_point now);
};

inline constexpr double stream_bucket_capacity = 60;
inline constexpr double stream_bucket_refill = 240;
inline constexpr double message_bucket_capacity = 500;
inline constexpr double message_bucket_refill = 500;

/// Thread-safe; one lock for the buckets and the admitted set, held for one lookup.
class RemoteInputLimits {
public:
    /// Takes one token from the phone's stream bucket (created full on first use).
    [[nodiscard]] bool allow(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now);
    /// Takes one token from the phone's message bucket (created full on first use).
    [[nodiscard]] bool allow_message(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now);
    /// Adds the phone to the remote-input users; true when it was not one yet.
    bool admit(const protocol::DeviceId& peer);
    [[nodiscard]] bool admitted(const protocol::DeviceId& peer) const;
    /// Drops the phone's buckets and its admission (a forgotten device).
    void forget(const protocol::DeviceId& peer);

private:
    struct Buckets {
        TokenBucket stream;
        TokenBucket message;
    };
    Buckets& buckets_of(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now);

    mutable std::mutex m_mutex;
    std::unordered_map<protocol::DeviceId, Buckets> m_buckets;
    std::unordered_set<protocol::DeviceId> m_admitted;
};

/// Input events of one phone that may wait to be applied (an eighth of a second of motion at the stream rate).
/// Motion that lags further behind is stale; dropping it
/// keeps a phone that sends faster than this PC injects from growing the queue.
inline constexpr std::size_t max_waiting_inputs = 32;

/// Remote input waiting to be applied, one at a time in arrival order, by one drain at a time. Thread-safe.
class InputQueue {
public:
    struct Pushed {
        /// False: the phone already had `max_waiting_inputs` waiting, and the work was dropped.
        bool queued = false;
        /// No drain runs: the caller starts one, which takes work with `next` until it gets none.
        bool start_drain = false;
    };
    Pushed push(const protocol::DeviceId& peer, std::function<void()> work);
    /// The oldest waiting work; none ends the drain (the next push starts another).
    [[nodiscard]] std::optional<std::function<void()>> next();
    /// Drops the phone's waiting work (its session ended).
    void forget(const protocol::DeviceId& peer);
    [[nodiscard]] std::size_t waiting(const protocol::DeviceId& peer) const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::pair<protocol::DeviceId, std::function<void()>>> m_waiting;
    std::unordered_map<protocol::DeviceId, std::size_t> m_counts;
    bool m_draining = false;
};

/// What a PC-action request asks the PC to do.
enum class PowerAction { Lock, Sleep };
/// "lock" or "sleep", exactly; none for any other word.
[[nodiscard]] std::optional<PowerAction> power_action_from_word(std::string_view word);

/// The folder "incoming" inside the data folder, where received files go.
[[nodiscard]] std::filesystem::path incoming_dir(const std::filesystem::path& data_dir);

}  // namespace vellumtide::core::node
