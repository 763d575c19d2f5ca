/*
 * Drives a LinkSecretRecord through its life: start opens a 300 second window, fresh_secret reads
 * the secret, a right proof takes it, and failed attempts or expiry end it. The tests pass time in
 * as a parameter, so deadlines are checked without waiting. Calls that count a failure or expire a
 * secret name the secret they mean, which lets a late call about a replaced one do nothing. Two
 * tests use real threads to check that these steps hold under concurrent calls.
 */
#include "vellumtide/core/pairing/link_secret.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vellumtide::core::pairing {
namespace {

using namespace std::chrono_literals;
using protocol::DeviceId;
using Check = LinkSecretRecord::ProofCheck;

DeviceId device(std::uint8_t fill) {
    DeviceId::Bytes bytes{};
    bytes.fill(fill);
    return DeviceId(bytes);
}

Secret secret(std::uint8_t fill) {
    Secret s{};
    s.fill(fill);
    return s;
}

const DeviceId pc = device(1);
const Clock::time_point t0{1000s};

// A proof covers the secret and both device ids, so one made for a given phone does not match when
// another phone presents it.
protocol::pairing::Proof proof_of(const Secret& s, const DeviceId& phone) { return protocol::pairing::proof(s, phone, pc); }

TEST(LinkSecret, LiveStrictlyBeforeTheDeadline) {
    LinkSecretRecord record;
    EXPECT_EQ(record.fresh_secret(t0), std::nullopt);
    record.start(secret(7), t0);
    // The window is half open: 299,999 ms after the start the secret is still live, and at exactly
    // 300 s it is gone.
    EXPECT_EQ(record.fresh_secret(t0 + 299'999ms), secret(7));
    EXPECT_EQ(record.fresh_secret(t0 + 300s), std::nullopt);
    // Looking past the deadline ended pairing mode for good.
    EXPECT_EQ(record.fresh_secret(t0), std::nullopt);
    // The read past the deadline already cleared the record, so expire finds nothing to end and
    // returns false.
    EXPECT_FALSE(record.expire(secret(7)));
}

TEST(LinkSecret, RightProofTakesTheSecretSoOnlyOnePhonePairs) {
    LinkSecretRecord record;
    record.start(secret(7), t0);
    const DeviceId phone_a = device(2), phone_b = device(3);
    EXPECT_EQ(record.take_if_proof_matches(t0 + 1s, phone_a, pc, proof_of(secret(7), phone_a)), Check::Matched);
    // This proof is also right for the same secret. It gets NotHosting rather than Mismatch
    // because the first match removed the secret, leaving nothing to check against.
    EXPECT_EQ(record.take_if_proof_matches(t0 + 2s, phone_b, pc, proof_of(secret(7), phone_b)), Check::NotHosting);
    EXPECT_EQ(record.fresh_secret(t0 + 2s), std::nullopt);
}

// Eight threads each hold a valid proof for their own phone id. Checking the proof and clearing
// the secret must be one indivisible step; if two threads could both pass the check before either
// cleared it, matched would exceed 1.
TEST(LinkSecret, ConcurrentRightProofsPairExactlyOnce) {
    for (int round = 0; round < 20; ++round) {
        LinkSecretRecord record;
        record.start(secret(9), t0);
        constexpr int phones = 8;
        std::atomic<int> matched = 0, refused = 0;
        std::atomic<bool> go = false;
        std::vector<std::thread> threads;
        for (int i = 0; i < phones; ++i)
            threads.emplace_back([&, i] {
                const DeviceId phone = device(static_cast<std::uint8_t>(10 + i));
                // The proof is computed before the wait on go, so the threads do little but call
                // the record once released and their calls are more likely to overlap.
                const auto proof = proof_of(secret(9), phone);
                while (!go.load()) std::this_thread::yield();
                const auto r = record.take_if_proof_matches(t0, phone, pc, proof);
                (r == Check::Matched ? matched : refused).fetch_add(1);
            });
        go = true;
        // The threads capture the record and counters by reference, so they must be joined before
        // the counters are read and before the round's locals go out of scope.
        for (auto& t : threads) t.join();
        ASSERT_EQ(matched.load(), 1) << "round " << round;
        ASSERT_EQ(refused.load(), phones - 1);
    }
}

TEST(LinkSecret, WrongProofsAreCheckedWithoutEndingPairingMode) {
    LinkSecretRecord record;
    record.start(secret(7), t0);
    const DeviceId phone = device(2);
    // Another device's proof, the wrong secret, and one byte too many are all mismatches.
    auto wrong_id = proof_of(secret(7), device(3));
    auto wrong_secret = proof_of(secret(8), phone);
    const auto right = proof_of(secret(7), phone);
    std::vector<std::uint8_t> too_long(right.begin(), right.end());
    too_long.push_back(0);
    std::optional<Secret> checked;
    // The optional last argument receives the secret the proof was checked against, even on a
    // mismatch. That is the value note_failed_attempt needs in order to count against the right
    // secret.
    EXPECT_EQ(record.take_if_proof_matches(t0, phone, pc, wrong_id, &checked), Check::Mismatch);
    EXPECT_EQ(checked, secret(7));
    EXPECT_EQ(record.take_if_proof_matches(t0, phone, pc, wrong_secret), Check::Mismatch);
    EXPECT_EQ(record.take_if_proof_matches(t0, phone, pc, too_long), Check::Mismatch);
    EXPECT_EQ(record.fresh_secret(t0), secret(7));
}

TEST(LinkSecret, FifthFailedAttemptEndsPairingMode) {
    LinkSecretRecord record;
    record.start(secret(7), t0);
    // Attempts one to four return false and leave the secret live. Only the fifth returns true,
    // which tells the caller that this very call ended pairing mode; a sixth finds no secret and
    // returns false again.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(record.note_failed_attempt(secret(7))) << i;
    EXPECT_EQ(record.fresh_secret(t0), secret(7));
    EXPECT_TRUE(record.note_failed_attempt(secret(7)));
    EXPECT_EQ(record.fresh_secret(t0), std::nullopt);
    EXPECT_FALSE(record.note_failed_attempt(secret(7)));
}

TEST(LinkSecret, RightProofAfterThreeWrongStillPairs) {
    LinkSecretRecord record;
    record.start(secret(7), t0);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(record.note_failed_attempt(secret(7)));
    const DeviceId phone = device(2);
    EXPECT_EQ(record.take_if_proof_matches(t0, phone, pc, proof_of(secret(7), phone)), Check::Matched);
}

TEST(LinkSecret, RestartResetsTheCountAndAttemptsAgainstTheOldSecretCountNothing) {
    LinkSecretRecord record;
    record.start(secret(7), t0);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(record.note_failed_attempt(secret(7)));
    record.start(secret(8), t0 + 100s);
    // A refusal of the old secret that is counted late does not end the new pairing mode.
    EXPECT_FALSE(record.note_failed_attempt(secret(7)));
    // Nine attempts have been counted or tried by the end of this loop: four on the old secret,
    // one late and four on the new one. The new secret survives because only its own four count.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(record.note_failed_attempt(secret(8)));
    // The deadline runs from the second start: 100 s + 300 s = 400 s, so 399 s is still inside the
    // window.
    EXPECT_EQ(record.fresh_secret(t0 + 399s), secret(8));
    EXPECT_EQ(record.fresh_secret(t0 + 400s), std::nullopt);
}

TEST(LinkSecret, ExpiryNeverClearsANewerSecret) {
    LinkSecretRecord record;
    record.start(secret(7), t0);
    record.start(secret(8), t0 + 100s);
    EXPECT_FALSE(record.expire(secret(7)));
    // 300 s would be the deadline of the first secret, but the second was started at 100 s and
    // lives until 400 s.
    EXPECT_EQ(record.fresh_secret(t0 + 300s), secret(8));
    // expire takes no time argument: it ends pairing mode whenever the named secret is the current
    // one, even before its deadline.
    EXPECT_TRUE(record.expire(secret(8)));
    EXPECT_EQ(record.fresh_secret(t0 + 300s), std::nullopt);
    EXPECT_FALSE(record.expire(secret(8)));
}

// If expire runs first, it clears secret 1 and start then sets secret 2. If start runs first,
// expire no longer finds secret 1 and leaves the record alone. Both orders must end with secret 2.
TEST(LinkSecret, ExpiryRacingARestartLeavesTheNewSecret) {
    for (int round = 0; round < 50; ++round) {
        LinkSecretRecord record;
        record.start(secret(1), t0);
        std::thread timer([&] { (void)record.expire(secret(1)); });
        std::thread user([&] { record.start(secret(2), t0); });
        timer.join();
        user.join();
        // Whatever the order, the restarted secret survives.
        ASSERT_EQ(record.fresh_secret(t0), secret(2)) << "round " << round;
    }
}

TEST(LinkSecret, ProofPastTheDeadlineIsNotHosting) {
    LinkSecretRecord record;
    record.start(secret(7), t0);
    const DeviceId phone = device(2);
    // No fresh_secret call comes first here, so take_if_proof_matches has to apply the deadline
    // itself, even to a right proof.
    EXPECT_EQ(record.take_if_proof_matches(t0 + 301s, phone, pc, proof_of(secret(7), phone)), Check::NotHosting);
}

TEST(LinkSecret, NewSecretsDiffer) {
    auto a = new_link_secret();
    auto b = new_link_secret();
    // Both results can be empty, so they are checked before being dereferenced.
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace vellumtide::core::pairing
