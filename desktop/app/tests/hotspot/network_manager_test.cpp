// Joining a phone's hotspot against NetworkManager as python3-dbusmock's template stands in for it, on a
// private bus that this process takes for its system bus: the saved profiles are listed, a profile whose
// network is in range is activated on the Wi-Fi device with ActivateConnection, the join then sees it
// connected and says so; a PC already connected hears nothing; a machine without NetworkManager fails at once.
#include "hotspot/join.hpp"

#include "dbus_mock.hpp"
#include "program.hpp"
#include "session_bus.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>

#include <cstdlib>
#include <memory>

namespace vellumtide::desktop::hotspot {
namespace {

using test::SessionBus;

QCoreApplication& qt_application() {
    static int argc = 1;
    static char name[] = "vellumtide_desktop_hotspot_bus_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

/// One private bus for the whole binary: Qt's system-bus connection is made once per process.
struct Bus {
    TempDir dir;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<test::DbusMock> nm;
    Bus() {
        bus = std::make_unique<SessionBus>(dir.path() / "bus");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
    }
};
Bus& private_bus() {
    static Bus b;
    return b;
}

class NetworkManagerJoin : public testing::Test {
protected:
    void SetUp() override {
        qt_application();
        auto& b = private_bus();
        ASSERT_FALSE(b.bus->address().empty()) << "dbus-daemon is missing (Debian package dbus)";
    }

    void start_network_manager() {
        auto& b = private_bus();
        b.nm = std::make_unique<test::DbusMock>(b.dir.path(), "networkmanager", b.bus->address());
        ASSERT_TRUE(b.nm->ready(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.NetworkManager")));
        const auto device = mock("AddWiFiDevice", {QStringLiteral("wifi0"), QStringLiteral("wlan0"), 100u});
        ASSERT_TRUE(device);
        m_device = device->arguments().front().toString();
        ASSERT_TRUE(mock("AddAccessPoint", {m_device, QStringLiteral("ap0"), QStringLiteral("Pixel Hotspot"),
                                            QStringLiteral("02:00:00:00:00:01"), 2u, 2437u, 54000u,
                                            QVariant::fromValue(uchar(80)), 0u}));
        ASSERT_TRUE(mock("AddWiFiConnection",
                         {m_device, QStringLiteral("pixel"), QStringLiteral("Pixel Hotspot"), QString()}));
    }

    void TearDown() override {
        auto& b = private_bus();
        b.nm.reset();
        ASSERT_TRUE(eventually([&] { return !available(); }));
    }

    std::optional<QDBusMessage> mock(const char* method, const QVariantList& args, const char* interface = "org.freedesktop.DBus.Mock",
                                     const QString& path = QStringLiteral("/org/freedesktop/NetworkManager")) {
        return test::bus_call(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.NetworkManager"), path,
                              QString::fromLatin1(interface), QString::fromLatin1(method), args);
    }

    /// How many times the manager was asked to activate a connection, and the last call's arguments.
    int activations(QStringList* last = nullptr) {
        const auto calls = mock("GetCalls", {}, "org.freedesktop.DBus.Mock");
        if (!calls) return -1;
        int n = 0;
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
            ++n;
            if (last != nullptr) {
                last->clear();
                for (const auto& a : args) *last << a.value<QDBusObjectPath>().path();
            }
        }
        list.endArray();
        return n;
    }

    /// The system's Wi-Fi with the join's pauses cut short: the mock answers at once.
    static Wifi quick_wifi() {
        Wifi wifi = system_wifi();
        wifi.sleep = [](std::chrono::seconds) {};
        return wifi;
    }

    QString m_device;
};

TEST_F(NetworkManagerJoin, ASavedProfileInRangeIsActivatedAndTheJoinSaysSo) {
    ASSERT_NO_FATAL_FAILURE(start_network_manager());
    EXPECT_EQ(saved_profiles(), (std::vector<std::string>{"Pixel Hotspot"}));
    EXPECT_EQ(network_state("Pixel Hotspot"), NetworkState::Connectable);
    EXPECT_EQ(network_state("pixel hotspot"), NetworkState::Absent) << "names match byte for byte";

    std::vector<std::string> toasts;
    join({"Pixel Hotspot", "Pixel", protocol::DeviceId{}}, quick_wifi(), [&](std::string t) { toasts.push_back(t); });
    EXPECT_EQ(toasts, std::vector<std::string>{"Connected to Pixel's hotspot."});
    QStringList args;
    EXPECT_EQ(activations(&args), 1);
    EXPECT_EQ(args, (QStringList{QStringLiteral("/org/freedesktop/NetworkManager/Settings/pixel"), m_device,
                                 QStringLiteral("/")}));
    EXPECT_EQ(network_state("Pixel Hotspot"), NetworkState::Connected);

    // Turned on again while connected: no second activation, no message.
    toasts.clear();
    join({"Pixel Hotspot", "Pixel", protocol::DeviceId{}}, quick_wifi(), [&](std::string t) { toasts.push_back(t); });
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(activations(), 1);
}

TEST_F(NetworkManagerJoin, WithoutNetworkManagerNothingIsSavedAndAJoinFailsAtOnce) {
    EXPECT_FALSE(available());
    EXPECT_TRUE(saved_profiles().empty());
    EXPECT_EQ(connect("Pixel Hotspot").error(), (WifiError{WifiError::Kind::Unavailable, "Wi-Fi isn't available"}));
    std::vector<std::string> toasts;
    join({"Pixel Hotspot", "Pixel", protocol::DeviceId{}}, system_wifi(), [&](std::string t) { toasts.push_back(t); });
    EXPECT_EQ(toasts, std::vector<std::string>{"Couldn't join Pixel's hotspot. Pick Pixel Hotspot in your system's Wi-Fi list."});
}

}  // namespace
}  // namespace vellumtide::desktop::hotspot
