#pragma once
// The program's toasts as desktop notifications on the session bus (org.freedesktop.Notifications): buttons
// are the notification's actions, a body click is its "default" action, a typed reply is the server's inline
// reply where it offers one, and the user's dismissal (NotificationClosed, reason 2) comes back as one.
// One thread, "toasts", owns the bus connection and the table of shown notifications.

#include "qt/worker_thread.hpp"
#include "vellumtide/windows/toast.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vellumtide::desktop::win::toast {

class Worker;

class DesktopNotifications : public platform::windows::ToastSink {
public:
    struct Handlers {
        /// What the user did with a toast; on the "toasts" thread.
        std::function<void(platform::windows::ToastActivation)> activated;
        /// The user wants to reply but the server has no reply box; on the "toasts" thread.
        std::function<void(std::string group, std::string key, std::string action)> ask_reply;
        /// One line per failure to reach the server.
        std::function<void(std::string_view)> log;
    };

    /// Starts the thread and connects to the session bus; needs the Qt application. A bus or server that is
    /// missing makes every toast a logged failure, never a crash.
    static std::shared_ptr<DesktopNotifications> start(Handlers handlers);
    ~DesktopNotifications() override;
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    void show(const platform::windows::ToastRequest& request) override;
    void remove(const std::string& group, const std::string& key) override;
    void remove_group(const std::string& group) override;
    void update_progress(const std::string& group, const std::string& key,
                         const platform::windows::ToastProgress& progress) override;

    /// Ends the thread; later commands are dropped.
    void stop();

private:
    DesktopNotifications() = default;

    /// Posts `job` to the worker's thread; nothing once stopped.
    void post(std::function<void(Worker&)> job);

    qt::WorkerThread<Worker> m_thread;  // commands may come from any thread while the program stops
};

/// `text` for a server that reads notification bodies as markup: every character shows as itself (control
/// characters other than tab, line feed and carriage return are left out).
[[nodiscard]] std::string plain_for_markup(std::string_view text);

}  // namespace vellumtide::desktop::win::toast
