#pragma once
// The parts of other features that the desktop's requests hand work to: file transfer, mirroring streams,
// the clipboard history, LocalSend, the notifications and media players this device shares, this PC's own
// notifications record, the folders phones watch in this PC's shared storage, the USB link and the
// continuity-camera captures asked for. Until a feature is built its default here answers as a device that
// does not offer it: nothing is pretended.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/link.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/notification.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session {
class Session;
}

namespace vellumtide::core::storage {
class StorageWatches;
}

namespace vellumtide::core::notifications {
class NotificationService;  // notifications/notification_service.hpp
}

namespace vellumtide::core::transfer {
class PendingOffers;  // transfer/pending_offers.hpp
}

namespace vellumtide::core::requests {

/// The refusal of a feature this PC does not have yet.
inline constexpr std::string_view not_supported_here = "not supported on this PC yet";

// --- file transfer ------------------------------------------------------------------------------

struct TransferSend {
    std::vector<std::filesystem::path> paths;
    protocol::DeviceId target;
    /// One voice recording, under the device's "recordings" switch.
    bool recording = false;
    /// A folder send: queued as a folder even when no file lies in one.
    bool folder = false;
    /// A handoff: the device opens the file when it arrives, if the send is one loose document.
    bool open_on_arrival = false;
};

/// What the node learns when it resumes a transfer: the device and whether the phone sent it to us.
struct ResumedTransfer {
    protocol::DeviceId device;
    bool received_from_phone = false;
};

class Transfers {
public:
    virtual ~Transfers() = default;
    /// Sends files over the own transfer protocol (or queues them until the phone connects); the transfer id.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::string, RequestError>> send(TransferSend send) {
        (void)send;
        co_return std::unexpected(RequestError::other(std::string(not_supported_here)));
    }
    /// Sets the live transfer's pause signal; nothing for an unknown id.
    virtual void pause(std::string_view id) { (void)id; }
    /// Clears the pause and the interruption record; none for an unknown id.
    [[nodiscard]] virtual std::optional<ResumedTransfer> resume(std::string_view id) {
        (void)id;
        return std::nullopt;
    }
    /// The device's transfer shows as photos in the timeline, whether it was recorded already or is yet to be.
    virtual void mark_as_photo(const protocol::DeviceId& device, std::string_view id) { (void)device, (void)id; }
    /// The device's transfer has no timeline entry, whether it was recorded already or is yet to be.
    virtual void hide_from_timeline(const protocol::DeviceId& device, std::string_view id) { (void)device, (void)id; }
};

// --- mirroring streams --------------------------------------------------------------------------

enum class MirrorStreamKind { Video, Audio };

class MirrorStreams {
public:
    virtual ~MirrorStreams() = default;
    /// Opens a "mirror" stream of the kind on the session, ready for encoded media.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<session::StreamPair, RequestError>> open(
        std::shared_ptr<session::Session> session, MirrorStreamKind kind) {
        (void)session, (void)kind;
        co_return std::unexpected(RequestError::other(std::string(not_supported_here)));
    }
};

// --- clipboard history ----------------------------------------------------------------------------

struct ClipEntry {
    enum class Kind { Text, Image };
    Kind kind = Kind::Text;
    std::string text;
    std::optional<std::string> mime;
    bool operator==(const ClipEntry&) const = default;
};

struct ClipImage {
    std::string mime;
    std::vector<std::uint8_t> bytes;
};

struct ClipAdded {
    std::string id;
    /// Entries the history dropped to make room.
    std::vector<std::string> dropped;
};

/// The sealed clipboard history. Without one the history is off: nothing is recorded and nothing found.
class ClipboardHistory {
public:
    virtual ~ClipboardHistory() = default;
    /// Records an outgoing or incoming text; none when skipped (blank, a one-time code, history off).
    [[nodiscard]] virtual std::optional<ClipAdded> add_text(std::string_view text, std::string_view device_name,
                                                            bool incoming) {
        (void)text, (void)device_name, (void)incoming;
        return std::nullopt;
    }
    /// Records an incoming or outgoing image; none when skipped (history off, larger than 16 MiB, storing failed).
    [[nodiscard]] virtual std::optional<ClipAdded> add_image(std::string_view mime, std::span<const std::uint8_t> bytes,
                                                             std::string_view device_name, bool incoming) {
        (void)mime, (void)bytes, (void)device_name, (void)incoming;
        return std::nullopt;
    }
    /// The entry with its whole text, to copy or send.
    [[nodiscard]] virtual std::optional<ClipEntry> entry(std::string_view id) {
        (void)id;
        return std::nullopt;
    }
    /// The entry as listings show it: a long text's first lines only.
    [[nodiscard]] virtual std::optional<ClipEntry> listed(std::string_view id) { return entry(id); }
    [[nodiscard]] virtual std::expected<ClipImage, RequestError> image(std::string_view id) {
        (void)id;
        return std::unexpected(RequestError::gone());
    }
    /// Ids of the entries matching the text, in history order.
    [[nodiscard]] virtual std::vector<std::string> search(std::string_view text) {
        (void)text;
        return {};
    }
    /// How many entries the history holds and their total size.
    struct Stats {
        std::uint64_t items = 0;
        std::uint64_t bytes = 0;
    };
    /// Empties the history. A history that is off holds nothing, so there is nothing to empty.
    [[nodiscard]] virtual std::expected<void, RequestError> clear() { return {}; }
    [[nodiscard]] virtual Stats stats() { return {}; }
    /// Sends an image entry's bytes on a "clip.image" stream.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<void, RequestError>> send_image(
        protocol::DeviceId device, ClipImage image) {
        (void)device, (void)image;
        co_return std::unexpected(RequestError::other(std::string(not_supported_here)));
    }
};

// --- link previews ---------------------------------------------------------------------------------

struct LinkPreview {
    std::string title;
    std::string subtitle;
    bool operator==(const LinkPreview&) const = default;
};

/// The title and subtitle shown for a shared link: the title by the kind of link (a map place, a video with its
/// start, a web page's host and path), or the title that came with it; the subtitle is the trimmed link.
class LinkPreviews {
public:
    virtual ~LinkPreviews() = default;
    [[nodiscard]] virtual LinkPreview preview(std::string_view link, std::optional<std::string_view> title = std::nullopt);
};

// --- LocalSend ------------------------------------------------------------------------------------

struct LocalSendPeer {
    std::string alias;
    std::string device_type;
    std::string fingerprint;
    std::string ip;
    std::string protocol;
    std::optional<std::string> device_model;
    std::array<std::uint8_t, 32> id{};
    std::uint16_t port = 0;
    bool operator==(const LocalSendPeer&) const = default;
};

/// LocalSend devices on the network; none while LocalSend does not run here.
class LocalSend {
public:
    virtual ~LocalSend() = default;
    [[nodiscard]] virtual std::vector<LocalSendPeer> peers() { return {}; }
    [[nodiscard]] virtual bool knows_device(const std::array<std::uint8_t, 32>& id) {
        (void)id;
        return false;
    }
    /// Sends files to a known LocalSend device; the transfer id.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::string, RequestError>> send(
        std::array<std::uint8_t, 32> id, std::vector<std::filesystem::path> paths) {
        (void)id, (void)paths;
        co_return std::unexpected(RequestError::other(std::string(not_supported_here)));
    }
    /// Restarts discovery at once.
    virtual void refresh() {}
    /// The node shuts down: the server, discovery and every transfer stop.
    virtual void shutdown() {}
};

// --- what this device shares ----------------------------------------------------------------------

/// This device's own notifications and media players, shared with paired devices that take them. The PC shares
/// none of its own yet.
class SharedState {
public:
    virtual ~SharedState() = default;
    /// Whether notifications are shared at all (the node's notification-sharing switch).
    [[nodiscard]] virtual bool notifications_shared() { return false; }
    [[nodiscard]] virtual std::vector<protocol::Notification> current_notifications() { return {}; }
    /// Sends "media.state" with this device's players to a phone that takes them; failures dropped.
    [[nodiscard]] virtual boost::asio::awaitable<void> send_media_state(std::shared_ptr<session::Session> session) {
        (void)session;
        co_return;
    }
};

// --- phone storage ---------------------------------------------------------------------------------

struct StorageEntry {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool is_dir = false;
    bool operator==(const StorageEntry&) const = default;
};

/// Browsing a phone's shared storage.
class PhoneStorage {
public:
    virtual ~PhoneStorage() = default;
    /// The entries of a folder of the phone on the session.
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::vector<StorageEntry>, RequestError>> list(
        std::shared_ptr<session::Session> session, std::string path) {
        (void)session, (void)path;
        co_return std::unexpected(RequestError::other(std::string(not_supported_here)));
    }
};

// --- continuity camera ----------------------------------------------------------------------------

/// The captures this PC asked phones for.
class AskedCaptures {
public:
    virtual ~AskedCaptures() = default;
    /// Whether a capture's result, when the phone sends it, is taken in at all. A request whose result nothing
    /// would take is not sent.
    [[nodiscard]] virtual bool takes_results() const { return false; }
    /// Remembers a capture asked of the device, so its result is taken when it comes.
    virtual void asked(const protocol::DeviceId& device, std::string_view request_id) { (void)device, (void)request_id; }
    /// Removes the entry; whether one was there.
    virtual bool take(const protocol::DeviceId& device, std::string_view request_id) {
        (void)device, (void)request_id;
        return false;
    }
};

/// The services the requests use; the desktop's host replaces the defaults as features arrive.
struct FeatureServices {
    std::shared_ptr<Transfers> transfers = std::make_shared<Transfers>();
    std::shared_ptr<MirrorStreams> mirror_streams = std::make_shared<MirrorStreams>();
    std::shared_ptr<ClipboardHistory> clipboard = std::make_shared<ClipboardHistory>();
    std::shared_ptr<LocalSend> localsend = std::make_shared<LocalSend>();
    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
    std::shared_ptr<AskedCaptures> captures = std::make_shared<AskedCaptures>();
    std::shared_ptr<LinkPreviews> link_previews = std::make_shared<LinkPreviews>();
    std::shared_ptr<PhoneStorage> storage = std::make_shared<PhoneStorage>();
    /// The node's notifications record (the node puts its own here when it is made; the records' maker puts one
    /// in first).
    std::shared_ptr<core::notifications::NotificationService> notifications;
    /// The folders of this PC's shared storage each phone browses (storage/watches.hpp, inside the core); the
    /// node puts its own here when it is made.
    std::shared_ptr<core::storage::StorageWatches> storage_watches;
    /// Incoming offers waiting for the user's answer; their makers register them, the answer requests reach them.
    /// Made with the records (the assembly's `make_feature_records`).
    std::shared_ptr<transfer::PendingOffers> offers;
};

/// Where the services live: made once before the node (its maker's, through `NodeServices`, or the node's own),
/// filled by the installers of the file transfer, LocalSend, the clipboard history and the streams, and read by
/// the requests. Its lock is held only for a copy or a replacement.
class ServiceSlot {
public:
    [[nodiscard]] FeatureServices get() const;
    void set(FeatureServices services);

private:
    mutable std::mutex m_mutex;
    FeatureServices m_services;
};

}  // namespace vellumtide::core::requests
