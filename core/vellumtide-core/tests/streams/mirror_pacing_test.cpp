// A phone's screen stream paced by the PC's acknowledgements over real QUIC: the phone node's sender writes a
// mirror stream to a PC node on loopback whose viewer stops taking pictures for a while. The sender stalls, its
// queue of eight fills and pictures are dropped until a key frame; once the viewer takes pictures again the
// queued ones arrive, then the key frame, and the stream goes on.
#include "vellumtide/core/mirror/stream_task.hpp"

#include "vellumtide/core/mirror/sinks.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/protocol/messages/stream_params.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace vellumtide::core::streams::test {
namespace {

namespace event = node::event;
namespace runtime = platform::runtime;
using node::EventReceiver;
using node::LinkConnected;
using node::NodeEvent;
using protocol::Message;
using namespace test_support;
using namespace std::chrono_literals;

constexpr auto limit = 20s;

/// The viewer: records each picture's time, and while the gate is shut holds the stream inside the picture it
/// got, so the PC acknowledges nothing more.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    std::vector<std::pair<bool, std::uint64_t>> frames;  // key frame, time
    std::vector<std::pair<bool, std::uint64_t>> seen() {
        std::lock_guard lock(mutex);
        return frames;
    }
    bool await_frames(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return frames.size() >= count; });
    }
    void set_open(bool now) {
        std::lock_guard lock(mutex);
        open = now;
        changed.notify_all();
    }
};

class GatedSink final : public session::MirrorSink {
public:
    explicit GatedSink(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    void video_format(protocol::VideoParams) override {}
    void video_frame(bool key, std::uint64_t time, std::vector<std::uint8_t>) override {
        std::unique_lock lock(m_gate->mutex);
        m_gate->frames.emplace_back(key, time);
        m_gate->changed.notify_all();
        m_gate->changed.wait(lock, [&] { return m_gate->open; });
    }
    void video_ended() override {}
    void audio_format(protocol::AudioParams) override {}
    void audio_chunk(std::uint64_t, std::vector<std::uint8_t>) override {}
    void audio_ended() override {}

private:
    std::shared_ptr<Gate> m_gate;
};

class GatedActions final : public mirror::MirrorSinks {
public:
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<session::MirrorSink> mirror_sink(const protocol::DeviceId&, std::uint32_t) override {
        return std::make_shared<GatedSink>(gate);
    }
};

bool connected_link(const NodeEvent& event) {
    const auto* link = std::get_if<event::PeerLink>(&event);
    return link && std::holds_alternative<LinkConnected>(link->state);
}

std::vector<std::uint8_t> video_header() {
    Message header(std::string("stream"));
    protocol::cbor::Writer body;
    body.map(3).key("svc").text("mirror").key("op").text("video").key("v").uint(1);
    header.b = body.take();
    return *protocol::frame::encode(header.encode());
}

class MirrorPacing : public ::testing::Test {
protected:
    void SetUp() override {
        auto rt = runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        TestNodeOptions pc;
        pc.action_parts = session::parts_of<mirror::MirrorSinks>(actions);
        pc.capabilities = {"mirror.view"};
        TestNodeOptions phone;
        phone.role = Role::Phone;
        // The phone paces its pictures by the PC's acknowledgements.
        phone.capabilities = {"mirror.pace"};
        auto nodes = paired_pc_and_phone(*m_runtime, pc, phone);
        ASSERT_TRUE(nodes.has_value()) << nodes.error();
        m_nodes = std::move(*nodes);
        m_events.emplace(m_nodes->pc->node().subscribe());
        m_nodes->phone->node().start_accepting();
        m_nodes->pc->node().start();
        ASSERT_TRUE(next_event(*m_runtime, *m_events, connected_link, limit).has_value());
        std::shared_ptr<session::Session> side;
        ASSERT_TRUE(eventually(*m_runtime, [&] {
            side = m_nodes->phone->node().session(m_nodes->pc->id());
            return side != nullptr;
        }, limit));
        auto opened = m_runtime->block_on(side->open_stream());
        ASSERT_TRUE(opened.has_value());
        m_stream = std::move(*opened);
        auto header = m_runtime->block_on([](session::SendHalf& send) -> boost::asio::awaitable<bool> {
            const auto bytes = video_header();
            co_return (co_await send.write(bytes)).has_value();
        }(*m_stream.send));
        ASSERT_TRUE(header);
    }
    void TearDown() override {
        // A viewer still held would keep the PC's stream task inside the sink.
        actions->gate->set_open(true);
        if (m_sender) m_sender->stop();
        if (m_running.valid()) (void)m_running.wait_for(limit);
        m_stream = {};
        m_nodes.reset();
        m_runtime.reset();
    }

    /// The phone's side of the stream, written by the sender task on the phone's runtime.
    void start_sender() {
        m_sender = std::make_shared<mirror::MirrorStream>(false, true);
        m_running = boost::asio::co_spawn(
            m_runtime->executor(),
            mirror::run_stream(*m_stream.send, *m_stream.recv, m_sender, runtime::steady_clock()),
            boost::asio::use_future);
    }

    std::shared_ptr<GatedActions> actions = std::make_shared<GatedActions>();
    std::unique_ptr<runtime::Runtime> m_runtime;
    std::optional<PcAndPhone> m_nodes;
    std::optional<EventReceiver> m_events;
    session::StreamPair m_stream;
    std::shared_ptr<mirror::MirrorStream> m_sender;
    std::future<void> m_running;
};

TEST_F(MirrorPacing, AViewerThatStopsAcknowledgingDropsPicturesUntilAKeyFrame) {
    start_sender();
    using mirror::PacketKind;
    using mirror::SendOutcome;
    ASSERT_EQ(m_sender->capacity(), 8U) << "a paced picture stream queues eight";
    const protocol::VideoParams format{"h264", 360, 640, 0};
    ASSERT_EQ(m_sender->send_packet(PacketKind::Format, 0, format.encode()), SendOutcome::Sent);
    const std::vector<std::uint8_t> picture(1000, 0x5a);

    // The viewer takes the first key frame and then holds still.
    actions->gate->set_open(false);
    ASSERT_EQ(m_sender->send_packet(PacketKind::KeyFrame, 1, picture), SendOutcome::Sent);
    ASSERT_TRUE(actions->gate->await_frames(1));

    // Pictures go on until the silent viewer has the sender stall and its queue fill: then one is dropped,
    // and so is every later one that is not a key frame, a key frame too while the queue stays full.
    std::uint64_t time = 2;
    std::size_t queued = 0;
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        const auto outcome = m_sender->send_packet(PacketKind::Frame, time, picture);
        if (outcome != SendOutcome::Sent) return true;
        ++queued;
        ++time;
        return false;
    }, limit));
    const std::uint64_t first_dropped = time;
    EXPECT_GE(queued, 8U);
    EXPECT_EQ(m_sender->send_packet(PacketKind::Frame, ++time, picture), SendOutcome::NeedKeyFrame);
    EXPECT_EQ(m_sender->send_packet(PacketKind::KeyFrame, ++time, picture), SendOutcome::NeedKeyFrame);
    EXPECT_EQ(m_sender->delivery_rate(), 0U) << "nothing was acknowledged since the stall";

    // The viewer takes pictures again: what was queued drains, a key frame is taken, and pictures flow.
    actions->gate->set_open(true);
    const std::uint64_t key_time = 1'000'000;
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        return m_sender->send_packet(PacketKind::KeyFrame, key_time, picture) == SendOutcome::Sent;
    }, limit));
    ASSERT_EQ(m_sender->send_packet(PacketKind::Frame, key_time + 1, picture), SendOutcome::Sent);
    ASSERT_TRUE(actions->gate->await_frames(1 + queued + 2));
    EXPECT_GT(m_sender->delivery_rate(), 0U) << "the stall's end measures how fast the viewer takes pictures";

    const auto frames = actions->gate->seen();
    ASSERT_EQ(frames.size(), 1 + queued + 2);
    // Every queued picture arrives in order; none of the dropped ones does.
    for (std::size_t i = 0; i <= queued; ++i) {
        EXPECT_EQ(frames[i].second, i + 1) << i;
        EXPECT_LT(frames[i].second, first_dropped) << i;
    }
    EXPECT_EQ(frames[1 + queued], (std::pair<bool, std::uint64_t>{true, key_time}));
    EXPECT_EQ(frames[2 + queued], (std::pair<bool, std::uint64_t>{false, key_time + 1}));
}

}  // namespace
}  // namespace vellumtide::core::streams::test
