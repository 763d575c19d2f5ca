/*
 * Checks mutexes and events that processes share by name through files in a folder. The mutex and
 * event tests make a TempDir and pass it as that folder, so locks and FIFOs of one test do not
 * meet those of another. Results are tested in layers: the outer has_value tells whether the call
 * worked, and for a mutex the inner one tells whether this caller got it. Checks that need a
 * second process go through in_child, which brings the verdict back as an exit code.
 */
#include "vellumtide/windows/named_objects.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace vellumtide::platform::windows {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view mutex_name = "Local\\Vellumtide.Desktop.0123456789abcdef";
// The part after the backslash is the file name used in the folder. The last test here spells it
// out by hand, so the two must change together.
constexpr std::string_view event_name = "Local\\Vellumtide.Desktop.Activate.0123456789abcdef";

/// Runs `body` in a child process and returns its exit code; the child sees this process's objects from outside.
int in_child(const std::function<int()>& body) {
    // The child works on a copy of this process's memory: bodies may read what they capture, but
    // changes they make there are not seen here.
    const pid_t pid = ::fork();
    // _exit skips destructors, exit handlers and stdio flushing, so the child neither cleans up
    // the parent's TempDir nor carries on with the test run.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which matches neither the 0 nor the 1 the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NamedObjectFolder, IsThisUsersPrivateFolderUnderTheRuntimeFolder) {
    TempDir dir;
    auto folder = named_object_folder(dir.path().string());
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(*folder, dir.path() / "vellumtide");
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(NamedObjectFolder, RefusesAFolderOthersMayEnter) {
    TempDir dir;
    fs::create_directories(dir.path() / "vellumtide");
    // Permissions are set in a step of their own because the umask would trim them at creation.
    // The call must refuse a folder it finds open like this.
    fs::permissions(dir.path() / "vellumtide", fs::perms::all);
    EXPECT_FALSE(named_object_folder(dir.path().string()).has_value());
}

TEST(NamedObjectFolder, RelativeRuntimeFolderFallsBackToTheTemporaryFolder) {
    auto folder = named_object_folder("relative/dir");
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    // The user id in the name keeps users apart, since they may share one temporary folder.
    EXPECT_EQ(folder->filename(), "vellumtide-" + std::to_string(::geteuid()));
}

TEST(NamedObjectFile, DropsTheNamespaceAndRefusesPathsOutOfTheFolder) {
    EXPECT_EQ(named_object_file("Local\\Vellumtide.Desktop.ab"), "Vellumtide.Desktop.ab");
    EXPECT_EQ(named_object_file("Global\\x"), "x");
    EXPECT_EQ(named_object_file("plain"), "plain");
    // What follows the namespace must be one plain file name: "../x" and ".." would lead out of
    // the folder, and an empty rest would name no file.
    EXPECT_EQ(named_object_file("Local\\../x"), std::nullopt);
    EXPECT_EQ(named_object_file("Local\\.."), std::nullopt);
    EXPECT_EQ(named_object_file("Local\\"), std::nullopt);
}

TEST(NamedMutex, OnlyOneHolderAtATimeAcrossProcesses) {
    TempDir dir;
    auto first = NamedMutex::create_owned(dir.path(), mutex_name);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    // An empty inner optional would mean that someone else holds the mutex, which is not an error.
    ASSERT_TRUE(first->has_value());

    // Another process, and another open in this one, both find it held.
    EXPECT_EQ(in_child([&] {
                  auto other = NamedMutex::create_owned(dir.path(), mutex_name);
                  return other.has_value() && !other->has_value() ? 0 : 1;
              }),
              0);
    // A lock that belongs to the process, as fcntl record locks do, would be granted a second time
    // here.
    auto again = NamedMutex::create_owned(dir.path(), mutex_name);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());

    // Empties the inner optional, which destroys the mutex and must free the lock for the child
    // below.
    first->reset();
    EXPECT_EQ(in_child([&] {
                  auto other = NamedMutex::create_owned(dir.path(), mutex_name);
                  return other.has_value() && other->has_value() ? 0 : 1;
              }),
              0);
}

TEST(NamedMutex, AHolderThatEndsReleasesIt) {
    TempDir dir;
    // The child takes the mutex and ends without releasing it, as a crash would.
    ASSERT_EQ(in_child([&] {
                  auto held = NamedMutex::create_owned(dir.path(), mutex_name);
                  // Without this exit code, a child that failed to take the mutex would look like
                  // one that ended holding it.
                  if (!held || !held->has_value()) return 1;
                  ::_exit(0);
              }),
              0);
    auto mine = NamedMutex::create_owned(dir.path(), mutex_name);
    ASSERT_TRUE(mine.has_value());
    EXPECT_TRUE(mine->has_value());
}

TEST(NamedMutex, ALockFilePathThatCannotBeOpenedIsAnError) {
    TempDir dir;
    // The folder does not exist. The outer result must fail, so that a caller does not mistake
    // this for a mutex held elsewhere.
    EXPECT_FALSE(NamedMutex::create_owned(dir.path() / "missing", mutex_name).has_value());
}

TEST(NamedEvent, ASettingBeforeTheWaitWakesItAndIsConsumed) {
    TempDir dir;
    auto event = NamedEvent::create(dir.path(), event_name);
    ASSERT_TRUE(event.has_value()) << event.error().message;
    // Three settings before anyone waits collapse into one wake.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(NamedEvent::set_by_name(dir.path(), event_name).has_value());
    ASSERT_TRUE(event->wait().has_value());

    // The future from std::async waits for its task when destroyed, so the event has to be set
    // before the test can end.
    auto second = std::async(std::launch::async, [&] { return event->wait().has_value(); });
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout) << "the wait after the wake must block";
    // fork copies just the calling thread, so the waiting one stays in the parent and must be
    // woken from outside.
    EXPECT_EQ(in_child([&] { return NamedEvent::set_by_name(dir.path(), event_name).has_value() ? 0 : 1; }), 0);
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(second.get());
}

TEST(NamedEvent, SettingFailsWhenNoHolderHasIt) {
    TempDir dir;
    EXPECT_FALSE(NamedEvent::set_by_name(dir.path(), event_name).has_value());
    {
        auto event = NamedEvent::create(dir.path(), event_name);
        ASSERT_TRUE(event.has_value());
    }
    // The FIFO of a holder that ended has no reader: setting it reports so rather than blocking.
    EXPECT_FALSE(NamedEvent::set_by_name(dir.path(), event_name).has_value());
}

TEST(NamedEvent, ANewHolderStartsUnset) {
    TempDir dir;
    {
        auto old = NamedEvent::create(dir.path(), event_name);
        ASSERT_TRUE(old.has_value());
        // Nobody waits for this setting, so it is still pending when old is destroyed. If fresh
        // took it over, its wait would return at once.
        ASSERT_TRUE(NamedEvent::set_by_name(dir.path(), event_name).has_value());
    }
    auto fresh = NamedEvent::create(dir.path(), event_name);
    ASSERT_TRUE(fresh.has_value());
    auto waiting = std::async(std::launch::async, [&] { return fresh->wait().has_value(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    ASSERT_TRUE(NamedEvent::set_by_name(dir.path(), event_name).has_value());
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
}

TEST(NamedEvent, SettingRefusesAFileThatIsNoEvent) {
    TempDir dir;
    { std::ofstream(dir.path() / "Vellumtide.Desktop.Activate.0123456789abcdef") << "x"; }
    // A plain file would open and take a write without complaint, so success in writing cannot be
    // the test for a live event.
    EXPECT_FALSE(NamedEvent::set_by_name(dir.path(), event_name).has_value());
}

}  // namespace
}  // namespace vellumtide::platform::windows
