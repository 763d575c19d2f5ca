// The fatal-error path through a real log file: this binary sets logging up once, for a folder of its own.
#include "base/logging.hpp"
#include "base/threads.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace vellumtide::desktop {
namespace {

using namespace std::chrono_literals;

std::string log_text(const std::filesystem::path& data_dir) {
    std::ifstream in(data_dir / "logs" / "vellumtide.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

/// Waits until the log holds `what`, at most `limit`.
bool log_shows(const std::filesystem::path& data_dir, std::string_view what, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        logging::flush();
        if (log_text(data_dir).find(what) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Panic, AThreadThatThrowsLeavesOnePanicLineAndTheProcessRunsOn) {
    TempDir dir;
    logging::init_logging(dir.path());
    logging::install_panic_hook();

    ASSERT_TRUE(threads::spawn_named("panicky", [] { throw std::runtime_error("a broken invariant"); }));
    ASSERT_TRUE(log_shows(dir.path(), "panic: "));

    // The process goes on: another thread runs and logs, and the main thread logs after it.
    std::promise<std::string> name;
    ASSERT_TRUE(threads::spawn_named("after-panic", [&] { name.set_value(threads::current_name()); }));
    auto got = name.get_future();
    ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(got.get(), "after-panic");
    logging::log(logging::desktop_target, logging::Level::Info, "still running");
    ASSERT_TRUE(log_shows(dir.path(), "still running"));

    const std::string text = log_text(dir.path());
    EXPECT_EQ(count(text, "panic: "), 1u) << text;
    EXPECT_NE(text.find(" ERROR vellumtide_desktop: panic: thread 'panicky' panicked: a broken invariant"),
              std::string::npos)
        << text;
    // Filtered events never reach the file: DEBUG is below the default INFO.
    logging::log(logging::desktop_target, logging::Level::Debug, "network changed");
    logging::flush();
    EXPECT_EQ(log_text(dir.path()).find("network changed"), std::string::npos);
}

[[noreturn]] void throw_invariant() { throw std::logic_error("the main thread's broken invariant"); }

void fail_on_the_main_thread() noexcept {
    // An exception leaving a noexcept function ends the program through the fatal-error hook.
    throw_invariant();
}

TEST(Panic, TheMainThreadsFatalErrorIsLoggedBeforeTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test runs this body again in a new process: the folder travels in the environment.
    constexpr const char* variable = "VELLUMTIDE_PANIC_TEST_DIR";
    if (std::getenv(variable) == nullptr) {
        const auto dir = std::filesystem::temp_directory_path() / ("vellumtide-panic-" + std::to_string(::getpid()));
        ::setenv(variable, dir.c_str(), 1);
    }
    const std::filesystem::path dir = std::getenv(variable);
    EXPECT_DEATH(
        {
            logging::init_logging(dir);
            logging::install_panic_hook();
            fail_on_the_main_thread();
        },
        "");
    const std::string text = log_text(dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    ::unsetenv(variable);
    EXPECT_EQ(count(text, "panic: "), 1u) << text;
    EXPECT_NE(text.find(" ERROR vellumtide_desktop: panic: an exception ended the program: the main thread's broken invariant"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace vellumtide::desktop
