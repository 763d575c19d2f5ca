// The install folder: the default, what a picked folder stands for, the checks that refuse a folder with the
// sentence the window shows, whether only the administrator can change a folder, and the registered copy.

#include "setup/install_dir.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace vellumtide::desktop::setup {
namespace {

namespace fs = std::filesystem;
namespace win = platform::windows;

EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

TEST(InstallDir, DefaultAndPickedFolders) {
    EXPECT_EQ(default_install_dir(env_of({{"ProgramW6432", "/p64"}, {"ProgramFiles", "/p"}})), fs::path("/p64/Vellumtide"));
    EXPECT_EQ(default_install_dir(env_of({{"ProgramFiles", "/p"}})), fs::path("/p/Vellumtide"));
    EXPECT_EQ(default_install_dir(env_of({})), fs::path("/opt/Vellumtide"));
    const std::pair<const char*, const char*> picks[] = {
        {"/apps", "/apps/Vellumtide"}, {"/apps/VELLUMTIDE", "/apps/VELLUMTIDE"}, {"/apps/", "/apps/Vellumtide"},
        {"/", "/Vellumtide"}};
    for (const auto& [picked, dir] : picks) EXPECT_EQ(install_dir_for(picked), fs::path(dir)) << picked;
    EXPECT_TRUE(same_folder("/opt/vellumtide/", "/opt/Vellumtide"));
    EXPECT_FALSE(same_folder("/opt/Vellumtide2", "/opt/Vellumtide"));
}

class Checks : public testing::Test {
protected:
    /// A folder below the test's own whose install folder is exactly `bytes` long.
    fs::path picked_of_length(std::size_t bytes) {
        const std::string tail = "/Vellumtide";
        const std::size_t base = m_dir.path().string().size() + 1;
        const std::size_t fill = bytes - base - tail.size();
        // Non-ASCII letters count their bytes: "é" is two.
        std::string name;
        while (name.size() + 2 <= fill) name += "\xc3\xa9";
        while (name.size() < fill) name += 'a';
        return m_dir.path() / name;
    }
    TempDir m_dir;
};

TEST_F(Checks, EachRefusalHasItsSentence) {
    const fs::path file_place = m_dir.path() / "file";
    fs::create_directories(file_place);
    std::ofstream(file_place / "Vellumtide") << "x";
    const fs::path full = m_dir.path() / "full" / "Vellumtide";
    fs::create_directories(full);
    std::ofstream(full / ".hidden") << "x";
    fs::create_directories(m_dir.path() / "real");
    fs::create_directory_symlink(m_dir.path() / "real", m_dir.path() / "link");

    const std::pair<fs::path, std::string> cases[] = {
        {"relative/apps", "Choose a folder on one of this PC's drives."},
        {picked_of_length(151), "That folder's path is too long. Choose one closer to the top of a drive."},
        {m_dir.path() / "link" / "apps", "Setup can't use that folder. Choose another one."},
        {file_place, "There's a file named Vellumtide there. Choose another place."},
        {full, "There's already a Vellumtide folder there with files in it. Choose another place."},
    };
    for (const auto& [picked, text] : cases) {
        const auto checked = check_install_dir(picked);
        ASSERT_TRUE(std::holds_alternative<std::string>(checked)) << picked;
        EXPECT_EQ(std::get<std::string>(checked), text) << picked;
    }
}

TEST_F(Checks, MissingOrEmptyFoldersOfUpToTheLongestPathAreAccepted) {
    fs::create_directories(m_dir.path() / "empty" / "Vellumtide");
    const fs::path picks[] = {picked_of_length(150), m_dir.path() / "empty", m_dir.path() / "new" / "deeper"};
    for (const auto& picked : picks) {
        const auto checked = check_install_dir(picked);
        ASSERT_TRUE(std::holds_alternative<ChosenDir>(checked)) << picked << ": " << std::get<std::string>(checked);
        EXPECT_EQ(std::get<ChosenDir>(checked).install_dir, install_dir_for(picked));
        // Below the temporary folder, which everyone may write to.
        EXPECT_FALSE(std::get<ChosenDir>(checked).admin_only);
    }
    EXPECT_EQ(install_dir_for(picked_of_length(150)).string().size(), 150U);
}

TEST(AdminOnly, FoldersOfTheSystemOnlyAreTheAdministrators) {
    // /usr belongs to the system and nobody else may write there; the temporary folder is everyone's.
    EXPECT_TRUE(admin_only("/usr/Vellumtide"));
    EXPECT_FALSE(admin_only(fs::temp_directory_path() / "Vellumtide"));
}

TEST(InstalledApp, IsTheRegisteredFolderWhenItsProgramIsThere) {
    TempDir dir;
    const win::Registry registry(dir.path() / "registry");
    EXPECT_EQ(installed_app(registry), std::nullopt);
    const fs::path folder = dir.path() / "Vellumtide";
    fs::create_directories(folder);
    const std::vector<win::RegistryValue> location{{"InstallLocation", folder.string()}};
    ASSERT_TRUE(registry.set_values(win::Hive::LocalMachine, uninstall_key, location));
    EXPECT_EQ(installed_app(registry), std::nullopt);  // no program file
    fs::create_directory_symlink(dir.path(), folder / "vellumtide-desktop");
    EXPECT_EQ(installed_app(registry), std::nullopt);  // a link is not the program
    fs::remove(folder / "vellumtide-desktop");
    std::ofstream(folder / "vellumtide-desktop") << "x";
    EXPECT_EQ(installed_app(registry), (InstalledApp{folder, ""}));
    const std::vector<win::RegistryValue> version{{"DisplayVersion", "0.1.4"}};
    ASSERT_TRUE(registry.set_values(win::Hive::LocalMachine, uninstall_key, version));
    EXPECT_EQ(installed_app(registry), (InstalledApp{folder, "0.1.4"}));
}

}  // namespace
}  // namespace vellumtide::desktop::setup
