/*
 * Takes files from a user's pick to open, hashed handles ready to be offered to a paired device.
 * expand_paths flattens picked folders into items, and send_items checks those items and stores
 * them as one queue row with each file's size and modification time, without reading contents. At
 * delivery queued_delivery turns the stored payload back into a file list; check_queued_files then
 * compares the files with what was recorded, and open_queued_files opens and hashes them.
 * Requested photos bypass the queue: prepare_requested_photos opens and hashes them at once. No
 * state is kept here between calls, since it lives in the store and the host.
 */
#include "vellumtide/core/transfer/send.hpp"

#include "vellumtide/core/identity/features.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/core/transfer/messages.hpp"
#include "transfer/names.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <type_traits>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>

namespace vellumtide::core::transfer {

namespace fs = std::filesystem;
using protocol::DeviceId;

namespace {

constexpr std::string_view placeholder_digest = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view handoff_detail = "Handoff document";

RequestError io_error(const std::error_code& ec) {
    return RequestError::io(ec.message());
}

// The safe name of a picked or listed entry; "Folder" names a root that has no last component.
std::string entry_name(const fs::path& path, std::string_view fallback) {
    fs::path last = path.filename();
    // A path with a trailing slash has an empty last component, so "/home/me/Pictures/" takes
    // "Pictures" from its parent path. The root "/" is its own parent; the inequality keeps it
    // out, and it gets the fallback.
    if (last.empty() && path.has_parent_path() && path.parent_path() != path) last = path.parent_path().filename();
    if (last.empty()) return std::string(fallback);
    return file_name_from_path(last.string());
}

// The picked item's status, refused like an unreadable file unless it is a regular one. Opened without blocking:
// a pipe or a device would otherwise hold the open until something writes to it.
std::expected<void, RequestError> stat_picked_file(const fs::path& path, struct stat& info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
    const FileHandle file(fd);
    // Asked of the open descriptor, not of the path, so the size, time and type all describe the
    // file that was opened even if the path is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0)
        return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(RequestError::io("Not a regular file: " + path.filename().string()));
    return {};
}

std::expected<void, RequestError> check_count(std::size_t count) {
    // Both ends are allowed. The number in the message is a literal and does not follow
    // max_send_items.
    if (count < 1 || count > max_send_items)
        return std::unexpected(RequestError::protocol("send between 1 and 5000 files"));
    return {};
}

// Paired with the send's switch ("files" unless said otherwise) on; the store's own error when it cannot tell
// whether the device is paired.
std::expected<void, RequestError> check_paired_with_files(store::Store& store, const DeviceId& peer,
                                                          std::string_view toggle = "files") {
    auto record = store.peer(peer);
    if (!record) return std::unexpected(record.error());
    if (!*record) return std::unexpected(RequestError::not_paired());
    if (!toggle_on(store, peer, toggle)) return std::unexpected(RequestError::denied());
    return {};
}

// Builds and encodes the whole offer message to measure it, because names, folders and digests all
// add to its length. A message of exactly max_offer_bytes still passes. The id must be the final
// one, as it is part of what is measured.
std::expected<void, RequestError> check_offer_size(std::string_view id, std::vector<OfferFile> files,
                                                   bool open_on_arrival, bool recording = false) {
    FilesOffer offer;
    offer.id = std::string(id);
    offer.files = std::move(files);
    offer.open_on_arrival = open_on_arrival;
    offer.recording = recording;
    if (offer_message(offer).encode().size() > max_offer_bytes) return std::unexpected(RequestError::too_large());
    return {};
}

// Keeps the order of first appearance, which a set would lose. Each call scans the whole list.
void add_distinct(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// Puts a newline between lines and none at the end: "a" and "b" give "a\nb", and an empty list
// gives an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// For files already hashed: each entry carries its real digest and the size found while hashing.
std::vector<OfferFile> offer_files_of(std::span<const SendFile> files) {
    std::vector<OfferFile> out;
    out.reserve(files.size());
    for (const SendFile& file : files) out.push_back(OfferFile{file.name, file.size, file.folder, file.blake3});
    return out;
}

// For queued files, which have no digest yet. The result serves for names, totals and titles; it
// is not the offer that gets measured in send_items.
std::vector<OfferFile> offer_files_of(std::span<const store::QueuedFileSpec> specs) {
    std::vector<OfferFile> out;
    out.reserve(specs.size());
    for (const auto& spec : specs) {
        out.push_back(OfferFile{file_name_from_path(spec.name), spec.size, spec.folder, std::nullopt});
    }
    return out;
}

std::uint64_t total_of(std::span<const OfferFile> files) {
    std::uint64_t total = 0;
    for (const OfferFile& file : files) total = saturating_add(total, file.size);
    return total;
}

}  // namespace

// A choice stored for this device wins over the built-in default, so a stored "off" holds even
// where the default is "on". Without a stored choice the default decides, and a switch that has no
// default counts as off.
bool toggle_on(store::Store& store, const DeviceId& peer, std::string_view toggle) {
    auto stored = store.peer_toggle(peer, toggle);
    if (stored && *stored) return **stored;
    return identity::toggle_default(toggle).value_or(false);
}

// --- expanding picked paths -------------------------------------------------------------------------

std::expected<void, RequestError> walk_folder(const fs::path& dir, const std::string& prefix, std::size_t depth,
                                              std::vector<SendItem>& items) {
    // The root is walked at depth 1, so a folder at max_walk_depth is still listed and one below
    // it is refused. Going over a limit fails the whole walk; nothing is cut short silently.
    if (depth > max_walk_depth || prefix.size() > max_walk_prefix_bytes)
        return std::unexpected(RequestError::too_large());
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator listing(dir, ec);
    if (ec) return std::unexpected(io_error(ec));
    for (auto end = fs::directory_iterator(); listing != end; listing.increment(ec)) {
        if (ec) return std::unexpected(io_error(ec));
        entries.push_back(*listing);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // listing were complete. Without this check a half-read folder would be sent as a whole one.
    if (ec) return std::unexpected(io_error(ec));
    // Byte order of the names: the same item order on every run, whatever order the file system lists in.
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    for (const fs::directory_entry& entry : entries) {
        const auto status = entry.symlink_status(ec);
        if (ec) return std::unexpected(io_error(ec));
        // Links are left out, which also keeps a link back to a parent folder from sending the
        // walk round in circles.
        if (fs::is_symlink(status)) continue;
        const std::string name = entry_name(entry.path(), "file");
        if (fs::is_directory(status)) {
            // The folder path grows by one name per level: "2024/a.jpg" inside a picked "Pics"
            // becomes the item "a.jpg" with folder "Pics/2024". Folders are joined with "/" and
            // never become items, so an empty one leaves no trace.
            auto walked = walk_folder(entry.path(), prefix + "/" + name, depth + 1, items);
            if (!walked) return walked;
            continue;
        }
        // The list is shared by all picked paths, so the limit covers the whole selection and not
        // each folder. Pipes and other special entries are added too; send_items refuses them when
        // it looks at the file.
        if (items.size() >= max_send_items) return std::unexpected(RequestError::too_large());
        items.push_back(SendItem{name, prefix, entry.path()});
    }
    return {};
}

// Items follow the order of the picked paths, and a path picked twice gives its items twice. The
// result may be empty, for instance when only links or empty folders were picked; check_count
// refuses that later.
std::expected<std::vector<SendItem>, RequestError> expand_paths(std::span<const fs::path> paths) {
    std::vector<SendItem> items;
    for (const fs::path& path : paths) {
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        if (ec) return std::unexpected(io_error(ec));
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            auto walked = walk_folder(path, entry_name(path, "Folder"), 1, items);
            if (!walked) return std::unexpected(walked.error());
        } else {
            items.push_back(SendItem{entry_name(path, "file"), std::nullopt, path});
        }
        // Loose files are added without a check of their own, so this one catches them;
        // walk_folder stops at the limit by itself.
        if (items.size() > max_send_items) return std::unexpected(RequestError::too_large());
    }
    return items;
}

// --- a user's send into the queue -------------------------------------------------------------------

std::expected<std::string, RequestError> send_items(SendHost& host, const DeviceId& peer, std::vector<SendItem> items,
                                                    bool open_on_arrival) {
    return send_items(host, peer, std::move(items), SendOptions{.open_on_arrival = open_on_arrival});
}

// Everything that can be refused is checked before the row is stored, so a failure leaves neither
// a queue row nor a registered transfer behind. One bad item refuses the whole send. The returned
// id names the row, the transfer and the later offer alike.
std::expected<std::string, RequestError> send_items(SendHost& host, const DeviceId& peer, std::vector<SendItem> items,
                                                    SendOptions options) {
    if (auto counted = check_count(items.size()); !counted) return std::unexpected(counted.error());
    // A recording is offered as one loose file: anything else would be an offer the receiver refuses.
    if (options.recording && (items.size() != 1 || items.front().folder)) {
        return std::unexpected(RequestError::protocol("send between 1 and 5000 files"));
    }
    store::Store& store = host.store();
    if (auto allowed = check_paired_with_files(store, peer, options.recording ? "recordings" : "files"); !allowed) {
        return std::unexpected(allowed.error());
    }

    std::string id = random_id();
    std::vector<store::QueuedFileSpec> specs;
    std::vector<OfferFile> offered;
    specs.reserve(items.size());
    offered.reserve(items.size());
    for (SendItem& item : items) {
        if (item.folder && !protocol::messages::is_valid_relative_path(*item.folder)) {
            return std::unexpected(RequestError::protocol("invalid folder name"));
        }
        std::string name = file_name_from_path(item.name);
        struct stat info {};
        if (auto looked = stat_picked_file(item.path, info); !looked) return std::unexpected(looked.error());
        const auto size = static_cast<std::uint64_t>(info.st_size);
        // Copies the name and the folder, so it has to come before the next statement, which moves
        // both out of reach.
        offered.push_back(OfferFile{name, size, item.folder, std::string(placeholder_digest)});
        specs.push_back(store::QueuedFileSpec{std::move(item.path), std::move(name), std::move(item.folder), size,
                                              mtime_ms(info), false});
    }

    // Opening on arrival is granted to a single loose document only. Otherwise the wish is dropped
    // without an error: two documents sent with open_on_arrival set go as an ordinary files send.
    const bool opens = options.open_on_arrival && !options.recording && !options.folder && specs.size() == 1 &&
                       !specs.front().folder && is_openable_document(specs.front().name);
    // The placeholder digest has a real one's length, so the offer delivered later has this size.
    if (auto fits = check_offer_size(id, offered, opens, options.recording); !fits) {
        return std::unexpected(fits.error());
    }

    store::QueuePayload payload;
    const auto foldered = std::find_if(specs.begin(), specs.end(), [](const auto& s) { return s.folder.has_value(); });
    // The payload kind is how the recording and open-on-arrival choices survive in the queue; the
    // options themselves are not stored. Two of the branches move specs away, so the code below
    // works from offered.
    if (options.recording) {
        payload = store::RecordingPayload{specs.front(), {}};
    } else if (opens) {
        payload = store::HandoffDocumentPayload{specs.front(), std::nullopt};
    } else if (foldered != specs.end() || options.folder) {
        // The root is the first part of the first folder found: "Pics/2024" gives "Pics". Without
        // a slash find returns npos and substr keeps the whole name. It is copied out before specs
        // is moved, as foldered points into specs.
        std::string root =
            foldered != specs.end() ? foldered->folder->substr(0, foldered->folder->find('/')) : std::string("Folder");
        payload = store::FolderPayload{std::move(root), std::move(specs)};
    } else {
        payload = store::FilesPayload{std::move(specs)};
    }
    if (auto queued = store.enqueue_send(id, peer, payload, std::nullopt, host.now_ms()); !queued) {
        return std::unexpected(queued.error());
    }

    // Registered only once the row is stored, so a refused enqueue leaves no transfer without a
    // row.
    host.register_outgoing_transfer(peer, id, platform::runtime::CancellationToken());
    Transfer record;
    record.id = id;
    record.peer = peer;
    record.state = TransferState::of(TransferState::Kind::Waiting);
    record.names = top_level_names(offered);
    record.files_total = offered.size();
    record.bytes_total = total_of(offered);
    record.open_on_arrival = opens;
    record.recording = options.recording;
    host.events().send_queue_changed();
    host.events().transfer_updated(record);
    // Comes last, after the transfer has been registered and announced as waiting.
    host.wake_send_queue();
    return id;
}

// --- requested photos -------------------------------------------------------------------------------

std::expected<PreparedPhotos, RequestError> prepare_requested_photos(store::Store& store, const DeviceId& requester,
                                                                     std::vector<SendItem> items) {
    if (auto counted = check_count(items.size()); !counted) return std::unexpected(counted.error());
    if (auto allowed = check_paired_with_files(store, requester); !allowed) return std::unexpected(allowed.error());

    // The files are opened and hashed here and now, and no queue row is written. The caller
    // receives the id, the waiting record and the open files together.
    PreparedFiles prepared;
    std::vector<std::string> roots;
    for (SendItem& item : items) {
        if (item.folder && !protocol::messages::is_valid_relative_path(*item.folder)) {
            return std::unexpected(RequestError::protocol("invalid folder name"));
        }
        // Reads item.folder, which is moved into the SendFile further down.
        add_distinct(roots, source_root(item.path, item.folder.value_or("")));
        auto file = FileHandle::open_read(item.path.string());
        if (!file) return std::unexpected(io_error(file.error()));
        auto digest = hash_file(file->get());
        if (!digest) return std::unexpected(io_error(digest.error()));
        // The handle that was hashed is the one kept, so replacing the path afterwards does not
        // change which file it refers to. The size comes from the hashing too, and so matches the
        // digest.
        prepared.files.push_back(SendFile{file_name_from_path(item.name), std::move(item.folder),
                                          std::move(digest->blake3), digest->size,
                                          std::make_shared<const FileHandle>(std::move(*file))});
    }
    const std::vector<OfferFile> offered = offer_files_of(prepared.files);
    std::string id = random_id();
    // These entries hold the real digests, and the id is moved into the result only after it has
    // been measured and copied into the record.
    if (auto fits = check_offer_size(id, offered, false); !fits) return std::unexpected(fits.error());

    prepared.detail = job_title(offered, false, 0);
    prepared.target = join_lines(roots);
    Transfer record;
    record.id = id;
    record.peer = requester;
    record.state = TransferState::of(TransferState::Kind::Waiting);
    record.names = top_level_names(offered);
    record.files_total = offered.size();
    record.bytes_total = total_of(offered);
    return PreparedPhotos{std::move(id), std::move(record), std::move(prepared)};
}

// --- a queued row at delivery -----------------------------------------------------------------------

std::optional<QueuedDelivery> queued_delivery(const store::QueuePayload& payload) {
    // Reads the recording and open-on-arrival choices back from the payload kind. A payload that
    // carries no files gives nullopt.
    return std::visit(
        [](const auto& p) -> std::optional<QueuedDelivery> {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, store::FilesPayload> || std::is_same_v<P, store::FolderPayload>) {
                // The root name of a folder payload is not needed, because each file still has its
                // own folder path.
                return QueuedDelivery{p.files, {}, false, false};
            } else if constexpr (std::is_same_v<P, store::HandoffDocumentPayload>) {
                return QueuedDelivery{{p.file}, {}, false, true};
            } else if constexpr (std::is_same_v<P, store::RecordingPayload>) {
                std::vector<RecordingMarker> markers;
                for (const auto& m : p.markers) markers.push_back(RecordingMarker{m.at_ms, m.label});
                return QueuedDelivery{{p.file}, std::move(markers), true, false};
            } else {
                return std::nullopt;
            }
        },
        payload);
}

// Rebuilds from the stored row the kind of waiting record that send_items announced, using the
// sizes noted at queueing. The progress is not part of the delivery, so the caller supplies it.
Transfer queued_record(const QueuedDelivery& delivery, std::string id, const DeviceId& peer, std::uint64_t bytes_done) {
    const std::vector<OfferFile> offered = offer_files_of(delivery.files);
    Transfer record;
    record.id = std::move(id);
    record.peer = peer;
    record.state = TransferState::of(TransferState::Kind::Waiting);
    record.names = top_level_names(offered);
    record.markers = delivery.markers;
    record.files_total = offered.size();
    record.bytes_total = total_of(offered);
    record.bytes_done = bytes_done;
    record.recording = delivery.recording;
    record.open_on_arrival = delivery.open_on_arrival;
    return record;
}

// Reports nothing: a file that cannot be read comes to light when open_queued_files opens and
// hashes it.
void prehash_queued_files(const QueuedDelivery& delivery) {
    for (const auto& spec : delivery.files) prehash_file(spec.path);
}

// Keeps the order of delivery.files, so the size at an index belongs to the file at that index.
std::vector<std::uint64_t> queued_sizes(const QueuedDelivery& delivery) {
    std::vector<std::uint64_t> sizes;
    sizes.reserve(delivery.files.size());
    for (const auto& spec : delivery.files) sizes.push_back(spec.size);
    return sizes;
}

// Returns nullopt when the send may go ahead. The files are looked at first, so a changed file is
// the reason given even if the switch is off as well, and the first changed file ends the check.
std::optional<FailReason> check_queued_files(store::Store& store, const DeviceId& peer,
                                             const QueuedDelivery& delivery) {
    for (const auto& spec : delivery.files) {
        if (auto changed = check_unchanged(spec.path, spec.name, spec.size, spec.mtime_ms)) {
            return FailReason::other(std::move(*changed));
        }
    }
    // Asked again here because the switch may have been turned off while the row waited. It is the
    // same switch send_items checked for this kind of send.
    if (!toggle_on(store, peer, delivery.recording ? "recordings" : "files")) {
        return FailReason{FailReason::Kind::Denied, "File sharing is disabled for this device"};
    }
    return std::nullopt;
}

// All or nothing: the first file that cannot be opened or hashed fails the delivery, with a reason
// that names it.
std::expected<PreparedFiles, FailReason> open_queued_files(const QueuedDelivery& delivery) {
    PreparedFiles prepared;
    std::vector<std::string> roots;
    for (const auto& spec : delivery.files) {
        // Staged files add no source folder, so a delivery made up of them alone ends with an
        // empty target.
        if (!spec.staged) add_distinct(roots, source_root(spec.path, spec.folder.value_or("")));
        auto file = FileHandle::open_read(spec.path.string());
        // Has to stand before the general test below, which would report this case as a deleted
        // file.
        if (!file && file.error() == std::errc::invalid_argument) {
            return std::unexpected(FailReason::other("File was modified before sending: " + spec.name));
        }
        if (!file) return std::unexpected(FailReason::other("File was deleted before sending: " + spec.name));
        auto digest = hash_file_remembered(file->get());
        if (!digest) return std::unexpected(FailReason::other("Cannot read source file: " + spec.name));
        prepared.files.push_back(SendFile{file_name_from_path(spec.name), spec.folder, std::move(digest->blake3),
                                          digest->size, std::make_shared<const FileHandle>(std::move(*file))});
    }
    // A document to be opened gets a fixed text; other sends get a title built from the queued
    // files, which for a recording also takes the number of markers.
    prepared.detail = delivery.open_on_arrival
                          ? std::string(handoff_detail)
                          : job_title(offer_files_of(delivery.files), delivery.recording, delivery.markers.size());
    prepared.target = join_lines(roots);
    return prepared;
}

}  // namespace vellumtide::core::transfer
