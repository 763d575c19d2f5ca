#pragma once
// One node in the PC's role with a real store in a fresh folder and a bound loopback endpoint, not started,
// for tests of the node's own tables; and paired devices made up in its store.

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/endpoint_services.hpp"
#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vellumtide::core::node::testing_support {

/// The public key of the seed filled with `seed`: a real key, the same in every run.
inline protocol::DeviceId fake_id(std::uint8_t seed) {
    std::array<std::uint8_t, platform::crypto::ed25519_seed_size> bytes{};
    bytes.fill(seed);
    const auto pair = platform::crypto::ed25519_from_seed(platform::crypto::Ed25519Seed(bytes));
    EXPECT_TRUE(pair.has_value());
    return protocol::DeviceId(pair ? pair->public_key : protocol::DeviceId::Bytes{});
}

inline protocol::DeviceInfo described(std::string name, protocol::DeviceKind kind, std::string os) {
    protocol::DeviceInfo info;
    info.name = std::move(name);
    info.kind = kind;
    info.os = std::move(os);
    info.os_ver = "14";
    return info;
}

inline boost::asio::ip::udp::endpoint at(const char* ip, std::uint16_t port) {
    return boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(ip), port);
}

/// Events received so far without waiting, of one kind.
template <typename Kind>
std::vector<Kind> drain(EventReceiver& events) {
    std::vector<Kind> found;
    for (auto next = events.try_receive(); next; next = events.try_receive()) {
        if (auto* kind = std::get_if<Kind>(&*next)) {
            found.push_back(std::move(*kind));
        }
    }
    return found;
}

class OneNode : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        auto created = test_support::TestNode::create(*m_runtime, {});
        ASSERT_TRUE(created.has_value()) << created.error();
        m_test_node = std::move(*created);
    }
    void TearDown() override {
        m_test_node.reset();
        m_runtime.reset();
    }

    Node& node() { return m_test_node->node(); }

    /// Stores a paired device with the capabilities and power level.
    protocol::DeviceId pair_device(std::uint8_t seed, const protocol::DeviceInfo& info,
                                   std::set<std::string> caps = {},
                                   protocol::PowerLevel power = protocol::PowerLevel::Basic) {
        const auto id = fake_id(seed);
        EXPECT_TRUE(node().store().save_peer(id, info, 1'700'000'000).has_value());
        EXPECT_TRUE(node().store().set_peer_caps(id, caps, power).has_value());
        return id;
    }

    /// The addresses the endpoint's in-memory lookup holds for the device.
    std::vector<boost::asio::ip::udp::endpoint> looked_up(const protocol::DeviceId& id) {
        return node().endpoint_services().address_lookup()->addresses(id.bytes());
    }

    /// Addresses the device announced on the local network, as discovery would record them.
    void announce(const protocol::DeviceId& id, std::vector<boost::asio::ip::udp::endpoint> addresses) {
        node().discovery().tables().set_lan_addresses(id, std::chrono::steady_clock::now(), std::move(addresses));
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<test_support::TestNode> m_test_node;
};

}  // namespace vellumtide::core::node::testing_support
