#include "base/logging.hpp"
#include "base/quit_signals.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace vellumtide::desktop::quit_signals {
namespace {

namespace fs = std::filesystem;

// The dying child runs this test again from its start: it logs into the folder the parent made.
constexpr const char* data_variable = "VELLUMTIDE_QUIT_TEST_DATA";

// A quit held somewhere and then cut short says where: the line is what is left to find the step that hung.
TEST(QuitSignalsDeathTest, AQuitCutShortNamesTheStepItWasHeldIn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<TempDir> own;
    fs::path data;
    if (const char* given = std::getenv(data_variable)) {
        data = given;
    } else {
        own.emplace();
        data = own->path();
        ::setenv(data_variable, data.c_str(), 1);
    }
    EXPECT_EXIT(
        {
            logging::init_logging(data);
            if (install()) std::_Exit(2);
            on_quit([] {});
            quit_step("windows");
            ::raise(SIGTERM);
            // The second signal ends the quit at once, in the step it was held in.
            ::raise(SIGINT);
            for (;;) ::pause();
        },
        testing::ExitedWithCode(128 + SIGINT), "");
    ::unsetenv(data_variable);
    std::ifstream file(data / "logs" / "vellumtide.log");
    std::stringstream said;
    said << file.rdbuf();
    EXPECT_NE(said.str().find("a second signal while quitting; ending now signal=SIGINT step=windows"),
              std::string::npos)
        << said.str();
}

}  // namespace
}  // namespace vellumtide::desktop::quit_signals
