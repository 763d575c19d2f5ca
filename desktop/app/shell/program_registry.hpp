#pragma once
// The offers the shell reads (the palette's commands, the rows QML asks about, the tray's entries, the launch
// tasks): every feature's registration, collected by the program root, which defines this function
// (program/program_offers.cpp). The shell names no feature's offers and so includes nothing above it.

#include "offers/registry.hpp"

namespace vellumtide::desktop::shell {

/// The offers of every feature of this build; made on first use and only read afterwards. Any thread.
[[nodiscard]] const offers::Registry& program_registry();

}  // namespace vellumtide::desktop::shell
