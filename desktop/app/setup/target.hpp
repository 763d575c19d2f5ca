#pragma once
// What the setup window of this process works on, fixed once before the window exists, and the folder of the
// copy it installed (for opening it afterwards).

#include <filesystem>
#include <optional>

namespace vellumtide::desktop::setup {

struct SetupTarget {
    /// Remove the copy in `path`; else install the package at `path`.
    bool remove = false;
    std::filesystem::path path;
};

/// Stores the target; only the first call counts.
void set_target(SetupTarget target);
[[nodiscard]] std::optional<SetupTarget> target();

void set_installed_dir(std::optional<std::filesystem::path> folder);
[[nodiscard]] std::optional<std::filesystem::path> installed_dir();

}  // namespace vellumtide::desktop::setup
