// The calls page's PC call audio banner in the real program on a private X server, with the scripted phone
// program as the phone and BlueZ as python3-dbusmock's template stands in for it on a private bus that the
// program takes for its system bus. Without BlueZ there is no banner; with the phone paired over Bluetooth the
// banner offers to connect its call audio and "Connect PC audio" asks BlueZ for the hands-free link; a link
// that fails says why; with the adapter off it sends the user to the Bluetooth settings. One program start
// serves every case.

#include "vellumtide/test_support/phone_process.hpp"

#include <gtest/gtest.h>

#include "paired_program.hpp"
#include "program.hpp"
#include "screen_reader.hpp"
#include "scripted_pairing.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <fstream>
#include <memory>
#include <string>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using test::PrivateDisplay;
using test_support::PhoneProcess;

constexpr const char* phone_address = "AA:BB:CC:00:11:22";
constexpr const char* phone_path = "/org/bluez/hci0/dev_AA_BB_CC_00_11_22";

class HandsFreeOnDisplay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        std::vector<std::pair<std::string, std::string>> env;
        ASSERT_NO_FATAL_FAILURE(test::open_screen(s_dir->path(), s_display, s_reader, env));
        // A stand-in for the desktop's Bluetooth settings, which records that it was opened.
        const auto bin = s_dir->path() / "bin";
        fs::create_directories(bin);
        {
            std::ofstream script(bin / "blueman-manager");
            script << "#!/bin/sh\necho opened >> '" << (s_dir->path() / "bluetooth-settings").string() << "'\n";
        }
        fs::permissions(bin / "blueman-manager", fs::perms::owner_all);
        // The reader's bus is the system bus too: BlueZ's stand-in registers there.
        env.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", s_reader->bus().address());
        env.emplace_back("PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
        s_program = std::make_unique<PairedProgram>(s_dir->path(), env);
        s_phone = std::make_unique<PhoneProcess>(s_dir->path() / "phone");
        ASSERT_TRUE(s_phone->started()) << s_phone->transcript();
        protocol::DeviceId phone_id;
        ASSERT_NO_FATAL_FAILURE(
            test::store_scripted_pairing(s_program->data(), *s_phone, s_pc, phone_id, "Scripted Phone"));
        std::uint16_t port = 0;
        ASSERT_NO_FATAL_FAILURE(test::start_for_phone(*s_program, *s_display, *s_phone, s_main, port, log));
        ASSERT_TRUE(s_phone->command("caps calls.control calls.dial"));
        ASSERT_TRUE(s_phone->command("connect " + s_pc)) << s_phone->transcript();
        ASSERT_TRUE(s_phone->await("connected")) << s_phone->transcript();
        ASSERT_TRUE(s_reader->press("page tab", "^Calls$")) << log();
        ASSERT_TRUE(eventually([] { return read_all(s_program->data() / "logs" / "qml.log").find("page shown: calls") !=
                                           std::string::npos; }))
            << read_all(s_program->data() / "logs" / "qml.log");
    }

    static void TearDownTestSuite() {
        s_phone.reset();
        if (s_program && s_program->running()) s_program->program().stop();
        s_program.reset();
        s_bluez.reset();
        s_reader.reset();
        s_display.reset();
        s_dir.reset();
    }

    void SetUp() override {
        ASSERT_NE(s_phone, nullptr);
        ASSERT_TRUE(s_program && s_program->running()) << log();
    }

    [[nodiscard]] static std::string log() {
        if (!s_program) return {};
        return read_all(s_program->data() / "logs" / "vellumtide.log") + s_program->program().err();
    }

    /// The program's log has logged `part`, awaited.
    static bool logged(const std::string& part) {
        return eventually([&] { return log().find(part) != std::string::npos; });
    }

    /// One method of BlueZ's stand-in, its arguments in dbus-send's notation; true when it answered.
    static bool bluez(const std::string& path, const std::string& method, const std::string& args) {
        const auto run = run_shell("dbus-send --bus='" + s_reader->bus().address() +
                               "' --print-reply --dest=org.bluez " + path + " " + method + " " + args + " 2>&1");
        if (run.code != 0) ADD_FAILURE() << method << ": " << run.out;
        return run.code == 0;
    }

    /// BlueZ with one adapter, and the phone paired with it under the name it has on the calls page.
    static void start_bluez() {
        s_bluez = std::make_unique<Program>(
            s_dir->path(), std::vector<std::string>{"-m", "dbusmock", "--system", "--template", "bluez5"},
            std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + s_reader->bus().address()}, "/usr/bin/python3");
        ASSERT_TRUE(s_bluez->started());
        ASSERT_TRUE(eventually([] {
            return run_shell("dbus-send --bus='" + s_reader->bus().address() +
                         "' --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "
                         "string:org.bluez")
                           .out.find("boolean true") != std::string::npos ||
                   s_bluez->poll().has_value();
        })) << s_bluez->err();
        ASSERT_FALSE(s_bluez->poll()) << "python3-dbusmock is missing (it is in the list of Debian packages)\n"
                                      << s_bluez->err();
        ASSERT_TRUE(bluez("/", "org.bluez.Mock.AddAdapter", "string:hci0 string:test-pc"));
        ASSERT_TRUE(bluez("/", "org.bluez.Mock.AddDevice", std::string("string:hci0 string:") + phone_address +
                                                              " 'string:Scripted Phone'"));
        ASSERT_TRUE(bluez("/", "org.bluez.Mock.PairDevice", std::string("string:hci0 string:") + phone_address +
                                                               " int32:5898764"));
    }

    /// What the phone's ConnectProfile does: `code` in dbusmock's Python, with `args` the profile asked for.
    static bool connect_does(const std::string& code) {
        return bluez(phone_path, "org.freedesktop.DBus.Mock.AddMethod",
                     "string:org.bluez.Device1 string:ConnectProfile string:s string: 'string:" + code + "'");
    }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::unique_ptr<PrivateDisplay> s_display;
    static inline std::unique_ptr<test::ScreenReader> s_reader;
    static inline std::unique_ptr<Program> s_bluez;
    static inline Window s_main = 0;
    static inline std::unique_ptr<PairedProgram> s_program;
    static inline std::unique_ptr<PhoneProcess> s_phone;
    static inline std::string s_pc;
};

TEST_F(HandsFreeOnDisplay, WithoutBluetoothThereIsNoBanner) {
    EXPECT_TRUE(s_reader->absent("push button", "^Connect PC audio$|^Open Bluetooth settings$")) << log();
    EXPECT_EQ(log().find("Bluetooth call audio state="), std::string::npos) << log();
}

TEST_F(HandsFreeOnDisplay, APairedPhonesCallAudioConnectsFromTheBanner) {
    ASSERT_NO_FATAL_FAILURE(start_bluez());
    // BlueZ coming up is noticed without a restart.
    ASSERT_TRUE(s_reader->find("push button", "^Connect PC audio$", 30).has_value()) << log();
    EXPECT_TRUE(logged("state=ready detail=\"Scripted Phone is paired over Bluetooth. Connect to hear its calls on this PC.\""));
    // The banner's title and its line are read out, not only its button.
    EXPECT_TRUE(s_reader->find("label", "^PC call audio ready$", 30).has_value()) << log();
    EXPECT_TRUE(s_reader->find("label", "^Scripted Phone is paired over Bluetooth\\. Connect to hear its calls on this PC\\.$", 30)
                    .has_value()) << log();
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "calls-pc-audio-ready"));

    // A link that fails says why, and may be tried again.
    ASSERT_TRUE(connect_does(R"(raise dbus.exceptions.DBusException("Page Timeout", name="org.bluez.Error.Failed"))"));
    ASSERT_TRUE(s_reader->press("push button", "^Connect PC audio$")) << log();
    EXPECT_TRUE(logged("state=ready detail=\"Couldn't connect to Scripted Phone: Page Timeout\"")) << log();
    EXPECT_TRUE(logged("can't connect the call audio over Bluetooth"));
    EXPECT_TRUE(s_reader->find("push button", "^Connect PC audio$", 30).has_value()) << log();
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "calls-pc-audio-failed"));

    ASSERT_TRUE(connect_does("self.connected = args[0] == \"0000111f-0000-1000-8000-00805f9b34fb\"; "
                             "self.UpdateProperties(\"org.bluez.Device1\", "
                             "{\"Connected\": dbus.Boolean(self.connected, variant_level=1)})"));
    ASSERT_TRUE(s_reader->press("push button", "^Connect PC audio$")) << log();
    ASSERT_TRUE(logged("state=connected detail=\"Calls on Scripted Phone play through this PC.\"")) << log();
    EXPECT_TRUE(s_reader->find("label", "^PC call audio connected$", 30).has_value()) << log();
    EXPECT_TRUE(s_reader->find("label", "^Calls on Scripted Phone play through this PC\\.$", 30).has_value()) << log();
    // Connected, the banner offers nothing to press.
    EXPECT_TRUE(eventually([] { return s_reader->absent("push button", "^Connect PC audio$|^Open Bluetooth settings$"); }));
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "calls-pc-audio-connected"));
    ASSERT_TRUE(s_display->resize_drawn(s_main, 880, 600, s_program->data() / "logs" / "qml.log"));
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "calls-pc-audio-connected-min"));
    ASSERT_TRUE(s_display->resize_drawn(s_main, 1120, 740, s_program->data() / "logs" / "qml.log"));

    // The phone dropping the link shows at once.
    ASSERT_TRUE(bluez(phone_path, "org.freedesktop.DBus.Properties.Set",
                      "string:org.bluez.Device1 string:Connected variant:boolean:false"));
    EXPECT_TRUE(s_reader->find("push button", "^Connect PC audio$", 30).has_value()) << log();
}

TEST_F(HandsFreeOnDisplay, WithBluetoothOffTheBannerOpensTheBluetoothSettings) {
    if (!s_bluez) {
        ASSERT_NO_FATAL_FAILURE(start_bluez());
    }
    ASSERT_TRUE(bluez("/org/bluez/hci0", "org.freedesktop.DBus.Properties.Set",
                      "string:org.bluez.Adapter1 string:Powered variant:boolean:false"));
    ASSERT_TRUE(s_reader->find("push button", "^Open Bluetooth settings$", 30).has_value()) << log();
    EXPECT_TRUE(logged("state=unavailable detail=\"Bluetooth is off on this PC. Turn it on to hear calls here.\""));
    EXPECT_TRUE(s_reader->find("label", "^Bluetooth is off on this PC\\. Turn it on to hear calls here\\.$", 30).has_value()) << log();
    ASSERT_TRUE(s_reader->press("push button", "^Open Bluetooth settings$")) << log();
    EXPECT_TRUE(eventually([] { return fs::exists(s_dir->path() / "bluetooth-settings"); })) << log();
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "calls-pc-audio-off"));
}

}  // namespace
}  // namespace vellumtide::desktop
