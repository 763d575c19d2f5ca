// "phone.toggle": a peer's report of its quick toggles, and a peer asking this device to set one of its own; and
// the stored toggles the sessions' blocks check (session/handlers.hpp).

#include "session/blocks.hpp"

#include "vellumtide/core/session/own_toggles.hpp"
#include "vellumtide/core/toggles/handler.hpp"
#include "vellumtide/protocol/messages/decode.hpp"

#include <algorithm>

namespace vellumtide::core::session::detail {

namespace {

using protocol::Message;
namespace cbor = protocol::cbor;
using Kind = protocol::ErrorCode::Kind;

/// The capability this device must offer to set a toggle; none for an id that is no toggle.
std::optional<std::string_view> capability_for(std::string_view id) {
    // "hotspot" shares the capability of "wifi". The same pairs stand in `toggle_capabilities` of
    // toggle_requests.cpp, which are checked before a peer is asked, so a new toggle belongs in
    // both tables: the side that lacks it refuses it.
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"dnd", "toggles.dnd"},           {"wifi", "toggles.wifi"},           {"hotspot", "toggles.wifi"},
        {"bluetooth", "toggles.bluetooth"}, {"flashlight", "toggles.flashlight"}, {"pc_active", "toggles.read"},
        {"volume", "toggles.volume"},     {"brightness", "toggles.brightness"}, {"ringer", "toggles.ringer"}};
    for (const auto& [name, capability] : table) {
        if (name == id) return capability;
    }
    return std::nullopt;
}

// The body of a "phone.toggle.set" as decoded: whether the value suits the id is checked later, in
// `serve_phone_toggle`.
struct ToggleSet {
    std::string id;
    protocol::PhoneToggleValue value;
};

// Takes the two keys in either order, marking slot 0 for "id" and slot 1 for "value" before each
// is read. The marks then tell an absent key from one that was sent with an empty value.
std::expected<ToggleSet, std::string> decode_set(const Message& message) {
    ToggleSet set;
    cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                         -> std::expected<bool, cbor::Error> {
        if (key == "id") {
            if (auto marked = fields.mark(0, key); !marked) return std::unexpected(marked.error());
            auto text = reader.read_text();
            if (!text) return std::unexpected(text.error());
            set.id = std::move(*text);
            return true;
        }
        if (key == "value") {
            if (auto marked = fields.mark(1, key); !marked) return std::unexpected(marked.error());
            auto value = protocol::messages::decode_toggle_value(reader);
            if (!value) return std::unexpected(value.error());
            set.value = std::move(*value);
            return true;
        }
        // An unknown key is left unread: false tells `read_body` that nothing was consumed for it
        // here.
        return false;
    });
    if (!read) return std::unexpected(read.error());
    // Without these two checks a body lacking a key would go on with an empty id or a default
    // value.
    if (!fields.has(0)) return std::unexpected(missing("id"));
    if (!fields.has(1)) return std::unexpected(missing("value"));
    return set;
}

bool available(SessionHost& host, const ToggleSet& set, std::string_view capability) {
    if (!host.has_capability(capability)) return false;
    // Silent mode also needs the do-not-disturb capability: a host with "toggles.ringer" but no
    // "toggles.dnd" refuses "silent", while other modes pass this test.
    if (set.id == "ringer") {
        const auto* mode = std::get_if<std::string>(&set.value);
        if (mode && *mode == "silent" && !host.has_capability("toggles.dnd")) return false;
    }
    if (set.id == "flashlight") {
        // Refuses only when this device's own state is known and has no flashlight in it. With no
        // state to look at, the capability alone decides.
        if (auto own = served(host.features().toggles).own_phone_toggles(); own && !own->flashlight) return false;
    }
    return true;
}

}  // namespace

// A body that does not decode ends in a protocol error for the caller, with no answer sent from
// here. A request that decodes but is refused gets an error answer, and its kind tells the peer
// why.
boost::asio::awaitable<BlockResult> serve_phone_toggle(SessionHost& host, std::shared_ptr<Session> session,
                                                       const Message& message) {
    const std::string_view t = message.t;
    const auto peer = session->peer();
    if (t == "phone.toggles") {
        // A report that comes while the feature is off is dropped yet counts as handled. Storing
        // it would bring back the state that `set_feature_toggle` made the node forget.
        if (stored_off(host, peer, "toggles")) co_return Served::Handled;
        auto report = protocol::messages::decode_phone_toggles(body_bytes(message));
        if (!report) co_return std::unexpected(RequestError::protocol(report.error().text));
        auto clean = protocol::PhoneToggles::sanitize(std::move(*report));
        if (!clean) co_return Served::Handled;
        // Stored before the event goes out, so a listener that reads the state back finds this
        // report. The event also moves `*clean` away, so the two lines can't be swapped.
        served(host.features().toggles).store_peer_toggles(peer, *clean);
        host.emit(event::PhoneToggles{std::move(*clean), peer});
        co_return Served::Handled;
    }
    if (t != "phone.toggle.set") co_return Served::NotHandled;

    auto set = decode_set(message);
    if (!set) co_return std::unexpected(RequestError::protocol(set.error()));
    // Checked before the off test, so a bad id or value is a BadMessage even while the toggles are
    // off.
    if (!protocol::messages::is_valid_toggle_value(set->id, set->value)) {
        co_return co_await answer_error(*session, message, Kind::BadMessage, "invalid toggle or value");
    }
    if (stored_off(host, peer, "toggles")) {
        co_return co_await answer_error(*session, message, Kind::Denied, "toggles are off for this device");
    }
    const auto capability = capability_for(set->id);
    if (!capability) co_return co_await answer_error(*session, message, Kind::BadMessage, "unknown toggle");
    if (!available(host, *set, *capability)) {
        co_return co_await answer_error(*session, message, Kind::Unsupported, "this toggle is not available");
    }
    auto actions = host.action_parts().get<OwnToggles>();
    // The set moves into the closure, so nothing below may read `set`. The closure moves the parts
    // on in turn, hence `mutable`, and is good for one call only.
    std::function<std::expected<void, std::string>()> work = [actions, set = std::move(*set)]() mutable {
        return actions->set_phone_toggle(std::move(set.id), std::move(set.value));
    };
    auto setting = on_blocking_pool<void>(host, std::move(work));
    auto done = co_await std::move(setting);
    // The reason stays in this device's log; the peer is told no more than "failed".
    if (!done) {
        log().warn("phone toggle failed peer={} reason={}", peer.short_form(), done.error());
        co_return co_await answer_error(*session, message, Kind::Internal, "failed");
    }
    co_return co_await answer_ok(*session, message);
}

}  // namespace vellumtide::core::session::detail

namespace vellumtide::core::session {

std::optional<bool> stored_toggle(SessionHost& host, const protocol::DeviceId& peer, std::string_view name) {
    return served(host.features().toggles).stored_toggle(peer, name);
}

boost::asio::awaitable<void> refresh_phone_toggles(SessionHost& host, std::shared_ptr<Session> session) {
    co_await served(host.features().toggles).refresh_phone_toggles(std::move(session));
}

}  // namespace vellumtide::core::session
