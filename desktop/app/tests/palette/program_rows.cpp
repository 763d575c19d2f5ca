/*
 * Builds the shell's program registry and returns the palette rows it yields, for suites to share.
 */
#include "tests/palette/program_rows.hpp"

#include "program/program_offers.hpp"
#include "shell/palette_rows.hpp"

namespace vellumtide::desktop::palette_testing {

std::vector<command_palette::OfferedRow> program_rows() { return shell::palette_rows(shell::program_registry()); }

}  // namespace vellumtide::desktop::palette_testing
