/*
 * Turns device descriptions and notifications into CBOR maps. Top-level bodies are built with a
 * MapBuilder, which is given no entry count, while nested maps written straight to a cbor::Writer
 * state their count before the first key, so those counts must match the keys that follow. Larger
 * nested parts, such as the live state, the conversation and the device, are finished as items of
 * their own and inserted raw under one key. Absent optional values and most false flags are left
 * out rather than written, which the decoders accept because they list those keys as optional.
 */
#include "vellumtide/protocol/messages/body_writer.hpp"

namespace vellumtide::protocol {

namespace cbor {

void put_text(MapBuilder& map, std::string_view key, std::string_view text) { map.entry(key).text(text); }

// An empty optional still produces its key, with a null value. Callers that want the key left out
// test the optional before calling.
void put_opt_text(MapBuilder& map, std::string_view key, const std::optional<std::string>& text) {
    if (text) {
        map.entry(key).text(*text);
    } else {
        map.entry(key).null();
    }
}

void put_bool(MapBuilder& map, std::string_view key, bool value) { map.entry(key).boolean(value); }

} // namespace cbor

namespace {

void write_shape(cbor::Writer& w, const ScreenShape& shape) {
    // The map header comes before its entries, so the count repeats the conditions of the three
    // blocks below. With corners and a cutout path but no cutouts it is 2 + 1 + 0 + 1 = 4. A new
    // key needs both a term here and a block below.
    const std::uint64_t entries = 2 + (shape.corners ? 1 : 0) + (shape.cutouts.empty() ? 0 : 1) +
                                  (shape.cutout_path ? 1 : 0);
    w.map(entries).key("v").uint(shape.v).key("aspect").float64(shape.aspect);
    if (shape.corners) {
        const ScreenCorners& c = *shape.corners;
        w.key("corners").map(4).key("tl").float64(c.tl).key("tr").float64(c.tr).key("br").float64(c.br).key("bl").float64(c.bl);
    }
    if (!shape.cutouts.empty()) {
        w.key("cutouts").array(shape.cutouts.size());
        for (const ScreenRect& r : shape.cutouts) {
            w.map(4).key("x").float64(r.x).key("y").float64(r.y).key("w").float64(r.w).key("h").float64(r.h);
        }
    }
    if (shape.cutout_path) {
        w.key("cutout_path").text(*shape.cutout_path);
    }
}

} // namespace

// The first four keys are always written, and ValueReader<DeviceInfo> requires exactly those. The
// others appear only when set, so their absence means unknown rather than null.
std::vector<std::uint8_t> DeviceInfo::to_cbor() const {
    cbor::MapBuilder map;
    cbor::put_text(map, "name", name);
    cbor::put_text(map, "kind", to_string(kind));
    cbor::put_text(map, "os", os);
    cbor::put_text(map, "os_ver", os_ver);
    if (model) {
        cbor::put_opt_text(map, "model", model);
    }
    if (accent) {
        map.entry("accent").uint(*accent);
    }
    if (screen) {
        write_shape(map.entry("screen"), *screen);
    }
    if (install_id) {
        cbor::put_opt_text(map, "install_id", install_id);
    }
    return map.finish();
}

namespace hello {

void push_device(cbor::MapBuilder& map, const DeviceInfo& info) { map.entry("device").raw(info.to_cbor()); }

} // namespace hello

namespace notify {

void put_when(cbor::MapBuilder& map, std::int64_t when) { map.entry("when").integer(when); }

void put_actions(cbor::MapBuilder& map, const std::vector<NotificationAction>& actions) {
    cbor::Writer& w = map.entry("actions").array(actions.size());
    for (const NotificationAction& a : actions) {
        w.map(3).key("id").text(a.id).key("title").text(a.title).key("reply").boolean(a.reply);
    }
}

// An unset icon adds no key, but a set icon with no bytes is still written, as an empty byte
// string.
void put_icon(cbor::MapBuilder& map, const std::optional<std::vector<std::uint8_t>>& icon) {
    if (icon) {
        map.entry("icon").bytes(*icon);
    }
}

void put_image(cbor::MapBuilder& map, const std::optional<std::vector<std::uint8_t>>& image) {
    if (image) {
        map.entry("image").bytes(*image);
    }
}

void put_live(cbor::MapBuilder& map, const NotificationLive& live) {
    cbor::MapBuilder m;
    m.entry("v").uint(live.v);
    if (live.progress) m.entry("progress").uint(*live.progress);
    if (live.max) m.entry("max").uint(*live.max);
    if (live.indeterminate) cbor::put_bool(m, "indeterminate", true);
    if (live.chip) cbor::put_text(m, "chip", *live.chip);
    if (!live.segments.empty()) {
        cbor::Writer& w = m.entry("segments").array(live.segments.size());
        for (const LiveSegment& s : live.segments) {
            // The size announced for the segment's map depends on the same test that writes
            // "color": one entry without it, two with it. Points below follow the same rule.
            w.map(s.color ? 2 : 1).key("length").uint(s.length);
            if (s.color) w.key("color").uint(*s.color);
        }
    }
    if (!live.points.empty()) {
        cbor::Writer& w = m.entry("points").array(live.points.size());
        for (const LivePoint& p : live.points) {
            w.map(p.color ? 2 : 1).key("position").uint(p.position);
            if (p.color) w.key("color").uint(*p.color);
        }
    }
    if (live.chronometer) cbor::put_bool(m, "chronometer", true);
    if (live.countdown) cbor::put_bool(m, "countdown", true);
    // The inner builder is finished first because raw takes a complete encoded item as the value
    // of "live".
    map.entry("live").raw(m.finish());
}

void put_conversation(cbor::MapBuilder& map, const NotificationConversation& c) {
    cbor::MapBuilder m;
    m.entry("v").uint(c.v);
    cbor::put_text(m, "title", c.title);
    if (c.group) cbor::put_bool(m, "group", true);
    if (c.avatar) m.entry("avatar").bytes(*c.avatar);
    if (!c.messages.empty()) {
        cbor::Writer& w = m.entry("messages").array(c.messages.size());
        for (const NotificationChatMessage& msg : c.messages) {
            // Text and time are always there, the rest is counted. A message with a sender that
            // was sent by oneself and has no avatar gives 2 + 1 + 1 + 0 = 4.
            const std::uint64_t entries = 2 + (msg.sender ? 1 : 0) + (msg.self_sent ? 1 : 0) + (msg.avatar ? 1 : 0);
            w.map(entries);
            if (msg.sender) w.key("sender").text(*msg.sender);
            w.key("text").text(msg.text).key("time").integer(msg.time);
            if (msg.self_sent) w.key("self_sent").boolean(true);
            if (msg.avatar) w.key("avatar").bytes(*msg.avatar);
        }
    }
    map.entry("conversation").raw(m.finish());
}

// "actions" and "silent" are written even when empty or false, unlike "ongoing", which appears
// only when true.
std::vector<std::uint8_t> pc_notification_body(const Notification& n) {
    cbor::MapBuilder map;
    cbor::put_text(map, "key", n.key);
    cbor::put_text(map, "app", n.app);
    cbor::put_text(map, "app_name", n.app_name);
    if (n.title) cbor::put_opt_text(map, "title", n.title);
    if (n.text) cbor::put_opt_text(map, "text", n.text);
    if (n.sub) cbor::put_opt_text(map, "sub", n.sub);
    put_when(map, n.when);
    put_actions(map, n.actions);
    cbor::put_bool(map, "silent", n.silent);
    if (n.ongoing) cbor::put_bool(map, "ongoing", true);
    put_icon(map, n.icon);
    put_image(map, n.image);
    if (n.live) put_live(map, *n.live);
    if (n.conversation) put_conversation(map, *n.conversation);
    return map.finish();
}

} // namespace notify
} // namespace vellumtide::protocol
