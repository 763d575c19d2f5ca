// Two real nodes joined through the USB link: the PC's device links reach the phone's tunnel listener through
// port forwards of a scripted ADB server, and QUIC sessions run through the tunnel.

#include "vellumtide/adb/fake_adb_server.hpp"
#include "vellumtide/adb/usb/elevated.hpp"
#include "vellumtide/adb/usb/hello.hpp"
#include "vellumtide/adb/usb/link.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/messages/encode.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace vellumtide {
namespace {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
using adb::testing::FakeAdbServer;
using adb::testing::ShellReply;
using adb::usb::UsbLink;
using asio::ip::tcp;
using core::node::NodeEvent;
using namespace std::chrono_literals;
using test_support::TestNode;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view one_device = "List of devices attached\nR58M123 device product:p model:m transport_id:1\n";

/// A listener that answers every tunnel with a hello claiming `claimed`, and then holds it open silently.
class Impostor {
public:
    Impostor(runtime::Runtime& rt, protocol::DeviceId claimed)
        : m_acceptor(std::make_shared<tcp::acceptor>(rt.executor(),
                                                     tcp::endpoint(asio::ip::address_v4::loopback(), 0))) {
        asio::co_spawn(rt.executor(), serve(m_acceptor, claimed), asio::detached);
    }
    ~Impostor() {
        boost::system::error_code ignored;
        m_acceptor->close(ignored);
    }
    [[nodiscard]] tcp::endpoint address() const { return m_acceptor->local_endpoint(); }

private:
    static asio::awaitable<void> hold(tcp::socket stream, protocol::DeviceId claimed) {
        auto far = co_await adb::usb::UsbHello::read(stream);
        if (!far) co_return;
        (void)co_await adb::usb::UsbHello::write(stream, claimed, "Impostor");
        std::array<char, 4096> sink{};
        while (true) {
            auto [error, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
            if (error) co_return;
        }
    }
    // The loop shares the acceptor: a connection accepted just before the test ends resumes it after the
    // impostor is gone, and the next accept must fail on the closed acceptor, not touch a destroyed one.
    static asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, protocol::DeviceId claimed) {
        while (true) {
            auto [error, stream] = co_await acceptor->async_accept(use_tuple);
            if (error) co_return;
            asio::co_spawn(acceptor->get_executor(), hold(std::move(stream), claimed), asio::detached);
        }
    }

    std::shared_ptr<tcp::acceptor> m_acceptor;
};

/// A PC on a virtual clock with the dialling end against a fake ADB server, and a phone with the listening end.
class UsbLinkEndToEnd : public ::testing::Test {
protected:
    runtime::VirtualClock pc_clock;
    std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::start().value();
    FakeAdbServer fake{&pc_clock};
    std::unique_ptr<TestNode> pc;
    std::unique_ptr<TestNode> phone;
    std::shared_ptr<UsbLink> pc_link = UsbLink::create({});
    std::shared_ptr<UsbLink> phone_link = UsbLink::create({});
    std::optional<core::node::EventReceiver> pc_events;

    /// `paired` false: the two nodes only know each other's keys through the tunnel hellos.
    void make_nodes(bool paired) {
        test_support::TestNodeOptions pc_options;
        pc_options.clock = &pc_clock;
        pc_options.elevated_usb = true;
        if (paired) {
            auto both = test_support::paired_pc_and_phone(*rt, pc_options, {});
            ASSERT_TRUE(both.has_value()) << both.error();
            pc = std::move(both->pc);
            phone = std::move(both->phone);
            // Only the tunnel leads from one to the other.
            pc->node().routes().set_known_addresses(phone->id(), {});
            phone->node().routes().set_known_addresses(pc->id(), {});
        } else {
            pc_options.role = test_support::Role::Pc;
            auto made_pc = TestNode::create(*rt, pc_options);
            test_support::TestNodeOptions phone_options;
            phone_options.role = test_support::Role::Phone;
            auto made_phone = TestNode::create(*rt, phone_options);
            ASSERT_TRUE(made_pc && made_phone);
            pc = std::move(*made_pc);
            phone = std::move(*made_phone);
        }
        pc_events.emplace(pc->node().subscribe());
        pc->node().routes().set_usb_service(pc_link);
        phone->node().routes().set_usb_service(phone_link);
        pc->node().start_accepting();
        phone->node().start_accepting();
    }
    void start_phone_listener() {
        ASSERT_TRUE(phone_link->start_tunnel_listener(core::node::shared_usb_host(phone->handle()), 0));
        fake.pipe_forward(53319, tcp::endpoint(asio::ip::address_v4::loopback(), *phone_link->listener_port()));
    }
    void TearDown() override {
        pc.reset();
        phone.reset();
    }

    /// Moves the PC's time on a second at a time (up to a minute) until `condition` holds, letting the nodes
    /// run between steps.
    bool advance_until(const std::function<bool()>& condition) {
        for (int second = 0; second < 60; ++second) {
            if (fake.wait_until(condition, 50ms)) return true;
            pc_clock.advance(1s);
        }
        return fake.wait_until(condition, 5s);
    }
    /// Waits for the PC's session with the phone, shown on the USB path.
    void expect_usb_session() {
        auto linked = test_support::next_event(*rt, *pc_events, [&](const NodeEvent& e) {
            const auto* link = std::get_if<core::node::event::PeerLink>(&e);
            const auto* connected = link ? std::get_if<core::node::LinkConnected>(&link->state) : nullptr;
            return connected && link->peer == phone->id() && connected->path == core::node::PathKind::Usb;
        }, 20s);
        ASSERT_TRUE(linked.has_value()) << "no session on the USB path";
        ASSERT_TRUE(test_support::eventually(*rt, [&] { return phone->node().session(pc->id()) != nullptr; }, 20s));
    }
    [[nodiscard]] std::optional<asio::ip::udp::endpoint> tunnel_of_phone() const {
        const auto entry = pc_link->usb_link(phone->id());
        return entry ? std::optional(entry->tunnel) : std::nullopt;
    }
    /// The port the PC's session with the phone selected.
    [[nodiscard]] std::optional<std::uint16_t> selected_port() const {
        const auto live = pc->node().session(phone->id());
        if (!live) return std::nullopt;
        for (const auto& path : live->link().paths()) {
            if (path.selected) return path.port;
        }
        return std::nullopt;
    }

    protocol::Message start_request(std::vector<std::string> grants) const {
        protocol::ElevatedUsbRequest body{"/data/app/~~Q3x_Zz==/app.vellumtide-AbC9==/base.apk",
                                          std::string(40, 'c'), std::move(grants)};
        protocol::Message message{"elevated.usb.start"};
        message.b = protocol::messages::encode_body(body);
        return message;
    }
    /// Sends the phone's request to the PC; the reply arrives through the future.
    std::future<std::expected<protocol::Message, core::RequestError>> ask(protocol::Message message) {
        auto session = phone->node().session(pc->id());
        EXPECT_TRUE(session);
        return asio::co_spawn(rt->executor(), session->request(std::move(message), 60s), asio::use_future);
    }
    static std::vector<std::string> shell_commands(const FakeAdbServer& server) {
        std::vector<std::string> out;
        for (const auto& request : server.requests_starting("shell:")) out.push_back(request.command.substr(6));
        return out;
    }
};

TEST_F(UsbLinkEndToEnd, SessionRunsThroughTheTunnelUntilTheDeviceGoes) {
    make_nodes(true);
    start_phone_listener();
    fake.set_devices(std::string(one_device));
    pc_link->spawn_device_watch(core::node::shared_usb_host(pc->handle()), fake.address());
    expect_usb_session();

    const auto tunnel = tunnel_of_phone();
    ASSERT_TRUE(tunnel.has_value());
    EXPECT_EQ(pc->node().routes().local_route(phone->id()), tunnel);
    EXPECT_EQ(pc_link->usb_link(phone->id())->serial, "R58M123");
    EXPECT_TRUE(pc->node().routes().is_usb_tunnel_address(*tunnel));
    EXPECT_TRUE(test_support::eventually(*rt, [&] { return selected_port() == tunnel->port(); }, 10s))
        << "QUIC does not run through the tunnel";
    EXPECT_TRUE(phone->node().routes().has_usb_route(pc->id())) << "the listening end marks the PC as linked over USB";
    const auto forwarded = fake.active_forwards();
    ASSERT_EQ(forwarded.size(), 1u) << "only 53319 answers; the other ports' forwards are refused";

    fake.set_devices("List of devices attached\n");
    ASSERT_TRUE(test_support::eventually(*rt, [&] { return pc_link->running_device_links() == 0; }, 10s))
        << "the link set is cancelled";
    EXPECT_FALSE(pc->node().routes().local_route(phone->id()).has_value()) << "the route is withdrawn";
    EXPECT_FALSE(pc->node().routes().is_usb_tunnel_address(*tunnel));
    EXPECT_FALSE(pc_link->usb_link(phone->id()).has_value());
    EXPECT_TRUE(fake.active_forwards().empty());
    EXPECT_EQ(fake.requests_starting("host-serial:R58M123:killforward:tcp:").back().command,
              "host-serial:R58M123:killforward:tcp:" + std::to_string(forwarded[0]));
    EXPECT_TRUE(test_support::eventually(*rt, [&] { return !phone->node().routes().local_route(pc->id()); }, 10s))
        << "the phone's end of the tunnel ends too";
}

TEST_F(UsbLinkEndToEnd, ElevatedHelperIsStartedAndItsPortReachesThePhone) {
    make_nodes(true);
    start_phone_listener();
    fake.set_devices(std::string(one_device));
    pc_link->spawn_device_watch(core::node::shared_usb_host(pc->handle()), fake.address());
    expect_usb_session();
    ASSERT_TRUE(test_support::eventually(*rt, [&] { return selected_port() == tunnel_of_phone()->port(); }, 10s));

    fake.script_shell("pm grant", {"granted\n", false});
    fake.script_shell("cmd notification", {"", false});
    fake.script_shell("CLASSPATH=", {"  ready 40123  \nmore output\n", true});
    const std::vector<std::string> grants{"pm grant app.vellumtide android.permission.WRITE_SECURE_SETTINGS",
                                          "cmd notification allow_dnd app.vellumtide"};
    auto reply = ask(start_request(grants)).get();
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    EXPECT_EQ(reply->t, "elevated.usb.ready");
    EXPECT_FALSE(reply->id.has_value());
    ASSERT_TRUE(reply->b.has_value());
    EXPECT_EQ(*reply->b, protocol::cbor::Writer().map(1).key("port").uint(40123).take());
    std::vector<std::string> expected = grants;
    expected.push_back("CLASSPATH='/data/app/~~Q3x_Zz==/app.vellumtide-AbC9==/base.apk' app_process /system/bin "
                       "app.vellumtide.android.elevated.InputServer " + std::string(40, 'c'));
    EXPECT_EQ(shell_commands(fake), expected);
    for (const auto& request : fake.requests_starting("host:transport:")) {
        EXPECT_EQ(request.command, "host:transport:R58M123");
    }
    EXPECT_TRUE(pc_link->has_elevated_helper(phone->id()));

    // A helper that never announces itself: the start gives up after 15 s of the PC's time.
    fake.script_shell("CLASSPATH=", {"", true});
    auto silent = ask(start_request({}));
    ASSERT_TRUE(fake.wait_until([&] { return shell_commands(fake).size() == expected.size() + 1; }, 10s));
    ASSERT_TRUE(advance_until([&] { return silent.wait_for(0s) == std::future_status::ready; }));
    auto refused = silent.get();
    ASSERT_TRUE(refused.has_value()) << refused.error().message();
    ASSERT_EQ(refused->t, "error");
    auto error = protocol::ErrorBody::decode(*refused->b);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code.text(), "INTERNAL");
    EXPECT_EQ(error->msg, "the helper didn't start in time");
    EXPECT_TRUE(pc_link->has_elevated_helper(phone->id())) << "a failed start leaves the running helper alone";

    // A setup command that never ends: the start gives up after 10 s and the helper is not started.
    fake.script_shell("pm grant", {"", true});
    const auto helpers = fake.requests_starting("shell:CLASSPATH=").size();
    auto stuck = ask(start_request({grants[0]}));
    ASSERT_TRUE(advance_until([&] { return stuck.wait_for(0s) == std::future_status::ready; }));
    auto unfinished = stuck.get();
    ASSERT_TRUE(unfinished.has_value()) << unfinished.error().message();
    auto reason = protocol::ErrorBody::decode(*unfinished->b);
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->msg, grants[0] + " didn't finish");
    EXPECT_EQ(fake.requests_starting("shell:CLASSPATH=").size(), helpers);
}

TEST_F(UsbLinkEndToEnd, TunnelClaimingAPhoneWithALiveSessionLeavesItsRouteAlone) {
    make_nodes(true);
    start_phone_listener();
    fake.set_devices(std::string(one_device));
    pc_link->spawn_device_watch(core::node::shared_usb_host(pc->handle()), fake.address());
    expect_usb_session();
    const auto tunnel = tunnel_of_phone();
    const auto session = pc->node().session(phone->id());

    // Another port of the device now answers with a hello claiming the phone's id; its link tries 4 s on.
    Impostor impostor(*rt, phone->id());
    fake.pipe_forward(53320, impostor.address());
    const auto removed = fake.requests_starting("host-serial:R58M123:killforward").size();
    ASSERT_TRUE(advance_until([&] {
        return fake.requests_starting("host-serial:R58M123:killforward").size() == removed + 1 &&
               fake.active_forwards().size() == 1;
    })) << "the impostor's tunnel was kept";
    EXPECT_EQ(pc->node().routes().local_route(phone->id()), tunnel);
    EXPECT_EQ(tunnel_of_phone(), tunnel);
    EXPECT_EQ(pc->node().session(phone->id()), session);
}

TEST_F(UsbLinkEndToEnd, TunnelClaimingAPhoneWhoseSessionRunsElsewhereIsRefused) {
    make_nodes(true);
    // The phone reaches the PC directly; no route to it is known on the PC.
    core::node::usb_host(phone->node()).usb_route_changed(pc->id(), std::nullopt, pc->address(), {}, false);
    ASSERT_TRUE(test_support::eventually(*rt, [&] { return pc->node().session(phone->id()) != nullptr; }, 20s));
    const auto session = pc->node().session(phone->id());

    // A device on the cable answers in the phone's name.
    Impostor impostor(*rt, phone->id());
    fake.pipe_forward(53319, impostor.address());
    fake.set_devices(std::string(one_device));
    pc_link->spawn_device_watch(core::node::shared_usb_host(pc->handle()), fake.address());
    ASSERT_TRUE(advance_until([&] {
        return !fake.requests_starting("host-serial:R58M123:killforward").empty();
    })) << "the claiming tunnel was never given up";
    EXPECT_FALSE(pc->node().routes().local_route(phone->id()).has_value());
    EXPECT_EQ(pc->node().session(phone->id()), session);
    for (auto next = pc_events->try_receive(); next; next = pc_events->try_receive()) {
        const auto* link = std::get_if<core::node::event::PeerLink>(&*next);
        const auto* connected = link ? std::get_if<core::node::LinkConnected>(&link->state) : nullptr;
        EXPECT_FALSE(connected && connected->path == core::node::PathKind::Usb) << "the session was shown on USB";
    }
}

TEST_F(UsbLinkEndToEnd, ElevatedStartNeedsTheSessionThatProvedTheTunnel) {
    make_nodes(true);
    // The device on the cable is not the phone, only claims to be it; the phone itself is reached directly.
    Impostor impostor(*rt, phone->id());
    fake.pipe_forward(53319, impostor.address());
    fake.set_devices("List of devices attached\nIMPOSTOR device\n");
    pc_link->spawn_device_watch(core::node::shared_usb_host(pc->handle()), fake.address());
    ASSERT_TRUE(test_support::eventually(*rt, [&] { return tunnel_of_phone().has_value(); }, 10s));
    core::node::usb_host(phone->node()).usb_route_changed(pc->id(), std::nullopt, pc->address(), {}, false);
    ASSERT_TRUE(test_support::eventually(*rt, [&] { return phone->node().session(pc->id()) != nullptr; }, 20s));
    ASSERT_TRUE(test_support::eventually(*rt, [&] { return pc->node().session(phone->id()) != nullptr; }, 20s));

    auto reply = ask(start_request({"cmd notification allow_dnd app.vellumtide"})).get();
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    ASSERT_EQ(reply->t, "error");
    auto error = protocol::ErrorBody::decode(*reply->b);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code.text(), "UNSUPPORTED");
    EXPECT_EQ(error->msg, "this phone isn't connected to this PC over USB");
    EXPECT_TRUE(fake.requests_starting("host:transport:").empty()) << "a command ran on the impostor";
}

TEST_F(UsbLinkEndToEnd, NewerTunnelKeepsItsEntryWhenTheOlderOneEnds) {
    make_nodes(false);
    start_phone_listener();
    fake.set_devices(std::string(one_device));
    pc_link->spawn_device_watch(core::node::shared_usb_host(pc->handle()), fake.address());
    ASSERT_TRUE(test_support::eventually(*rt, [&] { return tunnel_of_phone().has_value(); }, 10s));
    const auto older = *tunnel_of_phone();

    // The device's second port now answers in the phone's name too (nothing proves either while no session
    // runs); that link tries 4 s on, and its tunnel takes the phone's route over, which ends the older one.
    Impostor second(*rt, phone->id());
    fake.pipe_forward(53320, second.address());
    ASSERT_TRUE(advance_until([&] {
        return fake.requests_starting("host-serial:R58M123:killforward").size() == 1 &&
               fake.active_forwards().size() == 1;
    })) << "the older tunnel did not end";
    const auto newer = tunnel_of_phone();
    ASSERT_TRUE(newer.has_value()) << "the older tunnel's withdrawal removed the newer one's entry";
    EXPECT_NE(*newer, older);
    EXPECT_EQ(pc->node().routes().local_route(phone->id()), newer);
}

}  // namespace
}  // namespace vellumtide
