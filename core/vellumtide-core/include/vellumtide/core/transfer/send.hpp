#pragma once
// Where sends begin: picked paths expanded into items, a user's send to a paired device checked and written
// as one send-queue row, and the preparations that turn files into what sending attempts read (a queued row's
// files when it is delivered, requested photos at once). The node calls these and drives the rest.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/store/queue_payload.hpp"
#include "vellumtide/core/transfer/job.hpp"
#include "vellumtide/core/transfer/sender.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/cancellation.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::store {
class Store;
}

namespace vellumtide::core::transfer {

/// One file to send: the name it is sent under, its folder inside a sent folder (first segment the picked
/// folder's name; none for a loose file) and where it is on this PC.
struct SendItem {
    std::string name;
    std::optional<std::string> folder;
    std::filesystem::path path;
    bool operator==(const SendItem&) const = default;
};

inline constexpr std::size_t max_send_items = 5000;
/// The picked folder is depth 1; a folder deeper than this is refused.
inline constexpr std::size_t max_walk_depth = 32;
inline constexpr std::size_t max_walk_prefix_bytes = 1024;
/// The frame body limit: an offer must fit in one frame.
inline constexpr std::size_t max_offer_bytes = 1'048'576;

/// Expands picked paths into items in the given order: files as they are, folders walked in byte order of
/// their names, links skipped. `Io` with the system's text, `TooLarge` beyond 5000 items, 32 levels or a
/// 1024-byte folder path. Blocks: run it on the blocking pool.
[[nodiscard]] std::expected<std::vector<SendItem>, RequestError> expand_paths(
    std::span<const std::filesystem::path> paths);
/// The recursive step of `expand_paths`: appends the files under `dir` with `prefix` as their folder.
[[nodiscard]] std::expected<void, RequestError> walk_folder(const std::filesystem::path& dir, const std::string& prefix,
                                                            std::size_t depth, std::vector<SendItem>& items);

/// What a send needs of the node besides its store.
class SendHost {
public:
    virtual ~SendHost() = default;
    [[nodiscard]] virtual store::Store& store() = 0;
    /// Creates the live entry of an outgoing transfer, replacing one of the same id.
    virtual void register_outgoing_transfer(const protocol::DeviceId& peer, std::string_view id,
                                            platform::runtime::CancellationToken token) = 0;
    [[nodiscard]] virtual TransferEvents& events() = 0;
    /// Makes the send-queue scheduler look at the queue at once.
    virtual void wake_send_queue() = 0;
    /// Unix milliseconds, the queue row's creation time.
    [[nodiscard]] virtual std::int64_t now_ms() = 0;
};

/// A user's send of `items` to a paired device: checked, written as one send-queue row (delivered when the
/// device has a session), registered as a live transfer and announced (queue changed, then the transfer),
/// then the scheduler is woken. Returns the transfer id, also the row's id. Hashing waits for delivery, so
/// this costs one open and one metadata read per file. Nothing is left behind on an error. A device that is
/// not paired gives `NotPaired`: the caller tries LocalSend devices itself.
[[nodiscard]] std::expected<std::string, RequestError> send_items(SendHost& host, const protocol::DeviceId& peer,
                                                                  std::vector<SendItem> items, bool open_on_arrival);

/// What kind of send a user's send is, besides its files.
struct SendOptions {
    /// A handoff: the receiver opens the file on arrival, when the send is one loose document.
    bool open_on_arrival = false;
    /// One voice recording: exactly one loose file, allowed by the device's "recordings" switch instead of
    /// "files"; queued and offered as a recording.
    bool recording = false;
    /// A folder send: queued as a folder even when no file carries a folder ("Folder" names it then).
    bool folder = false;
};
/// `send_items` for a send of the given kind. A recording of anything but one loose file is refused as
/// `Protocol` "send between 1 and 5000 files".
[[nodiscard]] std::expected<std::string, RequestError> send_items(SendHost& host, const protocol::DeviceId& peer,
                                                                  std::vector<SendItem> items, SendOptions options);

/// Everything a driving task needs to send prepared files; the files stay open until it is dropped.
struct PreparedFiles {
    std::vector<SendFile> files;
    /// Timeline detail ("File", "Folder · 2 files", "Handoff document", ...) and target (the picked paths,
    /// one per line).
    std::string detail;
    std::string target;
};

/// Requested photos, hashed and ready for the direct send task: the job's first record (state `Waiting`).
struct PreparedPhotos {
    std::string id;
    Transfer record;
    PreparedFiles prepared;
};

/// The preparation of requested photos: the requester must be paired with "files" on; each file is opened,
/// hashed and kept open. The transfer id is drawn after the files are read. Nothing is registered or
/// announced: the caller registers the live transfer, creates the job and starts the direct send task.
/// Blocks: run it on the blocking pool.
[[nodiscard]] std::expected<PreparedPhotos, RequestError> prepare_requested_photos(store::Store& store,
                                                                                   const protocol::DeviceId& requester,
                                                                                   std::vector<SendItem> items);

/// The files a queued row delivers and what its job carries; none for kinds sent by another path.
struct QueuedDelivery {
    std::vector<store::QueuedFileSpec> files;
    std::vector<RecordingMarker> markers;
    bool recording = false;
    bool open_on_arrival = false;
};
[[nodiscard]] std::optional<QueuedDelivery> queued_delivery(const store::QueuePayload& payload);
/// The record a delivery starts from: state `Waiting`, names from the sent names, saturating total.
[[nodiscard]] Transfer queued_record(const QueuedDelivery& delivery, std::string id, const protocol::DeviceId& peer,
                                     std::uint64_t bytes_done);
/// The file sizes in order, for the queued job's file ends.
[[nodiscard]] std::vector<std::uint64_t> queued_sizes(const QueuedDelivery& delivery);

/// Before anything reaches the peer: every file as it was queued (size and modification time), and the
/// feature toggle ("recordings" for a recording, else "files") on. The reason the row fails with, or none.
/// Blocks (metadata reads).
[[nodiscard]] std::optional<FailReason> check_queued_files(store::Store& store, const protocol::DeviceId& peer,
                                                           const QueuedDelivery& delivery);
/// Hashes a queued row's files while it waits (the node runs it on the blocking pool once the row is
/// written), so its delivery does not hash them again unless they changed.
void prehash_queued_files(const QueuedDelivery& delivery);
/// Opens and hashes every file (or takes the digest `prehash_queued_files` left for an unchanged file), one
/// after the other, for all attempts of the delivery. Fails with "File was
/// deleted before sending: " or "Cannot read source file: " + the queued name. Blocks.
[[nodiscard]] std::expected<PreparedFiles, FailReason> open_queued_files(const QueuedDelivery& delivery);

/// The effective per-device toggle: the stored value, else (also when the store fails) its default.
[[nodiscard]] bool toggle_on(store::Store& store, const protocol::DeviceId& peer, std::string_view toggle);

}  // namespace vellumtide::core::transfer
