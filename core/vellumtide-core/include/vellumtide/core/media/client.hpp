#pragma once
// The desktop's requests of the media players both ways: a command to a phone's player, this PC's players as
// phones are shown them, a file offered for a phone to play, the link that plays it, the phone's volume, and the
// node's blocking pool the file checks run on. Made once the node runs (assembly/clients.hpp); a copy shares the
// node and the records.

#include "vellumtide/core/media/media_state.hpp"
#include "vellumtide/core/media/phone_command.hpp"
#include "vellumtide/core/media/watch_offer.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::core::media {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> send_command(
        protocol::DeviceId device, std::string player, Action action, std::optional<std::uint64_t> position) const {
        return media::send_command(m_node, device, std::move(player), action, position);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> offer_watch(WatchOffer offer) const {
        return media::offer_watch(m_node, std::move(offer));
    }
    void set_own_players(std::vector<protocol::MediaSession> players) const {
        media::set_own_players(m_node, m_records, std::move(players));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> open_link(
        protocol::DeviceId device, std::string url, std::optional<std::string> title) const {
        return requests::open_link(m_node, m_records, device, std::move(url), std::move(title));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> set_phone_toggle(
        protocol::DeviceId device, std::string toggle, protocol::PhoneToggleValue value) const {
        return requests::set_phone_toggle(m_node, device, std::move(toggle), std::move(value));
    }
    [[nodiscard]] boost::asio::awaitable<void> run_blocking(std::function<void()> work) const {
        return requests::run_blocking(m_node, std::move(work));
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::media
