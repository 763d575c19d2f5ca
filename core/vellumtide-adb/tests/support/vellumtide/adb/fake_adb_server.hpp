#pragma once
// A scripted ADB server on 127.0.0.1 for tests that need a phone: it serves device lists (and pushes new
// ones to trackers), installs port forwards that pipe to a chosen local TCP address, refuses forwards on
// request, runs shell commands with scripted output, leaves chosen requests unanswered, and records every
// request it saw. It runs on a
// thread of its own, so it answers whatever the code under test does with its runtime.

#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::adb::testing {

/// What a shell command prints; `stay_open` keeps the connection open afterwards, as a running program.
struct ShellReply {
    std::string output;
    bool stay_open = false;
};

/// One request as the fake saw it.
struct SeenRequest {
    std::string command;
    /// The injected clock's time when it arrived (the steady clock's without one).
    platform::runtime::Clock::time_point at;
};

class FakeAdbServer {
public:
    /// Listens on 127.0.0.1 at a free port. `clock` (outliving the fake) stamps the requests.
    explicit FakeAdbServer(const platform::runtime::Clock* clock = nullptr);
    ~FakeAdbServer();
    FakeAdbServer(const FakeAdbServer&) = delete;
    FakeAdbServer& operator=(const FakeAdbServer&) = delete;

    [[nodiscard]] boost::asio::ip::tcp::endpoint address() const { return m_address; }

    /// The device-list text of "host:devices-l"; also pushed at once to every open tracker.
    void set_devices(std::string text);
    /// Closes every tracking connection, as a server that restarts.
    void drop_trackers();
    /// The next `count` forward requests fail with `reason`, whatever they ask.
    void refuse_forwards(int count, std::string reason);
    /// Forwards to the device's port `remote` succeed; each connection to the forwarded local port is piped to
    /// `target`. Forwards to other remote ports fail with "cannot connect to device port".
    void pipe_forward(std::uint16_t remote, boost::asio::ip::tcp::endpoint target);
    /// Shell commands that begin with `prefix` (the longest matching prefix wins) answer `reply`; others print
    /// nothing and end.
    void script_shell(std::string prefix, ShellReply reply);
    /// Requests that begin with `prefix` (host requests and device requests alike) are recorded and never
    /// answered: the connection stays open, silent, until the client closes it or the fake ends.
    void never_answer(std::string prefix);

    /// Every request in arrival order (the text after the four length digits).
    [[nodiscard]] std::vector<SeenRequest> requests() const;
    /// The requests that begin with `prefix`, in order.
    [[nodiscard]] std::vector<SeenRequest> requests_starting(std::string_view prefix) const;
    /// Connections accepted so far.
    [[nodiscard]] std::size_t connections() const;
    /// Local ports whose forward is installed now.
    [[nodiscard]] std::vector<std::uint16_t> active_forwards() const;
    /// Tracking connections open now.
    [[nodiscard]] std::size_t trackers() const;
    /// Connections held unanswered (`never_answer`) that the client has not closed yet.
    [[nodiscard]] std::size_t held_open() const;
    /// Waits (real time) until `condition` holds, re-checking after every change the fake records.
    [[nodiscard]] bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    boost::asio::ip::tcp::endpoint m_address;
};

}  // namespace vellumtide::adb::testing
