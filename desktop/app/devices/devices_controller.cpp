// The device area over the program's context: feature state, per-device toggles and the phone's quick settings,
// actions on one phone, links opened on a phone, this PC's Wi-Fi networks and the phones' hotspots.

#include "devices/devices_controller.hpp"

#include "bridge/app.hpp"
#include "devices/device_work.hpp"
#include "bridge/utilities.hpp"
#include "core_host/core_host.hpp"
#include "deck/tile_runner.hpp"
#include "devices/phone_links.hpp"
#include "hotspot/network_manager.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "storage/mount_folder.hpp"

#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/toggles/client.hpp"
#include "vellumtide/core/session/ringer.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "qt/store_value.hpp"

#include <QPointer>
#include <QVariant>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellumtide::desktop::devices {

namespace {

using protocol::DeviceId;
using qt::QtThreadHandle;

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

DevicesController::DevicesController(QObject* parent) : QObject(parent) {}

DevicesController::DevicesController(DesktopContext context, QObject* parent) : QObject(parent) {
    m_context.emplace(std::move(context));
    m_hotspots = std::make_shared<bridge::devices::Hotspots>(m_context->data_dir);
}

DevicesController* DevicesController::create(QQmlEngine*, QJSEngine* js) {
    return qt::engine_singleton<DevicesController>(js, [js] { return qt::over_context<DevicesController>(js); });
}

void DevicesController::setTogglesRevision(int revision) {
    qt::store(m_toggles_revision, revision, this, &DevicesController::togglesRevisionChanged);
}

void DevicesController::bumpTogglesRevision() {
    // Wraps like a signed 32-bit counter, without the overflow that plain addition would be.
    m_toggles_revision = static_cast<int>(static_cast<unsigned>(m_toggles_revision) + 1u);
    Q_EMIT togglesRevisionChanged();
}

QVariantMap DevicesController::featureState(const QString& device, const QString& feature) const {
    QVariantMap map{{QStringLiteral("state"), QStringLiteral("unknown")}};
    const auto id = parse(device);
    if (!id || !m_context) return map;
    std::optional<core::identity::FeatureState> found;
    {
        auto& shared = m_context->state().shared();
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

QVariantList DevicesController::deviceToggles(const QString& device) const {
    QVariantList list;
    const auto id = parse(device);
    if (!id) return list;
    auto toggles_client = m_context ? m_context->client<core::toggles::Client>() : nullptr;
    if (!toggles_client) return list;
    const auto toggles = toggles_client->feature_toggles(*id);
    if (!toggles || !*toggles) return list;
    for (const auto& [name, on] : **toggles) {
        list.push_back(QVariantMap{{QStringLiteral("name"), QString::fromStdString(name)}, {QStringLiteral("on"), on}});
    }
    return list;
}

void DevicesController::setDeviceToggle(const QString& device, const QString& name, bool on) {
    if (!m_context) return;
    bridge::app::set_device_toggle(*m_context, QtThreadHandle(this), device, name, on,
                                   [self = QPointer(this)] {
                                       if (self) self->bumpTogglesRevision();
                                   });
}

QVariantMap DevicesController::phoneToggles(const QString& device) const {
    const auto id = parse(device);
    if (!id || !m_context) return {};
    std::optional<protocol::PhoneToggles> toggles;
    {
        auto& shared = m_context->state().shared();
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

void DevicesController::setPhoneToggle(const QString& device, const QString& id, const QString& value) {
    const auto parsed = parse(device);
    if (!parsed || !m_context) return;
    auto toggles = m_context->client<core::toggles::Client>();
    if (!toggles) return;
    auto toggle = bridge::devices::phone_toggle_value(id, value);
    if (!toggle) return;

    // Shown at once; the task puts the phone's own report back if the phone refuses.
    auto& host = m_context->host;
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
    m_context->spawn(bridge::app::phone_toggle_task(host, std::move(toggles), *parsed, id.toStdString(),
                                                    std::move(*toggle), QtThreadHandle(this),
                                                    join ? m_hotspots : nullptr));
}

void DevicesController::setReconnect(const QString& device, bool on) {
    const auto id = parse(device);
    if (!id || !m_context) return;
    auto node = m_context->client<core::requests::NodeClient>();
    if (!node) return;
    if (auto set = node->set_reconnect(*id, on); !set)
        m_context->app().toast(bridge::request_error_text(set.error()));
}

bool DevicesController::deviceOnline(const QString& device) const {
    const auto id = parse(device);
    if (!id || !m_context) return false;
    auto& shared = m_context->state().shared();
    std::lock_guard lock(shared.state_mutex);
    const auto& devices = shared.state.devices;
    const auto found = std::ranges::find_if(devices, [&](const auto& entry) { return entry.device == *id; });
    return found != devices.end() && std::holds_alternative<core::node::LinkConnected>(found->link);
}

void DevicesController::ring(const QString& device, bool on) {
    const auto id = parse(device);
    if (!id || !m_context) return;
    auto node = m_context->client<core::requests::NodeClient>();
    if (!node) return;
    m_context->spawn(bridge::app::ring_task(m_context->app(), *id, on, std::move(node)));
}

void DevicesController::stopRinging() {
    m_ring_stops.fetch_add(1);
    if (!m_context) return;
    auto& host = m_context->host;
    // Asked to play nothing; a PC that cannot ring has nothing to stop. The ring's thread may be waiting for the
    // sound server, and stopping waits for it: on the blocking threads, never the window's.
    m_context->spawn([](std::shared_ptr<core::session::Ringer> ringer,
                        platform::runtime::Runtime& runtime) -> boost::asio::awaitable<void> {
        auto stopping = runtime.run_blocking([ringer] { (void)ringer->stop_ring(); });
        co_await std::move(stopping);
    }(host.action_parts().get<core::session::Ringer>(), host.runtime()));
    bool was_ringing = false;
    {
        std::lock_guard lock(host.shared().state_mutex);
        was_ringing = host.shared().state.ringing.has_value();
        host.shared().state.ringing.reset();
    }
    if (was_ringing) host.notify(state::mask_ringing);
}

void DevicesController::syncNow() {
    auto node = m_context ? m_context->client<core::requests::NodeClient>() : nullptr;
    if (!node) return;
    m_context->spawn(bridge::app::sync_task(std::move(node)));
}

void DevicesController::unpair(const QString& device) {
    const auto id = parse(device);
    if (!id || !m_context) return;
    auto node = m_context->client<core::requests::NodeClient>();
    if (!node) return;
    m_context->spawn(bridge::app::unpair_task(m_context->host, std::move(node), *id));
}

void DevicesController::openLinkOnPhone(const QString& device, const QString& text) {
    const auto id = parse(device);
    if (!id || !m_context) return;
    open_on_phone(m_context->host, *id, text.toStdString());
}

bool DevicesController::isHandoffText(const QString& text) const { return is_handoff_text(text.toStdString()); }

void DevicesController::openCopiedLink() { open_copied_link(m_context ? &m_context->host : nullptr); }

void DevicesController::openPhoneStorage(const QString& device) {
    const auto id = parse(device);
    if (!id || !m_context) return;
    auto& host = m_context->host;
    std::vector<std::pair<protocol::DeviceId, std::string>> phones;
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& paired : shared.state.devices) phones.emplace_back(paired.device, paired.info.name);
    }
    // A phone whose storage is not mounted opens as an empty folder of its name.
    auto folder = phone_storage::storage_folder(m_context->data_dir, phones, *id);
    if (!folder) {
        host.app().toast(folder.error().kind == phone_storage::MountError::Kind::Unavailable
                             ? tr("Phone storage folder is not available").toStdString()
                             : folder.error().message);
        return;
    }
    // The desktop's opener is waited for, never on the GUI thread.
    m_context->spawn([](core_host::CoreHost& host, std::filesystem::path folder) -> boost::asio::awaitable<void> {
        deck::TileResult<void> opened;
        auto opening = host.runtime().run_blocking([&opened, &folder] { opened = deck::run_tool({"xdg-open", folder.string()}); });
        co_await std::move(opening);
        if (opened) {
            logging::log("vellumtide_desktop::bridge::app", logging::Level::Info, "opened a phone's storage folder",
                         {{"folder", folder.string()}});
        } else {
            // The opener's own exit code means nothing to a person: where the folder is does.
            logging::log("vellumtide_desktop::bridge::app", logging::Level::Warn, "can't open a phone's storage folder",
                         {{"folder", folder.string()}, {"error", opened.error().message}});
            const std::array<std::string, 1> args{folder.string()};
            host.app().toast(i18n::fill_args(
                qt::appsupport::translate("App", "No file manager opened the phone's folder. It is at %1."), args));
        }
    }(host, std::move(*folder)));
}

void DevicesController::listWifiNetworks() {
    if (!m_context) {
        Q_EMIT wifiNetworksListed({});
        return;
    }
    // NetworkManager answers in its own time (bounded by the listing's limit): the GUI thread does not wait.
    m_context->spawn([](core_host::CoreHost& host, QtThreadHandle gui) -> boost::asio::awaitable<void> {
        std::vector<std::string> names;
        // Named before it is awaited: g++ 12 mishandles a temporary work function inside a co_await.
        auto listing = host.runtime().run_blocking([&names] { names = hotspot::saved_profiles(); });
        co_await std::move(listing);
        QStringList networks;
        networks.reserve(static_cast<qsizetype>(names.size()));
        for (const auto& name : names) networks.append(QString::fromStdString(name));
        (void)gui.post([networks = std::move(networks)](QObject& object) {
            Q_EMIT static_cast<DevicesController&>(object).wifiNetworksListed(networks);
        });
    }(m_context->host, QtThreadHandle(this)));
}

QString DevicesController::hotspotNetwork(const QString& device) const {
    const auto id = parse(device);
    if (!id || !m_context) return {};
    return QString::fromStdString(m_hotspots->hotspot_network(*id));
}

void DevicesController::setHotspotNetwork(const QString& device, const QString& network) {
    const auto id = parse(device);
    if (!id || !m_context) return;
    m_hotspots->set_hotspot_network(*id, network.trimmed().toStdString());
    m_context->state().notify(state::mask_devices);
}

}  // namespace vellumtide::desktop::devices
