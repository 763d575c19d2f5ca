#include "palette/ranking.hpp"

#include <gtest/gtest.h>

namespace {
namespace cp = vellumtide::desktop::command_palette;

TEST(Ranking, EmptyCatalogueGivesNothing) { EXPECT_TRUE(cp::rank({}, "clip").empty()); }
}  // namespace
