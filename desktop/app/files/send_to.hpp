#pragma once
// Sending from the file manager: one desktop entry per paired phone ("Send to <phone>") in the user's
// applications folder, each starting this program with "--send-to" and the phone's id followed by the chosen
// files; the new start hands them to the running program, which sends them here and follows each send with a
// toast (progress with Cancel, then "Sent to" or "Couldn't send").

#include "state/app_state.hpp"
#include "base/send_to_error.hpp"

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/windows/toast.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;  // core_host.hpp
}

namespace vellumtide::desktop::files::send_to {

using EntriesError = desktop::send_to::EntriesError;

/// The stem of every entry this program writes; entries are `<prefix><id head>.desktop`.
inline constexpr std::string_view entry_prefix = "vellumtide-send-to-";
/// The toast group of the send toasts.
inline constexpr std::string_view toast_group = "sends";

/// One paired phone as an entry names it: its id and its own name (nicknames are not used).
using Device = std::pair<protocol::DeviceId, std::string>;

/// `$XDG_DATA_HOME/applications`, else `~/.local/share/applications`; none without either variable.
[[nodiscard]] std::optional<std::filesystem::path> applications_folder();

/// The text of one entry: `Exec` starts `executable` with "--send-to" and the id, then the files (`%F`); the
/// MIME types offer it for any file and for folders. The phone's name is the phone's own text: line breaks
/// and control characters are replaced so it cannot add lines to the entry.
[[nodiscard]] std::string entry_text(const Device& device, const std::filesystem::path& executable);

/// Makes `folder` hold exactly the entries of `devices`: writes missing or changed ones (atomically), removes
/// own entries of phones no longer listed; other files are never touched. The number of entries written; the
/// first failure (`Unwritable`, `Unremovable`, `Unreadable`) with the file and the system's words.
[[nodiscard]] std::expected<std::size_t, EntriesError> apply_entries(const std::filesystem::path& folder,
                                                                     const std::vector<Device>& devices,
                                                                     const std::filesystem::path& executable);

/// The body of the toast of a send that failed with `reason` (a transfer snapshot's reason) to the device `name`.
[[nodiscard]] std::string failure_text(std::string_view reason, const std::string& name);

/// What a send's toasts call what it carries: its one name, else "N files" when every file is named, "N items"
/// when the names are fewer (folders).
[[nodiscard]] std::string item_text(std::span<const std::string> names, std::uint32_t files_total);

/// A byte count as the toasts show it, in decimal units: "999 bytes", "1.5 KB", "15 KB", "2.5 GB", up to "TB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

/// The sends followed by a toast each, by transfer id: progress with Cancel while they go, then "Sent to" or
/// "Couldn't send" in its place, or nothing once cancelled. Sends it does not hold are never shown.
class SendToasts {
public:
    using Clock = std::chrono::steady_clock;
    /// What the program knows of a send just accepted: the transfer, else its send-queue row's title.
    struct Found {
        std::optional<state::TransferSnapshot> transfer;
        std::optional<std::string> queued_title;
    };

    /// Holds the send `id` to the device `name` (afresh when held already) and shows its first toast from what
    /// `look_up` finds, called under this record's lock (the application state's lock goes inside it).
    void track(platform::windows::Toasts& toasts, const std::string& id, std::string name,
               const std::function<Found()>& look_up, Clock::time_point now = Clock::now());
    /// Shows every held send's news: `look_up` gives the transfers of the held ids it knows, under this record's
    /// lock. Whether any send is held.
    bool follow(platform::windows::Toasts& toasts,
                const std::function<std::vector<state::TransferSnapshot>(const std::vector<std::string>& ids)>& look_up,
                Clock::time_point now = Clock::now());
    /// The ids held now.
    [[nodiscard]] std::vector<std::string> held() const;
    /// When a progress held back (too soon after the last update) is due: `follow` then shows it, though no
    /// new event comes (a phone that stopped reading sends none). None when nothing waits.
    [[nodiscard]] std::optional<Clock::time_point> due() const;

private:
    struct Entry {
        std::string name;
        std::optional<Clock::time_point> last_update;
        std::optional<platform::windows::ToastProgress> last_progress;
        bool held_back = false;
    };
    void update_locked(platform::windows::Toasts& toasts, const state::TransferSnapshot& transfer,
                       Clock::time_point now);

    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_sends;
};

/// Shows a one-off failure toast of the sends; a later failure with the same title takes its place.
void show_failure_toast(platform::windows::Toasts& toasts, std::string title, std::string body);

/// The name the service is handed to the QML engine under.
inline constexpr const char* qml_part = "vellumtide.send_to";

/// The entries and the send toasts of one program run, made once where the program is put together.
class Service {
public:
    Service();
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    Service(Service&&) = delete;
    Service& operator=(Service&&) = delete;

    /// Keeps the entries in step with the paired devices for as long as `host` runs, while `enabled`.
    void start(core_host::CoreHost& host, bool enabled);

    /// Switches the entries while the program runs: off removes them, on writes them again for the phones last
    /// seen (nothing before `start` saw any). Any thread.
    void set_enabled(bool enabled);

    /// Carries out a "send" launch request: waits for the core, checks the device, sends the files, and shows
    /// the outcome through `toasts`. Returns at once.
    void send_from_launch(core_host::CoreHost& host, platform::windows::Toasts& toasts, std::string device,
                          std::vector<std::string> paths);

    /// Carries out a "share" launch request: files are sent as from the file manager, a link opened on the
    /// phone, text put on its clipboard, to a connected phone first (the window comes forward when there were
    /// several to choose from). Returns at once.
    void share_target(core_host::CoreHost& host, platform::windows::Toasts& toasts, std::vector<std::string> files,
                      std::optional<std::string> url, std::optional<std::string> text);

    /// What it keeps, shared with the listeners and tasks it starts; defined with them.
    struct State;

private:
    std::shared_ptr<State> m_state;
};

/// The phones `wanted` (a person's words) names among `paired`: those whose id text starts with it or whose name
/// equals it without case, else the one whose name holds it; none when no name or several names hold it. Names
/// are in any script: case is Unicode's, whatever the process's locale.
[[nodiscard]] std::vector<protocol::DeviceId> named_phones(std::span<const Device> paired, std::string_view wanted);

/// Carries out a "taskNotify" launch request: the notice goes to the phones `device` names (an id's start or a
/// name, exact first, else the one name that holds it), or to the default phone. Returns at once.
void task_notify(core_host::CoreHost& host, std::optional<std::string> device, protocol::TaskNotify task);

}  // namespace vellumtide::desktop::files::send_to
