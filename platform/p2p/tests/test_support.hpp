/*
 * Lets a test run coroutines on its own thread: an endpoint is bound on an io_context, and its
 * work moves forward while run() drives that same context. Setup failures and timeouts surface as
 * exceptions, so a test need not check for them.
 */
#pragma once
// Helpers for the endpoint tests: a driven io_context, keys, bound endpoints on loopback.

#include "vellumtide/p2p/endpoint.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <stdexcept>

namespace vellumtide::platform::p2p::testing {

inline SecretKey random_secret() {
    // One generator, seeded once, serves all callers without a lock, so keys must be drawn from
    // one thread at a time.
    static std::mt19937_64 rng(std::random_device{}());
    SecretKey key{};
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    return key;
}

/// Runs the io_context until the task finishes; throws when it takes longer than the limit.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task,
      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // The task is not cancelled here: its coroutine stays suspended in the io_context, along
        // with any references it holds.
        if (std::chrono::steady_clock::now() > until) throw std::runtime_error("test task timed out");
        // The 50 ms cap brings control back to the deadline check even when no handler is ready.
        io.run_one_for(std::chrono::milliseconds(50));
    }
    // An exception that escaped the task is rethrown here, in the test.
    return future.get();
}

inline EndpointConfig loopback_config(bool v6 = false) {
    EndpointConfig config;
    config.secret_key = random_secret();
    if (v6) {
        config.ipv4.reset();
        config.ipv6 = boost::asio::ip::udp::endpoint(boost::asio::ip::address_v6::loopback(), 0);
    } else {
        // Port 0 has the system pick a free port, so several endpoints can coexist.
        config.ipv4 = boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0);
        config.ipv6.reset();
    }
    return config;
}

inline Endpoint bind_or_fail(boost::asio::io_context& io, EndpointConfig config) {
    auto endpoint = Endpoint::bind(io.get_executor(), std::move(config));
    if (!endpoint) throw std::runtime_error("bind failed: " + endpoint.error().text);
    return std::move(*endpoint);
}

inline PeerAddress address_of(Endpoint& endpoint) {
    return PeerAddress{endpoint.public_key(), endpoint.local_addresses()};
}

}  // namespace vellumtide::platform::p2p::testing
