#pragma once
// A copyable handle of one GUI object through which any thread queues a closure to run on that object's
// thread, and the guard a bridge object carries so that its handles see its destruction before any of its
// parts go. A closure whose object is gone never runs.

#include <functional>
#include <memory>
#include <shared_mutex>

class QObject;

namespace vellumtide::desktop::qt {

/// The object pointer that an object and all its handles share, with the lock that keeps the object alive
/// while a queue call posts to it or a queued closure runs on it.
struct GuardedObjectPointer {
    std::shared_mutex lock;    // shared: queue calls and running closures; exclusive: the object's destruction
    QObject* object = nullptr;  // null once the object's destruction has begun
};

/// What became of a queued closure.
enum class QueueStatus {
    Posted = 0,   // on its way to the object's thread
    Gone = 1,     // the object is destroyed: the closure was released unrun on the calling thread
    Refused = 2,  // Qt refused the post: the closure was released unrun
};

class QtThreadHandle {
public:
    /// A handle of `object` that follows its `destroyed` signal. Made on the object's thread. Objects that
    /// carry a `ThreadGuard` hand out handles with `ThreadGuard::qtThread` instead.
    explicit QtThreadHandle(QObject* object);
    explicit QtThreadHandle(std::shared_ptr<GuardedObjectPointer> pointer) : m_target(std::move(pointer)) {}

    /// Queues `job` to run once with the object on the object's thread; any thread. When the object is
    /// destroyed before delivery the job is released unrun and the warning "Could not call the function
    /// pointer as object has been destroyed" logged. The job must not destroy its own object.
    QueueStatus post(std::move_only_function<void(QObject&)> job) const;
    /// `post` of a job that needs no object; true when it was posted.
    [[nodiscard]] bool queue(std::move_only_function<void()> job) const;

private:
    std::shared_ptr<GuardedObjectPointer> m_target;
};

/// The base of a bridge object that gives out its handles. Its destructor runs before the object's QObject
/// part is torn down: from then on every queue call answers `Gone` and every waiting closure is dropped.
class ThreadGuard {
public:
    explicit ThreadGuard(QObject* self);
    virtual ~ThreadGuard();
    ThreadGuard(const ThreadGuard&) = delete;
    ThreadGuard& operator=(const ThreadGuard&) = delete;
    ThreadGuard(ThreadGuard&&) = delete;
    ThreadGuard& operator=(ThreadGuard&&) = delete;

    /// A new handle sharing this object's pointer.
    [[nodiscard]] QtThreadHandle qtThread() const { return QtThreadHandle(m_pointer); }

private:
    std::shared_ptr<GuardedObjectPointer> m_pointer;
};

}  // namespace vellumtide::desktop::qt
