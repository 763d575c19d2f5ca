/*
 * Plays the phone's end of a session with the PC. Connecting dials the PC and swaps hellos, then
 * starts three coroutines that answer the control stream, serve the streams the PC opens and take
 * in its sound datagrams; what they see goes out as text lines through `emit`. The public methods
 * run on the caller's thread and hand their network work to the same runtime, sharing one State
 * with the coroutines. The connection and control stream must be in place before the loops start,
 * and the destructor depends on its order: sources stopped, last messages delivered, then the
 * close.
 */
#include "link.hpp"

#include "files.hpp"
#include "camera_source.hpp"
#include "mirror_source.hpp"
#include "storage.hpp"

#include "vellumtide/core/node/hello.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/runtime/cancellation.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/semaphore.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include "vellumtide/protocol/video.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <numbers>

namespace vellumtide::scripted_phone {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
namespace runtime = platform::runtime;
using protocol::Message;

// The long-running coroutines hold this by shared pointer, so it stays valid for a coroutine that
// outlasts the destructor's bounded waits. `config`, `emit`, `mirror`, `camera`, `connection` and
// `control` are set before the loops are spawned, which is why the loops read them without a lock.
struct Link::State {
    std::optional<p2p::Endpoint> endpoint;
    std::optional<p2p::Connection> connection;
    std::optional<p2p::BiStream> control;
    LinkConfig config;
    Emit emit;
    runtime::CancellationToken stop;
    // The tones playing now, each ended by `tones_stop` (a child of `stop`, made again once it ended them).
    std::mutex tones_mutex;
    // Must stay declared after `stop`: members are initialised in declaration order and this one
    // is made from it. Cancelling `stop` ends the tones too, while cancelling this one leaves the
    // session running.
    runtime::CancellationToken tones_stop{stop.child()};
    // One future per tone started; guarded by `tones_mutex`, as is the replacement of
    // `tones_stop`.
    std::vector<std::future<void>> tones_done;
    // One writer at a time: the script's sends and the reader's answers share the control stream.
    runtime::Semaphore writing{1};
    // Ids of the script's own requests, counted from 1. An id is used up even when the write that
    // follows fails.
    std::atomic<std::uint64_t> next_id{1};
    // Set when the control reader ends, which can happen while the connection itself still stands;
    // live() checks both.
    std::atomic<bool> closed{false};

    // Guards `answers` and `capture`, which the script's thread changes while the reader looks
    // them up.
    mutable std::mutex mutex;
    // Keyed by message type. The transparent std::less<> lets the reader look up a string view
    // without building a string. An entry stays after use, so it answers later messages of its
    // type too.
    std::map<std::string, Canned, std::less<>> answers;
    std::optional<std::future<void>> reader_done;
    std::optional<std::future<void>> streams_done;
    std::unique_ptr<MirrorSources> mirror;
    std::unique_ptr<CameraSources> camera;
    std::optional<std::future<void>> datagrams_done;
    // Sent for a "camera.capture.request"; while it is empty, such a request gets its ordinary
    // answer and no picture.
    std::optional<CapturePicture> capture;

    // The PC's sound as it arrives: the left channel of the latest half second, then reported and started over.
    std::mutex heard_mutex;
    // One sample per frame whatever the channel count, so a length of `heard_rate` / 2 is half a
    // second for mono and stereo alike.
    std::vector<std::int16_t> heard;
    std::uint32_t heard_rate = 0;
    // This count and the next run over the whole session; a report does not reset them.
    std::uint64_t heard_datagrams = 0;
    std::uint64_t heard_messages = 0;
};

namespace {

constexpr auto connect_limit = std::chrono::seconds(20);
// Used twice when the Link goes: for the PC's receipt of the control stream, then for the end of
// the reader.
constexpr auto farewell_limit = std::chrono::seconds(10);

/// The message as one line: type, id, re, then the body as JSON (null without one).
std::string describe(const Message& message) {
    std::string line = message.t;
    if (message.id) line += " id=" + std::to_string(*message.id);
    if (message.re) line += " re=" + std::to_string(*message.re);
    if (!message.b) return line + " null";
    auto body = to_json(*message.b);
    // The replace handler matters: by default dump() throws on a string that is not valid UTF-8,
    // and one odd message from the PC would then end the reader. A message of type "x" with id 7
    // and no body reads "x id=7 null".
    return line + " " + (body ? body->dump(-1, ' ', false, Json::error_handler_t::replace) : "unreadable");
}

/// A continuity-camera capture stream: the header, the metadata, the picture's bytes unframed; then the PC's
/// one reply frame, as a line.
asio::awaitable<std::expected<std::string, std::string>> write_capture(p2p::Connection& connection,
                                                                      std::string request_id, std::string mode,
                                                                      CapturePicture picture) {
    auto opened = co_await connection.open_bi();
    if (!opened) co_return std::unexpected("can't open a stream: " + opened.error().text);
    auto& stream = *opened;
    protocol::cbor::Writer header_body;
    header_body.map(3).key("svc").text("camera").key("op").text("result").key("v").uint(1);
    Message header{"stream"};
    header.b = header_body.take();
    protocol::cbor::Writer meta_body;
    // The count goes out ahead of the entries, so it has to match the number of keys below; a
    // field added here needs the count raised. "size" is the announced value when the script set
    // one, which may differ from the bytes really sent.
    meta_body.map(5)
        .key("request_id").text(request_id)
        .key("mode").text(mode)
        .key("size").uint(picture.announced.value_or(picture.bytes.size()))
        .key("file_name").text(picture.name)
        .key("mime").text(picture.mime);
    Message meta{"camera.capture.meta"};
    meta.b = meta_body.take();
    for (const auto& message : {header, meta}) {
        const auto bytes = message.encode();
        auto written = co_await protocol::frame::write_frame(stream.send, std::span<const std::uint8_t>(bytes));
        if (!written) co_return std::unexpected(written.error().message());
    }
    if (!picture.bytes.empty()) {
        // A PC that refused already stops reading: the write may fail, the reply still comes.
        (void)co_await stream.send.write(picture.bytes);
    }
    // With `hold` the stream is left unfinished, so the PC sees no end after the last byte while
    // this side already waits for the reply.
    if (!picture.hold) (void)stream.send.finish();
    auto frame = co_await protocol::frame::read_frame(stream.recv);
    // Two cases end here: a read that failed, and a stream that ended cleanly without a frame,
    // which read_frame gives as an empty optional.
    if (!frame || !*frame) co_return std::unexpected(std::string("no reply"));
    auto reply = Message::decode(**frame);
    if (!reply) co_return std::unexpected(std::string("unreadable reply"));
    co_return describe(*reply);
}

// Writes one frame on the control stream. The permit is held until the coroutine returns, so two
// frames can't interleave their bytes. `control` must be filled, which holds once dial() has
// succeeded.
asio::awaitable<std::expected<void, std::string>> write_locked(Link::State& state, const Message& message) {
    auto permit = co_await state.writing.acquire();
    if (!permit) co_return std::unexpected(std::string("stopped"));
    const auto bytes = message.encode();
    auto written = co_await protocol::frame::write_frame(state.control->send, std::span<const std::uint8_t>(bytes));
    if (!written) co_return std::unexpected(written.error().message());
    co_return std::expected<void, std::string>{};
}

/// The heartbeat's answer: a pong with the ping's time.
Message pong(const Message& ping) {
    // Stays 0 when the ping has no body, no "ts" or one that is not an unsigned integer; the pong
    // goes out all the same.
    std::uint64_t ts = 0;
    if (ping.b) {
        protocol::cbor::Reader reader(*ping.b);
        if (auto map = reader.enter_map(); map) {
            while (reader.has_next(*map).value_or(false)) {
                auto key = reader.read_key();
                if (key && *key == "ts") {
                    ts = reader.read_uint().value_or(0);
                } else if (!key || !reader.skip()) {
                    // After a failed key or skip the reader's position means nothing, so the loop
                    // ends with the time found so far.
                    break;
                }
            }
        }
    }
    protocol::cbor::Writer body;
    body.map(1).key("ts").uint(ts);
    Message reply{"pong"};
    reply.re = ping.id;
    reply.b = body.take();
    return reply;
}

bool hear_message(Link::State& state, const Message& message);

// Reads the control stream frame by frame until it ends, an answer can't be written or `stop` is
// cancelled. For one message the order is fixed: report, answer, then whatever the message starts
// (screen, camera or picture). The answer is written before the next frame is read, so answers
// leave in the order the requests came.
asio::awaitable<void> read_loop(std::shared_ptr<Link::State> state) {
    auto& stream = *state->control;
    std::string end = "the PC closed the control stream";
    while (!state->stop.is_cancelled()) {
        auto frame = co_await protocol::frame::read_frame(stream.recv);
        if (!frame) {
            end = frame.error().message();
            break;
        }
        if (!*frame) break;
        auto message = Message::decode(**frame);
        if (!message) {
            state->emit("bad-message " + message.error().message());
            // Framing is still intact after a message that does not decode, so the next frame can
            // be read as usual.
            continue;
        }
        // Stays empty for a message without an id: there is nothing for an answer's `re` to refer
        // to.
        std::optional<Message> answer;
        if (message->t == "ping") {
            // The heartbeat is answered, not reported: it would drown what the PC says. A ping stamped 0 is the
            // PC's check of the session after a change of its network, which is reported.
            if (message->id) answer = pong(*message);
            if (message->b) {
                const auto body = to_json(*message->b);
                if (body && body->is_object() && body->contains("ts") && body->at("ts") == 0)
                    state->emit("recv " + describe(*message));
            }
        } else if (message->t == "audio.pcm" && !message->id) {
            // Sound is summed up, not reported chunk by chunk.
            if (!hear_message(*state, *message)) state->emit("bad-message audio.pcm");
        } else {
            state->emit("recv " + describe(*message));
            // An answer the script gave for the type wins over the served folder (a phone that refuses).
            std::optional<Canned> scripted;
            if (message->id) {
                std::lock_guard lock(state->mutex);
                // Copied out under the lock, since the script may replace the entry while the
                // answer is being written.
                if (auto found = state->answers.find(message->t.view()); found != state->answers.end()) scripted = found->second;
            }
            // Three sources in order of rank: the script's answer, then storage_answer(), then the
            // default below. A script can therefore override the served folder, and a request
            // neither of them handles still gets an ok.
            if (auto served = message->id && !scripted ? storage_answer(*message) : std::nullopt) {
                answer = std::move(served);
            } else if (message->id) {
                // A phone that starts its camera says so with "webcam.ok".
                Canned canned{std::string(message->t.view() == "webcam.start" ? "webcam.ok" : protocol::type_ok), std::nullopt};
                if (scripted) canned = *scripted;
                // An empty type in the script's answer means silence: the request is reported but
                // the PC gets no reply, which lets a script play a phone that hangs.
                if (!canned.type.empty()) {
                    answer.emplace(canned.type);
                    answer->re = message->id;
                    answer->b = canned.body;
                }
            }
        }
        if (answer) {
            if (auto written = co_await write_locked(*state, *answer); !written) {
                end = "can't answer: " + written.error();
                break;
            }
        }
        // The screen follows the answer: a start that was refused by the script sends nothing.
        const bool refused = answer && answer->t != protocol::type_ok;
        // A mirror message left without any answer counts as not refused and still reaches the
        // sources. Only an answer of another type than ok holds it back.
        if (message->t.view().starts_with("mirror.") && !refused) {
            co_await state->mirror->on_message(*state->connection, std::move(*message));
        }
        // The camera starts unless the script answered its start with an error or not at all.
        const bool camera_refused = message->id && (!answer || answer->t == protocol::type_error);
        // Unlike the screen, the test here is for an error and not for a missing ok, because the
        // usual answer to "webcam.start" is "webcam.ok". A message without an id is passed on, as
        // it expects no answer.
        if (message->t.view().starts_with("webcam.") && !camera_refused) {
            co_await state->camera->on_message(*state->connection, std::move(*message));
        }
        if (message->t == "camera.capture.request" && message->b) {
            std::optional<CapturePicture> picture;
            {
                std::lock_guard lock(state->mutex);
                // A copy, so the same picture serves later requests and capture_with() can change
                // it while this one is still being sent.
                picture = state->capture;
            }
            const auto body = to_json(*message->b);
            if (picture && body && body->is_object()) {
                // The picture goes on a stream of its own while the control stream goes on.
                auto sending = [](std::shared_ptr<Link::State> state, std::string id, std::string mode,
                                  CapturePicture picture) -> asio::awaitable<void> {
                    // State and texts come in as parameters, not captures: a coroutine keeps its
                    // parameters in its own frame, while the lambda object holding captures is
                    // gone at the end of this block, long before the PC replies.
                    auto written = co_await write_capture(*state->connection, std::move(id), std::move(mode),
                                                          std::move(picture));
                    state->emit("capture-reply " + (written ? *written : "failed " + written.error()));
                };
                asio::co_spawn(co_await asio::this_coro::executor,
                               sending(state, body->value("request_id", ""), body->value("mode", "photo"),
                                       std::move(*picture)),
                               asio::detached);
            }
        }
    }
    // A session the script ended itself is not reported as lost. Otherwise the connection's own
    // close reason goes first, and `end` is used when there is none, as when the PC finished just
    // the control stream.
    if (!state->stop.is_cancelled()) {
        auto reason = state->connection->close_reason();
        state->emit("disconnected " + (reason ? reason->text() : end));
    }
    state->closed = true;
}

/// The frequency of a tone from the median gap between its rising zero crossings; 0 for silence.
double tone_hz(std::vector<std::int16_t> samples, std::uint32_t rate) {
    std::vector<std::size_t> gaps;
    std::size_t last = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // The step of more than 40 keeps faint noise around zero from counting as a crossing.
        if (samples[i - 1] < 0 && samples[i] >= 0 && std::abs(samples[i] - samples[i - 1]) > 40) {
            // Zero means no crossing yet; a real one can't be at index 0 because the loop starts
            // at 1.
            if (last != 0) gaps.push_back(i - last);
            last = i;
        }
    }
    // Eight gaps need nine crossings, so in half a second of sound a tone below about 16 Hz comes
    // out as 0, the same as silence.
    if (gaps.size() < 8 || rate == 0) return 0;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    const auto median = gaps[gaps.size() / 2];
    double sum = 0;
    std::size_t n = 0;
    for (const auto gap : gaps)
        if (gap + 1 >= median && gap <= median + 1) sum += static_cast<double>(gap), ++n;
    // The median gap passes its own filter, so `n` is at least 1 here.
    return rate / (sum / static_cast<double>(n));
}

/// Takes one chunk of the PC's sound (16-bit stereo or mono); every half second of it is reported as
/// "pc-audio rate=R channels=C hz=F via=datagram|message". What the PC sends beyond that is not kept.
void hear(Link::State& state, std::uint32_t rate, std::uint8_t channels, std::span<const std::uint8_t> pcm,
          bool datagram) {
    if (rate < 8000 || rate > 96000 || (channels != 1 && channels != 2)) {
        state.emit("pc-audio-refused rate=" + std::to_string(rate) + " channels=" + std::to_string(channels));
        return;
    }
    std::string line;
    {
        std::lock_guard lock(state.heard_mutex);
        // Samples taken at another rate would give false gaps, so a change of rate starts the half
        // second over. A change between mono and stereo does not, as one sample per frame is kept
        // either way.
        if (state.heard_rate != rate) state.heard.clear();
        state.heard_rate = rate;
        ++(datagram ? state.heard_datagrams : state.heard_messages);
        const std::size_t frame = 2u * channels;
        // `frame` is 2 bytes for mono and 4 for stereo, and the first two are the left sample, low
        // byte first. A partial frame at the end of a chunk is dropped, not joined to the next
        // chunk.
        for (std::size_t at = 0; at + frame <= pcm.size(); at += frame) {
            state.heard.push_back(static_cast<std::int16_t>(pcm[at] | pcm[at + 1] << 8));
        }
        // At 48000 this waits for 24000 samples. The chunk that completes them is kept whole, so a
        // report can cover a little more than half a second.
        if (state.heard.size() < rate / 2) return;
        line = "pc-audio rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
               " hz=" + std::to_string(static_cast<long>(std::lround(tone_hz(std::move(state.heard), rate)))) +
               " datagrams=" + std::to_string(state.heard_datagrams) + " messages=" + std::to_string(state.heard_messages);
        // The buffer was moved into tone_hz(); clear() puts it back into a known empty state for
        // the next half second.
        state.heard.clear();
    }
    // Emitted after the lock is released, so a slow or re-entrant `emit` does not hold up the
    // other source of sound.
    state.emit(line);
}

/// The PC's sound sent as "VTPA" datagrams.
asio::awaitable<void> read_datagrams(std::shared_ptr<Link::State> state) {
    while (!state->stop.is_cancelled()) {
        auto datagram = co_await state->connection->read_datagram();
        if (!datagram) co_return;
        const auto& d = *datagram;
        if (d.size() < 10 || std::memcmp(d.data(), "VTPA", 4) != 0) continue;
        // Little-endian: bytes 80 BB 00 00 give 0xBB80, which is 48000. The top byte is widened
        // first because shifting it by 24 as an int could reach the sign bit. The channel count is
        // byte 8 and the samples start at byte 10.
        const std::uint32_t rate = d[4] | d[5] << 8 | d[6] << 16 | static_cast<std::uint32_t>(d[7]) << 24;
        hear(*state, rate, d[8], std::span(d).subspan(10), true);
    }
}

/// The PC's sound sent as an "audio.pcm" message; false when the body is not one.
bool hear_message(Link::State& state, const Message& message) {
    if (!message.b) return false;
    protocol::cbor::Reader reader(*message.b);
    auto map = reader.enter_map();
    if (!map) return false;
    std::uint64_t rate = 0, channels = 0;
    std::vector<std::uint8_t> pcm;
    while (reader.has_next(*map).value_or(false)) {
        auto key = reader.read_key();
        if (!key) return false;
        if (*key == "sample_rate") {
            rate = reader.read_uint().value_or(0);
        } else if (*key == "channels") {
            channels = reader.read_uint().value_or(0);
        } else if (*key == "pcm") {
            auto bytes = reader.read_bytes();
            if (!bytes) return false;
            pcm.assign(bytes->begin(), bytes->end());
        } else if (!reader.skip()) {
            return false;
        }
    }
    // Clamped before narrowing so that a large value can't wrap into a valid one: 257 channels cut
    // to 8 bits would be 1, while the clamp makes it 255, which hear() refuses.
    hear(state, static_cast<std::uint32_t>(std::min<std::uint64_t>(rate, UINT32_MAX)),
         static_cast<std::uint8_t>(std::min<std::uint64_t>(channels, 255)), pcm, false);
    return true;
}

// The hello has to be the first frame on the stream, and the PC's first frame back has to be its
// own hello. Connection and stream stay local until both are through, so a failed handshake leaves
// State without a connection and live() stays false.
asio::awaitable<std::expected<void, std::string>> dial(std::shared_ptr<Link::State> state) {
    p2p::PeerAddress address{state->config.pc.bytes(), state->config.addresses};
    auto connection = co_await state->endpoint->connect(address, p2p::alpn_session, connect_limit);
    if (!connection) co_return std::unexpected("connect: " + connection.error().text);
    auto stream = co_await connection->open_bi();
    if (!stream) co_return std::unexpected("open: " + stream.error().text);
    core::node::Hello hello;
    hello.app = "0.1.0-scripted";
    hello.device = state->config.device;
    hello.caps = state->config.caps;
    hello.power = state->config.power;
    const auto bytes = core::node::hello_message(hello).encode();
    if (auto sent = co_await protocol::frame::write_frame(stream->send, std::span<const std::uint8_t>(bytes)); !sent) {
        co_return std::unexpected("hello: " + sent.error().message());
    }
    auto frame = co_await protocol::frame::read_frame(stream->recv);
    if (!frame || !*frame) {
        auto reason = connection->close_reason();
        co_return std::unexpected("no hello from the PC" + (reason ? ": " + reason->text() : std::string()));
    }
    auto answer = Message::decode(**frame);
    if (!answer || answer->t != core::node::hello_type) {
        co_return std::unexpected("the PC did not answer with its hello" +
                                  (answer ? ": " + describe(*answer) : std::string()));
    }
    state->connection.emplace(std::move(*connection));
    state->control.emplace(std::move(*stream));
    co_return std::expected<void, std::string>{};
}

/// Serves the streams the PC opens, one after the other, until the connection ends.
asio::awaitable<void> accept_streams(std::shared_ptr<Link::State> state) {
    while (!state->stop.is_cancelled()) {
        auto stream = co_await state->connection->accept_bi();
        if (!stream) co_return;
        auto serving = serve_stream(std::move(*stream), state->config.inbox, state->emit, [state] {
            // Handed to serve_stream() so the script can have the connection cut in the middle of
            // a transfer. The capture of `state` keeps the connection object alive for as long as
            // the callback exists.
            if (state->connection) state->connection->close(0, "cut by the script");
        });
        co_await std::move(serving);
    }
}

/// Ends the control stream after what is queued and waits (boundedly) until the PC has it all.
asio::awaitable<void> farewell(std::shared_ptr<Link::State> state) {
    // Taking the permit first lets a frame that is being written go out whole before the stream is
    // finished.
    auto permit = co_await state->writing.acquire();
    if (!permit || !state->control->send.finish()) co_return;
    auto received = state->control->send.wait_received();
    auto bounded = runtime::with_timeout(runtime::steady_clock(), farewell_limit, std::move(received));
    (void)co_await std::move(bounded);
}

}  // namespace

std::expected<std::unique_ptr<Link>, std::string> Link::connect(runtime::Runtime& rt, LinkConfig config, Emit emit) {
    std::unique_ptr<Link> link(new Link());
    link->m_runtime = &rt;
    link->m_state = std::make_shared<State>();
    p2p::EndpointConfig endpoint_config;
    endpoint_config.secret_key = config.secret;
    endpoint_config.ipv4 = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    endpoint_config.ipv6.reset();
    // Its pings go often enough that a PC that still answers is never idle for that long.
    endpoint_config.transport.idle_timeout = config.idle_timeout;
    // An idle timeout of 9 s gives a ping at least every 3 s; a default that is already shorter is
    // kept.
    endpoint_config.transport.keep_alive = std::min(endpoint_config.transport.keep_alive, config.idle_timeout / 3);
    auto endpoint = p2p::Endpoint::bind(rt.executor(), endpoint_config);
    if (!endpoint) return std::unexpected("bind: " + endpoint.error().text);
    link->m_state->endpoint.emplace(std::move(*endpoint));
    link->m_state->config = std::move(config);
    link->m_state->emit = std::move(emit);
    // Taken from the stored config, because the `config` parameter was moved from just above.
    const auto& caps = link->m_state->config.caps;
    link->m_state->mirror = std::make_unique<MirrorSources>(
        rt, link->m_state->emit, std::find(caps.begin(), caps.end(), "mirror.pace") != caps.end());
    link->m_state->camera = std::make_unique<CameraSources>(rt, link->m_state->emit);
    auto dialled = rt.block_on(dial(link->m_state));
    if (!dialled) return std::unexpected(dialled.error());
    // The loops start after dial() has filled `connection` and `control`, which they dereference
    // without a check.
    link->m_state->reader_done = asio::co_spawn(rt.executor(), read_loop(link->m_state), asio::use_future);
    link->m_state->streams_done = asio::co_spawn(rt.executor(), accept_streams(link->m_state), asio::use_future);
    link->m_state->datagrams_done = asio::co_spawn(rt.executor(), read_datagrams(link->m_state), asio::use_future);
    return link;
}

Link::~Link() {
    if (!m_state) return;
    m_state->mirror->stop_all();
    m_state->camera->stop_all();
    // What was sent reaches the PC before the connection goes: closing at once would drop it in flight.
    if (m_state->connection && !m_state->connection->close_reason()) {
        m_runtime->block_on(farewell(m_state));
        // The PC's reader meets the end of the stream only after every message before it, and then ends the
        // session: until that close, the last messages may still wait in its buffers and ours would drop them.
        if (m_state->reader_done) (void)m_state->reader_done->wait_for(farewell_limit);
    }
    // After the farewell, so the last messages are out. A reader that ended before this has
    // reported "disconnected"; one ended by the close below stays quiet. Being the parent of
    // `tones_stop`, this also ends the tones waited for next.
    m_state->stop.cancel();
    {
        std::lock_guard lock(m_state->tones_mutex);
        for (auto& f : m_state->tones_done) (void)f.wait_for(std::chrono::seconds(20));
    }
    // The loops sit in reads that the token does not interrupt by itself; closing the connection
    // makes those reads return, so it has to come before the three waits.
    if (m_state->connection) m_state->connection->close(0, "phone gone");
    if (m_state->reader_done) (void)m_state->reader_done->wait_for(std::chrono::seconds(20));
    if (m_state->streams_done) (void)m_state->streams_done->wait_for(std::chrono::seconds(20));
    if (m_state->datagrams_done) (void)m_state->datagrams_done->wait_for(std::chrono::seconds(20));
    if (m_state->endpoint) m_state->endpoint->close(0, "phone gone");
}

std::expected<std::optional<std::uint64_t>, std::string> Link::send(std::string type,
                                                                    std::optional<std::vector<std::uint8_t>> body,
                                                                    bool request,
                                                                    const std::function<void(std::optional<std::uint64_t>)>& before_write) {
    if (!live()) return std::unexpected(std::string("not connected"));
    Message message{std::move(type)};
    message.b = std::move(body);
    if (request) message.id = m_state->next_id++;
    // The caller learns the id before a byte leaves, so it can be ready for the reply, which the
    // reader may report before this method returns.
    if (before_write) before_write(message.id);
    auto written = m_runtime->block_on(write_locked(*m_state, message));
    if (!written) return std::unexpected(written.error());
    return message.id;
}

std::expected<std::string, std::string> Link::send_files(std::vector<std::filesystem::path> files,
                                                        std::optional<std::vector<protocol::RecordingMarker>> recording,
                                                        bool open_on_arrival) {
    if (!live()) return std::unexpected(std::string("not connected"));
    return m_runtime->block_on(
        scripted_phone::send_files(*m_state->connection, std::move(files), std::move(recording), open_on_arrival));
}

std::expected<std::size_t, std::string> Link::send_datagrams(std::vector<std::uint8_t> datagram, std::size_t count) {
    if (!live()) return std::unexpected(std::string("not connected"));
    std::size_t sent = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto queued = m_state->connection->send_datagram(datagram);
        if (!queued) {
            // An error is returned when the very first datagram is refused. A later refusal ends
            // the loop and the count tells how many were queued, which does not mean that they
            // arrived.
            if (sent == 0) return std::unexpected(queued.error().text);
            break;
        }
        ++sent;
    }
    return sent;
}

namespace {

asio::awaitable<std::expected<void, std::string>> write_motion(p2p::Connection& connection,
                                                               std::vector<std::uint8_t> body, std::size_t count) {
    auto opened = co_await connection.open_bi();
    if (!opened) co_return std::unexpected("can't open a stream: " + opened.error().text);
    auto& stream = *opened;
    protocol::cbor::Writer header_body;
    header_body.map(3).key("svc").text("remote").key("op").text("motion").key("v").uint(1);
    Message header{"stream"};
    header.b = header_body.take();
    // One stream carries the header and then `count` copies of the same event; a count of 0 sends
    // the header alone.
    std::vector<Message> frames{header};
    Message event{"remote.input"};
    event.b = body;
    for (std::size_t i = 0; i < count; ++i) frames.push_back(event);
    for (const auto& message : frames) {
        const auto bytes = message.encode();
        auto written = co_await protocol::frame::write_frame(stream.send, std::span<const std::uint8_t>(bytes));
        if (!written) co_return std::unexpected(written.error().message());
    }
    (void)stream.send.finish();
    // The PC reads to the end, or stops at a frame it refuses, and then ends its side: the stream is done then.
    (void)co_await protocol::frame::read_frame(stream.recv);
    co_return std::expected<void, std::string>{};
}

}  // namespace

namespace {

// Sends a sine tone in real time: a header frame, a format packet, then 20 ms packets. `codec` is
// just named in the format; the samples are 16-bit little-endian whatever it says. Failing before
// the first packet is an error, while the PC ending the stream later is a normal result that tells
// how many packets went.
asio::awaitable<std::expected<std::string, std::string>> tone(std::shared_ptr<Link::State> state,
                                                             runtime::CancellationToken ended, std::string svc,
                                                             std::string op, double hz, double seconds,
                                                             std::uint32_t rate, std::uint8_t channels,
                                                             std::string codec) {
    auto opened = co_await state->connection->open_bi();
    if (!opened) co_return std::unexpected("open: " + opened.error().text);
    auto stream = std::move(*opened);
    protocol::cbor::Writer header_body;
    header_body.map(3).key("svc").text(svc).key("op").text(op).key("v").uint(1);
    Message header{"stream"};
    header.b = header_body.take();
    const auto header_bytes = header.encode();
    if (auto sent = co_await protocol::frame::write_frame(stream.send, std::span<const std::uint8_t>(header_bytes)); !sent)
        co_return std::unexpected("header: " + sent.error().message());
    protocol::cbor::Writer format;
    format.map(3).key("codec").text(codec).key("rate").uint(rate).key("channels").uint(channels);
    protocol::VideoPacket packet;
    packet.kind = protocol::VideoPacket::kind_format;
    packet.payload = format.take();
    auto first = packet.encode();
    if (!first) co_return std::unexpected(std::string("can't encode the format"));
    if (auto sent = co_await stream.send.write(*first); !sent) co_return std::unexpected("format: " + sent.error().text);
    const std::size_t per_packet = rate / 50;  // 20 ms
    // The loop sends whole packets, so a length that is no multiple of 20 ms is rounded up: 0.05 s
    // at 48000 is 2400 samples, with 960 to a packet, and goes out as 3 packets or 60 ms.
    const auto total = static_cast<std::size_t>(seconds * rate);
    asio::steady_timer pace(co_await asio::this_coro::executor);
    const auto began = std::chrono::steady_clock::now();
    auto next = began;
    std::size_t packets = 0;
    for (std::size_t at = 0; at < total && !ended.is_cancelled(); at += per_packet) {
        protocol::VideoPacket chunk;
        chunk.kind = 1;
        // In microseconds, from the sample position: at 48000 the second packet starts at sample
        // 960 and is stamped 20000.
        chunk.timestamp = at * 1'000'000 / rate;
        for (std::size_t i = at; i < at + per_packet; ++i) {
            // `i` counts from the start of the tone, not of the packet, so the wave runs on
            // without a jump at packet borders.
            const auto s = static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * std::numbers::pi * hz * i / rate)));
            for (std::uint8_t c = 0; c < channels; ++c) {
                chunk.payload.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
                chunk.payload.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
            }
        }
        auto bytes = chunk.encode();
        if (!bytes) co_return std::unexpected(std::string("can't encode a packet"));
        if (auto sent = co_await stream.send.write(*bytes); !sent)
            co_return "the PC ended the stream after " + std::to_string(packets) + " packets";
        ++packets;
        // Deadlines are counted from the start and not from now, so the time spent encoding and
        // writing does not add up, and a late packet is followed by quicker ones.
        next += std::chrono::milliseconds(20);
        pace.expires_at(next);
        boost::system::error_code ec;
        co_await pace.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    (void)stream.send.finish();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    co_return "sent " + std::to_string(packets) + " packets in " + std::to_string(took.count()) + " ms";
}

}  // namespace

std::expected<void, std::string> Link::send_motion(std::vector<std::uint8_t> body, std::size_t count) {
    if (!live()) return std::unexpected(std::string("not connected"));
    return m_runtime->block_on(write_motion(*m_state->connection, std::move(body), count));
}

// Returns once the tone is started; how it went reaches `done` later, on the runtime. A microphone
// tone is forced to one channel and keeps the given codec name, while the other kind keeps the
// channels and is forced to "pcm_s16le".
std::expected<void, std::string> Link::play_tone(Tone kind, double hz, double seconds, std::uint32_t rate,
                                                 std::uint8_t channels, std::string codec, ToneDone done) {
    if (!live()) return std::unexpected(std::string("not connected"));
    std::lock_guard lock(m_state->tones_mutex);
    // The futures of tones already over go, so a long script's tones hold nothing.
    std::erase_if(m_state->tones_done, [](const std::future<void>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    const bool mic = kind == Tone::Microphone;
    auto playing = [](std::shared_ptr<State> state, runtime::CancellationToken ended, bool mic, double hz, double seconds,
                      std::uint32_t rate, std::uint8_t channels, std::string codec,
                      ToneDone done) -> asio::awaitable<void> {
        auto sent = co_await tone(std::move(state), std::move(ended), mic ? "mic" : "mirror", mic ? "pcm" : "audio", hz,
                                  seconds, rate, channels, std::move(codec));
        done(std::move(sent));
    };
    m_state->tones_done.push_back(asio::co_spawn(
        m_runtime->executor(),
        playing(m_state, m_state->tones_stop, mic, hz, seconds, rate, mic ? std::uint8_t{1} : channels,
                mic ? std::move(codec) : std::string("pcm_s16le"), std::move(done)),
        asio::use_future));
    return {};
}

void Link::end_tones() {
    std::vector<std::future<void>> playing;
    {
        std::lock_guard lock(m_state->tones_mutex);
        m_state->tones_stop.cancel();
        // A cancelled token stays cancelled, so tones started after this need a fresh one. The
        // swap and the taking of the futures share one lock, so a tone started meanwhile falls
        // wholly before or wholly after it.
        m_state->tones_stop = m_state->stop.child();
        playing = std::move(m_state->tones_done);
        m_state->tones_done.clear();
    }
    // Each stops at its next packet, within 20 ms.
    for (auto& f : playing) (void)f.wait_for(std::chrono::seconds(20));
}

// An empty optional takes the picture away again. A capture already under way has its own copy and
// is not affected.
void Link::capture_with(std::optional<CapturePicture> picture) {
    std::lock_guard lock(m_state->mutex);
    m_state->capture = std::move(picture);
}

// Sends a picture the PC did not ask for through the control stream, and blocks until its reply
// comes. The reply line is returned here, whereas a requested capture reports it through `emit`.
std::expected<std::string, std::string> Link::send_capture(std::string request_id, std::string mode,
                                                           CapturePicture picture) {
    if (!live()) return std::unexpected(std::string("not connected"));
    return m_runtime->block_on(write_capture(*m_state->connection, std::move(request_id), std::move(mode),
                                             std::move(picture)));
}

// Replaces an earlier answer for the same type and holds for requests read from now on.
void Link::answer(std::string type, Canned canned) {
    std::lock_guard lock(m_state->mutex);
    m_state->answers.insert_or_assign(std::move(type), std::move(canned));
}

bool Link::live() const { return m_state && !m_state->closed && m_state->connection && !m_state->connection->close_reason(); }

}  // namespace vellumtide::scripted_phone
