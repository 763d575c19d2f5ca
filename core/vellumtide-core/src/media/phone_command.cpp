#include "vellumtide/core/media/phone_command.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/requests/phone_request.hpp"

namespace vellumtide::core::media {

boost::asio::awaitable<std::expected<void, RequestError>> send_command(std::shared_ptr<node::Node> node,
                                                                       protocol::DeviceId device, std::string player,
                                                                       Action action,
                                                                       std::optional<std::uint64_t> position) {
    if (!node::peer_directory(*node).toggle_on(device, "media")) co_return std::unexpected(RequestError::denied());
    auto exchange = core::requests::request(std::move(node), device, command_message(player, action, position));
    auto reply = core::requests::expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return std::expected<void, RequestError>{};
}

}  // namespace vellumtide::core::media
