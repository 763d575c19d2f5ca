#pragma once
// The messages this PC sends to phones, each built from a plain record: a CBOR map with its keys in a fixed
// order (absent optional fields left out, never null) in a one-way message without id or reply id. The session
// gives a request its id when it sends it. The stream header that opens every extra stream is here too.

#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::requests::bodies {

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

/// "stream" {svc, op, v}.
[[nodiscard]] protocol::Message stream_header(const StreamHeader& header);
/// "media.watch" {player, title when present, file {name, size, position} when present}.
[[nodiscard]] protocol::Message media_watch(const MediaWatch& watch);
/// "task.notify" {id, title, active, elapsed_ms, exit_code when present}.
[[nodiscard]] protocol::Message task_notify(const protocol::TaskNotify& notice);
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

}  // namespace vellumtide::core::requests::bodies
