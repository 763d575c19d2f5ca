#pragma once
// The palette rows the program's own offers registry hands the catalogue, for suites whose sources are a
// table: the rows come from the features, so a suite sees what the program shows without naming them.

#include "palette/catalogue.hpp"

#include <vector>

namespace vellumtide::desktop::palette_testing {

[[nodiscard]] std::vector<command_palette::OfferedRow> program_rows();

}  // namespace vellumtide::desktop::palette_testing
