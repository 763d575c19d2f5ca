/*
 * Asks NetworkManager over the system bus about saved Wi-Fi profiles and the networks in range,
 * and has it scan or activate a profile. Nearly all requests go through call, which turns any
 * failure into an empty optional, so the readers built on it (property, wifi_devices,
 * wifi_profiles) treat a failed request as nothing found. connect sends its own message instead,
 * because it reports the error's name. Nothing is cached: each public function asks again, so an
 * answer reflects the moment of the call and costs several blocking round trips.
 */
#include "hotspot/network_manager.hpp"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>

#include <algorithm>
#include <optional>

namespace vellumtide::desktop::hotspot {
namespace {

const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString manager_path = QStringLiteral("/org/freedesktop/NetworkManager");
const QString settings_path = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString device_interface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString wireless_interface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
constexpr uint device_type_wifi = 2;
constexpr uint active_state_activated = 2;
// NetworkManager's reply limit: a bus call that hangs must not hold a join's thread for long.
constexpr int call_limit_ms = 10'000;

QDBusConnection bus() { return QDBusConnection::systemBus(); }

// Blocks until the reply or the time limit. An error reply and a timeout both give nullopt, so
// callers can't tell them apart. Qt derives the D-Bus signature from the types inside args, so
// these must match what the method expects.
std::optional<QDBusMessage> call(const QString& path, const QString& interface, const QString& method,
                                 const QVariantList& args = {}) {
    auto message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    QDBusMessage reply = bus().call(message, QDBus::Block, call_limit_ms);
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply;
}

// Get wraps its result in a D-Bus variant, which is unwrapped here so that callers can convert the
// plain value directly.
std::optional<QVariant> property(const QString& path, const QString& interface, const QString& name) {
    const auto reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                            {interface, name});
    if (!reply || reply->arguments().isEmpty()) return std::nullopt;
    return reply->arguments().front().value<QDBusVariant>().variant();
}

// Takes an array of object paths in either form Qt may deliver it: a QDBusArgument still to be
// read element by element, or a list already converted. A value of another type gives an empty
// list.
std::vector<QString> paths_of(const QVariant& value) {
    std::vector<QString> out;
    if (value.canConvert<QDBusArgument>()) {
        const auto arg = value.value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QDBusObjectPath path;
            arg >> path;
            out.push_back(path.path());
        }
        arg.endArray();
    } else if (value.canConvert<QList<QDBusObjectPath>>()) {
        for (const auto& p : value.value<QList<QDBusObjectPath>>()) out.push_back(p.path());
    }
    return out;
}

std::vector<QString> wifi_devices() {
    const auto reply = call(manager_path, service, QStringLiteral("GetDevices"));
    if (!reply || reply->arguments().isEmpty()) return {};
    std::vector<QString> out;
    for (const auto& path : paths_of(reply->arguments().front())) {
        const auto type = property(path, device_interface, QStringLiteral("DeviceType"));
        // A device whose type can't be read is left out, just like one that isn't Wi-Fi.
        if (type && type->toUInt() == device_type_wifi) out.push_back(path);
    }
    return out;
}

// The id is the profile's name and the ssid is the network's, and the two may differ. Profiles are
// looked up and matched to active connections by id, while access points are matched by ssid.
struct Profile {
    QString path;
    std::string id;
    QByteArray ssid;
};

// Costs one call for the list and one more for each saved connection of any type, since the type
// is known only from the settings. With 30 saved connections that is 31 round trips.
std::vector<Profile> wifi_profiles() {
    const auto reply = call(settings_path, QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                            QStringLiteral("ListConnections"));
    if (!reply || reply->arguments().isEmpty()) return {};
    std::vector<Profile> out;
    for (const auto& path : paths_of(reply->arguments().front())) {
        const auto got = call(path, QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection"),
                              QStringLiteral("GetSettings"));
        // One unreadable profile is skipped so that it doesn't hide the others.
        if (!got || got->arguments().isEmpty()) continue;
        const auto settings = qdbus_cast<QMap<QString, QVariantMap>>(got->arguments().front());
        const QVariantMap connection = settings.value(QStringLiteral("connection"));
        if (connection.value(QStringLiteral("type")).toString() != QStringLiteral("802-11-wireless")) continue;
        const QVariant ssid = settings.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("ssid"));
        out.push_back({path, connection.value(QStringLiteral("id")).toString().toStdString(), ssid.toByteArray()});
    }
    return out;
}

// The comparison is exact, including case. Where several profiles share an id, the first one
// listed wins.
std::optional<Profile> profile_named(const std::string& name) {
    for (auto& p : wifi_profiles())
        if (p.id == name) return p;
    return std::nullopt;
}

}  // namespace

bool available() {
    const auto* names = bus().interface();
    // The null check has to come before isServiceRegistered, which is called through that pointer.
    // A failed query gives a default value of false.
    return bus().isConnected() && names != nullptr && names->isServiceRegistered(service).value();
}

std::vector<std::string> saved_profiles() {
    std::vector<std::string> names;
    for (const auto& p : wifi_profiles())
        if (!p.id.empty()) names.push_back(p.id);
    // unique removes only neighbouring repeats, so the names must be sorted first.
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Looks at the Wi-Fi devices in turn, first at the active connection and then at the visible
// access points. Connected returns at once, but a match in range is only noted, because a later
// device may still turn out to be connected.
NetworkState network_state(const std::string& name) {
    if (!available()) return NetworkState::Absent;
    const auto profile = profile_named(name);
    if (!profile) return NetworkState::Absent;
    bool in_range = false;
    for (const auto& device : wifi_devices()) {
        if (const auto active = property(device, device_interface, QStringLiteral("ActiveConnection"))) {
            const QString path = active->value<QDBusObjectPath>().path();
            // NetworkManager gives the path "/" for a device with no active connection, so there
            // is nothing to ask about.
            if (!path.isEmpty() && path != QStringLiteral("/")) {
                const QString active_interface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
                const auto id = property(path, active_interface, QStringLiteral("Id"));
                const auto state = property(path, active_interface, QStringLiteral("State"));
                // The state has to be activated as well: a connection that is still being set up
                // has the right id but isn't usable yet.
                if (id && state && id->toString().toStdString() == name && state->toUInt() == active_state_activated)
                    return NetworkState::Connected;
            }
        }
        const auto points = call(device, wireless_interface, QStringLiteral("GetAllAccessPoints"));
        if (!points || points->arguments().isEmpty()) continue;
        for (const auto& point : paths_of(points->arguments().front())) {
            const auto ssid = property(point, QStringLiteral("org.freedesktop.NetworkManager.AccessPoint"),
                                       QStringLiteral("Ssid"));
            // An SSID is a string of bytes with no fixed encoding, so the raw bytes are compared,
            // not text.
            if (ssid && ssid->toByteArray() == profile->ssid) in_range = true;
        }
    }
    return in_range ? NetworkState::Connectable : NetworkState::Absent;
}

void request_scan() {
    for (const auto& device : wifi_devices())
        (void)call(device, wireless_interface, QStringLiteral("RequestScan"), {QVariantMap()});
}

// Returns once NetworkManager has accepted the request, which is before the connection is up; a
// caller that needs to know polls network_state, as join does. The checks run from the general to
// the specific, so the error names the first thing that is missing.
std::expected<void, WifiError> connect(const std::string& name) {
    using Kind = WifiError::Kind;
    if (!available()) return std::unexpected(WifiError{Kind::Unavailable, "Wi-Fi isn't available"});
    const auto devices = wifi_devices();
    if (devices.empty()) return std::unexpected(WifiError{Kind::NoAdapter, "no Wi-Fi adapter"});
    const auto profile = profile_named(name);
    if (!profile) return std::unexpected(WifiError{Kind::NoProfile, "no saved Wi-Fi profile named " + name});
    auto message = QDBusMessage::createMethodCall(service, manager_path, service, QStringLiteral("ActivateConnection"));
    // The arguments are the profile, the device and a specific access point, each sent as an
    // object path because a plain string would have the wrong signature. "/" as the last one
    // leaves the choice of access point to NetworkManager.
    message.setArguments({QVariant::fromValue(QDBusObjectPath(profile->path)),
                          QVariant::fromValue(QDBusObjectPath(devices.front())),
                          QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
    const QDBusMessage reply = bus().call(message, QDBus::Block, call_limit_ms);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::unexpected(
            WifiError{Kind::Refused, "ActivateConnection failed (" + reply.errorName().toStdString() + ")"});
    return {};
}

}  // namespace vellumtide::desktop::hotspot
