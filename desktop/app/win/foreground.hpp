#pragma once
// The window the user worked in before this program came forward, kept so a picture from the phone can be
// pasted back into it. This platform's stand-in follows no other program's windows: it answers what the
// focus watch remembered, and nothing else remembers one here.

#include <cstdint>
#include <optional>
#include <string>

namespace vellumtide::desktop::win::foreground {

struct Target {
    std::uint64_t window = 0;
    std::string title;
    bool operator==(const Target&) const = default;
};

/// Records the window that had the focus (none: forget it). Any thread.
void remember(std::optional<Target> target);
/// The remembered window; none when none was remembered. Any thread.
[[nodiscard]] std::optional<Target> remembered_target();

}  // namespace vellumtide::desktop::win::foreground
