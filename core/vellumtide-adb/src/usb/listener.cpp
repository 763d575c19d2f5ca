// The listening end: a loopback listener for tunnels that the far node's device links open through their
// port forwards, and one task per accepted tunnel.

#include "tunnel.hpp"

#include "vellumtide/adb/usb/hello.hpp"
#include "vellumtide/core/node/net.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/files/close_on_exec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

namespace vellumtide::adb::usb {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
using asio::ip::tcp;
using asio::ip::udp;
using core::node::UsbHost;
using Clock = runtime::Clock;

namespace {

// Makes co_await hand back the error code as the first tuple member instead of throwing it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Pause after a failed accept, so that an error that persists, such as running out of descriptors,
// does not spin the loop.
constexpr std::chrono::milliseconds accept_retry{100};
constexpr std::uint16_t listener_candidates = 4;

struct Accepted {
    boost::system::error_code error;
    tcp::socket socket;
};

// Borrows the listener, which must outlive the coroutine; accept_tunnels keeps it in its own
// frame. Close-on-exec keeps a child process from inheriting the tunnel's socket and holding it
// open.
asio::awaitable<Accepted> accept_one(tcp::acceptor& listener) {
    auto [error, socket] = co_await listener.async_accept(use_tuple);
    if (!error) (void)platform::files::close_on_exec(socket.native_handle());
    co_return Accepted{error, std::move(socket)};
}

/// The far node speaks first; the route is registered before this end answers.
asio::awaitable<void> serve_tunnel(std::shared_ptr<UsbLink> link, tcp::socket stream, std::shared_ptr<UsbHost> node) {
    Clock& clock = node->clock();
    const std::string name = node->local_device_info().name;
    auto far = co_await runtime::with_timeout(clock, tunnel_step_limit, UsbHello::read(stream));
    // The outer result is empty when the time limit passes, the inner one when the read itself
    // fails.
    if (!far || !*far) {
        co_return;
    }
    const UsbHello hello = std::move(**far);
    if (hello.id == node->own_id()) {
        co_return;
    }
    const auto port = endpoint_port(*node);
    auto relay = bind_relay_socket(node->executor());
    if (!port || !relay) {
        co_return;
    }
    const auto tunnel = relay->address;
    if (node->usb_route_held(hello.id, tunnel)) {
        co_return;  // the far node's live session keeps its route; this hello proved nothing
    }
    const auto tunnel_token = node->shutdown_token().child();
    // From here the node's state has changed and only the two calls at the end undo it, so no step
    // in between may return early.
    node->set_usb_port(tunnel.port(), true);
    node->set_usb_linked(hello.id, true);
    std::optional<std::string> label;
    if (!hello.name.empty()) {
        label = hello.name;
    }
    // Pairing over USB is the dialling end's to start.
    node->usb_route_changed(hello.id, std::move(label), tunnel, tunnel_token, false);

    const auto own = node->own_id();
    // A failed or late answer skips the relay but still falls through to the clean-up.
    auto answered = co_await runtime::with_timeout(clock, tunnel_step_limit, UsbHello::write(stream, own, name));
    if (answered && *answered) {
        // The relay also drops datagrams from any source other than this address and port.
        const udp::endpoint target(asio::ip::address_v4::loopback(), *port);
        (void)co_await relay_tunnel(std::move(stream), std::move(relay->socket), target, tunnel_token, clock,
                                    link->config().silence_limit);
    }
    node->set_usb_port(tunnel.port(), false);
    node->drop_usb_route(hello.id, tunnel);
}

}  // namespace

// Holds the node only weakly, so a listener waiting for connections does not keep it alive, and
// locks it again for each tunnel. The loop ends when the token fires or the node is gone.
asio::awaitable<void> accept_tunnels(std::shared_ptr<UsbLink> link, tcp::acceptor listener, std::weak_ptr<UsbHost> weak,
                                     runtime::CancellationToken token) {
    Clock* clock = nullptr;
    if (auto node = weak.lock()) {
        clock = &node->clock();
    } else {
        co_return;
    }
    while (!token.is_cancelled()) {
        // A race of one: it lets the token end an accept that would otherwise wait for the next
        // connection.
        std::vector<asio::awaitable<Accepted>> accepts;
        accepts.push_back(accept_one(listener));
        runtime::FirstOfOptions options;
        options.token = token;
        auto accepted = co_await runtime::first_of(std::move(accepts), std::move(options));
        if (!accepted) {
            break;
        }
        if (accepted->value.error) {
            spdlog::debug("USB listener accept failed error=\"{}\"", accepted->value.error.message());
            (void)co_await clock->sleep_for(accept_retry);
            continue;
        }
        tcp::socket stream = std::move(accepted->value.socket);
        boost::system::error_code error;
        const auto far = stream.remote_endpoint(error);
        if (error || !core::node::net::is_loopback_ip(far.address())) {
            continue;  // closed as it goes out of scope
        }
        // The relay writes a datagram's length and body separately; without this option small
        // writes could be held back until earlier ones are acknowledged.
        stream.set_option(tcp::no_delay(true), error);
        auto node = weak.lock();
        if (!node) {
            break;
        }
        // Each tunnel gets a task of its own, so a slow hello does not hold up the next accept.
        node->spawn_task("usb tunnel", serve_tunnel(link, std::move(stream), node));
    }
}

bool UsbLink::start_tunnel_listener(const std::shared_ptr<UsbHost>& node, std::uint16_t port) {
    // Never past 65535: 65534 has two candidates, 65535 one.
    const int count = port == 0 ? 1 : std::min(65536 - port, int{listener_candidates});
    std::optional<tcp::acceptor> bound;
    for (int i = 0; i < count && !bound; ++i) {
        // Each candidate port gets a new acceptor; one that failed closes as it goes out of scope.
        // The first error skips the steps after it.
        tcp::acceptor listener(node->executor());
        boost::system::error_code error;
        listener.open(tcp::v4(), error);
        if (!error) (void)platform::files::close_on_exec(listener.native_handle());
        if (!error) {
            listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port + i)), error);
        }
        if (!error) {
            listener.listen(asio::socket_base::max_listen_connections, error);
        }
        if (!error) {
            bound.emplace(std::move(listener));
        }
    }
    if (!bound) {
        if (port != 0) {
            spdlog::warn("no free USB tunnel port; USB connections are off port={}", port);
        }
        return false;
    }
    boost::system::error_code error;
    bound->non_blocking(true, error);
    // local_endpoint would overwrite the error of the step before, so it is called only when that
    // step succeeded.
    const auto local = error ? tcp::endpoint() : bound->local_endpoint(error);
    if (error) {
        return false;
    }
    {
        std::lock_guard lock(m_listener_mutex);
        // The port really bound: it differs from the one asked for when that was 0 or when a later
        // candidate won.
        m_listener_port = local.port();
    }
    node->spawn_task("usb tunnel listener",
                     accept_tunnels(shared_from_this(), std::move(*bound), std::weak_ptr<UsbHost>(node),
                                    node->shutdown_token()));
    return true;
}

}  // namespace vellumtide::adb::usb
