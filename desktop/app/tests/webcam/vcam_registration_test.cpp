/*
 * Checks how the virtual camera's library is registered, looked up and unregistered, against a
 * registry under a temporary folder made for each test. register_library takes the library beside
 * the executable it is given and writes the class, server and source keys, or returns a VcamError
 * with the class key unwritten. registered_path then tells whether the server key's unnamed value
 * names an existing regular file, and unregister removes the trees again. The parameterised test
 * writes that value directly, to cover paths that registering would not produce.
 */
#include "webcam/vcam_registration.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vellumtide::desktop::vcam_registration {
namespace {

namespace pw = platform::windows;

class VcamRegistration : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(installed());
        std::ofstream(installed() / library_file_name) << "library";
    }
    std::filesystem::path installed() const { return m_dir.path() / "installed"; }
    // Never created on disk: only its folder matters, since the library is looked for beside it.
    std::filesystem::path executable() const { return installed() / "vellumtide-desktop"; }

    TempDir m_dir;
    // Built from m_dir's path, so it must stay declared after m_dir.
    pw::Registry m_registry{m_dir.path() / "registry"};
};

TEST_F(VcamRegistration, RegisteringTwiceLeavesTheSameFourRecords) {
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(register_library(m_registry, executable(), true)) << round;
        EXPECT_EQ(m_registry.get_string(pw::Hive::LocalMachine, class_key(), std::nullopt),
                  "Vellumtide Virtual Camera Media Source");
        EXPECT_EQ(m_registry.get_string(pw::Hive::LocalMachine, server_key(), std::nullopt),
                  (installed() / library_file_name).string());
        // In COM, Both lets the object be created in single-threaded and multithreaded apartments
        // alike.
        EXPECT_EQ(m_registry.get_string(pw::Hive::LocalMachine, server_key(), "ThreadingModel"), "Both");
        EXPECT_EQ(m_registry.get_string(pw::Hive::LocalMachine, source_key(), "FriendlyName"), "Vellumtide Webcam");
    }
    EXPECT_TRUE(registered_path(m_registry));
}

TEST_F(VcamRegistration, ACopyOutsideTheInstalledFolderIsRefusedAndWritesNothing) {
    // The library does exist here, so the refusal comes from the false argument alone.
    const auto refused = register_library(m_registry, executable(), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, VcamError::Kind::NotInstalled);
    const std::string& words = refused.error().message;
    EXPECT_NE(words.find("only the installed copy registers the camera"), std::string::npos) << words;
    EXPECT_NE(words.find(installed().string()), std::string::npos) << words;
    EXPECT_FALSE(m_registry.key_exists(pw::Hive::LocalMachine, class_key()));
    EXPECT_FALSE(registered_path(m_registry));
}

TEST_F(VcamRegistration, AMissingLibraryIsNamedAndNothingIsWritten) {
    const auto elsewhere = m_dir.path() / "empty" / "vellumtide-desktop";
    std::filesystem::create_directories(elsewhere.parent_path());
    // The true argument gets past the installed check, so what fails is the search for the library
    // in an empty folder.
    const auto missing = register_library(m_registry, elsewhere, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (VcamError{VcamError::Kind::Missing,
                                          "missing " + (elsewhere.parent_path() / library_file_name).string()}));
    EXPECT_FALSE(m_registry.key_exists(pw::Hive::LocalMachine, class_key()));
}

TEST_F(VcamRegistration, UnregisteringRemovesBothTreesAndNothingIsFine) {
    EXPECT_TRUE(unregister(m_registry)) << "nothing registered";
    ASSERT_TRUE(register_library(m_registry, executable(), true));
    // The class key removed by hand first: the source key still goes.
    ASSERT_TRUE(m_registry.delete_tree(pw::Hive::LocalMachine, class_key()));
    EXPECT_TRUE(unregister(m_registry));
    EXPECT_FALSE(m_registry.key_exists(pw::Hive::LocalMachine, source_key()));
}

// value is a function because the temporary folder is known only once the test runs.
struct PathCase {
    std::string name;
    std::function<std::string(const std::filesystem::path&)> value;
    bool registered;
};
// GoogleTest prints a failing parameter through this; without it the struct would show as raw
// bytes.
std::ostream& operator<<(std::ostream& o, const PathCase& c) { return o << c.name; }

const PathCase path_cases[] = {
    {"ExistingFile", [](const std::filesystem::path& dir) { return (dir / "lib.so").string(); }, true},
    {"Folder", [](const std::filesystem::path& dir) { return dir.string(); }, false},
    {"Empty", [](const std::filesystem::path&) { return std::string(); }, false},
    {"MissingFile", [](const std::filesystem::path& dir) { return (dir / "gone.so").string(); }, false},
    {"FiveHundredTwelveCharacters",
     [](const std::filesystem::path& dir) {
         // Pads to 512 characters in all: a folder path of 20 gives 21 with the slash, then 491 of
         // x.
         auto p = dir.string() + "/";
         return p + std::string(512 - p.size(), 'x');
     },
     false},
};

class RegisteredPath : public testing::TestWithParam<PathCase> {};

TEST_P(RegisteredPath, NamesAnExistingRegularFile) {
    TempDir dir;
    std::ofstream(dir.path() / "lib.so") << "x";
    std::ofstream(dir.path() / std::string(512 - dir.path().string().size() - 1, 'x')) << "x";
    const pw::Registry registry(dir.path() / "registry");
    const pw::RegistryValue v[] = {{std::nullopt, GetParam().value(dir.path())}};
    ASSERT_TRUE(registry.set_values(pw::Hive::LocalMachine, server_key(), v));
    EXPECT_EQ(registered_path(registry), GetParam().registered);
}

// The case name becomes the end of the test's name, as in NamesAnExistingRegularFile/Folder, so
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RegisteredPath, testing::ValuesIn(path_cases), [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace vellumtide::desktop::vcam_registration
