/*
 * Keeps the one secret a pairing link is good for, together with its deadline and its count of
 * failed attempts. start replaces whatever was live; a matching proof, expiry, too many failures
 * or clear ends it. The public operations lock the same mutex, so checking the secret and ending
 * it form one step.
 */
#include "vellumtide/core/pairing/link_secret.hpp"

#include "vellumtide/crypto/compare.hpp"
#include "vellumtide/crypto/random.hpp"

namespace vellumtide::core::pairing {

std::expected<Secret, std::string> new_link_secret() {
    auto bytes = platform::crypto::random_array<std::tuple_size_v<Secret>>();
    if (!bytes) return std::unexpected(bytes.error().message());
    return *bytes;
}

void LinkSecretRecord::start(const Secret& secret, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    m_live = Live{secret, now + pairing_mode_length, 0};
}

std::optional<Secret> LinkSecretRecord::fresh_secret(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (!m_live) return std::nullopt;
    // The deadline itself already counts as expired. The secret is dropped here too, without
    // waiting for a timer.
    if (now >= m_live->deadline) {
        m_live.reset();
        return std::nullopt;
    }
    return m_live->secret;
}

LinkSecretRecord::ProofCheck LinkSecretRecord::take_if_proof_matches(Clock::time_point now,
                                                                     const protocol::DeviceId& initiator,
                                                                     const protocol::DeviceId& responder,
                                                                     std::span<const std::uint8_t> proof,
                                                                     std::optional<Secret>* checked) {
    std::lock_guard lock(m_mutex);
    if (checked) checked->reset();
    if (!m_live) return ProofCheck::NotHosting;
    if (now >= m_live->deadline) {
        m_live.reset();
        return ProofCheck::NotHosting;
    }
    // Handed out before the proof is checked, so that after a mismatch the caller can name this
    // very secret to note_failed_attempt.
    if (checked) *checked = m_live->secret;
    // The check compares in constant time.
    if (!protocol::pairing::verify_proof(m_live->secret, initiator, responder, proof)) return ProofCheck::Mismatch;
    // A match uses the secret up under the same lock, so two concurrent proofs cannot both
    // succeed.
    m_live.reset();
    return ProofCheck::Matched;
}

bool LinkSecretRecord::note_failed_attempt(const Secret& against) {
    std::lock_guard lock(m_mutex);
    // A failure against a secret that has since been replaced must not count against the new one.
    if (!holds(against)) return false;
    ++m_live->failed_attempts;
    // True means this failure ended hosting. With a tolerance of 3, for example, the fourth
    // failure does so.
    if (m_live->failed_attempts <= tolerated_failed_attempts) return false;
    m_live.reset();
    return true;
}

void LinkSecretRecord::clear() {
    std::lock_guard lock(m_mutex);
    m_live.reset();
}

bool LinkSecretRecord::expire(const Secret& secret) {
    std::lock_guard lock(m_mutex);
    if (!holds(secret)) return false;
    m_live.reset();
    return true;
}

// Reads m_live without locking, so callers must already hold m_mutex.
bool LinkSecretRecord::holds(const Secret& secret) const {
    return m_live && platform::crypto::constant_time_equal(m_live->secret, secret);
}

}  // namespace vellumtide::core::pairing
