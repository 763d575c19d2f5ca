// The real program joining a phone's hotspot, a phone paired: the home page's Instant Hotspot tile turns the
// phone's hotspot on, and the program then joins the network chosen for that phone through NetworkManager as
// python3-dbusmock's template stands in for it on a private bus the program takes for its system bus: one
// ActivateConnection of the saved profile on the Wi-Fi device, and the toast that says so.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>

#include <fstream>
#include <memory>

#include "dbus_mock.hpp"
#include "session_bus.hpp"
// Last: Xlib's macros would clash with the headers above.
#include "phone_on_display.hpp"

namespace vellumtide::desktop::test {
namespace {

QCoreApplication& qt_application() {
    static int argc = 1;
    static char name[] = "vellumtide_desktop_hotspot_program_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class HotspotOnDisplay : public ScriptedPhoneOnDisplay {
protected:
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        qt_application();
        m_bus = std::make_unique<SessionBus>(m_dir.path() / "system-bus");
        return {{"DBUS_SYSTEM_BUS_ADDRESS", m_bus->address()}};
    }

    void before_start() override {
        ASSERT_FALSE(m_bus->address().empty()) << "dbus-daemon is missing (Debian package dbus)" << m_bus->log();
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(m_bus->address()), QStringLiteral("system-test")));
        ASSERT_TRUE(m_connection->isConnected());
        m_nm = std::make_unique<DbusMock>(m_dir.path(), "networkmanager", m_bus->address());
        ASSERT_TRUE(m_nm->ready(*m_connection, QStringLiteral("org.freedesktop.NetworkManager")));
        const auto device = mock("AddWiFiDevice", {QStringLiteral("wifi0"), QStringLiteral("wlan0"), 100u});
        ASSERT_TRUE(device);
        m_device = device->arguments().front().toString();
        ASSERT_TRUE(mock("AddAccessPoint", {m_device, QStringLiteral("ap0"), QStringLiteral("Pixel Hotspot"),
                                            QStringLiteral("02:00:00:00:00:01"), 2u, 2437u, 54000u,
                                            QVariant::fromValue(uchar(80)), 0u}));
        ASSERT_TRUE(mock("AddWiFiConnection", {m_device, QStringLiteral("pixel"), QStringLiteral("Pixel Hotspot"), QString()}));
        // The network chosen for this phone in Settings ("Join this phone's hotspot").
        std::ofstream(m_program->data() / "hotspot.json") << R"({")" << m_phone->id() << R"(": "Pixel Hotspot"})";
    }

    void TearDown() override {
        ScriptedPhoneOnDisplay::TearDown();
        m_nm.reset();
        m_connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("system-test"));
    }

    std::optional<QDBusMessage> mock(const char* method, const QVariantList& args) {
        return bus_call(*m_connection, QStringLiteral("org.freedesktop.NetworkManager"),
                        QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("org.freedesktop.DBus.Mock"),
                        QString::fromLatin1(method), args);
    }

    /// The ActivateConnection calls NetworkManager got, each as its object paths.
    std::vector<QStringList> activations() {
        std::vector<QStringList> out;
        const auto calls = mock("GetCalls", {});
        if (!calls) return out;
        const auto list = calls->arguments().front().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 when = 0;
            QString method;
            QVariantList args;
            list.beginStructure();
            list >> when >> method >> args;
            list.endStructure();
            if (method != QStringLiteral("ActivateConnection")) continue;
            QStringList paths;
            for (const auto& a : args) paths << a.value<QDBusObjectPath>().path();
            out.push_back(paths);
        }
        list.endArray();
        return out;
    }

    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    std::unique_ptr<DbusMock> m_nm;
    QString m_device;
};

TEST_F(HotspotOnDisplay, InstantHotspotTurnsThePhonesHotspotOnAndThePcJoinsIt) {
    ASSERT_TRUE(m_phone->command("caps toggles.dnd toggles.ringer toggles.volume toggles.brightness toggles.wifi "
                                 "toggles.bluetooth device.battery"))
        << m_phone->transcript();
    ASSERT_NO_FATAL_FAILURE(connect_phone());
    // The phone's quick settings, which the home page's controls show.
    ASSERT_TRUE(m_phone->command(R"(send phone.toggles {"dnd":false,"ringer":"ring","volume":40,"brightness":60,)"
                                 R"("wifi":true,"bluetooth":false})"))
        << m_phone->transcript();
    ASSERT_TRUE(press("check box", "Instant Hotspot")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("phone.toggle.set", R"("id":"hotspot","value":true)"); }))
        << m_phone->transcript();
    ASSERT_TRUE(find("alert", "^Connected to .+'s hotspot\\.$")) << log() << m_nm->err();
    const auto calls = activations();
    ASSERT_EQ(calls.size(), 1u) << log();
    EXPECT_EQ(calls.front(), (QStringList{QStringLiteral("/org/freedesktop/NetworkManager/Settings/pixel"), m_device,
                                         QStringLiteral("/")}));
    save_window("hotspot-joined");
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_program->data() / "logs" / "qml.log"));
    save_window("hotspot-joined-min");
}

}  // namespace
}  // namespace vellumtide::desktop::test
