/*
 * Checks how UDP port numbers are parsed from text, kept in a file named "port", and offered again
 * at the next start. A table drives the parser, while the other tests give each case its own
 * temporary folder and run the binding coroutine to its end on an io_context. The binder stands in
 * for the real endpoint and counts attempts, and the clock counts sleeps, so retry behaviour is
 * checked without waiting. Both binder and clock are passed by reference, so the test reads their
 * counters after the run.
 */
#include "vellumtide/core/node/ports.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace vellumtide::core::node {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

struct ParseCase {
    const char* name;
    const char* text;
    std::optional<RememberedPorts> expected;
};

class ParsePorts : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsePorts, ReadsTheFileText) { EXPECT_EQ(parse_ports(GetParam().text), GetParam().expected); }

// A bad first number rejects the whole text, while a bad or zero second one only drops the second
// port, so "5000 abc" still gives 5000. 70000 is above the 16-bit limit of 65535 and must be
// refused, not wrapped to 4464. One leading plus is accepted, and a third number is ignored.
INSTANTIATE_TEST_SUITE_P(
    Files, ParsePorts,
    testing::Values(ParseCase{"one", "51234", RememberedPorts{51234, std::nullopt}},
                    ParseCase{"two", "51234 51235", RememberedPorts{51234, 51235}},
                    ParseCase{"three_with_line_end", " 5000\t6000 7000\n", RememberedPorts{5000, 6000}},
                    ParseCase{"plus_sign", "+5000", RememberedPorts{5000, std::nullopt}},
                    ParseCase{"first_zero", "0 5000", std::nullopt},
                    ParseCase{"second_zero", "5000 0", RememberedPorts{5000, std::nullopt}},
                    ParseCase{"second_word", "5000 abc", RememberedPorts{5000, std::nullopt}},
                    ParseCase{"overflow", "70000", std::nullopt},
                    ParseCase{"lone_plus", "+", std::nullopt}, ParseCase{"minus", "-5", std::nullopt},
                    ParseCase{"double_plus", "++5", std::nullopt}, ParseCase{"empty", "  ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class TempDir : public testing::Test {
protected:
    void SetUp() override {
        // The random number keeps separate runs apart and the test's name keeps tests apart, so no
        // case finds a port file left by another.
        m_dir = std::filesystem::temp_directory_path() /
                ("vellumtide-ports-" + std::to_string(std::random_device{}()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path m_dir;
};

/// Sleeps return at once; the retries are counted, not waited for.
class CountingClock final : public platform::runtime::Clock {
public:
    [[nodiscard]] time_point now() const override { return m_now; }
    [[nodiscard]] asio::awaitable<std::expected<void, platform::runtime::RuntimeError>> sleep_until(
        time_point deadline) override {
        ++sleeps;
        // Time jumps to the deadline but never moves back, so code that works out its next
        // deadline from now() sees the wait as having passed.
        m_now = std::max(m_now, deadline);
        co_return std::expected<void, platform::runtime::RuntimeError>{};
    }
    [[nodiscard]] asio::awaitable<std::expected<void, platform::runtime::RuntimeError>> sleep_until(
        time_point deadline, const platform::runtime::CancellationToken&) override {
        // The token is ignored and the call goes to the other overload, so both kinds of sleep end
        // up in the same counter.
        return sleep_until(deadline);
    }
    int sleeps = 0;

private:
    time_point m_now{};
};

/// Binds one loopback UDP socket per start, as the endpoint binds its IPv4 socket.
struct LoopbackBinder {
    asio::io_context& io;
    std::optional<udp::socket> socket;
    int attempts = 0;

    std::expected<std::optional<RememberedPorts>, std::string> operator()(const std::optional<RememberedPorts>& ask) {
        // Counted before anything can fail, so refused binds are included in the total.
        ++attempts;
        udp::socket candidate(io);
        boost::system::error_code error;
        candidate.open(udp::v4(), error);
        if (!error) {
            // With nothing asked for, port 0 lets the system pick a free port. Only the IPv4 port
            // of the request is used.
            candidate.bind(udp::endpoint(asio::ip::address_v4::loopback(), ask ? ask->ipv4_port : 0), error);
        }
        // One check serves both steps: a failed open skips the bind, so its error is still here.
        if (error) {
            return std::unexpected(error.message());
        }
        const auto port = candidate.local_endpoint().port();
        // Moving the socket into the member keeps the port held after this call. Left in the local
        // variable it would close on return, and the reported port would be free again.
        socket.emplace(std::move(candidate));
        return RememberedPorts{port, std::nullopt};
    }
};

std::expected<void, std::string> bind_once(asio::io_context& io, const std::filesystem::path& dir,
                                           LoopbackBinder& binder, CountingClock& clock) {
    // The reference keeps the attempt count and the socket in the caller's binder. It stays valid
    // because the coroutine has finished before this function returns.
    BindAttempt attempt = [&binder](const std::optional<RememberedPorts>& ask) { return binder(ask); };
    auto future = asio::co_spawn(io, bind_remembering_ports(dir, std::move(attempt), clock), asio::use_future);
    // An io_context that ran out of work stays stopped. Without the restart, a second call with
    // the same context would run nothing, and the get() below would wait for ever.
    io.restart();
    io.run();
    return future.get();
}

using RememberedPortsFile = TempDir;

TEST_F(RememberedPortsFile, SaveReplacesTheWholeFileAndLeavesNoTemporary) {
    save_ports(m_dir, RememberedPorts{51234, 51235});
    // The second text is shorter than the first, so writing over the old bytes without truncating
    // would leave digits behind the "7".
    save_ports(m_dir, RememberedPorts{7, std::nullopt});
    std::ifstream file(m_dir / "port", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "7");
    EXPECT_EQ(load_ports(m_dir), (RememberedPorts{7, std::nullopt}));
    // Exactly one entry means that only "port" is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), std::filesystem::directory_iterator{}), 1);
}

TEST_F(RememberedPortsFile, MissingFileGivesNothing) { EXPECT_EQ(load_ports(m_dir), std::nullopt); }

TEST_F(RememberedPortsFile, SecondStartReusesThePortAndWritesNothing) {
    asio::io_context io;
    CountingClock clock;
    LoopbackBinder first{io, std::nullopt};
    ASSERT_TRUE(bind_once(io, m_dir, first, clock).has_value());
    const auto port = first.socket->local_endpoint().port();
    EXPECT_EQ(load_ports(m_dir), (RememberedPorts{port, std::nullopt}));
    // Frees the port; while the first socket is open the second start could not bind it.
    first.socket.reset();

    const auto written = std::filesystem::last_write_time(m_dir / "port");
    // Moves the file's time back an hour, so that a rewrite would show even on a file system with
    // coarse timestamps.
    std::filesystem::last_write_time(m_dir / "port", written - std::chrono::hours(1));
    LoopbackBinder second{io, std::nullopt};
    ASSERT_TRUE(bind_once(io, m_dir, second, clock).has_value());
    EXPECT_EQ(second.socket->local_endpoint().port(), port);
    EXPECT_EQ(second.attempts, 1);
    EXPECT_EQ(std::filesystem::last_write_time(m_dir / "port"), written - std::chrono::hours(1));
}

TEST_F(RememberedPortsFile, HeldPortFallsBackAfterSixAttemptsAndRemembersTheNewPort) {
    asio::io_context io;
    CountingClock clock;
    // Holds a port for the whole test, so each try at the remembered one fails.
    udp::socket holder(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto held = holder.local_endpoint().port();
    save_ports(m_dir, RememberedPorts{held, std::nullopt});

    LoopbackBinder binder{io, std::nullopt};
    ASSERT_TRUE(bind_once(io, m_dir, binder, clock).has_value());
    // The remembered port is tried remembered_port_attempts times, then one more attempt runs
    // without it. Sleeps fall only between the tries at the remembered port: with a constant of 5
    // that makes six attempts and four sleeps.
    EXPECT_EQ(binder.attempts, remembered_port_attempts + 1);
    EXPECT_EQ(clock.sleeps, remembered_port_attempts - 1);
    const auto port = binder.socket->local_endpoint().port();
    EXPECT_NE(port, held);
    EXPECT_EQ(load_ports(m_dir), (RememberedPorts{port, std::nullopt}));
}

TEST_F(RememberedPortsFile, WithNothingRememberedTheFirstFailureEndsTheStart) {
    asio::io_context io;
    CountingClock clock;
    int attempts = 0;
    BindAttempt failing = [&attempts](const std::optional<RememberedPorts>&)
        -> std::expected<std::optional<RememberedPorts>, std::string> {
        ++attempts;
        return std::unexpected(std::string("address in use"));
    };
    auto future = asio::co_spawn(io, bind_remembering_ports(m_dir, std::move(failing), clock), asio::use_future);
    io.run();
    auto result = future.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "address in use");
    // There is no remembered port to give up, so the first error is returned as it is, with no
    // retry and no file written.
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "port"));
}

}  // namespace
}  // namespace vellumtide::core::node
