/*
 * Moves files between this node and its peers over session streams, in both directions. A user's
 * send becomes a row in the store's queue, which run_queued_send later delivers, while photos a
 * peer asked for go through run_direct_send without a row. Both try again over the current session
 * until they have a result, and both are steered by the cancel token and pause flag of the live
 * transfers table. Incoming streams arrive at receive_files_stream. install_file_transfer must
 * come before any of this, as it hands the object its node, queue, events and table.
 */
#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/node/node_views.hpp"

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/transfer/events.hpp"
#include "vellumtide/core/transfer/live_transfers.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/photos/records.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/send_queue.hpp"
#include "transfer/transfer_handle.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/core/transfer/messages.hpp"
#include "transfer/names.hpp"
#include "vellumtide/core/transfer/send.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/error_code.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <spdlog/spdlog.h>

#include <type_traits>

#include <array>
#include <chrono>
#include <sstream>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cbor = protocol::cbor;
namespace runtime = platform::runtime;
using protocol::DeviceId;
using transfer::FailReason;
using transfer::SendOutcome;
using transfer::StreamError;
using transfer::Transfer;
using transfer::TransferState;
using Kind = TransferState::Kind;

namespace {

// --- the session's stream halves as a files stream ------------------------------------------------

class SessionFileStream final : public transfer::FileStream {
public:
    explicit SessionFileStream(session::StreamPair pair) : m_pair(std::move(pair)) {}

    asio::awaitable<std::expected<void, StreamError>> write(std::span<const std::uint8_t> bytes) override {
        auto writing = m_pair.send->write(bytes);
        auto written = co_await std::move(writing);
        if (written) co_return std::expected<void, StreamError>{};
        auto error = error_of(written.error(), StreamError::Kind::Stopped);
        // A stop with code 0 may only mean that the code isn't known yet. If the peer stopped with
        // 7 and the transport says 0, peer_code reads the 7 from the other direction and the
        // caller sees Stopped with 7. When nothing is found the 0 stays.
        if (error.is_stopped_with(0)) {
            auto learning = peer_code();
            if (auto code = co_await std::move(learning)) error.code = *code;
        }
        co_return std::unexpected(std::move(error));
    }
    asio::awaitable<std::expected<void, StreamError>> write_blocks(std::vector<std::vector<std::uint8_t>> blocks) override {
        auto writing = m_pair.send->write_blocks(std::move(blocks));
        auto written = co_await std::move(writing);
        if (written) co_return std::expected<void, StreamError>{};
        auto error = error_of(written.error(), StreamError::Kind::Stopped);
        if (error.is_stopped_with(0)) {
            auto learning = peer_code();
            if (auto code = co_await std::move(learning)) error.code = *code;
        }
        co_return std::unexpected(std::move(error));
    }
    std::expected<void, StreamError> finish() override {
        auto finished = m_pair.send->finish();
        if (finished) return {};
        auto error = error_of(finished.error(), StreamError::Kind::Stopped);
        // Why the peer stopped is not known yet here; the wait for the peer and the read of its answer that
        // follow an end learn it from the peer's reset of its own direction.
        if (error.is_stopped_with(0)) return {};
        return std::unexpected(std::move(error));
    }
    void reset(std::uint64_t code) override { m_pair.send->reset(code); }
    asio::awaitable<std::expected<void, StreamError>> wait_received() override {
        auto waiting = m_pair.send->wait_received();
        auto received = co_await std::move(waiting);
        if (!received) co_return std::unexpected(error_of(received.error(), StreamError::Kind::Stopped));
        co_return std::expected<void, StreamError>{};
    }
    asio::awaitable<std::expected<std::size_t, StreamError>> read_some(std::span<std::uint8_t> buffer) override {
        // Bytes that peer_code read while it looked for a code are given out first, or they would
        // be lost to the reader. With 10 bytes stashed and a buffer of 4, three calls return 4, 4
        // and 2 before the stream itself is read again.
        if (m_stash_at < m_stash.size()) {
            const auto n = std::min(buffer.size(), m_stash.size() - m_stash_at);
            std::copy_n(m_stash.begin() + static_cast<std::ptrdiff_t>(m_stash_at), n, buffer.begin());
            m_stash_at += n;
            co_return n;
        }
        // The probe has already consumed the end of this direction, so the end is repeated from
        // memory: a stored error as an error, a clean end as 0 bytes.
        if (m_read_end) co_return m_read_end->has_value() ? std::expected<std::size_t, StreamError>(std::unexpected(**m_read_end))
                                                          : std::expected<std::size_t, StreamError>(0);
        auto reading = m_pair.recv->read_some(buffer);
        auto got = co_await std::move(reading);
        if (!got) co_return std::unexpected(error_of(got.error(), StreamError::Kind::Reset));
        co_return *got;
    }
    // The stream's own filling read, which puts arriving bytes straight into `buffer`, unless what a stop's
    // code was looked for left bytes here to give first.
    asio::awaitable<std::expected<std::size_t, StreamError>> read_fill(std::span<std::uint8_t> buffer,
                                                                      std::size_t& filled) override {
        if (m_stash_at < m_stash.size() || m_read_end) {
            auto reading = FileStream::read_fill(buffer, filled);
            co_return co_await std::move(reading);
        }
        auto reading = m_pair.recv->read_fill(buffer, filled);
        auto got = co_await std::move(reading);
        if (!got) co_return std::unexpected(error_of(got.error(), StreamError::Kind::Reset));
        co_return *got;
    }
    void stop(std::uint64_t code) override { m_pair.recv->stop(code); }
    std::uint64_t unacknowledged() const override { return m_pair.send->unacknowledged(); }
    asio::awaitable<bool> unacknowledged_below(std::uint64_t bytes) override {
        auto following = m_pair.send->unacknowledged_below(bytes);
        co_return co_await std::move(following);
    }

private:
    // A code comes only with the peer's reset of what this side reads or its stop of what this side writes.
    static StreamError error_of(const session::LinkError& error, StreamError::Kind with_code) {
        // The caller says what a code means for its call: Stopped on the sending half, Reset on
        // the reading half. An error without a code is taken as a lost link.
        if (error.code) return StreamError{with_code, *error.code, error.text};
        return StreamError{StreamError::Kind::Lost, 0, error.text};
    }

    /// The transport may learn the code of the peer's stop only once both directions are over, and reports 0
    /// until then. A peer that stops this side resets its own with the same code: read it from there, keeping
    /// what is read on the way for later reads.
    asio::awaitable<std::optional<std::uint64_t>> peer_code() {
        std::array<std::uint8_t, 4096> buffer{};
        // Data may lie ahead of the reset, so the loop reads until the direction ends. Once an end
        // is stored, a later call skips the loop and answers from it. The time limit applies to
        // each read, not to the search as a whole.
        while (!m_read_end) {
            std::vector<asio::awaitable<std::expected<std::size_t, session::LinkError>>> reading;
            reading.push_back(m_pair.recv->read_some(buffer));
            runtime::FirstOfOptions options;
            options.time_limit = stop_code_wait;
            auto racing = runtime::first_of(std::move(reading), std::move(options));
            auto first = co_await std::move(racing);
            // Nothing arrived in time: m_read_end stays unset, so later reads go back to the
            // stream after the stash.
            if (!first) co_return std::nullopt;
            auto& got = first->value;
            if (!got) {
                m_read_end = std::optional<StreamError>(error_of(got.error(), StreamError::Kind::Reset));
            } else if (*got == 0) {
                // The outer optional is set and the inner one empty, which means that the end was
                // seen and was clean. Assigning std::nullopt here would mean that no end was seen,
                // and the loop would go on.
                m_read_end = std::optional<StreamError>();
            } else {
                m_stash.insert(m_stash.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
            }
        }
        // Only a reset carries a code of the peer's; after a clean end or a lost link the caller
        // keeps its 0.
        if (m_read_end->has_value() && (*m_read_end)->kind == StreamError::Kind::Reset) co_return (*m_read_end)->code;
        co_return std::nullopt;
    }

    // When the peer sends nothing, the report of a stopped write is held back by up to this long.
    static constexpr std::chrono::milliseconds stop_code_wait{250};

    session::StreamPair m_pair;
    std::vector<std::uint8_t> m_stash;
    // Bytes before this index have been given out already; those from it to the end of m_stash are
    // still owed to the reader.
    std::size_t m_stash_at = 0;
    /// How the read direction ended, once a probe saw it: an error, or a clean end.
    std::optional<std::optional<StreamError>> m_read_end;
};

// Opens a new stream on one fixed session at each call. It shares ownership of the session, so the
// object stays alive for as long as the opener does, even if the node moves on to another one.
class SessionOpener final : public transfer::StreamOpener {
public:
    SessionOpener(std::shared_ptr<session::Session> session, FileTransfer::StreamWrapper wrapper)
        : m_session(std::move(session)), m_wrapper(std::move(wrapper)) {}

    asio::awaitable<std::expected<std::unique_ptr<transfer::FileStream>, StreamError>> open() override {
        auto opening = m_session->link().open_bi();
        auto opened = co_await std::move(opening);
        // A stream that can't be opened is reported just like a broken link, as Lost with code 0;
        // only the text of the link's error is kept.
        if (!opened) co_return std::unexpected(StreamError{StreamError::Kind::Lost, 0, opened.error().text});
        auto stream = session_file_stream(std::move(*opened));
        // An empty wrapper leaves the stream as it is; otherwise the sender works with whatever
        // the wrapper returns.
        if (m_wrapper) stream = m_wrapper(std::move(stream));
        co_return stream;
    }

private:
    std::shared_ptr<session::Session> m_session;
    FileTransfer::StreamWrapper m_wrapper;
};

// --- what the transfer code reports, into the node ----------------------------------------------

// `Target` is the node itself for sends, or the files stream's handle for a receive.
template <typename Target>
class NodeEvents final : public transfer::TransferEvents {
public:
    // Keeps a plain reference, so the target must outlive this object. Jobs that may outlive the
    // call that made them use WeakNodeEvents instead.
    explicit NodeEvents(Target& node) : m_node(node) {}
    void transfer_updated(const Transfer& transfer) override { m_node.emit_event(transfer::TransferUpdated{transfer}); }
    void send_queue_changed() override { m_node.emit_event(event::SendQueueChanged{}); }
    void set_send_progress(std::string_view id, std::uint64_t bytes_done, std::uint32_t files_done) override {
        // The store takes a signed number. Without the cap, a count above INT64_MAX would turn
        // negative in the cast.
        const auto bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes_done, INT64_MAX));
        (void)m_node.store().set_send_progress(id, bytes, files_done);
    }

private:
    Target& m_node;
};

std::int64_t unix_secs_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A system clock set before 1970 gives a negative count, which is raised to 0.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// The names a.txt, b.txt and c.txt give "a.txt (+2 more)", a single name stands alone, and an
// empty list still gets a title.
std::string timeline_title(const std::vector<std::string>& names) {
    if (names.empty()) return "Files";
    if (names.size() == 1) return names.front();
    return names.front() + " (+" + std::to_string(names.size() - 1) + " more)";
}

/// A node names its devices through its peer directory; the transfer's handle does so itself.
template <typename Target>
std::string device_name_of(Target& node, const protocol::DeviceId& peer) {
    // The branch not taken is dropped at compile time, so a handle needs no peer directory and a
    // Node needs no device_name. Removing const first lets a const Node take the first branch too.
    if constexpr (std::is_same_v<std::remove_const_t<Target>, Node>) {
        return peer_directory(node).device_name(peer);
    } else {
        return node.device_name(peer);
    }
}

// Stores one entry and announces the change only if it was stored. Callers may leave device_name
// empty, and it is then looked up from device_id. A failed insert is logged and goes no further,
// so it can't change the outcome of a transfer that has already finished.
template <typename Target>
void insert_timeline(Target& node, store::TimelineEntry entry) {
    if (entry.device_name.empty()) entry.device_name = device_name_of(node, entry.device_id);
    if (auto inserted = node.store().insert_timeline_entry(entry, unix_secs_now()); !inserted) {
        spdlog::warn("can't record a transfer in the timeline error=\"{}\"", inserted.error().message());
        return;
    }
    node.emit_event(event::TimelineChanged{});
}

/// The staging copy of a queued send; only an id of the queue's own form names a folder to remove.
void remove_queue_staging(Node& node, const std::string& id) {
    // This check must stay ahead of the removal, because the id becomes part of the path: an empty
    // id, for example, would name the whole staging folder and with it the copies of the other
    // queued sends.
    if (!store::is_valid_send_id(id)) return;
    std::error_code ignored;
    // The error code form doesn't throw for a file system error, so a folder that was never made
    // or can't be removed doesn't disturb the end of the send.
    fs::remove_all(node.store().data_dir() / store::staging_folder_name / id, ignored);
}

// Answers what the receiving code asks of the node while it takes files from a peer. Calls on the
// transfer table pass the peer next to the id, since two devices may use the same id.
class NodeReceiveHost final : public transfer::ReceiveHost {
public:
    explicit NodeReceiveHost(TransferHandle node) : m_node(std::move(node)), m_events(m_node) {}

    bool has_capability(std::string_view name) override { return m_node.has_capability(name); }
    bool toggle_on(const DeviceId& peer, std::string_view toggle) override { return m_node.toggle_on(peer, toggle); }
    transfer::TransferControls register_transfer(const DeviceId& peer, std::string_view id,
                                                 runtime::CancellationToken token) override {
        // The table gets the token first and the returned controls get it afterwards, so a cancel
        // through the table reaches the running receive. The flag true marks the transfer as
        // incoming; sends register with false.
        if (auto pause = m_node.live_transfers().register_transfer_of(id, peer, true, token)) {
            return transfer::TransferControls{std::move(token), pause->subscribe()};
        }
        // Another device's transfer holds the id: this receive runs outside the table, so nothing done to it
        // reaches the other one. Its pause flag has no sender and never sets.
        runtime::WatchSender<bool> detached(false);
        return transfer::TransferControls{std::move(token), detached.subscribe()};
    }
    bool park_paused_transfer(const DeviceId& peer, std::string_view id, const Transfer& copy) override {
        return m_node.live_transfers().hold_transfer_of(id, peer, copy);
    }
    void end_transfer(const DeviceId& peer, std::string_view id) override {
        m_node.live_transfers().end_transfer_of(id, peer);
    }
    void insert_timeline_entry(const transfer::ReceivedEntry& received) override {
        store::TimelineEntry entry;
        // Any other word for the kind, an unknown one included, gives a plain file entry.
        entry.kind = received.kind == "photo"       ? store::TimelineKind::Photo
                     : received.kind == "recording" ? store::TimelineKind::Recording
                                                    : store::TimelineKind::File;
        entry.device_id = received.device_id;
        entry.incoming = true;
        entry.timestamp = received.timestamp;
        entry.title = received.title;
        entry.detail = received.detail;
        entry.target = received.target;
        entry.size_bytes = received.size_bytes;
        entry.ref_id = received.ref_id;
        insert_timeline(m_node, std::move(entry));
    }
    transfer::TransferEvents& events() override { return m_events; }

private:
    // Must be declared before m_events, which is built with a reference to it. For the same reason
    // a copy or move of the host would leave the new m_events pointing at the old handle.
    const TransferHandle m_node;
    NodeEvents<const TransferHandle> m_events;
};

/// The reports of jobs that outlive the call that made them (direct sends): dropped once the node is gone.
class WeakNodeEvents final : public transfer::TransferEvents {
public:
    explicit WeakNodeEvents(std::weak_ptr<Node> node) : m_node(std::move(node)) {}
    void transfer_updated(const Transfer& transfer) override {
        // The lock keeps the node alive for this one report, and the NodeEvents made here, which
        // holds only a reference, is gone by the end of the statement.
        if (auto node = m_node.lock()) NodeEvents(*node).transfer_updated(transfer);
    }
    void send_queue_changed() override {
        if (auto node = m_node.lock()) NodeEvents(*node).send_queue_changed();
    }
    void set_send_progress(std::string_view id, std::uint64_t bytes_done, std::uint32_t files_done) override {
        if (auto node = m_node.lock()) NodeEvents(*node).set_send_progress(id, bytes_done, files_done);
    }

private:
    std::weak_ptr<Node> m_node;
};

class NodeSendHost final : public transfer::SendHost {
public:
    // Holds references only, so the caller has to keep the node, the table and the queue alive
    // while the host is in use; FileTransfer::send does so with its own shared pointers.
    NodeSendHost(Node& node, LiveTransfers& transfers, SendQueue& queue)
        : m_node(node), m_transfers(transfers), m_queue(queue), m_events(node) {}
    store::Store& store() override { return m_node.store(); }
    void register_outgoing_transfer(const DeviceId& peer, std::string_view id,
                                    runtime::CancellationToken token) override {
        (void)m_transfers.register_transfer(id, peer, false, std::move(token));
    }
    transfer::TransferEvents& events() override { return m_events; }
    void wake_send_queue() override { m_node.send_queue_wake().notify_waiters(); }
    std::int64_t now_ms() override { return m_queue.unix_ms_now(); }

private:
    Node& m_node;
    LiveTransfers& m_transfers;
    SendQueue& m_queue;
    NodeEvents<Node> m_events;
};

// --- waits ---------------------------------------------------------------------------------------

enum class Woke { Cancelled, Shutdown, PauseChanged, PauseGone, SessionClosed, Elapsed };

// Takes the token by value, so the waiting coroutine has its own copy and doesn't depend on the
// caller's.
asio::awaitable<Woke> on_token(runtime::CancellationToken token, Woke woke) {
    co_await token.cancelled();
    co_return woke;
}

// Turns the next change of the pause flag into a wake-up. The receiver is passed by reference and
// must outlive the wait. gone_ends decides what the loss of the flag's owner means: PauseGone at
// once, or no wake-up from this branch at all.
asio::awaitable<Woke> on_pause_change(runtime::WatchReceiver<bool>& pause, bool gone_ends) {
    auto changing = pause.changed();
    auto changed = co_await std::move(changing);
    if (changed) co_return Woke::PauseChanged;
    if (changed.error().kind() == runtime::RuntimeError::Kind::Closed) {
        if (gone_ends) co_return Woke::PauseGone;
        // A flag without an owner changes no more: the other branches decide.
        runtime::CancellationToken never;
        // Nobody else holds this token, so the branch just stays pending until the race is over.
        // Returning here instead would end the race at once and cut a retry delay down to nothing.
        co_await never.cancelled();
    }
    co_return Woke::Cancelled;
}

/// The first of: the job's token, the shutdown token, a change of the pause flag (or its end when
/// `pause_gone_ends`), the session's end, the delay.
asio::awaitable<Woke> wait_for(Node& node, const transfer::TransferControls& controls,
                               runtime::WatchReceiver<bool>& pause, const runtime::CancellationToken& shutdown,
                               std::optional<runtime::CancellationToken> session_end,
                               std::optional<runtime::Clock::duration> delay, bool pause_gone_ends) {
    // Tokens that are already set are seen before any race starts, the job's own first, so a
    // cancel wins when both are set.
    if (controls.token.is_cancelled()) co_return Woke::Cancelled;
    if (shutdown.is_cancelled()) co_return Woke::Shutdown;
    std::vector<asio::awaitable<Woke>> tasks;
    tasks.push_back(on_token(controls.token, Woke::Cancelled));
    tasks.push_back(on_token(shutdown, Woke::Shutdown));
    tasks.push_back(on_pause_change(pause, pause_gone_ends));
    // Without a session token the wait goes on even when the connection is lost, as it should
    // while a transfer is paused.
    if (session_end) tasks.push_back(on_token(*session_end, Woke::SessionClosed));
    runtime::FirstOfOptions options;
    // An empty delay sets no limit. Otherwise the time is measured on the node's clock, the same
    // one its other waits use.
    options.time_limit = delay;
    options.clock = &node.clock();
    auto racing = runtime::first_of(std::move(tasks), std::move(options));
    auto first = co_await std::move(racing);
    // A race without a winner ran out of time or was itself ended. In the second case the job's
    // token tells a cancel from a shutdown.
    if (!first) {
        if (first.error().kind() == runtime::RuntimeError::Kind::TimedOut) co_return Woke::Elapsed;
        co_return controls.token.is_cancelled() ? Woke::Cancelled : Woke::Shutdown;
    }
    co_return first->value;
}

/// Waits while the pause flag is set; none when it cleared or its entry went, else why it ended.
asio::awaitable<std::optional<Woke>> wait_while_paused(Node& node, transfer::TransferJob& job,
                                                       const transfer::TransferControls& controls,
                                                       runtime::WatchReceiver<bool>& pause,
                                                       const runtime::CancellationToken& shutdown) {
    // A change only means that the flag was written, so its value is read again after each
    // wake-up. Setting, clearing and setting it again in quick succession keeps the send waiting
    // here.
    while (pause.get()) {
        if (job.state().kind != Kind::Paused) job.set_state(TransferState::of(Kind::Paused));
        auto waiting = wait_for(node, controls, pause, shutdown, std::nullopt, std::nullopt, true);
        const auto woke = co_await std::move(waiting);
        // With its entry gone nobody could clear the flag any more, so the send counts as no
        // longer paused and the caller goes on.
        if (woke == Woke::PauseGone) co_return std::nullopt;
        if (woke != Woke::PauseChanged) co_return woke;
    }
    co_return std::nullopt;
}

// The reason's own text is preferred; the general text for its kind is used only when there is
// none.
std::string row_failure_text(const FailReason& reason) {
    return reason.text.empty() ? transfer::fail_reason_text(reason) : reason.text;
}

}  // namespace

std::unique_ptr<transfer::FileStream> session_file_stream(session::StreamPair pair) {
    return std::make_unique<SessionFileStream>(std::move(pair));
}

// The object isn't usable yet after this: the node, the queue, the events and the live transfers
// are filled in by install_file_transfer.
FileTransfer::FileTransfer(runtime::Runtime& runtime, fs::path receive_folder)
    : m_runtime(runtime), m_receive_folder(std::move(receive_folder)) {}

void FileTransfer::set_stream_wrapper(StreamWrapper wrapper) {
    std::lock_guard lock(m_mutex);
    m_wrapper = std::move(wrapper);
}

// Returns a copy, so the mutex isn't held while the wrapper runs and a wrapper set later takes
// effect with the next attempt. sending_hold and shared_photos work the same way.
FileTransfer::StreamWrapper FileTransfer::stream_wrapper() const {
    std::lock_guard lock(m_mutex);
    return m_wrapper;
}

void FileTransfer::set_sending_hold(SendingHold hold) {
    std::lock_guard lock(m_mutex);
    m_hold = std::move(hold);
}

FileTransfer::SendingHold FileTransfer::sending_hold() const {
    std::lock_guard lock(m_mutex);
    return m_hold;
}

void FileTransfer::set_shared_photos(SharedPhotos photos) {
    std::lock_guard lock(m_mutex);
    m_photos = std::move(photos);
}

FileTransfer::SharedPhotos FileTransfer::shared_photos() const {
    std::lock_guard lock(m_mutex);
    return m_photos;
}

// The node is held weakly, so a report that comes after its end is dropped.
void FileTransfer::transfer_updated(const Transfer& transfer) {
    if (auto node = m_node.lock()) node->emit_event(transfer::TransferUpdated{transfer});
}

// --- a user's send into the queue ----------------------------------------------------------------

asio::awaitable<std::expected<std::string, RequestError>> FileTransfer::send(requests::TransferSend send) {
    // Both are locked for the whole call, because the host below refers to them by plain
    // reference. If either is gone, the send is refused before a path is looked at.
    auto node = m_node.lock();
    auto queue = m_send_queue.lock();
    if (!node || !queue) co_return std::unexpected(RequestError::offline());
    // Expanding the paths means file system work, so it runs on the blocking pool. The lambda owns
    // the paths, as send.paths is moved into it.
    auto expanding = m_runtime.run_blocking([paths = std::move(send.paths)] { return transfer::expand_paths(paths); });
    auto items = co_await std::move(expanding);
    if (!items) co_return std::unexpected(std::move(items.error()));
    NodeSendHost host(*node, *m_live_transfers, *queue);
    const transfer::SendOptions options{
        .open_on_arrival = send.open_on_arrival, .recording = send.recording, .folder = send.folder};
    auto queued = transfer::send_items(host, send.target, std::move(*items), options);
    if (!queued) co_return queued;
    // Hashing waits for delivery no longer than it must: the files are hashed while the row waits.
    if (auto row = node->store().queued_send(*queued); row && *row) {
        if (auto delivery = transfer::queued_delivery((*row)->payload)) {
            // Posted and not awaited, so the caller gets the id at once. The lambda owns its
            // delivery and needs nothing from this frame. If the row can't be read or is already
            // gone, nothing is hashed ahead and the send is still queued.
            boost::asio::post(m_runtime.blocking_executor(),
                              [delivery = std::move(*delivery)] { transfer::prehash_queued_files(delivery); });
        }
    }
    co_return queued;
}

void FileTransfer::pause(std::string_view id) {
    if (m_node.lock()) m_live_transfers->pause_locally(id);
}

// Hands back the peer and the direction of the transfer, so the caller knows whom it concerns;
// none when the node is gone or the table resumed nothing.
std::optional<requests::ResumedTransfer> FileTransfer::resume(std::string_view id) {
    auto node = m_node.lock();
    if (!node) return std::nullopt;
    auto resumed = m_live_transfers->resume_locally(id);
    if (!resumed) return std::nullopt;
    return requests::ResumedTransfer{resumed->peer, resumed->incoming};
}

void FileTransfer::mark_as_photo(const protocol::DeviceId& device, std::string_view id) {
    auto node = m_node.lock();
    if (!node) return;  // nothing is received any more
    if (transfer::mark_as_photos(node->store(), device, id)) node->emit_event(event::TimelineChanged{});
}

void FileTransfer::hide_from_timeline(const protocol::DeviceId& device, std::string_view id) {
    auto node = m_node.lock();
    if (!node) return;
    if (transfer::hide_from_timeline(node->store(), device, id)) node->emit_event(event::TimelineChanged{});
}

// --- the delivery of one queued send ---------------------------------------------------------------

asio::awaitable<bool> FileTransfer::run_queued_send(std::shared_ptr<Node> node, store::QueuedSend send) {
    // Delivers one row of the queue and returns false only when the queue itself is gone. Every
    // other way out returns true, failures included, so true doesn't mean that the files arrived.
    auto delivery = transfer::queued_delivery(send.payload);
    if (!delivery) co_return true;  // sent by another path
    const std::string id = send.info.id;
    const DeviceId peer = send.info.peer;
    auto& store = node->store();
    NodeEvents events(*node);
    // The queue that called this runs it on a live node, which keeps the queue.
    const auto queue = m_send_queue.lock();
    if (!queue) co_return false;

    // Starts from the progress saved in the row, so an end announced before the first attempt
    // doesn't show a partly sent transfer at zero.
    Transfer record = transfer::queued_record(*delivery, id, peer, send.info.bytes_done);
    auto announce = [&](TransferState state) {
        record.state = std::move(state);
        events.transfer_updated(record);
    };
    // Claiming yields the token and pause flag that steer this send. Once it succeeds, each way
    // out has to give the entry back: end_early and the last lines end it, and park releases it.
    auto claimed = m_live_transfers->claim_transfer(id, peer, false);
    if (!claimed) {
        // An id not of the protocol's form could never be offered.
        (void)store.mark_send_failed(id, "invalid transfer id");
        events.send_queue_changed();
        co_return true;
    }
    transfer::TransferControls controls = std::move(*claimed);
    // For ends before the job exists. The row must be updated before this is called, since the
    // first thing it does is announce that the queue changed.
    auto end_early = [&](TransferState state) {
        events.send_queue_changed();
        announce(std::move(state));
        m_live_transfers->end_transfer(id);
    };
    // The send may have been cancelled before it was its turn. The row and its staging copy then
    // go without any file being checked or opened.
    if (controls.token.is_cancelled()) {
        (void)store.take_queued_send(id);
        remove_queue_staging(*node, id);
        end_early(TransferState::of(Kind::Cancelled));
        co_return true;
    }

    // Checks and hashing block: the blocking pool runs them, one file after the other.
    auto checking = m_runtime.run_blocking([&store, &peer, &delivery] {
        return transfer::check_queued_files(store, peer, *delivery);
    });
    // A value here is the reason for a refusal, and none means that the files are in order. The
    // check runs ahead of mark_sending, so a refused row goes straight to failed.
    if (auto refused = co_await std::move(checking)) {
        (void)store.mark_send_failed(id, row_failure_text(*refused));
        end_early(TransferState::failed(std::move(*refused)));
        co_return true;
    }
    (void)store.mark_sending(id);
    events.send_queue_changed();
    // The lambda refers to delivery in this coroutine's frame, which stays in place while the
    // result is awaited.
    auto opening = m_runtime.run_blocking([&delivery] { return transfer::open_queued_files(*delivery); });
    auto prepared = co_await std::move(opening);
    if (!prepared) {
        (void)store.mark_send_failed(id, row_failure_text(prepared.error()));
        end_early(TransferState::failed(std::move(prepared.error())));
        co_return true;
    }

    const auto sizes = transfer::queued_sizes(*delivery);
    auto job = transfer::TransferJob::queued(events, node->clock(), record, sizes);
    const auto shutdown = node->shutdown_token().child();
    auto& pause = controls.pause;
    // Carried over from the row, so failed attempts of an earlier run still count.
    std::uint32_t attempts = send.info.attempts;
    // The furthest byte count an interrupted attempt has reached so far; only going beyond it
    // counts as progress.
    std::uint64_t progress_mark = 0;
    // Counts only failed reads that follow each other, since a good read sets it back to 0.
    std::uint32_t read_failures = 0;
    std::optional<TransferState> result;
    // The loop ends with either a result or this flag. Parked means that the row stays in the
    // queue for a later run, so there is no result to read.
    bool parked = false;

    // Puts the row back without counting an attempt: retry count and time go to 0 and the error
    // text is cleared, unlike the timed retry further down. The table entry is released, not
    // ended, because the transfer isn't over.
    auto park = [&] {
        (void)store.schedule_send_retry(id, 0, 0, std::nullopt);
        (void)store.wake_send_queue(peer);
        events.send_queue_changed();
        if (job.state().kind != Kind::Waiting) job.set_state(TransferState::of(Kind::Waiting));
        m_live_transfers->release_transfer(id);
        parked = true;
    };

    // Each pass checks the tokens, reads the row again, sits out a pause and then makes at most
    // one attempt.
    while (!result && !parked) {
        // Cancel is looked at before shutdown. With both set, the row is therefore removed and not
        // left in the queue.
        if (controls.token.is_cancelled()) {
            result = TransferState::of(Kind::Cancelled);
            break;
        }
        if (shutdown.is_cancelled()) {
            result = TransferState::failed(FailReason::of(FailReason::Kind::Interrupted));
            break;
        }
        // Read anew on each pass, because the row can be failed, expired or taken by others while
        // this send waits or transfers.
        auto row = store.queued_send(id);
        if (!row) {
            // A store that can't be read for a moment shouldn't cost the user the send, so the
            // read is repeated after a pause, up to row_read_retries times, before the send fails.
            if (read_failures < row_read_retries) {
                ++read_failures;
                spdlog::debug("can't read the queue item yet error=\"{}\"", row.error().message());
                auto sleeping = node->clock().sleep_for(row_read_pause);
                (void)co_await std::move(sleeping);
                continue;
            }
            result = TransferState::failed(FailReason::other("can't read the send queue: " + row.error().message()));
            break;
        }
        // The read worked but there is no row: someone took it out of the queue, which is treated
        // as a cancel.
        if (!*row) {
            result = TransferState::of(Kind::Cancelled);
            break;
        }
        const auto status = (*row)->info.status;
        // The row was given up elsewhere, so its own message becomes the reason shown for the
        // transfer.
        if (status.state == store::SendStatus::State::Failed || status.state == store::SendStatus::State::Expired) {
            result = TransferState::failed(FailReason::other(status.message));
            break;
        }
        read_failures = 0;

        auto pausing = wait_while_paused(*node, job, controls, pause, shutdown);
        if (auto ended = co_await std::move(pausing)) {
            // That wait has neither a session token nor a delay, so a wake-up handed back here
            // that isn't a cancel stands for a shutdown.
            result = *ended == Woke::Cancelled ? TransferState::of(Kind::Cancelled)
                                               : TransferState::failed(FailReason::of(FailReason::Kind::Interrupted));
            break;
        }
        // A token may have been set while the send waited. Going back to the top lets the checks
        // there choose the result before a session is used.
        if (controls.token.is_cancelled() || shutdown.is_cancelled()) continue;
        if (job.state().kind == Kind::Paused) job.set_state(TransferState::of(Kind::Running));

        // Looked up on every pass, since the peer may have reconnected with a new session. Without
        // one there is nothing to try, and parking doesn't use up an attempt.
        auto session = node->session(peer);
        if (!session) {
            park();
            break;
        }
        // A retry scheduled in an earlier pass may have left the row in another state, so it is
        // marked as sending again before the new attempt.
        if (status.state != store::SendStatus::State::Sending) {
            (void)store.mark_sending(id);
            events.send_queue_changed();
        }
        SessionOpener opener(session, stream_wrapper());
        auto attempting = transfer::send_offer_and_data(transfer::SendContext{m_runtime, node->clock(), events},
                                                        prepared->files, job, opener, controls);
        const auto outcome = co_await std::move(attempting);
        spdlog::debug("transfer attempt ended id={} outcome={}", id, (std::ostringstream() << outcome).str());
        switch (outcome.kind) {
        // Here continue acts on the loop, whose condition ends it once a result is set. Only
        // Interrupted leaves the switch with break and gets to the retry steps below.
        case SendOutcome::Kind::Done: result = TransferState::done({}); continue;
        case SendOutcome::Kind::Cancelled: result = TransferState::of(Kind::Cancelled); continue;
        case SendOutcome::Kind::Failed: result = TransferState::failed(outcome.reason); continue;
        case SendOutcome::Kind::Paused:
            // The state changes only if the table accepted the pause. The next pass then waits in
            // wait_while_paused until the flag clears.
            if (m_live_transfers->pause_transfer(id) && job.state().kind != Kind::Paused) {
                job.set_state(TransferState::of(Kind::Paused));
            }
            continue;
        case SendOutcome::Kind::Interrupted: break;
        }

        // Interrupted: a connection that just broke is given a moment to show it.
        if (session->is_live()) {
            auto grace = node->clock().sleep_for(interrupted_grace);
            (void)co_await std::move(grace);
        }
        // A lost connection isn't counted as a failed attempt. The send parks even if the old
        // session still looks live, as long as the node no longer has one for this peer.
        if (!session->is_live() || !node->session(peer)) {
            park();
            break;
        }
        // Progress earns a fresh set of attempts. If three attempts had failed and this one got
        // beyond the mark, attempts is 1 again and the next delay is the shortest.
        if (job.transfer().bytes_done > progress_mark) {
            progress_mark = job.transfer().bytes_done;
            attempts = 1;
        } else if (++attempts >= queued_max_attempts) {
            result = TransferState::failed(FailReason::other(std::string(attempts_exhausted_text)));
            break;
        }
        // The delay doubles with each attempt that got no further: attempts 1, 2 and 3 wait 1, 2
        // and 4 times the base. attempts is at least 1 here, so the subtraction can't wrap, and
        // the cap of 16 keeps the shift within 32 bits.
        const auto delay = queued_retry_base * (1u << std::min<std::uint32_t>(attempts - 1, 16));
        (void)store.schedule_send_retry(id, attempts, queue->unix_ms_now() + delay.count(),
                                        std::string(retrying_text));
        events.send_queue_changed();
        job.set_state(TransferState::of(Kind::Waiting));
        // The session's token takes part, so a lost connection cuts the wait short and the next
        // pass parks the send or finds a new session. A pause flag that lost its owner doesn't end
        // the wait.
        auto backing_off = wait_for(*node, controls, pause, shutdown, session->cancel_token(),
                                    runtime::Clock::duration(delay), false);
        const auto woke = co_await std::move(backing_off);
        // The other wake-ups set no result, so a pause change, a closed session or the end of the
        // delay all lead to another pass.
        if (woke == Woke::Cancelled) result = TransferState::of(Kind::Cancelled);
        if (woke == Woke::Shutdown) result = TransferState::failed(FailReason::of(FailReason::Kind::Interrupted));
    }
    // The steps below are for finished sends only. A parked one still needs its row and its
    // staging copy.
    if (parked) co_return true;

    switch (result->kind) {
    case Kind::Done: {
        store::TimelineEntry entry;
        entry.kind = delivery->recording ? store::TimelineKind::Recording : store::TimelineKind::File;
        entry.device_id = peer;
        entry.timestamp = unix_secs_now();
        entry.title = timeline_title(job.transfer().names);
        entry.detail = prepared->detail;
        entry.target = prepared->target;
        entry.size_bytes = job.transfer().bytes_total;
        entry.ref_id = id;
        insert_timeline(*node, std::move(entry));
        (void)store.remove_queued_send(id);
        remove_queue_staging(*node, id);
        events.send_queue_changed();
        break;
    }
    case Kind::Failed:
        // A send cut off by a shutdown isn't marked as failed, so its row stays in the queue.
        // Other failures are written to the row with their reason.
        if (result->reason.kind != FailReason::Kind::Interrupted) {
            (void)store.mark_send_failed(id, transfer::fail_reason_text(result->reason));
            events.send_queue_changed();
        }
        break;
    case Kind::Cancelled:
        (void)store.take_queued_send(id);
        remove_queue_staging(*node, id);
        // The peer is told only if it is connected now. Whether the message gets through makes no
        // difference, since the row is already gone on this side.
        if (auto live = node->session(peer)) {
            auto telling = live->send(transfer::control_message(transfer::type_cancel, id));
            (void)co_await std::move(telling);
        }
        events.send_queue_changed();
        break;
    default: break;
    }
    // The files are let go before the final state is set, so whoever reacts to that state no
    // longer finds them held here. The table entry goes last, which keeps the id known until the
    // outcome is out.
    prepared->files.clear();
    job.set_state(std::move(*result));
    m_live_transfers->end_transfer(id);
    co_return true;
}

// --- a send outside the queue ---------------------------------------------------------------------

asio::awaitable<void> FileTransfer::run_direct_send(std::shared_ptr<Node> node, DirectSend send) {
    // Differs from run_queued_send in having no row to park or count attempts in: it keeps trying,
    // with or without a session, until direct_send_window has passed without progress. The job and
    // the files live in send, which this coroutine owns.
    auto& job = send.job;
    const std::string id = job.transfer().id;
    const auto shutdown = node->shutdown_token().child();
    auto& controls = send.controls;
    auto& clock = node->clock();
    // Moves forward when an attempt transfers something and when the transfer is paused or its
    // pause flag changes.
    auto deadline = clock.now() + direct_send_window;
    NodeEvents events(*node);
    std::optional<TransferState> result;
    auto ended_by = [](Woke woke) {
        return woke == Woke::Cancelled ? TransferState::of(Kind::Cancelled)
                                       : TransferState::failed(FailReason::of(FailReason::Kind::Interrupted));
    };
    while (!result) {
        if (controls.token.is_cancelled()) {
            result = TransferState::of(Kind::Cancelled);
            break;
        }
        if (shutdown.is_cancelled()) {
            result = TransferState::failed(FailReason::of(FailReason::Kind::Interrupted));
            break;
        }
        if (controls.pause.get()) {
            if (job.state().kind != Kind::Paused) job.set_state(TransferState::of(Kind::Paused));
            auto waiting = wait_for(*node, controls, controls.pause, shutdown, std::nullopt, std::nullopt, true);
            const auto woke = co_await std::move(waiting);
            if (woke == Woke::PauseGone) {
                // There is no queue row that could still speak for this send, so the loss of its
                // pause entry counts as a cancel, unlike in wait_while_paused.
                result = TransferState::of(Kind::Cancelled);
            } else if (woke == Woke::PauseChanged) {
                // Time spent paused must not use up the window, so it starts again when the flag
                // changes.
                deadline = clock.now() + direct_send_window;
            } else {
                result = ended_by(woke);
            }
            continue;
        }
        if (job.state().kind == Kind::Paused) job.set_state(TransferState::of(Kind::Running));
        auto session = node->session(send.peer);
        if (session) {
            // Progress is measured against the start of this attempt. Going from 400 to 500 bytes
            // renews the window, while staying at 400 leaves the deadline where it was.
            const auto before = job.transfer().bytes_done;
            SessionOpener opener(session, stream_wrapper());
            auto attempting = transfer::send_offer_and_data(transfer::SendContext{m_runtime, clock, events},
                                                            send.files, job, opener, controls);
            const auto outcome = co_await std::move(attempting);
            // An interrupted attempt matches none of these four cases, so result stays empty and
            // the deadline decides whether there is another try.
            if (outcome.kind == SendOutcome::Kind::Done) result = TransferState::done({});
            if (outcome.kind == SendOutcome::Kind::Cancelled) result = TransferState::of(Kind::Cancelled);
            if (outcome.kind == SendOutcome::Kind::Failed) result = TransferState::failed(outcome.reason);
            if (outcome.kind == SendOutcome::Kind::Paused) {
                deadline = clock.now() + direct_send_window;
                if (m_live_transfers->pause_transfer(id) && job.state().kind != Kind::Paused) {
                    job.set_state(TransferState::of(Kind::Paused));
                }
                continue;
            }
            if (result) break;
            if (job.transfer().bytes_done > before) {
                deadline = clock.now() + direct_send_window;
            } else if (clock.now() >= deadline) {
                result = TransferState::failed(FailReason::of(FailReason::Kind::Unreachable));
                break;
            }
            spdlog::debug("transfer interrupted; will resume id={}", id);
        } else if (clock.now() >= deadline) {
            // The peer had no session when the window ran out. Attempts that brought no progress
            // end with the same reason above.
            result = TransferState::failed(FailReason::of(FailReason::Kind::Unreachable));
            break;
        }
        if (job.state().kind != Kind::Waiting) job.set_state(TransferState::of(Kind::Waiting));
        // The session is looked up again after each direct_send_retry, so a peer that comes back
        // is noticed within about one such delay.
        auto waiting = wait_for(*node, controls, controls.pause, shutdown, std::nullopt,
                                runtime::Clock::duration(direct_send_retry), false);
        const auto woke = co_await std::move(waiting);
        if (woke == Woke::Cancelled || woke == Woke::Shutdown) result = ended_by(woke);
    }
    // As in the queued send, the files go before the final state is set and the table entry is
    // ended last.
    send.files.clear();
    // Only a finished send gets a timeline entry. With no row to mark, a failure shows only in the
    // job's state.
    if (result->kind == Kind::Done) {
        store::TimelineEntry entry;
        entry.kind = send.kind;
        entry.device_id = send.peer;
        entry.timestamp = unix_secs_now();
        entry.title = timeline_title(job.transfer().names);
        entry.detail = send.detail;
        entry.target = send.target;
        entry.size_bytes = job.transfer().bytes_total;
        entry.ref_id = id;
        insert_timeline(*node, std::move(entry));
    }
    job.set_state(std::move(*result));
    m_live_transfers->end_transfer(id);
}

// --- photos a peer asks for ------------------------------------------------------------------------

asio::awaitable<std::expected<std::string, RequestError>> FileTransfer::send_requested_photos(
    std::shared_ptr<Node> node, DeviceId requester, std::vector<transfer::SendItem> items) {
    // The error is just a starting value, because the variable has to exist before the try block.
    // The awaited result replaces it, and an exception leaves by its own return.
    std::expected<transfer::PreparedPhotos, RequestError> prepared = std::unexpected(RequestError::internal(""));
    try {
        auto preparing = m_runtime.run_blocking([&store = node->store(), &requester, &items] {
            return transfer::prepare_requested_photos(store, requester, std::move(items));
        });
        prepared = co_await std::move(preparing);
    } catch (const std::exception& e) {
        co_return std::unexpected(RequestError::internal(e.what()));
    }
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));

    const std::string id = prepared->id;
    runtime::CancellationToken token;
    // Registered before the task starts, so a pause or cancel that names the returned id finds the
    // transfer. The table and the controls get the same token.
    auto pause = m_live_transfers->register_transfer(id, requester, false, token);
    if (!pause) co_return std::unexpected(RequestError::internal("transfer id refused"));
    // Uses the shared m_events and not a local NodeEvents, because the job lives on in the task
    // after this call has returned.
    transfer::TransferJob job(*m_events, node->clock(), std::move(prepared->record));
    job.set_state(TransferState::of(Kind::Waiting));
    DirectSend send{std::move(job),
                    std::move(prepared->prepared.files),
                    requester,
                    transfer::TransferControls{std::move(token), pause->subscribe()},
                    store::TimelineKind::Photo,
                    std::move(prepared->prepared.detail),
                    std::move(prepared->prepared.target)};
    // The task owns the send from here on. The caller gets the id without waiting for any photo to
    // be transferred.
    peer_directory(*node).spawn_task("direct send", run_direct_send(node, std::move(send)));
    co_return id;
}

namespace {

// Sends reply as the answer to request. A refusal sent this way counts as Handled too; only a
// reply that can't be sent is an error.
asio::awaitable<std::expected<session::Served, RequestError>> answer(session::Session& session,
                                                                     const protocol::Message& request,
                                                                     protocol::Message reply) {
    reply.re = request.id;
    auto sent = co_await session.send(std::move(reply));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return session::Served::Handled;
}

// The peer gets a fixed text for each kind of error. The message of an error without a case of its
// own goes to the log, not to the peer.
protocol::Message photo_refusal(const RequestError& error) {
    using Code = protocol::ErrorCode::Kind;
    switch (error.kind()) {
    case RequestError::Kind::Denied:
        return protocol::Message::error(protocol::ErrorCode(Code::Denied), "photos or files are off for this device");
    case RequestError::Kind::Unsupported:
        return protocol::Message::error(protocol::ErrorCode(Code::Unsupported), "this phone doesn't share photos");
    case RequestError::Kind::Gone:
        return protocol::Message::error(protocol::ErrorCode(Code::NotFound), "no such photo");
    case RequestError::Kind::Protocol:
        return protocol::Message::error(protocol::ErrorCode(Code::BadMessage), "invalid photo request");
    default:
        spdlog::warn("can't send a photo error={}", error.message());
        return protocol::Message::error(protocol::ErrorCode(Code::Internal), "can't send it");
    }
}

}  // namespace

asio::awaitable<std::expected<session::Served, RequestError>> FileTransfer::serve_photo_request(
    std::shared_ptr<Node> node, std::shared_ptr<session::Session> session, const protocol::Message& message) {
    // Other messages are turned away before anything is decoded or answered, so another handler
    // can still take them.
    if (message.t != "photos.get") co_return session::Served::NotHandled;
    const std::span<const std::uint8_t> body =
        message.b ? std::span<const std::uint8_t>(*message.b) : std::span<const std::uint8_t>();
    auto request = protocol::messages::decode_photo_request(body);
    // A body that can't be decoded is returned to the caller as an error, while the later refusals
    // are sent to the phone as an answer.
    if (!request) co_return std::unexpected(RequestError::protocol(request.error().text));
    const DeviceId requester = session->peer();

    auto refused = [&](RequestError error) { return answer(*session, message, photo_refusal(error)); };
    // The toggle is an optional inside a result, hence the three tests: it could be read, it is
    // set, and it is off. A toggle that was never set doesn't refuse the request here.
    if (auto stored = node->store().peer_toggle(requester, "photos"); stored && *stored && !**stored) {
        co_return co_await refused(RequestError::denied());
    }
    // Only a device with a library of its own sends photos; this PC keeps none, so a phone hears why.
    auto photos = shared_photos();
    if (!photos) co_return co_await refused(RequestError::unsupported());
    std::vector<std::string> ids;
    for (auto& id : protocol::messages::photo_request_ids(*request)) {
        // Only valid ids take up a place. If the limit were 3, the list a, invalid, b, c, d would
        // keep a, b and c.
        if (ids.size() == photos::max_photo_request_ids) break;
        if (photos::is_photo_id(id)) ids.push_back(std::move(id));
    }
    if (ids.empty()) co_return co_await refused(RequestError::protocol("no valid photo IDs"));

    std::expected<std::vector<transfer::SendItem>, RequestError> items = std::unexpected(RequestError::internal(""));
    try {
        auto finding = m_runtime.run_blocking([&photos, &ids] { return photos(ids); });
        items = co_await std::move(finding);
    } catch (const std::exception& e) {
        // Stored and answered after the block, because co_await isn't allowed inside a catch
        // handler.
        items = std::unexpected(RequestError::internal(e.what()));
    }
    if (!items) co_return co_await refused(std::move(items.error()));
    auto sending = send_requested_photos(node, requester, std::move(*items));
    auto id = co_await std::move(sending);
    if (!id) co_return co_await refused(std::move(id.error()));
    // The send has already been handed to its task, so a hold delays only the answer that carries
    // the id, not the transfer itself.
    if (const auto hold = sending_hold()) {
        auto holding = hold(*id);
        co_await std::move(holding);
    }

    cbor::Writer writer;
    // The body is a map with one entry, {"transfer": id}, which tells the phone under which id its
    // photos are sent.
    writer.map(1).key("transfer").text(*id);
    protocol::Message reply{"photos.sending"};
    reply.b = writer.take();
    co_return co_await answer(*session, message, std::move(reply));
}

// --- a phone's files stream -------------------------------------------------------------------------

asio::awaitable<void> FileTransfer::receive(TransferHandle node, DeviceId peer, session::StreamPair stream) {
    // Both references are taken before the handle is moved away. The host then owns the handle and
    // stays in this frame until the receive is over.
    auto& clock = node.clock();
    const auto& data_dir = node.store().data_dir();
    NodeReceiveHost host(std::move(node));
    // m_slots belongs to this object, so receives that run at the same time share it, while the
    // host and the context are made anew for each stream.
    transfer::ReceiveContext context{host, m_slots, m_runtime, clock, data_dir, m_receive_folder};
    auto receiving = transfer::receive_offer(context, std::move(peer), session_file_stream(std::move(stream)));
    co_await std::move(receiving);
}

std::shared_ptr<FileTransfer> install_file_transfer(Node& node, const requests::FeatureRecords& records,
                                                    runtime::Runtime& runtime, fs::path receive_folder) {
    auto files = std::make_shared<FileTransfer>(runtime, std::move(receive_folder));
    // Held weakly, so this object doesn't keep the node alive. The node must already be owned by a
    // shared_ptr, or the pointer stays empty and the methods behave as if the node were gone.
    files->m_node = node.weak_from_this();
    // Must follow the line above, as it copies m_node. In the other order it would hold an empty
    // pointer and drop every report.
    files->m_events = std::make_unique<WeakNodeEvents>(files->m_node);
    files->m_send_queue = records.send_queue;
    files->m_live_transfers = records.live_transfers;
    // Done after the members above are set, because a queue that has its file sender can start
    // handing it rows.
    records.send_queue->set_file_sender(files);
    // The current record is read, one field is replaced and the whole is written back, so services
    // installed earlier are kept.
    auto services = records.services->get();
    services.transfers = files;
    records.services->set(std::move(services));
    return files;
}

asio::awaitable<std::expected<session::Served, RequestError>> serve_photo_request(
    std::shared_ptr<Node> node, requests::FeatureRecords records, std::shared_ptr<session::Session> session,
    const protocol::Message& message) {
    // The cast gives null both when the queue has no file sender and when it has one of another
    // type; the message is then left to other handlers.
    auto files = std::dynamic_pointer_cast<FileTransfer>(records.send_queue->file_sender());
    if (!files) co_return session::Served::NotHandled;
    co_return co_await files->serve_photo_request(std::move(node), std::move(session), message);
}

asio::awaitable<void> receive_files_stream(DeviceId peer, TransferHandle node, session::StreamPair stream) {
    // Looked up first, since the handle is moved into receive below.
    auto files = node.file_transfer();
    if (!files) {
        // No file transfer on this node: said as the router says it of any stream it does not serve.
        auto refusal = protocol::Message::error(protocol::ErrorCode(protocol::ErrorCode::Kind::Unsupported),
                                                "unknown stream");
        auto out = session_file_stream(std::move(stream));
        // A failed write has no further effect here, as the stream is finished and dropped in
        // either case.
        auto writing = transfer::write_message(*out, refusal);
        (void)co_await std::move(writing);
        (void)out->finish();
        co_return;
    }
    auto receiving = files->receive(std::move(node), std::move(peer), std::move(stream));
    co_await std::move(receiving);
}

}  // namespace vellumtide::core::node
