#pragma once
// A copyable handle of one GUI object through which any thread queues a closure to run on that object's
// thread. Queuing fails once the object is destroyed.

#include <functional>
#include <memory>

class QObject;

namespace vellumtide::desktop::qt {

class QtThreadHandle {
public:
    /// A handle of `object`; it follows the object's destruction. Made on the object's thread.
    explicit QtThreadHandle(QObject* object);
    QtThreadHandle(const QtThreadHandle&) = default;
    QtThreadHandle& operator=(const QtThreadHandle&) = default;

    /// Queues `job` to run on the object's thread; false when the object is gone or the post failed.
    [[nodiscard]] bool queue(std::function<void()> job) const;

private:
    struct Target;
    std::shared_ptr<Target> m_target;
};

}  // namespace vellumtide::desktop::qt
