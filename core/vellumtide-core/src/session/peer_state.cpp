// What a phone tells the PC about itself after the opening hello: device description, capability
// list and power level, battery state and update hints. Stored where it must survive, published as
// events; never answered.

#include "internal.hpp"
#include "session/dispatch.hpp"
#include "vellumtide/protocol/messages/decode.hpp"

#include <spdlog/logger.h>

namespace vellumtide::core::session {

namespace cbor = protocol::cbor;
namespace messages = protocol::messages;
using protocol::Message;

namespace {

using Result = std::expected<void, RequestError>;

bool is_capability_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::span<const std::uint8_t> body_or_empty(const Message& message) {
    static const std::uint8_t empty_map = 0xa0;
    if (!message.b) return {&empty_map, 1};
    return *message.b;
}

// Stores the cleaned description and publishes the stored form (the received one when not stored).
Result apply_device(SessionHost& host, const protocol::DeviceId& peer, protocol::DeviceInfo received) {
    auto info = protocol::DeviceInfo::sanitize(std::move(received));
    if (auto stored = host.update_peer_info(peer, info); !stored) return std::unexpected(stored.error());
    if (auto back = host.stored_peer_info(peer)) info = std::move(*back);
    host.emit(event::PeerInfo{std::move(info), peer});
    return {};
}

struct HelloUpdate {
    std::optional<protocol::DeviceInfo> device;
    std::optional<std::set<std::string>> caps;
    std::optional<protocol::PowerLevel> power;
};

std::expected<HelloUpdate, std::string> decode_hello_update(const Message& message) {
    HelloUpdate update;
    cbor::Fields fields;
    auto read = detail::read_body(message.b, [&](std::string_view key, cbor::Reader& reader)
                                                 -> std::expected<bool, cbor::Error> {
        if (key == "device") {
            if (auto marked = fields.mark(0, key); !marked) return std::unexpected(marked.error());
            if (reader.take_null()) return true;
            auto info = messages::decode_device_info(reader);
            if (!info) return std::unexpected(info.error());
            update.device = std::move(*info);
            return true;
        }
        if (key == "caps") {
            if (auto marked = fields.mark(1, key); !marked) return std::unexpected(marked.error());
            if (reader.take_null()) return true;
            auto array = reader.enter_array();
            if (!array) return std::unexpected(array.error());
            std::vector<std::string> names;
            while (true) {
                auto more = reader.has_next(*array);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto name = reader.read_text();
                if (!name) return std::unexpected(name.error());
                names.push_back(std::move(*name));
            }
            update.caps = clean_capabilities(names);
            return true;
        }
        if (key == "power") {
            if (auto marked = fields.mark(2, key); !marked) return std::unexpected(marked.error());
            if (reader.take_null()) return true;
            auto level = messages::decode_power_level(reader);
            if (!level) return std::unexpected(level.error());
            // A level this device does not know counts as the lowest.
            update.power = *level == protocol::PowerLevel::Unknown ? protocol::PowerLevel::Basic : *level;
            return true;
        }
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return update;
}

boost::asio::awaitable<Result> hello_update(SessionHost& host, std::shared_ptr<Session> session,
                                            const Message& message) {
    auto update = decode_hello_update(message);
    if (!update) co_return std::unexpected(RequestError::protocol(update.error()));
    const auto peer = session->peer();
    if (update->device) {
        if (auto applied = apply_device(host, peer, std::move(*update->device)); !applied) co_return applied;
    }
    if (update->caps || update->power) {
        if (auto stored = host.set_peer_caps(peer, update->caps, update->power); !stored) {
            co_return std::unexpected(stored.error());
        }
        if (update->power) host.emit(event::PeerPower{*update->power, peer});
    }
    host.refresh_capabilities(peer);
    if (update->caps) co_await refresh_phone_toggles(host, session);
    co_return Result{};
}

}  // namespace

std::set<std::string> clean_capabilities(std::span<const std::string> names) {
    constexpr std::size_t max_kept = 256;
    std::set<std::string> kept_set;
    std::size_t kept = 0;
    for (const auto& name : names) {
        if (kept == max_kept) break;
        if (!is_capability_name(name)) continue;
        ++kept;
        kept_set.insert(name);
    }
    return kept_set;
}

namespace detail {

boost::asio::awaitable<Result> handle_peer_state(SessionHost& host, std::shared_ptr<Session> session,
                                                 const Message& message) {
    const auto peer = session->peer();
    if (message.t == "hello.update") co_return co_await hello_update(host, std::move(session), message);
    if (message.t == "event.device") {
        auto info = messages::decode_device_info(body_or_empty(message));
        if (!info) co_return std::unexpected(RequestError::protocol(info.error().text));
        co_return apply_device(host, peer, std::move(*info));
    }
    if (message.t == "event.battery") {
        auto battery = messages::decode_phone_status(body_or_empty(message));
        if (!battery) co_return std::unexpected(RequestError::protocol(battery.error().text));
        auto b = protocol::messages::sanitize_phone_status(std::move(*battery));
        host.emit(event::PhoneBattery{b.level, b.charging, std::move(b.plugged), b.full_in, b.cell_bars,
                                      std::move(b.cell_type), b.wifi_bars, peer});
        co_return Result{};
    }
    // "event.update"
    auto hint = messages::decode_update_hint(body_or_empty(message));
    if (!hint) co_return std::unexpected(RequestError::protocol(hint.error().text));
    auto accepted = protocol::messages::sanitize_update_hint(std::move(*hint));
    if (!accepted) {
        log().debug("ignored a malformed update hint peer={}", peer.short_form());
        co_return Result{};
    }
    host.emit(event::UpdateHint{std::move(accepted->channel), std::move(accepted->version), peer});
    co_return Result{};
}

}  // namespace detail
}  // namespace vellumtide::core::session
