/*
 * Builds protocol messages whose bodies are CBOR maps and returns them to the caller; nothing is
 * sent here. The map builders write their fields in a fixed order, take the bytes from finish()
 * and hand them with a type name to one_way, which moves both into the message. task_notify
 * differs in that its body comes from the protocol library's own encoder. An absent optional value
 * leaves its key out, so a receiver sees a missing key and not a null.
 */
#include "vellumtide/core/requests/bodies.hpp"

#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/encode.hpp"

namespace vellumtide::core::requests::bodies {

namespace cbor = protocol::cbor;
using protocol::Message;

namespace {

Message one_way(std::string type, std::vector<std::uint8_t> body) {
    Message message{std::move(type)};
    message.b = std::move(body);
    return message;
}

// A string that is present but empty is still written, so "empty" and "not given" stay distinct on
// the wire.
void put_opt(cbor::MapBuilder& map, std::string_view key, const std::optional<std::string>& text) {
    if (text) {
        cbor::put_text(map, key, *text);
    }
}

}  // namespace

Message stream_header(const StreamHeader& header) {
    cbor::MapBuilder map;
    cbor::put_text(map, "svc", header.svc);
    cbor::put_text(map, "op", header.op);
    map.entry("v").uint(header.v);
    return one_way("stream", map.finish());
}

Message task_notify(const protocol::TaskNotify& notice) {
    return one_way("task.notify", protocol::messages::encode_body(notice));
}

Message media_watch(const MediaWatch& watch) {
    cbor::MapBuilder map;
    cbor::put_text(map, "player", watch.player);
    put_opt(map, "title", watch.title);
    // The inner map declares its three entries up front, so the key and value pairs that follow
    // must match that count; a new field needs the number raised too, or the CBOR no longer parses
    // as intended.
    if (watch.file) {
        map.entry("file")
            .map(3)
            .key("name").text(watch.file->name)
            .key("size").uint(watch.file->size)
            .key("position").uint(watch.file->position);
    }
    return one_way("media.watch", map.finish());
}

Message notify_action(std::string_view key, std::string_view action, const std::optional<std::string>& reply) {
    cbor::MapBuilder map;
    cbor::put_text(map, "key", key);
    cbor::put_text(map, "action", action);
    put_opt(map, "reply", reply);
    return one_way("notify.action", map.finish());
}

Message storage_mkdir(std::string_view path) {
    cbor::MapBuilder map;
    cbor::put_text(map, "path", path);
    return one_way("storage.mkdir", map.finish());
}

Message storage_delete(std::string_view path, bool confirmed) {
    cbor::MapBuilder map;
    cbor::put_text(map, "path", path);
    cbor::put_bool(map, "confirmed", confirmed);
    return one_way("storage.delete", map.finish());
}

Message storage_rename(std::string_view from, std::string_view to) {
    cbor::MapBuilder map;
    cbor::put_text(map, "from", from);
    cbor::put_text(map, "to", to);
    return one_way("storage.rename", map.finish());
}

Message storage_write(const protocol::StorageWriteOffer& offer) {
    cbor::MapBuilder map;
    cbor::put_text(map, "id", offer.id);
    cbor::put_text(map, "path", offer.path);
    map.entry("size").uint(offer.size);
    // This tests presence and not the value, so a modified time of 0 is still sent.
    if (offer.modified) {
        map.entry("modified").integer(*offer.modified);
    }
    return one_way("storage.write", map.finish());
}

}  // namespace vellumtide::core::requests::bodies
