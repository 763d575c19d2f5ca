/*
 * Carries requests from other threads to the application window and words failed requests for the
 * person. Most calls go through `with_controller`, which copies the window's handle under a lock,
 * queues a job on the GUI thread and looks the window up again when the job runs; tray commands
 * use the handle they are given. Device choices are made under the host's `state_mutex`, which is
 * released before anything is queued or spawned. Where the pending-task and controller locks are
 * both held, the pending one is taken first. Toast actions wait in a slot of their own until they
 * are taken.
 */
#include "bridge/utilities.hpp"
#include "bridge/app.hpp"
#include "bridge/app_window.hpp"

#include "core_host/core_host.hpp"
#include "core_host/request_clients.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/transfer/client.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "qt/appsupport.hpp"

#include <QString>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <ranges>

namespace vellumtide::desktop::bridge {

// Works in two passes. Kinds with a plain meaning return from the first switch without a log line;
// the others fall through to be logged with their detail and then get a general sentence.
// `Network`, for example, leaves the first switch at `default`, is logged as a warning and comes
// back as "The connection to the device failed. Try again."
std::string request_error_text(const core::RequestError& error) {
    using Kind = core::RequestError::Kind;
    const auto tr = [](std::string_view text) { return qt::appsupport::translate("Errors", text); };
    switch (error.kind()) {
    case Kind::NotPaired:
        return tr("That device isn't paired anymore.");
    case Kind::Offline:
        return tr("The device isn't connected right now.");
    case Kind::Denied:
    case Kind::Declined:
        return tr("The device declined.");
    case Kind::TimedOut:
        return tr("The device didn't answer in time.");
    case Kind::Unsupported:
        return tr("The device's app doesn't support that yet.");
    // The detail is shown word for word, neither translated nor logged, so whoever makes an
    // `Other` error writes its text for the person.
    case Kind::Other:
        return error.detail();
    case Kind::VersionTooOld:
        return error.side() == core::Side::Local ? tr("This PC's app is too old for that device. Update Vellumtide.")
                                                 : tr("The device's app is too old for this PC. Update it on the device.");
    case Kind::Gone:
        return tr("That item no longer exists.");
    case Kind::TooLarge:
        return tr("That's too large to send.");
    case Kind::NoPairing:
        return tr("No pairing is in progress.");
    case Kind::InvalidLink:
        return tr("That pairing link isn't valid.");
    default:
        break;
    }
    // The rest carry a technical detail (a peer's own words among them): the log keeps it, the window says what
    // it means for the person.
    const std::string message = error.message();
    // The message may hold text a peer sent, so the log entry's share of it is limited to 512
    // bytes.
    logging::log("vellumtide_desktop::bridge::app", logging::Level::Warn, "request failed",
                 {{"error", std::string(platform::encoding::utf8::cut_bytes(message, 512))}});
    switch (error.kind()) {
    case Kind::Protocol:
        return tr("The device answered in a way this PC didn't understand. Updating the app on both may help.");
    case Kind::Network:
        return tr("The connection to the device failed. Try again.");
    case Kind::Storage:
        return tr("Vellumtide couldn't read or write its own data. Check the free disk space and try again.");
    case Kind::Io:
        return tr("A file couldn't be read or written on this PC.");
    // Also catches a kind that neither switch names, so a newly added one still gets a sentence
    // and a log line.
    default:
        return tr("Something went wrong in Vellumtide. Try again.");
    }
}

}  // namespace vellumtide::desktop::bridge

namespace vellumtide::desktop::bridge::app {
namespace {

namespace asio = boost::asio;
constexpr std::string_view log_target = "vellumtide_desktop::bridge::app";

/// `with_controller` on a handle the caller holds (the tray's own).
template <typename Job>
void on_handle(const qt::QtThreadHandle& handle, Job job) {
    (void)handle.post([job = std::move(job)](QObject& object) {
        // The handle carries a plain QObject. If it isn't an `AppWindow`, the job is dropped
        // without a word.
        if (auto* c = dynamic_cast<AppWindow*>(&object)) job(*c);
    });
}

bool is_connected(const state::DeviceEntry& entry) {
    return std::holds_alternative<core::node::LinkConnected>(entry.link);
}


/// Unicode white space at both ends removed.
std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

}  // namespace

// The reference is taken before the move, which leaves `link` empty. The host then owns the link,
// so the reference is good for as long as the host keeps it.
AppLink& link_app(core_host::CoreHost& host) {
    auto link = std::make_shared<AppLink>(host);
    AppLink& made = *link;
    host.give_app(std::move(link));
    return made;
}

// True means the job was queued, not that it ran: the window may be gone by the time the GUI
// thread gets to it. The job captures `this`, so the link must outlive the queued work.
template <typename Job>
bool AppLink::with_controller(Job job) {
    std::optional<qt::QtThreadHandle> handle;
    {
        // The lock covers only the copy of the handle; queueing happens after it is released.
        std::lock_guard lock(m_controller_mutex);
        handle = m_controller;
    }
    return handle && handle->queue([this, job = std::move(job)] {
        AppWindow* c = nullptr;
        {
            // Looked up again because the window may have cleared the slot since the job was
            // queued. The lock ends before `job` runs, as a job that came back to this mutex would
            // deadlock. The pointer stays good meanwhile, because the window clears it from its
            // destructor on this same thread.
            std::lock_guard lock(m_controller_mutex);
            c = m_controller_object;
        }
        if (c != nullptr) job(*c);
    });
}

void AppLink::request_quit() {
    // Set before the signal is queued, so the request survives when there is no controller yet.
    // From here on `controller_thread` answers none.
    m_quitting = true;
    with_controller([](AppWindow& c) { c.emitQuitRequested(); });
}

void AppLink::request_activate() {
    with_controller([](AppWindow& c) { c.activate(); });
}

void AppLink::show_notice(std::string text, bool logged) {
    // Emptied first, so that an action left by an earlier toast isn't still pending behind a
    // notice that has no button.
    set_pending_toast_action(std::nullopt);
    const bool queued = with_controller([t = QString::fromStdString(text)](AppWindow& c) { c.emitToast(t); });
    logging::log(log_target, logging::Level::Info, queued ? "in-app notice" : "in-app notice dropped: no window",
                 {{"text", logged ? std::move(text) : std::string("(private)")}});
}

void AppLink::toast(std::string text) { show_notice(std::move(text), true); }

void AppLink::private_toast(std::string text) { show_notice(std::move(text), false); }

// Leaves the pending action as it is, so a caller sets its own beforehand, in the order
// `notify_offline_queued` follows; otherwise the button would meet whatever an earlier notice
// left.
void AppLink::toast_with_action(std::string text, std::string action_label) {
    const bool queued = with_controller(
        [t = QString::fromStdString(text), a = QString::fromStdString(action_label)](AppWindow& c) {
            c.emitToastWithAction(t, a);
        });
    logging::log(log_target, logging::Level::Info, queued ? "in-app notice" : "in-app notice dropped: no window",
                 {{"text", std::move(text)}, {"action", std::move(action_label)}});
}

void AppLink::set_pending_toast_action(std::optional<ToastAction> action) {
    std::lock_guard lock(m_toast_action_mutex);
    m_pending_toast_action = std::move(action);
}

std::optional<ToastAction> AppLink::take_pending_toast_action() {
    std::lock_guard lock(m_toast_action_mutex);
    // Reading and emptying are one step under the lock, so an action is handed out once: of two
    // takers, the second gets none.
    return std::exchange(m_pending_toast_action, std::nullopt);
}

// Picks the phone by its index in the device list, then hands index and number to the GUI thread
// in one job. With A offline at 0 and B connected at 1, a request for A finds no connected A and
// settles on B, index 1; with B offline too, it goes back to A. If the device isn't listed and
// none is connected, the window keeps its current device.
void AppLink::request_dial(const protocol::DeviceId& device, std::string number) {
    std::string dialled = trimmed(number);
    if (dialled.empty()) return;
    std::optional<int> chosen;
    {
        auto& shared = m_host.shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& devices = shared.state.devices;
        const auto position = [&](auto&& match) -> std::optional<int> {
            const auto found = std::ranges::find_if(devices, match);
            if (found == devices.end()) return std::nullopt;
            return static_cast<int>(found - devices.begin());
        };
        chosen = position([&](const state::DeviceEntry& e) { return e.device == device && is_connected(e); });
        if (!chosen) chosen = position(is_connected);
        if (!chosen) chosen = position([&](const state::DeviceEntry& e) { return e.device == device; });
    }
    with_controller([chosen, n = QString::fromStdString(dialled)](AppWindow& c) {
        // Device and number are set before the page changes, so both are in place when the calls
        // page comes up.
        if (chosen && *chosen != c.currentDevice()) c.setCurrentDevice(*chosen);
        c.setPendingDial(n);
        c.setCurrentPage(QStringLiteral("calls"));
        c.activate();
    });
}

void AppLink::ring_phone(const protocol::DeviceId& device, bool on) {
    auto node = client_of<core::requests::NodeClient>(m_host);
    if (!node) return;
    // The client is moved into the task, which keeps hold of it after this call has returned.
    m_host.spawn(ring_task(*this, device, on, std::move(node)));
}

std::optional<protocol::DeviceId> AppLink::connected_phone(int index) {
    // Index -1 becomes 0 and so means the first device. With an empty list even 0 is out of range
    // and the answer is none.
    const auto at = static_cast<std::size_t>(std::max(index, 0));
    auto& shared = m_host.shared();
    std::lock_guard lock(shared.state_mutex);
    if (at >= shared.state.devices.size()) return std::nullopt;
    return shared.state.devices[at].device;
}

// Takes what it needs from the state in one locked block, then asks the store and shows the notice
// without the lock. A true answer means the device is offline, even when no window was there to
// take the notice.
bool AppLink::notify_offline_queued(const protocol::DeviceId& device, std::optional<std::string> send_id) {
    bool connected = false;
    std::optional<std::string> name;
    std::optional<std::string> newest_waiting;
    {
        auto& shared = m_host.shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& devices = shared.state.devices;
        connected = std::ranges::any_of(devices, [&](const auto& e) { return e.device == device && is_connected(e); });
        // A LocalSend device is sent to at once or not at all: nothing waits for it to come back.
        connected = connected || std::ranges::any_of(shared.state.localsend_devices, [&](const auto& l) {
                        return std::ranges::equal(l.id, device.bytes());
                    });
        name = shared.state.device_name(device);
        // Walks the queue from its end and stops at the first send to this device that is still
        // waiting or under way; finished ones are passed over.
        for (const auto& send : std::views::reverse(shared.state.send_queue)) {
            if (send.peer == device && (send.status.state == core::store::SendStatus::State::Waiting ||
                                        send.status.state == core::store::SendStatus::State::Sending)) {
                newest_waiting = send.id;
                break;
            }
        }
    }
    // Leaves before the pending toast action is touched, so a connected device doesn't disturb
    // another notice's button.
    if (connected) return false;
    // The store knows the newest send even before the state's summary caught up with it.
    std::optional<std::string> newest_stored;
    if (auto transfer = client_of<core::transfer::Client>(m_host)) {
        newest_stored = transfer->last_active_send_id(device);
    }
    // The store's answer wins over the summary's; the summary's id stays in use when there is no
    // transfer client or the store has no active send.
    if (newest_stored) newest_waiting = newest_stored;
    const std::string shown = name ? *name : qt::appsupport::translate("App", "Your phone");
    // The caller's `send_id` comes first, then the id found above. Without a `send_id`, a summary
    // saying "a" and a store saying "b" make Undo act on "b"; with no id at all it covers the
    // device's sends as a whole.
    const std::optional<std::string> undo = send_id ? send_id : newest_waiting;
    // Set before the toast is queued, so the action is already there when the button can be
    // pressed.
    set_pending_toast_action(undo ? ToastAction{ToastAction::Kind::UndoQueuedSend, *undo, device}
                                  : ToastAction{ToastAction::Kind::UndoDeviceSends, {}, device});
    const std::string message = shown + " is offline. Will send when it's back.";
    const bool queued = with_controller(
        [m = QString::fromStdString(message)](AppWindow& c) { c.emitToastWithAction(m, QStringLiteral("Undo")); });
    logging::log(log_target, logging::Level::Info, queued ? "in-app notice" : "in-app notice dropped: no window",
                 {{"text", message}, {"action", "Undo"}});
    return true;
}

void AppLink::queue_launch_task(std::string action) {
    // Under the pending list's lock, so a task either lands in the list the controller takes or is queued to it.
    std::lock_guard lock(m_pending_mutex);
    // `with_controller` takes the controller lock inside the pending one, the same order as
    // `set_controller` and `clear_controller`; the opposite order in one of them could deadlock.
    // The job gets its own copy of the text, which leaves `action` whole for the list.
    const bool queued =
        with_controller([a = QString::fromStdString(action)](AppWindow& c) { c.runLaunchTask(a); });
    if (!queued) m_pending_tasks.push_back(std::move(action));
}

// Window work goes through the handle passed in, not through the link's slot, so it reaches the
// window the tray belongs to. `FindPhone` and `ResumedFromSleep` need no window and work through
// the host.
void AppLink::handle_tray_command(const qt::QtThreadHandle& handle, TrayCommand command) {
    switch (command) {
    case TrayCommand::Open:
        on_handle(handle, [](AppWindow& c) { c.activate(); });
        return;
    case TrayCommand::CommandPalette:
    case TrayCommand::ToggleShelf:
    case TrayCommand::TakePhoto:
    case TrayCommand::ScanDocument:
    case TrayCommand::OpenCopiedLink:
        // The command crosses as its number, so `runTrayFeature` depends on the values of the
        // enum.
        on_handle(handle, [command](AppWindow& c) { c.runTrayFeature(static_cast<int>(command)); });
        return;
    // Takes the first connected phone, else the first in the list even though it is offline, else
    // does nothing. This command can only start the ringing, not stop it.
    case TrayCommand::FindPhone: {
        std::optional<protocol::DeviceId> phone;
        {
            auto& shared = m_host.shared();
            std::lock_guard lock(shared.state_mutex);
            const auto& devices = shared.state.devices;
            const auto connected = std::ranges::find_if(devices, is_connected);
            if (connected != devices.end())
                phone = connected->device;
            else if (!devices.empty())
                phone = devices.front().device;
        }
        // The id was copied out, so the ringing starts with the state lock already released.
        if (phone) ring_phone(*phone, true);
        return;
    }
    case TrayCommand::Quit:
        // Only this controller quits: the link's quit flag stays for requests from outside the window.
        on_handle(handle, [](AppWindow& c) { c.emitQuitRequested(); });
        return;
    case TrayCommand::ResumedFromSleep:
        resumed_from_sleep();
        return;
    case TrayCommand::AppearanceChanged:
        on_handle(handle, [](AppWindow& c) { c.refreshAppearance(); });
        return;
    }
}

void AppLink::resumed_from_sleep() {
    logging::log(log_target, logging::Level::Info, "resumed from sleep; reconnecting");
    auto node = client_of<core::requests::NodeClient>(m_host);
    if (!node) return;
    m_host.spawn(network_changed_task(std::move(node)));
}

std::optional<qt::QtThreadHandle> AppLink::controller_thread() {
    // Checked first, so once the program is quitting callers get no handle even while the window
    // still exists.
    if (m_quitting) return std::nullopt;
    std::lock_guard lock(m_controller_mutex);
    return m_controller;
}

// Handle and pointer change together under both locks. A launch task arriving at the same moment
// therefore either is in the list already or finds the controller.
void AppLink::set_controller(QObject* object, AppWindow* window) {
    std::lock_guard pending(m_pending_mutex);
    std::lock_guard lock(m_controller_mutex);
    m_controller_object = window;
    m_controller = qt::QtThreadHandle(object);
}

void AppLink::clear_controller(AppWindow* object) {
    std::lock_guard pending(m_pending_mutex);
    std::lock_guard lock(m_controller_mutex);
    // A window that is no longer in the slot must not empty it: if a second window was published
    // before the first is destroyed, the first one's call changes nothing. Once the slot is
    // cleared, jobs still queued find a null pointer and do nothing.
    if (m_controller_object != object && m_controller_object != nullptr) return;
    m_controller_object = nullptr;
    m_controller.reset();
}

// Belongs after `set_controller`. Taken earlier, the list could still gain a task afterwards that
// nobody collects. A second call gets an empty list.
std::vector<std::string> AppLink::take_pending_launch_tasks() {
    std::lock_guard lock(m_pending_mutex);
    return std::exchange(m_pending_tasks, {});
}

}  // namespace vellumtide::desktop::bridge::app
