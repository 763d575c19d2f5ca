#pragma once
// Limits on the remote input a phone sends to this PC: two token buckets per phone (one for input on streams
// and datagrams, one for input as control-stream messages), and the set of phones admitted to remote input.
// A flood from one phone is refused without slowing the others.

#include "vellumtide/protocol/device_id.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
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

/// What a PC-action request asks the PC to do.
enum class PowerAction { Lock, Sleep };
/// "lock" or "sleep", exactly; none for any other word.
[[nodiscard]] std::optional<PowerAction> power_action_from_word(std::string_view word);

/// The folder "incoming" inside the data folder, where received files go.
[[nodiscard]] std::filesystem::path incoming_dir(const std::filesystem::path& data_dir);

}  // namespace vellumtide::core::node
