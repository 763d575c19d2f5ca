#pragma once
// A file dragged from another program onto the program under test, as a person drags one out of a file
// manager: the drag-source helper (drag_source.cpp) shows the file, a press on it starts the drag, the pointer
// is carried to the target and let go there. Include it after gtest (Xlib's macros).

#include "program.hpp"
#include "x_display.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {

/// A drag-source program shown on a display, with its window.
struct DragSource {
    std::unique_ptr<Program> program;
    Window window = 0;
};

/// Starts a drag-source program (its files in `folder`) offering `item`, a file's path or "text:" and a text, and
/// awaits its window on `display`; what went wrong when it does not show.
inline std::expected<DragSource, std::string> show_drag_source(const PrivateDisplay& display, const fs::path& folder,
                                                               const std::string& item) {
    std::vector<std::string> env;
    for (const auto& [name, value] : display.env()) env.push_back(name + "=" + value);
    DragSource shown{std::make_unique<Program>(folder, std::vector<std::string>{item}, env, VELLUMTIDE_DRAG_SOURCE_EXE)};
    Program& source = *shown.program;
    if (!source.started()) return std::unexpected("the drag source did not start");
    if (!eventually([&] { return source.out().find("ready") != std::string::npos || source.poll(); }) ||
        source.out().find("ready") == std::string::npos)
        return std::unexpected("the drag source did not show: " + source.err());
    shown.window = display.await_window("Drag source");
    if (shown.window == 0) return std::unexpected("no drag source window");
    return shown;
}

/// Drags `file` from a drag-source program (its files in `folder`) to (`x`, `y`) on `display`, carrying it there
/// until `over()` says the target shows it would take it, then calls `while_over()` and lets go. The source
/// once its drag ended (its output says "dropped copy" when the target took the file), or what went wrong. The
/// caller keeps it running while the target may still read the file's data from it.
inline std::expected<std::unique_ptr<Program>, std::string> drag_file(const PrivateDisplay& display, const fs::path& folder,
                                                         const fs::path& file, int x, int y,
                                                         const std::function<bool()>& over,
                                                         const std::function<void()>& while_over = {}) {
    auto shown = show_drag_source(display, folder, file.string());
    if (!shown) return std::unexpected(shown.error());
    Program& source = *shown->program;
    const auto from = display.geometry(shown->window);
    if (display.xdotool_at(from.centre_x(), from.centre_y(), {"mousedown", "1"}) != 0)
        return std::unexpected("can't press on the drag source");
    // Small moves back and forth keep the drag's position events coming while the target makes up its mind.
    int step = 0;
    if (!eventually([&] {
            (void)display.xdotool({"mousemove", std::to_string(x + (step++ % 2 == 0 ? 0 : 6)), std::to_string(y)});
            return over();
        }))
        return std::unexpected("the target never showed it would take the file");
    if (while_over) while_over();
    if (display.xdotool({"mouseup", "1"}) != 0) return std::unexpected("can't let go");
    if (!eventually([&] { return source.out().find("dropped") != std::string::npos; }))
        return std::unexpected("the drag did not end: " + source.err());
    return std::move(shown->program);
}

}  // namespace vellumtide::desktop::test
