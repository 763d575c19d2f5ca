/*
 * Implements both ends of two pairing exchanges as state machines that do no network work
 * themselves. Calls bring in messages, answers, ends and the current time; the returned `Step`
 * says what to send, whether to show a code and whether the run finished or failed. Code pairing
 * goes commit, nonce, reveal, confirmation by both users, done; link pairing goes request, accept,
 * done, with a proof in place of the users' comparison. `Responder` serves both and picks the path
 * from the first message. Initiators finish when the connection closes with code 0 after their
 * done, the responder when that done arrives. Once finished or failed, a machine answers further
 * calls with an empty step.
 */
#include "vellumtide/core/pairing/handshake.hpp"

#include "error_conversion.hpp"
#include "vellumtide/crypto/random.hpp"
#include "vellumtide/crypto/sha256.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/pairing.hpp"

#include <algorithm>

namespace vellumtide::core::pairing {
namespace {

using protocol::ErrorCode;
using protocol::Message;
using protocol::ProtocolError;
namespace cbor = protocol::cbor;

RequestError malformed(std::string_view type, std::string_view problem) {
    return error::from_protocol_error(ProtocolError::malformed_message(std::string(type) + ": " + std::string(problem)));
}

Message with_body(std::string_view type, std::vector<std::uint8_t> body) {
    Message m{std::string(type)};
    m.b = std::move(body);
    return m;
}

Message reply(ErrorCode::Kind code, std::string_view text) { return Message::error(ErrorCode(code), text); }
// Serves both a refusal and a local answer that never came, so the peer sees the same reply for
// either.
Message codes_did_not_match() { return reply(ErrorCode::Kind::Denied, "codes did not match"); }

/// The fields of a handshake body: every listed key required once, unknown keys skipped, byte strings only as
/// CBOR byte strings, `device` an encoded map handed to the device reader.
struct Body {
    std::optional<protocol::DeviceInfo> device;
    std::vector<std::vector<std::uint8_t>> bytes;  // in the order of the requested keys
};

// Walks the map once and accepts the keys in any order. `seen` keeps slot 0 for `device` and slots
// from 1 up for the byte keys: with {"nB"}, `device` marks 0 and `nB` marks 1. The device map
// stays undecoded until the rest of the body has passed.
std::expected<Body, RequestError> read_body(const Message& m, bool with_device,
                                            std::initializer_list<std::string_view> byte_keys,
                                            const DeviceReader& read_device) {
    if (!m.b) return std::unexpected(malformed(m.t, "body missing"));
    cbor::Reader r(*m.b);
    auto fail = [&](const cbor::Error& e) { return std::unexpected(malformed(m.t, e.text)); };
    auto map = r.enter_map();
    if (!map) return fail(map.error());
    cbor::Fields seen;
    Body body;
    // Sized up front so that a value lands at its key's index whatever the arrival order, and
    // callers can read `bytes[0]` once the call has succeeded.
    body.bytes.resize(byte_keys.size());
    std::optional<std::span<const std::uint8_t>> device_raw;
    for (;;) {
        auto more = r.has_next(*map);
        if (!more) return fail(more.error());
        if (!*more) break;
        auto key = r.read_key();
        if (!key) return fail(key.error());
        const std::string_view name = *key;
        // When no device is wanted, as for the reveal, a `device` key falls through and is skipped
        // like an unknown one.
        if (with_device && name == "device") {
            if (auto ok = seen.mark(0, name); !ok) return fail(ok.error());
            auto type = r.peek();
            if (!type) return fail(type.error());
            if (*type != cbor::ItemType::Map)
                return fail(cbor::Error::invalid_type("map", cbor::to_string(*type)));
            auto raw = r.read_raw();
            if (!raw) return fail(raw.error());
            device_raw = *raw;
            continue;
        }
        const auto it = std::ranges::find(byte_keys, name);
        if (it == byte_keys.end()) {
            // The value has to be consumed too, or the next `read_key` would start on it.
            if (auto ok = r.skip(); !ok) return fail(ok.error());
            continue;
        }
        const auto index = static_cast<unsigned>(it - byte_keys.begin());
        if (auto ok = seen.mark(index + 1, name); !ok) return fail(ok.error());
        auto type = r.peek();
        if (!type) return fail(type.error());
        if (*type != cbor::ItemType::Bytes) return fail(cbor::Error::invalid_type("bytes", cbor::to_string(*type)));
        auto value = r.read_bytes();
        if (!value) return fail(value.error());
        body.bytes[index] = std::move(*value);
    }
    if (with_device && !seen.has(0)) return fail(cbor::Error::missing_field("device"));
    // Counts along with the slots marked above, hence the start at 1. An absent key is reported by
    // name, in the order the caller listed them.
    unsigned i = 1;
    for (auto key : byte_keys)
        if (!seen.has(i++)) return fail(cbor::Error::missing_field(key));
    if (with_device) {
        // Dereferencing is sound here, because slot 0 is marked and each path from that mark to
        // the end of the loop has set `device_raw`.
        auto info = read_device(*device_raw);
        if (!info) return std::unexpected(malformed(m.t, "device: " + info.error()));
        // The peer's description is sanitized before a caller can store it, so the machines hold
        // just the sanitized form.
        body.device = protocol::DeviceInfo::sanitize(std::move(*info));
    }
    return body;
}

std::vector<std::uint8_t> device_body(const protocol::DeviceInfo& info,
                                      std::optional<std::pair<std::string_view, std::span<const std::uint8_t>>> extra) {
    cbor::Writer w;
    // The header states the number of entries and must agree with what follows: 2 with `extra`, 1
    // without.
    w.map(extra ? 2 : 1);
    // `raw` embeds the encoded description as a nested map. Written as a byte string it would be
    // turned down by `read_body`, which demands a map here.
    w.key("device").raw(info.to_cbor());
    if (extra) w.key(extra->first).bytes(extra->second);
    return w.take();
}

/// The peer's message in place of the one expected: its error reply mapped, or `Protocol` for another type.
std::expected<void, RequestError> expect(const Message& m, std::string_view type) {
    if (auto r = m.expect_type(type); !r) return std::unexpected(error::from_protocol_error(r.error()));
    return {};
}

// Progress of the two-sided confirmation: one side still missing, both given, or declined by the
// local user. A refusal by the peer is not among them; it arrives as an error message and becomes
// an error in `peer_answer`.
enum class Confirm { Pending, Complete, Refused };

// Records the local user's answer. `confirm_after_peer` is false for the initiator, which sends
// its confirmation as soon as its user agrees, and true for the responder, which holds its own
// back until both sides have agreed. If the responder's user agrees first, nothing is sent and the
// result is `Pending`; the confirmation then goes out from `peer_answer`.
Confirm local_answer(detail::Confirmation& c, bool confirm_after_peer, bool matches, Step& step) {
    if (!matches) {
        step.send.push_back(codes_did_not_match());
        return Confirm::Refused;
    }
    c.local = true;
    if (!confirm_after_peer) step.send.emplace_back(std::string(message::confirm));
    if (!c.peer) return Confirm::Pending;
    if (confirm_after_peer) step.send.emplace_back(std::string(message::confirm));
    return Confirm::Complete;
}

// The mirror of `local_answer` for the peer's side. With `confirm_after_peer` false nothing is
// queued here, as the confirmation already went out with the local answer.
std::expected<Confirm, RequestError> peer_answer(detail::Confirmation& c, bool confirm_after_peer, const Message& m,
                                                 Step& step) {
    // An error reply from the peer, such as its refusal, is turned into this run's error here.
    if (auto ok = expect(m, message::confirm); !ok) return std::unexpected(std::move(ok.error()));
    // A second confirmation while the local user still decides is not part of the exchange.
    if (c.peer) return std::unexpected(RequestError::protocol("unexpected pairing message pair.confirm"));
    c.peer = true;
    if (!c.local) return Confirm::Pending;
    if (confirm_after_peer) step.send.emplace_back(std::string(message::confirm));
    return Confirm::Complete;
}

/// The local answer's limit passes first: a user who never answered declined, whatever the peer did.
std::optional<RequestError> confirmation_timeout(const detail::Confirmation& c, Clock::time_point now, Step& step) {
    // The limit is inclusive: a call at exactly the deadline counts as expired.
    if (now < c.deadline) return std::nullopt;
    // Without a local answer the peer is told and the run counts as declined. With one, it was the
    // peer that stayed silent, so the run times out and sends nothing.
    if (!c.local) {
        step.send.push_back(codes_did_not_match());
        return RequestError::declined();
    }
    return RequestError::timed_out();
}

// Returns the error, or none on success, so a true result at the call sites means failure.
std::optional<RequestError> fill_nonce(std::array<std::uint8_t, nonce_size>& nonce) {
    if (auto r = platform::crypto::random_bytes(nonce); !r) return RequestError::internal(r.error().message());
    return std::nullopt;
}

}  // namespace

// --- initiator -----------------------------------------------------------------------------

CodeInitiator::CodeInitiator(protocol::DeviceId self, protocol::DeviceId peer, protocol::DeviceInfo self_info,
                             DeviceReader read_device)
    : m_self(self), m_peer(peer), m_self_info(std::move(self_info)), m_read_device(std::move(read_device)) {}

// Takes the step by value so that replies already queued in it still go out: the driver sends a
// step's messages before it looks at `failed`.
Step CodeInitiator::fail(Step step, RequestError error) {
    m_state = State::Failed;
    m_deadline.reset();
    step.failed = std::move(error);
    return step;
}

// A run that has ended keeps its first outcome; a later abort changes nothing.
Step CodeInitiator::abort(RequestError error) {
    if (m_state == State::Finished || m_state == State::Failed) return {};
    return fail({}, std::move(error));
}

Step CodeInitiator::start(Clock::time_point now) {
    // A second start would draw a new nonce that no longer fits the commitment already sent.
    if (m_state != State::Idle) return {};
    if (auto e = fill_nonce(m_nonce)) return fail({}, std::move(*e));
    // Sends the hash of the nonce and keeps the nonce itself back. The initiator is thereby bound
    // to its value before it sees the responder's, and cannot pick one that steers the short code.
    auto c = platform::crypto::sha256(m_nonce);
    if (!c) return fail({}, RequestError::internal(c.error().message()));
    Step step;
    step.send.push_back(with_body(message::commit, device_body(m_self_info, std::pair{std::string_view("c"),
                                                                                     std::span<const std::uint8_t>(*c)})));
    m_state = State::AwaitNonce;
    m_deadline = now + message_limit;
    return step;
}

Step CodeInitiator::on_message(const Message& m, Clock::time_point now) {
    switch (m_state) {
        // The responder has now fixed its own nonce, so ours can be revealed. Both nonces are
        // known at this point, and the code can be computed and shown in the same step.
        case State::AwaitNonce: {
            if (auto ok = expect(m, message::nonce); !ok) return fail({}, std::move(ok.error()));
            auto body = read_body(m, true, {"nB"}, m_read_device);
            if (!body) return fail({}, std::move(body.error()));
            m_peer_info = std::move(body->device);
            Step step;
            cbor::Writer w;
            w.map(1).key("nA").bytes(m_nonce);
            step.send.push_back(with_body(message::reveal, w.take()));
            // The initiator's nonce and id come first. The responder passes its peer's values
            // first to get the same order; a swap on one side would give the two users different
            // codes.
            m_code = protocol::pairing::short_code(m_nonce, body->bytes[0], m_self, m_peer);
            step.comparing = m_code;
            m_confirmation = detail::Confirmation{false, false, now + confirm_limit};
            m_state = State::Confirming;
            // While confirming, the limit lives in `m_confirmation.deadline`, and `next_deadline`
            // reads it from there.
            m_deadline.reset();
            return step;
        }
        case State::Confirming: {
            Step step;
            auto r = peer_answer(m_confirmation, false, m, step);
            if (!r) return fail(std::move(step), std::move(r.error()));
            return *r == Confirm::Complete ? after_confirmation(std::move(step), now) : step;
        }
        case State::AwaitClose:
            // The responder sends nothing after "pair.done"; only its close counts.
            return fail({}, RequestError::protocol("unexpected pairing message " + m.t));
        default: return {};
    }
}

// Appends the done to whatever the step already holds. If the peer had confirmed first, the step
// carries our confirmation and then the done; if our user was first, just the done. The sending
// side may be finished because nothing follows it.
Step CodeInitiator::after_confirmation(Step step, Clock::time_point now) {
    step.send.emplace_back(std::string(message::done));
    step.finish_sending = true;
    m_state = State::AwaitClose;
    m_deadline = now + close_limit;
    return step;
}

// An answer that comes after the confirmation has ended, for instance after a timeout, is ignored.
Step CodeInitiator::on_local_answer(bool matches, Clock::time_point now) {
    if (m_state != State::Confirming) return {};
    Step step;
    const auto r = local_answer(m_confirmation, false, matches, step);
    if (r == Confirm::Refused) return fail(std::move(step), RequestError::declined());
    if (r == Confirm::Complete) return after_confirmation(std::move(step), now);
    return step;
}

// After the done, a finished stream is no failure; the outcome then hangs on the connection's
// close code.
Step CodeInitiator::on_stream_end(Clock::time_point) {
    if (m_state == State::AwaitNonce || m_state == State::Confirming) return fail({}, RequestError::offline());
    return {};
}

Step CodeInitiator::on_connection_closed(std::optional<std::uint64_t> code, std::string_view text, Clock::time_point) {
    if (m_state == State::Finished || m_state == State::Failed || m_state == State::Idle) return {};
    // `code` is empty when the connection ended in some other way than an application close. An
    // empty optional does not equal 0, so a lost connection is not taken for success.
    if (m_state == State::AwaitClose && code == 0u) {
        m_state = State::Finished;
        m_deadline.reset();
        Step step;
        step.finished = true;
        return step;
    }
    return fail({}, RequestError::network("pairing ended unexpectedly: " + std::string(text)));
}

// Safe to call early: before the deadline it returns an empty step and leaves the state as it was.
Step CodeInitiator::on_time(Clock::time_point now) {
    switch (m_state) {
        case State::AwaitNonce:
        case State::AwaitClose:
            if (m_deadline && now >= *m_deadline) return fail({}, RequestError::timed_out());
            return {};
        case State::Confirming: {
            Step step;
            if (auto e = confirmation_timeout(m_confirmation, now, step)) return fail(std::move(step), std::move(*e));
            return {};
        }
        default: return {};
    }
}

std::optional<Clock::time_point> CodeInitiator::next_deadline() const {
    // `m_deadline` is empty in this state, so returning it would let the driver wait without any
    // limit.
    if (m_state == State::Confirming) return m_confirmation.deadline;
    return m_deadline;
}

// --- link initiator ------------------------------------------------------------------------

LinkInitiator::LinkInitiator(protocol::DeviceId self, protocol::DeviceId peer, Secret secret,
                             protocol::DeviceInfo self_info, DeviceReader read_device)
    : m_self(self),
      m_peer(peer),
      m_secret(secret),
      m_self_info(std::move(self_info)),
      m_read_device(std::move(read_device)) {}

// As in the code initiator, messages already in the step survive the failure.
Step LinkInitiator::fail(Step step, RequestError error) {
    m_state = State::Failed;
    m_deadline.reset();
    step.failed = std::move(error);
    return step;
}

Step LinkInitiator::abort(RequestError error) {
    if (m_state == State::Finished || m_state == State::Failed) return {};
    return fail({}, std::move(error));
}

Step LinkInitiator::start(Clock::time_point now) {
    if (m_state != State::Idle) return {};
    // The proof covers the secret and both device ids, initiator first. The responder checks with
    // its peer's id first, which gives the same order.
    const auto proof = protocol::pairing::proof(m_secret, m_self, m_peer);
    cbor::Writer w;
    // Here the proof comes before the device; `read_body` does not depend on the order of the
    // keys, but the count of 2 has to match.
    w.map(2).key("proof").bytes(proof).key("device").raw(m_self_info.to_cbor());
    Step step;
    step.send.push_back(with_body(message::request, w.take()));
    m_state = State::AwaitAccept;
    m_deadline = now + message_limit;
    return step;
}

Step LinkInitiator::on_message(const Message& m, Clock::time_point now) {
    switch (m_state) {
        // The accept carries a device and no byte strings, hence the empty key list. No user takes
        // part, so the done follows at once and the sending side is finished with it.
        case State::AwaitAccept: {
            if (auto ok = expect(m, message::accept); !ok) return fail({}, std::move(ok.error()));
            auto body = read_body(m, true, {}, m_read_device);
            if (!body) return fail({}, std::move(body.error()));
            m_peer_info = std::move(body->device);
            Step step;
            step.send.emplace_back(std::string(message::done));
            step.finish_sending = true;
            m_state = State::AwaitClose;
            m_deadline = now + close_limit;
            return step;
        }
        case State::AwaitClose:
            return fail({}, RequestError::protocol("unexpected pairing message " + m.t));
        default: return {};
    }
}

// Link pairing shows no code, so there is no answer to wait for.
Step LinkInitiator::on_local_answer(bool, Clock::time_point) { return {}; }

Step LinkInitiator::on_stream_end(Clock::time_point) {
    // After "pair.done" only the responder's close counts; before it, the exchange was cut short.
    if (m_state == State::AwaitAccept) return fail({}, RequestError::offline());
    return {};
}

Step LinkInitiator::on_connection_closed(std::optional<std::uint64_t> code, std::string_view text, Clock::time_point) {
    if (m_state == State::Finished || m_state == State::Failed || m_state == State::Idle) return {};
    // Sending the done is not yet success: the responder must also close with code 0. Any other
    // end in this state is a network failure.
    if (m_state == State::AwaitClose && code == 0u) {
        m_state = State::Finished;
        m_deadline.reset();
        Step step;
        step.finished = true;
        return step;
    }
    return fail({}, RequestError::network("pairing ended unexpectedly: " + std::string(text)));
}

Step LinkInitiator::on_time(Clock::time_point now) {
    // These are the two states in which a deadline runs; elsewhere time has no effect.
    if (m_state != State::AwaitAccept && m_state != State::AwaitClose) return {};
    if (m_deadline && now >= *m_deadline) return fail({}, RequestError::timed_out());
    return {};
}

// --- responder -----------------------------------------------------------------------------

Responder::Responder(ResponderContext context, Clock::time_point started)
    : m_ctx(std::move(context)), m_deadline(started + message_limit) {}

// Covers a run dropped halfway, which would otherwise leave the shared flag set and make later
// code pairings busy.
Responder::~Responder() { release_flag(); }

void Responder::release_flag() {
    // The flag is shared between responders, so one that failed to get it must not clear it for
    // the one that holds it. Clearing `m_holds_flag` makes repeated calls harmless.
    if (m_holds_flag && m_ctx.code_pairing) m_ctx.code_pairing->store(false);
    m_holds_flag = false;
}

Step Responder::fail(Step step, RequestError error) {
    // From accepting the commit until the code is confirmed, a failure counts against pairing mode.
    if (m_path == Path::Code && (m_state == State::AwaitReveal || m_state == State::Confirming))
        step.count_attempt = true;
    // Set after the check above, which needs the state the failure happened in.
    m_state = State::Failed;
    m_deadline.reset();
    release_flag();
    step.failed = std::move(error);
    return step;
}

// Goes through `fail`, so a connection lost while the reveal or the confirmation is awaited counts
// as an attempt too.
Step Responder::abort(RequestError error) {
    if (m_state == State::Finished || m_state == State::Failed) return {};
    return fail({}, std::move(error));
}

Step Responder::on_message(const Message& m, Clock::time_point now) {
    switch (m_state) {
        case State::AwaitFirst: return on_first(m, now);
        case State::AwaitReveal: return on_reveal(m, now);
        // A complete confirmation queues our own confirmation first, then moves on to wait for the
        // done.
        case State::Confirming: {
            Step step;
            auto r = peer_answer(m_confirmation, true, m, step);
            if (!r) return fail(std::move(step), std::move(r.error()));
            return *r == Confirm::Complete ? after_confirmation(std::move(step), now) : step;
        }
        // Both paths meet here. The done is the last message expected, and with it the responder
        // finishes without waiting for the connection to close.
        case State::AwaitDone: {
            if (auto ok = expect(m, message::done); !ok) return fail({}, std::move(ok.error()));
            m_state = State::Finished;
            m_deadline.reset();
            Step step;
            step.finished = true;
            return step;
        }
        default: return {};
    }
}

// Any other opening message gets an error reply. The state is still `AwaitFirst`, so `fail` does
// not count it as an attempt.
Step Responder::on_first(const Message& m, Clock::time_point now) {
    if (m.t == message::request) return on_request(m, now);
    if (m.t == message::commit) return on_commit(m, now);
    Step step;
    step.send.push_back(reply(ErrorCode::Kind::Unsupported, "unexpected " + m.t));
    return fail(std::move(step), RequestError::protocol("unexpected pairing message " + m.t));
}

Step Responder::on_request(const Message& m, Clock::time_point now) {
    m_path = Path::Link;
    // A malformed request fails without being counted, since `fail` counts by itself on the code
    // path alone.
    auto body = read_body(m, true, {"proof"}, m_ctx.read_device);
    if (!body) return fail({}, std::move(body.error()));
    std::optional<Secret> checked;
    // Without a secret store the result is the same as not hosting. `checked` is filled by the
    // call and handed on with a mismatch, for the accounting outside.
    const auto check = m_ctx.secrets ? m_ctx.secrets->take_if_proof_matches(now, m_ctx.peer, m_ctx.self,
                                                                            body->bytes[0], &checked)
                                     : LinkSecretRecord::ProofCheck::NotHosting;
    if (check == LinkSecretRecord::ProofCheck::NotHosting) {
        Step step;
        step.send.push_back(reply(ErrorCode::Kind::Denied, "pairing mode ended"));
        return fail(std::move(step), RequestError::no_pairing());
    }
    // A wrong proof has to be counted explicitly, as `fail` does not do it for a link.
    if (check == LinkSecretRecord::ProofCheck::Mismatch) {
        Step step;
        step.send.push_back(reply(ErrorCode::Kind::Denied, "pairing code mismatch"));
        step.count_attempt = true;
        step.count_against = checked;
        return fail(std::move(step), RequestError::denied());
    }
    // The peer's description is kept after the proof has matched. The accept carries our own
    // device alone, and the run goes straight to waiting for the done.
    m_peer_info = std::move(body->device);
    Step step;
    step.send.push_back(with_body(message::accept, device_body(m_ctx.self_info, std::nullopt)));
    m_state = State::AwaitDone;
    m_deadline = now + message_limit;
    return step;
}

// Checks run from the outside in: whether pairing is open, whether another code pairing holds the
// flag, and then the body. A peer turned away by the first two costs no attempt.
Step Responder::on_commit(const Message& m, Clock::time_point now) {
    m_path = Path::Code;
    const bool hosting = m_ctx.secrets && m_ctx.secrets->fresh_secret(now).has_value();
    // Either condition is enough: with no fresh secret but `local` set, the commit is still
    // accepted.
    if (!hosting && !m_ctx.local) {
        Step step;
        step.send.push_back(reply(ErrorCode::Kind::Denied, "pairing mode ended"));
        return fail(std::move(step), RequestError::denied());
    }
    bool expected = false;
    // The exchange tests and sets in one atomic step, so of two commits arriving together one gets
    // the flag and the other is told busy. A missing flag is answered as busy as well.
    if (!m_ctx.code_pairing || !m_ctx.code_pairing->compare_exchange_strong(expected, true)) {
        Step step;
        step.send.push_back(reply(ErrorCode::Kind::Busy, "another pairing is in progress"));
        return fail(std::move(step), RequestError::denied());
    }
    // Noted at once, so that each failure from here on releases the flag through `fail`.
    m_holds_flag = true;
    m_state = State::AwaitReveal;  // from here failures count against pairing mode
    // Unlike a malformed request, a malformed commit counts as an attempt, because the state has
    // already moved on.
    auto body = read_body(m, true, {"c"}, m_ctx.read_device);
    if (!body) return fail({}, std::move(body.error()));
    m_peer_info = std::move(body->device);
    // Stored before our nonce is drawn and sent. The reveal is later checked against this value,
    // so the initiator cannot change its nonce after seeing ours.
    m_commitment = std::move(body->bytes[0]);
    if (auto e = fill_nonce(m_nonce)) return fail({}, std::move(*e));
    Step step;
    step.send.push_back(with_body(message::nonce, device_body(m_ctx.self_info, std::pair{std::string_view("nB"),
                                                                                       std::span<const std::uint8_t>(m_nonce)})));
    m_deadline = now + message_limit;
    return step;
}

Step Responder::on_reveal(const Message& m, Clock::time_point now) {
    if (auto ok = expect(m, message::reveal); !ok) return fail({}, std::move(ok.error()));
    // The reveal carries one byte string and no device; the peer's description came with the
    // commit.
    auto body = read_body(m, false, {"nA"}, m_ctx.read_device);
    if (!body) return fail({}, std::move(body.error()));
    const auto& revealed = body->bytes[0];
    // No code is ever shown for a broken commitment.
    if (!protocol::pairing::verify_commitment(m_commitment, revealed)) {
        Step step;
        step.send.push_back(reply(ErrorCode::Kind::Denied, "commitment mismatch"));
        return fail(std::move(step), RequestError::denied());
    }
    // Peer first, self second: the initiator's nonce and id lead, as in its own call.
    m_code = protocol::pairing::short_code(revealed, m_nonce, m_ctx.peer, m_ctx.self);
    Step step;
    // The step sends no message. The initiator computed the code when it sent the reveal, and both
    // sides now wait for their users.
    step.comparing = m_code;
    m_confirmation = detail::Confirmation{false, false, now + confirm_limit};
    m_state = State::Confirming;
    m_deadline.reset();
    return step;
}

Step Responder::after_confirmation(Step step, Clock::time_point now) {
    // The code is confirmed on both ends: pairing mode has served its purpose, and another code pairing may start.
    if (m_ctx.secrets) m_ctx.secrets->clear();
    release_flag();
    // From this state on `fail` no longer counts an attempt, so a peer that vanishes before its
    // done costs nothing against pairing mode.
    m_state = State::AwaitDone;
    m_deadline = now + message_limit;
    return step;
}

Step Responder::on_local_answer(bool matches, Clock::time_point now) {
    if (m_state != State::Confirming) return {};
    Step step;
    // Agreement before the peer's confirmation queues nothing and leaves the run pending. A
    // refusal queues the reply and fails at once, which also releases the flag.
    const auto r = local_answer(m_confirmation, true, matches, step);
    if (r == Confirm::Refused) return fail(std::move(step), RequestError::declined());
    if (r == Confirm::Complete) return after_confirmation(std::move(step), now);
    return step;
}

// The responder still needs a message in each unfinished state, the done included, so an early end
// of the stream fails the run wherever it stands.
Step Responder::on_stream_end(Clock::time_point) {
    if (m_state == State::Finished || m_state == State::Failed) return {};
    return fail({}, RequestError::offline());
}

Step Responder::on_time(Clock::time_point now) {
    if (m_state == State::Confirming) {
        Step step;
        if (auto e = confirmation_timeout(m_confirmation, now, step)) return fail(std::move(step), std::move(*e));
        return {};
    }
    if (m_state == State::Finished || m_state == State::Failed) return {};
    // Covers the first message too: the constructor sets a deadline from the start of the run, so
    // a peer that connects and says nothing times out.
    if (m_deadline && now >= *m_deadline) return fail({}, RequestError::timed_out());
    return {};
}

std::optional<Clock::time_point> Responder::next_deadline() const {
    // The confirmation keeps its own limit, and `m_deadline` was cleared when it began.
    if (m_state == State::Confirming) return m_confirmation.deadline;
    return m_deadline;
}

}  // namespace vellumtide::core::pairing
