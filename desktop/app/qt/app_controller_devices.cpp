// The application controller's device area: feature state, per-device toggles and the phone's quick settings,
// actions on one phone, this PC's Wi-Fi networks and the phones' hotspots.

#include "bridge/devices.hpp"
#include "core_host.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/requests/phone_request.hpp"
#include "vellumtide/core/node/requests/queries.hpp"
#include "vellumtide/core/node/requests/resync.hpp"
#include "vellumtide/core/session/pc_actions.hpp"
#include "hotspot/network_manager.hpp"


#include "bridge/app.hpp"
#include "bridge/utilities.hpp"
#include "qt/app_controller.hpp"
#include "qt/thread_handle.hpp"
#include "logging.hpp"
#include "deck/tile_runner.hpp"
#include "storage/mount_folder.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <QDesktopServices>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::qt {

namespace {

using protocol::DeviceId;
namespace devices = bridge::devices;

std::optional<DeviceId> parse(const QString& text) {
    auto id = DeviceId::from_str(text.toStdString());
    if (!id) return std::nullopt;
    return *id;
}

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

/// The unlock step's keys: its action, its target and the minutes it takes (none known: 0).
void put_unlock(QVariantMap& map, const core::identity::UnlockAction& action) {
    map[QStringLiteral("action")] = text(action.action_name());
    map[QStringLiteral("target")] = QString::fromStdString(action.target);
    map[QStringLiteral("minutes")] = 0;
}

}  // namespace

void AppController::bumpTogglesRevision() {
    // Wraps like a signed 32-bit counter, without the overflow that plain addition would be.
    m_toggles_revision = static_cast<int>(static_cast<unsigned>(m_toggles_revision) + 1u);
    Q_EMIT togglesRevisionChanged();
}

QVariantMap AppController::featureState(const QString& device, const QString& feature) const {
    QVariantMap map{{QStringLiteral("state"), QStringLiteral("unknown")}};
    const auto id = parse(device);
    if (!id) return map;
    std::optional<core::identity::FeatureState> found;
    {
        auto& shared = core_host::get().shared();
        std::lock_guard lock(shared.state_mutex);
        const auto features = shared.state.peer_caps.find(*id);
        if (features != shared.state.peer_caps.end()) {
            const auto entry = features->second.find(feature.toStdString());
            if (entry != features->second.end()) found = entry->second;
        }
    }
    if (!found) return map;
    map[QStringLiteral("state")] = text(found->kind_name());
    using Kind = core::identity::FeatureState::Kind;
    switch (found->kind) {
    case Kind::Available: break;
    case Kind::Partial:
        map[QStringLiteral("limit")] = QString::fromStdString(found->text);
        if (found->action) put_unlock(map, *found->action);
        break;
    case Kind::Locked:
        put_unlock(map, found->action.value_or(core::identity::UnlockAction{}));
        break;
    case Kind::Unsupported: map[QStringLiteral("reason")] = QString::fromStdString(found->text); break;
    }
    return map;
}

QVariantList AppController::deviceToggles(const QString& device) const {
    QVariantList list;
    const auto id = parse(device);
    if (!id) return list;
    auto node = core_host::try_node();
    if (!node) return list;
    const auto toggles = core::node::requests::feature_toggles(*node, *id);
    if (!toggles || !*toggles) return list;
    for (const auto& [name, on] : **toggles) {
        list.push_back(QVariantMap{{QStringLiteral("name"), QString::fromStdString(name)}, {QStringLiteral("on"), on}});
    }
    return list;
}

void AppController::setDeviceToggle(const QString& device, const QString& name, bool on) {
    bridge::app::set_device_toggle(*this, core_host::get(), device, name, on);
}

QVariantMap AppController::phoneToggles(const QString& device) const {
    const auto id = parse(device);
    if (!id) return {};
    std::optional<protocol::PhoneToggles> toggles;
    {
        auto& shared = core_host::get().shared();
        std::lock_guard lock(shared.state_mutex);
        const auto found = shared.state.phone_toggles.find(*id);
        if (found != shared.state.phone_toggles.end()) toggles = found->second;
    }
    if (!toggles) return {};
    // The ringer text is the phone's: bytes that are not UTF-8 become replacement characters.
    QVariantMap state{
        {QStringLiteral("dnd"), toggles->dnd},
        {QStringLiteral("ringer"), QString::fromStdString(toggles->ringer)},
        {QStringLiteral("volume"), static_cast<int>(toggles->volume)},
        {QStringLiteral("brightness"), static_cast<int>(toggles->brightness)},
        {QStringLiteral("wifi"), toggles->wifi},
        {QStringLiteral("bluetooth"), toggles->bluetooth},
    };
    if (toggles->flashlight) state.insert(QStringLiteral("flashlight"), *toggles->flashlight);
    return state;
}

void AppController::setPhoneToggle(const QString& device, const QString& id, const QString& value) {
    const auto parsed = parse(device);
    if (!parsed) return;
    auto node = core_host::try_node();
    if (!node) return;
    auto toggle = devices::phone_toggle_value(id, value);
    if (!toggle) return;

    // Shown at once; the task puts the phone's own report back if the phone refuses.
    auto& host = core_host::get();
    state::ChangeMask mask = 0;
    {
        std::lock_guard lock(host.shared().state_mutex);
        auto& state = host.shared().state;
        const auto found = state.phone_toggles.find(*parsed);
        if (found != state.phone_toggles.end()) {
            auto copy = found->second;
            if (const auto* on = std::get_if<bool>(&*toggle)) {
                if (id == QStringLiteral("dnd")) copy.dnd = *on;
                if (id == QStringLiteral("wifi")) copy.wifi = *on;
                if (id == QStringLiteral("bluetooth")) copy.bluetooth = *on;
                if (id == QStringLiteral("flashlight")) copy.flashlight = *on;
            } else if (const auto* level = std::get_if<std::uint8_t>(&*toggle)) {
                (id == QStringLiteral("volume") ? copy.volume : copy.brightness) = *level;
            } else {
                copy.ringer = std::get<std::string>(*toggle);
            }
            mask = state.set_phone_toggles(*parsed, copy);
        }
    }
    if (mask != 0) host.notify(mask);
    const bool join = id == QStringLiteral("hotspot") && std::get<bool>(*toggle);
    host.spawn(bridge::app::phone_toggle_task(host, std::move(node), *parsed, id.toStdString(), std::move(*toggle),
                                          bridge::app::controller_thread(), join));
}

void AppController::setReconnect(const QString& device, bool on) {
    const auto id = parse(device);
    if (!id) return;
    auto node = core_host::try_node();
    if (!node) return;
    if (auto set = node->set_reconnect(*id, on); !set) bridge::app::toast(bridge::request_error_text(set.error()));
}

void AppController::ring(const QString& device, bool on) {
    const auto id = parse(device);
    if (!id) return;
    auto node = core_host::try_node();
    if (!node) return;
    core_host::spawn(bridge::app::ring_task(*id, on, std::move(node)));
}

void AppController::stopRinging() {
    devices::ring_counter().fetch_add(1);
    auto& host = core_host::get();
    // Asked to play nothing; a PC that cannot ring has nothing to stop.
    if (const auto& actions = host.pc_actions()) (void)actions->stop_ring();
    bool was_ringing = false;
    {
        std::lock_guard lock(host.shared().state_mutex);
        was_ringing = host.shared().state.ringing.has_value();
        host.shared().state.ringing.reset();
    }
    if (was_ringing) host.notify(state::mask_ringing);
}

void AppController::syncNow() {
    auto node = core_host::try_node();
    if (!node) return;
    core_host::spawn(bridge::app::sync_task(std::move(node)));
}

void AppController::unpair(const QString& device) {
    const auto id = parse(device);
    if (!id) return;
    auto node = core_host::try_node();
    if (!node) return;
    core_host::spawn(bridge::app::unpair_task(std::move(node), *id));
}


void AppController::openPhoneStorage(const QString& device) {
    const auto id = parse(device);
    if (!id) return;
    auto* host = bridge::app::host();
    if (host == nullptr) return;
    std::vector<std::pair<protocol::DeviceId, std::string>> phones;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& paired : shared.state.devices) phones.emplace_back(paired.device, paired.info.name);
    }
    // A phone whose storage is not mounted opens as an empty folder of its name.
    auto folder = phone_storage::storage_folder(host->data_dir(), phones, *id);
    if (!folder) {
        bridge::app::toast(folder.error() == "Phone storage folder is not available"
                               ? tr("Phone storage folder is not available").toStdString()
                               : folder.error());
        return;
    }
    // The desktop's opener is waited for, never on the GUI thread.
    host->spawn([](core_host::CoreHost& host, std::filesystem::path folder) -> boost::asio::awaitable<void> {
        std::expected<void, std::string> opened;
        auto opening = host.runtime().run_blocking([&opened, &folder] { opened = deck::run_tool({"xdg-open", folder.string()}); });
        co_await std::move(opening);
        if (opened) {
            logging::log("vellumtide_desktop::bridge::app", logging::Level::Info, "opened a phone's storage folder",
                         {{"folder", folder.string()}});
        } else {
            bridge::app::toast(opened.error());
        }
    }(*host, std::move(*folder)));
}

void AppController::listWifiNetworks() {
    auto* host = bridge::app::host();
    if (host == nullptr) {
        Q_EMIT wifiNetworksListed({});
        return;
    }
    // NetworkManager answers in its own time (bounded by the listing's limit): the GUI thread does not wait.
    host->spawn([](core_host::CoreHost& host, QtThreadHandle gui) -> boost::asio::awaitable<void> {
        std::vector<std::string> names;
        // Named before it is awaited: g++ 12 mishandles a temporary work function inside a co_await.
        auto listing = host.runtime().run_blocking([&names] { names = hotspot::saved_profiles(); });
        co_await std::move(listing);
        QStringList networks;
        networks.reserve(static_cast<qsizetype>(names.size()));
        for (const auto& name : names) networks.append(QString::fromStdString(name));
        (void)gui.post([networks = std::move(networks)](QObject& object) {
            Q_EMIT static_cast<AppController&>(object).wifiNetworksListed(networks);
        });
    }(*host, QtThreadHandle(this)));
}

QString AppController::hotspotNetwork(const QString& device) const {
    const auto id = parse(device);
    if (!id) return {};
    return QString::fromStdString(devices::hotspot_network(core_host::get().data_dir(), *id));
}

void AppController::setHotspotNetwork(const QString& device, const QString& network) {
    const auto id = parse(device);
    if (!id) return;
    auto& host = core_host::get();
    devices::set_hotspot_network(host.data_dir(), *id, network.trimmed().toStdString());
    host.notify(state::mask_devices);
}

}  // namespace vellumtide::desktop::qt
