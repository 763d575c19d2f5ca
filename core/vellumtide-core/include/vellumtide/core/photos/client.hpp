#pragma once
// The desktop's requests of a phone's photo library: its pages, albums and thumbnails, photos asked for, sent
// again or deleted, and the timeline's photo entries, over the node and the records
// they go through. Made once the node runs (assembly/clients.hpp); a copy shares them.

#include "vellumtide/core/photos/photo_requests.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/requests/queries.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::core::photos {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    [[nodiscard]] boost::asio::awaitable<std::expected<std::vector<PhotoItem>, RequestError>> photo_items(
        protocol::DeviceId device, std::optional<std::string> album, std::optional<PhotoCursor> cursor,
        std::uint32_t limit) const {
        // Made from the cursor's value, or from none: g++ 12 takes a copy of an empty optional for a read of its
        // value.
        if (cursor) return requests::photo_items(m_node, device, std::move(album), *cursor, limit);
        return requests::photo_items(m_node, device, std::move(album), std::nullopt, limit);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<std::vector<PhotoThumb>, RequestError>> photo_thumbnails(
        protocol::DeviceId device, std::vector<std::string> ids) const {
        return requests::photo_thumbnails(m_node, device, std::move(ids));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<std::vector<PhotoAlbum>, RequestError>> photo_albums(
        protocol::DeviceId device) const {
        return requests::photo_albums(m_node, device);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<std::uint32_t, RequestError>> delete_photos(
        protocol::DeviceId device, std::vector<std::string> ids) const {
        return requests::delete_photos(m_node, device, std::move(ids));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> request_photos(
        protocol::DeviceId device, std::string id) const {
        return requests::request_photos(m_node, m_records, device, std::move(id));
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_photos(
        std::shared_ptr<session::Session> session, std::vector<std::string> ids) const {
        return requests::send_photos(m_node, m_records, std::move(session), std::move(ids));
    }
    [[nodiscard]] std::shared_ptr<session::Session> live_session(const protocol::DeviceId& device) const {
        return requests::live_session(*m_node, device);
    }
    [[nodiscard]] std::expected<requests::TimelineBatch, RequestError> timeline_page(
        requests::TimelineQuery query) const {
        return requests::timeline_page(*m_node, m_records, std::move(query));
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::photos
