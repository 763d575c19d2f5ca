#pragma once
// A PC node and a scripted phone connected over QUIC on loopback, for tests of what the PC's requests put on the
// wire and make of the answers; the PC's waits may run on a virtual clock.

#include "streams/stream_registry.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"
#include "vellumtide/test_support/scripted_phone.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "messages/cbor_diag.hpp"
#include "node/node_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::core::requests::testing_support {

using namespace std::chrono_literals;
using streams::StreamRegistry;
using test_support::ScriptedPhone;
using node::testing_support::drain;

inline constexpr auto wait_limit = 20s;

/// The body of a message in diagnostic form, "none" without one.
inline std::string body_of(const protocol::Message& message) {
    return message.b ? protocol::test::diag(*message.b) : std::string("none");
}

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

class PhoneOnLoopback : public testing::Test {
protected:
    /// The capability names the phone declares; override before `SetUp` runs.
    virtual std::vector<std::string> phone_caps() const { return {}; }
    /// Whether the PC's waits run on the virtual clock.
    virtual bool virtual_time() const { return false; }
    /// The role of the node under test.
    virtual test_support::Role node_role() const { return test_support::Role::Pc; }
    /// The PC's transport settings.
    virtual platform::p2p::TransportConfig pc_transport() const { return {}; }
    /// Capabilities the PC offers beyond its role's own.
    virtual std::vector<std::string> pc_capabilities() const { return {}; }

    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        test_support::TestNodeOptions pc;
        pc.role = node_role();
        if (virtual_time()) {
            pc.clock = &m_clock;
        }
        pc.transport = pc_transport();
        pc.capabilities = pc_capabilities();
        pc.stream_registry = m_streams;
        auto created = test_support::TestNode::create(*m_runtime, pc);
        ASSERT_TRUE(created.has_value()) << created.error();
        m_pc = std::move(*created);
        m_pc->node().start_accepting();
        m_phone = add_phone(phone_caps());
    }

    void TearDown() override {
        m_phones.clear();
        m_pc.reset();
        m_runtime.reset();
    }

    /// Another connected phone.
    ScriptedPhone* add_phone(std::vector<std::string> caps, platform::p2p::TransportConfig transport = {},
                             std::optional<platform::p2p::SecretKey> secret = std::nullopt) {
        test_support::ScriptedPhoneOptions options;
        options.caps = std::move(caps);
        options.transport = transport;
        options.secret = secret;
        auto phone = ScriptedPhone::create(*m_runtime, std::move(options));
        EXPECT_TRUE(phone.has_value()) << phone.error();
        if (!phone) {
            return nullptr;
        }
        auto paired = (*phone)->pair_with(*m_pc);
        EXPECT_TRUE(paired.has_value()) << paired.error();
        auto connected = (*phone)->connect(*m_pc);
        EXPECT_TRUE(connected.has_value()) << connected.error();
        m_phones.push_back(std::move(*phone));
        return m_phones.back().get();
    }

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return m_runtime->block_on(std::move(task));
    }

    /// Starts a task that may wait on the virtual clock; its future.
    template <typename T>
    std::future<T> start(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(m_runtime->executor(), std::move(task), boost::asio::use_future);
    }

    /// What the phone received until now, in order: a ring request is sent last and awaited, so everything
    /// the PC queued for the phone before the call has arrived (one control stream keeps the order).
    std::vector<protocol::Message> arrived(ScriptedPhone* phone = nullptr) {
        phone = phone != nullptr ? phone : m_phone;
        auto marker = ring_phone(node(), phone->id(), true);
        auto rang = m_runtime->block_on(std::move(marker));
        EXPECT_TRUE(rang.has_value()) << rang.error().message();
        auto got = phone->take();
        EXPECT_FALSE(got.empty());
        if (!got.empty()) {
            EXPECT_EQ(got.back().t, "device.ring");
            got.pop_back();
        }
        return got;
    }

    /// Waits until some task sleeps on the virtual clock with a deadline at most `within` from now.
    void await_timer(platform::runtime::Clock::duration within) {
        ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
            const auto next = m_clock.next_deadline();
            return next && *next - m_clock.now() <= within;
        }, wait_limit));
    }

    std::shared_ptr<node::Node> node() { return m_pc->handle(); }
    node::Node& pc() { return m_pc->node(); }
    protocol::DeviceId phone_id() const { return m_phone->id(); }

    platform::runtime::VirtualClock m_clock;
    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    /// The PC's stream registry, handed to it so the cases can see and seed the streams it knows.
    std::shared_ptr<StreamRegistry> m_streams = std::make_shared<StreamRegistry>();
    std::unique_ptr<test_support::TestNode> m_pc;
    std::vector<std::unique_ptr<ScriptedPhone>> m_phones;
    ScriptedPhone* m_phone = nullptr;
};

}  // namespace vellumtide::core::requests::testing_support
