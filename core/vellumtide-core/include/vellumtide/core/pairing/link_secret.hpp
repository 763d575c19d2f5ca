#pragma once
// Pairing mode: the one live link secret shown in the QR code, its deadline and the failed attempts counted
// against it. Every operation holds the record's mutex for its whole length and for nothing else.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/pairing.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>

namespace vellumtide::core::pairing {

using Secret = protocol::PairingLink::Secret;
using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds pairing_mode_length{300};
/// Failed attempts tolerated per secret; the next one ends pairing mode.
inline constexpr std::uint32_t tolerated_failed_attempts = 4;

/// 16 bytes from the secure random source; the error text when the source fails.
[[nodiscard]] std::expected<Secret, std::string> new_link_secret();

class LinkSecretRecord {
public:
    enum class ProofCheck {
        Matched,     // the proof was right: the secret is gone, pairing mode has ended
        Mismatch,    // wrong proof; count it with `note_failed_attempt` once the refusal reached the phone
        NotHosting,  // no live secret (never started, ended, or past its deadline)
    };

    /// Starts pairing mode, or restarts it: `secret` lives until `now` + 300 s, no failed attempts.
    void start(const Secret& secret, Clock::time_point now);

    /// The secret while `now` is strictly before its deadline; a passed deadline empties the record.
    [[nodiscard]] std::optional<Secret> fresh_secret(Clock::time_point now);

    /// Checks the link proof of `initiator` (the phone) to `responder` (this device) against the live secret and,
    /// on a match, clears the record in the same critical section: of two phones holding the same link, exactly
    /// one pairs. Returns the secret checked against in `checked` (for `note_failed_attempt`).
    [[nodiscard]] ProofCheck take_if_proof_matches(Clock::time_point now, const protocol::DeviceId& initiator,
                                                   const protocol::DeviceId& responder,
                                                   std::span<const std::uint8_t> proof,
                                                   std::optional<Secret>* checked = nullptr);

    /// Counts one failed attempt against `against` when the record still holds that secret (an attempt against
    /// an older secret counts nothing). True when this was the attempt that ended pairing mode.
    bool note_failed_attempt(const Secret& against);

    /// Ends pairing mode.
    void clear();

    /// The expiry timer's step: clears the record only when it still holds `secret` (compared in constant time),
    /// so a timer never ends a newer pairing mode. True when it cleared.
    bool expire(const Secret& secret);

private:
    struct Live {
        Secret secret{};
        Clock::time_point deadline{};
        std::uint32_t failed_attempts = 0;
    };

    /// With `m_mutex` held.
    [[nodiscard]] bool holds(const Secret& secret) const;

    std::mutex m_mutex;
    std::optional<Live> m_live;
};

}  // namespace vellumtide::core::pairing
