#pragma once
// A PC node (real store, not started) on a virtual clock with recording PC actions, a paired phone, and streams
// whose phone side the test scripts in memory. A receiver runs on the core runtime with a stream written in full
// beforehand, so only one thread touches the stream at a time.

#include "streams/stream_registry.hpp"
#include "streams/recording_actions.hpp"
#include "session/fakes.hpp"
#include "vellumtide/core/node/node.hpp"
#include "assembly/node_handles.hpp"
#include "streams/streams.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/video.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <future>

namespace vellumtide::core::streams::test {

namespace event = node::event;
using node::EventReceiver;
using node::Node;
using session::test::PhoneStream;
using Receiver = boost::asio::awaitable<void> (*)(protocol::DeviceId, StreamHandle, StreamPair);

inline std::vector<std::uint8_t> packet(std::uint8_t kind, std::uint64_t timestamp, std::vector<std::uint8_t> payload) {
    auto encoded = protocol::VideoPacket{kind, timestamp, std::move(payload)}.encode();
    EXPECT_TRUE(encoded.has_value());
    return encoded.value_or(std::vector<std::uint8_t>{});
}

inline std::vector<std::uint8_t> cbor_map(const std::function<void(protocol::cbor::Writer&)>& fill) {
    protocol::cbor::Writer writer;
    fill(writer);
    return writer.take();
}

class StreamFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        test_support::TestNodeOptions options;
        options.clock = &clock;
        options.action_parts = actions->parts();
        options.stream_registry = streams;
        options.file_transfer = file_transfer;
        auto created = test_support::TestNode::create(*m_runtime, options);
        ASSERT_TRUE(created.has_value()) << created.error();
        m_node = std::move(*created);
        offer({"camera.virtual", "mic.listen", "mirror.view", "mirror.listen", "input.inject", "storage.read"});
        events.emplace(node().subscribe());
        const auto info = test_support::device_of(test_support::Role::Phone);
        std::array<std::uint8_t, 32> bytes{};
        bytes.fill(9);
        peer = *protocol::DeviceId::from_bytes(bytes);
        ASSERT_TRUE(node().store().save_peer(peer, info, 1'700'000'000).has_value());
    }
    void TearDown() override {
        events.reset();
        m_node.reset();
        m_runtime.reset();
    }

    Node& node() { return m_node->node(); }
    void offer(std::vector<std::string> caps) {
        (void)node().set_extra_capabilities(std::move(caps), protocol::PowerLevel::Basic);
    }
    void set_toggle(std::string_view name, bool on) {
        ASSERT_TRUE(node().store().set_peer_toggle(peer, name, on).has_value());
    }

    /// Runs the receiver to its end on a stream the phone wrote (and, with `finish`, ended) beforehand.
    PhoneStream run(Receiver receiver, const std::function<void(const PhoneStream&)>& script, bool finish = true) {
        PhoneStream stream;
        script(stream);
        if (finish) stream.to_pc->finish();
        m_runtime->block_on(receiver(peer, make_stream_handle(m_node->handle()), stream.pc_side()));
        return stream;
    }
    /// Starts the receiver without waiting for it; the future is ready when it has ended.
    std::future<void> start(Receiver receiver, const PhoneStream& stream) {
        return boost::asio::co_spawn(m_runtime->executor(),
                                     receiver(peer, make_stream_handle(m_node->handle()), stream.pc_side()),
                                     boost::asio::use_future);
    }

    /// Events of one kind received so far.
    template <typename Kind>
    std::vector<Kind> taken() {
        std::vector<Kind> found;
        for (auto next = events->try_receive(); next; next = events->try_receive()) {
            if (const auto* kind = node::event_as<Kind>(*next)) found.push_back(*kind);
        }
        return found;
    }

    /// Set before `SetUp` by a fixture whose receivers save into the receive folder.
    bool file_transfer = false;
    platform::runtime::VirtualClock clock;
    std::shared_ptr<RecordingActions> actions = std::make_shared<RecordingActions>();
    /// The node's stream registry, handed to it so the cases can seed what it offers.
    std::shared_ptr<StreamRegistry> streams = std::make_shared<StreamRegistry>();
    std::optional<EventReceiver> events;
    protocol::DeviceId peer;
    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<test_support::TestNode> m_node;
};

}  // namespace vellumtide::core::streams::test
