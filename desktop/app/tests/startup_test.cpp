/*
 * Checks what ties the program to the user's desktop: whether it counts as an installed copy, its
 * Run value and autostart entry, the default for starting at login, and the jump list. Registry
 * access goes through a registry kept in a temporary folder, so each test begins with an empty one
 * and reads back what the code under test wrote. Environment variables reach the installed-copy
 * check through a lookup function, so the real environment plays no part there. The start-at-login
 * default builds on the same question of being installed, but a stored choice comes first.
 */
#include "base/autostart.hpp"

#include "temp_dir.hpp"
#include "win/jumplist.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace pw = platform::windows;

// One row of the installed-copy table: install_dir is the recorded folder, with nullopt for no
// record at all, and env holds the only variables the check can see.
struct InstalledCase {
    std::string name;
    std::string executable;
    std::optional<std::string> install_dir;
    std::map<std::string, std::string> env;
    bool installed;
};
std::ostream& operator<<(std::ostream& o, const InstalledCase& c) { return o << c.name; }

// A match with either a program folder or the recorded folder is enough: "/w/Vellumtide/x" counts
// through ProgramW6432 although the record says "/elsewhere". Folders match whole path parts
// without regard to case, so "/Apps/VellumtideBeta" is not inside "/Apps/Vellumtide". The default
// folder "/opt/Vellumtide" counts only while no program folder is given; with ProgramFiles set to
// "/p" the same place no longer does.
const InstalledCase installed_cases[] = {
    {"InstallDirWithTrailingSeparatorsAndOtherCase", "/APPS/Vellumtide/vellumtide-desktop", "/Apps/Vellumtide//", {}, true},
    {"NeighbourFolderIsNotInside", "/Apps/VellumtideBeta/vellumtide-desktop", "/Apps/Vellumtide", {}, false},
    {"BlankInstallDirIsIgnored", "/ / /vellumtide-desktop", "   ", {}, false},
    {"NoInstallDirAndNoProgramFolders", "/home/u/Downloads/vellumtide-desktop", std::nullopt, {}, false},
    {"ProgramFilesFolder", "/opt/Programs/Vellumtide/vellumtide-desktop", std::nullopt,
     {{"ProgramFiles", "/opt/programs"}}, true},
    {"ProgramW6432Folder", "/w/Vellumtide/x", "/elsewhere", {{"ProgramW6432", "/w"}}, true},
    {"ProgramFilesX86Folder", "/x86/V/x", std::nullopt, {{"ProgramFiles(x86)", "/x86/"}}, true},
    {"ProgramFolderNotUtf8IsSkipped", "/p\xff/V/x", std::nullopt, {{"ProgramFiles", "/p\xff"}}, false},
    {"DefaultInstallFolderWithoutProgramFolders", "/opt/Vellumtide/vellumtide-desktop", std::nullopt, {}, true},
    {"DefaultInstallFolderIsNotThatOfOtherProgramFolders", "/opt/Vellumtide/x", std::nullopt, {{"ProgramFiles", "/p"}}, false},
    {"DownloadsFolderMatchesNeither", "/home/u/Downloads/v", "/opt/Vellumtide", {{"ProgramFiles", "/opt/p"}}, false},
};

class InstalledCopy : public testing::TestWithParam<InstalledCase> {};

TEST_P(InstalledCopy, ByProgramFoldersThenTheRecordedInstallFolder) {
    const auto& c = GetParam();
    TempDir dir;
    const pw::Registry registry(dir.path());
    // Without a record the value is left out rather than written empty; the blank record has a row
    // of its own.
    if (c.install_dir) {
        const pw::RegistryValue v[] = {{"InstallDir", *c.install_dir}};
        ASSERT_TRUE(registry.set_values(pw::Hive::LocalMachine, "Software\\Vellumtide", v));
    }
    // An unset variable must come back as nullopt, not as an empty string, as the real environment
    // tells the two apart.
    const auto env = [&](std::string_view name) -> std::optional<std::string> {
        const auto it = c.env.find(std::string(name));
        return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(install::is_installed_copy(c.executable, registry, env), c.installed);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstalledCopy, testing::ValuesIn(installed_cases),
                         [](const auto& i) { return i.param.name; });

TEST(RunValue, QuotedPathAndMinimizedAndRemovingNothingSucceeds) {
    TempDir dir;
    const pw::Registry registry(dir.path());
    const std::filesystem::path exe = "/opt/My Apps/vellumtide-desktop";
    ASSERT_TRUE(startup::set_run_value(registry, true, exe));
    // The value name is spelled out here, so renaming it in the code fails the test; entries
    // already written under the old name would otherwise stay behind. The quotes keep the space in
    // "My Apps" from splitting the path.
    EXPECT_EQ(registry.get_string(pw::Hive::CurrentUser, pw::run_key, "Vellumtide"),
              "\"/opt/My Apps/vellumtide-desktop\" --minimized");
    ASSERT_TRUE(startup::set_run_value(registry, false, exe));
    EXPECT_FALSE(registry.get_string(pw::Hive::CurrentUser, pw::run_key, "Vellumtide"));
    EXPECT_TRUE(startup::set_run_value(registry, false, exe)) << "removing a value that is not there";
}

TEST(RunValue, ManagementOffChangesNothing) {
    TempDir dir;
    const pw::Registry registry(dir.path());
    // With management off even a request to enable must leave the registry as it was.
    startup::Management(false).set_enabled(registry, true);
    EXPECT_FALSE(registry.get_string(pw::Hive::CurrentUser, pw::run_key, "Vellumtide"));
}

struct AutostartCase {
    std::string name;
    std::string executable;
    std::string exec_line;  // as the file holds it
};

class AutostartEntry : public testing::TestWithParam<AutostartCase> {};

TEST_P(AutostartEntry, QuotesThePathAsDesktopEntriesWantAndComesAndGoes) {
    TempDir dir;
    // The "autostart" folder does not exist yet, so writing the entry has to create it.
    const auto entry = dir.path() / "autostart" / std::string(startup::autostart_file_name);
    ASSERT_TRUE(startup::set_autostart_entry(entry, true, GetParam().executable));
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    // The line breaks on both sides make this a match of the whole line, so nothing may precede or
    // follow the expected command.
    EXPECT_NE(text.find("\n" + GetParam().exec_line + "\n"), std::string::npos) << text;
    ASSERT_TRUE(startup::set_autostart_entry(entry, false, GetParam().executable));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(startup::set_autostart_entry(entry, false, GetParam().executable)) << "removing an entry not there";
}

// The path is escaped twice, first as a quoted Exec argument and then as a desktop entry string. A
// quote becomes \" and then \\", and one backslash becomes two and then four. A percent sign is
// doubled because a single one starts a field code.
INSTANTIATE_TEST_SUITE_P(Paths, AutostartEntry,
                         testing::ValuesIn(std::vector<AutostartCase>{
                             {"Plain", "/opt/vellumtide/vellumtide-desktop",
                              R"(Exec="/opt/vellumtide/vellumtide-desktop" --minimized)"},
                             {"Spaces", "/opt/My Apps/vellumtide-desktop",
                              R"(Exec="/opt/My Apps/vellumtide-desktop" --minimized)"},
                             // A path can't run a second command: quotes, $ and ` stay inside the argument.
                             {"ShellCharacters", "/opt/a\"b$c`d/x", R"(Exec="/opt/a\\"b\\$c\\`d/x" --minimized)"},
                             {"BackslashAndPercent", "/opt/a\\b%c/x", R"(Exec="/opt/a\\\\b%%c/x" --minimized)"},
                         }),
                         [](const auto& info) { return info.param.name; });

// Written as it stands, the line break would end the Exec line and let the rest of the path be
// read as a second one. The refusal comes before anything is written, so no file is left.
TEST(AutostartEntry, APathWithALineBreakIsRefused) {
    TempDir dir;
    const auto entry = dir.path() / "autostart" / "x.desktop";
    const auto refused = startup::set_autostart_entry(entry, true, "/opt/a\nExec=evil");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (startup::EntryError{startup::EntryError::Kind::Unrepresentable,
                                                    "the program's path can't be written into an autostart entry"}));
    EXPECT_FALSE(std::filesystem::exists(entry));
}

// The registry is empty, so a stored true wins although nothing marks this copy as installed;
// nullopt stands for no stored choice.
TEST(ResolveSetting, AStoredChoiceWinsElseTheInstalledCopy) {
    TempDir dir;
    const pw::Registry registry(dir.path());
    EXPECT_TRUE(startup::resolve_setting(true, registry));
    EXPECT_FALSE(startup::resolve_setting(false, registry));
    // The test binary does not run from an installed folder.
    EXPECT_FALSE(startup::resolve_setting(std::nullopt, registry));
}

TEST(JumpList, TasksCarryTheDataFolderAsTyped) {
    const auto plain = win::jumplist::links("/opt/v/vellumtide-desktop", std::nullopt);
    ASSERT_EQ(plain.size(), 5u);
    EXPECT_EQ(plain[2].title, "Find my phone");
    EXPECT_EQ(plain[2].arguments, "--task find-phone");
    // The data folder goes before the task in every link that is checked, and is quoted for its
    // space; without one, the option is left out altogether.
    const auto portable = win::jumplist::links("/opt/v/vellumtide-desktop", std::string("/media/Portable Data"));
    EXPECT_EQ(portable[2].arguments, "--data-dir \"/media/Portable Data\" --task find-phone");
    EXPECT_EQ(portable[4].description, "Open your cross-device Timeline");
}

TEST(JumpList, UpdateRecordsTheTasksAndTheAppId) {
    TempDir dir;
    const pw::Registry registry(dir.path());
    // The app ID belongs to the process, not to the registry passed in, while the registration key
    // and the task list are read back from that registry under the same ID.
    win::toast::set_app_id(registry);
    win::jumplist::update(registry, std::nullopt);
    EXPECT_EQ(pw::process_app_id(), "Vellumtide.Desktop");
    EXPECT_TRUE(registry.key_exists(pw::Hive::CurrentUser, win::toast::registration_key()));
    auto tasks = pw::read_jump_list(registry, "Vellumtide.Desktop");
    ASSERT_TRUE(tasks.has_value());
    ASSERT_EQ(tasks->size(), 5u);
    EXPECT_EQ((*tasks)[0].arguments, "--task send-files");
    EXPECT_EQ((*tasks)[0].target, running_executable());
}

}  // namespace
}  // namespace vellumtide::desktop
