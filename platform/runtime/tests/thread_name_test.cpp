/*
 * Checks that a thread name is cut to at most 15 bytes, never inside a UTF-8 character. The table
 * tries the cutting on plain strings; the last test sets a long name on a real thread and reads it
 * back.
 */
#include "vellumtide/runtime/thread_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vellumtide::platform::runtime {
namespace {

struct NameCase {
    // Becomes the test's name suffix, so it must be unique here and free of spaces and dashes.
    std::string name;
    std::string given;
    std::string expected;
};

class OsThreadName : public testing::TestWithParam<NameCase> {};

TEST_P(OsThreadName, CutsOnlyWhatTheSystemCannotKeep) { EXPECT_EQ(os_thread_name(GetParam().given), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Names, OsThreadName,
    testing::Values(NameCase{"Short", "worker", "worker"}, NameCase{"ExactlyFifteen", "vellumtide-core", "vellumtide-core"},
                    NameCase{"Longer", "vellumtide-core-blocking", "vellumtide-core"},
                    // "é" is two bytes starting at byte 14: keeping it whole would need 16 bytes.
                    NameCase{"NeverSplitsACharacter", "vellumtide-cor\xC3\xA9-x", "vellumtide-cor"},
                    NameCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

TEST(ThreadName, LongNameIsCutForTheSystem) {
    std::string seen;
    std::thread thread([&] {
        set_current_thread_name("vellumtide-core-with-a-long-suffix");
        seen = current_thread_name();
    });
    // The join also makes the thread's write to seen visible to the check below.
    thread.join();
    EXPECT_EQ(seen, "vellumtide-core");
}

}  // namespace
}  // namespace vellumtide::platform::runtime
