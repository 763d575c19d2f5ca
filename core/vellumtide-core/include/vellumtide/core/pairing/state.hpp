#pragma once
// The node's pairing state: pairing mode's link secret, the flag that lets one code pairing run at a time (in
// either role), and the confirmation slot through which the local user's answer to the code reaches the run.

#include "vellumtide/core/pairing/link_secret.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vellumtide::core::pairing {

/// The one code comparison that may wait for this device's user.
class ConfirmationSlot {
public:
    /// Receives the local answer once: true, the codes match; false, they differ or the slot was reset.
    using Answer = std::function<void(bool matches)>;
    /// Names one claim, so that a run frees only its own.
    using Claim = std::uint64_t;

    /// Claims the slot for the comparison with `peer`; none when another comparison holds it.
    [[nodiscard]] std::optional<Claim> begin(const protocol::DeviceId& peer, Answer answer);
    /// Hands `matches` to the waiting comparison and takes its answer channel out (the slot stays claimed).
    /// False when none waits for an answer.
    bool answer(bool matches);
    /// Frees the slot when `claim` still holds it; a pending answer channel is dropped unused.
    void release(Claim claim);
    /// Frees the slot whoever holds it; a comparison still waiting for its user reads that as a refusal.
    void reset();
    /// The peer whose code is being compared.
    [[nodiscard]] std::optional<protocol::DeviceId> peer() const;

private:
    mutable std::mutex m_mutex;
    Claim m_next = 1;
    std::optional<Claim> m_claim;
    std::optional<protocol::DeviceId> m_peer;
    Answer m_answer;
};

struct PairingState {
    LinkSecretRecord secrets;
    /// Set while a code pairing runs on this device, in either role.
    std::atomic<bool> code_pairing = false;
    ConfirmationSlot slot;
};

}  // namespace vellumtide::core::pairing
