/*
 * Drives both ends of the pairing handshake in memory, without a network. A call on an initiator
 * or a Responder returns a Step with the messages to send and the outcome; the test carries those
 * messages across and passes in the time. The code path runs commit, nonce, reveal, a confirm from
 * both sides and done; the link path runs request, accept and done. Responders of one test share
 * the secret record, which holds pairing mode, and a flag that admits one code pairing at a time.
 * The initiator has finished once the connection closes with code 0.
 */
#include "vellumtide/core/pairing/handshake.hpp"

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/pairing.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace vellumtide::core::pairing {
namespace {

using namespace std::chrono_literals;
using protocol::DeviceId;
using protocol::Message;
namespace cbor = protocol::cbor;

DeviceId device(std::uint8_t fill) {
    DeviceId::Bytes bytes{};
    bytes.fill(fill);
    return DeviceId(bytes);
}

protocol::DeviceInfo info(std::string name, protocol::DeviceKind kind, std::string os) {
    protocol::DeviceInfo i;
    i.name = std::move(name);
    i.kind = kind;
    i.os = std::move(os);
    i.os_ver = "1";
    return i;
}

/// Enough of the hello decoder for these tests: the four text fields, unknown keys skipped.
std::expected<protocol::DeviceInfo, std::string> read_device(std::span<const std::uint8_t> encoded) {
    // The responder and the initiators get this function as their device decoder, so an error
    // returned here decides whether they take a peer's device map.
    cbor::Reader r(encoded);
    auto map = r.enter_map();
    if (!map) return std::unexpected(map.error().text);
    protocol::DeviceInfo out;
    // Walks the map until has_next reports the end. The value of a key has to be read or skipped
    // before the next round, or the reader would take that value for a key.
    for (;;) {
        auto more = r.has_next(*map);
        if (!more) return std::unexpected(more.error().text);
        if (!*more) break;
        auto key = r.read_key();
        if (!key) return std::unexpected(key.error().text);
        const std::string k(*key);
        if (k == "name" || k == "kind" || k == "os" || k == "os_ver") {
            auto text = r.read_text();
            if (!text) return std::unexpected(text.error().text);
            if (k == "name") out.name = *text;
            if (k == "kind") out.kind = protocol::parse_device_kind(*text);
            if (k == "os") out.os = *text;
            if (k == "os_ver") out.os_ver = *text;
        } else if (auto s = r.skip(); !s) {
            return std::unexpected(s.error().text);
        }
    }
    // An empty map gives no reader error, so this check is what refuses it. A missing kind, os or
    // os_ver is let through.
    if (out.name.empty()) return std::unexpected("name missing");
    return out;
}

/// Every message crosses the wire as bytes, as it would in a frame.
Message over_wire(const Message& m) {
    auto decoded = Message::decode(m.encode());
    EXPECT_TRUE(decoded) << m;
    return *decoded;
}

std::string error_text(const Message& m) {
    // No message here has the type "never", so expect_type is bound to fail, and the kind of its
    // error tells an error reply (PeerError) from a message of another type. For an error reply
    // the result reads like "DENIED codes did not match".
    auto r = m.expect_type("never");
    if (r || r.error().kind() != protocol::ProtocolError::Kind::PeerError) return "(not an error reply)";
    return std::string(r.error().code()->text()) + " " + r.error().text();
}

// The handshake takes the time as an argument, so a test reaches a limit by passing a later value,
// such as t0 + 120s, instead of waiting.
const Clock::time_point t0{5000s};
const DeviceId pc_id = device(1);
const DeviceId phone_id = device(2);

/// A PC as responder and a phone (another instance of the same code) as initiator, with the PC's node state.
class Handshake : public testing::Test {
protected:
    // A local peer may start a code pairing outside pairing mode; with false it may not. The
    // context points at the fixture's record and flag, so responders made from it see one
    // another's changes. Both members must outlive the responders, because a Responder that holds
    // the flag releases it when destroyed.
    ResponderContext context(bool local = true) {
        return ResponderContext{pc_id, phone_id, info("Desk", protocol::DeviceKind::Desktop, "windows"), local,
                                &secrets, &code_pairing, read_device};
    }
    CodeInitiator initiator() {
        return CodeInitiator(phone_id, pc_id, info("Pixel", protocol::DeviceKind::Phone, "android"), read_device);
    }

    /// Runs the code path to the point where both sides show the code.
    void run_to_comparing(CodeInitiator& phone, Responder& pc, Clock::time_point now) {
        // The ASSERT macros need a function that returns void, and they leave this helper alone,
        // not the test that called it. A caller therefore runs on after a failure in here.
        Step commit = phone.start(now);
        ASSERT_EQ(commit.send.size(), 1u);
        Step nonce = pc.on_message(over_wire(commit.send[0]), now);
        ASSERT_FALSE(nonce.failed) << nonce.failed->message();
        ASSERT_EQ(nonce.send.size(), 1u);
        // The responder takes the flag when it accepts the commit, before a code is shown.
        EXPECT_TRUE(code_pairing.load());
        Step reveal = phone.on_message(over_wire(nonce.send[0]), now);
        ASSERT_FALSE(reveal.failed) << reveal.failed->message();
        // The phone has both nonces by now, so it shows its code in the same step that sends the
        // reveal. The PC can show the code after it has received that reveal.
        ASSERT_TRUE(reveal.comparing);
        Step shown = pc.on_message(over_wire(reveal.send.at(0)), now);
        ASSERT_FALSE(shown.failed) << shown.failed->message();
        ASSERT_TRUE(shown.comparing);
        EXPECT_EQ(*shown.comparing, *reveal.comparing);
        EXPECT_EQ(shown.comparing->size(), 6u);
        EXPECT_TRUE(shown.send.empty());
    }

    // Starting it with a secret opens pairing mode; the first pairing that goes through ends it.
    LinkSecretRecord secrets;
    // True from an accepted commit until that run is confirmed, refused or destroyed.
    std::atomic<bool> code_pairing = false;
};

TEST_F(Handshake, CodePathBothConfirmAndThePcStoresThePhone) {
    // Puts the PC in pairing mode. A local peer would be admitted without it, but the test needs
    // it on to see the confirmation end it.
    secrets.start(Secret{}, t0);
    auto phone = initiator();
    Responder pc(context(), t0);
    run_to_comparing(phone, pc, t0);

    // The phone's user confirms first: its confirmation goes out at once.
    Step phone_yes = phone.on_local_answer(true, t0 + 5s);
    ASSERT_EQ(phone_yes.send.size(), 1u);
    EXPECT_EQ(phone_yes.send[0].t, message::confirm);
    // The PC holds back until its own user answers.
    Step pc_heard = pc.on_message(over_wire(phone_yes.send[0]), t0 + 5s);
    EXPECT_TRUE(pc_heard.send.empty());
    EXPECT_EQ(pc.state(), Responder::State::Confirming);
    Step pc_yes = pc.on_local_answer(true, t0 + 8s);
    ASSERT_EQ(pc_yes.send.size(), 1u);
    EXPECT_EQ(pc_yes.send[0].t, message::confirm);
    // Confirmed: pairing mode is over and another code pairing may start.
    EXPECT_FALSE(code_pairing.load());
    EXPECT_EQ(secrets.fresh_secret(t0 + 8s), std::nullopt);

    Step phone_done = phone.on_message(over_wire(pc_yes.send[0]), t0 + 8s);
    // With its own user's yes and the PC's confirm, the phone sends done and has its sending
    // direction ended. It does not count as finished yet: that waits for the close below.
    ASSERT_EQ(phone_done.send.size(), 1u);
    EXPECT_EQ(phone_done.send[0].t, message::done);
    EXPECT_TRUE(phone_done.finish_sending);
    Step pc_done = pc.on_message(over_wire(phone_done.send[0]), t0 + 9s);
    EXPECT_TRUE(pc_done.finished);
    ASSERT_TRUE(pc.peer_device());
    // "Pixel" reached the PC in the phone's commit, and "Desk" reached the phone in the PC's nonce
    // message.
    EXPECT_EQ(pc.peer_device()->name, "Pixel");

    Step closed = phone.on_connection_closed(0, "paired", t0 + 9s);
    EXPECT_TRUE(closed.finished);
    ASSERT_TRUE(phone.peer_device());
    EXPECT_EQ(phone.peer_device()->name, "Desk");
}

TEST_F(Handshake, ResponderWhoseUserConfirmsFirstWaitsForThePeer) {
    auto phone = initiator();
    Responder pc(context(), t0);
    run_to_comparing(phone, pc, t0);
    // The yes is remembered but not sent: the PC's confirm waits for the phone's, even when its
    // own user is first.
    Step early = pc.on_local_answer(true, t0 + 1s);
    EXPECT_TRUE(early.send.empty());
    Step phone_yes = phone.on_local_answer(true, t0 + 3s);
    Step pc_answer = pc.on_message(over_wire(phone_yes.send.at(0)), t0 + 3s);
    ASSERT_EQ(pc_answer.send.size(), 1u);
    EXPECT_EQ(pc_answer.send[0].t, message::confirm);
    // The phone's confirm was the last thing missing, so one step sends the PC's confirm and moves
    // on to wait for done.
    EXPECT_EQ(pc.state(), Responder::State::AwaitDone);
}

TEST_F(Handshake, LocalRefusalAfterThePeerConfirmedStillDeclines) {
    auto phone = initiator();
    Responder pc(context(), t0);
    run_to_comparing(phone, pc, t0);
    Step phone_yes = phone.on_local_answer(true, t0 + 1s);
    (void)pc.on_message(over_wire(phone_yes.send.at(0)), t0 + 1s);
    // Having heard the phone's confirm binds the PC to nothing. A no at this point still refuses
    // the run, counts as an attempt and gives up the flag.
    Step pc_no = pc.on_local_answer(false, t0 + 2s);
    ASSERT_TRUE(pc_no.failed);
    EXPECT_EQ(*pc_no.failed, RequestError::declined());
    EXPECT_TRUE(pc_no.count_attempt);
    ASSERT_EQ(pc_no.send.size(), 1u);
    EXPECT_EQ(error_text(pc_no.send[0]), "DENIED codes did not match");
    EXPECT_FALSE(code_pairing.load());

    // The phone hears "DENIED": its pairing is rejected.
    Step phone_end = phone.on_message(over_wire(pc_no.send[0]), t0 + 2s);
    ASSERT_TRUE(phone_end.failed);
    EXPECT_EQ(phone_end.failed->kind(), RequestError::Kind::Denied);
}

TEST_F(Handshake, UnansweredCodeDeclinesAfter120Seconds) {
    auto phone = initiator();
    Responder pc(context(), t0);
    run_to_comparing(phone, pc, t0);
    // The limit runs from the moment the code was shown, and its end is already too late: 119
    // seconds pass, 120 fail.
    EXPECT_EQ(pc.next_deadline(), t0 + 120s);
    EXPECT_FALSE(pc.on_time(t0 + 119s).failed);
    Step late = pc.on_time(t0 + 120s);
    ASSERT_TRUE(late.failed);
    // Silence counts as a no: the error and the reply are those of a refusal, so the phone hears
    // about it.
    EXPECT_EQ(*late.failed, RequestError::declined());
    EXPECT_EQ(error_text(late.send.at(0)), "DENIED codes did not match");
}

TEST_F(Handshake, SilentPeerTimesOutAfter120SecondsWhenTheUserConfirmed) {
    auto phone = initiator();
    Responder pc(context(), t0);
    run_to_comparing(phone, pc, t0);
    Step yes = phone.on_local_answer(true, t0 + 30s);
    EXPECT_EQ(yes.send.size(), 1u);
    // The confirmation at 30 seconds does not restart the limit, which ends at 120 and not at 150.
    // Since this user has agreed, the run reports a timeout instead of a refusal, and it sends
    // nothing.
    Step late = phone.on_time(t0 + 120s);
    ASSERT_TRUE(late.failed);
    EXPECT_EQ(*late.failed, RequestError::timed_out());
    EXPECT_TRUE(late.send.empty());
}

TEST_F(Handshake, InitiatorNeedsTheResponderToCloseWithCodeZero) {
    struct Case {
        // Empty when the connection ended without a close code.
        std::optional<std::uint64_t> code;
        std::optional<RequestError> expected;  // none: success
    };
    // Code 1 and no code fail alike, and the reason passed to on_connection_closed becomes part of
    // the error text.
    for (const auto& c : {Case{0, std::nullopt},
                          Case{1, RequestError::network("pairing ended unexpectedly: failed")},
                          Case{std::nullopt, RequestError::network("pairing ended unexpectedly: failed")}}) {
        // The rounds share the fixture's flag, so it is set free before a new Responder asks for
        // it.
        code_pairing = false;
        auto phone = initiator();
        Responder pc(context(), t0);
        run_to_comparing(phone, pc, t0);
        (void)pc.on_local_answer(true, t0);
        Step yes = phone.on_local_answer(true, t0);
        Step pc_confirm = pc.on_message(over_wire(yes.send.at(0)), t0);
        (void)phone.on_message(over_wire(pc_confirm.send.at(0)), t0);
        // The confirm arrived at t0 and the phone answered it with done, so the wait for the close
        // is limited to 10 seconds from then.
        EXPECT_EQ(phone.next_deadline(), t0 + 10s);
        Step end = phone.on_connection_closed(c.code, "failed", t0 + 1s);
        EXPECT_EQ(end.failed, c.expected);
        EXPECT_EQ(end.finished, !c.expected.has_value());
    }
}

TEST_F(Handshake, InitiatorTimesOutWhenTheResponderNeverCloses) {
    auto phone = initiator();
    Responder pc(context(), t0);
    run_to_comparing(phone, pc, t0);
    (void)pc.on_local_answer(true, t0);
    Step yes = phone.on_local_answer(true, t0);
    Step pc_confirm = pc.on_message(over_wire(yes.send.at(0)), t0);
    (void)phone.on_message(over_wire(pc_confirm.send.at(0)), t0 + 2s);
    // done goes out at t0 + 2s and the 10 seconds count from there, so 11 is still in time and 12
    // is too late.
    EXPECT_FALSE(phone.on_time(t0 + 11s).failed);
    Step late = phone.on_time(t0 + 12s);
    ASSERT_TRUE(late.failed);
    EXPECT_EQ(*late.failed, RequestError::timed_out());
}

TEST_F(Handshake, BrokenCommitmentShowsNoCode) {
    auto phone = initiator();
    Responder pc(context(), t0);
    Step commit = phone.start(t0);
    Step nonce = pc.on_message(over_wire(commit.send.at(0)), t0);
    (void)phone.on_message(over_wire(nonce.send.at(0)), t0);
    // A reveal of another nonce than the one committed to.
    cbor::Writer w;
    w.map(1).key("nA").bytes(std::vector<std::uint8_t>(16, 0xab));
    Message reveal{std::string(message::reveal)};
    reveal.b = w.take();
    Step refused = pc.on_message(over_wire(reveal), t0);
    // The commitment was made before the phone saw the PC's nonce. A nonce that does not match it
    // could have been picked afterwards to steer the code, so no code may be shown for it.
    EXPECT_FALSE(refused.comparing);
    ASSERT_TRUE(refused.failed);
    EXPECT_EQ(*refused.failed, RequestError::denied());
    // The failure counts as an attempt, and the flag is released in this same step, while pc still
    // exists.
    EXPECT_TRUE(refused.count_attempt);
    EXPECT_EQ(error_text(refused.send.at(0)), "DENIED commitment mismatch");
    EXPECT_FALSE(code_pairing.load());
}

// Builds a commit by hand so that a test can vary what the responder has to tolerate: the order of
// the keys, an unknown key and the length of c.
Message commit_message(std::span<const std::uint8_t> c, bool device_first = true, bool extra = false) {
    cbor::Writer w;
    // The map header states the number of entries before they follow, so it has to match the keys
    // written below: 3 with the extra key, otherwise 2.
    w.map(extra ? 3 : 2);
    auto device = info("Pixel", protocol::DeviceKind::Phone, "android").to_cbor();
    if (device_first) w.key("device").raw(device);
    if (extra) w.key("future").text("ignored");
    w.key("c").bytes(c);
    if (!device_first) w.key("device").raw(device);
    Message m{std::string(message::commit)};
    m.b = w.take();
    return m;
}

TEST_F(Handshake, ShortCommitmentIsAcceptedAndFailsOnlyAtTheReveal) {
    Responder pc(context(), t0);
    // One byte short of the 32 that the well-formed cases use. The commit step does not object to
    // the length; the mismatch comes out when the reveal is checked against it.
    std::vector<std::uint8_t> c(31, 0);
    Step nonce = pc.on_message(over_wire(commit_message(c, false, true)), t0);
    ASSERT_FALSE(nonce.failed) << nonce.failed->message();
    cbor::Writer w;
    w.map(1).key("nA").bytes(std::vector<std::uint8_t>(16, 1));
    Message reveal{std::string(message::reveal)};
    reveal.b = w.take();
    Step refused = pc.on_message(reveal, t0);
    EXPECT_EQ(error_text(refused.send.at(0)), "DENIED commitment mismatch");
}

struct BodyCase {
    std::string name;
    // A function, so the bytes are built when the test runs and not while the cases are listed.
    std::function<std::vector<std::uint8_t>()> body;
    bool accepted;
};

// Joins the shared fixture with a parameter, so the test can use context() and code_pairing as the
// others do.
class CommitBody : public Handshake, public testing::WithParamInterface<BodyCase> {};

TEST_P(CommitBody, IsReadByTheRules) {
    Responder pc(context(), t0);
    Message m{std::string(message::commit)};
    m.b = GetParam().body();
    Step step = pc.on_message(over_wire(m), t0);
    EXPECT_EQ(!step.failed, GetParam().accepted) << (step.failed ? step.failed->message() : "");
    if (step.failed) {
        // Malformed bodies get no reply, count against pairing mode and leave the flag free.
        EXPECT_EQ(step.failed->kind(), RequestError::Kind::Protocol);
        EXPECT_NE(step.failed->message().find("pair.commit"), std::string::npos) << step.failed->message();
        EXPECT_TRUE(step.send.empty());
        // Unlike a commit turned away because pairing mode is off, which is not counted, a body
        // that cannot be read is.
        EXPECT_TRUE(step.count_attempt);
        EXPECT_FALSE(code_pairing.load());
    }
}

std::vector<std::uint8_t> device_bytes() { return info("Pixel", protocol::DeviceKind::Phone, "android").to_cbor(); }

// The test runs once per case, with the case's name as its suffix; gtest wants such names unique
// and made of letters, digits and underscores. The accepted cases show what the reader forgives:
// key order, an unknown key and a tag. The last case is a single CBOR integer, a whole item but no
// map.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitBody,
    testing::Values(
        BodyCase{"InOrder", [] { return *commit_message(std::vector<std::uint8_t>(32)).b; }, true},
        BodyCase{"ReorderedWithUnknownKey",
                 [] { return *commit_message(std::vector<std::uint8_t>(32), false, true).b; }, true},
        BodyCase{"TaggedBytes",
                 [] {
                     cbor::Writer w;
                     // The tag in front of the byte string is passed over, and the value counts as
                     // if it were untagged.
                     w.map(2).key("device").raw(device_bytes()).key("c").tag(24).bytes(std::vector<std::uint8_t>(32));
                     return w.take();
                 },
                 true},
        BodyCase{"DeviceTwice",
                 [] {
                     cbor::Writer w;
                     // The count of 3 agrees with the keys written, so the repeated device is the
                     // one thing wrong. The reader refuses it instead of letting one of the two
                     // win.
                     w.map(3).key("device").raw(device_bytes()).key("c").bytes(std::vector<std::uint8_t>(32));
                     w.key("device").raw(device_bytes());
                     return w.take();
                 },
                 false},
        BodyCase{"NoDevice",
                 [] {
                     cbor::Writer w;
                     // This case and the next leave out one key each: neither device nor c has a
                     // default.
                     w.map(1).key("c").bytes(std::vector<std::uint8_t>(32));
                     return w.take();
                 },
                 false},
        BodyCase{"NoCommitment",
                 [] {
                     cbor::Writer w;
                     w.map(1).key("device").raw(device_bytes());
                     return w.take();
                 },
                 false},
        BodyCase{"CommitmentAsArray",
                 [] {
                     cbor::Writer w;
                     // An array that holds the number 1 is well-formed CBOR, so the refusal comes
                     // from the type of c and not from broken bytes.
                     w.map(2).key("device").raw(device_bytes()).key("c").array(1).uint(1);
                     return w.take();
                 },
                 false},
        BodyCase{"DeviceNotAMap",
                 [] {
                     cbor::Writer w;
                     // A bare name is not taken for a device; the value has to be a map.
                     w.map(2).key("device").text("Pixel").key("c").bytes(std::vector<std::uint8_t>(32));
                     return w.take();
                 },
                 false},
        BodyCase{"DeviceUnreadable",
                 [] {
                     cbor::Writer w;
                     // An empty map has the right type, but read_device answers it with "name
                     // missing", and that error has to refuse the whole commit.
                     w.map(2).key("device").map(0).key("c").bytes(std::vector<std::uint8_t>(32));
                     return w.take();
                 },
                 false},
        BodyCase{"NotAMap", [] { return std::vector<std::uint8_t>{0x01}; }, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(Handshake, LongerResponderNonceIsUsedAsItCame) {
    auto phone = initiator();
    (void)phone.start(t0);
    // 20 bytes, where the reveals built by hand above carry 16. If the phone cut the nonce to a
    // fixed length, its code would no longer equal the one computed below over all 20.
    std::vector<std::uint8_t> nb(20, 0x42);
    cbor::Writer w;
    w.map(2).key("device").raw(device_bytes()).key("nB").bytes(nb);
    Message nonce{std::string(message::nonce)};
    nonce.b = w.take();
    Step reveal = phone.on_message(over_wire(nonce), t0);
    ASSERT_TRUE(reveal.comparing);
    // The phone's own nonce is in its reveal; the code follows from both as they came.
    auto revealed = cbor::Reader(*reveal.send.at(0).b);
    // Steps by hand to the first value of the reveal's map: enter the map, ask for an entry, read
    // its key. This counts on the phone's nonce being the first entry.
    auto map = revealed.enter_map();
    ASSERT_TRUE(map);
    (void)revealed.has_next(*map);
    (void)revealed.read_key();
    auto na = revealed.read_bytes();
    ASSERT_TRUE(na);
    // Works the code out independently from both nonces and both ids, with the initiator's part
    // first in each pair. Swapping a pair would be a different input.
    EXPECT_EQ(*reveal.comparing, protocol::pairing::short_code(*na, nb, phone_id, pc_id));
}

TEST_F(Handshake, CodePathAdmission) {
    // Off the local network a commit is taken only in pairing mode.
    {
        Responder pc(context(false), t0);
        Step step = pc.on_message(over_wire(initiator().start(t0).send.at(0)), t0);
        ASSERT_TRUE(step.failed);
        EXPECT_EQ(*step.failed, RequestError::denied());
        EXPECT_EQ(error_text(step.send.at(0)), "DENIED pairing mode ended");
        // The commit was turned away before a code or a proof could be wrong, so it does not count
        // as an attempt.
        EXPECT_FALSE(step.count_attempt);
    }
    // The same commit from outside the local network is taken once pairing mode has started, and
    // the run then holds the flag until the block ends.
    secrets.start(Secret{}, t0);
    {
        Responder pc(context(false), t0);
        Step step = pc.on_message(over_wire(initiator().start(t0).send.at(0)), t0);
        EXPECT_FALSE(step.failed);
        EXPECT_TRUE(code_pairing.load());
    }
    // Destroying a run releases the flag it held.
    EXPECT_FALSE(code_pairing.load());
}

TEST_F(Handshake, SecondCommitWhileComparingIsBusy) {
    auto phone = initiator();
    Responder first(context(), t0);
    run_to_comparing(phone, first, t0);
    Responder second(context(), t0);
    // The second responder shares the flag with the first through context() and finds it taken.
    // The reply says BUSY while its own result is the general denied error.
    Step step = second.on_message(over_wire(initiator().start(t0).send.at(0)), t0);
    ASSERT_TRUE(step.failed);
    EXPECT_EQ(*step.failed, RequestError::denied());
    EXPECT_EQ(error_text(step.send.at(0)), "BUSY another pairing is in progress");
    // The refused run does not free the flag the first one holds.
    EXPECT_TRUE(code_pairing.load());
}

TEST_F(Handshake, InitiatorMapsTheResponderRefusals) {
    struct Case {
        Message reply;
        RequestError::Kind expected;
    };
    // BUSY and DENIED both become Denied on the phone, since in both the PC turned the pairing
    // away. A message that is no error reply, here ping, is a Protocol error.
    const Case cases[] = {
        {Message::error(protocol::ErrorCode(protocol::ErrorCode::Kind::Busy), "another pairing is in progress"),
         RequestError::Kind::Denied},
        {Message::error(protocol::ErrorCode(protocol::ErrorCode::Kind::Denied), "pairing mode ended"),
         RequestError::Kind::Denied},
        {Message("ping"), RequestError::Kind::Protocol},
    };
    for (const auto& c : cases) {
        auto phone = initiator();
        (void)phone.start(t0);
        Step step = phone.on_message(over_wire(c.reply), t0);
        ASSERT_TRUE(step.failed);
        EXPECT_EQ(step.failed->kind(), c.expected) << c.reply;
    }
    auto phone = initiator();
    (void)phone.start(t0);
    // After start the phone gives the PC 20 seconds to send its nonce: 19 is in time and 20 is
    // not.
    EXPECT_FALSE(phone.on_time(t0 + 19s).failed);
    EXPECT_EQ(phone.on_time(t0 + 20s).failed, RequestError::timed_out());
}

TEST_F(Handshake, UnexpectedFirstMessageIsUnsupported) {
    Responder pc(context(), t0);
    Step step = pc.on_message(over_wire(Message("ping")), t0);
    ASSERT_TRUE(step.failed);
    // The first message chooses the path: commit for the code, request for the link. Another type
    // ends the run, and the reply names that type.
    EXPECT_EQ(*step.failed, RequestError::protocol("unexpected pairing message ping"));
    EXPECT_EQ(error_text(step.send.at(0)), "UNSUPPORTED unexpected ping");
}

TEST_F(Handshake, SilentInitiatorTimesOutTheResponder) {
    Responder pc(context(), t0);
    // The limit counts from the time given at construction, so a peer that connects and stays
    // silent cannot hold the run open.
    EXPECT_EQ(pc.next_deadline(), t0 + 20s);
    EXPECT_FALSE(pc.on_time(t0 + 19s).failed);
    EXPECT_EQ(pc.on_time(t0 + 20s).failed, RequestError::timed_out());
}

Message link_request(const Secret& secret, const DeviceId& phone, std::size_t extra_byte = 0) {
    // The proof is computed from the secret and both ids, so the phone passed here has to be the
    // peer in the responder's context for the two to match.
    auto proof = protocol::pairing::proof(secret, phone, pc_id);
    std::vector<std::uint8_t> bytes(proof.begin(), proof.end());
    // Makes a right proof one byte too long. A comparison that looked no further than the expected
    // length would let it pass.
    if (extra_byte) bytes.push_back(0);
    cbor::Writer w;
    w.map(2).key("proof").bytes(bytes).key("device").raw(device_bytes());
    Message m{std::string(message::request)};
    m.b = w.take();
    return m;
}

TEST_F(Handshake, LinkPathPairsOnePhonePerSecret) {
    Secret s{};
    s.fill(0x33);
    secrets.start(s, t0);
    // The peer is not local and is admitted all the same: this path goes by the secret, which is
    // still fresh.
    Responder pc(context(false), t0);
    Step accept = pc.on_message(over_wire(link_request(s, phone_id)), t0 + 1s);
    ASSERT_FALSE(accept.failed) << accept.failed->message();
    ASSERT_EQ(accept.send.size(), 1u);
    EXPECT_EQ(accept.send[0].t, message::accept);
    EXPECT_EQ(pc.path(), Responder::Path::Link);
    // The secret is used up when the request is accepted, before done arrives, so a second phone
    // cannot pair in between. The flag of the code path is not touched.
    EXPECT_EQ(secrets.fresh_secret(t0 + 1s), std::nullopt);
    EXPECT_FALSE(code_pairing.load());
    Step done = pc.on_message(over_wire(Message(std::string(message::done))), t0 + 2s);
    EXPECT_TRUE(done.finished);
    EXPECT_EQ(pc.peer_device()->name, "Pixel");

    // Another phone with the same QR code: pairing mode has already ended.
    ResponderContext other = context(true);
    // The context names the phone that the responder talks to, so it has to change along with the
    // proof below.
    other.peer = device(9);
    Responder late(other, t0);
    Step refused = late.on_message(over_wire(link_request(s, device(9))), t0 + 3s);
    ASSERT_TRUE(refused.failed);
    // With no secret in force the result is no_pairing, not the denied error of a wrong proof, and
    // there is nothing to count an attempt against.
    EXPECT_EQ(*refused.failed, RequestError::no_pairing());
    EXPECT_EQ(error_text(refused.send.at(0)), "DENIED pairing mode ended");
    EXPECT_FALSE(refused.count_attempt);
}

TEST_F(Handshake, WrongLinkProofIsCountedAgainstTheSecretItWasCheckedWith) {
    Secret s{};
    s.fill(0x33);
    Secret other{};
    other.fill(0x44);
    secrets.start(s, t0);
    // Two ways to be wrong: a proof made with another secret, and the right proof with a byte
    // appended.
    for (const auto& request : {link_request(other, phone_id), link_request(s, phone_id, 1)}) {
        Responder pc(context(false), t0);
        Step refused = pc.on_message(over_wire(request), t0);
        ASSERT_TRUE(refused.failed);
        EXPECT_EQ(*refused.failed, RequestError::denied());
        EXPECT_EQ(error_text(refused.send.at(0)), "DENIED pairing code mismatch");
        EXPECT_TRUE(refused.count_attempt);
        // The step carries the secret that was in force, so a caller can charge the attempt to
        // that one even if pairing mode has since been restarted with another.
        EXPECT_EQ(refused.count_against, s);
    }
    // The responder reports the attempts but does not end pairing mode over them: after two
    // refusals s is still in force.
    EXPECT_EQ(secrets.fresh_secret(t0), s);
}

// --- the link path's initiator (the scanning device) --------------------------------------

LinkInitiator link_initiator(const Secret& secret) {
    // The secret is what the phone proves in its request. If it differs from the one the PC shows,
    // the PC refuses the proof.
    return LinkInitiator(phone_id, pc_id, secret, info("Pixel", protocol::DeviceKind::Phone, "android"), read_device);
}

TEST_F(Handshake, LinkInitiatorPairsWithTheResponderThatShowsTheLink) {
    Secret s{};
    s.fill(0x5a);
    secrets.start(s, t0);
    auto phone = link_initiator(s);
    Responder pc(context(false), t0);

    // start yields the request with its proof at once. This path has no code to compare, so no
    // user answer is passed in on either side.
    Step request = phone.start(t0);
    ASSERT_EQ(request.send.size(), 1u);
    EXPECT_EQ(request.send[0].t, message::request);
    Step accept = pc.on_message(over_wire(request.send[0]), t0 + 1s);
    ASSERT_FALSE(accept.failed) << accept.failed->message();
    Step done = phone.on_message(over_wire(accept.send.at(0)), t0 + 1s);
    ASSERT_FALSE(done.failed) << done.failed->message();
    ASSERT_EQ(done.send.size(), 1u);
    EXPECT_EQ(done.send[0].t, message::done);
    EXPECT_TRUE(done.finish_sending);
    ASSERT_TRUE(phone.peer_device());
    EXPECT_EQ(phone.peer_device()->name, "Desk");
    // done ends the run for the PC, while the phone still has to hear how it went.
    EXPECT_TRUE(pc.on_message(over_wire(done.send[0]), t0 + 2s).finished);
    // The phone counts the pairing as finished only once the PC closed with code 0.
    EXPECT_EQ(phone.state(), LinkInitiator::State::AwaitClose);
    EXPECT_TRUE(phone.on_connection_closed(0u, "closed by peer: 0 paired", t0 + 2s).finished);
}

struct LinkInitiatorFailure {
    std::string name;
    /// What happens to a phone that has sent its request.
    std::function<Step(LinkInitiator&, Responder&, const Step& request)> act;
    RequestError::Kind expected;
    // Compared exactly, so a case that leaves it empty requires an error without detail.
    std::string detail = {};
    std::uint8_t proven_secret = 0x5a;  // fills the secret the phone proves; the PC shows 0x5a
};

class LinkInitiatorFails : public Handshake, public testing::WithParamInterface<LinkInitiatorFailure> {};

TEST_P(LinkInitiatorFails, WithTheMappedError) {
    Secret s{};
    s.fill(0x5a);
    secrets.start(s, t0);
    // Proving another secret than the one shown is what brings about the refusal in the first
    // case; the others leave both the same.
    Secret proven{};
    proven.fill(GetParam().proven_secret);
    auto phone = link_initiator(proven);
    Responder pc(context(false), t0);
    Step request = phone.start(t0);
    Step outcome = GetParam().act(phone, pc, request);
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->kind(), GetParam().expected) << outcome.failed->message();
    EXPECT_EQ(outcome.failed->detail(), GetParam().detail);
    EXPECT_EQ(phone.state(), LinkInitiator::State::Failed);
    // A failed run leaves no limit behind, so a caller that sleeps until next_deadline has nothing
    // more to wait for.
    EXPECT_EQ(phone.next_deadline(), std::nullopt);
}

/// The phone's step once the PC accepted its request.
Step accepted(LinkInitiator& phone, Responder& pc, const Step& request) {
    // Takes the request to the PC and the accept back, both at t0. The phone has then sent done,
    // and its wait for the close counts from t0.
    Step accept = pc.on_message(over_wire(request.send.at(0)), t0);
    return phone.on_message(over_wire(accept.send.at(0)), t0);
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, LinkInitiatorFails,
    testing::Values(
        LinkInitiatorFailure{"WrongSecretIsRefused",
                             [](LinkInitiator& phone, Responder& pc, const Step& request) {
                                 // The PC holds the secret filled with 0x5a and the proof was made
                                 // with 0x11, so it answers DENIED. The phone reports that as
                                 // Denied and adds no detail.
                                 Step refused = pc.on_message(over_wire(request.send.at(0)), t0);
                                 return phone.on_message(over_wire(refused.send.at(0)), t0);
                             },
                             RequestError::Kind::Denied, "", 0x11},
        LinkInitiatorFailure{"NoAcceptWithin20Seconds",
                             [](LinkInitiator& phone, Responder&, const Step&) {
                                 // One second before the limit the phone stays quiet; the timeout
                                 // comes with the next call.
                                 EXPECT_TRUE(phone.on_time(t0 + 19s).send.empty());
                                 return phone.on_time(t0 + 20s);
                             },
                             RequestError::Kind::TimedOut},
        LinkInitiatorFailure{"StreamEndsBeforeTheAccept",
                             [](LinkInitiator& phone, Responder&, const Step&) { return phone.on_stream_end(t0); },
                             RequestError::Kind::Offline},
        LinkInitiatorFailure{"AnotherMessageInPlaceOfTheAccept",
                             [](LinkInitiator& phone, Responder&, const Step&) {
                                 // A nonce is a real pairing message, but it belongs to the code
                                 // path. After a request the phone accepts no other type in place
                                 // of the accept.
                                 return phone.on_message(over_wire(Message(std::string(message::nonce))), t0);
                             },
                             RequestError::Kind::Protocol,
                             "unexpected message type pair.nonce, expected pair.accept"},
        LinkInitiatorFailure{"ClosedWithAnotherCodeAfterDone",
                             [](LinkInitiator& phone, Responder& pc, const Step& request) {
                                 (void)accepted(phone, pc, request);
                                 // done has gone out, but a close code other than 0 means that the
                                 // pairing did not succeed on the PC. The reason given with the
                                 // close is kept in the error.
                                 return phone.on_connection_closed(1u, "closed by peer: 1 storage", t0);
                             },
                             RequestError::Kind::Network, "pairing ended unexpectedly: closed by peer: 1 storage"},
        LinkInitiatorFailure{"NoCloseWithin10SecondsAfterDone",
                             [](LinkInitiator& phone, Responder& pc, const Step& request) {
                                 (void)accepted(phone, pc, request);
                                 // A clean end of the PC's sending direction is no close.
                                 EXPECT_FALSE(phone.on_stream_end(t0 + 1s).failed);
                                 // Before the accept, the end of the stream meant Offline; after
                                 // done it is harmless, and the close limit decides. Reaching the
                                 // limit exactly, 10 seconds after t0, is already too late.
                                 return phone.on_time(t0 + close_limit);
                             },
                             RequestError::Kind::TimedOut}),
    [](const testing::TestParamInfo<LinkInitiatorFailure>& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::core::pairing
