// The power notices the tray follows: logind's "PrepareForSleep" on a private bus that stands in for the system
// bus, sent by a stand-in logind that owns logind's bus name, and by a stranger that does not.
#include "shell/tray.hpp"

#include "qt_app.hpp"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>

namespace vellumtide::desktop::qt {
using shell::PowerWatch;
namespace {

class PrivateBus : public testing::Test {
protected:
    void SetUp() override {
        application();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        // Its socket in a folder of the test's own: the session configuration's one in /tmp stayed.
                        QStringLiteral("--address=unix:dir=") + m_folder.path()});
        ASSERT_TRUE(m_daemon.waitForStarted()) << "dbus-daemon is missing (Debian package dbus)";
        ASSERT_TRUE(process_until([&] { return m_daemon.canReadLine(); }));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    void TearDown() override {
        for (const QString& name : m_connections) QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    QDBusConnection connect(const QString& name) {
        m_connections.push_back(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

    static void send_prepare_for_sleep(QDBusConnection& bus, bool starting) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << starting;
        ASSERT_TRUE(bus.send(signal));
        // A round trip to the bus: the signal is routed before this returns.
        (void)bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }

    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    std::vector<QString> m_connections;
};

TEST_F(PrivateBus, OnlyLogindsWakeNoticeCountsAsAResume) {
    int resumes = 0;
    PowerWatch watch([&] { ++resumes; }, connect(QStringLiteral("watch")));
    ASSERT_TRUE(watch.listening());

    QDBusConnection stranger = connect(QStringLiteral("stranger"));
    send_prepare_for_sleep(stranger, false);
    QDBusConnection logind = connect(QStringLiteral("logind"));
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    send_prepare_for_sleep(logind, true);   // going to sleep
    send_prepare_for_sleep(logind, false);  // awake again
    ASSERT_TRUE(process_until([&] { return resumes > 0; }));
    drain_events();
    EXPECT_EQ(resumes, 1);
}

TEST(PowerWatchWithoutBus, KeepsWorkingAndCanBeToldDirectly) {
    application();
    int resumes = 0;
    PowerWatch watch([&] { ++resumes; }, QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_FALSE(watch.listening());
    watch.notifyResumed();
    EXPECT_EQ(resumes, 1);
}

}  // namespace
}  // namespace vellumtide::desktop::qt
