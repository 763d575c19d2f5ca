/*
 * Checks that a process started inside a `PidSpace` ends with it, both when the object is
 * destroyed and when the process holding it is killed, and that children started after `Inside`
 * has gone belong to the test's own namespace. The daemon tests share one path: a fresh marker
 * goes onto a daemon's command line, `await_process_with` finds its pid by that marker, and
 * `ends_within` watches that pid.
 */
#include "vellumtide/test_support/pid_space.hpp"
#include "vellumtide/test_support/processes.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

extern char** environ;

namespace vellumtide::test_support {
namespace {

using namespace std::chrono_literals;


// Polls because the shell that starts the daemon can end before the daemon shows its own command
// line; none after 15 seconds.
std::optional<pid_t> await_process_with(const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    std::vector<pid_t> found;
    while ((found = processes_with({needle})).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (found.empty()) return std::nullopt;
    return found.front();
}


// Random, so a search can't match a daemon of another run or test.
std::string fresh_marker() {
    std::random_device random;
    return "vellumtide-pid-space-" + std::to_string(random()) + "-" + std::to_string(random());
}

/// Starts a shell that leaves behind a process of a session of its own whose parent has gone (as a relauncher
/// does), named `marker`; returns once the shell has ended. False when the shell could not run.
bool leave_a_daemon(const std::string& marker) {
    // The word after the inner script becomes that shell's `$0`, which puts the marker on its
    // command line. The redirections keep the daemon from holding the test's output open.
    const std::string script =
        "setsid /bin/sh -c 'while :; do sleep 1; done' " + marker + " </dev/null >/dev/null 2>&1 &";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t shell = -1;
    if (::posix_spawn(&shell, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
    int status = 0;
    // The outer shell's command line holds the marker too, so it must be reaped before anyone
    // searches. Status 0 tells only that it put the job in the background, not that the daemon
    // runs.
    return ::waitpid(shell, &status, 0) == shell && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PidSpace, ADaemonStartedInsideEndsWithTheSpace) {
    const std::string marker = fresh_marker();
    std::optional<pid_t> daemon;
    {
        PidSpace space;
        ASSERT_TRUE(space.ready()) << "no pid namespace (root is needed): " << std::strerror(errno);
        {
            PidSpace::Inside inside(space);
            ASSERT_TRUE(inside.entered());
            ASSERT_TRUE(leave_a_daemon(marker));
        }
        daemon = await_process_with(marker);
        ASSERT_TRUE(daemon.has_value()) << "the daemon never ran";
        // A limit of 0 only looks: false means still running. Without this check, a daemon that
        // ended by itself would pass the test below.
        EXPECT_FALSE(ends_within(*daemon, 0ms)) << "the daemon should run while the space lives";
    }
    EXPECT_TRUE(ends_within(*daemon, 15s)) << "the daemon outlived the space";
}

TEST(PidSpace, ADaemonStartedInsideEndsWhenTheTestProcessIsKilled) {
    const std::string marker = fresh_marker();
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t test_process = ::fork();
    ASSERT_GE(test_process, 0);
    if (test_process == 0) {
        ::close(report[0]);
        PidSpace space;
        bool started = false;
        {
            PidSpace::Inside inside(space);
            started = inside.entered() && leave_a_daemon(marker);
        }
        const char byte = started ? 1 : 0;
        if (::write(report[1], &byte, 1) != 1) _exit(1);
        // Never leaves this scope, so the destructor of `space` can't run: the daemon's end has to
        // follow from the kill alone.
        for (;;) ::pause();
    }
    ::close(report[1]);
    // The stand-in goes on every way out of this test.
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    } reap{test_process};
    char started = 0;
    ASSERT_EQ(::read(report[0], &started, 1), 1);
    ::close(report[0]);
    ASSERT_EQ(started, 1) << "the stand-in test process left no daemon";
    const auto daemon = await_process_with(marker);
    ASSERT_TRUE(daemon.has_value()) << "the daemon never ran";

    ASSERT_EQ(::kill(test_process, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(test_process, &status, 0), test_process);
    // Already reaped, so `Reap` must not signal this pid again: it may belong to another process
    // by now.
    reap.pid = -1;
    EXPECT_TRUE(ends_within(*daemon, 15s)) << "the daemon outlived the killed test process";
}

TEST(PidSpace, ChildrenStartedOutsideStayInTheTestsNamespace) {
    PidSpace space;
    ASSERT_TRUE(space.ready());
    { PidSpace::Inside inside(space); }
    // After `leave`, a child's pid in this namespace is its own pid: it reports it through the shell.
    const char* argv[] = {"/bin/sh", "-c", "exit $(( $$ % 200 ))", nullptr};
    pid_t shell = -1;
    ASSERT_EQ(::posix_spawn(&shell, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    ASSERT_TRUE(WIFEXITED(status));
    // An exit status keeps 8 bits, so the pid is compared modulo 200: pid 4321 exits with 121. In
    // another pid namespace `$$` would be that namespace's number instead.
    EXPECT_EQ(WEXITSTATUS(status), shell % 200);
}

}  // namespace
}  // namespace vellumtide::test_support
