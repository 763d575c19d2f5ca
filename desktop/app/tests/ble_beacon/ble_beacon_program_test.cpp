// The built program's Bluetooth LE beacon against BlueZ as python3-dbusmock's template stands in for it, on a
// private bus that the program takes for its system bus: the program registers one advertisement with the
// adapter's advertising manager, and the object it registered says "broadcast" and carries the 13 bytes
// "VLLM", 1 and the first 8 bytes of this PC's device id under company 0xFFFF. Without BlueZ there is one
// warning and no beacon.
#include "dbus_mock.hpp"
#include "program.hpp"
#include "session_bus.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <QCoreApplication>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

// Last: Xlib's macros would clash with the headers above.
#include "x_display.hpp"

namespace vellumtide::desktop::test {
namespace {

// Makes the Qt application on the first call and returns the same one afterwards, as a process may
// have only one. The arguments are static because Qt keeps references to them for the
// application's whole life.
QCoreApplication& qt_application() {
    static int argc = 1;
    static char name[] = "vellumtide_desktop_ble_beacon_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class Beacon : public testing::Test {
protected:
    void SetUp() override {
        qt_application();
        m_display = std::make_unique<PrivateDisplay>(m_dir.path() / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        m_bus = std::make_unique<SessionBus>(m_dir.path() / "bus");
        ASSERT_FALSE(m_bus->address().empty()) << "dbus-daemon is missing (Debian package dbus)" << m_bus->log();
        // The test's own connection, beside those of the program. TearDown has to close it under
        // the same name, "test".
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(m_bus->address()), QStringLiteral("test")));
        ASSERT_TRUE(m_connection->isConnected());
        // The identity made ahead, with the key the program will find, so the test knows the id it advertises.
        ::setenv("XDG_CONFIG_HOME", (m_dir.path() / "config").c_str(), 1);
        // Looked up only after XDG_CONFIG_HOME is set. start_program() hands the program the same
        // path; with another one it would not find the key this identity is made with.
        const auto key_folder = platform::windows::default_user_key_folder();
        ASSERT_TRUE(key_folder);
        auto protector = platform::windows::UserKeyProtector::open(*key_folder);
        ASSERT_TRUE(protector) << protector.error().message;
        fs::create_directories(data());
        // Written into the folder that the program gets as --data-dir, so the program loads this
        // identity instead of making a new one.
        auto pc = core::identity::load_or_create(data(), **protector);
        ASSERT_TRUE(pc) << pc.error().message();
        m_id = pc->id;
    }

    // The program goes first, while its bus is still there. The test's handle is then dropped
    // before the named connection is closed. Qt keeps connections by name, so without that last
    // step the next test would ask for "test" and get this one back, on a bus that has ended.
    void TearDown() override {
        m_program.reset();
        m_connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("test"));
    }

    /// BlueZ's stand-in with one adapter that can advertise, as BlueZ 5 offers it.
    void start_bluez() {
        m_bluez = std::make_unique<test::DbusMock>(m_dir.path(), "bluez5", m_bus->address());
        ASSERT_TRUE(m_bluez->ready(*m_connection, QStringLiteral("org.bluez")));
        // The adapter hci0 made here is the object whose path `adapter` holds; the calls after it
        // need it to exist.
        ASSERT_TRUE(call("/", "org.bluez.Mock", "AddAdapter", {QStringLiteral("hci0"), QStringLiteral("test-pc")}));
        const QString manager = QStringLiteral("org.bluez.LEAdvertisingManager1");
        // The property is a byte on the bus. A plain int would be sent as a 32-bit number, a
        // different D-Bus type.
        QVariantMap properties{{QStringLiteral("SupportedInstances"), QVariant::fromValue(quint8(5))}};
        ASSERT_TRUE(call(adapter, "org.freedesktop.DBus.Mock", "AddProperties", {manager, properties}));
        // The last two arguments, both empty, mean no return value and no code to run: the mock
        // accepts the call and notes it, and GetCalls lists it later. Registering takes an object
        // path and a map of options, "oa{sv}"; unregistering takes the path alone, "o".
        for (const char* method : {"RegisterAdvertisement", "UnregisterAdvertisement"})
            ASSERT_TRUE(call(adapter, "org.freedesktop.DBus.Mock", "AddMethod",
                             {manager, QString::fromLatin1(method),
                              QString::fromLatin1(std::string_view(method) == "RegisterAdvertisement" ? "oa{sv}" : "o"),
                              QString(), QString()}));
    }

    void start_program() {
        std::vector<std::string> env{"DBUS_SYSTEM_BUS_ADDRESS=" + m_bus->address(),
                                     "DBUS_SESSION_BUS_ADDRESS=" + m_bus->address(),
                                     "VELLUMTIDE_NO_ADB=1",
                                     "XDG_CONFIG_HOME=" + (m_dir.path() / "config").string(),
                                     "XDG_DATA_HOME=" + (m_dir.path() / "share").string(),
                                     "HOME=" + (m_dir.path() / "home").string()};
        for (const auto& [name, value] : m_display->env()) env.push_back(name + "=" + value);
        // Written before the program starts, so it is there to be read. The stream is a temporary
        // that closes at the end of this statement, which puts the whole text on disk.
        std::ofstream(data() / "desktop-settings.json") << R"({"walkthroughCompleted": true})";
        m_program = std::make_unique<Program>(
            m_dir.path(), std::vector<std::string>{"--data-dir", data().string(), "--minimized"}, env);
        ASSERT_TRUE(m_program->started());
    }

    std::optional<QDBusMessage> call(const QString& path, const char* interface, const char* method,
                                     const QVariantList& args, const QString& service = QStringLiteral("org.bluez"),
                                     bool required = true) {
        return test::bus_call(*m_connection, service, path, QString::fromLatin1(interface),
                              QString::fromLatin1(method), args, required);
    }

    [[nodiscard]] fs::path data() const { return m_dir.path() / "data"; }
    // Reads the file anew on each call, so a condition that is polled sees lines added since.
    [[nodiscard]] std::string log() const { return read_all(data() / "logs" / "vellumtide.log"); }

    const QString adapter = QStringLiteral("/org/bluez/hci0");
    // Members are destroyed in reverse order, so the folder, declared before the processes that
    // write to it, goes after them.
    TempDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    std::unique_ptr<test::DbusMock> m_bluez;
    std::unique_ptr<Program> m_program;
    protocol::DeviceId m_id;
};

TEST_F(Beacon, TheProgramRegistersItsAdvertisementWithTheAdapter) {
    ASSERT_NO_FATAL_FAILURE(start_bluez());
    ASSERT_NO_FATAL_FAILURE(start_program());
    // The wait also ends when poll() returns true, so the log line is not certain after it; the
    // checks on the bus below are what proves the registration.
    ASSERT_TRUE(eventually([&] {
        return log().find("broadcasting the Bluetooth beacon") != std::string::npos || m_program->poll();
    })) << log();

    // The call BlueZ got: one registration, of the program's object, with no options.
    const auto calls = call(adapter, "org.freedesktop.DBus.Mock", "GetCalls", {});
    ASSERT_TRUE(calls);
    QString registered;
    int registrations = 0;
    // The reply is an array of entries holding a time, a method name and its arguments. The reader
    // only moves forward, so each entry is read whole, even for a method that is of no interest.
    const auto list = calls->arguments().front().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        quint64 when = 0;
        QString method;
        QVariantList args;
        list.beginStructure();
        list >> when >> method >> args;
        list.endStructure();
        // Skipped only after endStructure(), when the reader already stands at the next entry.
        if (method != QStringLiteral("RegisterAdvertisement")) continue;
        ++registrations;
        ASSERT_EQ(args.size(), 2);
        registered = args.front().value<QDBusObjectPath>().path();
    }
    list.endArray();
    EXPECT_EQ(registrations, 1);
    ASSERT_FALSE(registered.isEmpty());

    // The advertisement as BlueZ reads it from the program, through whichever of its connections holds it.
    std::optional<QDBusMessage> all;
    // Names that begin with ':' are the unique ones, which the bus gives to each connection. The
    // process id picks out the program's, and they are asked in turn until one answers for the
    // object.
    for (const QString& name : m_connection->interface()->registeredServiceNames().value())
        if (!all && name.startsWith(QLatin1Char(':')) &&
            m_connection->interface()->servicePid(name).value() == static_cast<uint>(m_program->pid()))
            all = call(registered, "org.freedesktop.DBus.Properties", "GetAll",
                       {QStringLiteral("org.bluez.LEAdvertisement1")}, name, false);
    ASSERT_TRUE(all) << "no connection of the program holds " << registered.toStdString();
    const auto properties = qdbus_cast<QVariantMap>(all->arguments().front());
    EXPECT_EQ(properties.value(QStringLiteral("Type")).toString(), QStringLiteral("broadcast"));
    // The keys of this map are 16-bit numbers, which a QVariantMap can't hold, so it is read entry
    // by entry. Each value comes wrapped in a variant of its own.
    const auto sections = properties.value(QStringLiteral("ManufacturerData")).value<QDBusArgument>();
    std::map<quint16, QByteArray> by_company;
    sections.beginMap();
    while (!sections.atEnd()) {
        quint16 company = 0;
        QDBusVariant bytes;
        sections.beginMapEntry();
        sections >> company >> bytes;
        sections.endMapEntry();
        by_company[company] = bytes.variant().toByteArray();
    }
    sections.endMap();
    ASSERT_EQ(by_company.size(), 1u);
    ASSERT_TRUE(by_company.contains(0xFFFF));
    // Five bytes here and eight from the id make the 13 expected. Comparing them as hex keeps a
    // failure readable.
    QByteArray expected("VLLM\x01", 5);
    expected.append(reinterpret_cast<const char*>(m_id.bytes().data()), 8);
    EXPECT_EQ(by_company[0xFFFF].toHex().toStdString(), expected.toHex().toStdString());
    EXPECT_EQ(count(log(), "this PC can't broadcast its Bluetooth beacon"), 0u) << log();
}

TEST_F(Beacon, WithoutBluezThereIsOneWarningAndNoBeacon) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(eventually([&] {
        return log().find("this PC can't broadcast its Bluetooth beacon") != std::string::npos || m_program->poll();
    })) << log();
    // Waits further, until the interface has loaded, so a repeated warning during the start would
    // be in the log before the count is taken.
    ASSERT_TRUE(eventually([&] { return log().find("interface loaded") != std::string::npos; })) << log();
    EXPECT_EQ(count(log(), "this PC can't broadcast its Bluetooth beacon"), 1u) << log();
    EXPECT_EQ(log().find("broadcasting the Bluetooth beacon"), std::string::npos) << log();
}

}  // namespace
}  // namespace vellumtide::desktop::test
