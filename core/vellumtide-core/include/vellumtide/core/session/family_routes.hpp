#pragma once
// The message families served beyond the sessions' own blocks (features.hpp): a feature adds the block that serves
// its families when it is made, and the sessions' family handler tries the blocks of a message's family in the order
// they were added, then the sessions' own. A feature's own family needs no name in `Family`: its block is added for
// the family's prefix and is offered the messages of type `Other` that begin with it.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/handlers.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <cassert>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::core::session {

class FamilyRoutes {
public:
    /// A feature's block: `Handled` when it answered the message, `NotHandled` to let the next block try. Called
    /// on the session's executor; the table keeps the block for the host's lifetime.
    using Route = std::function<boost::asio::awaitable<std::expected<Served, RequestError>>(
        SessionHost& host, Family family, std::shared_ptr<Session> session, const protocol::Message& message)>;

    /// Adds the block serving `families`. Only while the host is being made: `serve` reads the table without a lock.
    void add(std::vector<Family> families, Route route) {
        m_routes.push_back(Entry{std::move(families), {}, std::move(route)});
    }
    /// Adds the block serving the messages whose type begins with `prefix` ("uptime."), which is not empty. It is
    /// offered only what the dispatcher names no family of (`Family::Other`), so a prefix cannot take a message of
    /// a named family. Only while the host is being made, as `add`.
    void add_prefix(std::string prefix, Route route) {
        assert(!prefix.empty());
        m_routes.push_back(Entry{{Family::Other}, std::move(prefix), std::move(route)});
    }

    /// The answer of the first block of `family` that handles the message, or its error; `NotHandled` when none
    /// does.
    [[nodiscard]] boost::asio::awaitable<std::expected<Served, RequestError>> serve(
        SessionHost& host, Family family, std::shared_ptr<Session> session, const protocol::Message& message) const;

private:
    struct Entry {
        std::vector<Family> families;
        std::string prefix;  // for `Other` only; empty for a named family
        Route route;
    };
    std::vector<Entry> m_routes;
};

}  // namespace vellumtide::core::session
