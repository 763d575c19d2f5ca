// A message as a peer sends it in a frame: the envelope, then every body reader on its body, each
// followed by the checks its callers run. Whatever reads must read back the same once written
// again, wherever this program has a writer for it.

#include "fuzz_check.hpp"

#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/datagram.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/encode.hpp"
#include "vellumtide/protocol/messages/media_bodies.hpp"
#include "vellumtide/protocol/video.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

namespace protocol = vellumtide::protocol;
namespace messages = vellumtide::protocol::messages;
using vellumtide::fuzz::require;
using vellumtide::fuzz::require_round_trip;
using Bytes = std::span<const std::uint8_t>;

// Decodes the input as an envelope, in an owning and a borrowing form that must agree, then
// copies, moves, re-encodes and frames it. The body, if there is one, goes to all the readers
// below in turn, whatever type the message names. Where a writer exists, read_check_write demands
// that the value survives writing and reading; read_check stops after the callers' checks. A body
// that a reader refuses just ends that step, so the readers do not depend on one another.
constexpr auto encode = [](const auto& value) { return messages::encode_body(value); };

// Reads `body` with `read`; a value that reads goes through `check`, then round-trips through `write`.
template <typename Read, typename Write, typename Check>
void read_check_write(Bytes body, Read read, Write write, Check check, const char* what) {
    // Reading and validity are separate questions. The validity verdicts are discarded by the
    // check lambdas, so a value that reads but would be rejected by its caller still has to
    // round-trip.
    const auto value = read(body);
    if (!value) return;
    check(*value);
    require_round_trip(*value, write, read, what);
}

// Reads `body` with `read`; a value that reads goes through `check` (no writer exists).
template <typename Read, typename Check>
void read_check(Bytes body, Read read, Check check) {
    // Used for bodies the program only receives, so there is no second encoding to compare with.
    const auto value = read(body);
    if (value) check(*value);
}

void envelope(const protocol::Message& message) {
    require_round_trip(
        message, [](const protocol::Message& m) { return m.encode(); },
        [](Bytes bytes) { return protocol::Message::decode(bytes); }, "message envelope round trip");
    // The frame written in one buffer is the envelope framed apart, byte for byte, or the same refusal.
    const auto framed = message.encode_frame();
    const auto apart = protocol::frame::encode(message.encode());
    // Comparing has_value() first matters: it guarantees that both sides hold a frame or both hold
    // an error before either is accessed. An oversized message must therefore be refused with the
    // same error on both paths.
    require(framed.has_value() == apart.has_value() && (framed ? *framed == *apart : framed.error() == apart.error()),
            "a message framed in one buffer is the envelope framed apart");
    (void)message.expect_type(protocol::type_ok);
}

// ErrorBody writes itself with its own encode(), so the shared encode lambda is not used, and the
// check is empty because callers run nothing further on it.
void error_body(Bytes body) {
    read_check_write(
        body, [](Bytes b) { return protocol::ErrorBody::decode(b); },
        [](const protocol::ErrorBody& e) { return e.encode(); }, [](const protocol::ErrorBody&) {},
        "error body round trip");
}

void device_info(Bytes body) {
    const auto read = [](Bytes b) { return messages::decode_device_info(b); };
    read_check_write(
        body, read, [](const protocol::DeviceInfo& d) { return d.to_cbor(); },
        [](const protocol::DeviceInfo& d) {
            // Sanitizing yields a separate value for the screen check; the round trip afterwards
            // still compares the description exactly as it was read.
            const auto clean = protocol::DeviceInfo::sanitize(d);
            // A kept screen outline is stored as JSON and read back from there.
            const std::string json = protocol::ScreenShape::to_json(clean.screen);
            // Empty JSON means there is no outline to store and is skipped. Any other text must
            // parse again and equal the sanitized outline under ScreenShape::eq.
            if (!json.empty()) {
                const auto stored = protocol::ScreenShape::from_json(json);
                require(stored && clean.screen && protocol::ScreenShape::eq(*stored, *clean.screen),
                        "screen outline JSON round trip");
            }
        },
        "device description round trip");
}

void notification(Bytes body) {
    read_check_write(
        body, [](Bytes b) { return messages::decode_notification(b); },
        [](const protocol::Notification& n) { return protocol::notify::pc_notification_body(n); },
        [](const protocol::Notification& n) { (void)messages::sanitize_notification(n); }, "notification round trip");
}

void toggle_value(Bytes body) {
    // This decoder takes a Reader instead of bytes. Building a new one inside the lambda makes
    // each call start at the first byte, which is needed because read runs again on the rewritten
    // body.
    const auto read = [](Bytes b) {
        protocol::cbor::Reader r(b);
        return messages::decode_toggle_value(r);
    };
    read_check_write(
        body, read, encode,
        [](const protocol::PhoneToggleValue& v) {
            // Whether a value is valid depends on the toggle it is meant for, so the same value is
            // tried under three names and one that stands for no toggle.
            for (const char* name : {"dnd", "volume", "ringer", "unknown"}) (void)messages::is_valid_toggle_value(name, v);
        },
        "toggle value round trip");
}

void wake_info(Bytes body) {
    read_check_write(
        body, [](Bytes b) { return messages::decode_wake_info(b); }, encode,
        [](const protocol::PcWakeInfo& w) {
            (void)protocol::wake::is_valid_wake_info(w);
            // Two routes must agree: collecting the addresses directly, and formatting the lists
            // as received and then parsing the stored text. If collecting keeps no MAC, parsing
            // must give nothing, even when broadcast addresses were present; otherwise it must
            // give exactly the kept data.
            const protocol::PcWakeInfo kept = protocol::wake::collect_macs(w);
            const std::string stored = protocol::wake::format_stored(w.macs, w.broadcasts);
            const auto parsed = protocol::wake::parse_stored(stored);
            require(kept.macs.empty() ? !parsed : parsed == kept, "stored wake data round trip");
        },
        "wake data round trip");
}

void remote_input(Bytes body) {
    read_check(
        body, [](Bytes b) { return messages::decode_remote_input(b); },
        [](const protocol::RemoteInput& in) { (void)in.is_valid(); });
    // The same event as an unreliable datagram.
    if (const auto datagram = protocol::datagram::encode_input(body)) (void)protocol::datagram::decode_input(*datagram);
}

void mirror_input(Bytes body) {
    // mirror_input_message returns a whole message, of which only the body is kept; it must have
    // one, as it is dereferenced unchecked. The 7 is just an argument the writer needs, since the
    // comparison looks at the MirrorInput alone.
    read_check_write(
        body, [](Bytes b) { return messages::decode_mirror_input(b); },
        [](const protocol::MirrorInput& in) { return *messages::mirror_input_message(in, 7).b; },
        [](const protocol::MirrorInput& in) { (void)in.is_valid(); }, "mirror input round trip");
}

// Tries the same bytes as three kinds of stream parameters. Only the video form has a writer here,
// so the audio and webcam forms stop after their support and validity checks.
void stream_params(Bytes body) {
    read_check_write(
        body, [](Bytes b) { return protocol::VideoParams::decode(b); },
        [](const protocol::VideoParams& p) { return p.encode(); }, [](const protocol::VideoParams&) {},
        "video parameters round trip");
    read_check(
        body, [](Bytes b) { return protocol::AudioParams::decode(b); },
        [](const protocol::AudioParams& p) { (void)p.is_supported(); });
    read_check(
        body, [](Bytes b) { return protocol::WebcamParams::decode(b); },
        [](const protocol::WebcamParams& p) { (void)messages::is_valid_webcam_params(p); });
}

// Each block pairs one decoder with the check its callers run. A new body type belongs here too:
// with read_check_write if encode_body has an overload for it, which encode picks by the value's
// type, or with read_check if not.
void request_bodies(Bytes body) {
    read_check_write(
        body, [](Bytes b) { return messages::decode_files_offer(b); }, encode,
        [](const protocol::FilesOffer& o) { (void)messages::is_valid_files_offer(o); }, "files offer round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_storage_rename(b); }, encode,
        [](const protocol::StorageRenameRequest& r) { (void)messages::is_valid_rename(r.from, r.to); },
        "storage rename round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_clip_image_header(b); }, encode,
        [](const protocol::ClipImageHeader& h) { (void)messages::is_valid_clip_image(h.mime, h.size); },
        "clipboard image header round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_task_notify(b); }, encode,
        [](const protocol::TaskNotify& t) { (void)protocol::TaskNotify::sanitize(t); }, "task notice round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_pc_audio_state(b); }, encode,
        [](const protocol::PcAudioState& s) { (void)protocol::PcAudioState::sanitize(s); }, "audio state round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_storage_write_offer(b); }, encode,
        [](const protocol::StorageWriteOffer& o) { (void)messages::is_valid_storage_upload(o); },
        "storage write offer round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_dial_request(b); }, encode,
        [](const protocol::DialRequest& d) { (void)messages::is_valid_dial_request(d); }, "dial request round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_sim_list(b); }, encode,
        [](const protocol::SimList& s) { (void)messages::is_valid_sim_list(s); }, "SIM list round trip");
    // This check extracts the list of ids from the request rather than judging it, so the
    // combining of the single id and the extra ones runs too.
    read_check_write(
        body, [](Bytes b) { return messages::decode_photo_request(b); }, encode,
        [](const protocol::PhotoRequest& p) { (void)messages::photo_request_ids(p); }, "photo request round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_update_hint(b); }, encode,
        [](const protocol::UpdateHint& h) { (void)messages::sanitize_update_hint(h); }, "update hint round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_media_session(b); }, encode,
        [](const protocol::MediaSession& s) { (void)messages::sanitize_media_session(s); },
        "media session round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_media_watch(b); }, encode,
        [](const protocol::MediaWatchRequest& r) { (void)messages::is_valid_media_request(r); },
        "media watch request round trip");
    // There is no check to run on a command, so the lambda only marks its argument as used and the
    // round trip does the testing.
    read_check_write(
        body, [](Bytes b) { return messages::decode_media_command(b); }, encode,
        [](const protocol::MediaCommand& c) { (void)c; }, "media command round trip");
    // The state is a list, so each player goes through the sanitizer that a single session gets
    // above. The media-state seed wraps one encoded session in such a list by hand.
    read_check(
        body, [](Bytes b) { return messages::decode_media_state(b); },
        [](const std::vector<protocol::MediaSession>& players) {
            for (const auto& p : players) (void)messages::sanitize_media_session(p);
        });
    read_check(
        body, [](Bytes b) { return messages::decode_phone_status(b); },
        [](const protocol::PhoneStatus& s) { (void)messages::sanitize_phone_status(s); });
    read_check(
        body, [](Bytes b) { return messages::decode_call_state(b); },
        [](const protocol::CallState& c) { (void)messages::is_valid_call_state(c); });
    read_check_write(
        body, [](Bytes b) { return messages::decode_sms_send(b); }, encode,
        [](const protocol::SmsSend& s) { (void)messages::is_valid_sms_send(s); }, "SMS send round trip");
    // From here on come requests whose sanitizer or validity check reads several fields together;
    // the round trip then uses the value as decoded, not the sanitized result.
    read_check_write(
        body, [](Bytes b) { return messages::decode_phone_toggles(b); }, encode,
        [](const protocol::PhoneToggles& t) { (void)protocol::PhoneToggles::sanitize(t); },
        "phone toggles round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_webcam_start(b); }, encode,
        [](const protocol::WebcamStart& w) { (void)messages::is_valid_webcam_start(w); }, "webcam start round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_mirror_start(b); }, encode,
        [](const protocol::MirrorStart& m) { (void)messages::is_valid_mirror_start(m); }, "mirror start round trip");
    read_check_write(
        body, [](Bytes b) { return messages::decode_elevated_usb(b); }, encode,
        [](const protocol::ElevatedUsbRequest& e) { (void)messages::is_valid_elevated_usb(e); },
        "elevated USB request round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = protocol::Message::decode(Bytes(data, size));
    const auto view = protocol::MessageView::decode(Bytes(data, size));
    // Agreement here also lets the code below test message alone and still dereference view.
    require(message.has_value() == view.has_value(), "owned and borrowed envelope readings agree");
    if (!message) return 0;
    // The bodies have different types, one owned and one borrowed, so they are compared by
    // presence first and then byte by byte. The presence test stands earlier in the chain, which
    // is what makes reading message->b valid once view->b is set.
    require(view->t == message->t && view->id == message->id && view->re == message->re &&
                view->b.has_value() == message->b.has_value() &&
                (!view->b || std::equal(view->b->begin(), view->b->end(), message->b->begin(), message->b->end())),
            "owned and borrowed envelopes hold the same fields");
    // Type and body are held inline or on the heap by their size: copies and moves keep them either way.
    protocol::Message copy = *message;
    // Covers copy construction, move construction and then copy assignment into the object just
    // moved from, whose contents are unspecified until it is assigned. The original is left
    // untouched as the reference for both.
    protocol::Message moved = std::move(copy);
    copy = moved;
    require(moved == *message && copy == *message, "a copied or moved message is unchanged");
    envelope(*message);
    // A message without a body is valid, and with the envelope checked there is nothing left to
    // read.
    if (!message->b) return 0;
    // Every reader sees every body: a peer chooses the type, and the readers share their steps.
    const Bytes body(*message->b);
    // The body is a view into message, so message must stay alive and unchanged until the last
    // reader has run.
    error_body(body);
    device_info(body);
    notification(body);
    toggle_value(body);
    wake_info(body);
    remote_input(body);
    mirror_input(body);
    stream_params(body);
    request_bodies(body);
    return 0;
}
