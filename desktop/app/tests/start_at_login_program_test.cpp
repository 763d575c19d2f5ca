// The running program on its default data folder (inside the test's own user folders): it follows the stored
// start-at-login choice when it starts, writing or removing its autostart entry and the registry stand-in's Run
// value, the first start of a new version offers the dismissed hive invitation again, and only this folder's run
// keeps the file manager's Send-to entries and settles the update channel.

#include "program.hpp"
#include "base/settings.hpp"
#include "base/autostart.hpp"
#include "temp_dir.hpp"

#include "vellumtide/windows/registry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace pw = platform::windows;

TEST(ProgramStartAtLogin, TheStoredChoiceWritesAndRemovesTheAutostartEntry) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path config = dir.path() / "config";
    const fs::path run = dir.path() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    const std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + config.string(),
                                          "XDG_RUNTIME_DIR=" + run.string(),
                                          "XDG_DATA_HOME=" + (dir.path() / "share").string(),
                                          "QT_QPA_PLATFORM=offscreen", "VELLUMTIDE_NO_ADB=1"};
    const fs::path data = dir.path() / "share" / "Vellumtide";  // the default data folder under XDG_DATA_HOME
    fs::create_directories(data);
    const fs::path entry = config / "autostart" / std::string(startup::autostart_file_name);
    const pw::Registry registry(config / "vellumtide" / "registry");
    const auto run_value = [&] {
        return registry.get_string(pw::Hive::CurrentUser, pw::run_key, startup::run_value_name);
    };

    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        ASSERT_TRUE(settings::Store(data).update([on](settings::Settings& s) { s.start_with_windows = on; }));
        Program program(dir.path(), {}, env);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(eventually([&] { return program.poll() || fs::exists(entry) == on; }) && !program.poll())
            << program.err();
        if (on) {
            EXPECT_NE(read_all(entry).find("Exec=\"" + std::string(VELLUMTIDE_DESKTOP_EXE) + "\" --minimized"),
                      std::string::npos)
                << read_all(entry);
            EXPECT_TRUE(run_value());
        } else {
            EXPECT_FALSE(run_value());
        }
        Program quit(dir.path(), {"--quit"}, env);
        EXPECT_EQ(quit.wait(), 0);
        EXPECT_EQ(program.wait(), 0) << program.err();
    }
}

TEST(ProgramOnTheDefaultFolder, OnlyTheFirstStartOfANewVersionOffersTheHiveInvitationAgain) {
    TempDir dir;
    const fs::path run = dir.path() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    const std::vector<std::string> env = {"HOME=" + (dir.path() / "home").string(),
                                          "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                                          "XDG_RUNTIME_DIR=" + run.string(),
                                          "XDG_DATA_HOME=" + (dir.path() / "share").string(),
                                          "QT_QPA_PLATFORM=offscreen", "VELLUMTIDE_NO_ADB=1"};
    const fs::path data = dir.path() / "share" / "Vellumtide";
    fs::create_directories(data);
    const fs::path log_file = data / "logs" / "vellumtide.log";
    const struct {
        const char* ran_before;
        bool offered_again;
    } cases[] = {{"0.1.4", true}, {"0.1.5", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ran_before);
        // The version the data folder last ran, in the file the program keeps it in.
        std::ofstream(data / "last-version", std::ios::trunc) << c.ran_before;
        ASSERT_TRUE(settings::Store(data).update([](settings::Settings& s) { s.hive_invite_dismissed = true; }));
        const auto loaded_before = count(read_all(log_file), "interface loaded");
        Program program(dir.path(), {}, env);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(eventually([&] { return program.poll() || count(read_all(log_file), "interface loaded") > loaded_before; }) &&
                    !program.poll())
            << program.err();
        EXPECT_EQ(!settings::load(data).hive_invite_dismissed, c.offered_again);
        Program quit(dir.path(), {"--quit"}, env);
        EXPECT_EQ(quit.wait(), 0);
        EXPECT_EQ(program.wait(), 0) << program.err();
    }
}

/// Whether a line of `log` is a warning of `target` that says `text`.
bool warned(const std::string& log, const std::string& target, const std::string& text) {
    return log.find(" WARN " + target + ": " + text) != std::string::npos;
}

// The file manager's Send-to entries are the default data folder's: its run writes them for its phones, a second
// folder's run never touches them, and only the default folder's run settles an unset update channel. Without the
// session bus the notifications and the media services say each that they can't start, and the program runs on.
TEST(ProgramOnTheDefaultFolder, OnlyItWritesTheSendToEntriesAndServicesWithoutTheBusSaySo) {
    TempDir dir;
    const fs::path run = dir.path() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path share = dir.path() / "share";
    const std::vector<std::string> env = {"HOME=" + (dir.path() / "home").string(),
                                          "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                                          "XDG_RUNTIME_DIR=" + run.string(), "XDG_DATA_HOME=" + share.string(),
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir.path() / "no-bus").string(),
                                          "QT_QPA_PLATFORM=offscreen", "VELLUMTIDE_NO_ADB=1"};
    const auto entries = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it(share / "applications", ec), end; !ec && it != end; it.increment(ec)) {
            // Finished entries only: the writer's temporary file shares the entry's name up to its ".tmp".
            const auto name = it->path().filename().string();
            if (name.starts_with("vellumtide-send-to-") && name.ends_with(".desktop")) found.push_back(it->path());
        }
        return found;
    };
    // Each folder with a phone paired, as the program's UI check pairs its pretend phone.
    const fs::path data = share / "Vellumtide";
    const fs::path second = dir.path() / "second";
    for (const auto& folder : {data, second}) {
        Program pair(dir.path(), {"--ui-check", "--widget-provider", "--data-dir", folder.string()}, env);
        ASSERT_EQ(pair.wait(), 0) << pair.err();
    }

    {
        SCOPED_TRACE("a second data folder");
        Program program(dir.path(), {"--data-dir", second.string()}, env);
        ASSERT_TRUE(program.started());
        const fs::path log_file = second / "logs" / "vellumtide.log";
        ASSERT_TRUE(eventually([&] { return program.poll() || count(read_all(log_file), "interface loaded") > 0; }) &&
                    !program.poll())
            << program.err();
        ASSERT_TRUE(eventually([&] { return read_all(log_file).find("node started") != std::string::npos; }));
        Program quit(dir.path(), {"--data-dir", second.string(), "--quit"}, env);
        EXPECT_EQ(quit.wait(), 0);
        EXPECT_EQ(program.wait(), 0) << program.err();
        EXPECT_EQ(entries(), std::vector<fs::path>{}) << "a second folder's phones replaced the entries";
        EXPECT_EQ(settings::load(second).update_channel, "") << "a second folder settled the channel";
    }

    Program program(dir.path(), {}, env);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(eventually([&] { return program.poll() || entries().size() == 1; }) && !program.poll())
        << program.err() << read_all(data / "logs" / "vellumtide.log");
    EXPECT_NE(read_all(entries().front()).find("\"" + std::string(VELLUMTIDE_DESKTOP_EXE) + "\" --send-to "),
              std::string::npos)
        << read_all(entries().front());
    // This build is no nightly one: an unset channel is stored as stable.
    EXPECT_EQ(settings::load(data).update_channel, "stable");
    const fs::path log_file = data / "logs" / "vellumtide.log";
    EXPECT_TRUE(eventually([&] { return warned(read_all(log_file), "vellumtide_desktop::win::toast", "can't start notifications error=\"no session bus: "); }))
        << read_all(log_file);
    EXPECT_TRUE(eventually([&] { return warned(read_all(log_file), "vellumtide_desktop::media", "can't watch this PC's media error="); }))
        << read_all(log_file);
    EXPECT_TRUE(eventually([&] { return warned(read_all(log_file), "vellumtide_desktop::media", "Windows media controls are unavailable error="); }))
        << read_all(log_file);
    Program quit(dir.path(), {"--quit"}, env);
    EXPECT_EQ(quit.wait(), 0);
    EXPECT_EQ(program.wait(), 0) << program.err();
}

}  // namespace
}  // namespace vellumtide::desktop
