#include "vellumtide/core/node/requests/broadcasts.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/node/node_views.hpp"

#include "node/node_sessions.hpp"
#include "vellumtide/core/node/requests/phone_request.hpp"
#include "vellumtide/core/node/requests/queries.hpp"
#include "vellumtide/core/node/requests/request_state.hpp"
#include "session/dispatch.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <spdlog/spdlog.h>

#include <mutex>
#include <shared_mutex>

namespace vellumtide::core::node {

std::vector<std::string> Node::set_extra_capabilities(std::vector<std::string> names, protocol::PowerLevel power) {
    std::unique_lock lock(m_impl->config_mutex);
    m_impl->settings.config.power = power;
    m_impl->settings.config.extra_capabilities = std::move(names);
    return local_capabilities(m_impl->settings.config);
}

std::set<std::string> Node::Impl::paired_localsend_fingerprints() {
    std::set<std::string> fingerprints;
    std::lock_guard lock(fingerprint_mutex);
    for (const auto& [peer, fingerprint] : localsend_fingerprints) {
        fingerprints.insert(fingerprint);
    }
    return fingerprints;
}

}  // namespace vellumtide::core::node

namespace vellumtide::core::node::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::Message;

namespace {

constexpr std::string_view deck_capability = "deck.actions";
constexpr std::string_view pc_audio_capability = "pc.audio";

/// Hands a copy of the message to every live session in turn; each send bounded by the broadcast limit.
asio::awaitable<void> send_to_all(std::shared_ptr<Node> node, Message message, bool log_failures) {
    for (const auto& live : node->live_sessions()) {
        Message copy = message;
        auto sending = send_among_many(live, std::move(copy));
        auto sent = co_await std::move(sending);
        if (!sent && log_failures) {
            spdlog::debug("broadcast failed peer={} error=\"{}\"", live->peer().short_form(), sent.error().message());
        }
    }
}

}  // namespace

asio::awaitable<std::expected<void, RequestError>> send_among_many(std::shared_ptr<session::Session> session,
                                                                   Message message) {
    auto sending = session->send_within(std::move(message), broadcast_send_limit);
    co_return co_await std::move(sending);
}

Message hello_update_message(const std::optional<std::vector<std::string>>& caps,
                             std::optional<protocol::PowerLevel> power,
                             const std::optional<protocol::DeviceInfo>& device) {
    cbor::MapBuilder map;
    if (caps) {
        auto& list = map.entry("caps").array(caps->size());
        for (const auto& name : *caps) {
            list.text(name);
        }
    }
    if (power) {
        map.entry("power").text(protocol::to_string(*power));
    }
    if (device) {
        protocol::hello::push_device(map, *device);
    }
    return notice("hello.update", map.finish());
}

asio::awaitable<void> set_local_capabilities(std::shared_ptr<Node> node, std::vector<std::string> extra,
                                             protocol::PowerLevel power) {
    auto caps = node->set_extra_capabilities(std::move(extra), power);
    Message update = hello_update_message(std::move(caps), power, std::nullopt);
    auto telling = send_to_all(node, std::move(update), true);
    co_await std::move(telling);
    publish_peers(*node);
    for (const auto& live : node->live_sessions()) {
        auto pushing = push_deck(node, live);
        co_await std::move(pushing);
    }
}

asio::awaitable<std::expected<void, RequestError>> set_deck_layout(std::shared_ptr<Node> node,
                                                                   std::vector<DeckPage> pages) {
    auto clean = sanitize_deck_pages(std::move(pages));
    if (!clean) {
        co_return std::unexpected(RequestError::protocol("invalid deck layout"));
    }
    Message layout = deck_layout_message(*clean);
    (void)node->request_state().deck.set_layout(std::move(*clean));
    if (peer_directory(*node).has_capability(deck_capability)) {
        auto sending = send_to_all(node, std::move(layout), false);
        co_await std::move(sending);
    }
    co_return std::expected<void, RequestError>{};
}

asio::awaitable<void> set_pc_audio(std::shared_ptr<Node> node, protocol::PcAudioState state) {
    auto clean = protocol::PcAudioState::sanitize(std::move(state));
    Message message = pc_audio_message(clean);
    if (!node->request_state().deck.set_pc_audio(std::move(clean))) {
        co_return;
    }
    if (peer_directory(*node).has_capability(deck_capability) ||
        peer_directory(*node).has_capability(pc_audio_capability)) {
        auto sending = send_to_all(node, std::move(message), false);
        co_await std::move(sending);
    }
}

asio::awaitable<void> send_wake_info(std::shared_ptr<Node> node, protocol::PcWakeInfo info) {
    const auto before = node->request_state().wake_info();
    const auto now = node->request_state().set_wake_info(std::move(info));
    if (before && *before == now) {
        co_return;
    }
    for (const auto& live : node->live_sessions()) {
        auto sending = send_wake_info_now(node, live);
        co_await std::move(sending);
    }
}

asio::awaitable<void> send_wake_info_now(std::shared_ptr<Node> node, std::shared_ptr<session::Session> session) {
    const auto wake = node->request_state().wake_info();
    if (!wake) {
        co_return;
    }
    const bool on = peer_directory(*node).toggle_on(session->peer(), "pc_actions");
    cbor::MapBuilder map;
    auto& macs = map.entry("macs").array(on ? wake->macs.size() : 0);
    if (on) {
        for (const auto& mac : wake->macs) {
            macs.text(mac);
        }
        if (!wake->broadcasts.empty()) {
            auto& broadcasts = map.entry("broadcasts").array(wake->broadcasts.size());
            for (const auto& address : wake->broadcasts) {
                broadcasts.text(address);
            }
        }
    }
    Message message = notice("pc.wake_info", map.finish());
    auto sending = send_among_many(std::move(session), std::move(message));
    (void)co_await std::move(sending);
}

asio::awaitable<void> push_deck(std::shared_ptr<Node> node, std::shared_ptr<session::Session> session) {
    auto pushing = session::push_deck_state(shared_host_of(node), std::move(session), broadcast_send_limit);
    co_await std::move(pushing);
}

}  // namespace vellumtide::core::node::requests
