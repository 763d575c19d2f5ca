/*
 * Puts the beacon on the air in steps that each need the one before. `start` waits on the core
 * runtime for the device id and posts the finished bytes to the beacon's own thread, where
 * `publish` exports the advertisement object, asks BlueZ for its object tree and registers the
 * object with the first manager found. The export comes first because BlueZ reads the object's
 * properties over the bus when it registers it. Both calls to BlueZ are asynchronous, and a
 * failure in `publish` logs one warning and ends the chain. `exported` records that the object is
 * on the bus, for the guard in `publish` and for the destructor.
 */
#include "ble_beacon/ble_beacon.hpp"

#include "core_host/request_clients.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include "ble_beacon/advertisement.hpp"

#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "qt/thread_handle.hpp"

#include <QByteArray>
#include <QMap>
#include <QtDBus/QDBusAbstractAdaptor>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>

#include <algorithm>

namespace vellumtide::desktop::ble_beacon {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::ble_beacon";
const QString bluez = QStringLiteral("org.bluez");
const QString manager_interface = QStringLiteral("org.bluez.LEAdvertisingManager1");
const QString object_path = QStringLiteral("/app/vellumtide/beacon");

}  // namespace

void cannot_broadcast(const QString& error) {
    logging::log(log_target, logging::Level::Warn, "this PC can't broadcast its Bluetooth beacon",
                 {{"error", error.toStdString()}});
}

// Reached through the adaptor's `Release` slot. It only logs: `exported` stays set, so a later
// `publish` on the same beacon returns at its first check.
void released() {
    logging::log(log_target, logging::Level::Warn, "the Bluetooth beacon stopped",
                 {{"error", "BlueZ released the advertisement"}});
}

namespace {

/// The first object that offers the advertising manager in BlueZ's object tree; empty when none does.
QString advertising_manager(const QDBusMessage& reply) {
    // A reply without arguments has no `front()` to read, so it counts as a tree without a
    // manager.
    if (reply.arguments().isEmpty()) return {};
    const auto tree = reply.arguments().front().value<QDBusArgument>();
    QStringList found;
    // The tree maps each object path to its interfaces, and each interface to its properties. The
    // argument is a forward-only stream, so every entry is read whole, path first, even when it
    // doesn't offer the manager.
    tree.beginMap();
    while (!tree.atEnd()) {
        QDBusObjectPath path;
        QMap<QString, QVariantMap> interfaces;
        tree.beginMapEntry();
        tree >> path >> interfaces;
        tree.endMapEntry();
        if (interfaces.contains(manager_interface)) found << path.path();
    }
    tree.endMap();
    if (found.isEmpty()) return {};
    std::ranges::sort(found);  // the first adapter, hci0 before hci1, whatever order the tree came in
    return found.front();
}

}  // namespace

// Bytes 0 to 4 are the fixed head and the id's 8 bytes fill 5 to 12, which makes exactly
// `data_size` (13). A longer head needs the copy's offset and `data_size` changed with it.
std::array<std::uint8_t, data_size> beacon_data(const protocol::DeviceId& id) {
    std::array<std::uint8_t, data_size> data{'V', 'L', 'L', 'M', 1};
    std::copy_n(id.bytes().begin(), 8, data.begin() + 5);
    return data;
}

struct Beacon::Impl {
    QDBusConnection bus = QDBusConnection::systemBus();
    QObject* exported = nullptr;
};

Beacon::Beacon(QObject* parent) : QObject(parent), m_impl(std::make_unique<Impl>()) {
    // Qt can't marshal the custom map type until it is registered, so this has to come before the
    // object with the `ManufacturerData` property is exported.
    qDBusRegisterMetaType<ManufacturerData>();
}

// Takes the object off the bus while it still exists: `exported` is a child of the beacon and is
// deleted later, by the QObject base destructor.
Beacon::~Beacon() {
    if (m_impl->exported != nullptr && m_impl->bus.isConnected()) m_impl->bus.unregisterObject(object_path);
}

void Beacon::start(DesktopContext& context) {
    // The lambda captures nothing on purpose. The coroutine outlives `start` and with it the
    // closure, while parameters are kept in the coroutine's own frame. `host` is kept as a
    // reference, so the host must outlive the wait.
    auto waiting = [](core_host::CoreHost& host, qt::QtThreadHandle beacon) -> boost::asio::awaitable<void> {
        auto asking = host.node();
        if (!co_await std::move(asking)) co_return;  // the core failed: no beacon, and its failure is logged elsewhere
        const auto data = beacon_data(client_of<core::requests::NodeClient>(host)->own_id());
        (void)beacon.post([data](QObject& object) { static_cast<Beacon&>(object).publish(data); });
    };
    context.spawn(waiting(context.host, qt::QtThreadHandle(this)));
}

void Beacon::publish(const std::array<std::uint8_t, data_size>& data) {
    if (m_impl->exported != nullptr) return;
    if (!m_impl->bus.isConnected()) return cannot_broadcast(QStringLiteral("no system bus"));
    // The adaptor is a child of `owner`, so deleting `owner` deletes both. The byte array copies
    // `data`, which needn't outlive this call.
    auto* owner = new QObject(this);
    new Advertisement(owner, company_id, QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
    // On failure `exported` stays null, so the destructor has nothing to unregister and a later
    // `publish` may try again.
    if (!m_impl->bus.registerObject(object_path, owner, QDBusConnection::ExportAdaptors)) {
        delete owner;
        return cannot_broadcast(QStringLiteral("the advertisement could not be put on the bus"));
    }
    // Set before BlueZ has answered, so a second `publish` during the calls does nothing and the
    // destructor unregisters the object even if BlueZ refuses it.
    m_impl->exported = owner;
    const auto tree = QDBusMessage::createMethodCall(bluez, QStringLiteral("/"),
                                                     QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                     QStringLiteral("GetManagedObjects"));
    // The watcher is a child of the beacon and the beacon is the connection's context, so an
    // answer that comes after its destruction runs no handler.
    auto* listing = new QDBusPendingCallWatcher(m_impl->bus.asyncCall(tree), this);
    connect(listing, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) return cannot_broadcast(reply.errorMessage());
        const QString manager = advertising_manager(reply);
        if (manager.isEmpty()) return cannot_broadcast(QStringLiteral("no Bluetooth adapter can advertise"));
        auto registering = QDBusMessage::createMethodCall(bluez, manager, manager_interface,
                                                          QStringLiteral("RegisterAdvertisement"));
        // The path is wrapped as a D-Bus object path because a plain string would have another
        // signature. The empty map is the call's options.
        registering << QVariant::fromValue(QDBusObjectPath(object_path)) << QVariantMap();
        auto* asked = new QDBusPendingCallWatcher(m_impl->bus.asyncCall(registering), this);
        connect(asked, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            const QDBusMessage answer = done->reply();
            if (answer.type() == QDBusMessage::ErrorMessage) return cannot_broadcast(answer.errorMessage());
            logging::log(log_target, logging::Level::Info, "broadcasting the Bluetooth beacon");
        });
    });
}

}  // namespace vellumtide::desktop::ble_beacon
