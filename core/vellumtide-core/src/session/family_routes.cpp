#include "vellumtide/core/session/family_routes.hpp"

#include <algorithm>

namespace vellumtide::core::session {

boost::asio::awaitable<std::expected<Served, RequestError>> FamilyRoutes::serve(
    SessionHost& host, Family family, std::shared_ptr<Session> session, const protocol::Message& message) const {
    for (const auto& entry : m_routes) {
        if (std::ranges::find(entry.families, family) == entry.families.end()) {
            continue;
        }
        if (family == Family::Other && !std::string_view(message.t).starts_with(entry.prefix)) {
            continue;
        }
        auto block = entry.route(host, family, session, message);
        auto served = co_await std::move(block);
        if (!served || *served == Served::Handled) {
            co_return served;
        }
    }
    co_return Served::NotHandled;
}

}  // namespace vellumtide::core::session
