#include "win/foreground.hpp"

#include <utility>

namespace vellumtide::desktop::win::foreground {

std::shared_ptr<WindowReader> Foreground::reader() const {
    std::lock_guard lock(m_reader_mutex);
    return m_current_reader;
}

void Foreground::set_reader(std::shared_ptr<WindowReader> reader) {
    std::lock_guard lock(m_reader_mutex);
    m_current_reader = std::move(reader);
}

void Foreground::remember(std::optional<Target> target) {
    std::lock_guard lock(m_target_mutex);
    m_remembered = std::move(target);
}

void Foreground::sample() {
    const auto windows = reader();
    if (!windows) return;
    if (auto front = windows->front()) {
        remember(std::move(front->target));
        return;
    }
    auto stacked = windows->first_stacked();
    if (!stacked) return;
    std::lock_guard lock(m_target_mutex);
    // A window the user still has open stays the target, unless something now floats above everything.
    if (m_remembered && !stacked->topmost && windows->shown(m_remembered->window)) return;
    m_remembered = std::move(stacked->target);
}

std::optional<Target> Foreground::remembered_target() {
    sample();
    std::optional<Target> target;
    {
        std::lock_guard lock(m_target_mutex);
        target = m_remembered;
    }
    const auto windows = reader();
    if (!target || !windows) return target;
    if (target->window == 0 || !windows->shown(target->window)) return std::nullopt;
    if (std::string now = windows->title(target->window); !now.empty()) target->title = std::move(now);
    return target;
}

}  // namespace vellumtide::desktop::win::foreground
