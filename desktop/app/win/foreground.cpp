#include "win/foreground.hpp"

#include <mutex>

namespace vellumtide::desktop::win::foreground {
namespace {

std::mutex target_mutex;
std::optional<Target> remembered;

}  // namespace

void remember(std::optional<Target> target) {
    std::lock_guard lock(target_mutex);
    remembered = std::move(target);
}

std::optional<Target> remembered_target() {
    std::lock_guard lock(target_mutex);
    return remembered;
}

}  // namespace vellumtide::desktop::win::foreground
