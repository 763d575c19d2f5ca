#include "devices/device_work.hpp"

#include "clipboard/focus.hpp"
#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "presence/pc_presence.hpp"
#include "remote_control/remote_input.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"

#include "vellumtide/core/remote/input_sink.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/core/toggles/client.hpp"
#include "hotspot/join.hpp"

#include "bridge/app.hpp"
#include "devices/devices_controller.hpp"
#include "offers/window.hpp"
#include "qt/appsupport.hpp"
#include "qt/thread_handle.hpp"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace vellumtide::desktop::bridge::devices {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";
constexpr std::uintmax_t max_hotspot_file = 1 << 20;
constexpr std::chrono::milliseconds revoke_grace{150};

using core::RequestError;
using protocol::DeviceId;

std::optional<DeviceId> parse(const QString& text) {
    auto id = DeviceId::from_str(text.toStdString());
    if (!id) return std::nullopt;
    return *id;
}

/// Writes `file` through "hotspot.json.tmp" and a rename, readable by the user alone; the system's error.
std::expected<void, std::error_code> write_hotspots(const std::filesystem::path& file,
                                                    const std::map<DeviceId, std::string>& networks) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [device, name] : networks) object[device.to_string()] = name;
    return platform::files::write_private(file, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string tr_hotspot(std::string_view text) { return i18n::tr("Hotspot", text); }

}  // namespace



std::map<DeviceId, std::string> load_hotspot_networks(const std::filesystem::path& file) {
    std::map<DeviceId, std::string> networks;
    const auto text = platform::files::read_kept(file, {.max_bytes = max_hotspot_file, .aside_suffix = ".bad"});
    if (!text) return networks;
    const auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return networks;
    for (const auto& [key, value] : parsed.items()) {
        const auto device = DeviceId::from_str(key);
        if (!device || !value.is_string()) continue;
        networks[*device] = value.get<std::string>();
    }
    return networks;
}

Hotspots::Hotspots(std::filesystem::path data_dir)
    : m_data_dir(std::move(data_dir)), m_joins(std::make_shared<hotspot::Joins>()) {}

std::map<DeviceId, std::string>& Hotspots::networks_locked() {
    if (!m_networks) m_networks = load_hotspot_networks(m_data_dir / hotspot_file_name);
    return *m_networks;
}

std::string Hotspots::hotspot_network(const DeviceId& device) {
    std::lock_guard lock(m_mutex);
    const auto& networks = networks_locked();
    const auto found = networks.find(device);
    return found == networks.end() ? std::string() : found->second;
}

void Hotspots::set_hotspot_network(const DeviceId& device, const std::string& network) {
    std::map<DeviceId, std::string> copy;
    {
        std::lock_guard lock(m_mutex);
        auto& networks = networks_locked();
        if (network.empty()) {
            networks.erase(device);
        } else {
            networks[device] = network;
        }
        copy = networks;
    }
    const auto file = m_data_dir / hotspot_file_name;
    if (auto written = write_hotspots(file, copy); !written) {
        logging::log(log_target, logging::Level::Warn, "can't save the hotspot networks",
                     {{"error", "can't write " + file.string() + ": " + written.error().message()}});
    }
}

std::optional<protocol::PhoneToggleValue> phone_toggle_value(const QString& id, const QString& value) {
    static const QStringList switches = {"dnd", "wifi", "hotspot", "bluetooth", "pc_active", "flashlight"};
    if (switches.contains(id)) return protocol::PhoneToggleValue(value == QStringLiteral("true"));
    if (id == QStringLiteral("ringer")) return protocol::PhoneToggleValue(value.toStdString());
    if (id != QStringLiteral("volume") && id != QStringLiteral("brightness")) return std::nullopt;
    const std::string text = value.startsWith(u'+') ? value.mid(1).toStdString() : value.toStdString();
    if (text.empty()) return std::nullopt;
    unsigned level = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
    if (error != std::errc{} || end != text.data() + text.size() || level > 255) return std::nullopt;
    return protocol::PhoneToggleValue(static_cast<std::uint8_t>(std::min(level, 100u)));
}

}  // namespace vellumtide::desktop::bridge::devices

namespace vellumtide::desktop::bridge::media {

bool device_matches(const QString& text, const state::MediaEntry& entry) {
    const bool local = entry.device == protocol::DeviceId();
    if (text == QStringLiteral("local")) return local;
    return !local && text.toStdString() == entry.device.to_string();
}

boost::asio::awaitable<void> set_phone_volume_task(std::shared_ptr<const core::toggles::Client> toggles,
                                                   protocol::DeviceId device,
                                                   std::uint8_t level) {
    (void)co_await toggles->set_phone_toggle(device, "volume", protocol::PhoneToggleValue(level));
}

}  // namespace vellumtide::desktop::bridge::media

namespace vellumtide::desktop::bridge::app {

// The helpers and process-wide records of this file.
using namespace devices;
using core::RequestError;
using protocol::DeviceId;

namespace {

/// What a phone's remote input switched off ends besides its prompt, each none when the context has none.
struct RemoteParts {
    std::shared_ptr<remote_input::Times> times;
    std::shared_ptr<flow::ClipboardFocus> focus;
};

/// What follows a device toggle's store write, on the GUI thread.
void device_toggle_stored(core_host::CoreHost& host, const RemoteParts& remote, const core::requests::NodeClient& node,
                          const DeviceId& device,
                          const std::string& toggle, bool on, const std::expected<void, RequestError>& stored) {
    if (!stored) host.app().toast(bridge::request_error_text(stored.error()));

    // A phone that may no longer control or view this PC has no prompt left asking for it; either way what this
    // PC offers the phone is worked out again. The node already ended a session the switch turned off.
    if (toggle == "remote_input" || toggle == "pc_mirror") {
        bool cleared = false;
        {
            std::lock_guard lock(host.shared().state_mutex);
            auto& state = host.shared().state;
            if (toggle == "remote_input" && state.remote_prompt == device) {
                state.remote_prompt.reset();
                cleared = true;
            }
            if (toggle == "pc_mirror" && state.pc_mirror_prompt && state.pc_mirror_prompt->device == device) {
                state.pc_mirror_prompt.reset();
                cleared = true;
            }
        }
        if (cleared) host.notify(state::mask_pc_sharing);
        // No phone may point at this PC's screen once remote input is off.
        if (toggle == "remote_input" && !on) {
            if (remote.times) {
                remote_input::clear_laser(host, *remote.times);
                remote_input::dismiss_prompt(host, *remote.times);
            }
            // Nothing it pressed stays down.
            host.action_parts().get<core::remote::InputSink>()->remote_input_stopped(device);
            // The phone is no longer the one the user works with from afar.
            if (remote.focus) (void)remote.focus->take_focused_device();
        }
        node.refresh_capabilities(device);
        // What this PC offers the phones follows these two toggles: say it again.
        core_host::refresh_capabilities(host);
    }
    // "storage" would refresh the phone's folders in the file manager; this PC shows none yet.
}

}  // namespace

void set_device_toggle(const DesktopContext& context, const qt::QtThreadHandle& gui, const QString& device,
                       const QString& name, bool on, std::function<void()> then) {
    const auto id = parse(device);
    if (!id) return;
    auto& host = context.host;
    auto toggles = context.client<core::toggles::Client>();
    auto node = context.client<core::requests::NodeClient>();
    if (!toggles || !node) return;
    // The node writes the switch to its store; the GUI thread does not wait for it, and takes up the rest once
    // it is written.
    host.spawn([](core_host::CoreHost& host, RemoteParts remote, std::shared_ptr<const core::toggles::Client> toggles,
                  std::shared_ptr<const core::requests::NodeClient> node, DeviceId device, std::string toggle, bool on,
                  std::function<void()> then, qt::QtThreadHandle gui) -> boost::asio::awaitable<void> {
        auto storing = toggles->set_feature_toggle(device, toggle, on);
        auto stored = co_await std::move(storing);
        (void)gui.post([&host, remote = std::move(remote), node = std::move(node), device, toggle = std::move(toggle),
                        on, stored = std::move(stored), then = std::move(then)](QObject&) {
            device_toggle_stored(host, remote, *node, device, toggle, on, stored);
            if (then) then();
        });
    }(host, RemoteParts{context.remote_input_times, context.clipboard_focus}, std::move(toggles), std::move(node), *id,
      name.toStdString(), on, std::move(then), gui));
}

void set_device_toggle(offers::Window& window, const DesktopContext& context, const QString& device,
                       const QString& name, bool on, std::function<void()> then) {
    set_device_toggle(context, qt::QtThreadHandle(dynamic_cast<QObject*>(&window)), device, name, on,
                      [devices = QPointer(window.devices()), then = std::move(then)] {
                          if (devices) devices->bumpTogglesRevision();
                          if (then) then();
                      });
}

boost::asio::awaitable<void> unpair_task(core_host::CoreHost& host,
                                         std::shared_ptr<const core::requests::NodeClient> node, DeviceId device) {
    auto& app = host.app();
    const auto paired = node->is_paired(device);
    if (!paired) {
        app.toast(bridge::request_error_text(paired.error()));
        co_return;
    }
    if (!*paired) {
        app.toast(bridge::request_error_text(RequestError::not_paired()));
        co_return;
    }
    if (auto session = node->live_session(device)) {
        // The phone forgets this PC too; whether the message left is not waited for beyond a short grace.
        (void)co_await session->send(protocol::Message{std::string("pair.revoke")});
        (void)co_await host.clock().sleep_for(revoke_grace);
    }
    const auto forgotten = co_await node->forget_peer(device);
    if (!forgotten) app.toast(bridge::request_error_text(forgotten.error()));
}

boost::asio::awaitable<void> sync_task(std::shared_ptr<const core::requests::NodeClient> node) {
    co_await node->resync();
}

boost::asio::awaitable<void> phone_toggle_task(core_host::CoreHost& host,
                                               std::shared_ptr<const core::toggles::Client> toggles,
                                               DeviceId device, std::string id, protocol::PhoneToggleValue value,
                                               std::optional<qt::QtThreadHandle> devices,
                                               std::shared_ptr<bridge::devices::Hotspots> join_hotspot) {
    const auto sent = co_await toggles->set_phone_toggle(device, id, std::move(value));
    if (!sent) {
        const auto reported = toggles->peer_toggles(device);
        state::ChangeMask mask = 0;
        {
            std::lock_guard lock(host.shared().state_mutex);
            mask = host.shared().state.set_phone_toggles(device, reported);
        }
        if (mask != 0) host.notify(mask);
        host.app().toast(bridge::request_error_text(sent.error()));
        if (devices) devices->post([d = QString::fromStdString(device.to_string()), i = QString::fromStdString(id)](QObject& o) {
            Q_EMIT static_cast<desktop::devices::DevicesController&>(o).phoneToggleFailed(d, i);
        });
        co_return;
    }
    if (!join_hotspot) co_return;
    const std::string network = join_hotspot->hotspot_network(device);
    if (network.empty()) co_return;
    std::optional<std::string> name;
    {
        std::lock_guard lock(host.shared().state_mutex);
        name = host.shared().state.device_name(device);
    }
    (void)join_hotspot->joins().start_join({network, name.value_or(tr_hotspot("your phone")), device},
                                           [app = &host.app()](std::string text) { app->toast(std::move(text)); });
}

}  // namespace vellumtide::desktop::bridge::app
