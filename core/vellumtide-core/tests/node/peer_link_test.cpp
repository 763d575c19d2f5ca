#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/core/remote/handler.hpp"
#include "vellumtide/core/remote/input_sink.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/node/capability_reports.hpp"
#include "toggles/phone_toggle_states.hpp"

#include "node/node_impl.hpp"
#include "remote/gate.hpp"
#include "streams/stream_registry.hpp"
#include "vellumtide/core/transfer/receiver.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/messages/encode.hpp"
#include "vellumtide/protocol/video.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace vellumtide::core::node {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::next_event;
using test_support::Role;
using test_support::TestNode;
using test_support::TestNodeOptions;

constexpr auto limit = 20s;

template <typename Kind>
bool is(const NodeEvent& event) {
    return std::holds_alternative<Kind>(event);
}

bool is_connected(const NodeEvent& event) {
    const auto* link = std::get_if<event::PeerLink>(&event);
    return link && std::holds_alternative<LinkConnected>(link->state);
}

/// A PC and a phone on loopback, paired with each other; the phone dials once the test connects them.
class PairedNodes : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
    }
    void TearDown() override {
        m_pc.reset();
        m_phone.reset();
        m_runtime.reset();
    }

    void create(platform::p2p::TransportConfig phone_transport = {},
                std::shared_ptr<session::ActionParts> parts = nullptr) {
        TestNodeOptions pc_options;
        pc_options.role = Role::Pc;
        pc_options.action_parts = std::move(parts);
        pc_options.stream_registry = m_streams;
        auto pc = TestNode::create(*m_runtime, pc_options);
        ASSERT_TRUE(pc.has_value()) << pc.error();
        m_pc = std::move(*pc);
        TestNodeOptions phone_options;
        phone_options.role = Role::Phone;
        phone_options.transport = phone_transport;
        auto phone = TestNode::create(*m_runtime, phone_options);
        ASSERT_TRUE(phone.has_value()) << phone.error();
        m_phone = std::move(*phone);
        ASSERT_TRUE(test_support::pair(*m_pc, *m_phone).has_value());
    }

    /// Connects the phone to the PC and answers the PC's session of it, once both sides hold theirs.
    std::shared_ptr<session::Session> connect(EventReceiver& pc_events) {
        m_pc->node().start_accepting();
        m_phone->node().start();
        if (!next_event(*m_runtime, pc_events, is_connected, limit)) {
            return nullptr;
        }
        // The phone admits its side on its own schedule; tests use both sessions at once.
        if (!test_support::eventually(*m_runtime, [&] { return m_phone->node().session(m_pc->id()) != nullptr; },
                                      limit)) {
            return nullptr;
        }
        return m_pc->node().session(m_phone->id());
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    /// The PC's stream registry, handed to it so the cases can see what it keeps of the phone.
    std::shared_ptr<streams::StreamRegistry> m_streams = std::make_shared<streams::StreamRegistry>();
    std::unique_ptr<TestNode> m_pc;
    std::unique_ptr<TestNode> m_phone;
};

TEST_F(PairedNodes, AdmissionPublishesTheReportBeforeTheLink) {
    create();
    auto events = m_pc->node().subscribe();
    m_pc->node().start_accepting();
    m_phone->node().start();

    // Another refresh (a route found for the phone) may publish the report before the admission's power event;
    // what holds is that the power and the report are both out before the link.
    bool power = false;
    std::optional<event::PeerCapabilities> report;
    while (true) {
        auto next = next_event(
            *m_runtime, events,
            [](const NodeEvent& e) {
                return is<event::PeerPower>(e) || is<event::PeerCapabilities>(e) || is_connected(e);
            },
            limit);
        ASSERT_TRUE(next.has_value());
        if (is_connected(*next)) break;
        if (is<event::PeerPower>(*next)) power = true;
        if (const auto* r = std::get_if<event::PeerCapabilities>(&*next)) report = *r;
    }
    EXPECT_TRUE(power);
    ASSERT_TRUE(report.has_value()) << "the report comes before the link";
    EXPECT_EQ(report->peer, m_phone->id());
    EXPECT_FALSE(report->features.empty());
    EXPECT_EQ(m_pc->node().capability_reports().report(m_phone->id()), report->features);
}

TEST_F(PairedNodes, ReconnectOffClosesTheSessionWithItsReason) {
    create();
    auto events = m_pc->node().subscribe();
    auto live = connect(events);
    ASSERT_NE(live, nullptr);
    auto phone_session = m_phone->node().session(m_pc->id());
    ASSERT_NE(phone_session, nullptr);

    ASSERT_TRUE(m_pc->node().set_reconnect(m_phone->id(), false).has_value());
    EXPECT_FALSE(live->is_live());
    EXPECT_EQ(m_pc->node().session(m_phone->id()), nullptr);
    const auto change = next_event(*m_runtime, events, is<event::PeerReconnect>, limit);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(std::get<event::PeerReconnect>(*change), (event::PeerReconnect{false, m_phone->id()}));
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return phone_session->link().close_reason().has_value(); },
                                         limit));
    EXPECT_EQ(*phone_session->link().close_reason(), "closed by peer: 0 reconnect off");
}

TEST_F(PairedNodes, LocalRouteShowsTheSessionOnTheUsbPath) {
    create();
    auto events = m_pc->node().subscribe();
    auto live = connect(events);
    ASSERT_NE(live, nullptr);

    node::usb_host(m_pc->node()).usb_route_changed(m_phone->id(), "Test Phone", m_phone->address(), {}, false);
    const auto state = m_pc->node().link_state(m_phone->id());
    ASSERT_TRUE(std::holds_alternative<LinkConnected>(state));
    EXPECT_EQ(std::get<LinkConnected>(state).path, PathKind::Usb);
    const auto published = next_event(
        *m_runtime, events,
        [](const NodeEvent& e) {
            return is_connected(e) && std::get<LinkConnected>(std::get<event::PeerLink>(e).state).path == PathKind::Usb;
        },
        limit);
    EXPECT_TRUE(published.has_value());
    EXPECT_THAT(impl_of(m_pc->node()).reach_list(m_phone->id()),
                testing::ElementsAre(identity::PathKind::Lan, identity::PathKind::Usb));
}

TEST_F(PairedNodes, PhoneReportsReachTheDesktop) {
    create();
    auto events = m_pc->node().subscribe();
    ASSERT_NE(connect(events), nullptr);
    auto phone_session = m_phone->node().session(m_pc->id());
    ASSERT_NE(phone_session, nullptr);

    auto renamed = test_support::device_of(Role::Phone);
    renamed.name = "Renamed Phone";
    protocol::Message device("event.device");
    device.b = renamed.to_cbor();
    protocol::Message hint("event.update");
    hint.b = protocol::messages::encode_body(protocol::UpdateHint{"stable", "2.0.1"});
    ASSERT_TRUE(m_runtime->block_on(phone_session->send(device)).has_value());
    ASSERT_TRUE(m_runtime->block_on(phone_session->send(hint)).has_value());

    // The admission's own report of the stored name may still be on its way; the phone's report follows it.
    const auto info = next_event(
        *m_runtime, events,
        [](const NodeEvent& e) {
            return is<event::PeerInfo>(e) && std::get<event::PeerInfo>(e).device.name == "Renamed Phone";
        },
        limit);
    ASSERT_TRUE(info.has_value());
    const auto update = next_event(*m_runtime, events, is<event::UpdateHint>, limit);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(std::get<event::UpdateHint>(*update), (event::UpdateHint{"stable", "2.0.1", m_phone->id()}));
}

TEST_F(PairedNodes, OpeningHelloCapabilitiesAreCleanedAsUpdatesAre) {
    create();
    std::vector<std::string> extra{"ok.cap", "two,names", "Upper", "with space", std::string(65, 'a'), ""};
    for (int i = 0; i < 300; ++i) {
        extra.push_back("filler." + std::to_string(i));
    }
    (void)m_phone->node().set_extra_capabilities(extra, protocol::PowerLevel::Basic);
    auto events = m_pc->node().subscribe();
    ASSERT_NE(connect(events), nullptr);

    const auto record = m_pc->node().store().peer(m_phone->id());
    ASSERT_TRUE(record.has_value() && record->has_value());
    const auto& caps = (**record).caps;
    EXPECT_TRUE(caps.contains("ok.cap"));
    for (const auto& refused : {std::string("two,names"), std::string("two"), std::string("names"),
                                std::string("Upper"), std::string("with space"), std::string(65, 'a')}) {
        EXPECT_FALSE(caps.contains(refused)) << refused;
    }
    EXPECT_EQ(caps.size(), 256U);
}

TEST_F(PairedNodes, TunnelHelloForADeviceWhoseSessionRunsElsewhereIsRefused) {
    create();
    const auto tunnel = boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 40'000);
    EXPECT_FALSE(node::usb_host(m_pc->node()).usb_route_held(m_phone->id(), tunnel)) << "refused without a session";
    auto events = m_pc->node().subscribe();
    ASSERT_NE(connect(events), nullptr);
    ASSERT_FALSE(m_pc->node().routes().local_route(m_phone->id()).has_value());

    // The session runs on the local network and no route is known: a tunnel claiming the phone proves nothing.
    EXPECT_TRUE(node::usb_host(m_pc->node()).usb_route_held(m_phone->id(), tunnel));
    // The path the session runs on may stand as its route.
    EXPECT_FALSE(node::usb_host(m_pc->node()).usb_route_held(m_phone->id(), m_phone->address()));
}

/// Remote input that stays in the PC's injection until the test lets it go.
class HeldInput final : public remote::InputSink {
public:
    std::expected<void, std::string> remote_input(const protocol::DeviceId&, protocol::RemoteInput) override {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        return {};
    }
    bool wait_entered(std::chrono::seconds most) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, most, [&] { return m_entered > 0; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_released = false;
};

std::vector<std::uint8_t> motion_datagram() {
    protocol::cbor::Writer w;
    w.map(3).key("type").text("move").key("dx").float64(1).key("dy").float64(0);
    const auto payload = w.take();
    return protocol::datagram::encode_input(payload).value_or(std::vector<std::uint8_t>{});
}

TEST_F(PairedNodes, PhonesInputWaitsBoundedAndSessionEndLeavesNothingOfItBehind) {
    auto held = std::make_shared<HeldInput>();
    create({}, session::parts_of<remote::InputSink>(held));
    struct Release {
        HeldInput& held;
        ~Release() { held.release(); }
    } release{*held};
    auto& pc = m_pc->node();
    const auto phone = m_phone->id();
    (void)pc.set_extra_capabilities({"input.inject"}, protocol::PowerLevel::Basic);
    ASSERT_TRUE(pc.store().set_peer_toggle(phone, "remote_input", true).has_value());
    auto events = pc.subscribe();
    ASSERT_NE(connect(events), nullptr);
    auto phone_session = m_phone->node().session(m_pc->id());
    ASSERT_NE(phone_session, nullptr);

    // What the phone's session leaves in the PC: its toggle report, a media file offered to it, its storage
    // prompt, a photo transfer it named, and input waiting behind one the PC is still injecting.
    protocol::Message toggles("phone.toggles");
    toggles.b = protocol::messages::encode_body(protocol::PhoneToggles{false, "ring", std::nullopt, 5, 5, true, true});
    ASSERT_TRUE(m_runtime->block_on(phone_session->send(toggles)).has_value());
    ASSERT_TRUE(next_event(*m_runtime, events, is<event::PhoneToggles>, limit).has_value());
    m_streams->set_media_offer(phone, "/tmp/offered.mp4", pc.clock().now());
    ASSERT_TRUE(m_streams->note_storage_prompt(phone));
    transfer::add_photo_mark(phone, "photo-transfer-00001");
    const auto datagram = motion_datagram();
    session_host(pc).features().remote_input->handle_remote_datagram(session_host(pc), phone, datagram);
    ASSERT_TRUE(held->wait_entered(limit));
    for (std::size_t i = 0; i < remote::max_waiting_inputs + 8; ++i) {
        session_host(pc).features().remote_input->handle_remote_datagram(session_host(pc), phone, datagram);
    }
    EXPECT_EQ(impl_of(pc).input_queue->waiting(phone), remote::max_waiting_inputs);
    ASSERT_TRUE(m_pc->records().toggles->get(phone).has_value());

    ASSERT_TRUE(pc.set_reconnect(phone, false).has_value());
    const auto offline = next_event(*m_runtime, events, [](const NodeEvent& e) {
        const auto* link = std::get_if<event::PeerLink>(&e);
        return link && std::holds_alternative<LinkOffline>(link->state);
    }, limit);
    ASSERT_TRUE(offline.has_value());
    EXPECT_FALSE(m_pc->records().toggles->get(phone).has_value());
    EXPECT_FALSE(m_streams->offered_media_file(phone, pc.clock().now()).has_value());
    EXPECT_TRUE(m_streams->note_storage_prompt(phone)) << "the next session could not prompt again";
    EXPECT_FALSE(transfer::has_photo_mark(phone, "photo-transfer-00001"));
    EXPECT_EQ(impl_of(pc).input_queue->waiting(phone), 0U);
}

struct DatagramCase {
    std::string name;
    bool phone_accepts;
    std::optional<std::string> error;
};

class Datagrams : public PairedNodes, public testing::WithParamInterface<DatagramCase> {};

TEST_P(Datagrams, GoOutOrFailWithTheTransportsText) {
    platform::p2p::TransportConfig transport;
    transport.datagrams = GetParam().phone_accepts;
    create(transport);
    auto events = m_pc->node().subscribe();
    auto live = connect(events);
    ASSERT_NE(live, nullptr);

    const std::vector<std::uint8_t> bytes{1, 2, 3};
    const auto sent = live->send_datagram(bytes);
    if (!GetParam().error) {
        EXPECT_TRUE(sent.has_value()) << sent.error().message();
        return;
    }
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().kind(), RequestError::Kind::Network);
    EXPECT_THAT(sent.error().message(), testing::HasSubstr(*GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(Table, Datagrams, testing::ValuesIn(std::vector<DatagramCase>{
    {"Accepted", true, std::nullopt},
    {"PeerRefusesDatagrams", false, "datagrams not supported by peer"},
}), [](const auto& info) { return info.param.name; });

TEST_F(PairedNodes, BlockingWorkRunsOnThePoolAndResumesOnTheCallersStrand) {
    create();
    auto node = m_pc->handle();
    auto strand = asio::make_strand(m_runtime->executor());
    struct Seen {
        bool work_in_pool = false;
        bool work_on_strand = true;
        bool resumed_on_strand = false;
    };
    auto task = [](std::shared_ptr<Node> node, platform::runtime::Runtime& rt,
                   asio::strand<asio::any_io_executor> strand) -> asio::awaitable<Seen> {
        Seen seen;
        co_await session_host(*node).run_blocking([&] {
            seen.work_in_pool = rt.in_blocking_pool();
            seen.work_on_strand = strand.running_in_this_thread();
        });
        seen.resumed_on_strand = strand.running_in_this_thread();
        co_return seen;
    };
    const auto seen = asio::co_spawn(strand, task(node, *m_runtime, strand), asio::use_future).get();
    EXPECT_TRUE(seen.work_in_pool);
    EXPECT_FALSE(seen.work_on_strand);
    EXPECT_TRUE(seen.resumed_on_strand);
}

// A session's task waiting on the node's blocking work is cancelled just as the work ends, many times over: each
// wait ends as the work did, and the cancellation touches nothing that end has freed (AddressSanitizer stopped
// this with a use after free while the cancellation was passed on to the pool).
TEST_F(PairedNodes, AWaitOnBlockingWorkCancelledAsTheWorkEndsIsSafe) {
    create();
    auto node = m_pc->handle();
    for (int round = 0; round < 1000; ++round) {
        asio::cancellation_signal cancel;
        std::atomic<bool> ending{false};
        const auto strand = asio::make_strand(m_runtime->executor());
        auto waited = asio::co_spawn(
            strand,
            [](std::shared_ptr<Node> node, std::atomic<bool>& ending) -> asio::awaitable<int> {
                co_await session_host(*node).run_blocking([&] { ending = true; });
                co_return 1;
            }(node, ending),
            asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
        while (!ending.load()) {
            std::this_thread::yield();
        }
        // A signal is used on its task's strand only.
        std::promise<void> emitted;
        asio::post(strand, [&] {
            cancel.emit(asio::cancellation_type::terminal);
            emitted.set_value();
        });
        ASSERT_EQ(waited.wait_for(limit), std::future_status::ready) << "round " << round;
        ASSERT_EQ(waited.get(), 1);
        ASSERT_EQ(emitted.get_future().wait_for(limit), std::future_status::ready);
    }
}

}  // namespace
}  // namespace vellumtide::core::node
