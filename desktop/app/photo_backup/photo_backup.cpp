/*
 * Copies the photos of enabled phones to folders on this PC. Events and settings add phones to a
 * set of scan requests; one long-lived task takes them, lists each phone's photos page by page and
 * asks for the missing ones one at a time. A finished transfer is matched by its id to a pending
 * entry and filed on a thread of its own, which moves the file into place and records the outcome.
 * The task learns of that outcome from the shared state: an item is over once its transfer is in
 * neither the pending entries nor the filing set.
 */
#include "photo_backup/photo_backup.hpp"
#include "vellumtide/core/photos/events.hpp"
#include "vellumtide/core/transfer/events.hpp"

#include "core_host/core_host.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "base/os_text.hpp"
#include "photos/photo_files.hpp"
#include "qt/appsupport.hpp"
#include "state/app_state.hpp"

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/photos/photo_requests.hpp"
#include "vellumtide/core/transfer/receiver.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/files/no_replace.hpp"
#include "vellumtide/files/staging_sweep.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vellumtide::desktop::photo_backup {

namespace fs = std::filesystem;
namespace rq = core::requests;
using core::RequestError;
using core::transfer::TransferState;
using protocol::DeviceId;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::photo_backup";
constexpr std::string_view context_name = "PhotoBackup";

// The lookup uses the text with its "%1" still in it and the arguments go in afterwards, so one
// translation serves any phone name.
std::string tr(std::string_view text, const std::vector<std::string>& args = {}) {
    return i18n::fill_args(i18n::tr(context_name, text), args);
}

/// A filing step that failed, and whether for want of room.
struct FilingError {
    std::string text;
    // Decides between `DriveFull` and `Other` in file_download, and so which message the user
    // gets.
    bool full = false;
};

// A used-up disk quota counts as a full drive, just like a file system with no space left.
FilingError os_error(std::string_view what, int error) {
    return FilingError{std::string(what) + ": " + std::strerror(error), error == ENOSPC || error == EDQUOT};
}

/// Whether two files hold the same bytes, read 64 KiB at a time; any failure to read says no.
bool same_contents(const fs::path& a, const fs::path& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right) return false;
    std::vector<char> one(65'536);
    std::vector<char> two(65'536);
    while (true) {
        left.read(one.data(), static_cast<std::streamsize>(one.size()));
        // The last block is usually short: a file of 150,000 bytes comes as 65,536, 65,536 and
        // 18,928, then 0. The other file is asked for exactly as many bytes, so both stay at the
        // same offset.
        const auto got = left.gcount();
        if (left.bad()) return false;
        // The left file has ended with all bytes equal so far. One more byte is tried on the
        // right, since a longer file that merely begins the same must not pass as equal.
        if (got == 0) {
            right.read(two.data(), 1);
            return right.gcount() == 0 && !right.bad();
        }
        right.read(two.data(), got);
        if (right.gcount() != got || std::memcmp(one.data(), two.data(), static_cast<std::size_t>(got)) != 0) return false;
    }
}

// copy_beside builds names with this ending, and copier_of and sweep_copies find them by it. After
// a change, leftovers with the old ending are no longer recognised.
constexpr std::string_view part_suffix = ".vellumtide-part";
/// A copy of the largest video across drives takes minutes: one unchanged for a day is no one's.
constexpr auto longest_copy = std::chrono::hours(24);

/// The copying process's id in ".<name>.<pid>-<n>.vellumtide-part".
std::optional<pid_t> copier_of(std::string_view name) {
    // From ".a.jpg.4321-0.vellumtide-part" the ending is cut, the text after the last dot is
    // "4321-0", and the number before the dash gives 4321. The last dot is the one to use because
    // the photo's own name may hold dots.
    if (!name.ends_with(part_suffix)) return std::nullopt;
    name.remove_suffix(part_suffix.size());
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto id = name.substr(dot + 1);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), pid);
    // The digits must be followed by a dash: "4321" alone, "x-0" or a number too large for a
    // process id gives none.
    if (error != std::errc() || end == id.data() || end == id.data() + id.size() || *end != '-') return std::nullopt;
    return pid;
}

/// The folders in `in` whose names are `digits` digits, as lstat sees them (a link to one is passed over).
std::vector<fs::path> numbered_folders(const fs::path& in, std::size_t digits) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A folder that can't be opened gives an empty list, and an error midway ends the walk with
    // what was found so far.
    for (fs::directory_iterator it(in, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        // Kept apart from `ec`, so that an entry whose type can't be read is skipped without
        // ending the whole walk.
        std::error_code kind;
        if (name.size() == digits && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }) &&
            it->symlink_status(kind).type() == fs::file_type::directory)
            out.push_back(it->path());
    }
    return out;
}

/// The copies a killed process left in the month folders ("<year>/<month>") of `folder`; how many went.
std::size_t sweep_copies(const fs::path& folder) {
    const platform::files::StagingNames names{
        .prefix = ".", .suffix = part_suffix, .longest_write = longest_copy, .writer = copier_of};
    std::size_t swept = 0;
    // These are the two levels date_folder files under, such as "2024/03". Nothing else the user
    // keeps in the backup folder is walked.
    for (const auto& year : numbered_folders(folder, 4))
        for (const auto& month : numbered_folders(year, 2)) swept += platform::files::sweep_staging(month, names);
    return swept;
}

/// Copies `from` into a new hidden file in `folder`, synced; its path.
std::expected<fs::path, int> copy_beside(const fs::path& from, const fs::path& folder, const std::string& name) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(errno);
    fs::path temporary;
    int out = -1;
    // O_EXCL makes sure the file is new, so two filings of the same name never write into one
    // copy. A taken name moves on to the next number, up to 100 of them; any other error ends the
    // search at once.
    for (int n = 0; n < 100 && out < 0; ++n) {
        // copier_of reads the process id back out of this name, so the order of its parts and the
        // dash must match there.
        temporary = folder / ("." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + std::string(part_suffix));
        out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        // Saved before the close below, which may itself change errno.
        const int error = errno;
        ::close(in);
        return std::unexpected(error);
    }
    std::array<char, 65'536> buffer{};
    int error = 0;
    while (true) {
        const auto got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        std::size_t written = 0;
        // A write may take fewer bytes than it was given, so the rest of the block is offered
        // again from where it stopped.
        while (written < static_cast<std::size_t>(got)) {
            const auto put = ::write(out, buffer.data() + written, static_cast<std::size_t>(got) - written);
            if (put < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            written += static_cast<std::size_t>(put);
        }
        // The break on a failed write leaves only the inner loop; this one ends the copying.
        if (error != 0) break;
    }
    // The bytes must be on the disk before place_file gives the copy its final name and deletes
    // the original, or a power cut could leave neither whole.
    if (error == 0 && ::fsync(out) != 0) error = errno;
    // Closing can report a late write error, which counts as a failed copy. An error found earlier
    // is kept, being the first cause.
    if (::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    if (error != 0) {
        (void)::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    return temporary;
}

}  // namespace

// Tries a plain rename that never replaces a file. If the target is on another file system, the
// file is copied next to the target first and the copy is renamed instead. The returned path can
// differ from `to` when that name was taken. On failure `from` stays where it is and the copy, if
// made, is deleted.
std::expected<fs::path, PlaceError> place_file(const fs::path& from, fs::path to) {
    const auto os_failure = [](std::string_view step, int error) {
        return std::unexpected(PlaceError{error == ENOSPC ? PlaceError::Kind::Full : PlaceError::Kind::Failed,
                                          std::string(step) + ": " + std::strerror(error)});
    };
    const auto folder = to.parent_path();
    // Kept as first asked for, so each search for a free name starts from it and not from one
    // already altered by an earlier try.
    const auto name = to.filename().string();
    std::optional<fs::path> copy;
    // Each lost race for a name uses up a try, and so does the switch to a copy. The limit keeps a
    // folder where names keep being taken from holding the thread for ever.
    for (int tries = 0; tries < 64; ++tries) {
        const fs::path& source = copy ? *copy : from;
        const auto moved = platform::files::rename_no_replace(source, to);
        const int error = moved ? 0 : moved.error().value();
        if (error == 0) {
            // After a copy the original still exists and goes only now that the copy has its final
            // name. A direct rename has already moved it.
            if (copy) (void)::unlink(from.c_str());
            return to;
        }
        if (error == EEXIST) {
            // Someone took the name meanwhile: the next free one.
            to = photos::unique_file_path(folder, name);
            continue;
        }
        // Happens at most once: the copy lies in the target's own folder, so a second EXDEV would
        // not be cured by copying again and is reported as a failed move.
        if (error == EXDEV && !copy) {
            auto made = copy_beside(from, folder, name);
            if (!made) return os_failure("copy", made.error());
            copy = std::move(*made);
            continue;
        }
        if (copy) (void)::unlink(copy->c_str());
        return os_failure("move", error);
    }
    if (copy) (void)::unlink(copy->c_str());
    return std::unexpected(PlaceError{PlaceError::Kind::NoName, "no free name"});
}

PhotoBackup::PhotoBackup(DesktopContext context, Services services)
    : m_context(std::move(context)), m_services(std::move(services)) {}

// Reads the state files on first use; later calls return at once. The caller must hold m_mutex, as
// save_state does.
void PhotoBackup::load_locked() {
    if (m_state.loaded) return;
    // Set before the reading starts, so a missing or unreadable folder is not tried again: it
    // simply means no phone is known yet.
    m_state.loaded = true;
    // Downloads left pending by an earlier run have no activity time of their own; back_up_phone
    // counts their silence from this moment.
    m_state.loaded_at = m_context.clock.now();
    std::error_code ec;
    fs::directory_iterator it(state_folder(m_context.data_dir), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto& path = it->path();
        if (path.extension() != ".json") continue;
        // The file's name is the phone's id, as save_state writes it. A name that is no valid id
        // is passed over.
        const auto device = DeviceId::from_str(path.stem().string());
        if (!device) continue;
        std::error_code size_ec;
        const auto size = fs::file_size(path, size_ec);
        // A state file is a few bytes a copied item; a file far past any real one is not read at all.
        if (size_ec || size > 256ULL * 1024 * 1024) continue;
        std::ifstream in(path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        // A file that breaks the reading rules costs only its own phone: that phone starts without
        // a record, so with its backup off, and the others load as usual.
        if (auto record = decode_record(text)) m_state.devices.insert_or_assign(*device, std::move(*record));
    }
}

// Writes the phone's current record to its state file. Call it without m_mutex held, since it
// takes that lock itself. Failures are logged and not returned; the record in memory stays as it
// is.
void PhotoBackup::save_state(const DeviceId& device) {
    // Held from taking the snapshot until the file is written. Otherwise two threads could take
    // snapshots in one order and write them in the other, and the older one would be what stays on
    // the disk.
    std::lock_guard saving(m_save_mutex);
    std::optional<DeviceBackup> record;
    {
        std::lock_guard lock(m_mutex);
        load_locked();
        // The record is copied out so that m_mutex is free during the encoding and the disk write.
        if (const auto found = m_state.devices.find(device); found != m_state.devices.end()) record = found->second;
    }
    if (!record) return;
    const auto failed = [](const std::string& error) {
        logging::log(log_target, logging::Level::Warn, "can't save the photo backup's state", {{"error", error}});
    };
    auto text = encode_record(*record);
    if (!text) return failed(text.error().message);
    const auto folder = state_folder(m_context.data_dir);
    if (const auto made = platform::files::make_private_folder(folder)) return failed(made.message());
    const auto path = folder / (device.to_string() + ".json");
    if (auto saved = platform::files::save_atomically(path, *text); !saved)
        failed(platform::files::describe(saved.error()));
}

void PhotoBackup::request_scan(const DeviceId& device) {
    // A set, so several requests made before the engine looks become one scan. The phone goes in
    // before the wake, so that the woken engine finds it.
    with_state([&](State& s) { s.scan_requests.insert(device); });
    m_wake.notify_one();
}

// Tells whether a transfer belongs to the backup, by the filing set, the phone's pending entries
// or a request still under way.
bool PhotoBackup::already_handled(const std::string& transfer, const DeviceId& peer, bool incoming) {
    return with_state([&](State& s) {
        if (s.filing.contains(transfer)) return true;
        if (const auto found = s.devices.find(peer); found != s.devices.end() && found->second.pending.contains(transfer))
            return true;
        // While copy_item waits for the answer to its request, the new transfer's id is not known
        // yet. In that gap each incoming transfer from the phone counts as the backup's, and
        // outgoing ones do not.
        if (s.requesting.contains(peer)) return incoming;
        return false;
    });
}

void PhotoBackup::start_filing(const DeviceId& device, const std::string& transfer, TransferState state) {
    // The insert is the guard against filing twice: a finish can arrive both from after_apply and
    // from copy_item's early finish, and only the first to add the id starts a thread.
    const bool first = with_state([&](State& s) { return s.filing.insert(transfer).second; });
    if (!first) return;
    try {
        // Filing reads, copies and syncs files, so it gets its own thread. The captured shared
        // pointer keeps the backup alive until that detached thread ends.
        std::thread([self = shared_from_this(), device, transfer, state = std::move(state)] {
            ::pthread_setname_np(::pthread_self(), "photo-backup-fi");
            self->file_download(device, transfer, state);
        }).detach();
    } catch (const std::system_error& e) {
        // The id stays in the filing set: the engine waits for the item until it gives up on it.
        logging::log(log_target, logging::Level::Warn, "can't start filing a photo backup download", {{"error", e.what()}});
    }
}

void PhotoBackup::record_outcome(const DeviceId& device, const std::string& transfer,
                                 std::optional<FilingFailure> failure, std::optional<std::uint64_t> filed_size) {
    // All of this is one step, so copy_item sees the transfer either as still on its way or as
    // over with its failure already noted. Split up, a failed item could look like a copied one.
    with_state([&](State& s) {
        s.filing.erase(transfer);
        s.transfer_activity.erase(transfer);
        if (failure) s.filing_failures.insert_or_assign(transfer, *failure);
        auto& record = s.devices[device];
        if (const auto found = record.pending.find(transfer); found != record.pending.end()) {
            // Only a filed item joins `done`. A failed one loses its pending entry alone, so a
            // later scan may ask for it again.
            if (!failure && filed_size) record.done.insert_or_assign(found->second.id, *filed_size);
            record.pending.erase(found);
        }
    });
    save_state(device);
    m_context.state().notify(state::mask_photo_backup);
    m_wake.notify_one();
}

// Runs on the thread from start_filing and ends each path in record_outcome, which takes the id
// out of the filing set. A new early return must do the same, or copy_item goes on waiting.
void PhotoBackup::file_download(const DeviceId& device, const std::string& transfer, const TransferState& final_state) {
    // Nothing was received, so there is no file to clear away. copy_item turns `NothingFiled` into
    // an offline error, which shows the phone as waiting and not as failed.
    if (final_state.kind != TransferState::Kind::Done || final_state.saved.empty()) {
        return record_outcome(device, transfer, FilingFailure::NothingFiled, std::nullopt);
    }
    const fs::path received = final_state.saved.front();
    const std::string name = name_of(device);
    std::optional<Pending> entry;
    std::optional<fs::path> chosen;
    // Only copies are taken here; the file work below runs without the shared state.
    with_state([&](State& s) {
        const auto record = s.devices.find(device);
        if (record == s.devices.end()) return;
        const auto found = record->second.pending.find(transfer);
        if (found == record->second.pending.end()) return;
        entry = found->second;
        chosen = record->second.folder;
    });
    if (!entry) return record_outcome(device, transfer, FilingFailure::NothingFiled, std::nullopt);
    const fs::path folder = chosen ? *chosen : default_folder_for(name);

    // The received file is deleted on failure, since the item is not in `done` and would be sent
    // anew. A failed deletion is ignored.
    const auto fail = [&](const FilingError& error) {
        logging::log(log_target, logging::Level::Warn, "photo backup couldn't file a download", {{"error", error.text}});
        std::error_code ec;
        fs::remove(received, ec);
        record_outcome(device, transfer, error.full ? FilingFailure::DriveFull : FilingFailure::Other, std::nullopt);
    };
    struct stat info {};
    // lstat does not follow a link, so a link in place of the file is turned away by the next
    // check.
    if (::lstat(received.c_str(), &info) != 0) return fail(os_error("metadata", errno));
    if (!S_ISREG(info.st_mode)) return fail(FilingError{"the received item is not a file", false});
    const auto length = static_cast<std::uint64_t>(info.st_size);
    // A size of 0 means the phone gave none, and any length passes. Otherwise it must match: 2,048
    // listed and 2,000 received is a failure, which keeps a truncated photo out of `done`.
    if (entry->size != 0 && entry->size != length) {
        return fail(FilingError{"got " + std::to_string(length) + " bytes, expected " + std::to_string(entry->size), false});
    }
    const fs::path target_folder = folder / date_folder(entry->date);
    std::error_code ec;
    fs::create_directories(target_folder, ec);
    if (ec) return fail(FilingError{"folder: " + ec.message(), ec == std::errc::no_space_on_device});
    const std::string file_name = photos::safe_file_name(entry->name, "jpg");
    const fs::path candidate = target_folder / file_name;
    struct stat there {};
    // The cheap checks come first, so the bytes are compared only when a regular file of the same
    // length has the name. A different photo of that name falls through and gets a free name
    // below.
    if (::lstat(candidate.c_str(), &there) == 0 && S_ISREG(there.st_mode) &&
        static_cast<std::uint64_t>(there.st_size) == length && same_contents(candidate, received)) {
        // The photo is there already: the copy goes, the item counts as copied.
        fs::remove(received, ec);
        return record_outcome(device, transfer, std::nullopt, length);
    }
    const fs::path target = photos::unique_file_path(target_folder, file_name);
    // Checked again with the real length, because copy_item had only the listed size, which may be
    // 0.
    if (!has_room(target_folder, length)) return fail(FilingError{"the backup folder's drive is full", true});
    auto placed = place_file(received, target);
    if (!placed) return fail(FilingError{placed.error().message, placed.error().kind == PlaceError::Kind::Full});
    // The file gets the photo's own date as its modification time; the access time is left alone.
    // A date of 1,709,294,400,123 ms becomes 1,709,294,400 s and 123,000,000 ns. Dates of 0 or
    // below are skipped, and a failure here is ignored because the photo is already in place.
    if (entry->date > 0) {
        const std::array<timespec, 2> times{timespec{0, UTIME_OMIT},
                                            timespec{static_cast<time_t>(entry->date / 1000),
                                                     static_cast<long>((entry->date % 1000) * 1'000'000)}};
        (void)::utimensat(AT_FDCWD, placed->c_str(), times.data(), 0);
    }
    record_outcome(device, transfer, std::nullopt, length);
}

// Starts the engine once; later calls do nothing. The object must be owned by a shared pointer, as
// `make` gives it, because the task holds one too.
void PhotoBackup::start() {
    if (m_started) return;
    m_started = true;
    m_context.spawn(engine_loop(shared_from_this()));
}

void PhotoBackup::set_status(const DeviceId& device, BackupStatus status) {
    // The interface is told only of a real change. The count is part of the comparison, so going
    // from 5 items left to 4 is reported, while setting `Scanning` twice is not.
    const bool changed = with_state([&](State& s) {
        const auto found = s.statuses.find(device);
        const bool differs = found == s.statuses.end() || found->second != status;
        s.statuses.insert_or_assign(device, std::move(status));
        return differs;
    });
    if (changed) m_context.state().notify(state::mask_photo_backup);
}

void PhotoBackup::report_failure(const DeviceId& device, const RunError& error) {
    std::string name = name_of(device);
    if (name.empty()) name = tr("your phone");
    using Kind = RequestError::Kind;
    BackupStatus status;
    if (error.kind == RunError::Kind::DriveFull) {
        status = BackupStatus::failed(tr("The backup folder's drive is full."));
    } else if (error.kind == RunError::Kind::CantWrite) {
        status = BackupStatus::failed(tr("Can't write to the backup folder."));
    } else {
        // Offline and timed out are not shown as failures: the phone may come back, and its next
        // connection asks for a new scan in after_apply.
        switch (error.request.kind()) {
        case Kind::Offline:
        case Kind::TimedOut: status = BackupStatus::of(BackupStatus::Kind::Waiting); break;
        case Kind::Denied: status = BackupStatus::failed(tr("Photos are turned off for this PC on %1.", {name})); break;
        case Kind::Unsupported:
            status = BackupStatus::failed(tr("Update Vellumtide on %1 to back up its photos.", {name}));
            break;
        case Kind::Io: status = BackupStatus::failed(tr("Can't write to the backup folder.")); break;
        default:
            logging::log(log_target, logging::Level::Warn, "photo backup stopped", {{"error", error.request.message()}});
            status = BackupStatus::failed(tr("The backup stopped. It tries again in a few minutes."));
        }
    }
    set_status(device, std::move(status));
}

fs::path PhotoBackup::default_folder_for(std::string_view name) const {
    return default_folder(name, m_services.pictures ? m_services.pictures() : std::nullopt);
}

// With 536,870,912 bytes kept free, an item of 10,000,000 bytes calls for 546,870,912. A size the
// service can't tell counts as room.
bool PhotoBackup::has_room(const fs::path& folder, std::uint64_t bytes) const {
    return room_for(m_services.free_bytes ? m_services.free_bytes(folder) : free_bytes(folder), bytes);
}

// A phone without a record gets the view's defaults and its default folder, so settings can be
// shown before anything was saved.
BackupFolderView PhotoBackup::folder_of(const DeviceId& device, std::string_view name) {
    BackupFolderView view;
    std::optional<fs::path> chosen;
    with_state([&](State& s) {
        if (const auto found = s.devices.find(device); found != s.devices.end()) {
            chosen = found->second.folder;
            view.enabled = found->second.enabled;
            view.videos = found->second.videos;
            view.backed_up = found->second.done.size();
        }
        if (const auto found = s.statuses.find(device); found != s.statuses.end()) view.status = found->second;
    });
    // The default comes from the phone's current name, so it can change when the phone is renamed.
    // A chosen folder stays.
    view.folder = chosen ? *chosen : default_folder_for(name);
    return view;
}

void PhotoBackup::set_enabled(const DeviceId& device, bool on) {
    edit(device, [&](DeviceBackup& record) { record.enabled = on; });
    if (on) {
        request_scan(device);
    } else {
        // A run under way is not cut off here: back_up_phone checks the setting before each item
        // and stops there.
        set_status(device, BackupStatus::of(BackupStatus::Kind::Waiting));
    }
}

void PhotoBackup::set_videos(const DeviceId& device, bool on) {
    edit(device, [&](DeviceBackup& record) {
        record.videos = on;
        // Videos passed over so far may lie deep in the list, where an incremental scan could stop
        // before reaching them. Clearing the time makes the next scan read the list in full.
        record.full_scan_ms = 0;
    });
    request_scan(device);
}

// An empty or relative path is ignored. What was copied stays in the old folder, and since `done`
// is untouched those items are not copied again into the new one.
void PhotoBackup::choose_folder(const DeviceId& device, fs::path folder) {
    if (folder.empty() || !folder.is_absolute()) return;
    edit(device, [&](DeviceBackup& record) { record.folder = std::move(folder); });
}

void PhotoBackup::open_folder(const DeviceId& device) {
    const auto folder = folder_of(device, name_of(device)).folder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return;
    if (m_services.open_folder) m_services.open_folder(folder);
}

// Takes the lock of the shared app state, so call it outside with_state, as the methods here do. A
// phone the app has no name for gives an empty string.
std::string PhotoBackup::name_of(const DeviceId& device) const {
    auto& shared = m_context.state().shared();
    std::lock_guard lock(shared.state_mutex);
    return shared.state.device_name(device).value_or("");
}

bool PhotoBackup::connected(const DeviceId& device) const {
    auto& shared = m_context.state().shared();
    std::lock_guard lock(shared.state_mutex);
    const auto found = std::ranges::find(shared.state.devices, device, &state::DeviceEntry::device);
    return found != shared.state.devices.end() && std::holds_alternative<core::node::LinkConnected>(found->link);
}

void PhotoBackup::photo_taken(const DeviceId& device) {
    const bool on = with_state([&](State& s) {
        const auto found = s.devices.find(device);
        return found != s.devices.end() && found->second.enabled;
    });
    if (on) request_scan(device);
}

void PhotoBackup::after_apply(const core::node::NodeEvent& event) {
    namespace ev = core::node::event;
    const auto enabled = [&](const DeviceId& device) {
        return with_state([&](State& s) {
            const auto found = s.devices.find(device);
            return found != s.devices.end() && found->second.enabled;
        });
    };
    if (const auto* link = std::get_if<ev::PeerLink>(&event)) {
        // A new connection is the moment to catch up on photos taken while the phone was away.
        if (std::holds_alternative<core::node::LinkConnected>(link->state) && enabled(link->peer)) request_scan(link->peer);
        return;
    }
    if (const auto* changed = core::node::event_as<core::photos::PhotosChanged>(event)) {
        if (enabled(changed->peer)) request_scan(changed->peer);
        return;
    }
    const auto* updated = core::node::event_as<core::transfer::TransferUpdated>(event);
    if (updated == nullptr || !updated->transfer.incoming) return;
    const auto& t = updated->transfer;
    const auto now = m_context.clock.now();
    const bool ours = with_state([&](State& s) {
        const auto record = s.devices.find(t.peer);
        if (record != s.devices.end() && record->second.pending.contains(t.id)) {
            // This time feeds both the silence limit in copy_item and the giving up in
            // back_up_phone, so each progress event keeps the download alive.
            s.transfer_activity.insert_or_assign(t.id, now);
            return true;
        }
        // A small item can finish before copy_item has stored its id as pending. The finish is
        // kept for it to collect, for any incoming transfer, as whose it is can't be told yet. Age
        // and count limits keep unrelated ones from piling up.
        if (t.state.is_final()) {
            std::erase_if(s.early_finishes, [&](const auto& e) { return now - e.second.at >= early_finish_memory; });
            if (s.early_finishes.size() >= max_early_finishes) s.early_finishes.erase(s.early_finishes.begin());
            s.early_finishes.insert_or_assign(t.id, EarlyFinish{now, t.peer, t.state});
        }
        return false;
    });
    // Done after with_state has returned, because start_filing enters it again.
    if (ours && t.state.is_final()) start_filing(t.peer, t.id, t.state);
}

boost::asio::awaitable<void> PhotoBackup::engine_loop(std::shared_ptr<PhotoBackup> self) {
    (void)self;  // keeps the backup while the task runs
    auto waiting = m_context.host.node();
    auto node = co_await std::move(waiting);
    if (!node) co_return;
    // Downloads asked for by an earlier run stay out of the timeline should they still arrive.
    const auto earlier = with_state([](State& s) {
        std::vector<std::string> ids;
        for (const auto& [device, record] : s.devices)
            for (const auto& [transfer, item] : record.pending) ids.push_back(transfer);
        return ids;
    });
    for (const auto& id : earlier) core::transfer::add_hidden_id(id);
    while (true) {
        // The requests are taken and cleared in one step, so one that comes in during a run is
        // kept for the next round. Those for phones whose backup is off are dropped here.
        const auto phones = with_state([](State& s) {
            std::vector<DeviceId> out;
            for (const auto& device : s.scan_requests) {
                const auto found = s.devices.find(device);
                if (found != s.devices.end() && found->second.enabled) out.push_back(device);
            }
            s.scan_requests.clear();
            return out;
        });
        // Phones are served one after the other, so a second phone waits until the first one's run
        // ends.
        for (const auto& phone : phones) {
            auto run = back_up_phone(phone);
            co_await std::move(run);
        }
        auto woken = platform::runtime::with_timeout(m_context.clock, idle_wake, m_wake.wait());
        (void)co_await std::move(woken);
    }
}

// One run for one phone: sweep leftovers, drop dead downloads, list what is missing, then copy it
// item by item. The order matters, since a download dropped first can be listed again in the same
// run.
boost::asio::awaitable<void> PhotoBackup::back_up_phone(DeviceId device) {
    if (!connected(device)) {
        set_status(device, BackupStatus::of(BackupStatus::Kind::Waiting));
        co_return;
    }
    set_status(device, BackupStatus::of(BackupStatus::Kind::Scanning));

    // What a process killed mid-copy left in the month folders goes before this run writes there; once a folder.
    const auto folder = folder_of(device, name_of(device)).folder;
    if (with_state([&](State& s) { return s.swept_folders.insert(folder).second; })) {
        // The folder walk blocks, so it is handed to the blocking runner while this task waits.
        auto sweeping = m_context.host.runtime().run_blocking([folder] { return sweep_copies(folder); });
        const auto swept = co_await std::move(sweeping);
        logging::log(log_target, logging::Level::Info, "swept photo backup staging files",
                     {{"folder", path_text(folder)}, {"count", std::to_string(swept)}});
    }

    // Downloads silent for too long are given up: their items are listed again below.
    const auto now = m_context.clock.now();
    const bool gave_up = with_state([&](State& s) {
        // Used for entries with no activity time, such as those read from the state file. They get
        // the full waiting time after a restart.
        const Instant fallback = s.loaded_at.value_or(now);
        const auto record = s.devices.find(device);
        if (record == s.devices.end()) return false;
        bool any = false;
        for (auto it = record->second.pending.begin(); it != record->second.pending.end();) {
            // A filing thread still needs this entry to find the item's name and date, so it is
            // left alone however old it is.
            if (s.filing.contains(it->first)) {
                ++it;
                continue;
            }
            const auto seen = s.transfer_activity.find(it->first);
            const Instant since = seen == s.transfer_activity.end() ? fallback : seen->second;
            if (now > since && now - since > give_up_after) {
                s.transfer_activity.erase(it->first);
                it = record->second.pending.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
        return any;
    });
    if (gave_up) {
        logging::log(log_target, logging::Level::Info, "photo backup gave up on downloads that stopped");
        save_state(device);
    }

    // Copies of the ids are used while listing, because the shared state can't be held over the
    // waits for pages. An item that gets done meanwhile is not noticed here.
    std::unordered_set<std::string> done_ids;
    std::unordered_set<std::string> pending_ids;
    bool videos = false;
    std::int64_t full_scan_ms = 0;
    with_state([&](State& s) {
        const auto record = s.devices.find(device);
        if (record == s.devices.end()) return;
        for (const auto& [id, size] : record->second.done) done_ids.insert(id);
        for (const auto& [transfer, item] : record->second.pending) pending_ids.insert(item.id);
        videos = record->second.videos;
        full_scan_ms = record->second.full_scan_ms;
    });
    const std::int64_t clock_ms = std::max<std::int64_t>(m_context.unix_ms(), 0);
    // With a recent full scan on record the listing may stop early. A value of 0, set for a new
    // record and by set_videos, forces a full one.
    const bool incremental = full_scan_ms >= 1 && clock_ms - full_scan_ms < incremental_window_ms;
    std::vector<core::photos::PhotoItem> candidates;
    std::unordered_set<std::string> candidate_ids;
    std::optional<core::photos::PhotoCursor> cursor;
    bool end_reached = false;
    for (std::uint32_t pages = 0; pages < max_pages;) {
        ++pages;
        // Starts as an offline error, so a node that is not there ends the run just as a phone out
        // of reach does.
        std::expected<std::vector<core::photos::PhotoItem>, RequestError> page = std::unexpected(RequestError::offline());
        if (auto node = m_context.node()) {
            auto asking = rq::photo_items(std::move(node), device, std::nullopt, cursor, list_page);
            page = co_await std::move(asking);
        }
        if (!page) {
            report_failure(device, RunError::of(page.error()));
            co_return;
        }
        bool brought_new = false;
        for (const auto& item : *page) {
            if (item.duration && !videos) continue;
            if (done_ids.contains(item.id)) continue;
            // Set for an item still pending as well: it is not copied yet, so an incremental scan
            // should read on. Skipped videos and copied items don't count.
            brought_new = true;
            // A phone listing one item twice gets it asked for once.
            if (pending_ids.contains(item.id) || !candidate_ids.insert(item.id).second) continue;
            candidates.push_back(item);
        }
        if (page->empty()) {
            end_reached = true;
            break;
        }
        // The next page continues from the last item. The id goes with the date because several
        // photos can share one date.
        cursor = core::photos::PhotoCursor{page->back().date, page->back().id};
        // A page that isn't full is the last one, which saves asking for an empty page. Only a
        // list whose length is a multiple of the page size needs that extra request.
        if (page->size() < list_page) {
            end_reached = true;
            break;
        }
        // A page with nothing new ends an incremental scan, and `end_reached` stays false. The
        // time of the last full scan is therefore not moved on, and a full one still comes when
        // the window has passed.
        if (incremental && !brought_new) break;
    }
    if (end_reached) {
        // Stops at the page limit or on an incremental cut don't get here. The time stored is the
        // one read before the listing began.
        with_state([&](State& s) { s.devices[device].full_scan_ms = clock_ms; });
        save_state(device);
        m_context.state().notify(state::mask_photo_backup);
    }

    const auto total = candidates.size();
    for (std::size_t i = 0; i < total; ++i) {
        // Looked up before each item, so switching the backup off takes effect after at most the
        // one being copied.
        const bool on = with_state([&](State& s) {
            const auto found = s.devices.find(device);
            return found != s.devices.end() && found->second.enabled;
        });
        if (!on) {
            set_status(device, BackupStatus::of(BackupStatus::Kind::Waiting));
            co_return;
        }
        // With 5 candidates this shows 5 for the first and 1 for the last, so the item being
        // copied is counted too.
        set_status(device, BackupStatus::copying(total - i));
        auto copying = copy_item(device, candidates[i]);
        const auto failed = co_await std::move(copying);
        if (failed) {
            // The item left the phone after it was listed, which is no reason to stop: the next
            // one follows. Other failures end the run, as they would likely hit the following
            // items too.
            if (failed->kind == RunError::Kind::Request && failed->request.kind() == RequestError::Kind::Gone) continue;
            report_failure(device, *failed);
            co_return;
        }
        if ((i + 1) % save_every == 0) save_state(device);
    }
    set_status(device, BackupStatus::of(BackupStatus::Kind::UpToDate));
}

// Asks for one item and returns when it is filed (none) or has failed. Both references point into
// back_up_phone's own variables, which live on while it waits for this call.
boost::asio::awaitable<std::optional<RunError>> PhotoBackup::copy_item(const DeviceId& device,
                                                                      const core::photos::PhotoItem& item) {
    // Read anew for each item, so a folder chosen during a run is used from the next item on.
    const fs::path folder = with_state([&](State& s) -> std::optional<fs::path> {
                                const auto found = s.devices.find(device);
                                return found != s.devices.end() ? found->second.folder : std::nullopt;
                            }).value_or(default_folder_for(name_of(device)));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) co_return RunError::cant_write("folder");
    if (!has_room(folder, item.size)) co_return RunError::drive_full();

    // Must be set before the request goes out, so that already_handled can claim a transfer that
    // starts before its id is known here.
    with_state([&](State& s) { s.requesting.insert(device); });
    // Stays an offline error when there is no node or no live session with the phone.
    std::expected<std::string, RequestError> sent = std::unexpected(RequestError::offline());
    auto node = m_context.node();
    if (node) {
        auto peer = m_context.host.store().peer(device);
        if (!peer) {
            sent = std::unexpected(peer.error());
        } else if (!*peer) {
            sent = std::unexpected(RequestError::not_paired());
        } else if (auto session = rq::live_session(*node, device)) {
            auto asking = rq::request_photo_transfer(node, m_context.host.records(), std::move(session),
                                                     std::vector<std::string>{item.id}, true);
            sent = co_await std::move(asking);
        }
    }
    const auto asked_at = m_context.clock.now();
    // The phone leaves `requesting` in the same step in which the id becomes pending, so at no
    // moment is the transfer without a claim. A refused request only clears the mark.
    with_state([&](State& s) {
        s.requesting.erase(device);
        if (!sent) return;
        s.devices[device].pending.insert_or_assign(*sent, Pending{item.id, item.name, item.size, item.date});
        s.transfer_activity.insert_or_assign(*sent, asked_at);
    });
    if (!sent) co_return RunError::of(sent.error());
    const std::string transfer = *sent;
    // Saved before the waiting starts, so after a restart the id is still known and engine_loop
    // can hide it.
    save_state(device);

    // A finish seen before the id was pending lies here; one seen after it is filed by
    // after_apply. Both orders are covered, and start_filing keeps them from both taking effect.
    auto early = with_state([&](State& s) -> std::optional<EarlyFinish> {
        const auto found = s.early_finishes.find(transfer);
        if (found == s.early_finishes.end()) return std::nullopt;
        auto out = std::move(found->second);
        s.early_finishes.erase(found);
        return out;
    });
    if (early) start_filing(device, transfer, std::move(early->state));

    while (true) {
        std::optional<Instant> last_seen;
        // The state and the last activity are read in one step, so they belong to the same moment.
        const bool on_its_way = with_state([&](State& s) {
            const auto record = s.devices.find(device);
            const bool waiting = (record != s.devices.end() && record->second.pending.contains(transfer)) ||
                                 s.filing.contains(transfer);
            if (const auto found = s.transfer_activity.find(transfer); found != s.transfer_activity.end())
                last_seen = found->second;
            return waiting;
        });
        if (!on_its_way) {
            // The reason is removed as it is read, so it is reported once. No reason means that
            // the item was filed.
            const auto failure = with_state([&](State& s) -> std::optional<FilingFailure> {
                const auto found = s.filing_failures.find(transfer);
                if (found == s.filing_failures.end()) return std::nullopt;
                const auto reason = found->second;
                s.filing_failures.erase(found);
                return reason;
            });
            if (!failure) co_return std::nullopt;
            switch (*failure) {
            case FilingFailure::NothingFiled: co_return RunError::of(RequestError::offline());
            case FilingFailure::DriveFull: co_return RunError::drive_full();
            case FilingFailure::Other: co_return RunError::cant_write("write");
            }
        }
        const auto now = m_context.clock.now();
        // The pending entry stays on purpose of the checks elsewhere: a late finish is still filed
        // by after_apply, and a download that stays silent is dropped by a later run. The same
        // holds when the phone goes offline.
        if (last_seen && now > *last_seen && now - *last_seen > silent_limit) co_return RunError::of(RequestError::timed_out());
        if (!connected(device)) co_return RunError::of(RequestError::offline());
        auto pause = m_context.clock.sleep_for(look_pause);
        (void)co_await std::move(pause);
    }
}

std::shared_ptr<PhotoBackup> make(DesktopContext context, Services services) {
    // The context is copied and not moved, because its host is used on the next line. The caller
    // still has to call `start`; until then events are only collected as requests.
    auto backup = std::make_shared<PhotoBackup>(context, std::move(services));
    context.host.add_stage(backup);
    return backup;
}

}  // namespace vellumtide::desktop::photo_backup
