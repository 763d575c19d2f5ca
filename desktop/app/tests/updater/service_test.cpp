// Which files the update service trusts: a file and every folder above it owned by root or the service's own
// user, writable by nobody else, no links; a folder others may write only when it is root's and sticky. The
// channel file the service reads follows the user's choice.
#include "updater/update_service.hpp"
#include "updater/version.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <fstream>

namespace vellumtide::desktop::updater {
namespace {

namespace fs = std::filesystem;

TEST(ServiceTrust, OnlyFilesNobodyElseCouldHaveWritten) {
    struct Case {
        const char* name;
        mode_t folder_mode;
        mode_t file_mode;
        bool link = false;
        bool other_owner = false;
        const char* reason;  // a part of the reason; empty: trusted
    };
    const Case cases[] = {
        {"private", 0700, 0600, false, false, ""},
        {"readable by all", 0755, 0644, false, false, ""},
        {"file writable by the group", 0755, 0664, false, false, "may be changed by other users"},
        {"file writable by all", 0755, 0646, false, false, "may be changed by other users"},
        {"folder writable by the group", 0775, 0644, false, false, "may be changed by other users"},
        {"folder writable by all, not sticky", 0777, 0644, false, false, "may be changed by other users"},
        {"sticky folder of another than root", 01777, 0644, false, false, "may be changed by other users"},
        {"a link to a private file", 0755, 0600, true, false, "is a link"},
        {"owned by someone else", 0755, 0644, false, true, "belongs to another user"},
    };
    // The service's user: this one, or under root (whom every check trusts) a plain user the files are given to.
    const uid_t me = ::geteuid() == 0 ? 4242 : ::geteuid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir.path() / "folder";
        fs::create_directory(folder);
        const fs::path real = folder / "real.json";
        std::ofstream(real) << "{}";
        ASSERT_EQ(::chmod(real.c_str(), c.file_mode), 0);
        fs::path file = real;
        if (c.link) {
            file = folder / "settings.json";
            fs::create_symlink(real, file);
        }
        ASSERT_EQ(::lchown(real.c_str(), me, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::lchown(file.c_str(), me, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::lchown(folder.c_str(), me, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        // Someone else, as far as the check can tell: a user id that is neither root nor the files' owner.
        const uid_t as = c.other_owner ? me + 1 : me;
        const auto reason = untrusted_reason(file, as);
        EXPECT_TRUE(*c.reason == '\0' ? !reason : reason && reason->find(c.reason) != std::string::npos)
            << reason.value_or("trusted");
    }
}

TEST(ServiceTrust, AMissingFileAFolderAndARelativePathAreNotSettings) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(untrusted_reason(dir.path() / "none.json", ::geteuid()), "missing");
    fs::create_directory(dir.path() / "folder.json");
    const auto folder = untrusted_reason(dir.path() / "folder.json", ::geteuid());
    ASSERT_TRUE(folder.has_value());
    EXPECT_NE(folder->find("is not a plain file"), std::string::npos);
    const auto relative = untrusted_reason("settings.json", ::geteuid());
    ASSERT_TRUE(relative.has_value());
    EXPECT_NE(relative->find("not an absolute path"), std::string::npos);
}

TEST(ServiceChannel, TheChannelFileFollowsTheChoiceAndOnlyAChangeWakesTheUpdater) {
    TempDir dir;
    ::setenv("ProgramData", dir.path().c_str(), 1);
    const fs::path file = dir.path() / "Vellumtide" / "updates" / "update-channel";
    ChannelChoice choice;
    const auto woke = [&choice] { return choice.wait_for_recheck(std::chrono::steady_clock::now()); };
    struct Step {
        bool nightly;
        const char* content;
        bool wakes;
    };
    // From unset: the first choice wakes; the same again writes and wakes nothing; a switch does both.
    const Step steps[] = {{true, "nightly", true}, {true, "nightly", false}, {false, "stable", true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.content);
        const auto before = fs::exists(file) ? fs::last_write_time(file) : fs::file_time_type{};
        set_channel(choice, step.nightly);
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), step.content) << "exactly the name, no line end";
        EXPECT_EQ(woke(), step.wakes);
        EXPECT_EQ(choice.nightly_channel(), step.nightly);
        EXPECT_EQ(fs::last_write_time(file) != before, step.wakes) << "rewritten only when it said otherwise";
    }
    // A file that says something else is put right without a wake, the choice being the same.
    std::ofstream(file) << "beta";
    set_channel(choice, false);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "stable");
    EXPECT_FALSE(woke());
    ::unsetenv("ProgramData");
}

}  // namespace
}  // namespace vellumtide::desktop::updater
