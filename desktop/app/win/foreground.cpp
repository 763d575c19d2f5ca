#include "win/foreground.hpp"

#include <mutex>

namespace vellumtide::desktop::win::foreground {
namespace {

std::mutex reader_mutex;
std::shared_ptr<WindowReader> current_reader;

std::mutex target_mutex;
std::optional<Target> remembered;

std::shared_ptr<WindowReader> reader() {
    std::lock_guard lock(reader_mutex);
    return current_reader;
}

}  // namespace

void set_reader(std::shared_ptr<WindowReader> reader) {
    std::lock_guard lock(reader_mutex);
    current_reader = std::move(reader);
}

void remember(std::optional<Target> target) {
    std::lock_guard lock(target_mutex);
    remembered = std::move(target);
}

void sample() {
    const auto windows = reader();
    if (!windows) return;
    if (auto front = windows->front()) {
        remember(std::move(front->target));
        return;
    }
    auto stacked = windows->first_stacked();
    if (!stacked) return;
    std::lock_guard lock(target_mutex);
    // A window the user still has open stays the target, unless something now floats above everything.
    if (remembered && !stacked->topmost && windows->shown(remembered->window)) return;
    remembered = std::move(stacked->target);
}

std::optional<Target> remembered_target() {
    sample();
    std::optional<Target> target;
    {
        std::lock_guard lock(target_mutex);
        target = remembered;
    }
    const auto windows = reader();
    if (!target || !windows) return target;
    if (target->window == 0 || !windows->shown(target->window)) return std::nullopt;
    if (std::string now = windows->title(target->window); !now.empty()) target->title = std::move(now);
    return target;
}

}  // namespace vellumtide::desktop::win::foreground
