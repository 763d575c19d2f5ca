#pragma once
// A player's video area as its accessibility tree shows it: the desktop's accessibility bus (AT-SPI), where a
// browser or player serves the elements of its windows, is read for the screen box of an element of one role.

#include "pc_screen/x11_capture.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace vellumtide::desktop::pc_screen {

/// The elements looked for: a video element, or a page's document area.
enum class AreaRole { Video, Document };

/// The smallest width and height an element is taken at.
inline constexpr std::int32_t min_area_side = 64;

/// What one look at a process's tree found.
struct AreaSearch {
    /// Whether the process serves an accessibility tree at all (a player without one shows its whole window).
    bool has_tree = false;
    /// The first element of the role, depth-first, at least `min_area_side` on both sides, on the screen.
    std::optional<Region> area;
    bool operator==(const AreaSearch&) const = default;
};

class AccessibleAreas {
public:
    /// The longest one look reads a tree: a tree served slowly or without end is left there.
    static constexpr std::chrono::milliseconds look_limit{1000};

    /// Connects to the accessibility bus the session bus names; none without one. Needs the Qt application.
    [[nodiscard]] static std::unique_ptr<AccessibleAreas> open();
    ~AccessibleAreas();
    AccessibleAreas(const AccessibleAreas&) = delete;
    AccessibleAreas& operator=(const AccessibleAreas&) = delete;

    /// Blocking, on the caller's thread: the tree of the process `pid` searched for an element of `role`.
    [[nodiscard]] AreaSearch find(std::uint32_t pid, AreaRole role);

private:
    struct Impl;
    explicit AccessibleAreas(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
};

}  // namespace vellumtide::desktop::pc_screen
