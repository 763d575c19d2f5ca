#pragma once
// The device work behind the device area that other objects share or that runs off the GUI
// thread: switching a per-device feature toggle with its effects on this PC, the hotspot network remembered
// for each phone, and the tasks that talk to a phone (unpair,
// resynchronise, set one of its quick settings) on the core runtime.

#include "qt/thread_handle.hpp"
#include "state/app_state.hpp"

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QString;

namespace vellumtide::core::toggles {
class Client;  // toggles/client.hpp
}
namespace vellumtide::core::requests {
class NodeClient;  // requests/node_client.hpp
}

namespace vellumtide::desktop {
struct DesktopContext;  // context.hpp
}
namespace vellumtide::desktop::offers {
class Window;
}
namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::hotspot {
class Joins;
}
namespace vellumtide::desktop::bridge::devices {
class Hotspots;
}

namespace vellumtide::desktop::bridge::app {

class AppLink;  // bridge/app.hpp

/// Stores a device's feature toggle through the node, shows a refusal as a toast, applies what the toggle
/// means on this PC ("remote_input", "pc_mirror": their pending prompt of that device goes; remote input off
/// also ends the phone's laser and its clipboard focus, the context's), then runs `then`, refused or not, on the
/// GUI thread through `gui`. It returns at once: the store's write runs on the core's runtime and the rest back
/// on the GUI thread. An id that does not parse, or no node, does nothing (`then` included).
void set_device_toggle(const DesktopContext& context, const qt::QtThreadHandle& gui, const QString& device,
                       const QString& name, bool on, std::function<void()> then);
/// As above, for the prompts: `then` runs after the device area's `togglesRevision` rose. GUI thread.
void set_device_toggle(offers::Window& window, const DesktopContext& context, const QString& device,
                       const QString& name, bool on, std::function<void()> then = {});

/// Forgets the phone: a connected phone is first told "pair.revoke" and given 150 ms for it to leave. A
/// device that is not paired, or any failure, is shown as a toast through the host's application link.
[[nodiscard]] boost::asio::awaitable<void> unpair_task(core_host::CoreHost& host,
                                                       std::shared_ptr<const core::requests::NodeClient> node,
                                                       protocol::DeviceId device);

/// Resynchronises with every connected phone (notifications, media, quick settings); reports nothing.
[[nodiscard]] boost::asio::awaitable<void> sync_task(std::shared_ptr<const core::requests::NodeClient> node);

/// Sends one quick-setting change to the phone. On failure: the phone's last report goes back
/// into `host`'s application state, the error is shown as a toast and the device area behind `devices` emits
/// `phoneToggleFailed`. On success with `join_hotspot`: joins the network it remembers for the phone unless a
/// join for it runs.
[[nodiscard]] boost::asio::awaitable<void> phone_toggle_task(core_host::CoreHost& host,
                                                             std::shared_ptr<const core::toggles::Client> toggles,
                                                             protocol::DeviceId device, std::string id,
                                                             protocol::PhoneToggleValue value,
                                                             std::optional<qt::QtThreadHandle> devices,
                                                             std::shared_ptr<bridge::devices::Hotspots> join_hotspot);

}  // namespace vellumtide::desktop::bridge::app

namespace vellumtide::desktop::bridge::devices {


/// The hotspot networks file in the data folder.
inline constexpr std::string_view hotspot_file_name = "hotspot.json";

/// The network remembered for each phone's hotspot, kept in the data folder's file and read on first use, and
/// the joins of those networks under way. The device area makes one; any thread.
class Hotspots {
public:
    explicit Hotspots(std::filesystem::path data_dir);
    /// The network remembered for the phone's hotspot; empty when none.
    [[nodiscard]] std::string hotspot_network(const protocol::DeviceId& device);
    /// Remembers (or, for an empty name, forgets) the phone's hotspot network and rewrites the file; a failed
    /// write is logged and the change kept in memory.
    void set_hotspot_network(const protocol::DeviceId& device, const std::string& network);
    /// The joins running, one per phone.
    [[nodiscard]] desktop::hotspot::Joins& joins() { return *m_joins; }

private:
    std::map<protocol::DeviceId, std::string>& networks_locked();

    std::mutex m_mutex;
    std::filesystem::path m_data_dir;
    std::optional<std::map<protocol::DeviceId, std::string>> m_networks;  // under m_mutex, once read
    std::shared_ptr<desktop::hotspot::Joins> m_joins;
};
/// The remembered networks as the file holds them: {device id text: network name}. A file that is not such
/// an object, or larger than 1 MiB, gives none; entries whose key is no device id or whose value is no
/// text are skipped.
[[nodiscard]] std::map<protocol::DeviceId, std::string> load_hotspot_networks(const std::filesystem::path& file);

/// What `setPhoneToggle` sends for (`id`, `value`); none for an unknown id or a level that is not a whole
/// decimal 0 to 255 (an optional leading "+"); levels above 100 are sent as 100.
[[nodiscard]] std::optional<protocol::PhoneToggleValue> phone_toggle_value(const QString& id, const QString& value);

}  // namespace vellumtide::desktop::bridge::devices

namespace vellumtide::desktop::bridge::media {

/// Whether the media entry plays on the device `text` names: exactly "local" is this PC (the all-zero id);
/// otherwise the device id's text form, byte for byte.
[[nodiscard]] bool device_matches(const QString& text, const state::MediaEntry& entry);

/// Sets the phone's volume from the media card; the outcome is dropped (the phone's next report corrects
/// what the card showed).
[[nodiscard]] boost::asio::awaitable<void> set_phone_volume_task(std::shared_ptr<const core::toggles::Client> toggles,
                                                                 protocol::DeviceId device, std::uint8_t level);

}  // namespace vellumtide::desktop::bridge::media
