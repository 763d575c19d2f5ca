/*
 * Plays an adb server on a loopback port, answering from state that a test scripts and recording
 * each request it reads. One thread runs the io_context; every accepted connection gets its own
 * coroutine, which reads a length-prefixed request and then answers it, holds it open, or goes on
 * to device tracking, port forwarding or a shell. The test's thread shares plain state with that
 * thread under one mutex, while work on sockets is posted to the io thread. Recorded changes raise
 * a generation counter, and wait_until sleeps on it.
 */
#include "vellumtide/adb/fake_adb_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <deque>
#include <set>
#include <thread>

namespace vellumtide::adb::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Puts the length in front as four hex digits, so "0029" becomes "00040029". Four digits hold
// lengths up to 65535, which the text must not exceed; the fifth char takes the terminator that
// snprintf writes.
std::string hex_string(std::string_view text) {
    std::array<char, 5> length{};
    std::snprintf(length.data(), length.size(), "%04x", static_cast<unsigned>(text.size()));
    return std::string(length.data(), 4) + std::string(text);
}

// A failure carries its reason in the same length-prefixed form: "bad forward" gives "FAIL000bbad
// forward".
std::string fail(std::string_view reason) { return "FAIL" + hex_string(reason); }

std::optional<std::uint16_t> port_of(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number in range: an empty text, "80x" and "70000" are all
    // refused.
    if (error != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

struct FakeAdbServer::Impl {
    // One client that follows the device list. Messages queue in `pending`, and `writing` marks
    // that a drain is at work, because two writes on one socket must not overlap.
    struct Tracker {
        tcp::socket socket;
        std::deque<std::string> pending;
        bool writing = false;
        explicit Tracker(tcp::socket s) : socket(std::move(s)) {}
    };
    struct Forward {
        // Shared with the pipe_accept coroutine, which still uses the acceptor when the entry is
        // erased.
        std::shared_ptr<tcp::acceptor> acceptor;
    };

    // Declared first and so destroyed last: the sockets and acceptors in the members below have to
    // go before their io_context.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    const platform::runtime::Clock* clock = nullptr;
    std::thread thread;

    // Guards the plain state below. The containers marked for the io thread go without it, and
    // other threads read their mirrored counts and ports instead.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string devices;
    // How many of the next well-formed forward requests fail with `refusal_reason`.
    int refusals_left = 0;
    std::string refusal_reason;
    // Maps a device port to the address that stands in for it; a forward to a port not listed here
    // fails.
    std::map<std::uint16_t, tcp::endpoint> pipes;
    std::map<std::string, ShellReply> shells;
    std::vector<SeenRequest> seen;
    std::size_t accepted = 0;
    std::uint64_t generation = 0;  // grows with every recorded change
    std::map<std::uint16_t, Forward> forwards;           // io thread only, mirrored in forward_ports
    std::set<std::uint16_t> forward_ports;
    std::vector<std::shared_ptr<Tracker>> tracker_list;  // io thread only
    std::size_t tracker_count = 0;
    std::vector<std::shared_ptr<tcp::socket>> open_shells;  // io thread only
    std::vector<std::string> unanswered;                    // prefixes of requests left without answer
    std::size_t held = 0;

    platform::runtime::Clock::time_point now() const {
        // Without a clock from the test, requests are stamped with real time.
        return clock ? clock->now() : std::chrono::steady_clock::now();
    }

    void record(std::string command) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(SeenRequest{std::move(command), now()});
            ++generation;
        }
        changed.notify_all();
    }

    template <typename F>
    void update(F&& f) {
        {
            std::lock_guard lock(mutex);
            // Runs under the mutex, which is not recursive, so `f` must not call record, update or
            // an accessor that locks it.
            f();
            ++generation;
        }
        changed.notify_all();
    }

    asio::awaitable<void> accept_loop() {
        while (true) {
            auto [error, socket] = co_await acceptor.async_accept(use_tuple);
            if (error) co_return;
            update([&] { ++accepted; });
            // Each connection is served apart from the loop, so one that is held open does not
            // keep others from being accepted.
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }

    // Reads four hex digits and then that many bytes: "000c" is followed by the 12 bytes of
    // "host:version". A closed connection or a malformed length gives nullopt, whereas length 0
    // gives an empty command.
    static asio::awaitable<std::optional<std::string>> read_request(tcp::socket& socket) {
        std::array<char, 4> length{};
        auto [error, n] = co_await asio::async_read(socket, asio::buffer(length), use_tuple);
        if (error) co_return std::nullopt;
        unsigned size = 0;
        const auto [end, parse] = std::from_chars(length.data(), length.data() + 4, size, 16);
        // from_chars stops at the first character that is no hex digit, so "00g1" parses as 0 and
        // is caught only by the check on `end`.
        if (parse != std::errc{} || end != length.data() + 4) co_return std::nullopt;
        std::string command(size, '\0');
        if (size > 0) {
            auto [read_error, m] = co_await asio::async_read(socket, asio::buffer(command), use_tuple);
            if (read_error) co_return std::nullopt;
        }
        co_return command;
    }

    // Takes the bytes by value so that the coroutine's frame keeps them alive until the write
    // completes.
    static asio::awaitable<bool> send(tcp::socket& socket, std::string bytes) {
        auto [error, n] = co_await asio::async_write(socket, asio::buffer(bytes), use_tuple);
        co_return !error;
    }

    bool left_unanswered(std::string_view command) const {
        std::lock_guard lock(mutex);
        return std::ranges::any_of(unanswered, [&](const std::string& prefix) { return command.starts_with(prefix); });
    }

    /// Keeps the connection open without a word until the client closes it.
    asio::awaitable<void> hold(tcp::socket socket) {
        update([&] { ++held; });
        std::array<char, 256> sink{};
        while (true) {
            // Reading is how the client's close is noticed; whatever it sends meanwhile is
            // dropped.
            auto [error, n] = co_await socket.async_read_some(asio::buffer(sink), use_tuple);
            if (error) break;
        }
        update([&] { --held; });
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        auto command = co_await read_request(socket);
        if (!command) co_return;
        // Recorded before any answer goes out, so a client that has its answer finds the request
        // in requests().
        record(*command);
        if (left_unanswered(*command)) {
            co_await hold(std::move(socket));
            co_return;
        }
        // A view into `command`, which lives in this coroutine's frame. It stays valid inside
        // serial_command because that call is awaited here and not spawned.
        std::string_view text = *command;
        if (text == "host:version") {
            (void)co_await send(socket, "OKAY" + hex_string("0029"));
        } else if (text == "host:devices-l") {
            // The list is copied out under the lock, so that the mutex is not held while the
            // coroutine is suspended in the send.
            std::string list;
            {
                std::lock_guard lock(mutex);
                list = devices;
            }
            (void)co_await send(socket, "OKAY" + hex_string(list));
        } else if (text == "host:track-devices") {
            co_await track(std::move(socket));
        } else if (text.starts_with("host-serial:")) {
            co_await serial_command(std::move(socket), text.substr(std::string_view("host-serial:").size()));
        } else if (text.starts_with("host:transport:")) {
            // The serial after "host:transport:" is not looked at, so any device name is accepted.
            co_await transport(std::move(socket));
        } else {
            (void)co_await send(socket, fail("unknown host service"));
        }
    }

    asio::awaitable<void> track(tcp::socket socket) {
        if (!co_await send(socket, "OKAY")) co_return;
        auto tracker = std::make_shared<Tracker>(std::move(socket));
        {
            std::lock_guard lock(mutex);
            tracker->pending.push_back(hex_string(devices));
        }
        // Nothing suspends between taking the snapshot and joining the list. As set_devices stores
        // the new text before it posts, a change at this moment may be sent twice but is not
        // missed.
        tracker_list.push_back(tracker);
        update([&] { tracker_count = tracker_list.size(); });
        co_await drain(tracker);
        // Wait for the client to go away (or the fake to drop it).
        std::array<char, 64> sink{};
        while (true) {
            auto [error, n] = co_await tracker->socket.async_read_some(asio::buffer(sink), use_tuple);
            if (error) break;
        }
        // Reached when the client closes or drop_trackers closes the socket. A drain still running
        // holds its own reference to the tracker.
        std::erase(tracker_list, tracker);
        update([&] { tracker_count = tracker_list.size(); });
    }

    asio::awaitable<void> drain(std::shared_ptr<Tracker> tracker) {
        // A drain already at work will also send what was queued since, in order, so a second one
        // can leave at once. Nothing suspends between the last check for an empty queue and
        // clearing `writing`, so no message is left behind by that.
        if (tracker->writing) co_return;
        tracker->writing = true;
        while (!tracker->pending.empty()) {
            auto next = std::move(tracker->pending.front());
            tracker->pending.pop_front();
            if (!co_await send(tracker->socket, std::move(next))) break;
        }
        tracker->writing = false;
    }

    asio::awaitable<void> serial_command(tcp::socket socket, std::string_view rest) {
        // rest: SERIAL ":forward:tcp:" L ";tcp:" R, or SERIAL ":killforward:tcp:" L
        if (const auto at = rest.find(":forward:tcp:"); at != std::string_view::npos) {
            // For "S1:forward:tcp:7000;tcp:5555" this is "7000;tcp:5555", which gives local port
            // 7000 and remote port 5555. A killforward request does not come here, since the
            // searched text starts with a colon right before "forward".
            const auto ports = rest.substr(at + std::string_view(":forward:tcp:").size());
            const auto semi = ports.find(";tcp:");
            const auto local = semi == std::string_view::npos ? std::nullopt : port_of(ports.substr(0, semi));
            const auto remote = semi == std::string_view::npos ? std::nullopt : port_of(ports.substr(semi + 5));
            if (!local || !remote) {
                (void)co_await send(socket, fail("bad forward"));
                co_return;
            }
            // The outcome is decided under the lock and answered after it is released. A scripted
            // refusal comes before the lookup, so it is used up even when the remote port is
            // unknown; a malformed request does not use one up.
            std::optional<std::string> refusal;
            std::optional<tcp::endpoint> target;
            {
                std::lock_guard lock(mutex);
                if (refusals_left > 0) {
                    --refusals_left;
                    refusal = refusal_reason;
                } else if (auto found = pipes.find(*remote); found != pipes.end()) {
                    target = found->second;
                }
            }
            if (refusal) {
                (void)co_await send(socket, fail(*refusal));
                co_return;
            }
            if (!target) {
                (void)co_await send(socket, fail("cannot connect to device port"));
                co_return;
            }
            auto listener = std::make_shared<tcp::acceptor>(io);
            boost::system::error_code error;
            listener->open(tcp::v4(), error);
            if (!error) listener->bind(tcp::endpoint(asio::ip::address_v4::loopback(), *local), error);
            if (!error) listener->listen(asio::socket_base::max_listen_connections, error);
            // One check covers open, bind and listen, each skipped after an earlier error. A local
            // port already in use ends here.
            if (error) {
                (void)co_await send(socket, fail("cannot bind listener: " + error.message()));
                co_return;
            }
            // Listening and both records come before the OKAY, so a client that has read it can
            // connect at once and the port shows in active_forwards.
            forwards[*local] = Forward{listener};
            update([&] { forward_ports.insert(*local); });
            asio::co_spawn(io, pipe_accept(listener, *target), asio::detached);
            (void)co_await send(socket, "OKAY");
            co_return;
        }
        if (const auto at = rest.find(":killforward:tcp:"); at != std::string_view::npos) {
            const auto local = port_of(rest.substr(at + std::string_view(":killforward:tcp:").size()));
            const auto found = local ? forwards.find(*local) : forwards.end();
            if (found == forwards.end()) {
                (void)co_await send(socket, fail("listener not found"));
                co_return;
            }
            boost::system::error_code ignored;
            // Closing fails the accept pending in pipe_accept, which ends that loop. Connections
            // already piped have their own sockets and carry on.
            found->second.acceptor->close(ignored);
            forwards.erase(found);
            update([&] { forward_ports.erase(*local); });
            (void)co_await send(socket, "OKAY");
            co_return;
        }
        (void)co_await send(socket, fail("unknown host-serial service"));
    }

    asio::awaitable<void> pipe_accept(std::shared_ptr<tcp::acceptor> listener, tcp::endpoint target) {
        while (true) {
            auto [error, near] = co_await listener->async_accept(use_tuple);
            if (error) co_return;
            auto far = std::make_shared<tcp::socket>(io);
            auto [connect_error] = co_await far->async_connect(target, use_tuple);
            if (connect_error) continue;  // the accepted socket closes: the device refused
            // The two copies, one for each direction, share both sockets, which live until the
            // later copy is done.
            auto near_socket = std::make_shared<tcp::socket>(std::move(near));
            asio::co_spawn(io, copy(near_socket, far), asio::detached);
            asio::co_spawn(io, copy(far, near_socket), asio::detached);
        }
    }

    static asio::awaitable<void> copy(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
        std::vector<char> buffer(65536);
        while (true) {
            auto [error, n] = co_await from->async_read_some(asio::buffer(buffer), use_tuple);
            if (error) break;
            auto [write_error, m] = co_await asio::async_write(*to, asio::buffer(buffer.data(), n), use_tuple);
            if (write_error) break;
        }
        boost::system::error_code ignored;
        // Closing both sockets also ends the opposite copy, whose pending read then fails. An end
        // of stream from either side therefore closes both directions; the second copy's close
        // finds nothing left to do.
        from->close(ignored);
        to->close(ignored);
    }

    asio::awaitable<void> transport(tcp::socket socket) {
        if (!co_await send(socket, "OKAY")) co_return;
        // The device request follows on the same connection, so one connection can leave two
        // entries in `seen`, and never_answer can match either of them.
        auto command = co_await read_request(socket);
        if (!command) co_return;
        record(*command);
        if (left_unanswered(*command)) {
            co_await hold(std::move(socket));
            co_return;
        }
        if (!command->starts_with("shell:")) {
            (void)co_await send(socket, fail("unknown device service"));
            co_return;
        }
        const std::string shell_command = command->substr(6);
        ShellReply reply;
        {
            std::lock_guard lock(mutex);
            std::size_t best = 0;
            for (const auto& [prefix, scripted] : shells) {
                // The longest matching prefix wins: with "ls" and "ls /data" scripted, "ls
                // /data/x" gets the reply of the second. The >= lets an empty prefix serve as a
                // fallback. Without a match the reply stays default-constructed.
                if (shell_command.starts_with(prefix) && prefix.size() >= best) {
                    best = prefix.size();
                    reply = scripted;
                }
            }
        }
        if (!co_await send(socket, "OKAY" + reply.output)) co_return;
        if (!reply.stay_open) {
            boost::system::error_code ignored;
            // The end of the stream tells the client that the command's output is complete.
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
        }
        // This local `held` is the shell's socket and hides the counter of the same name, which
        // open shells do not change.
        auto held = std::make_shared<tcp::socket>(std::move(socket));
        open_shells.push_back(held);
        std::array<char, 256> sink{};
        while (true) {
            auto [error, n] = co_await held->async_read_some(asio::buffer(sink), use_tuple);
            if (error) break;
        }
        std::erase(open_shells, held);
    }
};

FakeAdbServer::FakeAdbServer(const platform::runtime::Clock* clock) : m_impl(std::make_unique<Impl>()) {
    m_impl->clock = clock;
    m_impl->acceptor.open(tcp::v4());
    m_impl->acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // The socket listens before the constructor returns, so a client may connect to the address at
    // once, even if the thread has not yet run.
    m_impl->acceptor.listen();
    m_address = m_impl->acceptor.local_endpoint();
    // Spawned before the thread starts, because run() returns as soon as it finds no work.
    asio::co_spawn(m_impl->io, m_impl->accept_loop(), asio::detached);
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

FakeAdbServer::~FakeAdbServer() {
    // Coroutines still waiting are not resumed; their frames go with the io_context. The thread
    // has to be joined first, since it runs on Impl.
    m_impl->io.stop();
    m_impl->thread.join();
}

// Stores the text for later requests at once, and lets the io thread send it to the clients
// already tracking. The text is copied for the first step and moved only in the second.
void FakeAdbServer::set_devices(std::string text) {
    m_impl->update([&] { m_impl->devices = text; });
    asio::post(m_impl->io, [impl = m_impl.get(), text = std::move(text)] {
        for (auto& tracker : impl->tracker_list) {
            tracker->pending.push_back(hex_string(text));
            asio::co_spawn(impl->io, impl->drain(tracker), asio::detached);
        }
    });
}

void FakeAdbServer::drop_trackers() {
    asio::post(m_impl->io, [impl = m_impl.get()] {
        for (auto& tracker : impl->tracker_list) {
            boost::system::error_code ignored;
            // Closing only makes the read in track fail; track then removes the tracker itself, so
            // the list does not change during this loop. All of it happens after drop_trackers has
            // returned, and trackers() falls later still.
            tracker->socket.close(ignored);
        }
    });
}

void FakeAdbServer::refuse_forwards(int count, std::string reason) {
    m_impl->update([&] {
        // Replaces the count left from an earlier call instead of adding to it.
        m_impl->refusals_left = count;
        m_impl->refusal_reason = std::move(reason);
    });
}

void FakeAdbServer::pipe_forward(std::uint16_t remote, tcp::endpoint target) {
    // Applies to forwards requested from now on; an existing one keeps the target it was set up
    // with.
    m_impl->update([&] { m_impl->pipes[remote] = target; });
}

void FakeAdbServer::script_shell(std::string prefix, ShellReply reply) {
    m_impl->update([&] { m_impl->shells[std::move(prefix)] = std::move(reply); });
}

void FakeAdbServer::never_answer(std::string prefix) {
    m_impl->update([&] { m_impl->unanswered.push_back(std::move(prefix)); });
}

std::size_t FakeAdbServer::held_open() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->held;
}

std::vector<SeenRequest> FakeAdbServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->seen;
}

std::vector<SeenRequest> FakeAdbServer::requests_starting(std::string_view prefix) const {
    std::vector<SeenRequest> out;
    // Loops over the copy that requests() returns, so moving the commands out leaves the recorded
    // ones whole.
    for (auto& request : requests()) {
        if (request.command.starts_with(prefix)) out.push_back(std::move(request));
    }
    return out;
}

std::size_t FakeAdbServer::connections() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->accepted;
}

std::vector<std::uint16_t> FakeAdbServer::active_forwards() const {
    std::lock_guard lock(m_impl->mutex);
    // Reads the mirrored set, since `forwards` belongs to the io thread; the ports come out in
    // ascending order.
    return {m_impl->forward_ports.begin(), m_impl->forward_ports.end()};
}

std::size_t FakeAdbServer::trackers() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->tracker_count;
}

// Waits in real time, whichever clock stamps the requests. The condition is tried again only after
// a recorded change or at the limit.
bool FakeAdbServer::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        std::uint64_t seen_generation = 0;
        {
            std::lock_guard lock(m_impl->mutex);
            // Read before the condition is tried, so a change in between is not lost: if 5 was
            // read and the counter is now 6, the wait below returns at once and the condition is
            // tried again.
            seen_generation = m_impl->generation;
        }
        if (condition()) return true;
        std::unique_lock lock(m_impl->mutex);
        if (!m_impl->changed.wait_until(lock, deadline, [&] { return m_impl->generation != seen_generation; })) {
            // The condition usually calls accessors that lock this same mutex, so it must run
            // without the lock, also for the last try at the deadline.
            lock.unlock();
            return condition();
        }
    }
}

}  // namespace vellumtide::adb::testing
