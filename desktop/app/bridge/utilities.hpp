#pragma once
// Small pieces the bridge shares: whether a media player can skip ahead, the unlock hint of a locked feature,
// the phone ring and network-change tasks, the resume log line, the deck layout push and the Wi-Fi presence
// test of a phone's hotspot. None keeps state of its own.

#include "vellumtide/core/deck/deck.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::clipboard {
class Client;  // clipboard/client.hpp
}
namespace vellumtide::core::deck {
class Client;  // deck/client.hpp
}
namespace vellumtide::core::requests {
class NodeClient;  // requests/node_client.hpp
}

namespace vellumtide::desktop::bridge {

namespace media {
/// True when one action is exactly "next".
[[nodiscard]] QVariant has_next_action(const QStringList& actions);
}  // namespace media

namespace app {

class AppLink;  // bridge/app.hpp

/// Starts or stops the phone's ringing through the node's client (nothing without one); a failure becomes a toast
/// with the error's sentence, shown through `app`.
[[nodiscard]] boost::asio::awaitable<void> ring_task(AppLink& app, protocol::DeviceId device, bool on,
                                                     std::shared_ptr<const core::requests::NodeClient> node);
/// Tells the node (nothing without its client) the network changed, after a resume from sleep; the outcome is not
/// needed.
[[nodiscard]] boost::asio::awaitable<void> network_changed_task(std::shared_ptr<const core::requests::NodeClient> node);
/// Sends the PC clipboard's text to the phone; a phone that is away gets it queued, with the offline notice
/// and its Undo; a failure becomes a toast with the error's sentence, and a delivery `sent_toast` when given
/// (each through `app`).
[[nodiscard]] boost::asio::awaitable<void> send_clipboard_task(AppLink& app,
                                                               std::shared_ptr<const core::clipboard::Client> clipboard,
                                                               protocol::DeviceId device, std::string text,
                                                               std::string sent_toast = {});
/// One info line of the controller's module, "resumed from sleep; reconnecting" on a resume.
void log_resume_event(std::string_view message);

}  // namespace app

namespace deck {
/// Stores the layout in the deck's record and sends it to the phones that take it, through the deck's client;
/// nothing without one.
[[nodiscard]] boost::asio::awaitable<void> push_layout_task(std::shared_ptr<const core::deck::Client> deck,
                                                            std::vector<core::deck::DeckLayoutPage> pages);
}  // namespace deck

namespace hotspot {

/// One Wi-Fi network the PC can see.
struct VisibleNetwork {
    std::string profile;
    bool connectable = false;
    bool connected = false;
};
/// The visible networks; none when the Wi-Fi service can't be reached.
using NetworkLister = std::function<std::optional<std::vector<VisibleNetwork>>()>;

/// 2 when a network of that exact profile name is connected, 1 when one is connectable, else 0 (also when
/// the list can't be had).
[[nodiscard]] int network_state(std::string_view profile, const NetworkLister& list);

}  // namespace hotspot
}  // namespace vellumtide::desktop::bridge
