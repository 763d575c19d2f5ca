#pragma once
// What other threads ask of the application controller: quit, bring the main window forward, show a notice,
// dial, ring a phone, run a launch task or a tray command. Each call returns at once; the work is queued onto
// the GUI thread through the controller's handle, dropped without a controller, or (launch tasks, quit) kept
// until the controller exists. The program root makes the link for its core host and hands it over
// (`link_app`); the host holds it, and what it does is defined with the Qt module.

#include "offers/tray_command.hpp"
#include "qt/thread_handle.hpp"

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::bridge {

/// The sentence a person sees for a failed request to a phone.
[[nodiscard]] std::string request_error_text(const core::RequestError& error);

}  // namespace vellumtide::desktop::bridge

namespace vellumtide::desktop::home {
struct HomeFeed;  // home/home_summary.hpp
}

namespace vellumtide::desktop::bridge::app {

/// What the in-app toast's action button runs.
struct ToastAction {
    enum class Kind : std::uint8_t { ClipSuggestion, UndoDeviceSends, UndoQueuedSend };
    Kind kind = Kind::ClipSuggestion;
    std::string send_id;          // UndoQueuedSend only
    protocol::DeviceId device{};  // the two undo kinds
    bool operator==(const ToastAction&) const = default;
};

/// What the tray icon, its menu and the system's power notices ask for.
using offers::TrayCommand;

class AppWindow;  // bridge/app_window.hpp

/// The application controller as other threads reach it, one per core host (`CoreHost::app`): the controller
/// slot, the quit flag, the launch tasks that wait for the controller and the toast's pending action. The
/// requests read the host's application state and run their node work on its runtime.
class AppLink {
public:
    explicit AppLink(core_host::CoreHost& host) : m_host(host) {}
    AppLink(const AppLink&) = delete;
    AppLink& operator=(const AppLink&) = delete;
    AppLink(AppLink&&) = delete;
    AppLink& operator=(AppLink&&) = delete;

    /// Marks the program as quitting and, when the controller exists, queues its `quitRequested` signal. A
    /// controller made later quits at once; the program entry skips the event loop when the flag is already set.
    void request_quit();
    [[nodiscard]] bool quitting() const { return m_quitting.load(); }
    /// Queues the controller's `activateRequested` signal; nothing without a controller.
    void request_activate();
    /// Shows an in-app notice: empties the pending toast action, queues the controller's `toast` signal and
    /// logs the notice; dropped (and logged as such) without a controller.
    void toast(std::string text);
    /// `toast` for a notice holding a phone's personal data (a caller's name or number): logged without its text.
    void private_toast(std::string text);
    /// Shows an in-app notice with one action button: the controller's `toastWithAction` signal, as `toast`,
    /// but the pending toast action is left for the caller to set.
    void toast_with_action(std::string text, std::string action_label);

    /// Replaces the pending action (none empties it).
    void set_pending_toast_action(std::optional<ToastAction> action);
    /// Takes the pending action out, leaving none.
    [[nodiscard]] std::optional<ToastAction> take_pending_toast_action();

    /// Opens the calls page with `number` on a chosen phone: `device` when connected, else the first connected
    /// one, else `device` when paired; a number of only white space does nothing.
    void request_dial(const protocol::DeviceId& device, std::string number);
    /// Starts or stops ringing the phone on the core runtime; a failure shows as a notice. Nothing without a node.
    void ring_phone(const protocol::DeviceId& device, bool on);
    /// The paired device at `index` of the device list (negative counts as 0), whatever its link state.
    [[nodiscard]] std::optional<protocol::DeviceId> connected_phone(int index);
    /// After something was queued for `device`: when it is not connected, offers Undo for `send_id` (else for
    /// the device's newest waiting send, else for all its sends) in a notice and answers true; false when
    /// connected.
    bool notify_offline_queued(const protocol::DeviceId& device, std::optional<std::string> send_id);

    /// Runs a launch task on the GUI thread, or keeps it for the controller's creation.
    void queue_launch_task(std::string action);

    /// Runs one tray command for the controller behind `controller`; GUI thread. Work on the controller's
    /// properties and signals is queued, so it runs after the tray's own event handling returned.
    void handle_tray_command(const qt::QtThreadHandle& controller, TrayCommand command);
    /// The PC woke from sleep: the node re-examines its paths and re-checks every live session so that phone
    /// connections recover at once. Logs and does nothing more without a node.
    void resumed_from_sleep();

    /// The controller's handle; none before it exists, once it is gone, or once the program is quitting.
    [[nodiscard]] std::optional<qt::QtThreadHandle> controller_thread();

    // Called by the controller itself.

    /// Publishes the controller, `object` being `window`'s QObject; on the GUI thread, from its initialise step.
    void set_controller(QObject* object, AppWindow* window);
    /// Empties the slot when it still holds `window`; from its destructor.
    void clear_controller(AppWindow* window);
    /// Takes the launch tasks that arrived before the controller, in arrival order.
    [[nodiscard]] std::vector<std::string> take_pending_launch_tasks();

    /// The home page's digests of this host's phones, made on first use; defined with them
    /// (home/home_summary.cpp), so that the link needs nothing of them to be made. Any thread.
    [[nodiscard]] home::HomeFeed& home_feed();

private:
    /// Runs `job` with the controller on the GUI thread; false without a controller.
    template <typename Job>
    bool with_controller(Job job);
    void show_notice(std::string text, bool logged);

    core_host::CoreHost& m_host;
    std::once_flag m_home_feed_made;
    std::shared_ptr<home::HomeFeed> m_home_feed;
    std::atomic<bool> m_quitting{false};
    std::mutex m_controller_mutex;
    std::optional<qt::QtThreadHandle> m_controller;
    // The controller behind `m_controller`: set and cleared by the controller itself, which clears it from its
    // destructor; read on the GUI thread inside queued jobs.
    AppWindow* m_controller_object = nullptr;
    std::mutex m_pending_mutex;
    std::vector<std::string> m_pending_tasks;
    std::mutex m_toast_action_mutex;
    std::optional<ToastAction> m_pending_toast_action;
};

/// Makes `host`'s application link and hands it to the host (`CoreHost::give_app`): the program root's step once
/// it has started its host, before the host's events are let through, and a test's over a host of its own.
AppLink& link_app(core_host::CoreHost& host);

/// `link_app` on a host just made (`CoreHost::create`, `CoreHost::start`), handed on as it came; nothing without
/// a host.
template <class Made>
[[nodiscard]] Made linked(Made made) {
    if (made && *made) link_app(**made);
    return made;
}

}  // namespace vellumtide::desktop::bridge::app
