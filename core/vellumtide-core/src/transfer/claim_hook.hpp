#pragma once
// A seam for tests of the race between choosing a free name and claiming it: another program, session or
// person may take the name in between, and the movers must then pass it over.

#include <filesystem>
#include <functional>

namespace vellumtide::core::transfer::detail {

/// Sets what `move_to_free_name` and `create_new_folder` call with each name they chose, just before they claim
/// it (any thread); empty, the default, calls nothing. The program never sets one.
void set_before_claim(std::function<void(const std::filesystem::path&)> hook);

}  // namespace vellumtide::core::transfer::detail
