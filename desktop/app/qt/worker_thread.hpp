#pragma once
// A QObject worker on a thread of its own, as the bus watchers need: the bus connection they open belongs to the
// thread it was opened on, so the worker is made here, moved there, and deleted there as the thread finishes.

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <mutex>
#include <utility>

namespace vellumtide::desktop::qt {

template <class Worker>
class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { stop(); }

    /// Moves `worker` (which this thread then owns) to a new thread named `name`, starts it and queues `first`
    /// there; false when the system made no thread (the worker then does nothing).
    bool start(Worker* worker, const QString& name, std::function<void(Worker&)> first) {
        std::lock_guard lock(m_mutex);
        m_thread = new QThread();
        m_thread->setObjectName(name);
        m_worker = worker;
        m_worker->moveToThread(m_thread);
        QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        m_thread->start();
        queue(std::move(first));
        return m_thread->isRunning();
    }

    /// Queues `job` for the worker on its thread, from any thread; false, with nothing queued, once stopped.
    bool post(std::function<void(Worker&)> job) {
        std::lock_guard lock(m_mutex);
        if (m_worker == nullptr) return false;
        queue(std::move(job));
        return true;
    }

    [[nodiscard]] bool running() const {
        std::lock_guard lock(m_mutex);
        return m_thread != nullptr;
    }

    /// Quits the thread and waits for it, the worker deleted on it; later jobs are dropped.
    void stop() {
        QThread* thread = nullptr;
        {
            std::lock_guard lock(m_mutex);
            thread = std::exchange(m_thread, nullptr);
            m_worker = nullptr;
        }
        if (thread == nullptr) return;
        thread->quit();
        thread->wait();
        delete thread;
    }

private:
    void queue(std::function<void(Worker&)> job) {
        QMetaObject::invokeMethod(m_worker, [worker = m_worker, job = std::move(job)] { job(*worker); },
                                  Qt::QueuedConnection);
    }

    mutable std::mutex m_mutex;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
};

}  // namespace vellumtide::desktop::qt
