// The link service, its tables, and the dialling end: the device watch, the reconciliation of link sets with
// the device list, and the device links that dial the phone through ADB port forwards.

#include "tunnel.hpp"

#include "vellumtide/adb/usb/hello.hpp"
#include "vellumtide/core/node/net.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/files/close_on_exec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace vellumtide::adb::usb {

namespace asio = boost::asio;
namespace runtime = platform::runtime;
namespace utf8 = platform::encoding::utf8;
using asio::ip::tcp;
using asio::ip::udp;
using core::node::UsbHost;
using protocol::DeviceId;
using Clock = runtime::Clock;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds watch_pause{2};
constexpr std::chrono::seconds short_retry{2};
constexpr std::chrono::seconds longest_retry{30};
constexpr std::string_view emulator_prefix = "emulator-";

// --- the device watch -----------------------------------------------------------------------------

struct WatchEvent {
    enum class Kind { Rescan, List, Closed } kind = Kind::Closed;
    DeviceList list;
};

asio::awaitable<WatchEvent> rescan_raised(runtime::Notify& rescan) {
    (void)co_await rescan.wait();
    co_return WatchEvent{WatchEvent::Kind::Rescan, {}};
}

asio::awaitable<WatchEvent> next_list(runtime::Receiver<DeviceList>& lists) {
    auto list = co_await lists.receive();
    if (!list) {
        co_return WatchEvent{WatchEvent::Kind::Closed, {}};
    }
    co_return WatchEvent{WatchEvent::Kind::List, std::move(*list)};
}

// --- one device link ------------------------------------------------------------------------------

asio::awaitable<boost::system::error_code> connect_to(tcp::socket& stream, tcp::endpoint address) {
    auto [error] = co_await stream.async_connect(address, use_tuple);
    if (!error) (void)platform::files::close_on_exec(stream.native_handle());
    co_return error;
}

/// The dialling end speaks first.
asio::awaitable<std::expected<UsbHello, core::RequestError>> exchange_hellos(tcp::socket& stream, DeviceId own,
                                                                            std::string name) {
    if (auto written = co_await UsbHello::write(stream, own, name); !written) {
        co_return std::unexpected(std::move(written.error()));
    }
    co_return co_await UsbHello::read(stream);
}

struct LinkInputs {
    std::shared_ptr<UsbLink> link;
    std::string serial;
    tcp::endpoint server;
    std::shared_ptr<UsbHost> node;
    runtime::CancellationToken device_token;
    std::shared_ptr<DeviceTunnelTable> table;
    std::uint16_t remote = 0;
};

/// One attempt through the forward at `local`, up to the tunnel's end; true once the hellos were exchanged.
asio::awaitable<bool> attempt(const LinkInputs& in, std::uint16_t local) {
    UsbHost& node = *in.node;
    Clock& clock = node.clock();
    tcp::socket stream(node.executor());
    const tcp::endpoint forwarded(asio::ip::address_v4::loopback(), local);
    auto connected = co_await bounded_step(clock, tunnel_step_limit, in.device_token, connect_to(stream, forwarded));
    if (!connected || *connected) {
        co_return false;
    }
    boost::system::error_code ignored;
    stream.set_option(tcp::no_delay(true), ignored);
    const DeviceId own = node.own_id();
    std::string name = node.local_device_info().name;
    auto far =
        co_await bounded_step(clock, tunnel_step_limit, in.device_token, exchange_hellos(stream, own, std::move(name)));
    if (!far || !*far) {
        co_return false;
    }
    const UsbHello hello = std::move(**far);
    if (hello.id == own) {
        co_return true;  // the tunnel came back to this node
    }
    const auto port = endpoint_port(node);
    auto relay = bind_relay_socket(node.executor());
    if (!port || !relay) {
        co_return true;
    }
    if (node.usb_route_held(hello.id, relay->address)) {
        co_return true;  // the phone's live session keeps its route; this hello proved nothing
    }

    // Registration.
    const bool paired = node.is_paired(hello.id);
    bool sole = false;
    {
        std::lock_guard lock(in.table->mutex);
        if (paired) {
            in.table->answered[in.remote] = hello.id;
        }
        sole = !is_emulator_serial(in.serial) &&
               std::ranges::all_of(in.table->answered, [&](const auto& entry) { return entry.first == in.remote; });
    }
    const auto tunnel_token = in.device_token.child();
    const auto tunnel = relay->address;
    node.set_usb_port(tunnel.port(), true);
    const auto mark = in.link->put_usb_link(hello.id, UsbLinkEntry{in.serial, in.server, tunnel});
    std::optional<std::string> label;
    if (!hello.name.empty()) {
        label = hello.name;
    }
    node.usb_route_changed(hello.id, std::move(label), tunnel, tunnel_token, sole);

    const udp::endpoint target(asio::ip::address_v4::loopback(), *port);
    (void)co_await relay_tunnel(std::move(stream), std::move(relay->socket), target, tunnel_token, clock,
                                in.link->config().silence_limit);

    // Withdrawal. Only this tunnel's own entry goes, and the phone's helper with it: a newer tunnel's stay.
    {
        std::lock_guard lock(in.table->mutex);
        in.table->answered.erase(in.remote);
    }
    if (in.link->remove_usb_link(hello.id, mark)) {
        in.link->abort_elevated_helper(hello.id);
    }
    node.set_usb_port(tunnel.port(), false);
    node.drop_usb_route(hello.id, tunnel);
    co_return true;
}

asio::awaitable<int> rescan_woke(runtime::Notify& rescan) {
    (void)co_await rescan.wait();
    co_return 1;
}

asio::awaitable<int> delay_passed(Clock& clock, Clock::duration delay) {
    (void)co_await clock.sleep_for(delay);
    co_return 2;
}

asio::awaitable<void> run_device_link(LinkInputs in) {
    auto counter = in.link->link_counter();
    counter->fetch_add(1);
    struct Uncount {
        std::shared_ptr<std::atomic<std::size_t>> counter;
        ~Uncount() { counter->fetch_sub(1); }
    } uncount{counter};

    // Asking for a forward ends with the device (and so with the node); removing one is clean-up, bounded by
    // time only.
    const AdbClient client(in.server, AdbBounds{.token = in.device_token});
    const AdbClient cleanup(in.server,
                           AdbBounds{.time_limit = forward_removal_limit, .clock = nullptr, .token = std::nullopt});
    Clock& clock = in.node->clock();
    Clock::duration delay = short_retry;
    while (!in.device_token.is_cancelled() && serial_allowed(in.serial)) {
        bool reached = false;
        auto local = co_await client.forward(in.serial, 0, in.remote);
        if (local) {
            reached = co_await attempt(in, *local);
            (void)co_await cleanup.kill_forward(in.serial, *local);
        }
        delay = reached || in.remote == device_ports.front() ? Clock::duration(short_retry)
                                                             : std::min<Clock::duration>(delay * 2, longest_retry);
        std::vector<asio::awaitable<int>> waits;
        waits.push_back(rescan_woke(in.node->usb_rescan()));
        waits.push_back(delay_passed(clock, delay));
        runtime::FirstOfOptions options;
        options.random_start = true;
        options.token = in.device_token;
        auto woken = co_await runtime::first_of(std::move(waits), std::move(options));
        if (!woken) {
            co_return;
        }
        if (woken->value == 1) {
            delay = short_retry;
        }
    }
}

asio::awaitable<void> run_device_links(std::shared_ptr<UsbLink> link, std::string serial, tcp::endpoint server,
                                       std::shared_ptr<UsbHost> node, runtime::CancellationToken token) {
    using namespace asio::experimental::awaitable_operators;
    auto table = std::make_shared<DeviceTunnelTable>();
    auto inputs = [&](std::uint16_t remote) { return LinkInputs{link, serial, server, node, token, table, remote}; };
    // Each link watches the device's token; the set ends when all four have ended.
    co_await (run_device_link(inputs(device_ports[0])) && run_device_link(inputs(device_ports[1])) &&
              run_device_link(inputs(device_ports[2])) && run_device_link(inputs(device_ports[3])));
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !utf8::is_valid(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

// --- shared pieces -------------------------------------------------------------------------------

std::optional<tcp::endpoint> adb_server_from_environment() {
    const tcp::endpoint local(asio::ip::address_v4::loopback(), default_adb_server_port);
    if (const auto only = env_text(only_serial_variable.data()); only && is_emulator_serial(*only)) {
        return local;
    }
    const char* off = std::getenv(no_adb_variable.data());
    if (off != nullptr && std::strcmp(off, "1") == 0) {
        return std::nullopt;
    }
    return local;
}

bool is_emulator_serial(std::string_view serial) {
    const auto trimmed = utf8::trim(serial);
    return trimmed.size() >= emulator_prefix.size() && trimmed.starts_with(emulator_prefix);
}

std::optional<std::uint16_t> endpoint_port(UsbHost& node) {
    for (const auto& address : node.local_addresses()) {
        if (address.address().is_v4() && address.port() != 0) {
            return address.port();
        }
    }
    return std::nullopt;
}

std::optional<RelaySocket> bind_relay_socket(const asio::any_io_executor& executor) {
    udp::socket socket(executor);
    boost::system::error_code error;
    socket.open(udp::v4(), error);
    if (!error) (void)platform::files::close_on_exec(socket.native_handle());
    if (!error) {
        socket.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0), error);
    }
    udp::endpoint address;
    if (!error) {
        address = socket.local_endpoint(error);
    }
    if (error) {
        return std::nullopt;
    }
    return RelaySocket{std::move(socket), address};
}

asio::awaitable<void> watch_devices(std::shared_ptr<UsbLink> link, tcp::endpoint server,
                                    runtime::CancellationToken token, std::weak_ptr<UsbHost> weak) {
    const AdbClient client(server, AdbBounds{.token = token});
    std::map<std::string, runtime::CancellationToken> table;
    while (!token.is_cancelled()) {
        auto node = weak.lock();
        if (!node) {
            break;
        }
        Clock& clock = node->clock();
        auto [sender, lists] = runtime::make_unbounded_channel<DeviceList>();
        const auto tracker_token = token.child();
        // The cycle's first list is the tracker's: no poll of its own at the start.
        node->spawn_task("usb device tracker", client.track_devices(std::move(sender), tracker_token));
        while (true) {
            std::vector<asio::awaitable<WatchEvent>> events;
            events.push_back(rescan_raised(node->usb_rescan()));
            events.push_back(next_list(lists));
            runtime::FirstOfOptions options;
            options.random_start = true;
            options.token = token;
            auto event = co_await runtime::first_of(std::move(events), std::move(options));
            if (!event || event->value.kind == WatchEvent::Kind::Closed) {
                break;
            }
            if (event->value.kind == WatchEvent::Kind::Rescan) {
                // Bounded by the client's time limit and ended by the shutdown: a server that accepts and never
                // answers holds neither the watch nor the node.
                auto polled = co_await client.devices();
                if (polled) {
                    sync_device_links(link, node, server, *polled, table);
                }
            } else {
                sync_device_links(link, node, server, event->value.list, table);
            }
        }
        // A lost tracking connection stops no link set: the next cycle's first list decides.
        tracker_token.cancel();
        node.reset();
        if (!co_await clock.sleep_for(watch_pause, token)) {
            break;
        }
    }
    for (auto& [serial, device_token] : table) {
        device_token.cancel();
    }
}

void sync_device_links(const std::shared_ptr<UsbLink>& link, const std::shared_ptr<UsbHost>& node,
                       const tcp::endpoint& server, const DeviceList& devices,
                       std::map<std::string, runtime::CancellationToken>& table) {
    auto ready = [](const AdbDevice& device) { return device.state == "device" && serial_allowed(device.serial); };
    std::set<std::string> ready_serials;
    for (const auto& device : devices) {
        if (ready(device)) {
            ready_serials.insert(device.serial);
        }
    }
    for (auto it = table.begin(); it != table.end();) {
        if (ready_serials.contains(it->first)) {
            ++it;
        } else {
            it->second.cancel();
            it = table.erase(it);
        }
    }
    for (const auto& device : devices) {
        if (!ready(device) || table.contains(device.serial)) {
            continue;
        }
        auto token = node->shutdown_token().child();
        table.emplace(device.serial, token);
        node->spawn_task("usb device links", run_device_links(link, device.serial, server, node, token));
    }
}

// --- the service ---------------------------------------------------------------------------------

std::shared_ptr<UsbLink> UsbLink::create(UsbLinkConfig config) {
    return std::shared_ptr<UsbLink>(new UsbLink(std::move(config)));
}

void UsbLink::start(const std::shared_ptr<UsbHost>& node) {
    if (m_config.tunnel_port) {
        (void)start_tunnel_listener(node, *m_config.tunnel_port);
    }
    if (m_config.adb_server) {
        spawn_device_watch(node, *m_config.adb_server);
    }
}

void UsbLink::spawn_device_watch(const std::shared_ptr<UsbHost>& node, tcp::endpoint server) {
    node->spawn_task("usb device watch", watch_devices(shared_from_this(), std::move(server), node->shutdown_token(),
                                                       std::weak_ptr<UsbHost>(node)));
}

std::optional<std::uint16_t> UsbLink::listener_port() const {
    std::lock_guard lock(m_listener_mutex);
    return m_listener_port;
}

std::optional<UsbLinkEntry> UsbLink::usb_link(const DeviceId& phone) const {
    std::lock_guard lock(m_links_mutex);
    const auto found = m_links.find(phone);
    if (found == m_links.end()) {
        return std::nullopt;
    }
    return found->second.entry;
}

std::uint64_t UsbLink::put_usb_link(const DeviceId& phone, UsbLinkEntry entry) {
    std::lock_guard lock(m_links_mutex);
    const auto mark = m_next_mark++;
    m_links[phone] = LinkRecord{std::move(entry), mark, {}};
    return mark;
}

bool UsbLink::remove_usb_link(const DeviceId& phone, std::uint64_t mark) {
    std::lock_guard lock(m_links_mutex);
    const auto found = m_links.find(phone);
    if (found == m_links.end() || found->second.mark != mark) {
        return false;
    }
    m_links.erase(found);
    return true;
}

void UsbLink::put_elevated_helper(const DeviceId& phone, runtime::CancellationToken abort) {
    std::optional<runtime::CancellationToken> replaced;
    {
        std::lock_guard lock(m_helpers_mutex);
        auto [slot, inserted] = m_helpers.try_emplace(phone, Helper{abort});
        if (!inserted) {
            replaced = slot->second.abort;
            slot->second = Helper{std::move(abort)};
        }
    }
    if (replaced) {
        replaced->cancel();
    }
}

void UsbLink::abort_elevated_helper(const DeviceId& phone) {
    std::optional<runtime::CancellationToken> taken;
    {
        std::lock_guard lock(m_helpers_mutex);
        if (auto found = m_helpers.find(phone); found != m_helpers.end()) {
            taken = found->second.abort;
            m_helpers.erase(found);
        }
    }
    if (taken) {
        taken->cancel();
    }
}

bool UsbLink::has_elevated_helper(const DeviceId& phone) const {
    std::lock_guard lock(m_helpers_mutex);
    const auto found = m_helpers.find(phone);
    return found != m_helpers.end() && !found->second.abort.is_cancelled();
}

bool UsbLink::start_elevated(const std::shared_ptr<UsbHost>& node, std::shared_ptr<core::session::Session> session,
                             std::optional<std::uint64_t> request_id, protocol::ElevatedUsbRequest request) {
    const DeviceId phone = session->peer();
    std::optional<UsbLinkEntry> entry;
    std::uint64_t mark = 0;
    bool proven = false;
    {
        std::lock_guard lock(m_links_mutex);
        const auto found = m_links.find(phone);
        if (found == m_links.end()) {
            return false;
        }
        entry = found->second.entry;
        mark = found->second.mark;
        proven = found->second.proven_by.lock() == session;
    }
    if (!proven) {
        // The hello only claimed the phone's id; a session whose connection runs through this very tunnel proved
        // it, by the phone's key, and only that session may use the entry.
        const auto paths = session->link().paths();
        proven = std::ranges::any_of(paths, [&](const core::session::LinkPath& path) {
            boost::system::error_code error;
            const auto ip = asio::ip::make_address(path.address, error);
            return !error && path.selected && !path.relayed && core::node::net::is_loopback_ip(ip) &&
                   path.port == entry->tunnel.port();
        });
        if (!proven) {
            return false;
        }
        std::lock_guard lock(m_links_mutex);
        const auto found = m_links.find(phone);
        if (found == m_links.end() || found->second.mark != mark) {
            return false;  // that tunnel ended meanwhile
        }
        found->second.proven_by = session;
    }
    node->spawn_task("elevated usb start",
                     elevated_usb::start(elevated_usb::StartInputs{request_id, std::move(request), std::move(session),
                                                                   node, shared_from_this(), std::move(*entry)}));
    return true;
}

}  // namespace vellumtide::adb::usb
