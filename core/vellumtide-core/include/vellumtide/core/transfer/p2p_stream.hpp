#pragma once
// Transfer streams over the peer-to-peer endpoint's QUIC streams: a stream taken as it is, and an opener
// of new streams on a connection.

#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/p2p/endpoint.hpp"

#include <memory>

namespace vellumtide::core::transfer {

/// Both halves of one endpoint stream as a `FileStream`.
[[nodiscard]] std::unique_ptr<FileStream> p2p_stream(platform::p2p::BiStream stream);

/// Opens each attempt's stream on `connection`.
class P2pStreamOpener final : public StreamOpener {
public:
    explicit P2pStreamOpener(platform::p2p::Connection connection) : m_connection(std::move(connection)) {}
    [[nodiscard]] boost::asio::awaitable<std::expected<std::unique_ptr<FileStream>, StreamError>> open() override;

private:
    platform::p2p::Connection m_connection;
};

}  // namespace vellumtide::core::transfer
