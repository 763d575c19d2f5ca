#pragma once
// The messages the node sends to phones, each built from a plain record: a CBOR map with its keys in a fixed
// order (absent optional fields left out, never null) in a one-way message without id or reply id. The session
// gives a request its id when it sends it. The stream header that opens every extra stream is here too.

#include "vellumtide/core/node/calls.hpp"
#include "vellumtide/core/node/requests/request_state.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::node::bodies {

/// The first frame of every extra stream this PC opens: "stream" {svc, op, v}.
struct StreamHeader {
    std::string svc;
    std::string op;
    std::uint32_t v = 1;
    bool operator==(const StreamHeader&) const = default;
};

/// A PC media file offered with a watch offer; `position` in the caller's unit.
struct WatchFile {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool operator==(const WatchFile&) const = default;
};

struct MediaWatch {
    std::string player;
    std::optional<std::string> title;
    std::optional<WatchFile> file;
    bool operator==(const MediaWatch&) const = default;
};

struct ClipText {
    std::string text;
    std::optional<std::string> html;
    std::optional<std::string> rtf;
    bool operator==(const ClipText&) const = default;
};

/// "stream" {svc, op, v}.
[[nodiscard]] protocol::Message stream_header(const StreamHeader& header);
/// "deck.layout" {pages: [{id, name, tiles: [{id, label, icon, color, kind}]}]}.
[[nodiscard]] protocol::Message deck_layout(const std::vector<requests::DeckPage>& pages);
/// "deck.state" {playing, volume, muted, mic_muted when known, output_devices when any; is_default only on the
/// default output}.
[[nodiscard]] protocol::Message pc_audio_state(const protocol::PcAudioState& state);
/// "media.watch" {player, title when present, file {name, size, position} when present}.
[[nodiscard]] protocol::Message media_watch(const MediaWatch& watch);
/// "task.notify" {id, title, active, elapsed_ms, exit_code when present}.
[[nodiscard]] protocol::Message task_notify(const protocol::TaskNotify& notice);
/// "hello.update" {caps, power, device}, each when present.
[[nodiscard]] protocol::Message hello_update(const std::optional<std::vector<std::string>>& caps,
                                             std::optional<protocol::PowerLevel> power,
                                             const std::optional<protocol::DeviceInfo>& device);
/// "notify.action" {key, action, reply when present}.
[[nodiscard]] protocol::Message notify_action(std::string_view key, std::string_view action,
                                              const std::optional<std::string>& reply);
/// "storage.mkdir" {path}.
[[nodiscard]] protocol::Message storage_mkdir(std::string_view path);
/// "storage.delete" {path, confirmed}.
[[nodiscard]] protocol::Message storage_delete(std::string_view path, bool confirmed);
/// "storage.rename" {from, to}.
[[nodiscard]] protocol::Message storage_rename(std::string_view from, std::string_view to);
/// "storage.write" {id, path, size, modified when known}.
[[nodiscard]] protocol::Message storage_write(const protocol::StorageWriteOffer& offer);
/// A message of `type` whose body is {session}: "mirror.stop", "mirror.keyframe".
[[nodiscard]] protocol::Message with_session(std::string type, std::uint32_t session);
/// "phone.toggle.set" {id, value as a CBOR bool, unsigned integer or text}.
[[nodiscard]] protocol::Message toggle_set(std::string_view id, const protocol::PhoneToggleValue& value);
/// "clip.set" {text, html when present, rtf when present}.
[[nodiscard]] protocol::Message clip_set(const ClipText& clip);
/// "call.state" {id, state, incoming, number, name, photo (each when known), missed, since when known, controls
/// when known {muted, speaker, held, can_hold}}.
[[nodiscard]] protocol::Message call_state(const calls::CallReport& call);

}  // namespace vellumtide::core::node::bodies
