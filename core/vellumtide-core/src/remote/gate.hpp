#pragma once
// What admits a phone's remote input before it reaches this PC's mouse and keyboard: two token buckets per
// phone (one for motion on the motion stream and datagrams, one for "remote.input" requests), the phones that
// were already asked about, so each raises the consent prompt once per run, and the bounded queue of input
// waiting to be applied. A flood from one phone is dropped without slowing the others.

#include "streams/token_bucket.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <unordered_map>
#include <unordered_set>

namespace vellumtide::core::remote {

using streams::TokenBucket;

inline constexpr double motion_bucket_capacity = 60;
inline constexpr double motion_bucket_refill = 240;
inline constexpr double request_bucket_capacity = 500;
inline constexpr double request_bucket_refill = 500;

/// Thread-safe; one lock for the rate table and the prompted set, held for one lookup.
class RemoteInputGate {
public:
    /// Takes one token from the phone's motion bucket (created full on first use).
    [[nodiscard]] bool allow_motion(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now);
    /// Takes one token from the phone's request bucket (created full on first use).
    [[nodiscard]] bool allow_request(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now);
    /// Marks the phone as asked about; true only the first time since the node started (or since it was forgotten).
    [[nodiscard]] bool first_prompt(const protocol::DeviceId& peer);
    [[nodiscard]] bool prompted(const protocol::DeviceId& peer) const;
    /// Whether the phone has a rate entry (it sent input that reached a rate check).
    [[nodiscard]] bool has_rates(const protocol::DeviceId& peer) const;
    /// Drops the phone's buckets and its prompt mark (an unpaired or forgotten device).
    void forget(const protocol::DeviceId& peer);

private:
    struct Buckets {
        TokenBucket motion;
        TokenBucket request;
    };
    Buckets& buckets_of(const protocol::DeviceId& peer, std::chrono::steady_clock::time_point now);

    mutable std::mutex m_mutex;
    std::unordered_map<protocol::DeviceId, Buckets> m_buckets;
    std::unordered_set<protocol::DeviceId> m_prompted;
};

/// Input events of one phone that may wait to be applied (an eighth of a second of motion at the motion rate).
/// Motion that lags further behind is stale; dropping it keeps a phone that sends faster than this PC injects
/// from growing the queue.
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

}  // namespace vellumtide::core::remote
