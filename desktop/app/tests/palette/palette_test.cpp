#include "palette/palette.hpp"

#include <gtest/gtest.h>

namespace {
namespace cp = vellumtide::desktop::command_palette;

TEST(ResultsJson, NoEntriesIsEmptyArray) { EXPECT_EQ(cp::results_json({}), "[]"); }
}  // namespace
