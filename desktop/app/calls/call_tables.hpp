#pragma once
// The PC's side of phone calls over the tables of each phone's ringing and active call (calls/tables.hpp): the
// SIM chosen for dialling through each phone (kept in "call-sims.json"), and the call log, contacts and SIMs of
// the phone the calls page follows, with their loads.

#include "calls/tables.hpp"

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/telephony/call_requests.hpp"
#include "vellumtide/core/telephony/conversations.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::calls {

/// A JSON object of device id texts to strings; members whose name is no device id are skipped, and anything
/// else than such an object (or a missing file) gives an empty table.
[[nodiscard]] std::map<protocol::DeviceId, std::string> load_peer_map(const std::filesystem::path& path);

/// The SIM chosen for each phone, loaded from its file on first use and written back whole (compact, through
/// a temporary file renamed into place) on every choice.
class SimChoices {
public:
    explicit SimChoices(std::filesystem::path file) : m_file(std::move(file)) {}
    [[nodiscard]] std::optional<std::string> chosen(const protocol::DeviceId& phone);
    /// Records the choice; false when the file could not be written (the choice still holds in memory).
    bool choose(const protocol::DeviceId& phone, std::string sim);

private:
    void load_once();
    std::mutex m_mutex;
    std::filesystem::path m_file;
    bool m_loaded = false;
    std::map<protocol::DeviceId, std::string> m_table;
};

/// With two or more SIMs: the chosen one when listed, else the phone's default, else the first; with fewer,
/// none (the phone dials with its own).
[[nodiscard]] std::optional<std::string> effective_sim(const std::optional<std::string>& chosen,
                                                       const protocol::SimList& list);

/// "idle", "loading", "ready", "offline", "off", "unsupported", "failed".
enum class LoadStatus : std::uint8_t { Idle, Loading, Ready, Offline, Off, Unsupported, Failed };
[[nodiscard]] std::string_view status_word(LoadStatus status);
/// The status a failed first load shows while nothing is held.
[[nodiscard]] LoadStatus failure_status(const core::RequestError& error);

/// What the calls page shows of the phone it follows.
struct CallsState {
    std::optional<protocol::DeviceId> selected;
    std::uint64_t generation = 0;
    std::vector<core::requests::CallLogEntry> log;
    std::vector<core::telephony::ContactRecord> contacts;
    protocol::SimList sims;
    bool more_log = false;
    bool loading_older = false;
    /// An older page failed: no further one is asked for until the user moves the list again (a phone
    /// gone offline fails at once, and a list still at its end would ask again for ever).
    bool older_failed = false;
    /// How many older pages have been answered, failed ones included. A page answered at once can clear
    /// `loading_older` before the window ever saw it set; this count still moves.
    std::uint64_t older_answered = 0;
    bool dialing = false;
    LoadStatus log_status = LoadStatus::Idle;
    LoadStatus contacts_status = LoadStatus::Idle;
    /// Cached photo files: of call-log rows by row id, of contacts by contact id.
    std::map<std::string, std::filesystem::path> log_photos;
    std::map<std::string, std::filesystem::path> contact_photos;
    /// The generation of the newest-page load on its way: a change reported meanwhile marks it to be asked once
    /// more when it is answered, instead of asking again at once.
    std::optional<std::uint64_t> log_refreshing;
    bool log_again = false;
};

/// The page size of the call log and of the contacts, and the most contacts read.
inline constexpr std::uint32_t log_page = 50;
inline constexpr std::uint32_t contacts_page = 200;
inline constexpr std::uint32_t contacts_pages = 25;
/// The most call-log rows held: forty pages, as far back as the list pages. A phone that keeps reporting new
/// calls moves the oldest out instead of growing the log.
inline constexpr std::size_t max_held_log = 2'000;

/// The largest photo a phone sends with a call-log row or a contact; a larger one is not kept.
inline constexpr std::size_t max_photo_bytes = 16'384;

/// Writes the rows' photos into the image cache `folder` (made when missing), one file per phone, row id and
/// photo: `prefix`, the 64-bit FNV-1a hash of "<phone> <id>" XOR that of the bytes in 16 hex digits, ".jpg". An
/// existing file is used as it is. Rows without a photo, with one over the size limit or one that is not a
/// picture of a sane size, and files that can't be written get no entry; a later row with the same id wins.
template <typename Row>
[[nodiscard]] std::map<std::string, std::filesystem::path> cache_photos(const std::filesystem::path& folder,
                                                                       const protocol::DeviceId& phone,
                                                                       std::string_view prefix,
                                                                       const std::vector<Row>& rows);
/// Takes `photos` into `held` (row or contact id to file) and keeps only the ids in `ids`: a file replaced by
/// another, or whose row is no longer held, is deleted, so changed photos don't pile up until the next start.
void keep_photos(std::map<std::string, std::filesystem::path>& held, std::map<std::string, std::filesystem::path> photos,
                 const std::set<std::string>& ids);
/// The file name `cache_photos` gives a row's photo.
[[nodiscard]] std::string photo_file_name(std::string_view prefix, const protocol::DeviceId& phone, std::string_view id,
                                          const std::vector<std::uint8_t>& photo);

/// Folds a newest page (no cursor) or an older page into the held log, which keeps its newest
/// `max_held_log` rows (and then has no more to page to).
void merge_log(CallsState& state, std::vector<core::requests::CallLogEntry> page, bool older);
/// Merges a page of the followed phone's log and hands the whole log held to the home page's digest, so its
/// missed calls count every page read so far; `host`'s window hears of a change. Called with the record locked
/// (the digest's lock goes inside).
void take_log_page(core_host::CoreHost& host, CallsState& state, const protocol::DeviceId& phone,
                   std::vector<core::requests::CallLogEntry> page, bool older);

/// The calls page's record: what it shows of the phone it follows, under one lock, the SIM chosen for each phone
/// and the phones' calls the call card shows. The entry makes one and hands it to the calls page, the event
/// reactions and the working-set trim; a test makes its own. The loads it starts on `host`'s runtime keep it, and `host` outlives them.
class CallsRecord : public std::enable_shared_from_this<CallsRecord> {
public:
    /// The SIM choices are kept in "call-sims.json" of `data_dir`.
    explicit CallsRecord(const std::filesystem::path& data_dir) : m_sims(data_dir / "call-sims.json") {}

    /// Runs `f` under the state's lock.
    void with(const std::function<void(CallsState&)>& f);
    [[nodiscard]] SimChoices& sim_choices() { return m_sims; }
    /// Every phone's ringing and active call, kept by the call toasts' stage and shown on the call card.
    [[nodiscard]] CallTables& tables() { return m_tables; }

    /// Selects the phone (emptying what another phone left) and starts its loads; the same phone keeps its lists.
    void open(core_host::CoreHost& host, const protocol::DeviceId& phone, bool log_and_sims);
    void load_call_log(core_host::CoreHost& host, std::optional<std::int64_t> before);
    void fetch_contacts(core_host::CoreHost& host);
    void load_sims(core_host::CoreHost& host);
    /// Trims the number; a blank one does nothing. Marks dialing and asks the phone with the SIM for it.
    void dial(core_host::CoreHost& host, const protocol::DeviceId& phone, std::string_view number);

    /// What the followed phone's events mean for the calls page: a changed call log or contact list is loaded
    /// again; a lost session leaves an empty list "offline" and a loading one "ready"; a session that comes up
    /// loads what is not loaded or loading, and so do capabilities that make the log or the contacts available;
    /// an unpaired phone is no longer followed and the call photos of the image cache are deleted; an ended call
    /// reloads the log after `log_after_call_delay`.
    void follow_event(core_host::CoreHost& host, const core::node::NodeEvent& event);

    /// Lets the log, contacts, SIMs and photo maps go while no window shows them, unless a call is being placed
    /// or an older page is on its way; the followed phone stays, and the page loads its lists again when it
    /// opens. Whether anything was dropped ("dropped"), nothing was held ("empty") or it was in use ("busy").
    [[nodiscard]] std::string_view trim_held(core_host::CoreHost* host);

private:
    std::mutex m_mutex;
    CallsState m_state;  // under m_mutex
    SimChoices m_sims;
    CallTables m_tables;
};

/// The name the calls page's record is handed to an engine under.
inline constexpr const char* qml_part = "vellumtide.calls";

/// Asks the phone of the call to act on it; a failure is shown as an in-app notice.
/// Whether the phone's feature is "available" in the application state.
[[nodiscard]] bool feature_available(core_host::CoreHost& host, const protocol::DeviceId& phone, std::string_view feature);
/// Whether this PC can place a call on the phone straight away (its "calls.dial" feature).
[[nodiscard]] inline bool dial_available(core_host::CoreHost& host, const protocol::DeviceId& phone) {
    return feature_available(host, phone, "calls.dial");
}

void control(core_host::CoreHost& host, const protocol::DeviceId& phone, std::string call_id,
             core::requests::CallAction action);

/// What shows a call's toast again once one of its buttons worked (phone, call id).
struct ToastFollowUp {
    /// The ringing call was silenced: its toast again, quiet and without Silence.
    std::function<void(const protocol::DeviceId&, const std::string&)> silenced;
    /// A button of the ongoing call's toast other than End: the toast with the call's newest state.
    std::function<void(const protocol::DeviceId&, const std::string&)> changed;
};
/// The ongoing call's toast is shown again this long after its button worked, so the phone's report of the
/// new mute or speaker state has come in.
inline constexpr std::chrono::milliseconds toast_refresh_delay{400};
/// The call log is asked for again this long after a call of the followed phone ended, so the phone lists it.
inline constexpr std::chrono::milliseconds log_after_call_delay{600};

/// A button pressed on a call toast (group "calls"): the key names the phone and the call ("active " first for
/// the ongoing call's toast); the button is the action. Unknown buttons, missed-call toasts and keys that name
/// no phone do nothing; a failed action says why in the window and is not followed up. For the desktop
/// notifications to call when a toast's button is pressed.
void act_from_toast(core_host::CoreHost& host, std::string_view key, std::string_view button,
                    ToastFollowUp follow_up = {});

}  // namespace vellumtide::desktop::calls
