#include "qt/thread_handle.hpp"

#include <QMetaObject>
#include <QObject>

#include <mutex>

namespace vellumtide::desktop::qt {

struct QtThreadHandle::Target {
    std::mutex mutex;
    QObject* object = nullptr;  // cleared when the object is destroyed
};

QtThreadHandle::QtThreadHandle(QObject* object) : m_target(std::make_shared<Target>()) {
    m_target->object = object;
    // Direct: runs in the destroying thread before the object is gone, so no queue call sees a dangling pointer.
    QObject::connect(object, &QObject::destroyed, object, [target = m_target] {
        std::lock_guard lock(target->mutex);
        target->object = nullptr;
    }, Qt::DirectConnection);
}

bool QtThreadHandle::queue(std::function<void()> job) const {
    std::lock_guard lock(m_target->mutex);
    if (m_target->object == nullptr) return false;
    return QMetaObject::invokeMethod(m_target->object, std::move(job), Qt::QueuedConnection);
}

}  // namespace vellumtide::desktop::qt
