// The built program, started as real processes on a temporary data folder under the offscreen platform: its
// version line, its refusals, one instance per data folder when two starts race, and the quit hand-over.
#include "base/launch.hpp"
#include "program.hpp"
#include "win/single_instance.hpp"
#include "temp_dir.hpp"

#include "vellumtide/windows/package_registration.hpp"
#include "vellumtide/windows/registry.hpp"
#include "vellumtide/windows/shell.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DesktopProgram : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.path() / "run");
        fs::permissions(m_dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        // Everything the program keeps for a user lands in this test's folder, never in the real ones.
        m_env = {"XDG_CONFIG_HOME=" + (m_dir.path() / "config").string(),
                 "XDG_RUNTIME_DIR=" + (m_dir.path() / "run").string(),
                 "XDG_DATA_HOME=" + (m_dir.path() / "share").string(),
                 "HOME=" + (m_dir.path() / "home").string(),
                 "QT_QPA_PLATFORM=offscreen"};
    }

    std::unique_ptr<Program> start(const std::vector<std::string>& args) {
        auto p = std::make_unique<Program>(m_dir.path(), args, m_env);
        EXPECT_TRUE(p->started());
        return p;
    }
    [[nodiscard]] fs::path data() const { return m_dir.path() / "data"; }
    [[nodiscard]] platform::windows::Registry registry() const {
        return platform::windows::Registry(m_dir.path() / "config" / "vellumtide" / "registry");
    }
    [[nodiscard]] std::string log() const { return read_all(data() / "logs" / "vellumtide.log"); }
    [[nodiscard]] bool log_shows(std::string_view what, std::size_t times = 1) const {
        return eventually([&] { return count(log(), what) >= times; });
    }

    TempDir m_dir;
    std::vector<std::string> m_env;
};

TEST_F(DesktopProgram, VersionLineOutranksEveryOtherOption) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"-V"}, {"--quit", "--version", "--data-dir", "x"}}) {
        auto p = start(args);
        EXPECT_EQ(p->wait(), 0);
        EXPECT_EQ(p->out(), "vellumtide-desktop 0.1.5\n");
        EXPECT_EQ(p->err(), "");
    }
    EXPECT_FALSE(fs::exists(m_dir.path() / "x")) << "no data folder for the version output";
}

TEST_F(DesktopProgram, UiCheckWithoutDataFolderIsRefused) {
    auto p = start({"--ui-check"});
    EXPECT_EQ(p->wait(), 1);
    EXPECT_EQ(p->err(), "vellumtide: --ui-check needs --data-dir\n");
}

TEST_F(DesktopProgram, ADataFolderThatCannotBeMadeIsRefused) {
    std::ofstream(m_dir.path() / "file") << "x";
    auto p = start({"--data-dir", (m_dir.path() / "file" / "data").string()});
    EXPECT_EQ(p->wait(), 1);
    EXPECT_TRUE(p->err().starts_with("vellumtide: can't create " + (m_dir.path() / "file" / "data").string() + ": "))
        << p->err();
}

TEST_F(DesktopProgram, QuitWithNothingRunningEndsAtOnceAndLeavesNoRequest) {
    auto p = start({"--data-dir", data().string(), "--quit"});
    EXPECT_EQ(p->wait(), 0);
    EXPECT_FALSE(fs::exists(data() / "requests") && !fs::is_empty(data() / "requests"));
    EXPECT_EQ(log().find("node started"), std::string::npos) << "no core host for a quit start";
}

TEST_F(DesktopProgram, TwoRacingStartsRunOneInstanceWhichTheQuitStartEnds) {
    auto first = start({"--data-dir", data().string()});
    auto second = start({"--data-dir", data().string()});
    // One of them hands its request to the other and ends; the other keeps running.
    ASSERT_TRUE(eventually([&] { return first->poll() || second->poll(); }));
    Program& ended = first->poll() ? *first : *second;
    Program& running = first->poll() ? *second : *first;
    EXPECT_EQ(ended.poll(), 0);
    ASSERT_TRUE(log_shows("already running; passed the request on"));
    // Carried out by the watcher, or dropped by the start-up pass when it came before the first was ready.
    ASSERT_TRUE(log_shows("kind=show")) << log();
    ASSERT_TRUE(log_shows("node started")) << log();
    EXPECT_FALSE(running.poll().has_value()) << log();
    EXPECT_EQ(count(log(), "starting version=0.1.5"), 2u);
    EXPECT_EQ(count(log(), "node started"), 1u) << "exactly one instance runs";

    auto quit = start({"--data-dir", data().string(), "--quit"});
    EXPECT_EQ(quit->wait(), 0);
    EXPECT_EQ(running.wait(), 0) << log();
    EXPECT_TRUE(log_shows("launch request kind=quit"));
    EXPECT_EQ(count(log(), "shutting down code=0"), 1u) << log();
    EXPECT_TRUE(fs::is_empty(data() / "requests")) << "every request file was taken";
}

TEST_F(DesktopProgram, TheDataFolderItMakesAndTheDatabaseAreTheUsersAlone) {
    const mode_t old_mask = ::umask(022);
    auto p = start({"--data-dir", data().string()});
    ::umask(old_mask);
    ASSERT_TRUE(log_shows("node started")) << log();
    auto mode_of = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode_of(data()), 0700u);
    for (const char* file : {"vellumtide.db", "vellumtide.db-wal", "vellumtide.db-shm"})
        EXPECT_EQ(mode_of(data() / file), 0600u) << file;
    auto quit = start({"--data-dir", data().string(), "--quit"});
    EXPECT_EQ(quit->wait(), 0);
    EXPECT_EQ(p->wait(), 0) << log();
}

TEST_F(DesktopProgram, WithADataFolderTheRunValueStaysAndTheJumpListCarriesTheFolder) {
    namespace pw = platform::windows;
    const pw::RegistryValue run[] = {{"Vellumtide", "\"/elsewhere/vellumtide-desktop\" --minimized"}};
    ASSERT_TRUE(registry().set_values(pw::Hive::CurrentUser, pw::run_key, run, false));
    auto p = start({"--data-dir", data().string()});
    ASSERT_TRUE(log_shows("node started")) << log();
    auto tasks = pw::read_jump_list(registry(), "Vellumtide.Desktop");
    ASSERT_TRUE(tasks.has_value());
    ASSERT_EQ(tasks->size(), 5u);
    EXPECT_EQ((*tasks)[2].arguments, "--data-dir \"" + data().string() + "\" --task find-phone");
    EXPECT_EQ(registry().get_string(pw::Hive::CurrentUser, pw::run_key, "Vellumtide"),
              "\"/elsewhere/vellumtide-desktop\" --minimized");
    EXPECT_FALSE(fs::exists(data() / "desktop-settings.json")) << "a second data folder never sets the channel";
    auto quit = start({"--data-dir", data().string(), "--quit"});
    EXPECT_EQ(quit->wait(), 0);
    EXPECT_EQ(p->wait(), 0);
}

TEST_F(DesktopProgram, TheFirstStartAfterAnUpdateRegistersThePackageOnce) {
    namespace pw = platform::windows;
    fs::create_directories(data());
    std::ofstream(data() / "last-version") << "0.0.1";
    // The test's data folder keeps the version file as the default folder does.
    m_env.emplace_back("VELLUMTIDE_TEST_UPDATES_ON_DATA_DIR=1");
    auto first = start({"--data-dir", data().string()});
    ASSERT_TRUE(log_shows("package registered again")) << log();
    EXPECT_EQ(registry().get_string(pw::Hive::CurrentUser, pw::package_registration_key, "InstallDir"),
              fs::path(VELLUMTIDE_DESKTOP_EXE).parent_path().string());
    // Quit once it runs: a quit that lands during the start ends it before its node starts, and the second start
    // is counted by its own "node started".
    ASSERT_TRUE(log_shows("node started")) << log();
    EXPECT_EQ(start({"--data-dir", data().string(), "--quit"})->wait(), 0);
    EXPECT_EQ(first->wait(), 0);

    auto second = start({"--data-dir", data().string()});
    ASSERT_TRUE(log_shows("node started", 2)) << log();
    EXPECT_EQ(start({"--data-dir", data().string(), "--quit"})->wait(), 0);
    EXPECT_EQ(second->wait(), 0);
    EXPECT_EQ(count(log(), "package registered again"), 1u);
}

TEST_F(DesktopProgram, OnTheDefaultFolderACopyOutsideTheInstallRemovesTheRunValueAndPicksTheChannel) {
    namespace pw = platform::windows;
    const pw::RegistryValue run[] = {{"Vellumtide", "\"/elsewhere/vellumtide-desktop\" --minimized"}};
    ASSERT_TRUE(registry().set_values(pw::Hive::CurrentUser, pw::run_key, run, false));
    const fs::path folder = m_dir.path() / "share" / "Vellumtide";
    auto p = start({});
    ASSERT_TRUE(eventually([&] { return read_all(folder / "logs" / "vellumtide.log").find("node started") != std::string::npos; }));
    ASSERT_TRUE(eventually([&] { return read_all(folder / "desktop-settings.json").find("\"updateChannel\": \"stable\"") != std::string::npos; }));
    EXPECT_FALSE(registry().get_string(pw::Hive::CurrentUser, pw::run_key, "Vellumtide").has_value())
        << "unset start-with-session outside the installed folder removes the value";
    auto quit = start({"--quit"});
    EXPECT_EQ(quit->wait(), 0);
    EXPECT_EQ(p->wait(), 0);
}

TEST_F(DesktopProgram, UninstallRemovesTheRegistrationsAndEndsTheRunningInstance) {
    namespace pw = platform::windows;
    auto p = start({"--data-dir", data().string()});
    ASSERT_TRUE(log_shows("node started")) << log();
    const pw::RegistryValue run[] = {{"Vellumtide", "\"/x/vellumtide-desktop\" --minimized"}};
    ASSERT_TRUE(registry().set_values(pw::Hive::CurrentUser, pw::run_key, run, false));
    const pw::RegistryValue camera[] = {{std::nullopt, "/x/libvellumtide_vcam.so"}};
    ASSERT_TRUE(registry().set_values(pw::Hive::LocalMachine,
                                      "SOFTWARE\\Classes\\CLSID\\{8E6C3B74-5D4A-4B9E-9A12-7C8F1E2D3A40}\\InprocServer32",
                                      camera));
    ASSERT_TRUE(pw::read_jump_list(registry(), "Vellumtide.Desktop")->size() == 5u);
    // Starting with the session as this system does it, beside another program's entry.
    const fs::path autostart = m_dir.path() / "config" / "autostart";
    fs::create_directories(autostart);
    std::ofstream(autostart / "vellumtide-desktop.desktop")
        << "[Desktop Entry]\nType=Application\nName=Vellumtide\nExec=\"/x/vellumtide-desktop\" --minimized\n"
           "X-GNOME-Autostart-enabled=true\n";
    std::ofstream(autostart / "editor.desktop") << "[Desktop Entry]\n";

    auto uninstall = start({"--data-dir", data().string(), "--uninstall"});
    EXPECT_EQ(uninstall->wait(), 0);
    EXPECT_EQ(p->wait(), 0) << log();
    EXPECT_TRUE(log_shows("uninstalling"));
    EXPECT_TRUE(pw::read_jump_list(registry(), "Vellumtide.Desktop")->empty());
    EXPECT_FALSE(registry().key_exists(pw::Hive::CurrentUser, "Software\\Classes\\AppUserModelId\\Vellumtide.Desktop"));
    EXPECT_FALSE(registry().key_exists(pw::Hive::LocalMachine, "SOFTWARE\\Classes\\CLSID\\{8E6C3B74-5D4A-4B9E-9A12-7C8F1E2D3A40}"));
    EXPECT_FALSE(registry().get_string(pw::Hive::CurrentUser, pw::run_key, "Vellumtide").has_value());
    std::vector<std::string> left;
    for (const auto& file : fs::directory_iterator(autostart)) left.push_back(file.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"editor.desktop"}) << "the program no longer starts at login; " << log();
}

TEST_F(DesktopProgram, UninstallRemovesTheProgramsSendToEntriesAndNoOtherFile) {
    // A phone's "Send to" entry in the form the program writes, beside a file of somebody else's.
    const fs::path applications = m_dir.path() / "share" / "applications";
    fs::create_directories(applications);
    const std::string phone(52, 'y');
    std::ofstream(applications / ("vellumtide-send-to-" + phone.substr(0, 16) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Pixel\nExec=\"/x/vellumtide-desktop\" --send-to " << phone
        << " %F\nX-Vellumtide-Send-To=" << phone << "\n";
    std::ofstream(applications / "editor.desktop") << "[Desktop Entry]\n";
    ASSERT_EQ(std::distance(fs::directory_iterator(applications), fs::directory_iterator()), 2);

    auto uninstall = start({"--data-dir", data().string(), "--uninstall"});
    EXPECT_EQ(uninstall->wait(), 0) << uninstall->err();
    EXPECT_TRUE(log_shows("uninstalling"));
    std::vector<std::string> left;
    for (const auto& file : fs::directory_iterator(applications)) left.push_back(file.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"editor.desktop"}) << "only the program's own entries go; " << log();
}

TEST_F(DesktopProgram, ALogFolderTakenByAFileIsReportedAndTheProgramRuns) {
    fs::create_directories(data());
    std::ofstream(data() / "logs") << "in the way";
    auto p = start({"--data-dir", data().string()});
    ASSERT_TRUE(eventually([&] { return p->err().find("vellumtide: can't open the log file: ") != std::string::npos; }))
        << p->err();
    // It runs: a second start finds it and its quit ends it.
    auto quit = start({"--data-dir", data().string(), "--quit"});
    EXPECT_EQ(quit->wait(), 0);
    EXPECT_EQ(p->wait(), 0);
}

// A log exactly at its limit is left at start; the running program's first line moves it aside whole, replacing
// the older previous file, and goes on in a new one: the folder never holds more than two files of the limit.
TEST_F(DesktopProgram, ALogAtItsLimitIsMovedAsideByTheRunningProgramsNextLine) {
    const fs::path logs = data() / "logs";
    fs::create_directories(logs);
    const std::string full = std::string(4'194'303, 'o') + "\n";
    std::ofstream(logs / "vellumtide.log", std::ios::binary) << full;
    std::ofstream(logs / "vellumtide.1.log", std::ios::binary) << "older\n";
    auto p = start({"--data-dir", data().string()});
    ASSERT_TRUE(log_shows("node started")) << log();
    EXPECT_TRUE(read_all(logs / "vellumtide.1.log") == full) << "the full file is kept whole, the older one replaced";
    EXPECT_EQ(log().find("oooo"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(logs))
        EXPECT_LE(entry.file_size(), 4'194'304u) << entry.path();
    auto quit = start({"--data-dir", data().string(), "--quit"});
    EXPECT_EQ(quit->wait(), 0);
    EXPECT_EQ(p->wait(), 0);
    EXPECT_NE(log().find("node started"), std::string::npos) << "the first lines of the run stay in the new file";
}

// A quit that lands while the program is still starting (it holds the folder, its watcher is not yet up) is this
// instance's to carry out, not a leftover of one that is gone. The test hands it over as a second start does, at
// once, since a second start of its own would come too late to hit the window. It waits first until the program
// has taken what was left before it claimed the folder (a show, left here for that), so the quit comes after.
TEST_F(DesktopProgram, AQuitSentWhileTheProgramStartsEndsIt) {
    ASSERT_TRUE(launch::write_request(data(), launch::Request(launch::Show{})).has_value());
    const auto left_requests = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(data() / launch::requests_folder_name, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".json") ++n;
        return n;
    };
    ASSERT_EQ(left_requests(), 1U);
    auto p = start({"--data-dir", data().string()});
    std::optional<fs::path> objects;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while ((!objects || left_requests() != 0) && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(m_dir.path() / "run", ec), end; !ec && objects == std::nullopt && it != end;
             it.increment(ec))
            if (it->is_fifo(ec) && it->path().filename().string().find("Activate") != std::string::npos)
                objects = it->path().parent_path();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(objects.has_value()) << p->err();
    ASSERT_EQ(left_requests(), 0U) << "the request left before the start was not taken; " << log();
    ASSERT_TRUE(launch::write_request(data(), launch::Request(launch::Quit{})).has_value());
    win::single_instance::signal_running(data(), objects);
    EXPECT_EQ(p->wait(), 0) << log();
    EXPECT_TRUE(log().contains("dropped a waiting launch request at start kind=show")) << log();
    EXPECT_FALSE(log().contains("dropped a waiting launch request at start kind=quit")) << log();
}

// A quit left before this start, for an instance that is gone, does not end the one starting now.
TEST_F(DesktopProgram, AQuitLeftBeforeTheStartIsDropped) {
    ASSERT_TRUE(launch::write_request(data(), launch::Request(launch::Quit{})).has_value());
    auto p = start({"--data-dir", data().string()});
    ASSERT_TRUE(log_shows("dropped a waiting launch request at start")) << p->err();
    ASSERT_TRUE(log_shows("interface loaded")) << log();
    EXPECT_FALSE(p->poll().has_value()) << log();
    auto quit = start({"--data-dir", data().string(), "--quit"});
    EXPECT_EQ(quit->wait(), 0);
    EXPECT_EQ(p->wait(), 0) << log();
}

TEST_F(DesktopProgram, RegisteringTheCameraFromABuildFolderIsRefused) {
    auto p = start({"--register-vcam"});
    EXPECT_EQ(p->wait(), 1);
    EXPECT_TRUE(p->err().starts_with("vellumtide: register-vcam failed: only the installed copy registers the camera"))
        << p->err();
    EXPECT_FALSE(fs::exists(m_dir.path() / "config" / "vellumtide" / "registry" / "HKEY_LOCAL_MACHINE.json"));
}

// A run a test started ends with the thread that started it, so a killed test leaves no program behind; a program
// that cannot be run is reported as not started.
TEST(TestProgram, ARunEndsWithTheThreadThatStartedItAndAMissingProgramIsNotStarted) {
    TempDir dir;
    std::unique_ptr<Program> run;
    std::thread([&] { run = std::make_unique<Program>(dir.path(), std::vector<std::string>{"1000"},
                                                      std::vector<std::string>{}, "sleep"); })
        .join();
    ASSERT_TRUE(run->started());
    ASSERT_TRUE(eventually([&] { return run->poll().has_value(); }));
    EXPECT_EQ(run->poll(), 128 + SIGKILL);
    const Program missing(dir.path(), {}, {}, (dir.path() / "no-such-program").string());
    EXPECT_FALSE(missing.started());
}

}  // namespace
}  // namespace vellumtide::desktop
