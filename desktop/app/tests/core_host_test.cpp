#include "core_host.hpp"

#include "temp_dir.hpp"

#include "vellumtide/runtime/thread_name.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <fstream>
#include <future>

namespace vellumtide::desktop::core_host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

/// Leaves bytes as they are: these tests are about the host, not sealing.
class PlainProtector final : public core::KeyProtector {
public:
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, core::ProtectError> protect(
        std::span<const std::uint8_t> plain) const override {
        return std::vector<std::uint8_t>(plain.begin(), plain.end());
    }
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, core::ProtectError> unprotect(
        std::span<const std::uint8_t> sealed) const override {
        return std::vector<std::uint8_t>(sealed.begin(), sealed.end());
    }
};

core::node::StartConfig config_for(const std::filesystem::path& data_dir) {
    core::node::StartConfig config;
    config.data_dir = data_dir;
    config.local.app_version = "0.1.5";
    config.local.device.name = "Test PC";
    config.protector = std::make_shared<PlainProtector>();
    config.ipv4_address = asio::ip::address_v4::loopback();
    config.ipv6_address.reset();
    return config;
}

std::unique_ptr<CoreHost> start_host(const std::filesystem::path& data_dir) {
    auto host = CoreHost::start(config_for(data_dir), std::make_shared<core::session::PcActions>());
    EXPECT_TRUE(host.has_value()) << (host ? "" : host.error());
    return host ? std::move(*host) : nullptr;
}

TEST(CoreHost, StartsTheNodeInTheBackgroundOnTwoNamedWorkers) {
    TempDir dir;
    auto host = start_host(dir.path() / "data");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->runtime().worker_threads(), 2u);

    auto node = host->runtime().block_on(host->node());
    ASSERT_TRUE(node);
    EXPECT_EQ(host->try_node(), node);
    const auto status = host->status();
    EXPECT_EQ(status.kind, CoreStatus::Kind::Running);
    EXPECT_EQ(status.device_id, node->own_id());
    EXPECT_EQ(status.pc_name, "Test PC");

    // Tasks run on the workers and blocking work on the pool: every one of those threads carries the name.
    std::promise<std::pair<std::string, std::string>> names;
    host->spawn([](CoreHost& h, std::promise<std::pair<std::string, std::string>>& out) -> asio::awaitable<void> {
        const auto worker = platform::runtime::current_thread_name();
        const auto pool = co_await h.runtime().run_blocking([] { return platform::runtime::current_thread_name(); });
        out.set_value({worker, pool});
    }(*host, names));
    auto got = names.get_future();
    ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
    const auto [worker, pool] = got.get();
    EXPECT_EQ(worker, "vellumtide-core");
    EXPECT_EQ(pool, "vellumtide-core");

    EXPECT_TRUE(host->shutdown());
    EXPECT_TRUE(node->endpoint().is_closed());
}

TEST(CoreHost, ATaskWaitingForTheNodeGetsItOnceStarted) {
    TempDir dir;
    auto host = start_host(dir.path() / "data");
    ASSERT_TRUE(host);
    // Asked at once, before the node can have started.
    auto waiting = asio::co_spawn(host->runtime().executor(), host->node(), asio::use_future);
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    auto node = waiting.get();
    ASSERT_TRUE(node);
    EXPECT_EQ(node, host->try_node());
    EXPECT_TRUE(host->shutdown());
}

TEST(CoreHost, ANodeThatCannotStartIsReportedAndNobodyWaits) {
    TempDir dir;
    std::ofstream(dir.path() / "data") << "a file where the data folder should be";
    auto host = start_host(dir.path() / "data");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->runtime().block_on(host->node()), nullptr);
    EXPECT_EQ(host->runtime().block_on(host->node()), nullptr) << "later waiters get none at once too";
    const auto status = host->status();
    EXPECT_EQ(status.kind, CoreStatus::Kind::Failed);
    EXPECT_FALSE(status.error.empty());
    EXPECT_EQ(host->try_node(), nullptr);
    EXPECT_TRUE(host->shutdown()) << "nothing to shut down";
}

TEST(CoreHost, ListenersOfTheChangedBitsAreWokenAndGoneOnesDropped) {
    TempDir dir;
    auto host = start_host(dir.path() / "data");
    ASSERT_TRUE(host);
    int status_refreshes = 0;
    int device_refreshes = 0;
    int gone_refreshes = 0;
    host->listen(mask_core_status, [&] { return ++status_refreshes, true; });
    host->listen(0x2, [&] { return ++device_refreshes, true; });
    host->listen(0x3, [&] { return ++gone_refreshes, false; });
    host->notify(0x1);
    host->notify(0x1);
    host->notify(0);
    EXPECT_EQ(status_refreshes, 2);
    EXPECT_EQ(device_refreshes, 0);
    EXPECT_EQ(gone_refreshes, 1) << "dropped after its object was gone";
    (void)host->runtime().block_on(host->node());
    host->shutdown();
}

/// The text of the fatal error (a broken invariant, thrown for the thread's entry or the fatal-error hook).
template <typename F>
std::string fatal_text(F f) {
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "no fatal error";
}

TEST(ProcessCoreHost, UsingItBeforeStartIsFatalTryingIsNotAndStartingTwiceIsFatal) {
    EXPECT_EQ(try_get(), nullptr);
    EXPECT_EQ(try_node(), nullptr);
    shutdown();  // nothing to do, and not fatal
    EXPECT_EQ(fatal_text([] { (void)get(); }), "core host is started in main before Qt");

    TempDir dir;
    auto first = start(config_for(dir.path() / "data"), std::make_shared<core::session::PcActions>());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(&get(), *first);
    EXPECT_EQ(fatal_text([&] { (void)start(config_for(dir.path() / "other"), nullptr); }), "core host started twice");
    EXPECT_EQ(try_get(), *first) << "the first one stays";
    ASSERT_TRUE(get().runtime().block_on(get().node()));
    shutdown();
}

}  // namespace
}  // namespace vellumtide::desktop::core_host
