/*
 * Sends notices to the live sessions and tells them when this node's capabilities change. On that
 * path set_local_capabilities stores the new list, builds a hello.update from the list the node
 * hands back, passes it to send_to_all, republishes the peers and then pushes the deck state
 * session by session. Sends are awaited one after another under broadcast_send_limit, so a slow
 * phone delays those behind it.
 */
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"

#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "node/node_sessions.hpp"
#include "requests/broadcast_sends.hpp"
#include "session/dispatch.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <spdlog/spdlog.h>

#include <mutex>
#include <shared_mutex>

namespace vellumtide::core::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::Message;

asio::awaitable<void> send_to_all(std::shared_ptr<node::Node> node, Message message, bool log_failures) {
    for (const auto& live : peer_directory(*node).live_sessions()) {
        // send_among_many consumes its message, so each session gets its own copy and the original
        // stays whole for the next. A failed send does not end the loop.
        Message copy = message;
        auto sending = send_among_many(live, std::move(copy));
        auto sent = co_await std::move(sending);
        if (!sent && log_failures) {
            spdlog::debug("broadcast failed peer={} error=\"{}\"", live->peer().short_form(), sent.error().message());
        }
    }
}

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
        // The array length is declared first, so the loop must add exactly that many names: two
        // capabilities give array(2) and two texts. A present but empty list goes out as an empty
        // array, while an absent one leaves the key out.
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

asio::awaitable<void> set_local_capabilities(std::shared_ptr<node::Node> node, std::vector<std::string> extra,
                                             protocol::PowerLevel power) {
    auto caps = set_extra_capabilities(*node, std::move(extra), power);
    Message update = hello_update_message(std::move(caps), power, std::nullopt);
    auto telling = send_to_all(node, std::move(update), true);
    co_await std::move(telling);
    publish_peers(*node);
    // The session list is read afresh after the awaits above, so a phone that connected during the
    // broadcast gets the deck too.
    for (const auto& live : peer_directory(*node).live_sessions()) {
        auto pushing = push_deck(node, live);
        co_await std::move(pushing);
    }
}

asio::awaitable<void> push_deck(std::shared_ptr<node::Node> node, std::shared_ptr<session::Session> session) {
    auto pushing = session::push_deck_state(shared_host_of(node), std::move(session), broadcast_send_limit);
    co_await std::move(pushing);
}

}  // namespace vellumtide::core::requests
