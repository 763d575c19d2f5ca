// The program's log set up for a folder of its own (once per process, so this runs apart): however much is
// logged while it runs, the folder keeps the current file and the one before it, neither past the limit.
#include "base/logging.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vellumtide::desktop::logging {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RunningLog, StaysWithinTwoFilesOfTheLimitAndLosesNoLineAtACut) {
    TempDir dir;
    init_logging(dir.path());
    const fs::path logs = dir.path() / log_folder_name;
    const std::string filler(4000, 'f');
    std::uintmax_t most = 0;
    // About three times the limit, in lines a little under 4 KiB each.
    for (int n = 0; n < 3200; ++n) {
        log(desktop_target, Level::Info, "event", {{"n", std::to_string(n)}, {"filler", filler}});
        std::uintmax_t total = 0;
        for (const auto& entry : fs::directory_iterator(logs)) {
            EXPECT_LE(entry.file_size(), rotate_above_bytes) << entry.path() << " after event " << n;
            total += entry.file_size();
        }
        most = std::max(most, total);
    }
    flush();
    EXPECT_LE(most, 2 * rotate_above_bytes);
    const std::string previous = read(logs / previous_log_file_name);
    const std::string current = read(logs / log_file_name);
    ASSERT_FALSE(previous.empty()) << "never moved aside while running";
    EXPECT_NE(current.find(" event n=3199 "), std::string::npos);
    // The current file goes on where the previous one stopped.
    const auto last = previous.rfind(" event n=");
    ASSERT_NE(last, std::string::npos);
    const int last_n = std::stoi(previous.substr(last + 9));
    EXPECT_NE(current.find(" event n=" + std::to_string(last_n + 1) + " "), std::string::npos);
    EXPECT_EQ(current.find(" event n=" + std::to_string(last_n) + " "), std::string::npos);
}

}  // namespace
}  // namespace vellumtide::desktop::logging
