#pragma once
// The features' objects that code not yet handed them reaches through the process: the messages feature copies
// one-time codes through the notifications module. The entry publishes each object once it is made; the slots go
// once their last reader is made over the program's context.

#include <memory>

namespace vellumtide::desktop::notifications {

class Notifications;

/// Publishes the process's module (none empties the slot).
void publish(std::shared_ptr<Notifications> module);
/// The process's module; none before the entry published it.
[[nodiscard]] std::shared_ptr<Notifications> get();

}  // namespace vellumtide::desktop::notifications
