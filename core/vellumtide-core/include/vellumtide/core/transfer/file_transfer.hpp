#pragma once
// The node's file transfer: queued sends delivered over the phone's live session (checks, hashing, attempts,
// retries with back-off, pause, resume, cancel, the row and the timeline brought into line at the end), the
// direct send of files outside the queue, the user's sends entering the queue, and the phone's files streams
// received into the receive folder. Installed on a node by its host, which owns the runtime whose blocking
// pool reads, hashes and writes the files.

#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/link.hpp"
#include "vellumtide/core/store/timeline.hpp"
#include "vellumtide/core/transfer/control.hpp"
#include "vellumtide/core/transfer/receiver.hpp"
#include "vellumtide/core/transfer/send.hpp"
#include "vellumtide/core/transfer/sender.hpp"
#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vellumtide::platform::runtime {
class Runtime;
}

namespace vellumtide::core::node {

class LiveTransfers;
class Node;
class TransferHandle;

/// Back-off after the n-th interruption without progress: 1 s, 2, 4, 8; the fifth ends the send.
inline constexpr std::chrono::milliseconds queued_retry_base{1'000};
inline constexpr std::uint32_t queued_max_attempts = 5;
/// Time given to a connection that just broke to show it, before the interruption is judged.
inline constexpr std::chrono::milliseconds interrupted_grace{50};
/// Re-reads of a queue row that could not be read, 250 ms apart.
inline constexpr std::uint32_t row_read_retries = 20;
inline constexpr std::chrono::milliseconds row_read_pause{250};
/// A direct send gives up after this long without progress while the phone is away or failing.
inline constexpr std::chrono::seconds direct_send_window{600};
inline constexpr std::chrono::seconds direct_send_retry{1};

inline constexpr std::string_view attempts_exhausted_text = "Transfer failed after 5 attempts";
inline constexpr std::string_view retrying_text = "Connection interrupted; retrying";

/// One files stream as the transfer code reads and writes it, over the halves a session gives.
[[nodiscard]] std::unique_ptr<transfer::FileStream> session_file_stream(session::StreamPair pair);

/// What a direct send needs besides the node: prepared by its caller, moved into the task.
struct DirectSend {
    transfer::TransferJob job;
    std::vector<transfer::SendFile> files;
    protocol::DeviceId peer;
    transfer::TransferControls controls;
    store::TimelineKind kind = store::TimelineKind::File;
    std::string detail;
    std::string target;
};

class FileTransfer final : public QueuedFileSender,
                           public requests::Transfers,
                           public std::enable_shared_from_this<FileTransfer> {
public:
    /// `runtime` outlives the node; `receive_folder` is where finished files land.
    FileTransfer(platform::runtime::Runtime& runtime, std::filesystem::path receive_folder);

    // The send queue's side.
    [[nodiscard]] boost::asio::awaitable<bool> run_queued_send(std::shared_ptr<Node> node,
                                                               store::QueuedSend send) override;
    void transfer_updated(const transfer::Transfer& transfer) override;

    // The desktop's requests.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send(
        requests::TransferSend send) override;
    void pause(std::string_view id) override;
    [[nodiscard]] std::optional<requests::ResumedTransfer> resume(std::string_view id) override;
    void mark_as_photo(const protocol::DeviceId& device, std::string_view id) override;
    void hide_from_timeline(const protocol::DeviceId& device, std::string_view id) override;

    /// A phone's files stream, after its header; the peer is the session's, never what the stream claims.
    [[nodiscard]] boost::asio::awaitable<void> receive(TransferHandle node, protocol::DeviceId peer,
                                                       session::StreamPair stream);

    /// Runs a send outside the queue until it is done, failed or cancelled (the photos a phone asks for).
    [[nodiscard]] boost::asio::awaitable<void> run_direct_send(std::shared_ptr<Node> node, DirectSend send);

    /// The photos this device shares: the file to send for each asked id, in order, or `Gone` when one of them
    /// can't be found. Blocks (it runs on the blocking pool). Unset: this device shares no photos.
    using SharedPhotos =
        std::function<std::expected<std::vector<transfer::SendItem>, RequestError>(const std::vector<std::string>&)>;
    void set_shared_photos(SharedPhotos photos);

    /// The asked photos, hashed and kept open, handed to a direct send task started here; the transfer id.
    /// Nothing is left behind on an error.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::string, RequestError>> send_requested_photos(
        std::shared_ptr<Node> node, protocol::DeviceId requester, std::vector<transfer::SendItem> items);

    /// A peer's "photos.get": answered "photos.sending" {transfer} once the send is started, else an error
    /// reply (UNSUPPORTED when this device shares no photos).
    [[nodiscard]] boost::asio::awaitable<std::expected<session::Served, RequestError>> serve_photo_request(
        std::shared_ptr<Node> node, std::shared_ptr<session::Session> session, const protocol::Message& message);

    [[nodiscard]] const std::filesystem::path& receive_folder() const { return m_receive_folder; }
    [[nodiscard]] transfer::ReceiveSlots& receive_slots() { return m_slots; }
    /// Where the jobs of direct sends report; lives as long as this object.
    [[nodiscard]] transfer::TransferEvents& events() { return *m_events; }

    /// Wraps every stream an attempt opens (tests count or alter what crosses); none: taken as it is.
    using StreamWrapper = std::function<std::unique_ptr<transfer::FileStream>(std::unique_ptr<transfer::FileStream>)>;
    void set_stream_wrapper(StreamWrapper wrapper);
    /// Awaited once the send of asked photos has started and before "photos.sending" names it (tests let the
    /// transfer end first); none: answered at once.
    using SendingHold = std::function<boost::asio::awaitable<void>(std::string transfer)>;
    void set_sending_hold(SendingHold hold);

private:
    [[nodiscard]] StreamWrapper stream_wrapper() const;
    [[nodiscard]] SendingHold sending_hold() const;
    [[nodiscard]] SharedPhotos shared_photos() const;
    /// Binds the node to this object: called once, when it is installed.
    friend std::shared_ptr<FileTransfer> install_file_transfer(Node& node, const requests::FeatureRecords& records,
                                                               platform::runtime::Runtime& runtime,
                                                               std::filesystem::path receive_folder);

    platform::runtime::Runtime& m_runtime;
    std::filesystem::path m_receive_folder;
    transfer::ReceiveSlots m_slots;
    std::weak_ptr<Node> m_node;
    /// The send queue and live transfers of the records it was installed with; the queue weakly, as it holds this
    /// object as its file sender.
    std::weak_ptr<SendQueue> m_send_queue;
    std::shared_ptr<LiveTransfers> m_live_transfers;
    std::unique_ptr<transfer::TransferEvents> m_events;
    mutable std::mutex m_mutex;
    StreamWrapper m_wrapper;
    SendingHold m_hold;
    SharedPhotos m_photos;
};

/// Makes the node send and receive files: the file sender of the records' send queue, the requests' transfers (put
/// in their services slot; the records the node was made with) and the receiver of files streams. Before the node
/// starts.
std::shared_ptr<FileTransfer> install_file_transfer(Node& node, const requests::FeatureRecords& records,
                                                    platform::runtime::Runtime& runtime,
                                                    std::filesystem::path receive_folder);

/// A peer's "photos.get" for the file transfer installed with the records; not handled when there is none.
[[nodiscard]] boost::asio::awaitable<std::expected<session::Served, RequestError>> serve_photo_request(
    std::shared_ptr<Node> node, requests::FeatureRecords records, std::shared_ptr<session::Session> session,
    const protocol::Message& message);

/// The node's receiver of ("files", "send") streams: the installed file transfer's, else refused.
[[nodiscard]] boost::asio::awaitable<void> receive_files_stream(protocol::DeviceId peer, TransferHandle node,
                                                                session::StreamPair stream);

}  // namespace vellumtide::core::node
