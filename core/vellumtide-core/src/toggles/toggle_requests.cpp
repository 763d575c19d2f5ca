/*
 * Asks a connected phone to switch one of its quick toggles and waits for its "ok".
 * `set_phone_toggle` first refuses what can be judged on this side: no session, a value that does
 * not suit the toggle, the "toggles" feature being off, or a capability the phone's stored record
 * does not declare. Only then is the message built and sent, so a refusal costs no round trip. The
 * states read by `Client::peer_toggles` are not changed by a successful request; they follow the
 * phone's own reports.
 */
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/toggles/client.hpp"

#include "toggles/phone_toggle_states.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/encode.hpp"

namespace vellumtide::core::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::DeviceId;
using protocol::Message;

namespace {

struct ToggleCapability {
    std::string_view toggle;
    std::string_view capability;
};
constexpr ToggleCapability toggle_capabilities[] = {
    {"dnd", "toggles.dnd"},         {"wifi", "toggles.wifi"},         {"hotspot", "toggles.wifi"},
    {"ringer", "toggles.ringer"},   {"volume", "toggles.volume"},     {"bluetooth", "toggles.bluetooth"},
    {"pc_active", "toggles.read"},  {"flashlight", "toggles.flashlight"}, {"brightness", "toggles.brightness"},
};

}  // namespace

Message toggle_message(std::string_view toggle, const protocol::PhoneToggleValue& value) {
    cbor::MapBuilder map;
    cbor::put_text(map, "id", toggle);
    auto& out = map.entry("value");
    // The alternative held picks the CBOR type: true goes out as a boolean, 40 as an unsigned
    // integer, "silent" as text. An alternative added to the variant needs a branch here, or the
    // last `std::get` throws.
    if (const auto* on = std::get_if<bool>(&value)) {
        out.boolean(*on);
    } else if (const auto* level = std::get_if<std::uint8_t>(&value)) {
        out.uint(*level);
    } else {
        out.text(std::get<std::string>(value));
    }
    return notice("phone.toggle.set", map.finish());
}

std::optional<std::string_view> toggle_capability(std::string_view toggle) {
    for (const auto& entry : toggle_capabilities) {
        if (entry.toggle == toggle) {
            return entry.capability;
        }
    }
    return std::nullopt;
}

asio::awaitable<std::expected<void, RequestError>> set_phone_toggle(std::shared_ptr<node::Node> node, DeviceId device,
                                                                    std::string toggle,
                                                                    protocol::PhoneToggleValue value) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!protocol::messages::is_valid_toggle_value(toggle, value)) {
        co_return std::unexpected(RequestError::protocol("invalid phone toggle or value"));
    }
    if (!peer_directory(*node).toggle_on(device, "toggles")) {
        co_return std::unexpected(RequestError::denied());
    }
    auto record = store_of(*node).peer((*live)->peer());
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    // False for every name when the phone has no record, so that case ends as unsupported below.
    const auto declares = [&](std::string_view name) { return *record && (*record)->caps.contains(std::string(name)); };
    const auto needed = toggle_capability(toggle);
    const auto* ringer_mode = std::get_if<std::string>(&value);
    // The same rule as `available` in serve.cpp applies on the answering side: a silent ringer
    // needs "toggles.dnd" besides "toggles.ringer". An id missing from the table is refused here
    // too.
    if (!needed || !declares(*needed) ||
        (toggle == "ringer" && ringer_mode && *ringer_mode == "silent" && !declares("toggles.dnd"))) {
        co_return std::unexpected(RequestError::unsupported());
    }
    Message message = toggle_message(toggle, value);
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    co_return std::expected<void, RequestError>{};
}
}  // namespace vellumtide::core::requests

namespace vellumtide::core::toggles {

std::optional<protocol::PhoneToggles> Client::peer_toggles(const protocol::DeviceId& device) const {
    return m_records.toggles->get(device);
}

}  // namespace vellumtide::core::toggles
