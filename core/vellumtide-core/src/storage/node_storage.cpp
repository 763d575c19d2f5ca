#include "vellumtide/core/storage/node_storage.hpp"

#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/session/features.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/storage/serve.hpp"
#include "storage/watches.hpp"
#include "vellumtide/protocol/error_code.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <chrono>
#include <functional>
#include <variant>

namespace vellumtide::core::storage {

namespace asio = boost::asio;
using protocol::ErrorCode;
using protocol::Message;
using session::Served;

namespace {

asio::awaitable<std::expected<Served, RequestError>> answer(session::Session& session, const Message& request,
                                                           Message reply) {
    reply.id.reset();
    reply.re = request.id;
    auto sending = session.send(std::move(reply));
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return Served::Handled;
}

}  // namespace

asio::awaitable<std::expected<Served, RequestError>> serve_request(std::shared_ptr<node::Node> node,
                                                                  requests::FeatureRecords records,
                                                                  std::shared_ptr<session::Session> session,
                                                                  const Message& message) {
    const auto& peer = session->peer();
    if (message.t == "storage.changed") {
        // About the peer's own storage; a notice that does not read is dropped without an answer, and only a
        // definite "no" of the permission drops one that does.
        if (auto folder = decode_changed(message)) {
            const auto allowed = storage_permission(*node, peer);
            if (!allowed || *allowed) {
                node::events_of(*node).send(node::event::PhoneStorageChanged{std::move(*folder), peer});
            }
        }
        co_return Served::Handled;
    }
    auto decoded = decode_request(message);
    if (!decoded) co_return Served::NotHandled;
    if (!*decoded) {
        auto refusing = answer(*session, message, Message::error(ErrorCode(ErrorCode::Kind::BadMessage), decoded->error()));
        co_return co_await std::move(refusing);
    }
    const Request request = std::move(**decoded);
    const bool local = session->path_kind() != session::PathKind::Relayed;
    if (auto refused = session::check_storage_access(node::session_host(*node), peer, local, capability_of(request))) {
        auto refusing = answer(*session, message, Message::error_from_string(ErrorCode(refused->code), refused->text));
        co_return co_await std::move(refusing);
    }
    // Watched before the folder is read: a folder that fails to list is watched all the same.
    if (const auto* list = std::get_if<ListRequest>(&request)) {
        records.services->get().storage_watches->watch(peer, list->path);
    }
    auto outcome = std::make_shared<std::optional<Outcome>>();
    std::function<void()> work = [shared = node::session_host(*node).action_parts().find<SharedStorage>(), request, outcome] {
        try {
            *outcome = perform(shared.get(), request);
        } catch (const std::exception& error) {
            *outcome = Outcome{Message::error_from_string(ErrorCode(ErrorCode::Kind::Internal), error.what()), {}};
        }
    };
    auto working = node::session_host(*node).run_blocking(std::move(work));
    co_await std::move(working);
    if (!*outcome) *outcome = Outcome{Message::error(ErrorCode(ErrorCode::Kind::Internal), "task failed"), {}};
    auto changed = std::move((*outcome)->changed);
    auto answering = answer(*session, message, std::move((*outcome)->reply));
    auto answered = co_await std::move(answering);
    if (!answered) co_return answered;
    for (auto& path : changed) {
        auto telling = notify_folder_changed(node, records, std::move(path));
        co_await std::move(telling);
    }
    co_return Served::Handled;
}

asio::awaitable<void> notify_folder_changed(std::shared_ptr<node::Node> node, requests::FeatureRecords records,
                                            std::string path) {
    const std::string folder = parent_folder(path);
    if (!folder.empty() && !protocol::messages::is_valid_storage_path(folder)) co_return;
    // The time is stamped before the switches are read: a peer skipped now also waits out the gap.
    const auto watches = records.services->get().storage_watches;
    const auto due = watches->due_peers(folder, std::chrono::steady_clock::now());
    if (due.empty()) co_return;
    protocol::cbor::Writer body;
    body.map(1).key("path").text(folder);
    Message notice("storage.changed");
    notice.b = body.take();
    for (const auto& peer : due) {
        // Every kind of device needs the peer's "storage" switch on to tell it anything.
        const auto storage = node::store_of(*node).peer_toggle(peer, "storage");
        if (!storage || !*storage || !**storage) continue;
        auto live = node::peer_directory(*node).session(peer);
        if (!live) continue;
        if (live->path_kind() == session::PathKind::Relayed) {
            const auto remote = node::store_of(*node).peer_toggle(peer, "remote_files");
            if (!remote || !*remote || !**remote) continue;
        }
        auto sending = live->send(notice);
        (void)co_await std::move(sending);
    }
}

std::expected<bool, RequestError> storage_permission(node::Node& node, const protocol::DeviceId& peer) {
    auto toggles = node::store_of(node).peer_toggles(peer);
    if (!toggles) return std::unexpected(std::move(toggles.error()));
    const auto stored_off = [&](const std::string& name) {
        const auto found = toggles->find(name);
        return found != toggles->end() && !found->second;
    };
    const auto kind = node::peer_directory(node).local_device_info().kind;
    const bool mobile = kind == protocol::DeviceKind::Phone || kind == protocol::DeviceKind::Tablet;
    if (!mobile && stored_off("storage")) return false;
    if (auto live = node::peer_directory(node).session(peer);
        live && live->path_kind() == session::PathKind::Relayed && stored_off("remote_files")) {
        return false;
    }
    return true;
}

}  // namespace vellumtide::core::storage
