// The device area (QML's `Devices`), called through QML on the real object of the program's module, made over a
// context of the suite's core host; that host runs a real node and a phone-role node in this process is paired
// with it over loopback QUIC: the scripted phone records what it is asked to do and refuses one quick setting.

#include "vellumtide/core/toggles/client.hpp"
#include "devices/device_work.hpp"
#include "clipboard/focus.hpp"
#include "core_host/context.hpp"
#include "devices/devices_controller.hpp"
#include "core_host/core_host.hpp"
#include "qt/engine_parts.hpp"
#include "core_host/request_clients.hpp"
#include "../dbus_mock.hpp"
#include "session_bus.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/ringer.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/pending_offers.hpp"
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/toggles/chosen_phone_toggles.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/test_support/plain_protector.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "shell/app_controller.hpp"
#include "files/transfer_list.hpp"
#include "../qt_app.hpp"
#include "../controller_world.hpp"
#include "qml_modules.hpp"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <unistd.h>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

VELLUMTIDE_IMPORT_QML_MODULES()

namespace vellumtide::desktop {
namespace {

using namespace std::chrono_literals;
namespace ts = test_support;
using protocol::DeviceId;

/// This PC's own actions: counts the requests to stop ringing.
struct PcSide final : core::session::Ringer {
    // Atomic because the sound is stopped on another thread than the one on which the cases read
    // the count.
    std::atomic<int> stops{0};
    std::expected<void, std::string> stop_ring() override {
        ++stops;
        return {};
    }
};

// Makes an id from one repeated byte that belongs to no real node. The cases use different
// numbers, since they share one host and one would otherwise see state left by another.
DeviceId fabricated(std::uint8_t n) {
    DeviceId::Bytes bytes{};
    bytes.fill(n);
    return DeviceId(bytes);
}

QString qs(const DeviceId& id) { return QString::fromStdString(id.to_string()); }

// A file that can't be opened reads as an empty string, so a missing file fails a comparison
// instead of throwing.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the phone reports at the start. Flashlight stays unset, and later cases build on these
// values, such as bluetooth being off.
protocol::PhoneToggles first_report() {
    protocol::PhoneToggles t;
    t.dnd = false;
    t.ringer = "ring";
    t.volume = 40;
    t.brightness = 80;
    t.wifi = true;
    t.bluetooth = false;
    return t;
}

/// The world every test here shares: one core host for the suite, its node paired with a connected phone, and
/// the QML engine holding the controller singleton. Tests run in file order; unpairing comes last.
class ControllerDevices : public test::ControllerWorld {
protected:
    static void SetUpTestSuite() {
        // The order of this setup matters. The Qt application comes first, then the private bus,
        // because the process makes its system-bus connection once and must find the changed
        // address. The host and the QML engine follow.
        application();
        s_dir = new TempDir;
        // NetworkManager as python3-dbusmock's template stands in for it, on a private bus this process takes for
        // its system bus: two saved Wi-Fi networks in range on one Wi-Fi device.
        ASSERT_NO_FATAL_FAILURE(start_network_manager());
        // The suite keeps a share of the object it hands to the host, so a case can read the stop
        // count directly.
        s_pc_side = std::make_shared<PcSide>();
        ASSERT_NO_FATAL_FAILURE(start_world(core::session::parts_of<core::session::Ringer>(s_pc_side),
                                            {"toggles.dnd", "toggles.wifi", "toggles.bluetooth", "toggles.volume",
                                             "toggles.ringer", "toggles.brightness", "toggles.read", "toggles.show"},
                                            first_report()));
        // An ASSERT inside a helper only leaves that helper; the surrounding macro is what ends
        // the setup after a failure.
        ASSERT_NO_FATAL_FAILURE(load_controller());
    }

    static void TearDownTestSuite() {
        // The world goes first while the bus it may use is still there, then the NetworkManager
        // mock, then the bus the mock is connected to.
        test::ControllerWorld::TearDownTestSuite();
        delete s_network_manager;
        delete s_bus;
    }

    /// Counts the wakes of a listener of `mask` from now on.
    static std::shared_ptr<std::atomic<int>> wakes(state::ChangeMask mask) {
        // The listener shares ownership of the count, so it may still be called after the case
        // that made it has ended. The comma expression returns true after each wake, and one
        // listener is counted up to three wakes below.
        auto count = std::make_shared<std::atomic<int>>(0);
        host().listen(mask, [count] { return ++*count, true; });
        return count;
    }

    static QString phone() { return qs(s_phone->id()); }

    /// Flips a device toggle as the page does and awaits the controller taking it up: the store's write runs
    /// off the GUI thread, and the toggles' revision moves once it is done.
    static void flip(const QString& device, const char* toggle, bool on) {
        // Read before the call, so a change that lands quickly is not missed.
        const int revision = s_devices->togglesRevision();
        call_devices("setDeviceToggle", {device, QString::fromLatin1(toggle), on});
        // Runs the event loop while waiting, which lets the finished write reach the controller. A
        // failure here is fatal only in this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(process_until([&] { return s_devices->togglesRevision() > revision; })) << toggle;
    }

    // Plain pointers, so that TearDownTestSuite decides when the two are destroyed and in which
    // order.
    static inline test::SessionBus* s_bus = nullptr;
    static inline test::DbusMock* s_network_manager = nullptr;

    static void start_network_manager() {
        // Both live as long as the binary: Qt's system-bus connection is made once per process.
        s_bus = new test::SessionBus(s_dir->path() / "bus");
        ASSERT_FALSE(s_bus->address().empty()) << "dbus-daemon is missing (Debian package dbus)";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", s_bus->address().c_str(), 1);
        s_network_manager = new test::DbusMock(s_dir->path(), "networkmanager", s_bus->address());
        ASSERT_TRUE(s_network_manager->ready(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.NetworkManager")));
        const auto device = nm_mock("AddWiFiDevice", {QStringLiteral("wifi0"), QStringLiteral("wlan0"), 100u});
        ASSERT_TRUE(device);
        // The mock answers with the object path of the new device, and the access points and saved
        // connections below are attached to that path.
        const QString path = device->arguments().front().toString();
        int n = 0;
        for (const QString& ssid : {QStringLiteral("cafe"), QStringLiteral("Aster hotspot")}) {
            // n has moved on when the hardware address is built: the first network is "n0" with an
            // address ending in 01, the second "n1" ending in 02. "Aster hotspot" is therefore
            // "n1", the name the hotspot case expects in the activated settings path.
            const QString name = QStringLiteral("n%1").arg(n++);
            ASSERT_TRUE(nm_mock("AddAccessPoint", {path, name, ssid, QStringLiteral("02:00:00:00:00:0%1").arg(n), 2u,
                                                   2437u, 54000u, QVariant::fromValue(uchar(80)), 0u}));
            ASSERT_TRUE(nm_mock("AddWiFiConnection", {path, name, ssid, QString()}));
        }
    }

    // Calls the control interface of the mock, which adds devices and reads its log, not
    // NetworkManager's own interface. The result is empty when no reply came.
    static std::optional<QDBusMessage> nm_mock(const char* method, const QVariantList& args) {
        return test::bus_call(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.NetworkManager"),
                              QStringLiteral("/org/freedesktop/NetworkManager"),
                              QStringLiteral("org.freedesktop.DBus.Mock"), QString::fromLatin1(method), args);
    }

    /// The connections NetworkManager was asked to activate, by their settings path.
    static QStringList activated() {
        QStringList out;
        const auto calls = nm_mock("GetCalls", {});
        if (!calls) return out;
        // The const matters: QDBusArgument has a reading and a writing beginStructure(), and only
        // the const one reads.
        const auto list = calls->arguments().front().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 when = 0;
            QString method;
            QVariantList args;
            list.beginStructure();
            // All three fields are read for each entry, also when the method is of no interest,
            // because the next entry starts where this one ends.
            list >> when >> method >> args;
            list.endStructure();
            // Other calls are in the log as well, and the check for arguments keeps front() from
            // being used on an empty list.
            if (method == QStringLiteral("ActivateConnection") && !args.isEmpty())
                out << args.front().value<QDBusObjectPath>().path();
        }
        list.endArray();
        return out;
    }
    static inline std::shared_ptr<PcSide> s_pc_side;
};

// QML looks methods up by name at run time, so a renamed method or one no longer exposed still
// compiles. Asking from QML for each name finds that here.
TEST_F(ControllerDevices, EveryInvokableOfTheAreaIsReachableFromQml) {
    struct Area {
        // Name of the function in the test's QML that looks for a member on one particular object.
        const char* has;
        std::vector<const char*> names;
    };
    const std::vector<Area> areas = {
        {"hasDevices",
         {"featureState", "deviceToggles", "setDeviceToggle", "phoneToggles", "setPhoneToggle", "setReconnect",
          "deviceOnline", "ring", "stopRinging", "syncNow", "unpair", "openLinkOnPhone", "isHandoffText",
          "openCopiedLink", "openPhoneStorage", "listWifiNetworks", "hotspotNetwork", "setHotspotNetwork"}},
        {"has", {"featureBuilt"}},
        {"hasGuide", {"copyText"}},
        {"hasAppearance", {"refreshToastsEnabled", "refreshSystemAppearance"}},
        {"hasLocalSend", {"toggleLocalsend", "refreshLocalsend"}},
    };
    for (const auto& area : areas) {
        for (const char* name : area.names) {
            QVariant has;
            // Functions written in QML take and return QVariant, so both sides of the call use it.
            // The ASSERT covers the helper itself; whether the member exists is the value checked
            // next.
            ASSERT_TRUE(QMetaObject::invokeMethod(s_qml, area.has, Q_RETURN_ARG(QVariant, has),
                                                  Q_ARG(QVariant, QString(name))));
            EXPECT_TRUE(has.toBool()) << area.has << " " << name;
        }
    }
}

TEST_F(ControllerDevices, FeatureStateMapsEachStateOfTheDevicesFeatureMap) {
    using core::identity::FeatureState;
    using core::identity::UnlockAction;
    // An invented device, so the feature map of the phone the suite shares stays as it is.
    const DeviceId device = fabricated(7);
    {
        auto& shared = host().shared();
        // The host's threads use the same state, so it is written under its mutex. The block ends
        // before the QML calls, which read this state again.
        std::lock_guard lock(shared.state_mutex);
        auto& map = shared.state.peer_caps[device];
        map["calls.dial"] = FeatureState{FeatureState::Kind::Available, "", std::nullopt};
        map["files"] = FeatureState{FeatureState::Kind::Partial, "Up to 100 MB", std::nullopt};
        map["files.send"] = FeatureState{FeatureState::Kind::Partial, "Local network only",
                                         UnlockAction::enable_path(core::identity::PathKind::Relay)};
        map["messages"] = FeatureState{FeatureState::Kind::Locked, "",
                                       UnlockAction::grant_permission(core::identity::Permission::Sms)};
        map["mirroring.app_windows"] = FeatureState{FeatureState::Kind::Unsupported, "android:12", std::nullopt};
        map["webcam"] = FeatureState{FeatureState::Kind::Unsupported, "notOnThisDevice", std::nullopt};
    }
    struct Case {
        QString device;
        const char* feature;
        std::string json;
    };
    // Keys are in alphabetical order because the texts are compared exactly. The unlock action
    // becomes "action" and "target" beside the state. The last four rows all give "unknown": a
    // name in the wrong case, a feature not in the map, a device without a map and a text that is
    // no device id.
    const std::vector<Case> cases = {
        {qs(device), "calls.dial", R"({"state":"available"})"},
        {qs(device), "files", R"({"limit":"Up to 100 MB","state":"partial"})"},
        {qs(device), "files.send",
         R"({"action":"enablePath","limit":"Local network only","minutes":0,"state":"partial","target":"relay"})"},
        {qs(device), "messages", R"({"action":"grantPermission","minutes":0,"state":"locked","target":"sms"})"},
        {qs(device), "mirroring.app_windows", R"({"reason":"android:12","state":"unsupported"})"},
        {qs(device), "webcam", R"({"reason":"notOnThisDevice","state":"unsupported"})"},
        {qs(device), "Files", R"({"state":"unknown"})"},
        {qs(device), "photos", R"({"state":"unknown"})"},
        {qs(fabricated(8)), "files", R"({"state":"unknown"})"},
        {QStringLiteral("not a device"), "files", R"({"state":"unknown"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_devices("featureState", {c.device, QString(c.feature)}), c.json) << c.feature;
    }
}

TEST_F(ControllerDevices, PhoneTogglesWriteTheReportedSnapshotWithFlashlightOnlyWhenKnown) {
    // A second device carries the flashlight value, so the shared phone's snapshot still has none
    // and both forms can be compared.
    const DeviceId lit = fabricated(9);
    {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        auto report = first_report();
        report.flashlight = true;
        (void)shared.state.set_phone_toggles(lit, report);
    }
    EXPECT_EQ(call_devices("phoneToggles", {phone()}),
              R"({"bluetooth":false,"brightness":80,"dnd":false,"ringer":"ring","volume":40,"wifi":true})");
    EXPECT_EQ(call_devices("phoneToggles", {qs(lit)}),
              R"({"bluetooth":false,"brightness":80,"dnd":false,"flashlight":true,"ringer":"ring","volume":40,"wifi":true})");
    {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        auto report = first_report();
        // A lone 0xff byte is never valid UTF-8. This report replaces the one before as a whole,
        // so the flashlight is missing from the expected text again.
        report.ringer = "loud\xff";
        (void)shared.state.set_phone_toggles(lit, report);
    }
    EXPECT_EQ(call_devices("phoneToggles", {qs(lit)}),
              "{\"bluetooth\":false,\"brightness\":80,\"dnd\":false,\"ringer\":\"loud\xef\xbf\xbd\",\"volume\":40,"
              "\"wifi\":true}")
        << "a ringer name that is not UTF-8 from the phone is written with a replacement character";
    // A device that never reported and a malformed id both give an empty object, so QML can parse
    // the answer in either case.
    EXPECT_EQ(call_devices("phoneToggles", {qs(fabricated(10))}), "{}");
    EXPECT_EQ(call_devices("phoneToggles", {QStringLiteral("nope")}), "{}");
}

TEST_F(ControllerDevices, SetPhoneToggleParsesTheValueShowsItAtOnceAndSendsItToThePhone) {
    // The shown field as text, to compare with the case's expectation.
    const auto field = [](const protocol::PhoneToggles& t, std::string_view id) -> std::string {
        if (id == "volume") return std::to_string(t.volume);
        if (id == "brightness") return std::to_string(t.brightness);
        if (id == "wifi") return t.wifi ? "true" : "false";
        if (id == "dnd") return t.dnd ? "true" : "false";
        // Any other id reads the ringer. That is why the "nfc" row expects "vibrate", left there
        // by the row before it.
        return t.ringer;
    };
    struct Case {
        const char* id;
        const char* value;
        const char* sent;   // what the phone is asked; none: nothing is sent and nothing shown
        const char* shown;  // the snapshot's field right after the call
    };
    // The rows run on one snapshot, so their order counts: the refused volumes show 7 because "+7"
    // was taken before them. Levels are read as 0 to 255 and then limited to 100, so "250" is sent
    // as 100 while "256" is refused. Only the exact text "true" switches on, so "TRUE" sends
    // wifi=false.
    const std::vector<Case> cases = {
        {"volume", "250", "volume=100", "100"},
        {"volume", "+7", "volume=7", "7"},
        {"volume", "256", nullptr, "7"},
        {"volume", "-1", nullptr, "7"},
        {"volume", "+", nullptr, "7"},
        {"volume", "", nullptr, "7"},
        {"volume", "7 ", nullptr, "7"},
        {"brightness", "0", "brightness=0", "0"},
        {"wifi", "TRUE", "wifi=false", "false"},
        {"dnd", "true", "dnd=true", "true"},
        {"ringer", "vibrate", "ringer=\"vibrate\"", "vibrate"},
        {"nfc", "true", nullptr, "vibrate"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        const auto before = state_toggles(s_phone->id());
        call_devices("setPhoneToggle", {phone(), QString(c.id), QString(c.value)});
        // Read with no wait in between, so the new value must be visible before the phone has
        // answered.
        const auto after = state_toggles(s_phone->id());
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(field(*after, c.id), c.shown) << c.id << " " << c.value;
        if (c.sent == nullptr) {
            // Compares the whole snapshot, since a refused value must not change some other field
            // either.
            EXPECT_EQ(after, before) << c.id << " " << c.value << ": the snapshot is untouched";
        } else {
            expected.push_back(c.sent);
        }
    }
    // The sends run as tasks of their own, so the phone may take them in any order.
    ASSERT_TRUE(process_until([&] { return s_script->seen().size() >= expected.size(); }));
    auto seen = s_script->seen();
    std::ranges::sort(seen);
    std::ranges::sort(expected);
    // The script keeps what it has seen since the suite began, so a case added before this one
    // that changes quick settings would upset this comparison.
    EXPECT_EQ(seen, expected) << "nothing sent for the invalid ones";
    call_devices("setPhoneToggle", {QStringLiteral("not a device"), QStringLiteral("dnd"), QStringLiteral("true")});
    EXPECT_EQ(s_script->seen().size(), expected.size());
}

TEST_F(ControllerDevices, ARefusalFromThePhonePutsItsLastReportBackAndTellsQml) {
    QSignalSpy failed(s_devices, &devices::DevicesController::phoneToggleFailed);
    QSignalSpy toasts(s_controller, &shell::AppController::toast);
    // This is the phone's own report as the client stores it, separate from the shown state that
    // setPhoneToggle changes in advance.
    const auto reported = s_host->clients()->get<core::toggles::Client>().peer_toggles(s_phone->id());
    ASSERT_TRUE(reported.has_value());
    // Bluetooth must be off in the report, or switching it on would show no difference to take
    // back.
    ASSERT_FALSE(reported->bluetooth);

    // The refusal waits until the optimistic state has been seen: it may otherwise come back first.
    s_script->hold_refusals();
    call_devices("setPhoneToggle", {phone(), QStringLiteral("bluetooth"), QStringLiteral("true")});
    const auto shown = state_toggles(s_phone->id());
    // Released before the checks, so a failing ASSERT can't leave the phone holding its answer for
    // the later cases.
    s_script->release_refusals();
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(shown->bluetooth) << "shown at once";

    ASSERT_TRUE(process_until([&] { return failed.count() == 1; }));
    EXPECT_EQ(failed.at(0).at(0).toString(), phone());
    EXPECT_EQ(failed.at(0).at(1).toString(), QStringLiteral("bluetooth"));
    // The entire report is compared, not just bluetooth, because the refusal restores all of it.
    EXPECT_EQ(state_toggles(s_phone->id()), reported) << "the phone's own last report is back";
    ASSERT_TRUE(process_until([&] { return toasts.count() >= 1; }));
    EXPECT_TRUE(toasts.at(0).at(0).toString().startsWith(QStringLiteral("The device answered in a way this PC didn't understand.")))
        << toasts.at(0).at(0).toString().toStdString();
}

TEST_F(ControllerDevices, DeviceTogglesAreStoredThroughTheNodeAndReadBack) {
    const auto names = core::requests::feature_toggle_names();
    const auto listed = QJsonDocument::fromJson(QByteArray::fromStdString(call_devices("deviceToggles", {phone()}))).array();
    ASSERT_EQ(static_cast<std::size_t>(listed.size()), names.size());
    // The names must come in the core's own order, since the list is compared position by
    // position.
    for (qsizetype i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].toObject()["name"].toString().toStdString(), names[static_cast<std::size_t>(i)]);
    }
    QSignalSpy revisions(s_devices, &devices::DevicesController::togglesRevisionChanged);
    const int revision = s_devices->togglesRevision();

    ASSERT_NO_FATAL_FAILURE(flip(phone(), "clipboard", false));
    EXPECT_EQ(s_devices->togglesRevision(), revision + 1);
    // One change gives one signal, so a binding in QML is evaluated once for it.
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_FALSE(core::node::peer_directory(*s_node).toggle_on(s_phone->id(), "clipboard")) << "stored in the node";
    const auto after = call_devices("deviceToggles", {phone()});
    EXPECT_NE(after.find(R"({"name":"clipboard","on":false})"), std::string::npos) << after;

    // A malformed id and an unpaired device give an empty list, unlike a paired phone, for which
    // the names are listed even when their switches are off.
    EXPECT_EQ(call_devices("deviceToggles", {QStringLiteral("garbage")}), "[]");
    EXPECT_EQ(call_devices("deviceToggles", {qs(fabricated(11))}), "[]") << "not paired";
    // Switched back on because later cases share this phone and its stored toggles.
    ASSERT_NO_FATAL_FAILURE(flip(phone(), "clipboard", true));
    EXPECT_TRUE(core::node::peer_directory(*s_node).toggle_on(s_phone->id(), "clipboard"));
}

// Both workers of the core's runtime held by a gate: the node cannot write the switch until it opens. The page's
// call returns meanwhile, and the switch lands once the gate opens. (A call that waited for the write would be
// freed by the watchdog, which opens the gate when the call has not returned within the time limit.)
TEST_F(ControllerDevices, ADeviceToggleDoesNotHoldTheGuiThreadWhileTheCoreIsBusy) {
    // Shared with the held workers, which may still be leaving their wait once this case has returned.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        // How many workers are waiting at the gate; both this and the flag below are used only
        // with the mutex held.
        int held = 0;
        bool open = false;
    };
    const auto gate = std::make_shared<Gate>();
    // These names refer to the members of the shared gate and are not copies, so the test, the
    // watchdog and the workers use the same mutex and flags.
    auto& [mutex, changed, held, open] = *gate;
    bool returned = false;
    auto& runtime = host().runtime();
    for (int i = 0; i < 2; ++i) {
        // Captures the pointer by value, so the gate stays alive until the last worker has left
        // its wait.
        boost::asio::post(runtime.executor(), [gate] {
            std::unique_lock lock(gate->mutex);
            ++gate->held;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
        });
    }
    {
        std::unique_lock lock(mutex);
        // The call below proves something only once both workers are held. With one still free,
        // the write could go through and a blocking call would return just as quickly.
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return held == 2; })) << "the workers were never both held";
    }
    // Opens the gate as soon as the call has returned, or after 30 seconds if it hasn't. Either
    // way the workers are freed, so the case can't hang.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return returned; });
        open = true;
        changed.notify_all();
    });
    const int revision = s_devices->togglesRevision();
    call_devices("setDeviceToggle", {phone(), QStringLiteral("clipboard"), false});
    bool opened_before_return = false;
    {
        std::lock_guard lock(mutex);
        // Read before returned is set, under the same lock. Once returned is true the watchdog
        // opens the gate itself, and the flag would no longer tell whether the call had waited.
        opened_before_return = open;
        returned = true;
        changed.notify_all();
    }
    // The watchdog refers to local variables, so it has to end before this function does.
    watchdog.join();
    EXPECT_FALSE(opened_before_return) << "the call waited for the busy core";
    ASSERT_TRUE(process_until([&] { return s_devices->togglesRevision() > revision; }));
    EXPECT_FALSE(core::node::peer_directory(*s_node).toggle_on(s_phone->id(), "clipboard"));
    // Also waits for a second write, which shows that the workers are running again, and puts the
    // switch back for the later cases.
    ASSERT_NO_FATAL_FAILURE(flip(phone(), "clipboard", true));
}

TEST_F(ControllerDevices, DeviceTogglesAreAppliedAtOnceAndARefusalStillRaisesTheRevision) {
    QSignalSpy toasts(s_controller, &shell::AppController::toast);
    const int revision = s_devices->togglesRevision();
    // The id is rejected within the call, so the revision can be compared straight away without
    // running the event loop.
    call_devices("setDeviceToggle", {QStringLiteral("malformed"), QStringLiteral("clipboard"), false});
    EXPECT_EQ(s_devices->togglesRevision(), revision) << "a malformed id changes nothing";

    // A valid id that isn't paired gets as far as the store, which refuses it. The revision rises
    // nevertheless, so a switch already moved on the page returns to the stored value.
    ASSERT_NO_FATAL_FAILURE(flip(qs(fabricated(12)), "clipboard", false));
    EXPECT_EQ(s_devices->togglesRevision(), revision + 1) << "QML re-reads the unchanged toggles";
    ASSERT_TRUE(process_until([&] { return toasts.count() == 1; }));
    EXPECT_EQ(toasts.at(0).at(0).toString(), QStringLiteral("That device isn't paired anymore."));

    // A phone allowed to control this PC no longer has a request pending; the prompt's listeners hear it.
    const auto sharing = wakes(state::mask_pc_sharing);
    {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        shared.state.remote_prompt = s_phone->id();
        // Both prompts are set, so the next flip can show that it clears only the one belonging to
        // its own toggle.
        shared.state.pc_mirror_prompt = state::PcMirrorPrompt{s_phone->id(), {}};
    }
    ASSERT_NO_FATAL_FAILURE(flip(phone(), "remote_input", true));
    EXPECT_TRUE(core::node::peer_directory(*s_node).toggle_on(s_phone->id(), "remote_input"));
    EXPECT_EQ(sharing->load(), 1);
    {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        EXPECT_FALSE(shared.state.remote_prompt.has_value());
        EXPECT_TRUE(shared.state.pc_mirror_prompt.has_value()) << "another toggle's prompt stays";
    }
    // Switching a toggle off settles its pending prompt just as switching remote input on did.
    ASSERT_NO_FATAL_FAILURE(flip(phone(), "pc_mirror", false));
    EXPECT_EQ(sharing->load(), 2);
    {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        EXPECT_FALSE(shared.state.pc_mirror_prompt.has_value());
    }
    {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        // A laser position of this phone, which has to vanish when its remote input is switched
        // off.
        shared.state.remote_pointer = state::RemotePointer{s_phone->id(), 0.25f, 0.75f};
    }
    // The clipboard focus of the context the engine's device area was made over.
    const auto context = qt::part_of<const DesktopContext>(s_engine, qt::context_part);
    // Taken from the engine because the controller clears the focus in this context; another
    // context could have a focus of its own.
    ASSERT_TRUE(context && context->clipboard_focus);
    context->clipboard_focus->focus_device(s_phone->id());
    ASSERT_NO_FATAL_FAILURE(flip(phone(), "remote_input", false));
    EXPECT_EQ(sharing->load(), 3) << "the phone's laser went with its remote input";
    EXPECT_EQ(context->clipboard_focus->take_focused_device(), std::nullopt)
        << "the phone is no longer the one the user works with";
    {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        EXPECT_FALSE(shared.state.remote_pointer.has_value());
    }
    EXPECT_FALSE(core::node::peer_directory(*s_node).toggle_on(s_phone->id(), "remote_input"));

    // The phone's "toggles" switch off: its quick settings can no longer be changed from here.
    ASSERT_NO_FATAL_FAILURE(flip(phone(), "toggles", false));
    // Created after the switch is off, so its count covers only the quick setting tried next. The
    // second toast is counted from the spy at the top of the case.
    QSignalSpy failed(s_devices, &devices::DevicesController::phoneToggleFailed);
    call_devices("setPhoneToggle", {phone(), QStringLiteral("dnd"), QStringLiteral("false")});
    ASSERT_TRUE(process_until([&] { return failed.count() == 1; }));
    ASSERT_TRUE(process_until([&] { return toasts.count() == 2; }));
    EXPECT_EQ(toasts.at(1).at(0).toString(), QStringLiteral("The device declined."));
    // The later cases change quick settings again and need this switch on.
    ASSERT_NO_FATAL_FAILURE(flip(phone(), "toggles", true));
}

TEST_F(ControllerDevices, WifiNetworksComeFromNetworkManagerAndTheHotspotIsRememberedInItsFile) {
    QSignalSpy listed(s_devices, &devices::DevicesController::wifiNetworksListed);
    (void)call_devices("listWifiNetworks");
    ASSERT_TRUE(process_until([&] { return listed.count() == 1; }));
    // "cafe" was added to the mock first, so the expected order is not simply the order in which
    // the networks were added.
    EXPECT_EQ(listed.at(0).at(0).toStringList(), (QStringList{"Aster hotspot", "cafe"}));

    const auto devices_wakes = wakes(state::mask_devices);
    const auto file = host().data_dir() / "hotspot.json";
    call_devices("setHotspotNetwork", {phone(), QStringLiteral("  Aster hotspot ")});
    EXPECT_EQ(call_devices("hotspotNetwork", {phone()}), R"("Aster hotspot")");
    // The file holds one JSON object from device id to network name. The name is stored without
    // the outer spaces typed above.
    EXPECT_EQ(read_file(file), "{\"" + s_phone->id().to_string() + "\":\"Aster hotspot\"}");
    // At least once: the phone the suite shares may report meanwhile, which wakes the same view.
    EXPECT_GE(devices_wakes->load(), 1);
    EXPECT_EQ(bridge::devices::load_hotspot_networks(file).at(s_phone->id()), "Aster hotspot");

    // Switching the phone's hotspot on leaves the shown snapshot alone and joins the remembered network: its
    // profile is activated, and the user hears how it went.
    QSignalSpy toasts(s_controller, &shell::AppController::toast);
    const auto before = state_toggles(s_phone->id());
    call_devices("setPhoneToggle", {phone(), QStringLiteral("hotspot"), QStringLiteral("true")});
    // The hotspot isn't among the reported quick settings, so there is no field to show in
    // advance.
    EXPECT_EQ(state_toggles(s_phone->id()), before);
    ASSERT_TRUE(process_until([&] { return !activated().isEmpty(); }));
    // "n1" is the profile created for "Aster hotspot" in the suite's setup. The single entry also
    // shows that "cafe" was left alone.
    EXPECT_EQ(activated(), QStringList{QStringLiteral("/org/freedesktop/NetworkManager/Settings/n1")});
    // Looks through all toasts instead of counting them, since other messages may arrive in
    // between. The end of the text is awaited here and its beginning checked afterwards.
    ASSERT_TRUE(process_until([&] {
        for (const auto& t : toasts)
            if (t.at(0).toString().endsWith(QStringLiteral("'s hotspot."))) return true;
        return false;
    }));
    EXPECT_TRUE(std::ranges::any_of(toasts, [](const QList<QVariant>& t) {
        return t.at(0).toString().startsWith(QStringLiteral("Connected to "));
    }));

    // A blank name forgets the phone's network: its entry is removed, not stored as an empty text.
    call_devices("setHotspotNetwork", {phone(), QStringLiteral("   ")});
    EXPECT_EQ(call_devices("hotspotNetwork", {phone()}), R"("")");
    EXPECT_EQ(read_file(file), "{}");
    // A malformed id writes nothing, so the file stays the empty object left by the step before.
    call_devices("setHotspotNetwork", {QStringLiteral("bad id"), QStringLiteral("x")});
    EXPECT_EQ(read_file(file), "{}");
    EXPECT_EQ(call_devices("hotspotNetwork", {QStringLiteral("bad id")}), R"("")");
}

TEST_F(ControllerDevices, StopRingingEndsTheRingAndNotifiesOnlyWhenThePcWasRinging) {
    const auto ringing = wakes(state::mask_ringing);
    // Taken as starting values because the controller and the PC side live for the whole suite and
    // may have counted earlier stops.
    const auto counter = s_devices->ringStops();
    const int stops = s_pc_side->stops.load();
    {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        // Marks the PC as ringing for the phone directly in the state, so no real ring is needed.
        shared.state.ringing = s_phone->id();
    }
    call_devices("stopRinging");
    // No waiting here: clearing the state and waking its listeners both happen inside the call.
    EXPECT_EQ(ringing->load(), 1);
    EXPECT_EQ(s_devices->ringStops(), counter + 1);
    // The sound stops off the window's thread.
    EXPECT_TRUE(process_until([&] { return s_pc_side->stops.load() == stops + 1; })) << s_pc_side->stops.load();
    call_devices("stopRinging");
    EXPECT_EQ(ringing->load(), 1) << "nobody is told when it was not ringing";
    EXPECT_TRUE(process_until([&] { return s_pc_side->stops.load() == stops + 2; })) << "any sound is still stopped";
}

TEST_F(ControllerDevices, PhoneActionsReachThePhoneOrSayWhatIsNotThere) {
    QSignalSpy toasts(s_controller, &shell::AppController::toast);
    call_devices("ring", {phone(), true});
    ASSERT_TRUE(process_until([&] {
        // The phone's side records from its own threads, so the count is read under the script's
        // mutex.
        std::lock_guard lock(s_script->mutex);
        return s_script->rings == 1;
    }));

    // Resynchronising sends the phone this PC's choice of its quick settings again.
    auto choice = first_report();
    choice.volume = 13;
    // Only records the choice. Volume 13 differs from the first report, so the phone can hold this
    // value only once syncNow has sent it.
    core::requests::choose_phone_toggles(host().records(), choice);
    call_devices("syncNow");
    // Built over the phone's handle and records, so it reads what the phone knows about this PC,
    // the reverse of the usual direction.
    const core::toggles::Client phone_toggles(s_phone->handle(), s_phone->records());
    ASSERT_TRUE(process_until([&] { return phone_toggles.peer_toggles(s_node->own_id()) == choice; }));

    call_devices("setReconnect", {qs(fabricated(13)), true});
    call_devices("openLinkOnPhone", {phone(), QStringLiteral("https://example.org")});
    call_localsend("toggleLocalsend", {true});
    call_devices("openLinkOnPhone", {QStringLiteral("x"), QStringLiteral("https://example.org")});
    call_devices("openPhoneStorage", {QStringLiteral("x")});
    call_localsend("refreshLocalsend");
    // Six calls were made and three toasts are awaited, so the other three stay silent.
    ASSERT_TRUE(process_until([&] { return toasts.count() == 3; }));
    EXPECT_EQ(toasts.at(0).at(0).toString(), QStringLiteral("That device isn't paired anymore."));
    // The link goes to the phone, whose answer comes after the refusals that need no round trip.
    QStringList rest;
    // The order of these two isn't fixed, so they are sorted before the comparison. Upper case
    // sorts before lower case, which puts "Sent" ahead of "not".
    for (int i = 1; i < 3; ++i) rest << toasts.at(i).at(0).toString();
    rest.sort();
    EXPECT_EQ(rest, (QStringList{QStringLiteral("Sent to Test Phone. Tap the notification on your phone to open it."),
                                 QStringLiteral("not supported on this PC yet")}));
    call_devices("setReconnect", {phone(), true});
    const auto paired = core::requests::paired_devices(*s_node);
    ASSERT_TRUE(paired.has_value());
    // Only the suite's phone is paired; the refused call for the invented device must not have
    // added a record.
    ASSERT_EQ(paired->size(), 1u);
    EXPECT_TRUE(paired->front().reconnect);
}

TEST_F(ControllerDevices, TheMediaCardsVolumeReachesThePhoneAndItsDeviceTextMatchesExactly) {
    // Runs the task on the core's runtime and waits for it to end, so the script can be read right
    // after without running the event loop.
    host().runtime().block_on(
        bridge::media::set_phone_volume_task(client_of<core::toggles::Client>(host()), s_phone->id(), 55));
    const auto seen = s_script->seen();
    // The script remembers the whole suite, so 55 has to be a volume that no other case sends.
    EXPECT_EQ(std::ranges::count(seen, std::string("volume=55")), 1);

    state::MediaEntry mine;
    state::MediaEntry phones;
    // An entry with a device belongs to that phone; mine, without one, is this PC's own and is
    // matched by the text "local".
    phones.device = s_phone->id();
    struct Case {
        QString text;
        const state::MediaEntry* entry;
        bool matches;
    };
    // The comparison is exact: another case or a leading space is no match, and the text of a
    // default-made id doesn't count as this PC.
    const std::vector<Case> cases = {
        {QStringLiteral("local"), &mine, true},      {QStringLiteral("Local"), &mine, false},
        {QStringLiteral("local"), &phones, false},   {phone(), &phones, true},
        {phone().toUpper(), &phones, false},         {QStringLiteral(" ") + phone(), &phones, false},
        {qs(DeviceId()), &mine, false},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::media::device_matches(c.text, *c.entry), c.matches) << c.text.toStdString();
}

TEST_F(ControllerDevices, TheTransferListAcceptsOrDeclinesAnOfferWaitingForTheUserOnce) {
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> answers;
    const auto waiting_party = [&](std::string id) {
        // The id is captured by value because the callback is kept in the offers and outlives this
        // call. The mutex and the list are captured by reference, so both offers must be answered
        // before the case ends.
        return [&mutex, &answers, id](bool accept) {
            std::lock_guard lock(mutex);
            answers.emplace_back(id, accept);
        };
    };
    const auto offers = s_host->records().services->get().offers;
    // Registers the callback under the offer's id, as a transfer would while it waits for the
    // user.
    offers->wait("offer-accepted", waiting_party("offer-accepted"));
    offers->wait("offer-declined", waiting_party("offer-declined"));
    qt::TransferList list(DesktopContext::of(host()));
    list.accept(QStringLiteral("offer-accepted"));
    list.accept(QStringLiteral("offer-accepted"));  // answered already: nothing more
    list.accept(QStringLiteral("offer-nobody-made"));
    // While an offer is still waiting, cancelling its row answers it with false.
    list.cancel(QStringLiteral("offer-declined"));  // the row's Decline
    ASSERT_TRUE(process_until([&] {
        std::lock_guard lock(mutex);
        return answers.size() >= 2;
    }));
    std::lock_guard lock(mutex);
    // Exactly two entries show that the second accept and the unknown id called nobody.
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"offer-accepted", true}, {"offer-declined", false}}));
    EXPECT_FALSE(offers->waiting("offer-accepted"));
    EXPECT_FALSE(offers->waiting("offer-declined"));
}

TEST_F(ControllerDevices, UnpairingAConnectedPhoneRevokesItOnThePhoneToo) {
    QSignalSpy toasts(s_controller, &shell::AppController::toast);
    call_devices("unpair", {qs(fabricated(14))});
    ASSERT_TRUE(process_until([&] { return toasts.count() == 1; }));
    EXPECT_EQ(toasts.at(0).at(0).toString(), QStringLiteral("That device isn't paired anymore."));

    // A paired phone that is not connected is forgotten at once, with nothing to tell it.
    const DeviceId away = fabricated(15);
    // Written straight into the store, which gives a device that is paired but never connected.
    ASSERT_TRUE(s_node->store().save_peer(away, ts::device_of(ts::Role::Phone), 1));
    call_devices("unpair", {qs(away)});
    ASSERT_TRUE(process_until([&] {
        const auto record = s_node->store().peer(away);
        // The outer test says that the store could be read, the inner one that it holds no record.
        // A failed read therefore doesn't pass for a forgotten device.
        return record && !*record;
    }));

    call_devices("unpair", {phone()});
    // Both stores are polled because the phone removes its own record only after it has been told.
    // From here on the suite has no paired phone, so a case that needs one must stand above this
    // one.
    ASSERT_TRUE(process_until([&] {
        const auto here = s_node->store().peer(s_phone->id());
        const auto there = s_phone->node().store().peer(s_node->own_id());
        return here && !*here && there && !*there;
    })) << "both sides forgot the pairing";
    EXPECT_EQ(toasts.count(), 1) << "success shows nothing";
}

}  // namespace
}  // namespace vellumtide::desktop
