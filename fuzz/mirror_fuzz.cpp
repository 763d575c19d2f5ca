// What a phone sends about a mirrored screen. Input: one selector byte, then the bytes.
//  - selector & 3 == 0: a mirror stream as the viewer reads it (bits 4-7: piece size). Each packet read is
//    written again with the sender's head and must give the same bytes as the reader's own encoding; a
//    first packet that is a format must decode or fail cleanly.
//  - 1: a "mirror.input" body. A decoded event that is valid is written again and must read back equal.
//  - 2: the bodies of "mirror.power", "mirror.sound", "mirror.resize", "mirror.keyframe" and a "mirror.apps"
//    reply; an app list that decodes is within its bounds and reads back equal when written again.

#include "fuzz_check.hpp"
#include "video_packets.hpp"

#include "vellumtide/core/mirror/bodies.hpp"
#include "vellumtide/core/mirror/pacing.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"
#include "vellumtide/protocol/video.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

namespace protocol = vellumtide::protocol;
namespace mirror = vellumtide::core::mirror;
using vellumtide::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

void check_stream(const Bytes& bytes, std::size_t piece) {
    const auto packets = vellumtide::fuzz::read_video_packets(bytes, piece);
    for (const auto& packet : packets) {
        auto theirs = packet.encode();
        require(theirs.has_value(), "a packet read can be written");
        const auto head = mirror::packet_head(static_cast<mirror::PacketKind>(packet.kind), packet.timestamp,
                                              packet.payload.size());
        Bytes ours(head.begin(), head.end());
        ours.insert(ours.end(), packet.payload.begin(), packet.payload.end());
        require(ours == *theirs, "the sender's head matches the reader's");
    }
    if (!packets.empty() && packets.front().kind == protocol::VideoPacket::kind_format) {
        if (auto format = protocol::VideoParams::decode(packets.front().payload)) {
            require(protocol::VideoParams::decode(format->encode()) == *format, "a format reads back");
        }
    }
}

void check_input(const Bytes& body) {
    auto decoded = protocol::messages::decode_mirror_input(body);
    if (!decoded || !decoded->is_valid()) return;
    for (std::uint32_t session : {0u, 7u}) {
        const auto message = protocol::messages::mirror_input_message(*decoded, session);
        require(message.b.has_value(), "an event is written with a body");
        auto again = protocol::messages::decode_mirror_input(
            std::span<const std::uint8_t>(message.b->data(), message.b->size()));
        require(again.has_value() && *again == *decoded, "a valid event reads back");
        auto read_session = mirror::session_of(message);
        require(read_session.has_value() && *read_session == session, "the session reads back");
    }
}

void check_bodies(const Bytes& body) {
    protocol::Message message{"mirror.power"};
    message.b = body;
    if (auto power = mirror::MirrorPowerOptions::from_message(message)) {
        message.b = power->encode();
        require(mirror::MirrorPowerOptions::from_message(message) == *power, "power options read back");
        message.b = body;
    }
    if (auto on = mirror::OnOffBody::from_message(message)) {
        message.b = mirror::OnOffBody::encode(*on);
        require(mirror::OnOffBody::from_message(message) == *on, "on/off reads back");
        message.b = body;
    }
    if (auto resize = mirror::MirrorResizeBody::from_message(message)) {
        message.b = resize->encode();
        require(mirror::MirrorResizeBody::from_message(message) == *resize, "resize reads back");
        message.b = body;
    }
    (void)mirror::session_of(message);
    if (auto apps = mirror::decode_app_list(body)) {
        require(apps->size() <= mirror::max_apps, "at most 500 apps");
        std::size_t icons = 0;
        for (const auto& app : *apps) {
            if (app.icon) {
                require(app.icon->size() <= mirror::max_app_icon_bytes, "small icons only");
                icons += app.icon->size();
            }
        }
        require(icons <= mirror::app_icon_budget, "the icon budget holds");
        require(mirror::decode_app_list(mirror::encode_app_list(*apps)) == *apps, "an app list reads back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Bytes rest(data + 1, data + size);
    switch (data[0] & 3) {
    case 0: check_stream(rest, data[0] >> 4); break;
    case 1: check_input(rest); break;
    default: check_bodies(rest); break;
    }
    return 0;
}
