// Reads the desktop portal's settings and the power-profiles daemon's profile over D-Bus. Each bus connection
// belongs to the watcher's thread; a service that does not answer within `call_limit_ms` counts as absent, so a
// stalled bus only delays what the watcher reports, never the window.

#include "appearance/desktop_appearance.hpp"

#include "base/logging.hpp"

#include "vellumtide/windows/appearance.hpp"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusServiceWatcher>
#include <QtDBus/QDBusVariant>

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cmath>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::appearance {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::appearance";
// The limit holds for each call. A full reading makes up to four calls one after another, so
// silent services can hold it up for about 8 seconds.
constexpr int call_limit_ms = 2000;

// Qt keeps connections by name for the whole process; the destructor uses these same names to
// close what `connect_buses` opened.
const QString session_connection = QStringLiteral("vellumtide-appearance");
const QString system_connection = QStringLiteral("vellumtide-appearance-system");

const QString portal_service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portal_path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings_interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance_namespace = QStringLiteral("org.freedesktop.appearance");
const QString color_scheme_key = QStringLiteral("color-scheme");
const QString accent_color_key = QStringLiteral("accent-color");
// GTK's gtk-enable-animations follows GNOME's key; the portal offers it under GNOME's namespace.
const QString gnome_interface_namespace = QStringLiteral("org.gnome.desktop.interface");
const QString animations_key = QStringLiteral("enable-animations");

const QString properties_interface = QStringLiteral("org.freedesktop.DBus.Properties");
// The daemon's first name, which Debian 12's carries; later releases answer to the second as well.
const QString profiles_service = QStringLiteral("net.hadess.PowerProfiles");
const QString profiles_path = QStringLiteral("/net/hadess/PowerProfiles");
const QString active_profile = QStringLiteral("ActiveProfile");
const QString power_saver_profile = QStringLiteral("power-saver");

/// A value as the portal sends it: `Read` wraps it in one variant more than `SettingChanged` does.
QVariant unwrapped(QVariant value) {
    // A `Read` reply holding variant(variant(1)) takes two rounds and a signal's variant(1) takes
    // one. The bound of 4 ends the loop whatever the service nests.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

// The type must be exactly bool, because `toBool` would also turn numbers and text into an answer.
std::optional<bool> bool_of(const QVariant& value) {
    if (value.typeId() != QMetaType::Bool) return std::nullopt;
    return value.toBool();
}

std::optional<QVariant> call_value(const QDBusConnection& bus, const QString& service, const QString& path,
                                   const QString& interface, const QString& method, const QVariantList& args) {
    auto message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    // `Block` waits without running an event loop, so no slot of the worker can run in the middle
    // of a reading. A timeout or a D-Bus error comes back as a message of another type and becomes
    // none below.
    const QDBusMessage reply = QDBusConnection(bus).call(message, QDBus::Block, call_limit_ms);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return unwrapped(reply.arguments().front());
}

std::string text_of(const std::optional<bool>& value) { return value ? (*value ? "on" : "off") : "unknown"; }

}  // namespace

DesktopAppearance stand_in_appearance() {
    namespace pw = platform::windows;
    const auto folder = pw::default_registry_folder();
    // The three switches start as a definite off, not as none, so a missing registry still gives a
    // full answer. The accent has no source here and stays none.
    DesktopAppearance stand_in{.dark = false, .reduce_motion = false, .power_saver = false, .accent = std::nullopt};
    if (!folder) return stand_in;
    const pw::Registry registry(*folder);
    stand_in.dark = pw::apps_use_dark_theme(registry);
    stand_in.reduce_motion = pw::client_area_animations_off(registry);
    stand_in.power_saver = pw::battery_saver_on(registry);
    return stand_in;
}

ShownAppearance shown_appearance(const DesktopAppearance& desktop, const DesktopAppearance& stand_in) {
    const auto pick = [](const std::optional<bool>& own, const std::optional<bool>& below) {
        return own.value_or(below.value_or(false));
    };
    return {.dark = pick(desktop.dark, stand_in.dark),
            .reduce_motion = pick(desktop.reduce_motion, stand_in.reduce_motion),
            .power_saver = pick(desktop.power_saver, stand_in.power_saver)};
}

std::optional<std::uint32_t> accent_of_color(const QVariant& value) {
    const QVariant v = unwrapped(value);
    if (!v.canConvert<QDBusArgument>()) return std::nullopt;
    // The const matters: `QDBusArgument` has const overloads of `beginStructure` and
    // `endStructure` for reading, and non-const ones for writing.
    const auto argument = v.value<QDBusArgument>();
    // Checked before extraction, which assumes a structure of exactly three doubles.
    if (argument.currentSignature() != QStringLiteral("(ddd)")) return std::nullopt;
    double channels[3] = {};
    argument.beginStructure();
    argument >> channels[0] >> channels[1] >> channels[2];
    argument.endStructure();
    std::uint32_t colour = 0;
    for (const double channel : channels) {
        // NaN fails both comparisons and is refused with the rest.
        if (!(channel >= 0.0 && channel <= 1.0)) return std::nullopt;
        // Each channel pushes the earlier ones up by eight bits, so the first ends in the highest
        // byte. For (1.0, 0.5, 0.0) the steps are 255, 128 (127.5 rounded away from zero) and 0,
        // giving 0xFF8000.
        colour = colour << 8 | static_cast<std::uint32_t>(std::lround(channel * 255.0));
    }
    return colour;
}

std::optional<bool> dark_of_color_scheme(const QVariant& value) {
    const QVariant v = unwrapped(value);
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    // `toUInt` also succeeds for a bool or for numeric text: true would become 1 and read as dark.
    // Both types are refused even when the conversion worked.
    if (!ok || v.typeId() == QMetaType::Bool || v.typeId() == QMetaType::QString) return std::nullopt;
    return scheme == 1;
}

// Does the bus work on the watcher's thread. A full reading and the two signal slots each build a
// complete `DesktopAppearance` and hand it to `publish`, which drops repeats. The state has no
// lock, so its methods must run on that one thread.
class DesktopAppearanceWatcher::Worker : public QObject {
    Q_OBJECT
public:
    explicit Worker(Changed changed) : m_changed(std::move(changed)) {}

    void connect_buses() {
        // Only buses the environment names or the system's own: a guessed address stalls the process's buses.
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            m_session = std::make_unique<QDBusConnection>(
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, session_connection));
            if (m_session->isConnected()) {
                // Qt D-Bus delivers bus signals only to slots named by their signatures.
                // From any sender on the user's own bus: a portal that restarts has a new unique name.
                if (!m_session->connect(QString(), portal_path, settings_interface, QStringLiteral("SettingChanged"),
                                        this, SLOT(setting_changed(QDBusMessage))))
                    logging::log(log_target, logging::Level::Warn, "can't follow the desktop portal's settings",
                                 {{"error", m_session->lastError().message().toStdString()}});
                watch(*m_session, portal_service);
            } else {
                // A null pointer stands for an unusable bus: `read_all` tests only the pointer
                // before it makes calls.
                m_session.reset();
            }
        }
        // Independent of the session bus: the power profile is followed even when no session bus
        // was reached.
        m_system = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SystemBus, system_connection));
        if (m_system->isConnected()) {
            if (!m_system->connect(QString(), profiles_path, properties_interface, QStringLiteral("PropertiesChanged"),
                                   this, SLOT(properties_changed(QDBusMessage))))
                logging::log(log_target, logging::Level::Warn, "can't follow the power profile",
                             {{"error", m_system->lastError().message().toStdString()}});
            watch(*m_system, profiles_service);
        } else {
            m_system.reset();
        }
        // Reads last, once the signals are subscribed. A change made during the reading then still
        // arrives as a signal; reading first would leave a gap in which it could be lost.
        read_all();
    }

    void read_all() {
        // Starts empty and not from `m_known`, so a service that has gone away leaves none behind
        // instead of its last answer.
        DesktopAppearance now;
        if (m_session) {
            if (const auto scheme = read_setting(appearance_namespace, color_scheme_key))
                now.dark = dark_of_color_scheme(*scheme);
            if (const auto animations = read_setting(gnome_interface_namespace, animations_key)) {
                // The setting says whether animations are on, the field whether they are reduced,
                // so it is inverted. A value that isn't a bool leaves the field none.
                if (const auto on = bool_of(*animations)) now.reduce_motion = !*on;
            }
            if (const auto accent = read_setting(appearance_namespace, accent_color_key))
                now.accent = accent_of_color(*accent);
        }
        if (m_system) now.power_saver = read_power_saver();
        publish(now);
    }

public Q_SLOTS:
    // SettingChanged(s namespace, s key, v value).
    void setting_changed(const QDBusMessage& message) {
        const auto args = message.arguments();
        if (args.size() != 3) return;
        const QString group = args[0].toString();
        const QString key = args[1].toString();
        const QVariant value = unwrapped(args[2]);
        DesktopAppearance now = m_known;
        if (group == appearance_namespace && key == color_scheme_key) {
            now.dark = dark_of_color_scheme(value);
        } else if (group == appearance_namespace && key == accent_color_key) {
            now.accent = accent_of_color(value);
        } else if (group == gnome_interface_namespace && key == animations_key) {
            const auto on = bool_of(value);
            now.reduce_motion = on ? std::optional<bool>(!*on) : std::nullopt;
        } else {
            // The portal signals changes of other settings through the same signal; they end here
            // without a publish.
            return;
        }
        publish(now);
    }

    // PropertiesChanged(s interface, a{sv} changed, as invalidated).
    void properties_changed(const QDBusMessage& message) {
        const auto args = message.arguments();
        // The first argument names the interface whose properties changed. The daemon's interface
        // has the same name as its service, so one constant serves for both.
        if (args.size() != 3 || args[0].toString() != profiles_service) return;
        // Containers inside a D-Bus message arrive still packed as a `QDBusArgument`; `qdbus_cast`
        // unpacks them.
        const auto changed = qdbus_cast<QVariantMap>(args[1]);
        const auto invalidated = qdbus_cast<QStringList>(args[2]);
        DesktopAppearance now = m_known;
        // The new value is used when the signal carries it: "power-saver" gives true, any other
        // profile false. A property that is only listed as invalidated comes without a value and
        // has to be fetched with a call.
        if (const auto it = changed.find(active_profile); it != changed.end()) {
            now.power_saver = unwrapped(*it).toString() == power_saver_profile;
        } else if (invalidated.contains(active_profile)) {
            now.power_saver = read_power_saver();
        } else {
            return;
        }
        publish(now);
    }

private:
    void watch(const QDBusConnection& bus, const QString& service) {
        auto watcher = std::make_unique<QDBusServiceWatcher>(service, bus, QDBusServiceWatcher::WatchForOwnerChange);
        // A portal or daemon that starts, restarts or ends is read again: what it said before is no longer so.
        QObject::connect(watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { read_all(); });
        // Kept for the worker's lifetime, because destroying a service watcher ends its
        // notifications.
        m_watchers.push_back(std::move(watcher));
    }

    // Needs `m_session` to be set; callers check it first. An unknown key, an error and a timeout
    // all give none.
    std::optional<QVariant> read_setting(const QString& group, const QString& key) const {
        return call_value(*m_session, portal_service, portal_path, settings_interface, QStringLiteral("Read"),
                          {group, key});
    }

    // Needs `m_system` to be set. `properties_changed` may call it freely, since its signal comes
    // only over that connection.
    std::optional<bool> read_power_saver() const {
        const auto profile = call_value(*m_system, profiles_service, profiles_path, properties_interface,
                                        QStringLiteral("Get"), {profiles_service, active_profile});
        if (!profile || profile->typeId() != QMetaType::QString) return std::nullopt;
        return profile->toString() == power_saver_profile;
    }

    void publish(const DesktopAppearance& now) {
        // The first result goes out even if it equals the empty `m_known`, so the callback hears
        // once that nothing answered. After that only differences pass.
        if (m_published && now == m_known) return;
        m_published = true;
        m_known = now;
        logging::log(log_target, logging::Level::Info, "desktop appearance",
                     {{"dark", text_of(now.dark)},
                      {"reduce_motion", text_of(now.reduce_motion)},
                      {"power_saver", text_of(now.power_saver)}});
        // Runs on the worker's thread, after `m_known` is updated; a slow callback delays the next
        // signal.
        if (m_changed) m_changed(now);
    }

    Changed m_changed;
    std::unique_ptr<QDBusConnection> m_session;
    std::unique_ptr<QDBusConnection> m_system;
    std::vector<std::unique_ptr<QDBusServiceWatcher>> m_watchers;
    // The last published state: what a new result is compared with, and what the signal slots
    // build on.
    DesktopAppearance m_known;
    bool m_published = false;
};

std::unique_ptr<DesktopAppearanceWatcher> DesktopAppearanceWatcher::start(Changed changed) {
    // The constructor is private, which `std::make_unique` can't reach, hence the plain `new`.
    std::unique_ptr<DesktopAppearanceWatcher> self(new DesktopAppearanceWatcher());
    // The connecting and the first reading are handed over as the thread's start job, so their
    // blocking calls don't hold up the caller.
    self->m_thread.start(new Worker(std::move(changed)), QStringLiteral("desktop appearance"),
                         [](Worker& worker) { worker.connect_buses(); });
    return self;
}

DesktopAppearanceWatcher::~DesktopAppearanceWatcher() {
    // The thread stops before the names are released, so the worker isn't in the middle of a call
    // on a connection being closed.
    m_thread.stop();
    QDBusConnection::disconnectFromBus(session_connection);
    QDBusConnection::disconnectFromBus(system_connection);
}

// Only queues the reading and returns. `publish` drops an unchanged result, so a caller must not
// wait for a callback after each refresh.
void DesktopAppearanceWatcher::refresh() {
    (void)m_thread.post([](Worker& worker) { worker.read_all(); });
}

}  // namespace vellumtide::desktop::appearance

#include "desktop_appearance.moc"
