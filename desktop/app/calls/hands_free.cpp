/*
 * Finds out whether the followed phone can play its calls through this PC over Bluetooth, and
 * connects that audio on request, by asking BlueZ over the system bus. A BlueZ signal, a newly
 * followed phone and the end of a connection attempt all lead to `probe`, which fetches the whole
 * object tree; `read_tree` turns it into plain structs, `read_status` judges them and `settle`
 * publishes a result that differs. `follow` raises a generation number, so late replies about an
 * earlier phone are dropped. Nothing is asked of BlueZ until `follow` has been given at least one
 * name.
 */
#include "calls/hands_free.hpp"

#include "base/logging.hpp"

#include <QCoreApplication>
#include <QMap>
#include <QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusServiceWatcher>

#include <algorithm>

namespace vellumtide::desktop::calls {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::hands_free";
const QString bluez = QStringLiteral("org.bluez");
const QString adapter_interface = QStringLiteral("org.bluez.Adapter1");
const QString device_interface = QStringLiteral("org.bluez.Device1");
// BlueZ is the PC's own service, but what it lists comes from radios nearby: held to a size either way.
constexpr qsizetype max_devices = 256;
constexpr qsizetype max_text = 256;
// Paging a phone and setting up the link takes seconds; BlueZ gives up on its own well before this.
constexpr int connect_limit_ms = 45'000;

QString tr(const char* text) { return QCoreApplication::translate("Calls", text); }

// Cuts before filtering, so the work is bounded however long the text is: 300 characters become
// 256, and fewer once control characters such as line breaks are gone.
QString clean(QString text) {
    text.truncate(max_text);
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return text.trimmed();
}

// An empty reply gives an empty tree, which `read_status` treats as a PC without Bluetooth.
BluetoothTree read_tree(const QDBusMessage& reply) {
    BluetoothTree tree;
    if (reply.arguments().isEmpty()) return tree;
    const auto objects = reply.arguments().front().value<QDBusArgument>();
    objects.beginMap();
    while (!objects.atEnd()) {
        QDBusObjectPath path;
        QMap<QString, QVariantMap> interfaces;
        objects.beginMapEntry();
        objects >> path >> interfaces;
        objects.endMapEntry();
        if (const auto adapter = interfaces.find(adapter_interface); adapter != interfaces.end()) {
            tree.adapters.push_back({path.path(), adapter->value(QStringLiteral("Powered")).toBool()});
        }
        const auto device = interfaces.find(device_interface);
        // The map entry is already closed here, so skipping is fine for the reader's position.
        // Past the device limit the walk still goes on, because an adapter may be listed after the
        // devices.
        if (device == interfaces.end() || std::ssize(tree.devices) >= max_devices) continue;
        BluetoothDevice d;
        d.path = path.path();
        d.adapter = qvariant_cast<QDBusObjectPath>(device->value(QStringLiteral("Adapter"))).path();
        d.name = clean(device->value(QStringLiteral("Name")).toString());
        d.alias = clean(device->value(QStringLiteral("Alias")).toString());
        d.paired = device->value(QStringLiteral("Paired")).toBool();
        d.connected = device->value(QStringLiteral("Connected")).toBool();
        const auto uuids = device->value(QStringLiteral("UUIDs"));
        // The list can arrive still marshalled or already as strings; both forms are read.
        d.uuids = uuids.canConvert<QDBusArgument>() ? qdbus_cast<QStringList>(uuids.value<QDBusArgument>())
                                                    : uuids.toStringList();
        d.uuids = d.uuids.mid(0, 64);
        tree.devices.push_back(std::move(d));
    }
    objects.endMap();
    return tree;
}

}  // namespace

// The result points into `tree` and is good only as long as the tree is. Names match whole,
// ignoring case and outer spaces: "my phone " finds "My Phone". A blank alias or name matches
// nothing, and the first match in the tree's order wins.
const BluetoothDevice* find_phone(const BluetoothTree& tree, const QStringList& names) {
    const auto same = [&](const QString& text) {
        const auto t = text.trimmed();
        return !t.isEmpty() &&
               std::ranges::any_of(names, [&](const QString& n) { return n.trimmed().compare(t, Qt::CaseInsensitive) == 0; });
    };
    for (const auto& d : tree.devices) {
        const bool on_adapter = std::ranges::any_of(tree.adapters, [&](const auto& a) { return a.path == d.adapter; });
        if (d.paired && on_adapter && (same(d.alias) || same(d.name))) return &d;
    }
    return nullptr;
}

HandsFreeStatus read_status(const BluetoothTree& tree, const QString& name, const QStringList& names) {
    HandsFreeStatus status;
    // No adapter: this PC has no Bluetooth to speak of, and the banner stays away.
    if (tree.adapters.empty()) return status;
    const auto* phone = find_phone(tree, names);
    // A matched phone is judged by its own adapter, otherwise any powered one will do. With one
    // adapter off and another on, a phone paired on the first gives "Bluetooth is off", while no
    // matching phone gives the advice to pair.
    const auto adapter = phone ? std::ranges::find(tree.adapters, phone->adapter, &BluetoothAdapter::path)
                               : std::ranges::find_if(tree.adapters, &BluetoothAdapter::powered);
    if (adapter == tree.adapters.end() || !adapter->powered) {
        status.detail = tr("Bluetooth is off on this PC. Turn it on to hear calls here.");
        return status;
    }
    if (phone == nullptr) {
        status.detail = tr("Pair %1 with this PC over Bluetooth to hear its calls here.").arg(name);
        return status;
    }
    // Set before the profile check: a phone without call audio keeps its path but stays
    // unavailable, so `connect_audio` refuses it.
    status.device_path = phone->path;
    if (!phone->uuids.contains(QString::fromLatin1(hands_free_gateway_uuid), Qt::CaseInsensitive)) {
        status.detail = tr("%1 is paired over Bluetooth but doesn't offer its call audio.").arg(name);
        return status;
    }
    status.connected = phone->connected;
    status.available = !phone->connected;
    status.detail = phone->connected ? tr("Calls on %1 play through this PC.").arg(name)
                                     : tr("%1 is paired over Bluetooth. Connect to hear its calls on this PC.").arg(name);
    return status;
}

struct HandsFree::Impl {
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusServiceWatcher* watcher = nullptr;
    // True while a tree request is out; there is at most one at a time.
    bool probing = false;
    // Set by requests that come while one is out. However many come, a single further read
    // follows.
    bool probe_again = false;
    // Keeps the "no Bluetooth" log line to one until BlueZ answers properly again.
    bool said_missing = false;
};

HandsFree::HandsFree(QObject* parent) : QObject(parent), m_impl(std::make_unique<Impl>()) {
    auto& bus = m_impl->bus;
    if (!bus.isConnected()) return;
    // BlueZ starting, stopping, or changing an adapter or a device: read again.
    m_impl->watcher = new QDBusServiceWatcher(bluez, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(m_impl->watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { probe(); });
    for (const auto& [interface, member] :
         {std::pair{"org.freedesktop.DBus.Properties", "PropertiesChanged"},
          std::pair{"org.freedesktop.DBus.ObjectManager", "InterfacesAdded"},
          std::pair{"org.freedesktop.DBus.ObjectManager", "InterfacesRemoved"}}) {
        // The empty path takes the signal from every BlueZ object. The slot is looked up by its
        // text at run time, so renaming `tree_changed` still compiles and shows up only as this
        // warning.
        if (!bus.connect(bluez, QString(), QString::fromLatin1(interface), QString::fromLatin1(member), this,
                         SLOT(tree_changed())))
            logging::log(log_target, logging::Level::Warn, "can't follow BlueZ's changes",
                         {{"signal", member}, {"error", bus.lastError().message().toStdString()}});
    }
}

// Defined here because `Impl` is a complete type only in this file.
HandsFree::~HandsFree() = default;

void HandsFree::tree_changed() { probe(); }

// Drops everything known of the earlier phone before asking anew. Empty `names` end the following:
// the status goes blank and `probe` returns at once.
void HandsFree::follow(const QString& name, const QStringList& names) {
    ++m_generation;
    m_name = name;
    m_names = names;
    m_connecting = false;
    m_failure.clear();
    settle({});
    probe();
}

void HandsFree::probe() {
    if (m_names.isEmpty()) return;
    if (!m_impl->bus.isConnected()) {
        if (!std::exchange(m_impl->said_missing, true))
            logging::log(log_target, logging::Level::Info, "no system bus: no Bluetooth call audio");
        return;
    }
    if (m_impl->probing) {
        m_impl->probe_again = true;
        return;
    }
    m_impl->probing = true;
    const auto ask = QDBusMessage::createMethodCall(bluez, QStringLiteral("/"),
                                                    QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                    QStringLiteral("GetManagedObjects"));
    auto* watch = new QDBusPendingCallWatcher(m_impl->bus.asyncCall(ask), this);
    QObject::connect(watch, &QDBusPendingCallWatcher::finished, this, [this, generation = m_generation](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Cleared even for an outdated reply; otherwise every later `probe` would only set
        // `probe_again` and wait for ever.
        m_impl->probing = false;
        const QDBusMessage reply = w->reply();
        if (generation == m_generation) {
            if (reply.type() == QDBusMessage::ErrorMessage) {
                if (!std::exchange(m_impl->said_missing, true))
                    logging::log(log_target, logging::Level::Info, "no Bluetooth call audio",
                                 {{"error", reply.errorMessage().toStdString()}});
                settle({});
            } else {
                m_impl->said_missing = false;
                auto status = read_status(read_tree(reply), m_name, m_names);
                // A failure message outlives later reads until the phone is connected or can't be
                // found on a powered adapter.
                if (status.connected || status.device_path.isEmpty()) m_failure.clear();
                // BlueZ's signals can cause a read in the middle of connecting; without this the
                // text would fall back to the invitation to connect.
                if (m_connecting && status.available) status.detail = tr("Connecting to %1…").arg(m_name);
                else if (!m_failure.isEmpty() && status.available) status.detail = m_failure;
                settle(std::move(status));
            }
        }
        // If `follow` was called while this request was out, its own read was put off and starts
        // here.
        if (std::exchange(m_impl->probe_again, false)) probe();
    });
}

void HandsFree::connect_audio() {
    if (m_connecting || !m_status.available || m_status.device_path.isEmpty()) return;
    // Set before `settle`, whose signal may lead a listener to call this again; the check above
    // then stops a second attempt.
    m_connecting = true;
    m_failure.clear();
    logging::log(log_target, logging::Level::Info, "connecting the call audio over Bluetooth");
    auto status = m_status;
    status.detail = tr("Connecting to %1…").arg(m_name);
    settle(std::move(status));
    auto ask = QDBusMessage::createMethodCall(bluez, m_status.device_path, device_interface,
                                              QStringLiteral("ConnectProfile"));
    ask << QString::fromLatin1(hands_free_gateway_uuid);
    auto* watch = new QDBusPendingCallWatcher(m_impl->bus.asyncCall(ask, connect_limit_ms), this);
    QObject::connect(watch, &QDBusPendingCallWatcher::finished, this, [this, generation = m_generation](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // `follow` has already reset `m_connecting` and the failure, which now belong to another
        // phone.
        if (generation != m_generation) return;
        m_connecting = false;
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const auto error = clean(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
            logging::log(log_target, logging::Level::Warn, "can't connect the call audio over Bluetooth",
                         {{"error", error.toStdString()}});
            // Both values go in with one `arg` call, so a "%2" inside the phone's name is not
            // replaced by the error.
            m_failure = tr("Couldn't connect to %1: %2").arg(m_name, error);
        } else {
            logging::log(log_target, logging::Level::Info, "the call audio is connected over Bluetooth");
        }
        // The outcome is shown by a fresh read: success as BlueZ reports it, failure through
        // `m_failure`.
        probe();
    });
}

// The one place `m_status` changes. An equal status is neither logged nor signalled, so BlueZ's
// frequent property changes don't reach listeners unless the result differs.
void HandsFree::settle(HandsFreeStatus status) {
    if (status == m_status) return;
    m_status = std::move(status);
    logging::log(log_target, logging::Level::Info, "Bluetooth call audio",
                 {{"state", m_status.connected ? "connected" : m_status.available ? "ready" : "unavailable"},
                  {"detail", m_status.detail.toStdString()}});
    Q_EMIT changed();
}

}  // namespace vellumtide::desktop::calls
