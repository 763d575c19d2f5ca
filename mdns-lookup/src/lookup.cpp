/*
 * Keeps an address book of peers heard over multicast DNS and hands its contents out as streams.
 * One coroutine on a strand owns the book, the waiting resolves, the subscribers and the engine,
 * so none of these needs a lock. Peer reports, resolve and subscribe requests, timeouts and
 * notices of changed data all reach it as messages in one bounded channel. Published data travels
 * beside the channel in a guarded cell, and peer addresses are mirrored into a guarded map that
 * callers read directly. When the last handle goes, the channel closes and the loop lets go of
 * engine and streams.
 */
#include "vellumtide/mdns/lookup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/url/parse.hpp>

#include <spdlog/spdlog.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace vellumtide::mdns {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using error_code = boost::system::error_code;

// With 64 messages waiting, coroutines that send suspend until the loop catches up, and the
// engine's callback, which can't suspend, falls back to spawned tasks.
constexpr std::size_t loop_channel_capacity = 64;
// How many items a resolve's reader may leave unread; further ones are dropped with a warning.
constexpr std::size_t result_channel_capacity = 20;
constexpr std::size_t event_channel_capacity = 20;
// Peer reports waiting for room in the loop channel. Beyond this the engine is far ahead of the
// loop; a report is then dropped rather than piling up tasks without limit.
constexpr int max_report_tasks = 256;

// Owns copies of both values, because the callback receives only a view and a reference, while the
// message may wait in the channel after the callback has returned.
struct DiscoveredMsg {
    std::string peer_id;
    PeerRecord record;
};
struct SendAddrsMsg {
    EndpointId endpoint_id{};
    detail::PipeSender<AddressLookupItem> sender;
};
// The request number picks out one resolve among several that may wait for the same endpoint, so
// one running out leaves the others alone.
struct TimeoutMsg {
    EndpointId endpoint_id{};
    std::uint64_t request_number = 0;
};
struct SubscribeMsg {
    detail::PipeSender<MdnsEvent> sender;
};
/// The published endpoint data changed; the loop reads the newest value when it handles this.
struct AddrsChangedMsg {};

using LoopMessage = std::variant<std::monostate, DiscoveredMsg, SendAddrsMsg, TimeoutMsg, SubscribeMsg, AddrsChangedMsg>;
using LoopChannel = asio::experimental::concurrent_channel<void(error_code, LoopMessage)>;
using Notify = asio::experimental::concurrent_channel<void(error_code)>;

std::string hex(const EndpointId& id) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : id) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Shortens an id for logs to its first 10 hexadecimal digits, that is 5 of its 32 bytes. It isn't
// unique, so nothing may be looked up by it.
std::string id_text(const EndpointId& id) { return "EndpointId(" + hex(id).substr(0, 10) + ")"; }

std::string endpoint_text(const udp::endpoint& e) {
    const auto a = e.address();
    return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(e.port());
}

}  // namespace

/// The published-data cell: one value, a change counter and a wake-up for the loop.
struct LocalAddrs {
    // Capacity 1 merges bursts: if a wake-up is already stored, a further one adds nothing, since
    // the loop reads the newest value when it gets there.
    explicit LocalAddrs(asio::any_io_executor executor) : notify(std::move(executor), 1) {}
    std::mutex mutex;
    // Read and written under the mutex; empty until the first publish.
    std::optional<EndpointData> value;
    std::uint64_t version = 0;
    Notify notify;
};

/// State the handle and the loop both see.
struct Control {
    // Set when the last handle goes, so the loop can tell a wanted end from a channel that failed
    // under it.
    std::atomic<bool> aborted{false};
    std::atomic<bool> running{true};
    std::mutex book_mutex;
    // A copy of the loop's book with addresses only, guarded by book_mutex. The loop writes it
    // whenever its own book changes, and known_addresses reads it from other threads.
    std::map<EndpointId, std::vector<udp::endpoint>> book;
};

// Held by the handle clones but not by the service loop. If the loop owned it as well, the count
// could not reach zero and the destructor that stops the loop would not run.
struct MdnsAddressLookup::Shared {
    Shared(asio::any_io_executor executor, std::shared_ptr<LoopChannel> sender, std::shared_ptr<LocalAddrs> local_addrs,
           std::shared_ptr<Control> control)
        : executor(std::move(executor)), sender(std::move(sender)), local_addrs(std::move(local_addrs)),
          control(std::move(control)) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    // The last clone is gone: abort the loop. It stops the engine, its timers and every stream.
    ~Shared() {
        // Comes before the channel is touched: the loop wakes from its failed receive, reads this
        // flag and ends quietly. Set later, an ordinary shutdown could be logged as an error.
        control->aborted = true;
        // Closing completes only waiting receives: a send left waiting for room (a burst of peer reports) would
        // stay pending, and keep its executor's threads from ever finishing. Cancelled first, it ends at once.
        sender->cancel();
        sender->close();
        // Ends the watch coroutine, which otherwise would go on waiting for a change of the
        // published data.
        local_addrs->notify.close();
    }
    asio::any_io_executor executor;
    std::shared_ptr<LoopChannel> sender;
    std::shared_ptr<LocalAddrs> local_addrs;
    std::shared_ptr<Control> control;
};

namespace {

class ServiceLoop : public std::enable_shared_from_this<ServiceLoop> {
public:
    struct Setup {
        EndpointId own_id{};
        std::unique_ptr<Engine> engine;
        std::shared_ptr<LoopChannel> channel;
        std::shared_ptr<LocalAddrs> local_addrs;
        std::shared_ptr<Control> control;
        std::chrono::nanoseconds resolution_timeout{};
        std::optional<InterfaceFilter> interface_filter;
        std::optional<AddrFilter> addr_filter;
        asio::any_io_executor executor;
    };

    explicit ServiceLoop(Setup setup) : m(std::move(setup)), m_strand(asio::make_strand(m.executor)) {}

    // Needs the object to be held by a shared_ptr already, as shared_from_this throws otherwise.
    // The coroutine's own copy of that pointer keeps the loop alive after create has let go of it.
    // Both coroutines run on the one strand, so they don't execute at the same time.
    void spawn() {
        auto self = shared_from_this();
        asio::co_spawn(m_strand, run(self), [self](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                spdlog::error("mdns service loop failed: {}", ex.what());
            }
        });
        asio::co_spawn(m_strand, watch(m.local_addrs, m.channel), asio::detached);
    }

private:
    // Turns changes of the published data into loop messages, so the loop has one input.
    static asio::awaitable<void> watch(std::shared_ptr<LocalAddrs> cell, std::shared_ptr<LoopChannel> channel) {
        for (;;) {
            const auto received = co_await cell->notify.async_receive(asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(received)) co_return;
            LoopMessage message(AddrsChangedMsg{});
            // Suspends while the channel is full. Changes published meanwhile collapse into the
            // single stored wake-up, and the loop then handles the newest data once.
            const auto sent = co_await channel->async_send(error_code{}, std::move(message), asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(sent)) co_return;
        }
    }

    static asio::awaitable<void> run(std::shared_ptr<ServiceLoop> self) {
        for (;;) {
            // The level is checked first because building the text walks the whole book on each
            // turn of the loop.
            if (spdlog::should_log(spdlog::level::trace))
                spdlog::trace("Mdns Service loop tick endpoint_addrs={}", self->book_text());
            // No structured bindings across co_await: g++ 12 mishandles them in coroutine frames.
            auto received = co_await self->m.channel->async_receive(asio::as_tuple(asio::use_awaitable));
            auto& message = std::get<1>(received);
            if (std::get<0>(received)) {
                if (!self->m.control->aborted) {
                    spdlog::error("Mdns channel closed");
                    spdlog::error("closing Mdns");
                }
                break;
            }
            // Each handler gets a mutable reference, which lets it move the sender out of the
            // message. The message itself is gone before the next receive, so nothing may keep a
            // reference into it.
            std::visit([&](auto& msg) { self->handle(msg); }, message);
        }
        self->shut_down();
    }

    // Runs once, after the last message. Cancelled timers make their coroutines return without
    // sending, and dropping the senders in the pending and subscriber collections ends the streams
    // that read from them. The announcement is cleared while the engine still exists.
    void shut_down() {
        for (auto& [number, timer] : m_timers) timer->cancel();
        m_timers.clear();
        if (m.engine) m.engine->clear_announcement();
        m_pending.clear();
        m_subscribers.clear();
        m_endpoint_addrs.clear();
        m_interface_addrs.clear();
        m.engine.reset();
        m.control->running = false;
        {
            std::lock_guard lock(m.control->book_mutex);
            m.control->book.clear();
        }
    }

    void handle(std::monostate&) {}

    void handle(AddrsChangedMsg&) {
        std::optional<EndpointData> data;
        {
            // Held just long enough to copy the value, so a publisher doesn't wait while the
            // engine is set up again.
            std::lock_guard lock(m.local_addrs->mutex);
            data = m.local_addrs->value;
        }
        if (!data) return;
        if (spdlog::should_log(spdlog::level::trace)) spdlog::trace("Mdns address changed data={}", debug_string(*data));
        // Works on the unfiltered data: an address that the address filter hides from the
        // announcement still decides which interfaces are used.
        update_interfaces(*data);
        // The announcement is rebuilt from nothing, so that a port, relay or attribute missing
        // from the new data disappears. Without this step, old values would stay beside the new
        // ones.
        m.engine->clear_announcement();
        const EndpointData filtered = m.addr_filter ? (*m.addr_filter)(*data) : *data;
        std::vector<std::pair<std::uint16_t, std::vector<asio::ip::address>>> by_port;
        // Points into the filtered data, which therefore has to live until the attribute is set.
        // Only the first relay is kept; later ones are passed over.
        const RelayUrl* relay = nullptr;
        for (const auto& a : filtered.addresses) {
            if (const auto* direct = std::get_if<udp::endpoint>(&a)) {
                auto it = std::find_if(by_port.begin(), by_port.end(), [&](const auto& p) { return p.first == direct->port(); });
                if (it == by_port.end()) it = by_port.insert(by_port.end(), {direct->port(), {}});
                it->second.push_back(direct->address());
            } else if (const auto* url = std::get_if<RelayUrl>(&a); url && !relay) {
                relay = url;
            }
        }
        for (auto& [port, addresses] : by_port) m.engine->announce_addresses(port, std::move(addresses));
        if (relay) {
            // A refused attribute is logged and left out; the addresses and the other attributes
            // still go out.
            if (auto ok = m.engine->set_txt("relay", relay->url); !ok)
                spdlog::warn("Failed to set the relay url in mDNS: {}", ok.error().kind_name());
        }
        if (filtered.user_data) {
            if (auto ok = m.engine->set_txt("user-data", *filtered.user_data); !ok)
                spdlog::warn("Failed to set the user-defined data in mDNS: {}", ok.error().kind_name());
        }
        if (filtered.device_kind) {
            if (auto ok = m.engine->set_txt("kind", *filtered.device_kind); !ok)
                spdlog::warn("Failed to set the device kind in mDNS: {}", ok.error().kind_name());
        }
    }

    void update_interfaces(const EndpointData& data) {
        std::set<asio::ip::address_v4> wanted;
        for (const auto& a : data.addresses) {
            const auto* direct = std::get_if<udp::endpoint>(&a);
            if (!direct) continue;
            std::optional<asio::ip::address_v4> v4;
            const auto addr = direct->address();
            if (addr.is_v4()) v4 = addr.to_v4();
            else if (addr.to_v6().is_v4_mapped()) v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
            if (!v4) continue;
            if (m.interface_filter && !(*m.interface_filter)(*v4)) continue;
            wanted.insert(*v4);
        }
        for (const auto& a : m_interface_addrs)
            if (!wanted.count(a)) m.engine->remove_interface(a);
        for (const auto& a : wanted)
            if (!m_interface_addrs.count(a)) m.engine->add_interface(a);
        // Must follow both comparisons, which need the previous set.
        m_interface_addrs = std::move(wanted);
    }

    // Turns one peer report into a book entry and passes it on. A report without addresses means
    // the peer has left. Otherwise the entry is rebuilt in full from the report, so whatever the
    // peer no longer mentions is lost from the book too, and readers are told only if something
    // differs.
    void handle(DiscoveredMsg& msg) {
        if (spdlog::should_log(spdlog::level::trace))
            spdlog::trace("Mdns Message::Discovered discovered_endpoint_id={} peer_info={}", msg.peer_id,
                          debug_string(msg.record));
        auto id = parse_peer_id(msg.peer_id);
        if (!id) {
            spdlog::warn("couldn't parse endpoint_id from mdns Address Lookup: {} discovered_endpoint_id={}", id.error(),
                         msg.peer_id);
            return;
        }
        // Our own announcement can come back to us over multicast, and must not be listed as a
        // peer.
        if (*id == m.own_id) return;
        if (msg.record.addresses.empty()) {
            spdlog::trace("removing endpoint from Mdns address book discovered_endpoint_id={}", id_text(*id));
            m_endpoint_addrs.erase(*id);
            {
                std::lock_guard lock(m.control->book_mutex);
                m.control->book.erase(*id);
            }
            // Goes out for each such report, even if the peer was not in the book. Waiting
            // resolves aren't told; they keep waiting for addresses until their time is up.
            send_to_subscribers(MdnsExpired{*id});
            return;
        }
        AddressLookupItem item;
        item.endpoint_info.endpoint_id = *id;
        std::vector<udp::endpoint> direct;
        for (const auto& [address, port] : msg.record.addresses) direct.emplace_back(address, port);
        // Puts the addresses into one fixed order without duplicates. The comparison further down
        // depends on it: the same addresses reported in another order would otherwise look like a
        // change.
        std::sort(direct.begin(), direct.end());
        direct.erase(std::unique(direct.begin(), direct.end()), direct.end());
        for (const auto& d : direct) item.endpoint_info.data.addresses.emplace_back(d);
        // A TXT key can appear without a value, hence the second test before the value is read. A
        // relay that does not parse is left out, and the rest of the report still counts.
        if (auto it = msg.record.txt.find("relay"); it != msg.record.txt.end() && it->second) {
            auto url = boost::urls::parse_absolute_uri(*it->second);
            if (!url)
                spdlog::debug("failed to parse relay url from TXT attribute: {}", url.error().message());
            else
                item.endpoint_info.data.addresses.emplace_back(RelayUrl{*it->second});
        }
        if (auto it = msg.record.txt.find("user-data"); it != msg.record.txt.end() && it->second) {
            // Over-long data is left out whole rather than cut short.
            if (it->second->size() > max_user_data_bytes)
                spdlog::debug("failed to parse user data from TXT attribute: user data of {} bytes, over the limit of {}",
                              it->second->size(), max_user_data_bytes);
            else
                item.endpoint_info.data.user_data = *it->second;
        }
        if (auto it = msg.record.txt.find("kind"); it != msg.record.txt.end() && it->second &&
                                                   it->second->size() <= max_device_kind_bytes)
            item.endpoint_info.data.device_kind = *it->second;
        auto old = m_endpoint_addrs.find(*id);
        // Compares the data alone. Peers repeat their answers regularly, and without this test
        // each repetition would reach the readers as news.
        const bool changed = old == m_endpoint_addrs.end() || old->second.endpoint_info.data != item.endpoint_info.data;
        m_endpoint_addrs[*id] = item;
        {
            std::lock_guard lock(m.control->book_mutex);
            // Written before the readers are told, so that one who reacts to the item finds the
            // same addresses through known_addresses.
            m.control->book[*id] = direct;
        }
        if (!changed) return;
        if (spdlog::should_log(spdlog::level::debug))
            spdlog::debug("adding endpoint to Mdns address book discovered_endpoint_id={} peer_info={}", id_text(*id),
                          debug_string(msg.record));
        // While a resolve waits for this peer, the change goes to the waiting resolves and not to
        // the subscribers. The senders stay in the map, so one resolve can receive several changes
        // before it times out.
        if (auto pending = m_pending.find(*id); pending != m_pending.end()) {
            if (spdlog::should_log(spdlog::level::trace))
                spdlog::trace("sending AddressLookupItem item={} senders={}", debug_string(item), pending->second.size());
            for (auto& [number, sender] : pending->second) send_result(sender, item, number);
            return;
        }
        send_to_subscribers(MdnsDiscovered{item.endpoint_info, std::nullopt});
    }

    // A resolve whose reader stopped reading must not hold up discovery: a full result channel
    // loses this item, as a slow subscriber loses events.
    void send_result(const detail::PipeSender<AddressLookupItem>& sender, const AddressLookupItem& item,
                     std::uint64_t number) {
        // A closed pipe is passed over here; its sender stays in the pending map until the request
        // times out.
        if (sender.try_send(item) == detail::TrySend::Full)
            spdlog::warn("mdns resolve request is blocked, dropping item request={} item={}", number, debug_string(item));
    }

    void send_to_subscribers(MdnsEvent event) {
        std::vector<std::size_t> closed;
        for (std::size_t i = 0; i < m_subscribers.size(); ++i) {
            switch (m_subscribers[i].try_send(event)) {
            case detail::TrySend::Closed: closed.push_back(i); break;
            case detail::TrySend::Full:
                spdlog::warn("mdns subscriber is blocked, dropping item item={} idx={}", debug_string(event), i);
                break;
            case detail::TrySend::Sent: break;
            }
        }
        // Removes from the highest index down, filling each gap with the last element. With five
        // subscribers and 1 and 4 closed, 4 is popped first, then 3 moves into place 1. Going
        // upwards, the closed 4 would move into place 1 and index 4 would lie past the end. The
        // order of subscribers isn't kept.
        for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
            m_subscribers[*it] = std::move(m_subscribers.back());
            m_subscribers.pop_back();
        }
    }

    // Answers at once from the book if the peer is known, and registers the request in either
    // case, so later changes also reach the stream until the timeout. The known item must be sent
    // before the sender is moved into the pending map.
    void handle(SendAddrsMsg& msg) {
        const std::uint64_t number = ++m_last_request_number;
        spdlog::trace("Mdns Message::SendAddrs endpoint_id={}", id_text(msg.endpoint_id));
        if (auto it = m_endpoint_addrs.find(msg.endpoint_id); it != m_endpoint_addrs.end()) {
            if (spdlog::should_log(spdlog::level::debug))
                spdlog::debug("sending AddressLookupItem item={}", debug_string(it->second));
            send_result(msg.sender, it->second, number);
        }
        m_pending[msg.endpoint_id].emplace(number, std::move(msg.sender));
        auto timer = std::make_shared<asio::steady_timer>(m_strand);
        // The cap of 100 years keeps the sum of now and the timeout inside the clock's range. A
        // saturated timeout of about 292 years in nanoseconds would overflow when added to the
        // current time.
        timer->expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(
            std::min(m.resolution_timeout, std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 100)))));
        // Stored so that shut_down can cancel it; the coroutine holds the other reference.
        m_timers.emplace(number, timer);
        asio::co_spawn(m_strand, time_out(timer, m.channel, msg.endpoint_id, number), asio::detached);
    }

    static asio::awaitable<void> time_out(std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<LoopChannel> channel,
                                          EndpointId id, std::uint64_t number) {
        const auto waited = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        if (std::get<0>(waited)) co_return;  // aborted with the loop
        spdlog::trace("resolution timeout endpoint_id={}", id_text(id));
        // Goes through the channel rather than touching the pending map here, so that changes to
        // it stay with the loop's handlers.
        LoopMessage message(TimeoutMsg{id, number});
        co_await channel->async_send(error_code{}, std::move(message), asio::as_tuple(asio::use_awaitable));
    }

    void handle(TimeoutMsg& msg) {
        spdlog::trace("Mdns Message::Timeout endpoint_id={}", id_text(msg.endpoint_id));
        m_timers.erase(msg.request_number);
        auto it = m_pending.find(msg.endpoint_id);
        if (it == m_pending.end()) return;
        it->second.erase(msg.request_number);
        // An empty inner map has to go as well. The mere presence of an entry counts as a waiting
        // resolve when a peer changes, so a leftover one would keep that peer's changes from the
        // subscribers.
        if (it->second.empty()) m_pending.erase(it);
    }

    // A new subscriber hears of changes from now on; peers already in the book are not replayed to
    // it.
    void handle(SubscribeMsg& msg) {
        spdlog::trace("Mdns Message::Subscribe");
        m_subscribers.push_back(std::move(msg.sender));
    }

    std::string book_text() const {
        std::string out = "{";
        for (const auto& [id, item] : m_endpoint_addrs) out += id_text(id) + ": " + debug_string(item) + ", ";
        return out + "}";
    }

    // Declared before the strand, because members are initialised in this order and the strand is
    // made from the executor in here.
    Setup m;
    asio::strand<asio::any_io_executor> m_strand;
    std::map<EndpointId, AddressLookupItem> m_endpoint_addrs;
    std::vector<detail::PipeSender<MdnsEvent>> m_subscribers;
    // Raised for each request and not reused, so one number can serve as key in both the pending
    // map and the timer map.
    std::uint64_t m_last_request_number = 0;
    // Senders by endpoint, then by request number. No endpoint is kept with an empty inner map.
    std::map<EndpointId, std::map<std::uint64_t, detail::PipeSender<AddressLookupItem>>> m_pending;
    std::map<std::uint64_t, std::shared_ptr<asio::steady_timer>> m_timers;
    std::set<asio::ip::address_v4> m_interface_addrs;
};

// Builds the callback that carries reports from the engine to the loop without blocking the
// engine. It first tries to put the report straight into the channel; if that is full, a spawned
// coroutine waits for room with its own copy. The counter and the warning flag are shared with
// those coroutines, which may outlive the callback.
PeerCallback make_peer_callback(asio::any_io_executor executor, std::shared_ptr<LoopChannel> channel) {
    auto in_flight = std::make_shared<std::atomic<int>>(0);
    // One warning per burst: a network flooding us with answers must not flood the log as well.
    auto warned = std::make_shared<std::atomic<bool>>(false);
    return [executor, channel, in_flight, warned](std::string_view peer_id, const PeerRecord& record) {
        if (spdlog::should_log(spdlog::level::trace))
            spdlog::trace("Received peer information from Mdns endpoint_id={} peer={}", peer_id, debug_string(record));
        if (channel->try_send(error_code{}, LoopMessage(DiscoveredMsg{std::string(peer_id), record}))) return;
        // fetch_add returns the count before the increase: with 256 tasks waiting, the next report
        // reads 256, takes its increase back and is dropped.
        if (in_flight->fetch_add(1) >= max_report_tasks) {
            in_flight->fetch_sub(1);
            if (!warned->exchange(true))
                spdlog::warn("mdns: {} peer reports already wait for the service loop, dropping more until they are handled",
                             max_report_tasks);
            return;
        }
        asio::co_spawn(
            executor,
            [channel, in_flight, warned, msg = LoopMessage(DiscoveredMsg{std::string(peer_id), record})]() mutable -> asio::awaitable<void> {
                co_await channel->async_send(error_code{}, std::move(msg), asio::as_tuple(asio::use_awaitable));
                // The last waiting report to finish sees 1 and re-arms the warning for the next
                // burst.
                if (in_flight->fetch_sub(1) == 1) warned->store(false);
            },
            asio::detached);
    };
}

}  // namespace

// --- streams ----------------------------------------------------------------------------------------

struct ResolveStream::Pending {
    std::shared_ptr<LoopChannel> channel;
    EndpointId endpoint_id{};
    detail::PipeSender<AddressLookupItem> sender;
};

ResolveStream::ResolveStream(std::unique_ptr<Pending> pending, detail::PipeReceiver<AddressLookupItem> receiver)
    : m_pending(std::move(pending)), m_receiver(std::move(receiver)) {}

// Defined here, where Pending is a complete type, as unique_ptr needs that to delete it.
ResolveStream::~ResolveStream() = default;

// The first call sends the request to the loop, later calls only read. The timeout therefore
// starts once the loop has handled that first call's request, not when resolve returns.
asio::awaitable<std::optional<AddressLookupItem>> ResolveStream::next() {
    if (m_pending) {
        // Taken out before the first suspension, so that a later call finds it empty and does not
        // ask again.
        auto pending = std::move(m_pending);
        // A failed send drops the message and with it the only sender: the stream then ends.
        // Temporaries inside a co_await expression are destroyed twice by g++ 12: name them first.
        LoopMessage message(SendAddrsMsg{pending->endpoint_id, std::move(pending->sender)});
        co_await pending->channel->async_send(error_code{}, std::move(message), asio::as_tuple(asio::use_awaitable));
    }
    co_return co_await m_receiver.next();
}

// --- the handle -------------------------------------------------------------------------------------

MdnsAddressLookup::MdnsAddressLookup(std::shared_ptr<Shared> shared, bool advertise)
    : m_shared(std::move(shared)), m_advertise(advertise) {}

MdnsAddressLookup::~MdnsAddressLookup() = default;

std::expected<MdnsAddressLookup, LookupError> MdnsAddressLookup::create(asio::any_io_executor executor,
                                                                       const EndpointId& own_id,
                                                                       MdnsLookupOptions options) {
    // Kept apart because the parameter is moved away in the same call that builds the lambda, and
    // the order in which arguments are evaluated isn't fixed.
    auto exec = executor;
    return create(std::move(executor), own_id, std::move(options),
                  [exec](EngineConfig config) { return start_engine(exec, std::move(config)); });
}

std::expected<MdnsAddressLookup, LookupError> MdnsAddressLookup::create(asio::any_io_executor executor,
                                                                       const EndpointId& own_id,
                                                                       MdnsLookupOptions options,
                                                                       const EngineFactory& factory) {
    spdlog::debug("Creating new Mdns service");
    const auto timeout = resolution_timeout(options.cadence);
    auto channel = std::make_shared<LoopChannel>(executor, loop_channel_capacity);
    EngineConfig config;
    config.service_name = options.service_name;
    config.peer_id = peer_id(own_id);
    config.protocol = "_udp";
    config.query_interval = options.cadence;
    config.response_rate = 2.5;
    config.family = IpFamily::Auto;
    // The callback exists before the loop does. Reports that come in early wait in the channel
    // until the loop starts to receive.
    config.on_peer = make_peer_callback(executor, channel);
    auto engine = factory(std::move(config));
    // Nothing has been spawned yet at this point, so a failed start leaves nothing to stop.
    if (!engine) return std::unexpected(LookupError{"mdns", std::string(engine.error().kind_name()) + ": " + engine.error().text});

    auto local_addrs = std::make_shared<LocalAddrs>(executor);
    auto control = std::make_shared<Control>();
    ServiceLoop::Setup setup;
    setup.own_id = own_id;
    setup.engine = std::move(*engine);
    setup.channel = channel;
    setup.local_addrs = local_addrs;
    setup.control = control;
    setup.resolution_timeout = timeout;
    setup.interface_filter = std::move(options.interface_filter);
    setup.addr_filter = std::move(options.addr_filter);
    setup.executor = executor;
    // The loop gets copies of the channel, the cell and the control block; the originals are moved
    // into the handle's shared state afterwards.
    std::make_shared<ServiceLoop>(std::move(setup))->spawn();
    auto shared = std::make_shared<Shared>(std::move(executor), std::move(channel), std::move(local_addrs), std::move(control));
    return MdnsAddressLookup(std::move(shared), options.advertise);
}

std::string MdnsAddressLookup::debug_string() const {
    std::ostringstream out;
    out << "MdnsAddressLookup { handle: " << (m_shared->control->running ? "running" : "finished")
        << ", sender: LoopSender(capacity " << loop_channel_capacity << "), advertise: " << (m_advertise ? "true" : "false")
        << ", local_addrs: ";
    {
        std::lock_guard lock(m_shared->local_addrs->mutex);
        if (m_shared->local_addrs->value)
            out << mdns::debug_string(*m_shared->local_addrs->value);
        else
            out << "None";
    }
    out << " }";
    return out.str();
}

// Stores the data and wakes the loop without waiting for the announcement. It does nothing on a
// handle that doesn't advertise.
void MdnsAddressLookup::publish(const EndpointData& data) {
    if (!m_advertise) return;
    EndpointData copy = data;
    {
        std::lock_guard lock(m_shared->local_addrs->mutex);
        // Equal data ends here, which spares the network a cleared and repeated announcement. An
        // empty cell equals nothing, so the first publish passes.
        if (m_shared->local_addrs->value == copy) return;
        m_shared->local_addrs->value = std::move(copy);
        ++m_shared->local_addrs->version;
    }
    // The result can be ignored: it fails when a wake-up is already stored, and that one will pick
    // up the new value.
    m_shared->local_addrs->notify.try_send(error_code{});
}

// Only prepares the request and sends nothing; the stream does that on its first read. A stream
// that is never read costs the loop nothing.
ResolveStream MdnsAddressLookup::resolve(const EndpointId& id) const {
    auto [sender, receiver] = detail::make_pipe<AddressLookupItem>(m_shared->executor, result_channel_capacity);
    auto pending = std::make_unique<ResolveStream::Pending>();
    pending->channel = m_shared->sender;
    pending->endpoint_id = id;
    pending->sender = std::move(sender);
    return ResolveStream(std::move(pending), std::move(receiver));
}

asio::awaitable<EventStream> MdnsAddressLookup::subscribe() const {
    auto pipe = detail::make_pipe<MdnsEvent>(m_shared->executor, event_channel_capacity);
    auto channel = m_shared->sender;
    LoopMessage message(SubscribeMsg{std::move(pipe.first)});
    // Waits for room in the channel. If the loop has ended, the message is dropped with its
    // sender, and the returned stream ends.
    co_await channel->async_send(error_code{}, std::move(message), asio::as_tuple(asio::use_awaitable));
    co_return EventStream(std::move(pipe.second));
}

// Returns a copy made under the lock, sorted and without duplicates, or an empty list for an
// unknown peer. It doesn't wait for the loop, so reports still in the channel aren't included.
std::vector<udp::endpoint> MdnsAddressLookup::known_addresses(const EndpointId& id) const {
    std::lock_guard lock(m_shared->control->book_mutex);
    auto it = m_shared->control->book.find(id);
    return it == m_shared->control->book.end() ? std::vector<udp::endpoint>{} : it->second;
}

// --- debug forms --------------------------------------------------------------------------------------

std::string debug_string(const EndpointData& data) {
    std::string out = "EndpointData { addrs: [";
    for (std::size_t i = 0; i < data.addresses.size(); ++i) {
        if (i) out += ", ";
        const auto& a = data.addresses[i];
        if (const auto* d = std::get_if<udp::endpoint>(&a)) out += endpoint_text(*d);
        else if (const auto* r = std::get_if<RelayUrl>(&a)) out += "relay " + r->url;
        else out += "other " + std::get<OtherAddress>(a).description;
    }
    out += "], user_data: ";
    // Quotes set a present but empty value apart from a missing one: "" against None.
    out += data.user_data ? "\"" + *data.user_data + "\"" : "None";
    out += ", device_kind: ";
    out += data.device_kind ? "\"" + *data.device_kind + "\"" : "None";
    return out + " }";
}

std::string debug_string(const AddressLookupItem& item) {
    return "AddressLookupItem { endpoint_id: " + id_text(item.endpoint_info.endpoint_id) +
           ", data: " + debug_string(item.endpoint_info.data) + ", provenance: " + item.provenance + " }";
}

std::string debug_string(const MdnsEvent& event) {
    if (const auto* d = std::get_if<MdnsDiscovered>(&event))
        return "Discovered { endpoint_id: " + id_text(d->endpoint_info.endpoint_id) +
               ", data: " + debug_string(d->endpoint_info.data) + " }";
    return "Expired { endpoint_id: " + id_text(std::get<MdnsExpired>(event).endpoint_id) + " }";
}

}  // namespace vellumtide::mdns
