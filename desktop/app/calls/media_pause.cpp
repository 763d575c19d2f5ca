/*
 * Pauses the media players that report Playing and later resumes the ones it paused, using
 * blocking D-Bus calls that wait at most two seconds each. A pause pass adds bus names to
 * m_paused; a resume pass empties that set and asks the names in it to play. pass() does the work
 * on the calling thread, while pass_later() takes a ticket and runs it on a detached one.
 */
#include "calls/media_pause.hpp"

#include "base/logging.hpp"
#include "base/mpris.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include <mutex>
#include <thread>

namespace vellumtide::desktop::calls {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::calls";
const QString object_path = QString::fromLatin1(mpris::object_path);
const QString player_interface = QString::fromLatin1(mpris::player_interface);

// An error or a timeout gives an empty string, which matches neither Playing nor Paused, so both
// passes skip a player that does not answer.
QString playback_status(QDBusConnection& bus, const QString& name) {
    auto call = QDBusMessage::createMethodCall(name, object_path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"));
    call << player_interface << QStringLiteral("PlaybackStatus");
    QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, 2000);
    return reply.isValid() ? reply.value().variant().toString() : QString();
}

bool ask(QDBusConnection& bus, const QString& name, const QString& method) {
    auto call = QDBusMessage::createMethodCall(name, object_path, player_interface, method);
    return bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

}  // namespace

void MediaPause::pass(bool pause) {
    // Held across the slow bus calls, unlike m_paused_mutex, so paused_players() need not wait for
    // a pass to finish.
    std::lock_guard pass(m_pass_mutex);
    // Only a session the environment names (see the toasts' connection): a guessed one can stall the process's buses.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return;
    if (pause) {
        const QStringList names = bus.interface()->registeredServiceNames().value();
        for (const auto& name : names) {
            // The phone's own player is never paused for its call.
            if (!mpris::is_others_player(name.toStdString())) continue;
            if (playback_status(bus, name) != QStringLiteral("Playing")) continue;
            if (!ask(bus, name, QStringLiteral("Pause"))) continue;
            logging::log(log_target, logging::Level::Debug, "paused PC media for phone call",
                         {{"session", name.toStdString()}});
            // Reached once the player has replied to Pause; one that refused is not recorded and
            // so is not started after the call.
            std::lock_guard lock(m_paused_mutex);
            m_paused.insert(name.toStdString());
        }
        return;
    }
    std::set<std::string> taken;
    {
        // Taking the whole set at once keeps the lock off the bus calls. Names skipped below are
        // forgotten too.
        std::lock_guard lock(m_paused_mutex);
        taken.swap(m_paused);
    }
    for (const auto& id : taken) {
        const QString name = QString::fromStdString(id);
        // A player closed meanwhile, or started again by hand, is left as it is.
        if (playback_status(bus, name) != QStringLiteral("Paused")) continue;
        (void)ask(bus, name, QStringLiteral("Play"));
        logging::log(log_target, logging::Level::Debug, "resumed PC media after phone call", {{"session", id}});
    }
}

std::set<std::string> MediaPause::paused_players() const {
    std::lock_guard lock(m_paused_mutex);
    return m_paused;
}

void MediaPause::pass_later(bool pause) {
    // Drawn on the caller's thread, so tickets follow the order of the requests and not of the
    // threads. If a pause gets 1 and a resume gets 2 before the pause starts, the pause finds 2 as
    // the latest and is skipped.
    const auto ticket = m_order.ask();
    std::thread([self = shared_from_this(), pause, ticket] {
        (void)self->m_order.run(ticket, [&self, pause] { self->pass(pause); });
    }).detach();
}

std::function<void(bool pause)> media_pause_on_bus(std::shared_ptr<MediaPause> media) {
    return [media = std::move(media)](bool pause) { media->pass_later(pause); };
}

}  // namespace vellumtide::desktop::calls
