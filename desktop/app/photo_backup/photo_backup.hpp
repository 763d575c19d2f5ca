#pragma once
// The photo backup: for every phone whose backup is on, new photos (and videos when asked) are copied into a
// folder on this PC, one item at a time, never deleting anything. One engine task on the core runtime lists a
// phone's library page by page, asks the phone for each item it has not copied as a transfer of its own, and
// waits until the item is filed: a "photo-backup-file" thread checks the received file's size, moves it into
// the year and month folder of the photo's date under a name that overwrites nothing (an identical file there
// already counts as copied), and records it. What each phone's backup remembers is kept in one state file per
// phone; what it is doing is kept in memory and shown on the settings page.

#include "core_host/context.hpp"
#include "state/event_stage.hpp"
#include "photo_backup/backup_records.hpp"

#include "vellumtide/core/photos/records.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/transfer/job.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/clock.hpp"
#include "vellumtide/runtime/notify.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vellumtide::desktop::photo_backup {

/// The engine sleeps at most this long between two wake-ups.
inline constexpr std::chrono::seconds idle_wake{900};
/// A pending download silent for longer than this is given up when a run starts.
inline constexpr std::chrono::seconds give_up_after{1'800};
/// A download silent for longer than this ends the run as timed out.
inline constexpr std::chrono::seconds silent_limit{180};
inline constexpr std::chrono::milliseconds look_pause{250};
/// A listing is incremental while the last complete one is younger than this.
inline constexpr std::int64_t incremental_window_ms = 86'400'000;
inline constexpr std::uint32_t list_page = 200;
inline constexpr std::uint32_t max_pages = 2'000;
/// The record is saved after every this many filed candidates.
inline constexpr std::size_t save_every = 25;
/// Transfers that ended before the engine recorded them are remembered this long, and at most this many.
inline constexpr std::chrono::seconds early_finish_memory{120};
inline constexpr std::size_t max_early_finishes = 256;

/// Why a filing failed, as the engine reads it.
enum class FilingFailure : std::uint8_t { NothingFiled = 0, DriveFull = 1, Other = 2 };

/// What ended a phone's run.
struct RunError {
    enum class Kind : std::uint8_t { Request, DriveFull, CantWrite };
    Kind kind = Kind::Request;
    core::RequestError request = core::RequestError::other("");
    [[nodiscard]] static RunError of(core::RequestError error) { return {Kind::Request, std::move(error)}; }
    [[nodiscard]] static RunError drive_full() { return {Kind::DriveFull, core::RequestError::io("drive full")}; }
    [[nodiscard]] static RunError cant_write(std::string text) { return {Kind::CantWrite, core::RequestError::io(std::move(text))}; }
};

/// What the settings row needs of one phone.
struct BackupFolderView {
    std::filesystem::path folder;
    BackupStatus status;
    std::uint64_t backed_up = 0;
    bool enabled = false;
    bool videos = false;
};

struct Services {
    /// The user's Pictures folder; none: the home's "Pictures".
    std::function<std::optional<std::filesystem::path>()> pictures;
    /// Shows a folder in the PC's file manager; any thread.
    std::function<void(std::filesystem::path)> open_folder;
    /// The free bytes of a folder's drive; none: asked of the file system.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes;
};

/// The name the backup is handed to the interface's engine under (`qt::give_part`).
inline constexpr const char* qml_part = "vellumtide.photo_backup";

class PhotoBackup : public core_host::EventStage, public std::enable_shared_from_this<PhotoBackup> {
public:
    using Instant = platform::runtime::Clock::time_point;

    struct EarlyFinish {
        Instant at;
        protocol::DeviceId device;
        core::transfer::TransferState state;
    };

    /// Everything the backup knows, behind one lock held only for in-memory steps.
    struct State {
        std::map<protocol::DeviceId, DeviceBackup> devices;
        std::map<protocol::DeviceId, BackupStatus> statuses;
        std::set<protocol::DeviceId> scan_requests;
        /// Phones with a photo request in flight: their incoming transfers are the backup's meanwhile.
        std::set<protocol::DeviceId> requesting;
        /// Transfers whose item a filing thread is filing.
        std::set<std::string> filing;
        std::map<std::string, Instant> transfer_activity;
        std::map<std::string, EarlyFinish> early_finishes;
        std::map<std::string, FilingFailure> filing_failures;
        bool loaded = false;
        std::optional<Instant> loaded_at;
        /// Backup folders whose leftover copies this process has cleared.
        std::set<std::filesystem::path> swept_folders;
    };

    PhotoBackup(DesktopContext context, Services services = {});

    /// Runs `f` on the state under its lock; the first call reads the state files.
    template <typename F>
    auto with_state(F&& f) {
        std::lock_guard lock(m_mutex);
        load_locked();
        return f(m_state);
    }

    /// Writes the phone's state file from its newest record, through a temporary file and a rename. Saves
    /// are made one at a time, so the file always holds one whole record and the last save the newest.
    void save_state(const protocol::DeviceId& device);
    /// Asks for a run of the phone and wakes the engine.
    void request_scan(const protocol::DeviceId& device);
    /// The phone announced a photo it has just taken: its backup, when on, looks for new photos. Any thread.
    void photo_taken(const protocol::DeviceId& device);
    /// Whether a transfer is the backup's: it stays out of the transfer list and its notices.
    [[nodiscard]] bool already_handled(const core::transfer::Transfer& transfer) {
        return already_handled(transfer.id, transfer.peer, transfer.incoming);
    }
    [[nodiscard]] bool already_handled(const std::string& transfer, const protocol::DeviceId& peer, bool incoming);
    /// Files an ended backup transfer on a "photo-backup-file" thread of its own, once per transfer.
    void start_filing(const protocol::DeviceId& device, const std::string& transfer, core::transfer::TransferState state);
    /// The filing itself; blocking.
    void file_download(const protocol::DeviceId& device, const std::string& transfer,
                       const core::transfer::TransferState& state);
    /// Starts the engine's task on the core runtime; once.
    void start();

    void set_status(const protocol::DeviceId& device, BackupStatus status);
    void report_failure(const protocol::DeviceId& device, const RunError& error);
    [[nodiscard]] BackupFolderView folder_of(const protocol::DeviceId& device, std::string_view name);
    [[nodiscard]] std::filesystem::path default_folder_for(std::string_view name) const;
    [[nodiscard]] bool has_room(const std::filesystem::path& folder, std::uint64_t bytes) const;

    // The settings page's edits.
    void set_enabled(const protocol::DeviceId& device, bool on);
    void set_videos(const protocol::DeviceId& device, bool on);
    /// Ignored unless absolute.
    void choose_folder(const protocol::DeviceId& device, std::filesystem::path folder);
    void open_folder(const protocol::DeviceId& device);

    /// Connections, library changes and the backup's own transfers.
    void after_apply(const core::node::NodeEvent& event) override;

    /// The phone's name as this PC shows it; empty when unknown.
    [[nodiscard]] std::string name_of(const protocol::DeviceId& device) const;
    [[nodiscard]] bool connected(const protocol::DeviceId& device) const;

private:
    void load_locked();
    template <typename F>
    void edit(const protocol::DeviceId& device, F&& change) {
        {
            std::lock_guard lock(m_mutex);
            load_locked();
            change(m_state.devices[device]);
        }
        save_state(device);
        m_context.state().notify(state::mask_photo_backup);
    }
    boost::asio::awaitable<void> engine_loop(std::shared_ptr<PhotoBackup> self);
    boost::asio::awaitable<void> back_up_phone(protocol::DeviceId device);
    /// Asks the phone for one item and waits until it is filed; the error that ends the item otherwise.
    boost::asio::awaitable<std::optional<RunError>> copy_item(const protocol::DeviceId& device,
                                                             const core::photos::PhotoItem& item);
    void record_outcome(const protocol::DeviceId& device, const std::string& transfer,
                        std::optional<FilingFailure> failure, std::optional<std::uint64_t> filed_size);

    DesktopContext m_context;
    Services m_services;
    std::mutex m_mutex;
    State m_state;
    std::mutex m_save_mutex;  // one save at a time; never taken under `m_mutex`
    platform::runtime::Notify m_wake;
    bool m_started = false;
};

/// The backup over the context, registered with its core host for the events it follows.
[[nodiscard]] std::shared_ptr<PhotoBackup> make(DesktopContext context, Services services = {});

/// Why a received file could not be placed in the backup folder; the words are the step and the system's text.
struct PlaceError {
    enum class Kind : std::uint8_t {
        Full,    // the drive has no room left
        Failed,  // the copy or the rename failed for another reason
        NoName,  // every free name tried was taken meanwhile
    };
    Kind kind = Kind::Failed;
    std::string message;
    bool operator==(const PlaceError&) const = default;
};

/// Places `from` at `to` without replacing anything there: renamed when both are on one file system, else
/// copied to a hidden temporary file beside `to` and renamed into place; an existing `to` gives the next free
/// name. The path it landed at.
[[nodiscard]] std::expected<std::filesystem::path, PlaceError> place_file(const std::filesystem::path& from,
                                                                          std::filesystem::path to);

}  // namespace vellumtide::desktop::photo_backup
