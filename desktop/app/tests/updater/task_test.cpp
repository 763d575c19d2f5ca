// The update task as the program meets it: its socket is there or not, a connection is the whole request and
// tells the service who asked, the units the install step writes keep any install path literal, and the waiter
// brings the program back once the new version answers or the service's log says the run ended otherwise,
// never while the old program still runs.
#include "updater/task.hpp"

#include "temp_dir.hpp"
#include "vellumtide/test_support/processes.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Runs the update task's client side, its unit writer and its waiter against real sockets, files
// and child processes. The fixture puts everything in one temporary folder and points the task's
// socket there through the environment. A shell script plays the installed program and talks to
// the tests through files: one holds the version it answers, one gains a line for each question,
// one receives the arguments of a real start. Waiter tests write that script first, then start the
// old process and the waiter, and after that steer it only by changing the answer, the service log
// or the old process.
extern char** environ;

namespace vellumtide::desktop::updater {
namespace {

namespace fs = std::filesystem;

// A file that is missing or can't be opened reads as an empty string, so callers can poll for
// files that don't exist yet.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds within = std::chrono::seconds(60)) {
    // A steady clock, so that setting the system time during a run neither cuts the wait short nor
    // stretches it.
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline: the condition may have come true during the final sleep.
    return condition();
}

/// A listening Unix socket at `path`; closed with the object.
struct Listener {
    // Never throws: a failed socket, bind or listen leaves `ok` false, which the test has to
    // assert before it relies on the listener.
    explicit Listener(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies one byte less than the field holds, so the zeroed address keeps its terminator. A
        // longer path would be cut off and bound under another name.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0;
    }
    // Closing doesn't remove the socket's file, which stays in the temporary folder.
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    bool ok = false;
};

class UpdateTask : public testing::Test {
protected:
    void SetUp() override { ::setenv("VELLUMTIDE_UPDATE_TASK_SOCKET", socket_path().c_str(), 1); }
    // The waiter goes first: if the old process ended before it, a waiter still polling could take
    // that as its cue and start the program during cleanup.
    void TearDown() override {
        ::unsetenv("VELLUMTIDE_UPDATE_TASK_SOCKET");
        // The waiter outlives its caller by design: ended here, by its id, whatever happened.
        for (const pid_t waiter : vellumtide::test_support::processes_with({"vellumtide-update-waiter", m_dir.path().string()}))
            ::kill(waiter, SIGKILL);
        // Both guards matter: kill with -1 would signal every process the user may signal, and an
        // id already reaped may belong to another process by now.
        if (m_old > 0 && !m_old_ended) end_old_program();
    }

    [[nodiscard]] fs::path socket_path() const { return m_dir.path() / "update.sock"; }
    [[nodiscard]] fs::path program() const { return m_dir.path() / "copy" / "vellumtide-desktop"; }
    [[nodiscard]] fs::path service_log() const { return m_dir.path() / "copy" / "update.log"; }
    [[nodiscard]] fs::path answer() const { return m_dir.path() / "answer"; }
    [[nodiscard]] fs::path asked() const { return m_dir.path() / "asked"; }
    [[nodiscard]] fs::path started() const { return m_dir.path() / "started-with"; }
    // The script appends one empty line per -V question, so the newlines are the count; before the
    // first question it is 0.
    [[nodiscard]] std::size_t times_asked() const {
        const std::string text = read_all(asked());
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    /// The installed copy as the waiter sees it: -V answers what the test wrote (each question noted once it is
    /// answered, so a test that sees a question counted may change the answer for the next one), any other start
    /// notes its arguments.
    void make_program(const std::string& version) {
        fs::create_directories(program().parent_path());
        std::ofstream(answer()) << "vellumtide-desktop " << version << "\n";
        // Quoting `$1` keeps the test valid for a start without arguments. `$@` is written joined
        // by spaces, so an argument such as "/a folder" appears in the file without a mark of
        // where it began.
        std::ofstream(program()) << "#!/bin/sh\nif [ \"$1\" = -V ]; then cat '" << answer().string() << "'; echo >> '"
                                 << asked().string() << "'; exit 0; fi\necho \"$@\" > '" << started().string() << "'\n";
        fs::permissions(program(), fs::perms::owner_all);
    }

    /// A process standing in for the program that is quitting.
    void start_old_program() {
        // Ten minutes outlasts the waits of a test, so the process ends only when the test ends
        // it.
        const char* argv[] = {"/bin/sleep", "600", nullptr};
        ASSERT_EQ(::posix_spawn(&m_old, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    }
    // Reaps as well as kills: a killed child keeps its process id until its parent waits for it,
    // and would still seem to exist to whoever looks the id up.
    void end_old_program() {
        ::kill(m_old, SIGKILL);
        ::waitpid(m_old, nullptr, 0);
        m_old_ended = true;
    }

    TempDir m_dir;
    pid_t m_old = -1;
    bool m_old_ended = false;
};

TEST_F(UpdateTask, TheTaskIsThereOnlyAsASocket) {
    EXPECT_FALSE(update_task_exists()) << "nothing there";
    EXPECT_EQ(run_update_task().error(), UpdateError::install("update task: No such file or directory"));
    std::ofstream(socket_path()) << "";
    EXPECT_FALSE(update_task_exists()) << "a plain file is no task";
    // Bind fails on a path that already exists, so the plain file has to go before the listener
    // comes.
    fs::remove(socket_path());
    Listener listener(socket_path());
    ASSERT_TRUE(listener.ok);
    EXPECT_TRUE(update_task_exists());
    ::unsetenv("VELLUMTIDE_UPDATE_TASK_SOCKET");
    EXPECT_EQ(task_socket(), fs::path("/run/vellumtide-update.sock"));
    ::setenv("VELLUMTIDE_UPDATE_TASK_SOCKET", "relative.sock", 1);
    EXPECT_EQ(task_socket(), fs::path("/run/vellumtide-update.sock")) << "only an absolute path is taken";
}

TEST_F(UpdateTask, AConnectionIsTheWholeRequestAndTellsWhoAsked) {
    Listener listener(socket_path());
    ASSERT_TRUE(listener.ok);
    // Succeeds before anyone accepts: the kernel queues the connection on the listening socket, so
    // one thread can play both sides.
    ASSERT_TRUE(run_update_task().has_value());
    const int connection = ::accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    // The kernel fills in these credentials for the connecting process; the client doesn't state
    // them itself.
    ucred peer{};
    socklen_t size = sizeof peer;
    ASSERT_EQ(::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
    EXPECT_EQ(peer.uid, ::geteuid());
    char byte = 0;
    // Zero means end of stream: the client has closed its end without writing a byte.
    EXPECT_EQ(::read(connection, &byte, 1), 0) << "nothing is sent";
    ::close(connection);
}

TEST_F(UpdateTask, TheUnitsKeepAnyInstallPathLiteral) {
    struct Case {
        const char* path;
        const char* exec_start;  // empty: refused
    };
    // In a unit, % and $ introduce substitutions and are doubled, while a quote or backslash gets
    // a backslash: `/opt/100%/$HOME` becomes `/opt/100%%/$$HOME`. A line break would begin a
    // directive of its own, so that path is refused, as is one with a tab.
    const Case cases[] = {
        {"/opt/Vellumtide/vellumtide-desktop", "ExecStart=\"/opt/Vellumtide/vellumtide-desktop\" --update-service\n"},
        {"/opt/My Apps/vellumtide-desktop", "ExecStart=\"/opt/My Apps/vellumtide-desktop\" --update-service\n"},
        {"/opt/100%/$HOME/vellumtide-desktop", "ExecStart=\"/opt/100%%/$$HOME/vellumtide-desktop\" --update-service\n"},
        {"/opt/a\"b\\c/vellumtide-desktop", "ExecStart=\"/opt/a\\\"b\\\\c/vellumtide-desktop\" --update-service\n"},
        {"/opt/a\nExecStartPre=/bin/evil/vellumtide-desktop", ""},
        {"/opt/tab\there/vellumtide-desktop", ""},
    };
    for (const auto& c : cases) {
        const auto units = task_units(c.path);
        if (std::string_view(c.exec_start).empty()) {
            EXPECT_FALSE(units.has_value()) << c.path;
            continue;
        }
        ASSERT_TRUE(units.has_value()) << c.path;
        ASSERT_EQ(units->size(), 4u);
        std::size_t services = 0;
        for (const auto& [name, text] : *units) {
            if (!name.ends_with(".service")) continue;
            ++services;
            // The expected text ends in a line break, so this also proves that nothing follows
            // `--update-service` on the line.
            EXPECT_NE(text.find(c.exec_start), std::string::npos) << name << "\n" << text;
        }
        EXPECT_EQ(services, 2u);
    }
}

TEST_F(UpdateTask, NoTaskForACopyInATemporaryFolderItsServiceCannotSee) {
    // A folder outside both temporary folders, and a link from it into /tmp.
    const OutsideTmpDir outside;
    const fs::path linked = outside.path() / "linked";
    fs::create_directory_symlink("/tmp", linked);
    struct Case {
        std::string folder;
        const char* refused_for;  // empty: the units are written
    };
    // Paths are judged by where they lead: `/tmp/a/../b` and `//var//tmp/x` are refused once
    // tidied, and the link because it resolves into /tmp. `/tmpfiles` merely shares its first
    // letters with /tmp and is accepted.
    const Case cases[] = {
        {"/tmp/Vellumtide", "/tmp"},
        {"/tmp/a/../b/Vellumtide", "/tmp"},
        {"/var/tmp/Vellumtide", "/var/tmp"},
        {"//var//tmp/x/Vellumtide", "/var/tmp"},
        {(linked / "Vellumtide").string(), "/tmp"},
        {"/tmpfiles/Vellumtide", ""},
        {"/var/tmpx/Vellumtide", ""},
        {(outside.path() / "Vellumtide").string(), ""},
    };
    for (const auto& c : cases) {
        const fs::path units = outside.path() / "units";
        // Cleared for each case, so that units written by an earlier one can't hide or fake a
        // result.
        fs::remove_all(units);
        const auto registered = register_update_task(units, fs::path(c.folder) / "vellumtide-desktop");
        if (std::string_view(c.refused_for).empty()) {
            EXPECT_TRUE(registered.has_value()) << c.folder << ": " << registered.error();
            EXPECT_TRUE(fs::is_regular_file(units / "vellumtide-update.socket")) << c.folder;
            continue;
        }
        ASSERT_FALSE(registered.has_value()) << c.folder;
        // The message names the folder as it was given, even where a link led to the refusal.
        EXPECT_EQ(registered.error().message, "Vellumtide can't be kept up to date in " + c.folder +
                                                  ": its update task gets a " + c.refused_for +
                                                  " of its own. Choose a folder outside " + c.refused_for + ".");
        EXPECT_FALSE(fs::exists(units)) << c.folder << ": nothing is written";
    }
}

TEST_F(UpdateTask, OnlyUsualVersionsAndTheRestartArguments) {
    struct Case {
        const char* version;
        bool usual;
    };
    const Case cases[] = {{"0.2.0", true}, {"0.2.0-nightly.3", true}, {"0.2.0_1", false},
                          {"0.2.0+abc", false}, {"0.2.0 1", false},   {"", false}};
    for (const auto& c : cases) EXPECT_EQ(usual_version(c.version), c.usual) << c.version;
    EXPECT_EQ(restart_arguments_for(true), std::vector<std::string>{"--updated"});
    EXPECT_EQ(restart_arguments_for(false), (std::vector<std::string>{"--minimized", "--updated"}));
}

TEST_F(UpdateTask, TheWaiterStartsTheNewVersionOnceTheOldProgramHasEnded) {
    make_program("0.1.5");
    // A log from before the waiter began says nothing about this run.
    std::ofstream(service_log()) << "[1] up to date\n";
    fs::last_write_time(service_log(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_NO_FATAL_FAILURE(start_old_program());
    const auto waiter = start_update_waiter(m_old, program(), "0.1.6", {"--updated", "--data-dir", "/a folder"});
    ASSERT_TRUE(waiter.has_value());
    EXPECT_GT(*waiter, 0);
    // The second question shows that the waiter carried on after the first answer, 0.1.5, instead
    // of starting the program.
    ASSERT_TRUE(eventually([&] { return times_asked() >= 2; }));
    EXPECT_FALSE(fs::exists(started())) << "neither the old version nor the old log lets it go";
    std::ofstream(answer()) << "vellumtide-desktop 0.1.6\n";
    ASSERT_TRUE(eventually([&] { return times_asked() >= 3; }));
    EXPECT_FALSE(fs::exists(started())) << "the old program still runs";
    end_old_program();
    // The shell creates the file before echo fills it, so existence alone could let the test read
    // it empty.
    ASSERT_TRUE(eventually([&] { return fs::exists(started()) && !read_all(started()).empty(); }));
    EXPECT_EQ(read_all(started()), "--updated --data-dir /a folder\n");
}

TEST_F(UpdateTask, TheWaiterBringsTheOldVersionBackWhenTheServiceSaysItIsDone) {
    make_program("0.1.5");
    ASSERT_NO_FATAL_FAILURE(start_old_program());
    // The waiter gets the id of a process already ended and reaped, which leaves the version and
    // the log as the only things to hold it back.
    end_old_program();
    ASSERT_TRUE(start_update_waiter(m_old, program(), "0.1.6", {"--minimized", "--updated"}).has_value());
    ASSERT_TRUE(eventually([&] { return times_asked() >= 1; }));
    std::ofstream(service_log()) << "[1] up to date\n[2] installing 0.1.6\n";
    const std::size_t asked_then = times_asked();
    // One question may have been under way when the log was written, so two more are awaited: the
    // second began after the log said "installing". The earlier "up to date" line doesn't release
    // the waiter.
    ASSERT_TRUE(eventually([&] { return times_asked() >= asked_then + 2; }));
    EXPECT_FALSE(fs::exists(started())) << "while the service installs, the waiter waits";
    // Appended, so the ending follows the "installing" line. The answer is still 0.1.5, so it is
    // the log that brings the program back.
    std::ofstream(service_log(), std::ios::app) << "[3] 0.1.6 not installed: can't unpack the update\n";
    ASSERT_TRUE(eventually([&] { return fs::exists(started()) && !read_all(started()).empty(); }));
    EXPECT_EQ(read_all(started()), "--minimized --updated\n");
}

TEST_F(UpdateTask, AWaiterWhoseUpdateWontComeIsEndedAndStartsNothing) {
    make_program("0.1.5");
    ASSERT_NO_FATAL_FAILURE(start_old_program());
    const auto waiter = start_update_waiter(m_old, program(), "0.1.6", {"--updated"});
    ASSERT_TRUE(waiter.has_value());
    cancel_update_waiter(*waiter);
    // Signal 0 only asks whether the process exists. An ended but unreaped one would still be
    // found, so -1 shows that it was reaped too.
    EXPECT_EQ(::kill(*waiter, 0), -1) << "ended and reaped";
    // Ended only after the cancel, so the waiter never sees the old program gone.
    end_old_program();
    EXPECT_FALSE(fs::exists(started()));
}

}  // namespace
}  // namespace vellumtide::desktop::updater
