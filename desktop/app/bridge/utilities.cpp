#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/requests/network_change.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/requests/phone_request.hpp"

#include "bridge/utilities.hpp"

#include "bridge/app.hpp"
#include "logging.hpp"

namespace vellumtide::desktop::bridge {

namespace media {
QVariant has_next_action(const QStringList& actions) {
    return QVariant(actions.contains(QStringLiteral("next"), Qt::CaseSensitive));
}
}  // namespace media

namespace app {

namespace {
constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";
}


boost::asio::awaitable<void> ring_task(AppLink& app, protocol::DeviceId device, bool on,
                                       std::shared_ptr<core::node::Node> node) {
    if (!node) co_return;
    auto rung = co_await core::requests::ring_phone(std::move(node), device, on);
    if (!rung) app.toast(request_error_text(rung.error()));
}

boost::asio::awaitable<void> network_changed_task(std::shared_ptr<core::node::Node> node) {
    if (!node) co_return;
    co_await core::requests::network_changed(std::move(node));
}

boost::asio::awaitable<void> send_clipboard_task(AppLink& app, std::shared_ptr<core::node::Node> node,
                                                 core::requests::FeatureRecords records, protocol::DeviceId device,
                                                 std::string text, std::string sent_toast) {
    // Made before it is awaited: the arguments are moved into the request, not into a temporary of the await.
    auto sending = core::requests::send_clipboard_text(std::move(node), std::move(records), device, std::move(text),
                                                       std::nullopt, std::nullopt);
    auto sent = co_await std::move(sending);
    if (!sent) {
        app.toast(request_error_text(sent.error()));
        co_return;
    }
    if (!app.notify_offline_queued(device, std::nullopt) && !sent_toast.empty()) app.toast(sent_toast);
}

void log_resume_event(std::string_view message) { logging::log(log_target, logging::Level::Info, message); }

}  // namespace app

namespace deck {
boost::asio::awaitable<void> push_layout_task(std::shared_ptr<core::node::Node> node,
                                              core::requests::FeatureRecords records,
                                              std::vector<core::requests::DeckPage> pages) {
    if (!node) co_return;
    (void)co_await core::requests::set_deck_layout(std::move(node), std::move(records), std::move(pages));
}
}  // namespace deck

namespace hotspot {
int network_state(std::string_view profile, const NetworkLister& list) {
    const auto networks = list ? list() : std::nullopt;
    if (!networks) return 0;
    bool connectable = false;
    for (const VisibleNetwork& n : *networks) {
        if (n.profile != profile) continue;
        if (n.connected) return 2;
        connectable = connectable || n.connectable;
    }
    return connectable ? 1 : 0;
}
}  // namespace hotspot
}  // namespace vellumtide::desktop::bridge
