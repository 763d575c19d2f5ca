#pragma once
// The transfer module's logger, "vellumtide_core::transfer".

#include <spdlog/logger.h>

namespace vellumtide::core::transfer::detail {

[[nodiscard]] spdlog::logger& log();

}  // namespace vellumtide::core::transfer::detail
