// "storage." hand-over to the storage request server, behind the access check every storage request passes,
// and "files.resume" / "files.cancel" for a running transfer of the phone.

#include "blocks.hpp"

#include "vellumtide/core/session/refusal.hpp"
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
    const auto storage = host.features().toggles->stored_toggle(peer, "storage");
    if (!storage || !*storage) {
        if (storage_off) storage_off();
        return Refusal{Kind::Denied, "storage access is turned off for this device"};
    }
    if (!local) {
        const auto remote = host.features().toggles->stored_toggle(peer, "remote_files");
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

boost::asio::awaitable<std::expected<Served, RequestError>> StorageHandler::serve_storage(
    std::shared_ptr<Session> session, const Message& message) {
    if (storage_capability(message.t)) {
        co_return co_await detail::answer_error(*session, message, Kind::Unsupported, pc_action_not_supported);
    }
    // Without the storage module this PC browses no phone's storage: a change notice concerns nothing here.
    if (message.t == "storage.changed") co_return Served::Handled;
    co_return Served::NotHandled;
}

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
    auto serving = host.features().storage->serve_storage(session, message);
    co_return co_await std::move(serving);
}

boost::asio::awaitable<BlockResult> serve_transfer_control(SessionHost& host, std::shared_ptr<Session> session,
                                                           const Message& message) {
    const bool cancel = message.t == "files.cancel";
    if (!cancel && message.t != "files.resume") co_return Served::NotHandled;
    std::optional<std::string> id;
    protocol::cbor::Fields fields;
    auto read = read_body(message.b, [&](std::string_view key, protocol::cbor::Reader& reader)
                                         -> std::expected<bool, protocol::cbor::Error> {
        if (key != "id") return false;
        if (auto marked = fields.mark(0, "id"); !marked) return std::unexpected(marked.error());
        auto text = reader.read_text();
        if (!text) return std::unexpected(text.error());
        id = std::move(*text);
        return true;
    });
    if (!read) co_return std::unexpected(RequestError::protocol(read.error()));
    if (!id) co_return std::unexpected(RequestError::protocol(missing("id")));
    if (!protocol::messages::is_valid_transfer_id(*id)) {
        co_return std::unexpected(RequestError::protocol(cancel ? "invalid files.cancel" : "invalid files.resume"));
    }
    if (!cancel) {
        host.features().transfers->resume_transfer(*id, session->peer());
        co_return Served::Handled;
    }
    auto cancelling = host.features().transfers->cancel_transfer(std::move(*id), session->peer());
    co_await std::move(cancelling);
    co_return Served::Handled;
}

}  // namespace detail
}  // namespace vellumtide::core::session
