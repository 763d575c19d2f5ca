#pragma once
// Which phones may view this PC's screen, the stream and codecs it is shared with them in, its end and its row of
// the timeline, over the node and the records they go through. Made once the node runs (assembly/clients.hpp); a
// copy shares them.

#include "vellumtide/core/mirror/mirroring.hpp"
#include "vellumtide/core/pc_screen/allowance.hpp"
#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/requests/queries.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::core::pc_screen {

class Client {
public:
    Client(std::shared_ptr<node::Node> node, requests::FeatureRecords records)
        : m_node(std::move(node)), m_records(std::move(records)) {}

    void allow_pc_mirror(const protocol::DeviceId& device, bool allow) const {
        requests::allow_pc_mirror(m_records, device, allow);
    }
    [[nodiscard]] bool pc_mirror_allowed(const protocol::DeviceId& device) const {
        return requests::pc_mirror_allowed(*m_node, m_records, device);
    }
    [[nodiscard]] boost::asio::awaitable<std::expected<session::StreamPair, RequestError>> open_pc_mirror_stream(
        protocol::DeviceId device) const {
        return requests::open_pc_mirror_stream(m_node, m_records, device);
    }
    [[nodiscard]] std::expected<std::vector<std::string>, RequestError> pc_mirror_codecs(
        const protocol::DeviceId& device) const {
        return requests::pc_mirror_codecs(*m_node, device);
    }

    /// Whether the viewing phone declares `method` (the pacing acknowledgements...).
    [[nodiscard]] std::expected<bool, RequestError> peer_declares_method(const protocol::DeviceId& device,
                                                                         std::string_view method) const {
        return requests::peer_declares_method(*m_node, device, method);
    }
    /// Ends the viewer's streams of the session, then asks it to stop.
    [[nodiscard]] boost::asio::awaitable<void> stop_mirroring(protocol::DeviceId device, std::uint32_t session) const {
        return requests::stop_mirroring(m_node, device, session);
    }
    /// The share's row of the timeline.
    [[nodiscard]] std::expected<std::int64_t, RequestError> log_timeline(
        store::TimelineKind kind, const protocol::DeviceId& device, bool incoming, std::string title,
        std::string detail, std::string target, std::uint64_t size_bytes, std::uint64_t duration_secs,
        std::optional<std::string> ref_id) const {
        return requests::log_timeline(*m_node, kind, device, incoming, std::move(title), std::move(detail),
                                      std::move(target), size_bytes, duration_secs, std::move(ref_id));
    }

private:
    std::shared_ptr<node::Node> m_node;
    requests::FeatureRecords m_records;
};

}  // namespace vellumtide::core::pc_screen
