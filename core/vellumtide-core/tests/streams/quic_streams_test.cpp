// Incoming streams over real QUIC: a phone node opens extra streams on its session with a PC node on loopback,
// writes their header and content, and reads what the PC answers.
#include "streams/streams.hpp"

#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/toggles/feature_toggle.hpp"
#include "vellumtide/core/mirror/mirroring.hpp"

#include "streams/recording_actions.hpp"
#include "session/link_stream.hpp"
#include "storage/shared_path.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/video.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

namespace vellumtide::core::streams::test {
namespace {

namespace event = node::event;
namespace requests = core::requests;
namespace runtime = platform::runtime;
using node::EventReceiver;
using node::LinkConnected;
using node::Node;
using node::NodeEvent;
using protocol::Message;
using session::StreamPair;
using namespace test_support;

// Bounds the polls, the event waits, the mic.stop request and the wait on the spawned action.
// Reads through answer() take no such bound: they last until the PC ends its direction or the read
// fails.
constexpr std::chrono::seconds limit{20};

// Filter for next_event. Other event types give a null pointer here, and a PeerLink in any state
// but LinkConnected is passed over too.
bool connected_link(const NodeEvent& event) {
    const auto* link = std::get_if<event::PeerLink>(&event);
    return link && std::holds_alternative<LinkConnected>(link->state);
}

// The count given to map() must equal the number of key and value pairs written after it, so a new
// header field means raising the 3 as well.
Message stream_header(std::string svc, std::string op) {
    Message header(std::string("stream"));
    protocol::cbor::Writer body;
    body.map(3).key("svc").text(svc).key("op").text(op).key("v").uint(1);
    header.b = body.take();
    return header;
}

std::vector<std::uint8_t> framed(const Message& message) { return *protocol::frame::encode(message.encode()); }

/// Everything the PC sends until it ends its direction.
boost::asio::awaitable<std::vector<std::uint8_t>> read_to_end(session::RecvHalf& recv) {
    // The buffer is reused for each read and keeps its full size, so only the first *got bytes of
    // it are new after a read.
    std::vector<std::uint8_t> all, buffer(65'536);
    while (true) {
        auto got = co_await recv.read_some(buffer);
        // A failed read ends the loop just as the end of the stream does, and the bytes received
        // so far are returned. A caller therefore cannot tell a reset from a clean finish by the
        // result alone.
        if (!got || *got == 0) co_return all;
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

/// The first frame's message and the bytes after it.
std::pair<std::optional<Message>, std::size_t> split_reply(const std::vector<std::uint8_t>& bytes) {
    // The frame's length prefix holds seven bits per byte, lowest group first, with the top bit
    // set while more bytes follow. The bytes AC 02 give 0x2C | (2 << 7) = 44 + 256 = 300.
    std::uint64_t length = 0;
    std::size_t i = 0;
    for (; i < bytes.size() && i < 4; ++i) {
        length |= static_cast<std::uint64_t>(bytes[i] & 0x7f) << (7 * i);
        // Leaving by break keeps i on the last prefix byte, so the prefix is i + 1 bytes long and
        // the payload starts there.
        if ((bytes[i] & 0x80) == 0) break;
    }
    // An answer cut off inside its first frame counts as no message, with nothing after it.
    if (bytes.empty() || bytes.size() < i + 1 + length) return {std::nullopt, 0};
    auto message = Message::decode(std::span(bytes).subspan(i + 1, length));
    // The second value is a count, not the bytes themselves: 15 bytes with a one-byte prefix
    // announcing 10 leave 15 - 0 - 1 - 10 = 4. It is returned even if the message does not decode.
    return {message ? std::optional(std::move(*message)) : std::nullopt, bytes.size() - i - 1 - length};
}

// Gives each test its own runtime, a connected PC and phone, and the phone's session. A test opens
// a stream with open(), adds content with write() and collects the PC's reply with answer(), then
// checks the side effects in the recording actions or in the PC's events.
class QuicStreams : public ::testing::Test {
protected:
    void SetUp() override {
        auto rt = runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        TestNodeOptions pc;
        // The PC is handed parts of the same object the tests keep, which is how they see what
        // reached the desktop side.
        pc.action_parts = actions->parts();
        auto nodes = paired_pc_and_phone(*m_runtime, pc, {});
        ASSERT_TRUE(nodes.has_value()) << nodes.error();
        m_nodes = std::move(*nodes);
        (void)pc_node().set_extra_capabilities({"camera.virtual", "storage.read"}, protocol::PowerLevel::Basic);
        // Subscribed before either node starts, so the connection event cannot pass before there
        // is a receiver for it.
        m_events.emplace(pc_node().subscribe());
        m_nodes->phone->node().start_accepting();
        pc_node().start();
        ASSERT_TRUE(next_event(*m_runtime, *m_events, connected_link, limit).has_value());
        // The PC reporting the link does not prove that the phone has registered its own session
        // yet, so this is polled for separately.
        ASSERT_TRUE(eventually(*m_runtime, [&] {
            m_phone_side = m_nodes->phone->node().session(m_nodes->pc->id());
            return m_phone_side != nullptr;
        }, limit));
    }
    void TearDown() override {
        // The session goes before the nodes and the nodes before the runtime they run on. The
        // resets also hold after a SetUp that stopped halfway, as resetting an empty member does
        // nothing.
        m_phone_side.reset();
        m_nodes.reset();
        m_runtime.reset();
    }
    Node& pc_node() { return m_nodes->pc->node(); }
    protocol::DeviceId phone_id() { return m_nodes->phone->id(); }

    /// A new stream of the phone with its header written.
    StreamPair open(std::string svc, std::string op) {
        auto opened = m_runtime->block_on(m_phone_side->open_stream());
        // ASSERT macros return without a value and so cannot be used in a function that returns a
        // stream; the failure is recorded and an empty pair is returned.
        EXPECT_TRUE(opened.has_value());
        if (!opened) return {};
        write(*opened, framed(stream_header(std::move(svc), std::move(op))));
        return std::move(*opened);
    }
    bool write(StreamPair& stream, std::vector<std::uint8_t> bytes) {
        // The bytes are a by-value parameter, so the coroutine's frame owns them while the write
        // is suspended. The send half may be a reference because block_on does not return before
        // the write is over.
        auto written = m_runtime->block_on([](session::SendHalf& send, std::vector<std::uint8_t> bytes)
                                               -> boost::asio::awaitable<bool> {
            co_return (co_await send.write(bytes)).has_value();
        }(*stream.send, std::move(bytes)));
        return written;
    }
    // Blocks the test thread, so call it only once the PC has a reason to end its direction.
    std::vector<std::uint8_t> answer(StreamPair& stream) { return m_runtime->block_on(read_to_end(*stream.recv)); }

    std::shared_ptr<RecordingActions> actions = std::make_shared<RecordingActions>();
    std::unique_ptr<runtime::Runtime> m_runtime;
    std::optional<PcAndPhone> m_nodes;
    std::optional<EventReceiver> m_events;
    std::shared_ptr<session::Session> m_phone_side;
};

// The size is only what the phone announces. Nothing here ties it to the bytes sent later, which
// lets a test announce a size without sending an image.
Message clip_meta(std::uint64_t size) {
    Message meta(std::string("clip.image"));
    protocol::cbor::Writer body;
    body.map(2).key("mime").text("image/png").key("size").uint(size);
    meta.b = body.take();
    return meta;
}

TEST_F(QuicStreams, ClipboardImageOfExactly32MiBIsAccepted) {
    // 32 × 1,048,576 bytes, the largest size the PC is expected to take.
    constexpr std::size_t size = 33'554'432;
    auto stream = open("clip", "image");
    ASSERT_TRUE(write(stream, framed(clip_meta(size))));
    std::vector<std::uint8_t> image(size);
    // The cast keeps the low eight bits: index 9 gives 279, stored as 23.
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 31);
    ASSERT_TRUE(write(stream, std::move(image)));
    ASSERT_TRUE(stream.send->finish().has_value());
    auto [reply, rest] = split_reply(answer(stream));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->t, "ok");
    EXPECT_EQ(rest, 0u);
    // Read only after the PC's answer has ended, so the test relies on the write being recorded
    // before that.
    const auto writes = actions->clip_writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size, size);
    EXPECT_TRUE(next_event(*m_runtime, *m_events,
                           [](const NodeEvent& e) { return std::holds_alternative<event::ClipboardReceived>(e); },
                           limit).has_value());
}

TEST_F(QuicStreams, ClipboardImageOneByteOverIsRefusedAndItsStreamStopped) {
    auto stream = open("clip", "image");
    // One more than 33,554,432. No image byte is sent before the answer is read, so the refusal
    // has to come from the announced size alone.
    ASSERT_TRUE(write(stream, framed(clip_meta(33'554'433))));
    auto [reply, rest] = split_reply(answer(stream));
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->t, "error");
    auto body = protocol::ErrorBody::decode(*reply->b);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->code.text(), "BAD_MESSAGE");
    EXPECT_EQ(body->msg, "invalid image");
    // The phone's direction was stopped with code 0: writing the image fails with that code.
    auto failure = m_runtime->block_on([](session::SendHalf& send) -> boost::asio::awaitable<std::optional<session::LinkError>> {
        const std::vector<std::uint8_t> chunk(65'536, 7);
        // The stop reaches the phone on its own time, and writes made before that can still
        // succeed, hence the loop. It gives up after 1024 × 65,536 bytes, 64 MiB, and the empty
        // result then fails the test.
        for (int i = 0; i < 1024; ++i) {
            auto put = co_await send.write(chunk);
            if (!put) co_return put.error();
        }
        co_return std::nullopt;
    }(*stream.send));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, 0u);
    EXPECT_TRUE(actions->clip_writes().empty());
}

TEST_F(QuicStreams, StorageReadSendsTheMetaThenTheChunks) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto root = std::filesystem::temp_directory_path() / ("vellumtide-quic-shared-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "docs");
    std::string content(200'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the phone asks for it.
    std::ofstream(root / "docs" / "big.bin", std::ios::binary) << content;
    actions->storage = [root](std::string_view path) { return storage::open_shared_file(root, path); };
    // Both toggles are stored for this phone before the stream is opened, so they are in place
    // when the PC handles the request.
    ASSERT_TRUE(pc_node().store().set_peer_toggle(phone_id(), "storage", true).has_value());
    ASSERT_TRUE(pc_node().store().set_peer_toggle(phone_id(), "remote_files", true).has_value());

    auto stream = open("storage", "read");
    Message request(std::string("storage.read"));
    // The reply must carry this number back in its re field.
    request.id = 4;
    protocol::cbor::Writer body;
    body.map(2).key("path").text("docs/big.bin").key("offset").uint(0);
    request.b = body.take();
    ASSERT_TRUE(write(stream, framed(request)));
    const auto all = answer(stream);
    auto [meta, rest] = split_reply(all);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->t, "storage.read.meta");
    EXPECT_EQ(meta->re, 4u);
    // The reader goes through the map in sequence, so these checks fix the order of the keys as
    // well as their values. The fallbacks turn a failed read into a mismatch.
    protocol::cbor::Reader reader(*meta->b);
    ASSERT_TRUE(reader.enter_map().has_value());
    EXPECT_EQ(reader.read_key().value_or(""), "size");
    EXPECT_EQ(reader.read_uint().value_or(0), 200'000u);
    EXPECT_EQ(reader.read_key().value_or(""), "modified");
    // The modification time depends on when the test runs, so only its presence as a non-zero
    // number is checked.
    EXPECT_GT(reader.read_uint().value_or(0), 0u);
    EXPECT_EQ(reader.read_key().value_or(""), "length");
    // The request starts at offset 0, so the length to come equals the whole size.
    EXPECT_EQ(reader.read_uint().value_or(0), 200'000u);
    // Must stay an ASSERT: it proves that the answer holds at least 200,000 bytes, which the
    // iterator arithmetic below needs.
    ASSERT_EQ(rest, 200'000u);
    // Where char is signed, a byte such as 0x80 would compare as -128 against 128, hence the cast.
    EXPECT_TRUE(std::equal(content.begin(), content.end(), all.end() - 200'000,
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    std::filesystem::remove_all(root);
}

// Kind 0 carries a format map built from width and height. For other kinds both are ignored and
// the payload is three fixed bytes, the 3 at the end of "push key 1 3".
std::vector<std::uint8_t> webcam_packet(std::uint8_t kind, std::uint64_t ts, std::uint32_t width = 0,
                                        std::uint32_t height = 0) {
    std::vector<std::uint8_t> payload{1, 2, 3};
    if (kind == 0) {
        protocol::cbor::Writer w;
        w.map(3).key("codec").text("h264").key("width").uint(width).key("height").uint(height);
        payload = w.take();
    }
    return *protocol::VideoPacket{kind, ts, payload}.encode();
}

TEST_F(QuicStreams, WebcamFirstPacketDecidesTheFormatAndASecondStreamEndsTheFirst) {
    auto first = open("webcam", "video");
    ASSERT_TRUE(write(first, webcam_packet(0, 0, 1280, 720)));
    ASSERT_TRUE(write(first, webcam_packet(2, 1)));
    // Waiting for both lines before the second stream opens fixes their place at the front of the
    // log.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return actions->webcam_log->lines().size() == 2; }, limit));
    // The packet names only codec, width and height, so "back" and "30" are filled in on the
    // receiving side.
    EXPECT_EQ(actions->webcam_log->lines(), (std::vector<std::string>{"configure h264 1280x720 back 30", "push key 1 3"}));

    auto second = open("webcam", "video");
    ASSERT_TRUE(write(second, webcam_packet(0, 0, 1920, 1080)));
    // The first stream ends: the PC finishes its direction and stops the phone's with code 12.
    EXPECT_TRUE(answer(first).empty());
    ASSERT_TRUE(eventually(*m_runtime, [&] { return actions->webcam_log->lines().size() == 4; }, limit));
    auto lines = actions->webcam_log->lines();
    // The first stream's stop and the second's configure may be logged in either order. Sorting
    // only from the third line on accepts both while still checking the order of the first two.
    std::sort(lines.begin() + 2, lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"configure h264 1280x720 back 30", "push key 1 3",
                                               "configure h264 1920x1080 back 30", "stop"}));
    ASSERT_TRUE(second.send->finish().has_value());
    EXPECT_TRUE(answer(second).empty());
    // Two starts, and one end: the replaced stream ends without an inactive event.
    std::vector<bool> states;
    while (states.size() < 3) {
        // Nothing has read the receiver since SetUp, so the events of both starts are still
        // waiting in it.
        auto next = next_event(*m_runtime, *m_events,
                               [](const NodeEvent& e) { return std::holds_alternative<event::WebcamStream>(e); }, limit);
        ASSERT_TRUE(next.has_value());
        states.push_back(std::get<event::WebcamStream>(*next).active);
    }
    EXPECT_EQ(states, (std::vector<bool>{true, true, false}));
}

// "mic.stop" from the phone: the desktop hears exactly once that the phone's microphone stream is over, whether
// a stream was running (it ends) or not.
TEST_F(QuicStreams, MicStopTellsTheDesktopOnceThatTheMicrophoneEnded) {
    (void)pc_node().set_extra_capabilities({"mic.listen"}, protocol::PowerLevel::Basic);
    const auto mic_events = [](const NodeEvent& e) { return std::holds_alternative<event::PhoneMicStream>(e); };
    const auto stop_and_count_ended = [&] {
        auto answered = m_runtime->block_on(m_phone_side->request(Message(std::string("mic.stop")), limit));
        EXPECT_TRUE(answered.has_value());
        // The PC answers after it announced the end, so every announcement is in the broadcast by now.
        std::size_t ended = 0;
        // Takes what is queued without waiting, and discards other events on the way. The queue is
        // left empty, so the next call counts only its own announcements.
        for (auto next = m_events->try_receive(); next; next = m_events->try_receive()) {
            if (const auto* mic = std::get_if<event::PhoneMicStream>(&*next); mic && !mic->active) ++ended;
        }
        return ended;
    };

    // No microphone stream has been opened yet, and the end is announced all the same.
    EXPECT_EQ(stop_and_count_ended(), 1u);

    auto stream = open("mic", "pcm");
    protocol::cbor::Writer format;
    format.map(3).key("codec").text("pcm_s16le").key("rate").uint(48000).key("channels").uint(1);
    // Microphone audio uses the same packet framing as video, with the format again in a packet of
    // kind 0.
    ASSERT_TRUE(write(stream, *protocol::VideoPacket{0, 0, format.take()}.encode()));
    // The stream must be known to run before the next stop, or that stop could overtake the format
    // and repeat the idle case.
    auto started = next_event(*m_runtime, *m_events, mic_events, limit);
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(std::get<event::PhoneMicStream>(*started).active);

    // The stop request and the ending stream could each announce the end; together they must do so
    // once.
    EXPECT_EQ(stop_and_count_ended(), 1u);
    // The stream itself ended: the PC finished its direction.
    EXPECT_TRUE(answer(stream).empty());
}

// --- the PC ending a phone's mirroring -----------------------------------------------------------------------

std::vector<std::uint8_t> mirror_format(std::uint32_t session) {
    // The session number is what tells the two streams apart in the log, where it shows as "s4" or
    // "s0".
    return *protocol::VideoPacket{protocol::VideoPacket::kind_format, 0,
                                  protocol::VideoParams{"h264", 1080, 2400, session}.encode()}
                .encode();
}

using StopAction =
    std::function<boost::asio::awaitable<void>(std::shared_ptr<Node>, requests::FeatureRecords, protocol::DeviceId)>;

struct MirrorStopCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of letters
    // and digits only.
    std::string name;
    StopAction act;
    /// Whether the stream of the other session (0) ends too.
    bool all_end;
};

// A coroutine started by co_spawn can outlive the expression that created it, so it takes its
// arguments by value. The toggle's result is dropped because the test judges by the sinks' log.
boost::asio::awaitable<void> switched_off(std::shared_ptr<Node> node, requests::FeatureRecords records,
                                          protocol::DeviceId phone, std::string name) {
    (void)co_await requests::set_feature_toggle(std::move(node), std::move(records), phone, std::move(name), false);
}

class MirrorStop : public QuicStreams, public ::testing::WithParamInterface<MirrorStopCase> {};

TEST_P(MirrorStop, EndsThePcsStreamTasksWhateverThePhoneAnswers) {
    (void)pc_node().set_extra_capabilities({"mirror.view"}, protocol::PowerLevel::Basic);
    auto window = open("mirror", "video");
    ASSERT_TRUE(write(window, mirror_format(4)));
    auto screen = open("mirror", "video");
    ASSERT_TRUE(write(screen, mirror_format(0)));
    // Counts exact matches. The "ended" lines do not say which stream they belong to, so their
    // number is all the test can go by.
    const auto count = [&](const std::string& line) {
        const auto lines = actions->mirror_log->lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    };
    // Both streams are registered once their format reached the sink.
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        return count("format h264 1080x2400 s4") == 1 && count("format h264 1080x2400 s0") == 1;
    }, limit));

    // Spawned rather than blocked on, so the test can watch the streams end while the action is
    // still under way.
    auto acting = boost::asio::co_spawn(m_runtime->executor(),
                                        GetParam().act(m_nodes->pc->handle(), m_nodes->pc->records(), phone_id()),
                                        boost::asio::use_future);
    // The PC's task ends and closes the sink, whether or not the phone ever stops sending.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return count("ended") >= 1; }, limit));
    if (GetParam().all_end) {
        ASSERT_TRUE(eventually(*m_runtime, [&] { return count("ended") == 2; }, limit));
    } else {
        EXPECT_EQ(count("ended"), 1U) << "another session's stream ended";
    }
    // The action must also come to an end by itself within the limit, not merely stop the streams.
    EXPECT_EQ(acting.wait_for(limit), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(Table, MirrorStop, ::testing::Values(
    MirrorStopCase{"StopOfTheSession",
                   [](std::shared_ptr<Node> node, requests::FeatureRecords, protocol::DeviceId phone) {
                       // The 4 is the session announced by the window stream, so the stream of
                       // session 0 has to go on.
                       return requests::stop_mirroring(std::move(node), phone, 4);
                   },
                   false},
    MirrorStopCase{"MirroringSwitchedOff",
                   [](std::shared_ptr<Node> node, requests::FeatureRecords records, protocol::DeviceId phone) {
                       // A toggle names no session, so both streams are expected to end, here and
                       // in the row below.
                       return switched_off(std::move(node), std::move(records), phone, "mirroring");
                   },
                   true},
    MirrorStopCase{"PcMirrorSwitchedOff",
                   [](std::shared_ptr<Node> node, requests::FeatureRecords records, protocol::DeviceId phone) {
                       return switched_off(std::move(node), std::move(records), phone, "pc_mirror");
                   },
                   true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::core::streams::test
