/*
 * Shows a phone's media session on the session bus as an MPRIS player, and turns the calls that
 * player gets into commands for the phone. update() leaves the newest session as pending and
 * queues apply() on the service's own thread, which makes it the shown one, takes or gives up the
 * bus name and signals the change. Bus calls are answered from the shown session under its lock,
 * with the position worked out when asked. start() queues the bus connection before an update can
 * be queued, and stop() ends the thread before it drops the connection.
 */
#include "media/phone_player.hpp"

#include "base/logging.hpp"
#include "base/mpris.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace vellumtide::desktop::media {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::media";
// The connection is opened and dropped by this name, so connect_bus() and stop() must use the same
// one.
const QString connection_name = QStringLiteral("vellumtide-media-controls");
const QString object_path = QString::fromLatin1(mpris::object_path);
const QString root_interface = QString::fromLatin1(mpris::root_interface);
const QString player_interface = QString::fromLatin1(mpris::player_interface);
const QString properties_interface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectable_interface = QStringLiteral("org.freedesktop.DBus.Introspectable");

// Holds interfaces only, since Qt puts the enclosing node around them. The properties listed must
// stay in step with the keys of root_properties() and player_properties(), which answer for them.
const char* const introspection = R"(
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" type="x" name="Offset"/></method>
    <method name="SetPosition"><arg direction="in" type="o" name="TrackId"/><arg direction="in" type="x" name="Position"/></method>
    <method name="OpenUri"><arg direction="in" type="s" name="Uri"/></method>
    <signal name="Seeked"><arg type="x" name="Position"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
)";

bool offers(const protocol::MediaSession& session, std::string_view action) {
    return std::ranges::find(session.actions, action) != session.actions.end();
}

}  // namespace

// An artist "Ann" in the app "Tunes" on the device "Pixel" gives "Ann · Tunes on Pixel"; without
// an artist it is "Tunes on Pixel".
std::string shown_artist(const ShownPhonePlayer& shown) {
    std::string where = shown.session.app + " on " + shown.device_name;
    if (shown.session.artist) return *shown.session.artist + " \u00B7 " + where;
    return where;
}

/// The published player, on the "media-controls" thread: its properties read from what it shows, its methods
/// turned into commands to the phone.
class PhonePlayer::Service : public QDBusVirtualObject {
public:
    Service(Command command, Clock clock) : m_command(std::move(command)), m_clock(std::move(clock)) {}

    // Runs on the service's thread, queued by start(). When it fails, m_bus stays null and apply()
    // drops what it is given.
    void connect_bus() {
        // Only a session the environment names: a guessed address that answers nothing stalls the process's buses.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name));
        if (!m_bus->isConnected() ||
            !m_bus->registerVirtualObject(object_path, this, QDBusConnection::SingleNode)) {
            logging::log(log_target, logging::Level::Warn, "Windows media controls are unavailable",
                         {{"error", m_bus->lastError().message().toStdString()}});
            m_bus.reset();
            return;
        }
        // An update may have come in while the connection was being made. It is shown here, and
        // its own queued apply() then finds nothing pending.
        apply();
    }

    /// Keeps the newest update and applies it once the thread gets to it.
    void take(std::optional<ShownPhonePlayer> shown) {
        std::lock_guard lock(m_pending_mutex);
        m_pending = std::move(shown);
        m_has_pending = true;
    }

    // Of several updates queued in a row, the first apply() shows the newest and the later ones
    // return early.
    void apply() {
        std::optional<ShownPhonePlayer> shown;
        {
            std::lock_guard lock(m_pending_mutex);
            // The flag is needed beside the optional: an empty pending value with the flag set
            // means the player has gone, not that there is no update.
            if (!m_has_pending) return;
            m_has_pending = false;
            shown = std::move(m_pending);
        }
        if (!m_bus) return;
        bool had = false;
        bool now = false;
        {
            std::lock_guard lock(m_shown_mutex);
            had = m_shown.has_value();
            if (shown == m_shown) return;
            // A new number marks a new track: another device, session or title, or a player shown
            // after none. A changed position or play state keeps it, so a client's SetPosition for
            // the same track still matches.
            if (shown && !(m_shown && m_shown->device == shown->device && m_shown->session.id == shown->session.id &&
                           m_shown->session.title == shown->session.title))
                ++m_track;
            m_shown = std::move(shown);
            now = m_shown.has_value();
        }
        // The lock is released before the bus calls, because handleMessage() needs it to answer
        // clients in the meantime.
        auto* bus_interface = m_bus->interface();
        if (now && !had && bus_interface != nullptr) {
            // The name is asked for only when a player appears after none, and held until it goes.
            // If another program keeps it, the log says so, the signals below still go out, and
            // the next try comes after the player has gone and returned.
            const auto asked = bus_interface->registerService(QString::fromLatin1(mpris::own_bus_name),
                                                               QDBusConnectionInterface::ReplaceExistingService,
                                                               QDBusConnectionInterface::DontAllowReplacement);
            if (!asked.isValid() || asked.value() != QDBusConnectionInterface::ServiceRegistered)
                logging::log(log_target, logging::Level::Info, "the phone's player name is taken",
                             {{"error", asked.error().message().toStdString()}});
        } else if (!now && had && bus_interface != nullptr) {
            (void)bus_interface->unregisterService(QString::fromLatin1(mpris::own_bus_name));
            return;
        }
        if (!now) return;
        auto changed = QDBusMessage::createSignal(object_path, properties_interface, QStringLiteral("PropertiesChanged"));
        QVariantMap values;
        {
            // Taken again because player_properties() reads the shown session and relies on its
            // caller for the lock.
            std::lock_guard lock(m_shown_mutex);
            values = player_properties();
        }
        values.remove(QStringLiteral("Position"));  // never signalled: clients read it
        // The arguments are the interface, the values and the names of invalidated properties. The
        // whole map goes out, not just the differences, so that last list is empty.
        changed << player_interface << values << QStringList();
        m_bus->send(changed);
    }

    QString introspect(const QString&) const override { return QString::fromLatin1(introspection); }

    // The lock is held for the whole call, and player_properties(), position_now() and send()
    // count on it; none of them may lock it again, as the mutex is not recursive. The command
    // callback runs under it too, so it must not wait for apply().
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Qt may call this on its bus thread: what is shown is read under its lock.
        std::lock_guard lock(m_shown_mutex);
        const QString interface = message.interface();
        const QString member = message.member();
        // False leaves the call to Qt, which answers it with the text from introspect().
        if (interface == introspectable_interface) return false;
        if (interface == properties_interface) {
            const auto args = message.arguments();
            const QString of = args.value(0).toString();
            // An unknown interface gives an empty map, so GetAll answers with no properties and
            // Get with an error.
            const QVariantMap all = of == root_interface     ? root_properties()
                                    : of == player_interface ? player_properties()
                                                             : QVariantMap{};
            if (member == QLatin1String("GetAll")) {
                connection.send(message.createReply(QVariant::fromValue(all)));
                return true;
            }
            if (member == QLatin1String("Get")) {
                const QString name = args.value(1).toString();
                if (!all.contains(name)) {
                    connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property")));
                    return true;
                }
                // Get must return a D-Bus variant, hence the extra wrapping; GetAll's map already
                // holds variants.
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
                return true;
            }
            connection.send(message.createErrorReply(QDBusError::PropertyReadOnly, QStringLiteral("read only")));
            return true;
        }
        // A D-Bus call may leave out its interface. It is then taken as meant for the player,
        // except Raise, which belongs to the root interface.
        if (interface == player_interface || (interface.isEmpty() && member != QLatin1String("Raise"))) {
            // The empty reply goes out whether or not a command was sent, so the caller does not
            // wait for a timeout.
            player_method(member, message.arguments());
            connection.send(message.createReply());
            return true;
        }
        // Raise and Quit are acknowledged without effect, in line with CanRaise and CanQuit being
        // false.
        if (interface == root_interface) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    /// The position now: as reported, plus the time since while playing, never past the end.
    [[nodiscard]] std::uint64_t position_now() const {
        // Needs a shown session. In milliseconds: 60000 reported at clock 1000 and still playing
        // is 63000 at clock 4000, or 61500 if the track is that long.
        const auto& s = m_shown->session;
        std::uint64_t at = s.position.value_or(0);
        const std::int64_t now = m_clock ? m_clock() : 0;
        // A clock behind the time of receipt, or no clock at all, leaves the reported position as
        // it is; the unsigned difference would otherwise be huge.
        if (s.playing && now >= m_shown->received_at) {
            const auto ran = static_cast<std::uint64_t>(now - m_shown->received_at);
            // Tests the room left before adding, so the sum stops at the largest value instead of
            // wrapping round to a small one.
            at = at > std::numeric_limits<std::uint64_t>::max() - ran ? std::numeric_limits<std::uint64_t>::max() : at + ran;
        }
        return s.duration ? std::min(at, *s.duration) : at;
    }

    [[nodiscard]] QString track_path() const {
        return QStringLiteral("/app/vellumtide/track/%1").arg(m_track);
    }

    [[nodiscard]] QVariantMap root_properties() const {
        return {{QStringLiteral("CanQuit"), false},
                {QStringLiteral("CanRaise"), false},
                {QStringLiteral("HasTrackList"), false},
                {QStringLiteral("Identity"), QStringLiteral("Vellumtide")},
                {QStringLiteral("SupportedUriSchemes"), QStringList()},
                {QStringLiteral("SupportedMimeTypes"), QStringList()}};
    }

    [[nodiscard]] QVariantMap player_properties() const {
        QVariantMap out{{QStringLiteral("Rate"), 1.0},
                        {QStringLiteral("MinimumRate"), 1.0},
                        {QStringLiteral("MaximumRate"), 1.0},
                        {QStringLiteral("Volume"), 1.0},
                        {QStringLiteral("CanControl"), true}};
        // With no session the same keys are still present, so a client that reads before the first
        // update gets a stopped player, not an error.
        if (!m_shown) {
            out.insert(QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped"));
            out.insert(QStringLiteral("Metadata"), QVariantMap());
            out.insert(QStringLiteral("Position"), qlonglong(0));
            for (const char* can : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"})
                out.insert(QLatin1String(can), false);
            return out;
        }
        const auto& s = m_shown->session;
        // A session without a title shows its app's name. The artist line also carries the app and
        // the device, so the user can see where the sound is.
        QVariantMap meta{{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(track_path()))},
                         {QStringLiteral("xesam:title"), QString::fromStdString(s.title.value_or(s.app))},
                         {QStringLiteral("xesam:artist"), QStringList{QString::fromStdString(shown_artist(*m_shown))}}};
        if (s.album) meta.insert(QStringLiteral("xesam:album"), QString::fromStdString(*s.album));
        if (s.duration) meta.insert(QStringLiteral("mpris:length"), static_cast<qlonglong>(*s.duration) * 1000);
        if (m_shown->art)
            meta.insert(QStringLiteral("mpris:artUrl"),
                        QUrl::fromLocalFile(QString::fromStdString(m_shown->art->string())).toString());
        out.insert(QStringLiteral("Metadata"), meta);
        out.insert(QStringLiteral("PlaybackStatus"), s.playing ? QStringLiteral("Playing") : QStringLiteral("Paused"));
        // MPRIS counts in microseconds, so 63000 becomes 63000000. The bound is applied before
        // multiplying, which keeps the product within a signed 64-bit value.
        out.insert(QStringLiteral("Position"), static_cast<qlonglong>(std::min<std::uint64_t>(
                                                   position_now(), std::numeric_limits<qlonglong>::max() / 1000)) *
                                                   1000);
        out.insert(QStringLiteral("CanGoNext"), offers(s, "next"));
        out.insert(QStringLiteral("CanGoPrevious"), offers(s, "previous"));
        out.insert(QStringLiteral("CanPlay"), offers(s, "play"));
        out.insert(QStringLiteral("CanPause"), offers(s, "pause"));
        // Offered only with a known length as well.
        out.insert(QStringLiteral("CanSeek"), offers(s, "seek") && s.duration.has_value());
        return out;
    }

    // Called with the lock held. An action the phone's session does not list is dropped here
    // without a word to the caller.
    void send(core::media::Action action, std::optional<std::uint64_t> position = std::nullopt) {
        if (!m_shown || !m_command) return;
        if (!offers(m_shown->session, core::media::word_of(action))) return;
        m_command(m_shown->device, m_shown->session.id, action, position);
    }

    void player_method(const QString& member, const QVariantList& args) {
        using core::media::Action;
        if (!m_shown) return;
        // MPRIS has separate Play and Pause, and PlayPause is resolved to one of them from the
        // state last shown, so the phone gets a definite action.
        if (member == QLatin1String("Play")) send(Action::Play);
        else if (member == QLatin1String("Pause")) send(Action::Pause);
        else if (member == QLatin1String("PlayPause")) send(m_shown->session.playing ? Action::Pause : Action::Play);
        else if (member == QLatin1String("Next")) send(Action::Next);
        else if (member == QLatin1String("Previous")) send(Action::Previous);
        else if (member == QLatin1String("Seek")) {
            // Offsets in microseconds, from where the player is now; before the start is the start.
            const qlonglong offset_ms = args.value(0).toLongLong() / 1000;
            // Half the range leaves room for any offset, which is at most a thousandth of it. From
            // 63000, an offset of -5000000 microseconds seeks to 58000, and one of -100000000
            // seeks to 0.
            const auto now = static_cast<qlonglong>(std::min<std::uint64_t>(position_now(), std::numeric_limits<qlonglong>::max() / 2));
            const qlonglong to = std::max<qlonglong>(0, now + offset_ms);
            send(Action::Seek, static_cast<std::uint64_t>(to));
        } else if (member == QLatin1String("SetPosition")) {
            // A position for another track than the one shown is ignored, as the interface says.
            if (args.value(0).value<QDBusObjectPath>().path() != track_path()) return;
            const qlonglong us = args.value(1).toLongLong();
            if (us < 0) return;
            // The phone takes milliseconds: 90500000 becomes 90500.
            send(Action::Seek, static_cast<std::uint64_t>(us / 1000));
        }
    }

    Command m_command;
    Clock m_clock;
    // Null without a usable session bus.
    std::unique_ptr<QDBusConnection> m_bus;
    // Guards m_shown and m_track, which bus calls may read on another thread.
    std::mutex m_shown_mutex;
    std::optional<ShownPhonePlayer> m_shown;
    std::uint64_t m_track = 0;
    // Separate from m_shown_mutex, so that update() does not wait behind a bus call being
    // answered.
    std::mutex m_pending_mutex;
    std::optional<ShownPhonePlayer> m_pending;
    bool m_has_pending = false;
};

std::shared_ptr<PhonePlayer> PhonePlayer::start(Command command, Clock clock) {
    std::shared_ptr<PhonePlayer> self(new PhonePlayer());
    self->m_thread = new QThread();
    self->m_thread->setObjectName(QStringLiteral("media-controls"));
    // Made without a parent, because Qt does not move an object that has one to another thread.
    self->m_service = new Service(std::move(command), std::move(clock));
    self->m_service->moveToThread(self->m_thread);
    // The service is deleted as its thread finishes, so stop() must not delete it itself.
    QObject::connect(self->m_thread, &QThread::finished, self->m_service, &QObject::deleteLater);
    self->m_thread->start();
    QMetaObject::invokeMethod(self->m_service, [service = self->m_service] { service->connect_bus(); },
                              Qt::QueuedConnection);
    return self;
}

PhonePlayer::~PhonePlayer() { stop(); }

void PhonePlayer::update(std::optional<ShownPhonePlayer> shown) {
    // Held until the call is queued, so stop() cannot end the thread and with it the service in
    // between. After stop() updates are ignored.
    std::lock_guard lock(m_mutex);
    if (m_service == nullptr) return;
    m_service->take(std::move(shown));
    QMetaObject::invokeMethod(m_service, [service = m_service] { service->apply(); }, Qt::QueuedConnection);
}

// Must be called from a thread other than the service's, since it waits for that one to end. A
// second call, such as the destructor's, finds no thread and returns.
void PhonePlayer::stop() {
    QThread* thread = nullptr;
    {
        std::lock_guard lock(m_mutex);
        thread = std::exchange(m_thread, nullptr);
        m_service = nullptr;
    }
    if (thread == nullptr) return;
    // Waits with the lock released, so a concurrent update() returns at once.
    thread->quit();
    thread->wait();
    delete thread;
    // Comes last, when the service and its own handle on the connection are gone.
    QDBusConnection::disconnectFromBus(connection_name);
}

}  // namespace vellumtide::desktop::media
