// The core's headers come before Qt's: Qt's keyword macros ("emit") would rewrite them.
#include "core_host.hpp"
#include "vellumtide/core/node/requests/broadcasts.hpp"
#include "vellumtide/core/node/requests/network_change.hpp"
#include "vellumtide/core/node/requests/phone_request.hpp"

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

void feature_state_map(QVariantMap& map, const core::palette::FeatureUnlock& unlock,
                       std::optional<std::uint32_t> minutes) {
    const auto hint = core::palette::action_and_target(unlock);
    map.insert(QStringLiteral("action"), QString::fromStdString(hint.action));
    map.insert(QStringLiteral("target"), QString::fromStdString(hint.target));
    map.insert(QStringLiteral("minutes"), QVariant(static_cast<int>(minutes.value_or(0))));
}

boost::asio::awaitable<void> ring_task(protocol::DeviceId device, bool on) {
    auto node = core_host::try_node();
    if (!node) co_return;
    auto rung = co_await core::node::requests::ring_phone(std::move(node), device, on);
    if (!rung) toast(rung.error().message());
}

boost::asio::awaitable<void> network_changed_task() {
    auto node = core_host::try_node();
    if (!node) co_return;
    co_await core::node::requests::network_changed(std::move(node));
}

void log_resume_event(std::string_view message) { logging::log(log_target, logging::Level::Info, message); }

}  // namespace app

namespace deck {
boost::asio::awaitable<void> push_layout_task(std::vector<core::node::requests::DeckPage> pages) {
    auto node = core_host::try_node();
    if (!node) co_return;
    (void)co_await core::node::requests::set_deck_layout(std::move(node), std::move(pages));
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
