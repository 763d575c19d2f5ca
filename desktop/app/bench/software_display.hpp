#pragma once
// The program's environment on a benchmark's private X server: drawn in software, as on a machine without a
// graphics card, so that figures from different machines compare.

// Qt's headers before Xlib's, whose macros they would trip over.
#include "x_display.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vellumtide::desktop::bench {

inline std::vector<std::pair<std::string, std::string>> software_env(const test::PrivateDisplay& display) {
    auto env = display.env();
    env.emplace_back("LIBGL_ALWAYS_SOFTWARE", "1");
    return env;
}

}  // namespace vellumtide::desktop::bench
