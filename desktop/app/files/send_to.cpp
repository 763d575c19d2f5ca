/*
 * Keeps one desktop entry per paired phone in the user's applications folder and carries out the
 * sends, shares and task notifications that reach the program from outside its window. Device
 * changes lead to refresh, which records the paired phones and has apply_locked bring the files in
 * line. Sends and shares run as tasks that wait for the core first; an accepted file send is then
 * tracked in SendToasts, which a transfer listener and a timer keep current until the send ends.
 * Where SendToasts looks into the host's state, its own mutex is taken first and the state mutex
 * second.
 */
#include "files/send_to.hpp"

#include "bridge/app.hpp"
#include "core_host/core_host.hpp"
#include "files/send_files.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "qt/appsupport.hpp"
#include "devices/phone_links.hpp"
#include "core_host/request_clients.hpp"
#include "base/autostart.hpp"
#include "base/list_filters.hpp"
#include "base/os_text.hpp"

#include "vellumtide/core/clipboard/client.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/notifications/client.hpp"
#include "vellumtide/core/transfer/client.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace vellumtide::desktop::files::send_to {
namespace {

namespace fs = std::filesystem;
using logging::Level;
constexpr std::string_view log_target = "vellumtide_desktop::send_to";
constexpr std::string_view marker_key = "X-Vellumtide-Send-To=";

// The text is translated with its placeholders still in it and the arguments are filled in
// afterwards, so a name must go in `args` and not into `text`.
std::string tr(std::string_view text, std::vector<std::string> args = {}) {
    return i18n::fill_args(qt::appsupport::translate("SendTo", text), args);
}

/// One line of an entry's value: no line breaks or other control characters, backslashes escaped.
std::string entry_value(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Without the cast, the bytes of a UTF-8 letter would be negative where char is signed,
        // fall below 0x20 and turn into spaces.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            out += ' ';
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

/// An argument of `Exec` in double quotes, with the characters the format reserves inside them escaped; a
/// percent sign is doubled so it is not read as a field code.
std::string exec_argument(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // A dollar sign comes out as two backslashes and the sign: reading the value as a string
        // takes one backslash away, and the quoting rule uses the other.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// The name comes from the first 16 characters of the id and not from the phone's name, so renaming
// a phone rewrites its entry in place instead of leaving an old one behind.
std::string file_name_of(const protocol::DeviceId& id) {
    return std::string(entry_prefix) + id.to_string().substr(0, 16) + ".desktop";
}

/// The device id an entry of ours names; none for files that are not ours.
std::optional<std::string> own_entry_id(const fs::path& file) {
    const auto name = file.filename().string();
    // The name is tested before the file is opened, so entries of other programs aren't read. A
    // file with a fitting name but no marker line counts as foreign too, and apply_entries leaves
    // it alone.
    if (!name.starts_with(entry_prefix) || !name.ends_with(".desktop")) return std::nullopt;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(marker_key)) return line.substr(marker_key.size());
    return std::nullopt;
}

// A file that can't be opened reads as empty, which differs from any entry text, so apply_entries
// then tries to write it anew.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

/// What the service keeps for the program's run; shared with the listeners and tasks it starts, which may
/// outlive the service object itself.
struct Service::State {
    /// The device list that was last written, so that a refresh with nothing new touches no file, and the paired
    /// phones last seen, so that switching the entries back on needs no new state from the core.
    struct Entries {
        // Guards the three fields below. It stays held while the files are written, so a refresh
        // and a switch of the setting can't mix their changes in the folder.
        std::mutex mutex;
        // None before the first success and after a failure, which makes the next apply_locked
        // work through the folder. An empty list is different: it says that having no entries was
        // carried out.
        std::optional<std::vector<Device>> applied;
        std::optional<std::vector<Device>> paired;
        bool enabled = true;
    };

    struct Tracker {
        SendToasts toasts;
        // Set with the first tracked send and not cleared again, so one listener serves all later
        // sends.
        std::atomic<bool> listening{false};
        /// Set while a task waits to show a progress held back.
        std::atomic<bool> timed{false};
    };

    Entries entries;
    Tracker tracker;
};

namespace {

using State = Service::State;
using Entries = State::Entries;
using Tracker = State::Tracker;

void apply_locked(Entries& s);

void refresh(core_host::CoreHost& host, Entries& s) {
    std::vector<Device> wanted;
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        // While the core isn't running, the files and the remembered phones stay as they are;
        // otherwise a device list not yet filled could remove every entry.
        if (shared.state.core.kind != state::CoreStatus::Kind::Running) return;
        for (const auto& d : shared.state.devices) wanted.emplace_back(d.device, d.info.name);
    }
    // The state lock is released by now, so the disk work below doesn't hold up other users of the
    // shared state.
    std::lock_guard lock(s.mutex);
    s.paired = std::move(wanted);
    apply_locked(s);
}

// The caller holds the mutex of `s`. Before the first refresh with a running core there is no
// phone list, so a changed setting is only stored and takes effect with that refresh.
void apply_locked(Entries& s) {
    if (!s.paired) return;
    // Switched off means an empty list, which makes apply_entries remove all of our entries.
    std::vector<Device> wanted = s.enabled ? *s.paired : std::vector<Device>{};
    if (s.applied == wanted) return;
    const auto folder = applications_folder();
    const auto exe = running_executable();
    // Nothing is recorded as applied here, so the next refresh tries again.
    if (!folder || !exe) return;
    auto applied = apply_entries(*folder, wanted, *exe);
    if (!applied) {
        logging::log(log_target, Level::Warn, "can't update the Send to menu", {{"error", applied.error().message}});
        // A failure may come after some files were already changed. Forgetting the last list keeps
        // the next call from taking the folder as up to date.
        s.applied.reset();
        return;
    }
    s.applied = std::move(wanted);
}

// ---- the send toasts ----

using platform::windows::ToastButton;
using platform::windows::ToastProgress;
using platform::windows::ToastRequest;

// All toasts built here share one group. For a send the key is the transfer's id, which is how
// later progress updates, the final result and a removal reach the same toast.
ToastRequest sends_toast(std::string key, std::string title, std::string body) {
    ToastRequest r;
    r.group = std::string(toast_group);
    r.key = std::move(key);
    r.title = std::move(title);
    r.body = std::move(body);
    r.attribution = "Vellumtide";
    return r;
}

void show(platform::windows::Toasts& toasts, std::string key, std::string title, std::string body,
          std::vector<ToastButton> buttons = {}) {
    auto r = sends_toast(std::move(key), std::move(title), std::move(body));
    r.buttons = std::move(buttons);
    toasts.send(std::move(r));
}

/// While a send's status stays the same, its toast changes at most this often.
constexpr std::chrono::milliseconds toast_update_gap{500};

std::vector<ToastButton> cancel_button() { return {{"cancel", tr("Cancel")}}; }

std::string offline_text(const std::string& name) { return name + " is offline. Will send when it's back."; }

/// The status line of a send that still goes; none once it ended.
std::optional<std::string> status_of(const state::TransferSnapshot& t, const std::string& name) {
    using S = state::TransferSnapshot::State;
    switch (t.state) {
    case S::Requested: return tr("Waiting for %1…", {name});
    case S::Waiting: return offline_text(name);
    case S::Running: return tr("Sending to %1…", {name});
    case S::Paused: return std::string("Paused");
    // An ended send has no status line, and update_locked takes that as the sign to show the
    // result and forget the send.
    case S::Done:
    case S::Failed:
    case S::Cancelled: break;
    }
    return std::nullopt;
}

void follow(core_host::CoreHost& host, platform::windows::Toasts& toasts, const std::shared_ptr<State>& kept);

/// Shows a progress held back once it is due, for a send whose events stopped meanwhile.
boost::asio::awaitable<void> follow_when_due(core_host::CoreHost& host, platform::windows::Toasts& toasts,
                                             std::shared_ptr<State> kept, SendToasts::Clock::time_point due) {
    // A due time already past gives a wait of zero rather than a negative one.
    const auto wait = std::max(due - SendToasts::Clock::now(), SendToasts::Clock::duration::zero());
    auto sleeping = host.clock().sleep_for(std::chrono::duration_cast<platform::runtime::Clock::duration>(wait));
    const auto slept = co_await std::move(sleeping);
    // Cleared before follow runs, since follow may need to start the next timer and would
    // otherwise find this one still marked as waiting.
    kept->tracker.timed = false;
    if (slept) follow(host, toasts, kept);  // not when the program stops
}

/// Follows the held sends through the transfer list whenever it changes.
void follow(core_host::CoreHost& host, platform::windows::Toasts& toasts, const std::shared_ptr<State>& kept) {
    auto& t = kept->tracker;
    (void)t.toasts.follow(toasts, [&host](const std::vector<std::string>& ids) {
        std::vector<state::TransferSnapshot> seen;
        auto& shared = host.shared();
        // This runs while SendToasts holds its own mutex. Code that already holds the state mutex
        // must therefore not call into SendToasts, or the two locks could be taken in opposite
        // orders and deadlock.
        std::lock_guard lock(shared.state_mutex);
        for (const auto& e : shared.state.transfers)
            if (std::ranges::find(ids, e.transfer.id) != ids.end()) seen.push_back(e.transfer);
        return seen;
    });
    // The exchange lets only one timer task wait at a time. It waits for the earliest due time,
    // and the follow it then runs starts another if some progress is still held back.
    if (const auto due = t.toasts.due(); due && !t.timed.exchange(true))
        host.spawn(follow_when_due(host, toasts, kept, *due));
}

void track(core_host::CoreHost& host, platform::windows::Toasts& toasts, const std::shared_ptr<State>& kept,
           const std::string& id, std::string name) {
    auto& t = kept->tracker;
    // The look-up borrows `id` and `host`, which is fine because SendToasts::track calls it before
    // returning and doesn't keep it.
    t.toasts.track(toasts, id, std::move(name), [&host, &id] {
        SendToasts::Found found;
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& e : shared.state.transfers)
            if (e.transfer.id == id) found.transfer = e.transfer;
        // The queue matters only when no transfer has this id; if neither has it, the send is
        // still tracked and a later follow picks it up.
        if (!found.transfer)
            for (const auto& row : shared.state.send_queue)
                if (row.id == id) found.queued_title = row.title;
        return found;
    });
    // The listener keeps the state alive through `kept`, but holds `host` and `toasts` by
    // reference, so both must outlive it.
    if (!t.listening.exchange(true))
        host.listen(state::mask_transfers, [&host, &toasts, kept] {
            follow(host, toasts, kept);
            return true;
        });
    // A change between the look-up and the listener's start would otherwise wait for the next one.
    follow(host, toasts, kept);
}

/// How long a hand-over waits for the core to come up before it gives up.
constexpr std::chrono::seconds core_wait{60};

/// The feature's request client once the core runs; none when it failed to start or is not up within `core_wait`.
template <class Client>
boost::asio::awaitable<std::shared_ptr<const Client>> core_in_time(core_host::CoreHost& host) {
    // Two things can be missing: the outer value after a timeout, the inner one when the core
    // failed to start. The client is asked for only when both are there.
    auto waited = co_await platform::runtime::with_timeout(host.clock(), core_wait, host.node());
    co_return waited && *waited ? client_of<Client>(host) : nullptr;
}

boost::asio::awaitable<void> send_task(core_host::CoreHost& host, platform::windows::Toasts& toasts,
                                       std::shared_ptr<State> kept, std::string device, std::vector<std::string> paths) {
    auto transfer = co_await core_in_time<core::transfer::Client>(host);
    if (!transfer) {
        logging::log(log_target, Level::Warn, "files from the file manager weren't sent: the core didn't start");
        co_return;
    }
    const auto id = protocol::DeviceId::from_str(device);
    std::optional<std::string> name;
    if (id) {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        // The name is copied out under the lock because the toasts need it after the waits below.
        // An id that parses but has no name belongs to a phone unpaired since its entry was made.
        name = shared.state.device_name(*id);
    }
    if (!id || !name) {
        show_failure_toast(toasts, "Couldn't send", "That device isn't paired with this PC anymore.");
        co_return;
    }
    const std::string title = tr("Couldn't send to %1", {*name});
    const std::size_t count = paths.size();
    auto sending = send_chosen(transfer, *id, std::vector<fs::path>(paths.begin(), paths.end()), false);
    auto sent = co_await std::move(sending);
    if (!sent) {
        show_failure_toast(toasts, title, send_failure_text(sent.error(), SendSurface::FileManager));
        co_return;
    }
    logging::log(log_target, Level::Info, "files from the file manager sent",
                 {{"transfer", *sent}, {"files", std::to_string(count)}});
    (void)host.app().notify_offline_queued(*id, *sent);
    // Tracking starts only now because the toast's key is the id that the node gave the send.
    track(host, toasts, kept, *sent, *name);
}

/// The phone a share goes to: a connected one before the others, the first of several (the window comes forward
/// so the user sees which). None without a paired phone.
std::optional<std::pair<protocol::DeviceId, std::string>> share_phone(core_host::CoreHost& host) {
    auto& shared = host.shared();
    std::lock_guard lock(shared.state_mutex);
    const auto& devices = shared.state.devices;
    // These pointers lead into the shared device list and hold only under the lock, so the result
    // is returned as a copy.
    std::vector<const state::DeviceEntry*> candidates;
    for (const auto& d : devices)
        if (std::holds_alternative<core::node::LinkConnected>(d.link)) candidates.push_back(&d);
    if (candidates.empty())
        for (const auto& d : devices) candidates.push_back(&d);
    // With two paired phones of which one is connected, there is one candidate and the window
    // stays where it is. With neither connected, both are candidates, the first is taken and the
    // window comes forward. No phone at all brings it forward too.
    if (candidates.size() != 1) host.app().request_activate();
    if (candidates.empty()) return std::nullopt;
    return std::pair{candidates.front()->device, candidates.front()->info.name};
}

bool connected(core_host::CoreHost& host, const protocol::DeviceId& device) {
    auto& shared = host.shared();
    std::lock_guard lock(shared.state_mutex);
    return std::ranges::any_of(shared.state.devices, [&](const state::DeviceEntry& d) {
        return d.device == device && std::holds_alternative<core::node::LinkConnected>(d.link);
    });
}

// Missing, empty and whitespace-only text all count as blank, since all_of is true for an empty
// range.
bool blank(const std::optional<std::string>& text) {
    return !text || std::ranges::all_of(*text, [](unsigned char c) { return std::isspace(c) != 0; });
}

boost::asio::awaitable<void> share_task(core_host::CoreHost& host, platform::windows::Toasts& toasts,
                                        std::shared_ptr<State> kept, std::vector<std::string> files, std::optional<std::string> url,
                                        std::optional<std::string> text) {
    auto clipboard = co_await core_in_time<core::clipboard::Client>(host);
    if (!clipboard) {
        logging::log(log_target, Level::Warn, "share target wasn't handled: the core didn't start");
        co_return;
    }
    const auto phone = share_phone(host);
    if (!phone) {
        show_failure_toast(toasts, "No phone paired", "Pair your phone in Vellumtide to share with it.");
        co_return;
    }
    const auto& [device, name] = *phone;
    // The log gets the number of files and whether there is a link or text, not the shared content
    // itself.
    logging::log(log_target, Level::Info, "share handed to a phone",
                 {{"files", std::to_string(files.size())}, {"link", blank(url) ? "no" : "yes"},
                  {"text", blank(text) ? "no" : "yes"}});
    // Files, link and text each go their own way; one share may carry all three.
    if (!files.empty()) host.spawn(send_task(host, toasts, kept, device.to_string(), std::move(files)));
    if (!blank(url)) devices::open_on_phone(host, device, *url);
    if (!blank(text)) {
        // Read before the send, because the link may change during the wait and the notice should
        // fit the state in which the text was handed over.
        const bool was_connected = connected(host, device);
        auto sending = clipboard->send_clipboard_text(device, *text, {}, {});
        auto sent = co_await std::move(sending);
        if (!sent) {
            show_failure_toast(toasts, tr("Couldn't share with %1", {name}), bridge::request_error_text(sent.error()));
        } else if (was_connected) {
            show(toasts, "share-text", tr("Sent to %1", {name}), tr("Copied to your phone's clipboard."));
        } else {
            (void)host.app().notify_offline_queued(device, std::nullopt);
        }
    }
}

}  // namespace

// Finds the phones that a typed name means. Whatever matching_devices finds is returned as it is,
// even several phones; only when it finds none does a part of a name count, and then only if it
// fits exactly one phone.
std::vector<protocol::DeviceId> named_phones(std::span<const Device> paired, std::string_view wanted) {
    // Unicode's mapping, not the locale's: a Turkish locale leaves "I" as it is, and no locale lowers "Ä" in
    // UTF-8 byte by byte.
    const std::string needle = lower(platform::encoding::utf8::trim(wanted));
    std::vector<desktop::send_to::Device> devices;
    devices.reserve(paired.size());
    for (const auto& [id, name] : paired) devices.push_back({id, name});
    std::vector<protocol::DeviceId> out;
    for (const auto& d : desktop::send_to::matching_devices(devices, needle)) out.push_back(d.id);
    if (!out.empty()) return out;
    for (const auto& [id, name] : paired)
        if (lower(name).find(needle) != std::string::npos) out.push_back(id);
    // If only this search applies, "pro" picks "Pixel 8 Pro" next to "Pixel 8", while "pix" fits
    // both and gives none, so an unclear name reaches nobody.
    if (out.size() != 1) out.clear();
    return out;
}

namespace {

boost::asio::awaitable<void> task_notify_task(core_host::CoreHost& host, std::optional<std::string> device,
                                              protocol::TaskNotify task) {
    auto notifications = co_await core_in_time<core::notifications::Client>(host);
    if (!notifications) {
        logging::log(log_target, Level::Warn, "task notification wasn't sent: the core didn't start");
        co_return;
    }
    std::vector<protocol::DeviceId> targets;
    // Without a name the first connected phone is taken, else the first paired one. With no phone
    // at all, `chosen` stays empty and is passed on like that.
    if (blank(device)) {
        std::optional<protocol::DeviceId> chosen;
        {
            auto& shared = host.shared();
            std::lock_guard lock(shared.state_mutex);
            const auto& devices = shared.state.devices;
            const auto live = std::ranges::find_if(devices, [](const state::DeviceEntry& d) {
                return std::holds_alternative<core::node::LinkConnected>(d.link);
            });
            if (live != devices.end()) chosen = live->device;
            else if (!devices.empty()) chosen = devices.front().device;
        }
        auto notifying = notifications->notify_task(chosen, std::move(task));
        // The coroutine is awaited after the state lock's scope has closed, so the lock isn't held
        // across the wait.
        if (auto told = co_await std::move(notifying); !told)
            logging::log(log_target, Level::Debug, "task.notify wasn't delivered", {{"error", told.error().message()}});
        co_return;
    }
    const auto paired = client_of<core::requests::NodeClient>(host)->paired_devices();
    if (!paired) co_return;
    std::vector<Device> phones;
    for (const auto& p : *paired) phones.emplace_back(p.id, p.info.name);
    targets = named_phones(phones, *device);
    if (targets.empty()) {
        logging::log(log_target, Level::Warn, "task.notify names no single phone",
                     {{"paired", std::to_string(phones.size())}});
        co_return;
    }
    for (const auto& target : targets) {
        // The task is copied for each phone, as the next round needs it again. A failed delivery
        // is logged and the remaining phones still get theirs.
        auto notifying = notifications->notify_task(target, task);
        if (auto told = co_await std::move(notifying); !told)
            logging::log(log_target, Level::Debug, "task.notify wasn't delivered",
                         {{"device", target.short_form()}, {"error", told.error().message()}});
    }
}

}  // namespace

// Three names with a files_total of 3 give "3 files"; two names with a files_total of 40 give "2
// items", because at least one of them is a folder's worth of files.
std::string item_text(std::span<const std::string> names, std::uint32_t files_total) {
    if (names.size() == 1) return names.front();
    const std::string count = std::to_string(names.size());
    return count + (names.size() == files_total ? " files" : " items");
}

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static constexpr std::array<const char*, 4> units{"KB", "MB", "GB", "TB"};
    // The unit is chosen before rounding: 999,999 bytes are "1000 KB".
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // Stops at the last unit, so 5,000,000,000,000,000 bytes become "5000 TB" instead of reading
    // past the array.
    while (value >= 1000.0 && unit + 1 < units.size()) {
        value /= 1000.0;
        ++unit;
    }
    // Whatever the process's locale: a full stop, never a comma.
    char text[32];
    // One decimal below 10, none from there on: 1,500 bytes give "1.5 KB" and 12,345,678 give "12
    // MB". The largest 64-bit count is an eight-digit number of TB, so the buffer is large enough.
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, value < 10.0 ? 1 : 0);
    return std::string(text, written.ptr) + " " + units[unit];
}

void show_failure_toast(platform::windows::Toasts& toasts, std::string title, std::string body) {
    // Built before the title is moved away on the next line. Failures with the same title share a
    // key.
    std::string key = "failed-" + title;
    toasts.send(sends_toast(std::move(key), std::move(title), std::move(body)));
}

void SendToasts::track(platform::windows::Toasts& toasts, const std::string& id, std::string name,
                       const std::function<Found()>& look_up, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    // The entry must exist before the look-up's result is used, because update_locked ignores ids
    // it doesn't hold. Tracking an id again starts it afresh, without earlier progress.
    m_sends.insert_or_assign(id, Entry{std::move(name), std::nullopt, std::nullopt});
    const Found found = look_up();
    if (found.transfer) {
        // A quick send may have ended already; its result is then shown at once and the entry is
        // gone when this returns.
        update_locked(toasts, *found.transfer, now);
    } else if (found.queued_title) {
        // The phone is away and the send waits in the queue for it.
        show(toasts, id, offline_text(m_sends.at(id).name), *found.queued_title, cancel_button());
    }
}

// Updates the toast of each held send that `look_up` returns and tells whether any send is still
// held. A send that isn't returned keeps its entry and its toast.
bool SendToasts::follow(
    platform::windows::Toasts& toasts,
    const std::function<std::vector<state::TransferSnapshot>(const std::vector<std::string>& ids)>& look_up,
    Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (m_sends.empty()) return false;
    std::vector<std::string> ids;
    ids.reserve(m_sends.size());
    for (const auto& [id, entry] : m_sends) ids.push_back(id);
    // The loop runs over the look-up's result and not over m_sends, since update_locked erases the
    // sends that ended.
    for (const auto& transfer : look_up(ids)) update_locked(toasts, transfer, now);
    return !m_sends.empty();
}

std::vector<std::string> SendToasts::held() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : m_sends) ids.push_back(id);
    return ids;
}

// The earliest moment at which a held-back progress may be shown, or none if nothing is held back.
// With sends last updated at 0 ms and 200 ms, both held back, it is 500 ms.
std::optional<SendToasts::Clock::time_point> SendToasts::due() const {
    std::lock_guard lock(m_mutex);
    std::optional<Clock::time_point> first;
    for (const auto& [id, entry] : m_sends)
        if (entry.held_back && entry.last_update && (!first || *entry.last_update + toast_update_gap < *first))
            first = *entry.last_update + toast_update_gap;
    return first;
}

// The caller holds m_mutex. A send still going gets a new or updated progress toast; an ended one
// gets its result, or loses its toast, and is dropped.
void SendToasts::update_locked(platform::windows::Toasts& toasts, const state::TransferSnapshot& transfer,
                               Clock::time_point now) {
    const auto it = m_sends.find(transfer.id);
    if (it == m_sends.end()) return;
    Entry& entry = it->second;
    const std::string what = item_text(transfer.names, transfer.files_total);
    if (const auto status = status_of(transfer, entry.name)) {
        ToastProgress progress;
        progress.status = *status;
        progress.label = size_text(transfer.bytes_done) + " of " + size_text(transfer.bytes_total);
        // With a total of zero there is no share to work out, so the value stays at its default
        // and no division by zero takes place.
        if (transfer.bytes_total != 0)
            progress.value = static_cast<double>(transfer.bytes_done) / static_cast<double>(transfer.bytes_total);
        // The first progress goes out as a whole toast with its Cancel button, also after the
        // offline toast from the queue, which carried no progress. Later changes only update the
        // progress.
        if (!entry.last_progress) {
            auto r = sends_toast(transfer.id, what, {});
            r.progress = progress;
            r.buttons = cancel_button();
            toasts.send(std::move(r));
        } else {
            if (*entry.last_progress == progress) return;
            // A clock that went backwards counts as no time passed.
            const auto since = entry.last_update ? std::max(now - *entry.last_update, Clock::duration::zero())
                                                 : Clock::duration::max();
            // Only an unchanged status is slowed down. If the last update was 200 ms ago, more
            // bytes are held back, but a change from running to paused shows at once.
            if (entry.last_progress->status == progress.status && since < toast_update_gap) {
                entry.held_back = true;
                return;
            }
            toasts.update_progress(toast_group, transfer.id, progress);
        }
        // Recorded only for progress that was really shown. A held-back one isn't stored, so it
        // still differs from last_progress when the timer calls follow again.
        entry.last_update = now;
        entry.last_progress = std::move(progress);
        entry.held_back = false;
        return;
    }
    using S = state::TransferSnapshot::State;
    // Only Done, Failed and Cancelled get here, as status_of gave a line for the others. The
    // result takes the progress toast's key, and a cancelled send just loses its toast.
    if (transfer.state == S::Done)
        show(toasts, transfer.id, tr("Sent to %1", {entry.name}), what);
    else if (transfer.state == S::Failed)
        show(toasts, transfer.id, tr("Couldn't send %1", {what}), failure_text(transfer.reason, entry.name));
    else
        toasts.remove(toast_group, transfer.id);
    // Must come last: `entry` refers into the map and is used for the texts above.
    m_sends.erase(it);
}

// Turns the transfer's reason code into a sentence; an unknown or empty code gets the general one
// at the end.
std::string failure_text(std::string_view reason, const std::string& name) {
    if (reason == "denied") return name + " doesn't accept files from this PC.";
    if (reason == "unreachable") return tr("Couldn't reach %1.", {name});
    if (reason == "noSpace") return name + " is out of space.";
    if (reason == "integrity") return tr("File failed integrity check; partial file kept to resume.");
    return tr("The transfer didn't go through.");
}

std::optional<fs::path> applications_folder() {
    // A relative XDG_DATA_HOME is ignored, as the base directory rules ask, and HOME is used
    // instead. HOME=/home/user gives /home/user/.local/share/applications.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/')
        return fs::path(data) / "applications";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return fs::path(home) / ".local" / "share" / "applications";
    return std::nullopt;
}

// The result depends only on the phone, the program's path and the current translation.
// apply_entries compares it with the file on disk, so a change in one of these rewrites the entry.
std::string entry_text(const Device& device, const fs::path& executable) {
    const std::string id = device.first.to_string();
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + entry_value(tr("Send to %1", {device.second})) + "\n";
    text += "Comment=" + entry_value(tr("Send to %1 with Vellumtide", {device.second})) + "\n";
    // The file manager replaces %F with all chosen paths, so one launch carries the whole choice.
    // The id is given in full here, unlike in the file name.
    text += "Exec=" + exec_argument(executable.string()) + " --send-to " + id + " %F\n";
    text += "Icon=vellumtide\n";
    text += "MimeType=application/octet-stream;inode/directory;\n";
    // Keeps the entry out of the application menus while it can still be offered for the types
    // above.
    text += "NoDisplay=true\n";
    text += "Terminal=false\n";
    text += std::string(marker_key) + id + "\n";
    return text;
}

// Makes our entries in `folder` match `devices` and returns how many files were written, without
// counting removals. The first error ends it, and changes made up to then stay.
std::expected<std::size_t, EntriesError> apply_entries(const fs::path& folder, const std::vector<Device>& devices,
                                                       const fs::path& executable) {
    using Kind = EntriesError::Kind;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(EntriesError{Kind::Unwritable, "can't make " + folder.string() + ": " + ec.message()});
    std::set<std::string> wanted;
    for (const auto& d : devices) wanted.insert(file_name_of(d.first));
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& file = it->path();
        // Only a file that carries our prefix, suffix and marker and is no longer wanted gets
        // removed.
        if (!own_entry_id(file) || wanted.contains(file.filename().string())) continue;
        std::error_code removed;
        fs::remove(file, removed);
        if (removed)
            return std::unexpected(
                EntriesError{Kind::Unremovable, "can't remove " + file.string() + ": " + removed.message()});
    }
    if (ec)
        return std::unexpected(EntriesError{Kind::Unreadable, "can't read " + folder.string() + ": " + ec.message()});
    std::size_t written = 0;
    for (const auto& d : devices) {
        const auto target = folder / file_name_of(d.first);
        const auto text = entry_text(d, executable);
        // An entry that is already right isn't touched, so a start with the same phones writes
        // nothing.
        if (fs::exists(target, ec) && read_all(target) == text) continue;
        // Readable by all, as the file manager's other entries are.
        auto saved = platform::files::save_atomically(target, text, platform::files::SaveOptions(0644));
        if (!saved)
            return std::unexpected(
                EntriesError{Kind::Unwritable,
                             "can't write " + target.string() + ": " + saved.error().error.message()});
        ++written;
    }
    return written;
}

Service::Service() : m_state(std::make_shared<State>()) {}

Service::~Service() = default;

void Service::start(core_host::CoreHost& host, bool enabled) {
    {
        // Set before the first refresh, so that a start with the entries switched off doesn't
        // write them first and remove them afterwards.
        std::lock_guard lock(m_state->entries.mutex);
        m_state->entries.enabled = enabled;
    }
    // Listening starts before the first refresh, so a change between the two isn't missed. The
    // listener shares the state and still works after the service object is gone.
    host.listen(state::mask_core_status | state::mask_devices, [&host, kept = m_state] {
        refresh(host, kept->entries);
        return true;
    });
    refresh(host, m_state->entries);
}

// Works from the phones last seen and changes the files on the calling thread before it returns.
// If the write fails, the setting is kept and the next refresh tries again.
void Service::set_enabled(bool enabled) {
    auto& s = m_state->entries;
    std::lock_guard lock(s.mutex);
    s.enabled = enabled;
    apply_locked(s);
}

// Returns at once; the outcome shows up as toasts. The task shares m_state, so sends from several
// launches are followed by the same tracker.
void Service::send_from_launch(core_host::CoreHost& host, platform::windows::Toasts& toasts, std::string device,
                               std::vector<std::string> paths) {
    host.spawn(send_task(host, toasts, m_state, std::move(device), std::move(paths)));
}

void Service::share_target(core_host::CoreHost& host, platform::windows::Toasts& toasts,
                           std::vector<std::string> files, std::optional<std::string> url,
                           std::optional<std::string> text) {
    host.spawn(share_task(host, toasts, m_state, std::move(files), std::move(url), std::move(text)));
}

// Needs no Service, since a task notification neither touches the entries nor is followed by a
// toast.
void task_notify(core_host::CoreHost& host, std::optional<std::string> device, protocol::TaskNotify task) {
    host.spawn(task_notify_task(host, std::move(device), std::move(task)));
}

}  // namespace vellumtide::desktop::files::send_to
