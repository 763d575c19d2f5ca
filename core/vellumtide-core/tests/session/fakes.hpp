/*
 * Tests script the phone's side through PhoneStream and FakeLink, while the session under test
 * sees the same pipes and channels through the Link interface. What the session asks of its node
 * ends up in the public members of FakeHost, and PC actions in RecordingPcActions, where the test
 * reads it afterwards. Answers come from fields set beforehand, such as `serves`, `refusal` or
 * `store_failure`. SessionFixture ties this together: it starts a coroutine and runs the context
 * until nothing is ready, after which the recorded state can be checked. The containers have no
 * locks, so all of it has to be used from the test thread.
 */
#pragma once
// In-memory stand-ins for session tests: a connection with scriptable streams and datagrams whose phone
// side the test drives, a node that records what the session asks of it, and a fixture running one
// io_context on the test thread with a virtual clock.

#include "vellumtide/core/media/pc_media.hpp"
#include "vellumtide/core/pc_screen/screen_actions.hpp"
#include "vellumtide/core/remote/handler.hpp"
#include "vellumtide/core/remote/input_sink.hpp"
#include "vellumtide/core/session/camera_capture.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"
#include "vellumtide/core/deck/deck_actions.hpp"
#include "vellumtide/core/deck/handler.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/link.hpp"
#include "vellumtide/core/session/notification_actions.hpp"
#include "vellumtide/core/session/own_toggles.hpp"
#include "vellumtide/core/session/pc_audio.hpp"
#include "vellumtide/core/session/ringer.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/session/stream_sinks.hpp"
#include "vellumtide/core/session/webcam_mic_source.hpp"
#include "vellumtide/core/toggles/handler.hpp"
#include "vellumtide/core/wake/handler.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/channel.hpp"
#include "vellumtide/runtime/notify.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <thread>
#include <map>
#include <mutex>
#include <set>

namespace vellumtide::core::session::test {

namespace runtime = platform::runtime;
using protocol::Message;

/// One direction of a stream: bytes, an end, or a failure.
struct Pipe {
    // Bytes written but not yet read. They outlast the end markers below, because the reader looks
    // here first.
    std::deque<std::uint8_t> data;
    bool finished = false;
    bool failed = false;
    std::optional<std::uint64_t> stopped;  // receiver's stop code
    std::optional<std::uint64_t> reset;    // sender's reset code
    // Only a test sets this. To release a waiting writer it must be cleared and `changed`
    // notified; notifying alone sends the writer back to waiting.
    bool stalled = false;                  // writes wait: the reader stopped reading
    runtime::Notify changed;

    // The bytes are copied in, so the caller's buffer is free again as soon as this returns.
    void push(std::span<const std::uint8_t> bytes) {
        data.insert(data.end(), bytes.begin(), bytes.end());
        changed.notify_waiters();
    }
    void finish() {
        finished = true;
        changed.notify_waiters();
    }
    void fail() {
        failed = true;
        changed.notify_waiters();
    }
    // Hands over stored bytes before it reports a failure or the end, so data written just before
    // finish() or reset isn't lost. Zero bytes means the end of the stream, which is why callers
    // need a non-empty buffer: an empty one also gives 0.
    boost::asio::awaitable<std::expected<std::size_t, LinkError>> read_some(std::span<std::uint8_t> out) {
        while (true) {
            // Listening begins before the state is checked, so that a change between the check and
            // the wait isn't missed.
            auto listener = changed.listen();
            if (!data.empty()) {
                // Gives what fits and keeps the rest: with 10 bytes stored and room for 4, this
                // returns 4 and leaves 6 for the next call.
                const std::size_t n = std::min(out.size(), data.size());
                std::copy_n(data.begin(), n, out.begin());
                data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
                co_return n;
            }
            // Reached only when no bytes are left. A failure is checked ahead of the end, so a
            // stream that was both finished and reset reports the reset.
            if (failed || reset) co_return std::unexpected(LinkError{"stream reset"});
            if (finished) co_return std::size_t{0};
            if (!co_await listener.wait()) co_return std::unexpected(LinkError{"cancelled"});
        }
    }
};

class PipeRecv final : public RecvHalf {
public:
    explicit PipeRecv(std::shared_ptr<Pipe> pipe) : m_pipe(std::move(pipe)) {}
    boost::asio::awaitable<std::expected<std::size_t, LinkError>> read_some(std::span<std::uint8_t> buffer) override {
        // Holds the pipe in the coroutine frame. The session may destroy this half while a read is
        // waiting, and going through the member would then touch a dead object.
        auto pipe = m_pipe;
        co_return co_await pipe->read_some(buffer);
    }
    // Notes the code for the test and lets the next write on the other half fail. Nobody who is
    // already waiting is woken by it.
    void stop(std::uint64_t code) override { m_pipe->stopped = code; }

private:
    std::shared_ptr<Pipe> m_pipe;
};

class PipeSend final : public SendHalf {
public:
    explicit PipeSend(std::shared_ptr<Pipe> pipe) : m_pipe(std::move(pipe)) {}
    boost::asio::awaitable<std::expected<void, LinkError>> write(std::span<const std::uint8_t> bytes) override {
        // As in PipeRecv, the local copy keeps the pipe alive if this half is destroyed while the
        // write is held up.
        auto pipe = m_pipe;
        while (pipe->stalled) {
            auto listener = pipe->changed.listen();
            // Looks again after listening has begun, so a stall that has just been lifted doesn't
            // lead to a wait with no one left to end it.
            if (!pipe->stalled) break;
            if (!co_await listener.wait()) co_return std::unexpected(LinkError{"cancelled"});
        }
        // Checked after the stall is over, so a stream that failed or was stopped in the meantime
        // takes no more bytes.
        if (pipe->failed || pipe->stopped) co_return std::unexpected(LinkError{"stream stopped"});
        pipe->push(bytes);
        co_return std::expected<void, LinkError>{};
    }
    std::expected<void, LinkError> finish() override {
        m_pipe->finish();
        return {};
    }
    // Doesn't discard what was already written: the reader gets those bytes first and the "stream
    // reset" error afterwards.
    void reset(std::uint64_t code) override {
        m_pipe->reset = code;
        m_pipe->changed.notify_waiters();
    }
    void set_priority(int value) override { priority = value; }
    int priority = 0;

private:
    std::shared_ptr<Pipe> m_pipe;
};

/// The phone's end of one stream.
struct PhoneStream {
    // Shared with the halves from pc_side(), so the phone can go on reading and writing after the
    // session has dropped its end.
    std::shared_ptr<Pipe> to_pc = std::make_shared<Pipe>();
    std::shared_ptr<Pipe> from_pc = std::make_shared<Pipe>();

    // The directions cross over: what the PC sends goes into from_pc, and what it receives comes
    // from to_pc. Each call makes new halves on the same two pipes, so two pairs would compete for
    // the same bytes.
    [[nodiscard]] StreamPair pc_side() const {
        return StreamPair{std::make_unique<PipeSend>(from_pc), std::make_unique<PipeRecv>(to_pc)};
    }
    void write_raw(std::span<const std::uint8_t> bytes) const { to_pc->push(bytes); }
    void write(const Message& message) const {
        // Adds the same length prefix as the real protocol, so the session's frame reader is
        // exercised too. The result is used unchecked, which suits messages small enough to be
        // framed.
        auto framed = protocol::frame::encode(message.encode());
        write_raw(*framed);
    }
    /// Every whole message the PC has written so far (consumed).
    [[nodiscard]] std::vector<Message> take_written() const {
        std::vector<Message> out;
        // The method is const and still consumes data, because constness of the pointer doesn't
        // extend to the pipe it points to.
        auto& d = from_pc->data;
        while (!d.empty()) {
            std::uint64_t length = 0;
            std::size_t i = 0;
            for (; i < d.size() && i < 4; ++i) {
                // The length comes in groups of seven bits, lowest first, and a set high bit means
                // another byte follows. For AC 02 that is 44 + (2 << 7) = 300, with `i` left at 1,
                // the index of the last length byte.
                length |= static_cast<std::uint64_t>(d[i] & 0x7f) << (7 * i);
                if ((d[i] & 0x80) == 0) break;
            }
            // Stops when the prefix or the body is still incomplete and leaves the bytes for a
            // later call. With a length of 300 and a two-byte prefix, 302 bytes must be there.
            if (i == d.size() || d.size() < i + 1 + length) break;
            std::vector<std::uint8_t> body(d.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                           d.begin() + static_cast<std::ptrdiff_t>(i + 1 + length));
            // Removed before decoding, so a message that can't be decoded fails the test once and
            // the loop still moves on to the next.
            d.erase(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(i + 1 + length));
            auto message = Message::decode(body);
            EXPECT_TRUE(message.has_value());
            if (message) out.push_back(std::move(*message));
        }
        return out;
    }
};

class FakeLink final : public Link {
public:
    // The two ends of a channel are created together, so they are moved into optionals here
    // instead of being initialised as members one by one. Unbounded channels let the phone's side
    // send without waiting for the session.
    FakeLink() {
        auto [tx, rx] = runtime::make_unbounded_channel<StreamPair>();
        m_incoming_tx.emplace(std::move(tx));
        m_incoming_rx.emplace(std::move(rx));
        auto [dtx, drx] = runtime::make_unbounded_channel<std::vector<std::uint8_t>>();
        m_datagram_tx.emplace(std::move(dtx));
        m_datagram_rx.emplace(std::move(drx));
    }

    // Phone side.
    PhoneStream phone_open_stream() {
        // The pair queued for accept_bi() and the stream returned to the test share their pipes,
        // so the test can write before or after the session accepts it.
        PhoneStream stream;
        (void)m_incoming_tx->try_send(stream.pc_side());
        return stream;
    }
    void phone_send_datagram(std::vector<std::uint8_t> bytes) { (void)m_datagram_tx->try_send(std::move(bytes)); }
    /// Streams the PC opened, in order.
    std::vector<PhoneStream> opened;
    std::vector<std::vector<std::uint8_t>> datagrams_sent;
    // Holds only closes asked for by the PC. A connection ended through lose() doesn't appear
    // here, so tests can tell the two apart.
    std::vector<std::pair<std::uint64_t, std::string>> closes;
    std::uint64_t rx_bytes = 0;
    std::vector<LinkPath> link_paths;
    std::optional<std::chrono::nanoseconds> link_rtt;

    boost::asio::awaitable<std::expected<StreamPair, LinkError>> open_bi() override {
        if (m_reason) co_return std::unexpected(LinkError{*m_reason});
        PhoneStream stream;
        // Stores a copy that shares the pipes with the pair returned below, so whatever the
        // session writes later can be read through this entry.
        opened.push_back(stream);
        co_return stream.pc_side();
    }
    boost::asio::awaitable<std::expected<StreamPair, LinkError>> accept_bi() override {
        // Waits for a stream from the phone or for the connection to end, whichever is first. The
        // token is what frees a session waiting here when close() or lose() is called.
        auto next = co_await m_incoming_rx->receive(m_closed);
        if (!next) co_return std::unexpected(LinkError{"connection lost"});
        co_return std::move(*next);
    }
    std::expected<void, LinkError> send_datagram(std::span<const std::uint8_t> bytes) override {
        // Datagrams are refused once the connection has ended, so `datagrams_sent` holds only what
        // left while it was up.
        if (m_reason) return std::unexpected(LinkError{"connection lost"});
        datagrams_sent.emplace_back(bytes.begin(), bytes.end());
        return {};
    }
    boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, LinkError>> read_datagram() override {
        auto next = co_await m_datagram_rx->receive(m_closed);
        if (!next) co_return std::unexpected(LinkError{"connection lost"});
        co_return std::move(*next);
    }
    void close(std::uint64_t code, std::string reason) override {
        // The first ending wins: a second close, or one after lose(), neither changes the reason
        // nor adds to `closes`.
        if (m_reason) return;
        closes.emplace_back(code, reason);
        // Set before the token is cancelled, because waiters woken by it read the reason. For a
        // reason of "bye" the text is "closed by application: bye".
        m_reason = "closed by application: " + reason;
        m_closed.cancel();
    }
    /// The phone or the network ends the connection.
    void lose(std::string reason) {
        if (m_reason) return;
        m_reason = std::move(reason);
        m_closed.cancel();
    }
    std::optional<std::string> close_reason() const override { return m_reason; }
    boost::asio::awaitable<std::string> closed() override {
        // Returns only after close() or lose(), both of which have filled in the reason by then.
        co_await m_closed.cancelled();
        co_return m_reason.value_or("");
    }
    std::optional<std::chrono::nanoseconds> rtt() const override { return link_rtt; }
    std::uint64_t received_bytes() const override { return rx_bytes; }
    std::vector<LinkPath> paths() const override { return link_paths; }

private:
    std::optional<runtime::Sender<StreamPair>> m_incoming_tx;
    std::optional<runtime::Receiver<StreamPair>> m_incoming_rx;
    std::optional<runtime::Sender<std::vector<std::uint8_t>>> m_datagram_tx;
    std::optional<runtime::Receiver<std::vector<std::uint8_t>>> m_datagram_rx;
    runtime::CancellationToken m_closed;
    // Empty while the connection is up, so it serves as the open flag as well as the text of the
    // ending.
    std::optional<std::string> m_reason;
};

/// The in-memory PC: records every action it is asked for, in order, with its main argument; with a refusal
/// set, answers each fallible action with it. `threads` records where each action ran.
class RecordingPcActions final : public Ringer,
                                 public ClipboardWriter,
                                 public NotificationActions,
                                 public WebcamMicSource,
                                 public CameraCapture,
                                 public OwnToggles,
                                 public remote::InputSink,
                                 public pc_screen::ScreenActions,
                                 public DeckPcActions,
                                 public PcAudio,
                                 public media::PcMedia {
public:
    std::vector<std::string> calls;
    // Has one entry for each entry in `calls`, at the same index, so a test can check which thread
    // ran a given action.
    std::vector<std::thread::id> threads;
    std::optional<std::string> refusal;
    // Notification actions and media commands report their own failure types, so `refusal` has no
    // effect on them and each has a field of its own.
    std::optional<NotificationActionFailure> notification_failure;
    std::optional<media::CommandFailure> media_failure;
    /// Set to make an action throw, as a crashed blocking task would.
    bool throw_instead = false;
    // Remote input is kept whole here, because its line in `calls` gives just the name of the
    // action.
    std::vector<protocol::RemoteInput> inputs;
    std::vector<protocol::WebcamStart> webcam_options;

    // Actions that return nothing are only recorded. A refusal can't reach their caller, though
    // throw_instead still can.
    void stop_mirror(const protocol::DeviceId&, std::uint32_t session) override {
        record("stop_mirror " + std::to_string(session));
    }
    std::expected<void, std::string> ring() override {
        record("ring");
        return answer();
    }
    std::expected<void, std::string> stop_ring() override {
        record("stop_ring");
        return answer();
    }
    std::expected<void, std::string> write_clipboard_text(std::string text, std::optional<std::string> html,
                                                          std::optional<std::string> rtf) override {
        // Records the length and not the text: five bytes with an HTML form give "clipboard 5
        // html".
        record("clipboard " + std::to_string(text.size()) + (html ? " html" : "") + (rtf ? " rtf" : ""));
        return answer();
    }
    std::expected<void, NotificationActionFailure> dismiss_notification(std::string key) override {
        record("dismiss " + key);
        if (notification_failure) return std::unexpected(*notification_failure);
        return {};
    }
    std::expected<void, NotificationActionFailure> notification_action(std::string key, std::string action,
                                                                       std::optional<std::string> reply) override {
        record("action " + key + " " + action + (reply ? " reply " + std::to_string(reply->size()) : ""));
        if (notification_failure) return std::unexpected(*notification_failure);
        return {};
    }
    std::expected<void, std::string> start_webcam(const protocol::DeviceId&, protocol::WebcamStart options) override {
        record("start_webcam");
        // Comes after record(), so with throw_instead set the call is listed but its options are
        // not.
        webcam_options.push_back(options);
        return answer();
    }
    void stop_webcam(const protocol::DeviceId&) override { record("stop_webcam"); }
    void request_webcam_keyframe(const protocol::DeviceId&) override { record("webcam_keyframe"); }
    std::expected<void, std::string> start_mic(const protocol::DeviceId&) override {
        record("start_mic");
        return answer();
    }
    void stop_mic(const protocol::DeviceId&) override { record("stop_mic"); }
    std::expected<void, std::string> start_camera_capture(const protocol::DeviceId&, std::string request_id,
                                                          protocol::CaptureMode mode) override {
        record("start_capture " + request_id + " " + std::string(protocol::to_string(mode)));
        return answer();
    }
    void cancel_camera_capture(const protocol::DeviceId&, std::string request_id) override {
        record("cancel_capture " + request_id);
    }
    std::expected<void, std::string> remote_input(const protocol::DeviceId&, protocol::RemoteInput event) override {
        record("remote_input");
        inputs.push_back(std::move(event));
        return answer();
    }
    std::expected<void, std::string> lock_or_sleep(PowerAction action) override {
        record(action == PowerAction::Lock ? "lock" : "sleep");
        return answer();
    }
    std::expected<void, std::string> open_link(const protocol::DeviceId&, std::string url) override {
        record("open " + url);
        return answer();
    }
    std::expected<void, std::string> run_deck_tile(const protocol::DeviceId&, std::string tile,
                                                   std::string kind) override {
        record("run_tile " + tile + " " + kind);
        return answer();
    }
    std::expected<void, std::string> set_pc_audio(const protocol::DeviceId&, std::optional<std::uint8_t> volume,
                                                  std::optional<bool> muted) override {
        // A dash stands for a value that wasn't given: a volume of 40 alone is "pc_audio 40 -",
        // and muting alone is "pc_audio - mute".
        record("pc_audio " + (volume ? std::to_string(*volume) : std::string("-")) + " " +
               (muted ? (*muted ? "mute" : "unmute") : "-"));
        return answer();
    }
    std::expected<void, media::CommandFailure> media_command(const std::string& player, media::Action action,
                                                             std::optional<std::uint64_t> position) override {
        // The position is appended only when there is one, so a command without it ends at the
        // action word.
        record("media " + player + " " + std::string(media::word_of(action)) +
               (position ? " " + std::to_string(*position) : ""));
        if (media_failure) return std::unexpected(*media_failure);
        return {};
    }
    std::expected<void, std::string> show_watch_offer(const protocol::DeviceId&, const std::string& player,
                                                      const std::optional<std::string>& title,
                                                      const std::optional<protocol::MediaWatchFile>& file) override {
        record("watch " + player + " " + title.value_or("-") +
               (file ? " " + file->name + " " + std::to_string(file->size) : ""));
        return answer();
    }
    // The value to set is ignored and unnamed here, so tests can check which toggle was asked for
    // but not its new state.
    std::expected<void, std::string> set_phone_toggle(std::string id, protocol::PhoneToggleValue) override {
        record("set_toggle " + id);
        return answer();
    }

private:
    // Runs before any refusal or exception, so `calls` lists attempts and not successes.
    void record(std::string call) {
        calls.push_back(std::move(call));
        threads.push_back(std::this_thread::get_id());
        if (throw_instead) throw std::runtime_error("crashed");
    }
    std::expected<void, std::string> answer() const {
        // The refusal stays in force for each later action until the test clears it.
        if (refusal) return std::unexpected(*refusal);
        return {};
    }
};

/// A node that records what sessions ask of it. The session-table lock is the order of calls here. It is its own
/// toggle, remote-input, deck, wake, family and stream handler; a derived fake adds itself for more in `handlers`.
class FakeHost : public SessionHost,
                 public toggles::ToggleHandler,
                 public remote::RemoteInputHandler,
                 public deck::DeckHandler,
                 public wake::WakeHandler,
                 public FamilyHandler,
                 public StreamHandler,
                 public PhoneAudioSink {
public:
    // Registers the host as handler for its own interfaces. The pointers refer to this very
    // object, so a copy of the host would still send its calls to the original.
    FakeHost() {
        handlers.toggles = this;
        handlers.remote_input = this;
        handlers.deck = this;
        handlers.wake = this;
        handlers.families = this;
        handlers.streams = this;
        handlers.phone_audio = this;
    }
    FeatureHandlers handlers;
    bool allowed = true;
    bool paired = true;
    // The session that counts as current. It starts as null, so a test must set it before
    // retire_session() can succeed.
    const Session* registered = nullptr;
    std::vector<std::string> log;  // ordered record of retire/wake/publish calls
    std::vector<std::optional<PeerStatus>> statuses;
    std::vector<std::size_t> pending_at_retire;
    std::vector<SessionEvent> events;
    std::set<std::string, std::less<>> capabilities;
    std::vector<protocol::DeviceId> forgotten;
    // Must be declared before `parts`, which is built from it: members are initialised in the
    // order of their declaration.
    std::shared_ptr<RecordingPcActions> actions = std::make_shared<RecordingPcActions>();
    std::shared_ptr<ActionParts> parts =
        parts_of<Ringer, ClipboardWriter, NotificationActions, WebcamMicSource, CameraCapture, OwnToggles,
                 remote::InputSink, pc_screen::ScreenActions, DeckPcActions, PcAudio, media::PcMedia>(actions);
    std::map<std::array<std::uint8_t, 6>, protocol::PcWakeInfo> wake_data;
    std::vector<std::pair<std::array<std::uint8_t, 6>, std::optional<std::string>>> magic_packets;
    std::vector<std::pair<Family, std::string>> offered;
    // A family without an entry is answered NotHandled, so by default the host serves nothing.
    std::map<Family, Served> serves;
    std::map<StreamRoute, StreamConsumer> consumers;
    std::vector<std::vector<std::uint8_t>> remote_datagrams;
    std::vector<PhoneAudio> sound;
    std::optional<Message> deck_layout;
    std::optional<Message> audio_state;
    /// Set to make a limited handler wait until notified (so requests pile up).
    runtime::Notify* hold_families = nullptr;

    bool connection_allowed(const Session&) override { return allowed; }
    void publish_session_link(const Session& session) override {
        log.push_back("publish " + std::to_string(session.rtt_ms()));
    }
    bool is_paired(const protocol::DeviceId&) override { return paired; }
    bool retire_session(const Session& session, std::optional<PeerStatus> offline) override {
        // Only the registered session may be retired. Success clears the registration, so a second
        // attempt, or one by a session already replaced, is logged as "retire refused" and leaves
        // the statuses alone.
        if (registered != &session) {
            log.push_back("retire refused");
            return false;
        }
        registered = nullptr;
        // Taken at the moment of retiring, so a test can tell whether requests were still waiting
        // for answers then.
        pending_at_retire.push_back(session.pending_count());
        statuses.push_back(offline);
        log.push_back("retire");
        return true;
    }
    void wake_send_queue(const protocol::DeviceId&) override { log.push_back("wake send queue"); }
    void emit(SessionEvent event) override { events.push_back(std::move(event)); }
    bool has_capability(std::string_view name) override { return capabilities.contains(name); }
    boost::asio::awaitable<std::expected<void, RequestError>> forget_peer(protocol::DeviceId peer) override {
        forgotten.push_back(peer);
        co_return std::expected<void, RequestError>{};
    }
    const ActionParts& action_parts() override { return *parts; }
    boost::asio::awaitable<void> run_blocking(std::function<void()> work) override {
        // Runs on the calling thread before the coroutine goes on. Work that is meant to block is
        // thus over by the time the caller resumes, and an exception from it goes straight to the
        // caller.
        work();
        co_return;
    }
    void post_blocking(std::function<void()> work) override { work(); }
    std::optional<protocol::PcWakeInfo> paired_pc_wake_data(const std::array<std::uint8_t, 6>& mac) override {
        auto it = wake_data.find(mac);
        if (it == wake_data.end()) return std::nullopt;
        return it->second;
    }
    std::expected<void, RequestError> store_peer_wake_data(const protocol::DeviceId& peer,
                                                           const std::optional<protocol::PcWakeInfo>& wake) override {
        // Keeps an entry even when no wake data is given, so "stored as empty" can be told apart
        // from "not stored".
        stored_wake[peer] = wake;
        return {};
    }
    void send_magic_packet(const std::array<std::uint8_t, 6>& mac, std::optional<std::string> broadcast) override {
        magic_packets.emplace_back(mac, std::move(broadcast));
    }
    std::map<protocol::DeviceId, std::optional<protocol::PcWakeInfo>> stored_wake;
    std::map<protocol::DeviceId, protocol::DeviceInfo> stored_infos;
    // Fails both update_peer_info() and set_peer_caps() until it is cleared. Wake data is stored
    // regardless.
    std::optional<RequestError> store_failure;
    std::vector<std::pair<std::optional<std::set<std::string>>, std::optional<protocol::PowerLevel>>> stored_caps;
    int capability_refreshes = 0;
    int toggle_refreshes = 0;
    bool keep_peer_info = true;  // false: the phone is not paired, nothing is kept

    std::expected<void, RequestError> update_peer_info(const protocol::DeviceId& peer,
                                                       const protocol::DeviceInfo& info) override {
        if (store_failure) return std::unexpected(*store_failure);
        // With keep_peer_info off the call still succeeds but nothing is kept, so a later
        // stored_peer_info() finds no entry.
        if (keep_peer_info) stored_infos[peer] = info;
        return {};
    }
    std::optional<protocol::DeviceInfo> stored_peer_info(const protocol::DeviceId& peer) override {
        auto it = stored_infos.find(peer);
        if (it == stored_infos.end()) return std::nullopt;
        return it->second;
    }
    std::expected<void, RequestError> set_peer_caps(const protocol::DeviceId&,
                                                    const std::optional<std::set<std::string>>& caps,
                                                    std::optional<protocol::PowerLevel> power) override {
        // Checked before recording, so `stored_caps` holds only updates that went through.
        if (store_failure) return std::unexpected(*store_failure);
        stored_caps.emplace_back(caps, power);
        return {};
    }
    void refresh_capabilities(const protocol::DeviceId&) override { ++capability_refreshes; }
    boost::asio::awaitable<void> refresh_phone_toggles(std::shared_ptr<Session>) override {
        ++toggle_refreshes;
        co_return;
    }
    boost::asio::awaitable<std::expected<Served, RequestError>> serve(SessionHost&, Family family,
                                                                      std::shared_ptr<Session> session,
                                                                      const Message& message) override {
        // Recorded before anything is decided, so the list shows each family that was asked,
        // including those that didn't handle the message.
        offered.emplace_back(family, message.t);
        auto it = serves.find(family);
        if (it == serves.end()) co_return Served::NotHandled;
        // Only families with an entry are held up. `message` is a reference and `it` points into
        // `serves`, so the caller must keep the message alive and the entry must not be erased
        // during the wait.
        if (hold_families != nullptr) (void)co_await hold_families->wait();
        // The entry is read after the wait, so a test may still change the outcome while requests
        // are held. A message without an id is handled silently.
        if (it->second == Served::Handled && message.id) {
            Message ok{"ok"};
            ok.re = message.id;
            auto sent = co_await session->send(std::move(ok));
            // A send fails when the session has ended, and the error is passed on instead of
            // claiming the message was handled.
            if (!sent) co_return std::unexpected(sent.error());
        }
        co_return it->second;
    }
    StreamConsumer stream_consumer(StreamRoute route) override {
        auto it = consumers.find(route);
        return it == consumers.end() ? StreamConsumer{} : it->second;
    }
    const FeatureHandlers& features() override { return handlers; }
    void push(PhoneAudio chunk) override { sound.push_back(std::move(chunk)); }
    void handle_remote_datagram(SessionHost&, const protocol::DeviceId&, std::span<const std::uint8_t> bytes) override {
        remote_datagrams.emplace_back(bytes.begin(), bytes.end());
    }
    /// Whether the phone counts as linked over USB through the session asking.
    bool usb_linked = false;
    std::vector<std::pair<std::optional<std::uint64_t>, protocol::ElevatedUsbRequest>> elevated_starts;
    bool start_elevated_usb(std::shared_ptr<Session>, std::optional<std::uint64_t> request_id,
                            protocol::ElevatedUsbRequest request) override {
        // Without a link the request isn't recorded. The false result is what the handler turns
        // into its "isn't connected" refusal.
        if (!usb_linked) return false;
        elevated_starts.emplace_back(request_id, std::move(request));
        return true;
    }
    std::optional<Message> deck_layout_message() override { return deck_layout; }
    std::optional<Message> pc_audio_state_message() override { return audio_state; }
};

// Gives the same id on each call, so tests can compare it with what the host recorded without
// keeping a copy.
inline protocol::DeviceId test_peer() {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(7);
    return *protocol::DeviceId::from_bytes(bytes);
}

/// One io_context on the test thread and a virtual clock.
class SessionFixture : public ::testing::Test {
public:
    boost::asio::io_context context;
    runtime::VirtualClock clock;
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();

    // Each session made in a test shares the fixture's one link and clock. The clock is passed by
    // address, so a session must not use it after the fixture is gone.
    Session::Created make_session() {
        Session::Config config;
        config.link = link;
        config.peer = test_peer();
        config.clock = &clock;
        return Session::create(std::move(config));
    }
    void settle() { runtime::run_until_idle(context); }
    void advance(std::chrono::milliseconds delta) {
        // Lets the coroutines run while the clock moves, so that a timer started by one that has
        // just woken can still fall within the same step.
        clock.advance(delta, [this] { settle(); });
        settle();
    }
    /// Starts `task` and lets it run until it waits.
    template <class T>
    std::shared_ptr<std::optional<T>> start(boost::asio::awaitable<T> task) {
        // Shared with the completion handler, because a task that is still waiting finishes after
        // start() has returned and needs a place for its result. Until then the optional stays
        // empty, which is how callers recognise an unfinished task.
        auto result = std::make_shared<std::optional<T>>();
        boost::asio::co_spawn(context, std::move(task), [result](std::exception_ptr error, T value) {
            // Rethrown from the handler, the exception comes out of the context's run and so out
            // of settle(). It fails the test instead of vanishing with the coroutine.
            if (error) std::rethrow_exception(error);
            result->emplace(std::move(value));
        });
        settle();
        return result;
    }
    std::shared_ptr<bool> start_void(boost::asio::awaitable<void> task) {
        // A task without a result needs only a flag: false after the call means it is still
        // waiting, and the flag turns true if a later settle() lets it finish.
        auto done = std::make_shared<bool>(false);
        boost::asio::co_spawn(context, std::move(task), [done](std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
            *done = true;
        });
        settle();
        return done;
    }
};

/// A CBOR map body from (key, unsigned) pairs, or any writer callback.
inline std::vector<std::uint8_t> body(const std::function<void(protocol::cbor::Writer&)>& fill) {
    protocol::cbor::Writer writer;
    // The callback must announce its own sizes, for example map(1) before a single key. It runs
    // before body() returns, so it may capture the caller's locals by reference.
    fill(writer);
    return writer.take();
}

// Leaving out the id makes a message that can't be matched to a reply, and leaving out the body
// sends none at all, which is not the same as an empty map.
inline Message make_message(std::string t, std::optional<std::uint64_t> id = std::nullopt,
                            std::optional<std::vector<std::uint8_t>> b = std::nullopt) {
    Message message{std::move(t)};
    message.id = id;
    message.b = std::move(b);
    return message;
}

}  // namespace vellumtide::core::session::test
