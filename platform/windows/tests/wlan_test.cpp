#include "vellumtide/windows/wlan.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vellumtide::platform::windows {
namespace {

TEST(WifiProfiles, TheTerseListingGivesTheWifiNamesCleanedSortedAndOnce) {
    struct Case {
        const char* what;
        std::string output;
        std::vector<std::string> names;
    };
    // The C++ literal a\\:b is the text a\:b, whose colon is escaped and stays in the name as a:b.
    // In x:y:802-11-wireless the first colon is bare, which makes three fields, so the row is
    // skipped.
    const std::vector<Case> cases = {
        {"only Wi-Fi rows; byte order puts capitals first",
         "home:802-11-wireless\nWired connection 1:802-3-ethernet\nCafe:802-11-wireless\n", {"Cafe", "home"}},
        {"a name shared by two interfaces is listed once", "Pixel:802-11-wireless\nPixel:802-11-wireless\n", {"Pixel"}},
        {"escaped colons and backslashes are part of the name",
         "a\\:b:802-11-wireless\nback\\\\slash:802-11-wireless\n", {"a:b", "back\\slash"}},
        {"blank names are dropped, others trimmed", "   :802-11-wireless\n  Office  :802-11-wireless", {"Office"}},
        {"rows of another shape are skipped", "lonely\nx:y:802-11-wireless\n\n", {}},
        {"nothing listed", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_wifi_profiles(c.output), c.names) << c.what;
}

/// PATH holding only a fake `nmcli` that lists two profiles and records each join's arguments in a file.
class FakeNmcli : public testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // Copied at once, because a later setenv may invalidate the pointer getenv returned.
        m_old_path = path != nullptr ? path : "";
        m_log = m_dir.path() / "joins";
        const auto script = m_dir.path() / "nmcli";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before it is run. A call that starts with -t gets the listing; another call appends
        // its arguments to the log as one bracketed line, and exits with 4 when its fourth
        // argument is "refused".
        std::ofstream(script) << "#!/bin/sh\n"
                                 "if [ \"$1\" = -t ]; then printf 'Phone hotspot:802-11-wireless\\nlan:802-3-ethernet\\n'; "
                                 "exit 0; fi\n"
                                 "for a in \"$@\"; do printf '[%s]' \"$a\" >> '"
                              << m_log.string()
                              << "'; done\necho >> '" << m_log.string()
                              << "'\n[ \"$4\" = refused ] && exit 4\nexit 0\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ::setenv("PATH", m_dir.path().c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", m_old_path.c_str(), 1); }

    // One line per logged call; if no join ran, there is no log and the text is empty.
    std::string joins() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir m_dir;
    std::filesystem::path m_log;
    std::string m_old_path;
};

TEST_F(FakeNmcli, SavedProfilesComeFromNmcli) {
    EXPECT_EQ(saved_wifi_profiles(), (std::vector<std::string>{"Phone hotspot"}));
}

TEST_F(FakeNmcli, AJoinPassesTheNameAsOneArgumentAndReportsARefusal) {
    EXPECT_TRUE(connect_wifi("Pixel's hotspot; rm -rf $HOME").has_value());
    const auto refused = connect_wifi("refused");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "nmcli could not join refused");
    EXPECT_EQ(joins(), "[connection][up][id][Pixel's hotspot; rm -rf $HOME]\n[connection][up][id][refused]\n");
}

/// An `nmcli` that never answers: it waits on a pipe no one writes to, with its output open or closed. It is
/// killed at the listing's limit, and the listing says so.
TEST(WifiProfiles, AnNmcliThatNeverEndsIsStoppedAndTheListingFails) {
    const char* path = std::getenv("PATH");
    const std::string old = path != nullptr ? path : "";
    // With its output closed the script gives end of file at once yet keeps running, so the limit
    // has to cover waiting for the exit as well as reading.
    for (const std::string closes : {"", "exec >&-\n"}) {
        TempDir dir;
        const auto fifo = dir.path() / "never";
        // Opening a FIFO to read blocks until a writer opens it, so the script hangs at its
        // redirection.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const auto script = dir.path() / "nmcli";
        std::ofstream(script) << "#!/bin/sh\n" << closes << "read line < '" << fifo.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ::setenv("PATH", dir.path().c_str(), 1);
        const auto profiles = saved_wifi_profiles();
        ::setenv("PATH", old.c_str(), 1);
        // Checked only after PATH is back, since a failed ASSERT leaves the test at once.
        ASSERT_FALSE(profiles.has_value()) << closes;
        EXPECT_EQ(profiles.error(), "nmcli did not list the Wi-Fi networks in time") << closes;
    }
}

TEST(WifiProfiles, WithoutNmcliNoProfileIsSavedAndAJoinFails) {
    TempDir empty;
    const char* path = std::getenv("PATH");
    const std::string old = path != nullptr ? path : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    const auto profiles = saved_wifi_profiles();
    const auto joined = connect_wifi("home");
    ::setenv("PATH", old.c_str(), 1);
    // A missing nmcli counts as an empty listing, while a join reports it as an error.
    ASSERT_TRUE(profiles.has_value());
    EXPECT_TRUE(profiles->empty());
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error(), "Wi-Fi can't be joined here: nmcli is missing");
}

}  // namespace
}  // namespace vellumtide::platform::windows
