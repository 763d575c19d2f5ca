#include "qt/thread_handle.hpp"

#include <QMetaObject>
#include <QObject>
#include <QtGlobal>

#include <mutex>

namespace vellumtide::desktop::qt {
namespace {

void clear(GuardedObjectPointer& pointer) {
    std::unique_lock lock(pointer.lock);
    pointer.object = nullptr;
}

/// What the object's event loop calls: the job with the object, unless the object went in between.
struct QueuedRun {
    std::shared_ptr<GuardedObjectPointer> target;
    std::move_only_function<void(QObject&)> job;

    void operator()() {
        std::shared_lock lock(target->lock);
        if (target->object == nullptr) {
            qWarning("Could not call the function pointer as object has been destroyed");
            return;
        }
        auto run = std::move(job);
        run(*target->object);
    }
};

}  // namespace

QtThreadHandle::QtThreadHandle(QObject* object) : m_target(std::make_shared<GuardedObjectPointer>()) {
    m_target->object = object;
    // Direct: runs in the destroying thread before the object is gone, so no queue call sees a dangling pointer.
    QObject::connect(object, &QObject::destroyed, object, [target = m_target] { clear(*target); },
                     Qt::DirectConnection);
}

QueueStatus QtThreadHandle::post(std::move_only_function<void(QObject&)> job) const {
    std::shared_lock lock(m_target->lock);
    if (m_target->object == nullptr) return QueueStatus::Gone;
    // Posted under the shared lock: the object cannot be destroyed between the check and the post.
    const bool posted = QMetaObject::invokeMethod(m_target->object, QueuedRun{m_target, std::move(job)},
                                                  Qt::QueuedConnection);
    return posted ? QueueStatus::Posted : QueueStatus::Refused;
}

bool QtThreadHandle::queue(std::move_only_function<void()> job) const {
    return post([job = std::move(job)](QObject&) mutable { job(); }) == QueueStatus::Posted;
}

ThreadGuard::ThreadGuard(QObject* self) : m_pointer(std::make_shared<GuardedObjectPointer>()) {
    m_pointer->object = self;
}

ThreadGuard::~ThreadGuard() { clear(*m_pointer); }

}  // namespace vellumtide::desktop::qt
