#include "feature_slots.hpp"

#include <mutex>
#include <utility>

namespace vellumtide::desktop::notifications {
namespace {

std::mutex slot_mutex;
std::shared_ptr<Notifications> slot;

}  // namespace

void publish(std::shared_ptr<Notifications> module) {
    std::lock_guard lock(slot_mutex);
    slot = std::move(module);
}

std::shared_ptr<Notifications> get() {
    std::lock_guard lock(slot_mutex);
    return slot;
}

}  // namespace vellumtide::desktop::notifications
