#include "vellumtide/test_support/child_start.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

extern char** environ;

namespace vellumtide::test_support {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child that ran to its end: its exit code, or 128 + the signal that ended it.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ChildStartTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::path(testing::TempDir()) / ("child-start-" + std::to_string(::getpid()) + "-" +
                                                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    /// Starts `start.argv` (by default `script` under /bin/sh) with its output and error in files; its pid once it
    /// runs its program, and whether the report pipe said it never would.
    std::pair<pid_t, bool> launch(const std::string& script, ChildStart start = {}) {
        const std::string out = (m_dir / "out").string();
        const std::string err = (m_dir / "err").string();
        const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        int report[2];
        EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
        if (start.argv == nullptr) start.argv = argv;
        start.envp = environ;
        start.files = {nullptr, out.c_str(), err.c_str()};
        start.report = report[1];
        const pid_t pid = start_child(start);
        ::close(report[1]);
        char failed = 0;
        const auto got = ::read(report[0], &failed, 1);  // returns at the exec
        ::close(report[0]);
        EXPECT_GT(pid, 0);
        return {pid, got > 0};
    }

    /// As `launch`, and awaits its end: the exit code and whether it never ran.
    std::pair<int, bool> run(const std::string& script, ChildStart start = {}) {
        const auto [pid, never_ran] = launch(script, start);
        return {reap(pid), never_ran};
    }

    fs::path m_dir;
};

TEST_F(ChildStartTest, OutputAndErrorGoToTheirFilesAndTheEnvironmentIsPassed) {
    ::setenv("CHILD_START_MARK", "seen", 1);
    ChildStart start;
    start.search_path = true;
    const auto [code, never_ran] = run("echo \"out $CHILD_START_MARK\"; echo err >&2; exit 3", start);
    ::unsetenv("CHILD_START_MARK");
    EXPECT_FALSE(never_ran);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(read_all(m_dir / "out"), "out seen\n");
    EXPECT_EQ(read_all(m_dir / "err"), "err\n");
}

// A program that cannot be run is reported on the pipe, whether looked up in PATH or named by its path.
TEST_F(ChildStartTest, AFailedExecIsReportedAsNeverRun) {
    for (const bool search : {true, false}) {
        SCOPED_TRACE(search ? "looked up in PATH" : "by path");
        const char* argv[] = {search ? "vellumtide-no-such-program" : "/nonexistent/program", nullptr};
        ChildStart start;
        start.argv = argv;
        start.search_path = search;
        const auto [code, never_ran] = run("", start);
        EXPECT_TRUE(never_ran);
        EXPECT_EQ(code, 127);
    }
}

// The descriptors of a process: those of `pid`, or the ones this process would pass on through any exec.
std::set<int> descriptors(std::optional<pid_t> pid) {
    std::set<int> fds;
    const fs::path folder = pid ? "/proc/" + std::to_string(*pid) + "/fd" : "/proc/self/fd";
    for (const auto& entry : fs::directory_iterator(folder)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        const int flags = pid ? 0 : ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.insert(fd);
    }
    return fds;
}

// A status line ("SigBlk:") of a thread or process as the kernel shows it.
std::string status_line(const fs::path& status_file, std::string_view key) {
    std::ifstream status(status_file);
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key)) return line;
    return "none";
}

// The child keeps only what any exec passes on: neither the report pipe nor the files it opened for itself; it
// gets this thread's signal mask, not the one held while it starts; and a process group of its own when asked.
TEST_F(ChildStartTest, TheChildGetsNoExtraDescriptorsTheCallersMaskAndItsOwnGroup) {
    sigset_t usr1;
    sigset_t old;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old);
    const auto blocked = status_line("/proc/thread-self/status", "SigBlk:");
    auto passed_on = descriptors(std::nullopt);
    passed_on.insert({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});  // the pipe below and the files
    // The shell opens nothing of its own before it waits on its input, so what it holds is what it got.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ChildStart start;
    start.fds = {input[0], -1, -1};
    start.own_group = true;
    const auto [pid, never_ran] = launch("read line", start);
    ::close(input[0]);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_FALSE(never_ran);
    const auto child = "/proc/" + std::to_string(pid);
    // Looked at once the shell reads its input: until then the loader may still hold the files it maps.
    const std::string reading = std::to_string(SYS_read) + " 0x0 ";
    bool waits = false;
    for (int i = 0; i < 60'000 && !(waits = read_all(child + "/syscall").starts_with(reading)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(waits) << read_all(child + "/syscall");
    const auto child_blocked = status_line(child + "/status", "SigBlk:");
    const auto child_fds = descriptors(pid);
    const auto group = ::getpgid(pid);
    ::close(input[1]);  // the shell's read ends
    EXPECT_EQ(reap(pid), 1);
    EXPECT_NE(blocked, "SigBlk:\t0000000000000000");
    EXPECT_EQ(child_blocked, blocked);
    EXPECT_EQ(child_fds, passed_on);
    EXPECT_EQ(group, pid);
}

// The thread awaits the exec, as the helpers do: where vfork is a fork (ThreadSanitizer) the child only then
// surely holds its request.
TEST_F(ChildStartTest, TheChildIsKilledWhenTheThreadThatStartedItEnds) {
    pid_t pid = -1;
    bool never_ran = true;
    std::thread([&] {
        const char* argv[] = {"sleep", "1000", nullptr};
        ChildStart start;
        start.argv = argv;
        start.search_path = true;
        std::tie(pid, never_ran) = launch("", start);
    }).join();
    ASSERT_FALSE(never_ran);
    EXPECT_EQ(reap(pid), 128 + SIGKILL);
}

}  // namespace
}  // namespace vellumtide::test_support
