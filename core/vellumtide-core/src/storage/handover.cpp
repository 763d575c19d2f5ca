// "storage." hand-over to the storage request server, behind the access check every storage request passes.

#include "session/blocks.hpp"

#include "vellumtide/core/session/refusal.hpp"
#include "vellumtide/core/storage/handler.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"

namespace vellumtide::core::session {

using protocol::Message;
using Kind = protocol::ErrorCode::Kind;

std::optional<Refusal> check_storage_access(SessionHost& host, const protocol::DeviceId& peer, bool local,
                                           std::string_view capability, const std::function<void()>& storage_off) {
    if (!host.has_capability(capability)) {
        return Refusal{Kind::Unsupported, std::string(capability) + " is not offered by this device"};
    }
    // Storage is off until the user switches it on, whatever kind of device asks.
    const auto storage = stored_toggle(host, peer, "storage");
    if (!storage || !*storage) {
        if (storage_off) storage_off();
        return Refusal{Kind::Denied, "storage access is turned off for this device"};
    }
    if (!local) {
        const auto remote = stored_toggle(host, peer, "remote_files");
        if (!remote || !*remote) {
            return Refusal{Kind::Denied, "remote file access over away mode is turned off for this device"};
        }
    }
    return std::nullopt;
}

namespace {

/// The capability a storage request needs; none for the types that are not requests on this device's storage.
std::optional<std::string_view> storage_capability(std::string_view type) {
    if (type == "storage.list") return "storage.read";
    if (type == "storage.mkdir" || type == "storage.rename" || type == "storage.delete") return "storage.write";
    return std::nullopt;
}

}  // namespace

}  // namespace vellumtide::core::session

namespace vellumtide::core::storage {

boost::asio::awaitable<std::expected<session::Served, RequestError>> StorageHandler::serve_storage(
    std::shared_ptr<session::Session> session, const protocol::Message& message) {
    if (session::storage_capability(message.t)) {
        co_return co_await session::detail::answer_error(*session, message, protocol::ErrorCode::Kind::Unsupported,
                                                               session::pc_action_not_supported);
    }
    // Without the storage module this PC browses no phone's storage: a change notice concerns nothing here.
    if (message.t == "storage.changed") co_return session::Served::Handled;
    co_return session::Served::NotHandled;
}

}  // namespace vellumtide::core::storage

namespace vellumtide::core::session {

namespace detail {

boost::asio::awaitable<BlockResult> serve_storage_handover(SessionHost& host, std::shared_ptr<Session> session,
                                                           const Message& message) {
    if (const auto capability = storage_capability(message.t)) {
        // Only a session through a relay (away) needs the remote switch; the local network and USB do not.
        const bool local = session->path_kind() != PathKind::Relayed;
        if (auto refused = check_storage_access(host, session->peer(), local, *capability)) {
            co_return co_await answer_error(*session, message, refused->code, refused->text);
        }
    }
    auto serving = served(host.features().storage).serve_storage(session, message);
    co_return co_await std::move(serving);
}

}  // namespace detail
}  // namespace vellumtide::core::session
