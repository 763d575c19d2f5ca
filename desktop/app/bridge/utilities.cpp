#include "vellumtide/core/clipboard/client.hpp"
#include "vellumtide/core/deck/client.hpp"
#include "vellumtide/core/requests/node_client.hpp"

#include "bridge/utilities.hpp"

#include "bridge/app.hpp"
#include "base/logging.hpp"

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
                                       std::shared_ptr<const core::requests::NodeClient> node) {
    if (!node) co_return;
    auto rung = co_await node->ring_phone(device, on);
    if (!rung) app.toast(request_error_text(rung.error()));
}

boost::asio::awaitable<void> network_changed_task(std::shared_ptr<const core::requests::NodeClient> node) {
    if (!node) co_return;
    co_await node->network_changed();
}

boost::asio::awaitable<void> send_clipboard_task(AppLink& app, std::shared_ptr<const core::clipboard::Client> clipboard,
                                                 protocol::DeviceId device, std::string text, std::string sent_toast) {
    // Made before it is awaited: the arguments are moved into the request, not into a temporary of the await.
    auto sending = clipboard->send_clipboard_text(device, std::move(text), std::nullopt, std::nullopt);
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
boost::asio::awaitable<void> push_layout_task(std::shared_ptr<const core::deck::Client> deck,
                                              std::vector<core::deck::DeckLayoutPage> pages) {
    if (!deck) co_return;
    (void)co_await deck->set_deck_layout(std::move(pages));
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
