/*
 * Checks which entries a sweep removes and, just as much, which it leaves. The fixture fills a
 * folder with files and links whose change times are set back, so age is tested without waiting.
 * One test lets age alone decide; the other reads a process id from the name, where an ended
 * writer makes even a fresh file removable.
 */
#include "vellumtide/files/staging_sweep.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string>

namespace vellumtide::platform::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StagingSweep : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "staging sweep-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // The swept folder lies one level down, so a test can put a link's target beside it, out
        // of the sweep's reach.
        fs::create_directory(m_dir / "in");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    /// A file (or with `link_to`, a symbolic link) in the swept folder, last changed `age` ago.
    fs::path make(const std::string& name, std::chrono::seconds age, const fs::path& link_to = {}) const {
        const auto path = m_dir / "in" / name;
        if (link_to.empty()) std::ofstream(path, std::ios::binary) << "half";
        else fs::create_symlink(link_to, path);
        // The entries are the access and the modification time; the sweep looks at the second.
        // They are set after the write, which would reset them to now.
        const timespec times[2] = {{::time(nullptr) - age.count(), 0}, {::time(nullptr) - age.count(), 0}};
        // Without AT_SYMLINK_NOFOLLOW the link's target would be aged instead, and the link would
        // be spared for its youth and not for being a link.
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
        return path;
    }
    [[nodiscard]] fs::path folder() const { return m_dir / "in"; }

    fs::path m_dir;
};

/// "<pid>.part": the writer's id is the name's digits.
std::optional<pid_t> pid_in(std::string_view name) {
    // Drops the leading dot. The name can't be empty, as the sweep passes on only names longer
    // than prefix and suffix together.
    name.remove_prefix(1);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Parsing stops at the first character that isn't a digit, and the rest must be exactly
    // ".part": ".12.part" gives 12. The view built from the end pointer runs to a terminating
    // zero, which a directory entry's name has.
    if (error != std::errc() || std::string_view(end) != ".part") return std::nullopt;
    return pid;
}

pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    // The wait is needed: a child that has ended but isn't reaped still answers signal 0 and would
    // count as running.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST_F(StagingSweep, OnlyTheFeaturesOwnOldRegularFilesGo) {
    const auto outside = m_dir / "outside.txt";
    std::ofstream(outside) << "kept";
    // With an empty suffix and no writer function, the prefix and an age above 3600 seconds decide
    // among the user's regular files.
    const StagingNames names{".mine-", "", 3600s, {}};
    struct Case {
        std::string name;
        std::chrono::seconds age;
        bool link = false;
        bool gone;
    };
    const Case cases[] = {
        {".mine-a1B2c3", 7200s, false, true},
        {".mine-young", 60s, false, false},
        {".mine-justunder", 3500s, false, false},
        {".other-a1B2c3", 7200s, false, false},
        {"mine-a1B2c3", 7200s, false, false},
        {"Photo.jpg", 7200s, false, false},
        {".mine-link", 7200s, true, false},
    };
    for (const auto& c : cases) make(c.name, c.age, c.link ? outside : fs::path());
    // The folder's name fits but it isn't a regular file, and the old, well-named file inside
    // stays because the sweep doesn't descend.
    fs::create_directory(folder() / ".mine-folder");
    make(".mine-folder/.mine-inside", 7200s);

    EXPECT_EQ(sweep_staging(folder(), names), 1u);
    // symlink_status looks at the link itself, so a removed link isn't confused with one whose
    // target is missing.
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(folder() / c.name)), c.gone) << c.name;
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(folder() / ".mine-folder" / ".mine-inside"));
    EXPECT_EQ(sweep_staging(m_dir / "absent", names), 0u);
}

TEST_F(StagingSweep, ANameWithItsWritersIdGoesOnceThatProcessIsGone) {
    const StagingNames names{".", ".part", 3600s, pid_in};
    const auto ended = std::to_string(ended_process());
    // One second is far below the 3600 allowed, so only the writer's process can decide about
    // these three files.
    make("." + ended + ".part", 1s);
    make("." + std::to_string(::getpid()) + ".part", 1s);
    make("." + std::to_string(::getppid()) + ".part", 1s);
    // Old and from an ended process, yet kept: the suffix is checked before age or writer.
    make("." + ended + ".other", 7200s);

    EXPECT_EQ(sweep_staging(folder(), names), 1u);
    EXPECT_FALSE(fs::exists(folder() / ("." + ended + ".part")));
    EXPECT_TRUE(fs::exists(folder() / ("." + std::to_string(::getpid()) + ".part")));
    EXPECT_TRUE(fs::exists(folder() / ("." + std::to_string(::getppid()) + ".part")));
    EXPECT_TRUE(fs::exists(folder() / ("." + ended + ".other")));
}

}  // namespace
}  // namespace vellumtide::platform::files
