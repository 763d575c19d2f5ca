#include "vellumtide/core/node/startup.hpp"

#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/test_support/plain_protector.hpp"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <random>

namespace vellumtide::test_support {
namespace {

namespace asio = boost::asio;
namespace node = core::node;

class NodeStartup : public testing::Test {
protected:
    void SetUp() override {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        m_dir = std::filesystem::temp_directory_path() /
                ("vellumtide-startup-" + std::to_string(std::random_device{}()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        m_runtime.reset();
        std::filesystem::remove_all(m_dir);
    }

    node::StartConfig config() const {
        node::StartConfig config;
        config.data_dir = m_dir;
        config.local.device.name = "Test PC";
        config.protector = std::make_shared<PlainProtector>();
        config.ipv4_address = asio::ip::address_v4::loopback();
        config.ipv6_address.reset();
        return config;
    }

    std::expected<std::shared_ptr<node::Node>, core::RequestError> start() {
        auto starting = node::start_node(config(), m_runtime->executor(), m_runtime->blocking_executor(),
                                         platform::runtime::steady_clock());
        return m_runtime->block_on(std::move(starting));
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::filesystem::path m_dir;
};

TEST_F(NodeStartup, SecondStartReusesTheIdentityAndThePorts) {
    auto first = start();
    ASSERT_TRUE(first.has_value()) << first.error().message();
    const auto id = (*first)->own_id();
    const auto port = (*first)->endpoint().local_addresses().at(0).port();
    EXPECT_EQ(node::load_ports(m_dir), (node::RememberedPorts{port, std::nullopt}));
    // The store is held exclusively: the second start needs the first node closed. Once its tasks have let
    // go of it, the last reference is dropped here, so the store is closed when `reset` returns.
    (*first)->shutdown();
    ASSERT_TRUE(eventually(*m_runtime, [&] { return first->use_count() == 1; }, std::chrono::seconds(20)));
    first->reset();

    auto second = start();
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_EQ((*second)->own_id(), id);
    EXPECT_EQ((*second)->endpoint().local_addresses().at(0).port(), port);
    (*second)->shutdown();
}

TEST_F(NodeStartup, HeldRememberedPortFallsBackAndIsReplaced) {
    asio::io_context io;
    asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto held = holder.local_endpoint().port();
    std::filesystem::create_directories(m_dir);
    node::save_ports(m_dir, node::RememberedPorts{held, std::nullopt});

    auto started = start();
    ASSERT_TRUE(started.has_value()) << started.error().message();
    const auto port = (*started)->endpoint().local_addresses().at(0).port();
    EXPECT_NE(port, held);
    EXPECT_EQ(node::load_ports(m_dir), (node::RememberedPorts{port, std::nullopt}));
    (*started)->shutdown();
}

}  // namespace
}  // namespace vellumtide::test_support
