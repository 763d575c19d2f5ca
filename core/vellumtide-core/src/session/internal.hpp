#pragma once
// Pieces shared by the session's sources: its logger and the lenient body reader of incoming messages.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <spdlog/logger.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session::detail {

/// The logger with target "vellumtide_core::session".
[[nodiscard]] spdlog::logger& log();

/// Walks the body map (an absent body is an empty map): `on_key(key, reader)` reads the value of a key it
/// knows and returns true, or returns false to have it skipped. The text of the first failure otherwise.
template <class OnKey>
[[nodiscard]] std::expected<void, std::string> read_body(const std::optional<protocol::MessageBody>& body,
                                                         OnKey&& on_key) {
    if (!body) return {};
    protocol::cbor::Reader reader(*body);
    auto map = reader.enter_map();
    if (!map) return std::unexpected(map.error().text);
    while (true) {
        auto more = reader.has_next(*map);
        if (!more) return std::unexpected(more.error().text);
        if (!*more) return {};
        auto key = reader.read_key();
        if (!key) return std::unexpected(key.error().text);
        std::expected<bool, protocol::cbor::Error> known = on_key(*key, reader);
        if (!known) return std::unexpected(known.error().text);
        if (!*known) {
            auto skipped = reader.skip();
            if (!skipped) return std::unexpected(skipped.error().text);
        }
    }
}

/// "hello.update", "event.device", "event.battery" and "event.update": stored and published, never answered.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> handle_peer_state(
    SessionHost& host, std::shared_ptr<Session> session, const protocol::Message& message);

/// A required key that was absent.
[[nodiscard]] inline std::string missing(std::string_view name) {
    return protocol::cbor::Error::missing_field(name).text;
}

}  // namespace vellumtide::core::session::detail
