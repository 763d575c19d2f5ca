// The shell acts against stand-ins on PATH that record how they were started.
#include "remote_control/pc_shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace vellumtide::desktop::remote_control {
namespace {

namespace fs = std::filesystem;

class Shell : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("vellumtide-shell-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir / "bin");
        // A stand-in of the opener and of loginctl: they record their words and exit with what "<name>.status" holds.
        for (const char* name : {"xdg-open", "loginctl"}) {
            // Each argument is logged in brackets, so word boundaries show in `calls`. The status
            // file is read on every run, so `fail_with` affects later calls, and without that file
            // the exit status is 0. The temporary stream closes at the end of the statement,
            // leaving the script complete before it can run.
            std::ofstream(m_dir / "bin" / name) << "#!/bin/sh\n{ printf '%s' \"" << name
                                                << "\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> \""
                                                << (m_dir / "calls").string() << "\"\nexit $(cat \""
                                                << (m_dir / (std::string(name) + ".status")).string()
                                                << "\" 2>/dev/null || echo 0)\n";
            // A file made by a stream is not executable, so the lookup on PATH would not run it.
            fs::permissions(m_dir / "bin" / name, fs::perms::owner_all);
        }
        // Copied into a string because the `setenv` below may invalidate the pointer from
        // `getenv`.
        const char* path = std::getenv("PATH");
        m_path = path != nullptr ? path : "/usr/bin:/bin";
        ::setenv("PATH", ((m_dir / "bin").string() + ":" + m_path).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", m_path.c_str(), 1);
        fs::remove_all(m_dir);
    }
    [[nodiscard]] std::string calls() const {
        std::ifstream in(m_dir / "calls");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void fail_with(const char* name, int status) const {
        std::ofstream(m_dir / (std::string(name) + ".status")) << status;
    }
    /// Waits for a file a started command writes (the command is never waited for).
    [[nodiscard]] static bool appears(const fs::path& file) {
        // Waits up to 500 x 10 ms, about five seconds. The size is checked too, since a shell
        // creates the redirect's target before the command writes to it.
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(file) && fs::file_size(file) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    fs::path m_dir;
    std::string m_path;
};

TEST_F(Shell, ACommandRunsAsTheUserWroteItAndIsNotWaitedFor) {
    // The no-break space (bytes C2 A0) counts as blank like the space and tab, so nothing is left
    // to run.
    EXPECT_EQ(pc_shell::run_command(" \t \xC2\xA0 "),
              std::unexpected(pc_shell::ShellError{pc_shell::ShellError::Kind::Empty, "empty command"}));
    const auto out = m_dir / "out";
    // Quotes and ampersands reach the shell unchanged; a command that fails is still started.
    ASSERT_TRUE(pc_shell::run_command("  printf '%s' \"a&b\" > '" + out.string() + "' && false \n"));
    ASSERT_TRUE(appears(out));
    std::ifstream in(out);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "a&b");
}

TEST_F(Shell, OpeningGoesThroughTheOpenerWithoutAShell) {
    ASSERT_TRUE(pc_shell::shell_open("https://example.org/?a=1&b=$(id)", ""));
    // A shell would have split at the ampersand and run `$(id)`; the address arrives as one
    // unchanged word.
    EXPECT_EQ(calls(), "xdg-open [https://example.org/?a=1&b=$(id)]\n");
    // Unlike `run_command`, this call learns the started program's exit status, here 2.
    fail_with("xdg-open", 2);
    EXPECT_EQ(pc_shell::shell_open("/nowhere/at/all", ""),
              std::unexpected(pc_shell::ShellError{pc_shell::ShellError::Kind::Failed, "xdg-open returned 2"}));
    // A program with parameters is started itself, its parameters as separate words.
    const auto out = m_dir / "args";
    // The double space must not produce an empty word: `sh -c` would take that as its command, and
    // the file would never be created.
    ASSERT_TRUE(pc_shell::shell_open("/bin/sh", "-c  echo>" + out.string()));
    EXPECT_TRUE(appears(out) || fs::exists(out));
}

TEST_F(Shell, LockingReportsTheLockersFailure) {
    ASSERT_TRUE(pc_shell::lock_workstation());
    EXPECT_EQ(calls(), "loginctl [lock-session]\n");
    fail_with("loginctl", 1);
    const auto locked = pc_shell::lock_workstation();
    // Must hold before `error()` is read, which is undefined on a result holding success.
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, pc_shell::ShellError::Kind::Failed);
    EXPECT_NE(locked.error().message.find("exited with 1"), std::string::npos) << locked.error().message;
}

}  // namespace
}  // namespace vellumtide::desktop::remote_control
