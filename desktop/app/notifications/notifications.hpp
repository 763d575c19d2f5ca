#pragma once
// Phones' notifications as system toasts on this PC, kept in step with the phones (posted, removed, a full
// list, unpairing, the phone's do-not-disturb), and what the user does with them: buttons, typed replies and
// dismissal go back to the phone; a dismissal also takes the notification off this PC at once.

#include "core_host/context.hpp"
#include "state/event_stage.hpp"
#include "vellumtide/windows/toast.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vellumtide::desktop::notifications {

/// What the module needs of the rest of the program; a missing part leaves its effect out.
struct Services {
    platform::windows::Toasts* toasts = nullptr;
    std::function<std::string(std::string_view context, std::string_view text)> translate;
    /// A short message inside the program's window.
    std::function<void(std::string)> in_app_toast;
    /// Brings the main window forward.
    std::function<void()> show_main_window;
    /// How a failed request reads to the user; the error's own message when none.
    std::function<std::string(const core::RequestError&)> error_text;
    /// Puts a one-time code on the clipboard marked private (kept out of clipboard histories and this program's
    /// own clipboard sync), on the GUI thread; `copied` runs there once the clipboard holds it.
    std::function<void(std::string text, std::function<void()> copied)> copy_private;
    /// A reply to a notification whose toast could not take the text: the program asks for it itself.
    std::function<void(protocol::DeviceId device, std::string key, std::string action)> ask_reply;

    /// The other features' toasts, routed by group (see `on_toast_activated`); a missing one does nothing.
    /// "files": a received file opened or shown in its folder (only one this program saved); an offer accepted.
    std::function<void(std::filesystem::path)> open_file;
    std::function<void(std::filesystem::path)> show_in_folder;
    std::function<void(std::string offer)> accept_offer;
    /// "files" and "sends": a transfer, held offer or queued send cancelled by its id.
    std::function<void(std::string id)> cancel_transfer;
    /// "calls": a button of a call toast, with the toast's key.
    std::function<void(std::string key, std::string button)> call_action;
    /// "update": the update's installation started.
    std::function<void()> start_update_install;
    /// "photos": the phone photo the key names, with the button pressed (none: the body was clicked).
    std::function<void(std::string key, std::optional<std::string> button)> photo_action;
    /// "clipboard": the pending clipboard suggestion run.
    std::function<void()> run_clip_suggestion;
    /// A phone notification's toast clicked while the phone opens apps in windows of their own: that app's
    /// window (package and label); without it the main window comes forward.
    std::function<void(protocol::DeviceId device, std::string app, std::string label)> open_phone_app;
};

/// The name the module is handed to the interface's engine under (`qt::give_part`), for the QML objects.
inline constexpr const char* qml_part = "vellumtide.notifications";

/// The toast's progress bar of a live notification.
[[nodiscard]] platform::windows::ToastProgress live_progress(const protocol::Notification& n);

/// The notification's one-time code: the one in its text, or one found with the title that the text holds
/// (also as two groups of three split by a dash); a code only in the title is never taken.
[[nodiscard]] std::optional<std::string> one_time_code(const protocol::Notification& n);

/// The toast a phone's notification shows.
[[nodiscard]] platform::windows::ToastRequest toast_of(const protocol::Notification& n, const protocol::DeviceId& device,
                                                      const std::optional<std::string>& device_name,
                                                      const std::optional<std::filesystem::path>& icon,
                                                      const std::optional<std::filesystem::path>& picture,
                                                      const std::function<std::string(std::string_view)>& tr);

class Notifications : public core_host::EventStage, public std::enable_shared_from_this<Notifications> {
public:
    /// Codes are copied as they arrive, and the phone's do-not-disturb silences toasts, as the context's settings
    /// say (without a settings record: never, and as `set_sync_dnd` said last).
    Notifications(DesktopContext context, Services services);

    /// Keeps the icons and pictures a posting or a full list carries as files, and their paths in the state.
    void before_apply(const core::node::NodeEvent& event) override;
    void after_apply(const core::node::NodeEvent& event) override;
    /// Takes out of the list, and withdraws the toasts of, what a phone took back while the host was behind.
    void resynced() override;

    /// What the user did with any of the program's toasts, routed by the toast's group: the named groups
    /// ("files", "sends", "calls", "update", "photos", "battery", "clipboard") to their features, any other
    /// group (a phone's id) to that phone's notification. Any thread; returns once the work is handed on.
    void on_toast_activated(platform::windows::ToastActivation activation);
    /// Runs a notification's action on the phone, with the typed reply when there is one. Returns at once.
    void start_phone_action(std::string_view device_text, std::string key, std::string action,
                            std::optional<std::string> reply);
    /// The toast offered a reply but could not take its text: the program's window asks for it.
    void ask_reply(std::string_view device_text, std::string key, std::string action);
    /// Takes the notification off this PC now and asks the phone to dismiss it. Returns at once.
    void dismiss(std::string_view device_text, std::string key);
    /// Removes every toast of the device (its do-not-disturb came on, or its app rules changed).
    void clear_device_toasts(const protocol::DeviceId& device);
    /// Removes the toasts of an app's listed notifications (its rule now keeps them quiet).
    void remove_app_toasts(const std::string& app);
    /// Whether the phone's do-not-disturb also silences its toasts here.
    void set_sync_dnd(bool on);
    /// Copies a code for the user and says so in the window; blank codes are ignored.
    void copy_code(std::string_view code);
    /// Copies a newly found code when the setting allows it, once per code in ten seconds.
    void auto_copy_code(std::string_view code);
    /// Whether codes are copied as they arrive (the setting as last saved).
    [[nodiscard]] bool auto_copy_on() const;
    /// The code found in a notification of the device, while it is known.
    [[nodiscard]] std::optional<std::string> code_for(const protocol::DeviceId& device, const std::string& key);

private:
    using Key = std::pair<protocol::DeviceId, std::string>;

    void posted(const protocol::DeviceId& device, const protocol::Notification& n);
    void synced(const protocol::DeviceId& device, const std::vector<protocol::Notification>& items);
    void removed(const protocol::DeviceId& device, const std::string& key);
    void forget_device(const protocol::DeviceId& device);
    [[nodiscard]] std::string tr(std::string_view text) const;
    void failure_toast(const core::RequestError& error) const;
    void named_group_activated(platform::windows::ToastActivation activation);
    void open_phone_toast(const std::string& group, const std::string& key);
    /// `path` when it is what a finished incoming transfer saved; a toast's key opens nothing else.
    [[nodiscard]] std::optional<std::filesystem::path> received_file(const std::string& path);

    DesktopContext m_context;
    Services m_services;
    std::mutex m_mutex;  // the tables below; never held with the state lock
    std::map<protocol::DeviceId, std::set<std::string>> m_toasted;
    std::set<Key> m_live;
    std::deque<Key> m_toasted_order;  // oldest first
    static constexpr std::size_t max_toasted = 256;
    bool m_sync_dnd = false;
    std::map<Key, std::string> m_codes;
    std::deque<Key> m_code_order;  // oldest first
    /// What the code finder made of each notification of every phone's last list, by the texts it read: a phone
    /// sends its whole list again on every change, and reading each text anew made a burst cost its square.
    struct CodeLook {
        std::optional<std::string> title;
        std::optional<std::string> text;
        std::optional<std::string> code;
    };
    std::map<Key, CodeLook> m_code_looks;
    static constexpr std::size_t max_codes = 256;
    std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> m_last_auto_copy;

    void remember_code(const Key& key, std::string code);
    void forget_codes(const std::function<bool(const Key&)>& which);
    [[nodiscard]] bool sync_dnd_on();
};

/// Makes the module and adds it as a stage of the context's core host; its activation handler is
/// `on_toast_activated`.
[[nodiscard]] std::shared_ptr<Notifications> make(DesktopContext context, Services services);

}  // namespace vellumtide::desktop::notifications
