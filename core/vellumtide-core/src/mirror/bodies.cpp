#include "vellumtide/core/mirror/bodies.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <array>

namespace vellumtide::core::mirror {

namespace cbor = protocol::cbor;
using protocol::ProtocolError;

namespace {

constexpr std::array<std::uint8_t, 1> empty_map{0xA0};

std::span<const std::uint8_t> body_of(const protocol::Message& message) {
    if (!message.b) return std::span<const std::uint8_t>(empty_map);
    return std::span<const std::uint8_t>(message.b->data(), message.b->size());
}

ProtocolError malformed(const protocol::Message& message, const cbor::Error& error) {
    return ProtocolError::malformed_message(message.t.str() + ": " + error.text);
}

/// Goes through the map's entries; `field` is called with each key and reads its value (or skips it).
template <class Field>
std::expected<void, cbor::Error> each_entry(cbor::Reader& r, Field field) {
    auto map = r.enter_map();
    if (!map) return std::unexpected(map.error());
    while (true) {
        auto more = r.has_next(*map);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const std::size_t at = r.offset();
        auto type = r.peek();
        if (!type) return std::unexpected(type.error());
        if (*type != cbor::ItemType::Text) {
            return std::unexpected(cbor::Error::invalid_type("text key", r.describe_at(at, false)));
        }
        auto key = r.read_key();
        if (!key) return std::unexpected(key.error());
        if (auto read = field(*key); !read) return read;
    }
    return {};
}

/// A boolean field once only.
std::expected<void, cbor::Error> read_flag(cbor::Reader& r, std::string_view name, std::optional<bool>& out) {
    if (out) return std::unexpected(cbor::Error::duplicate_field(name));
    auto value = r.read_bool();
    if (!value) return std::unexpected(value.error());
    out = *value;
    return {};
}

std::expected<void, cbor::Error> read_u32(cbor::Reader& r, std::string_view name, std::optional<std::uint32_t>& out) {
    if (out) return std::unexpected(cbor::Error::duplicate_field(name));
    auto value = r.read_uint("u32");
    if (!value) return std::unexpected(value.error());
    if (*value > 0xFFFF'FFFFu) {
        return std::unexpected(cbor::Error{cbor::Error::Kind::IntegerOverflow, std::string(name) + " beyond u32"});
    }
    out = static_cast<std::uint32_t>(*value);
    return {};
}

}  // namespace

std::expected<MirrorPowerOptions, ProtocolError> MirrorPowerOptions::from_message(const protocol::Message& message) {
    cbor::Reader r(body_of(message));
    std::optional<bool> stay_awake;
    std::optional<bool> screen_off;
    auto read = each_entry(r, [&](std::string_view key) -> std::expected<void, cbor::Error> {
        if (key == "stay_awake") return read_flag(r, key, stay_awake);
        if (key == "screen_off") return read_flag(r, key, screen_off);
        return r.skip();
    });
    if (!read) return std::unexpected(malformed(message, read.error()));
    return MirrorPowerOptions{stay_awake.value_or(false), screen_off.value_or(false)};
}

std::vector<std::uint8_t> MirrorPowerOptions::encode() const {
    cbor::Writer w;
    w.map(2).key("stay_awake").boolean(stay_awake).key("screen_off").boolean(screen_off);
    return w.take();
}

std::expected<bool, ProtocolError> OnOffBody::from_message(const protocol::Message& message) {
    cbor::Reader r(body_of(message));
    std::optional<bool> on;
    auto read = each_entry(r, [&](std::string_view key) -> std::expected<void, cbor::Error> {
        if (key == "on") return read_flag(r, key, on);
        return r.skip();
    });
    if (!read) return std::unexpected(malformed(message, read.error()));
    if (!on) return std::unexpected(malformed(message, cbor::Error::missing_field("on")));
    return *on;
}

std::vector<std::uint8_t> OnOffBody::encode(bool on) {
    cbor::Writer w;
    w.map(1).key("on").boolean(on);
    return w.take();
}

std::expected<MirrorResizeBody, ProtocolError> MirrorResizeBody::from_message(const protocol::Message& message) {
    cbor::Reader r(body_of(message));
    std::optional<std::uint32_t> session;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    auto read = each_entry(r, [&](std::string_view key) -> std::expected<void, cbor::Error> {
        if (key == "session") return read_u32(r, key, session);
        if (key == "width") return read_u32(r, key, width);
        if (key == "height") return read_u32(r, key, height);
        return r.skip();
    });
    if (!read) return std::unexpected(malformed(message, read.error()));
    for (const auto& [value, name] : {std::pair{&session, "session"}, {&width, "width"}, {&height, "height"}}) {
        if (!*value) return std::unexpected(malformed(message, cbor::Error::missing_field(name)));
    }
    return MirrorResizeBody{*session, *width, *height};
}

std::vector<std::uint8_t> MirrorResizeBody::encode() const {
    cbor::Writer w;
    w.map(3).key("session").uint(session).key("width").uint(width).key("height").uint(height);
    return w.take();
}

std::expected<std::uint32_t, ProtocolError> session_of(const protocol::Message& message) {
    cbor::Reader r(body_of(message));
    std::optional<std::uint32_t> session;
    auto read = each_entry(r, [&](std::string_view key) -> std::expected<void, cbor::Error> {
        if (key == "session") return read_u32(r, key, session);
        return r.skip();
    });
    if (!read) return std::unexpected(malformed(message, read.error()));
    return session.value_or(0);
}

std::vector<PhoneApp> limit_app_list(std::vector<PhoneApp> apps) {
    std::vector<PhoneApp> out;
    std::size_t budget = app_icon_budget;
    for (auto& app : apps) {
        if (out.size() == max_apps) break;
        if (!protocol::messages::is_valid_package_name(app.pkg)) continue;
        platform::encoding::utf8::truncate_chars(app.label, max_app_label_chars);
        if (app.icon) {
            const std::size_t size = app.icon->size();
            if (size <= std::min(max_app_icon_bytes, budget)) {
                budget -= size;
            } else {
                app.icon.reset();
            }
        }
        out.push_back(std::move(app));
    }
    return out;
}

std::vector<std::uint8_t> encode_app_list(const std::vector<PhoneApp>& apps) {
    cbor::Writer w;
    w.map(1).key("apps").array(apps.size());
    for (const auto& app : apps) {
        w.map(app.icon ? 3 : 2).key("pkg").text(app.pkg).key("label").text(app.label);
        if (app.icon) w.key("icon").bytes(*app.icon);
    }
    return w.take();
}

std::expected<std::vector<PhoneApp>, ProtocolError> decode_app_list(std::span<const std::uint8_t> body) {
    constexpr std::size_t read_at_most = 4 * max_apps;
    const auto fail = [](const cbor::Error& e) { return ProtocolError::malformed_message("mirror.apps: " + e.text); };
    cbor::Reader r(body);
    std::vector<PhoneApp> apps;
    bool seen = false;
    auto read = each_entry(r, [&](std::string_view key) -> std::expected<void, cbor::Error> {
        if (key != "apps") return r.skip();
        if (seen) return std::unexpected(cbor::Error::duplicate_field("apps"));
        seen = true;
        auto list = r.enter_array();
        if (!list) return std::unexpected(list.error());
        while (true) {
            auto more = r.has_next(*list);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (apps.size() >= read_at_most) {
                if (auto skipped = r.skip(); !skipped) return skipped;
                continue;
            }
            PhoneApp app;
            std::optional<bool> got_pkg;
            std::optional<bool> got_label;
            bool got_icon = false;
            auto entry = each_entry(r, [&](std::string_view field) -> std::expected<void, cbor::Error> {
                if (field == "pkg" || field == "label") {
                    auto& flag = field == "pkg" ? got_pkg : got_label;
                    if (flag) return std::unexpected(cbor::Error::duplicate_field(field));
                    flag = true;
                    auto text = r.read_text();
                    if (!text) return std::unexpected(text.error());
                    (field == "pkg" ? app.pkg : app.label) = std::move(*text);
                    return {};
                }
                if (field == "icon") {
                    if (got_icon) return std::unexpected(cbor::Error::duplicate_field(field));
                    got_icon = true;
                    // Null, like an absent icon, is no icon.
                    auto kind = r.peek();
                    if (!kind) return std::unexpected(kind.error());
                    if (*kind == cbor::ItemType::Null) return r.skip();
                    auto bytes = r.read_bytes();
                    if (!bytes) return std::unexpected(bytes.error());
                    app.icon = std::move(*bytes);
                    return {};
                }
                return r.skip();
            });
            if (!entry) return entry;
            if (!got_pkg) return std::unexpected(cbor::Error::missing_field("pkg"));
            if (!got_label) return std::unexpected(cbor::Error::missing_field("label"));
            apps.push_back(std::move(app));
        }
        return {};
    });
    if (!read) return std::unexpected(fail(read.error()));
    if (!seen) return std::unexpected(fail(cbor::Error::missing_field("apps")));
    return limit_app_list(std::move(apps));
}

}  // namespace vellumtide::core::mirror
