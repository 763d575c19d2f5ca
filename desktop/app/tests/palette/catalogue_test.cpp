#include "palette/catalogue.hpp"

#include <gtest/gtest.h>

namespace {
namespace cp = vellumtide::desktop::command_palette;

TEST(Catalogue, NoDevicesNoPrimaryPhone) { EXPECT_FALSE(cp::primary_phone({}, std::nullopt)); }
}  // namespace
