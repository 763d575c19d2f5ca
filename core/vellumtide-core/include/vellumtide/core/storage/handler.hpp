#pragma once
// How a session hands a phone's storage requests, past the access check, to this device's storage server.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/handlers.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

namespace vellumtide::core::storage {

/// The storage request server of this device's shared folders, past the access check: answers the phone itself.
/// Without one, the requests are refused "not supported on this PC yet" (handover.cpp).
class StorageHandler {
public:
    virtual ~StorageHandler() = default;
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<session::Served, RequestError>> serve_storage(
        std::shared_ptr<session::Session> session, const protocol::Message& message);
};

}  // namespace vellumtide::core::storage
