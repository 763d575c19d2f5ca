#include "vellumtide/http/server.hpp"

#include "socket_owner.hpp"
#include "vellumtide/files/close_on_exec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <iterator>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace vellumtide::platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
/// What the first read of a connection may take: a request's whole head with what of its body came along, or a
/// ClientHello.
constexpr std::size_t first_read = 64 * 1024;
/// Connections the accept loop takes from the queue at one turn, past the one it awaited.
constexpr std::size_t accept_burst = 16;
/// What is read of a connection first to answer it at once: a request's head, not an upload.
constexpr std::size_t early_read = 4096;

/// An accepted connection's descriptor before a socket of the runtime takes it: closed unless given up.
class Accepted {
public:
    explicit Accepted(int fd) : m_fd(fd) {}
    Accepted(Accepted&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Accepted& operator=(Accepted&&) = delete;
    ~Accepted() {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

template <class Stream>
asio::awaitable<std::optional<std::string>> read_body_on(Stream& stream, Request& request, std::uint64_t limit,
                                                         Duration wait) {
    auto& head = request.head;
    if (!head.chunked() && head.content_length().value_or(0) > limit) co_return std::nullopt;
    bhttp::request_parser<bhttp::string_body> parser(std::move(head));
    parser.body_limit(limit);
    beast::get_lowest_layer(stream).expires_after(wait);
    auto [ec, n] = co_await bhttp::async_read(stream, request.buffer, parser, tuple_awaitable);
    (void)n;
    if (ec) co_return std::nullopt;
    co_return std::move(parser.get().body());
}

template <class Stream>
asio::awaitable<void> respond_on(Stream& stream, unsigned status, std::string_view reason, Duration wait,
                                 std::optional<std::string> body, std::string_view content_type) {
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), 11};
    res.reason(reason);
    if (body) {
        res.set(bhttp::field::content_type, content_type);
        res.body() = std::move(*body);
    }
    res.set(bhttp::field::connection, "close");
    res.prepare_payload();
    beast::get_lowest_layer(stream).expires_after(wait);
    co_await bhttp::async_write(stream, res, tuple_awaitable);
}

}  // namespace

asio::awaitable<std::optional<std::string>> read_body(PlainStream& stream, Request& request, std::uint64_t limit,
                                                      Duration wait) {
    return read_body_on(stream, request, limit, wait);
}
asio::awaitable<std::optional<std::string>> read_body(TlsStream& stream, Request& request, std::uint64_t limit,
                                                      Duration wait) {
    return read_body_on(stream, request, limit, wait);
}
asio::awaitable<void> respond(PlainStream& stream, unsigned status, std::string_view reason, Duration wait,
                              std::optional<std::string> body, std::string_view content_type) {
    return respond_on(stream, status, reason, wait, std::move(body), content_type);
}
asio::awaitable<void> respond(TlsStream& stream, unsigned status, std::string_view reason, Duration wait,
                              std::optional<std::string> body, std::string_view content_type) {
    return respond_on(stream, status, reason, wait, std::move(body), content_type);
}

struct Server::State : std::enable_shared_from_this<Server::State> {
    // The acceptor lives on a strand of its own: `stop` closes it from any thread through that strand.
    State(const asio::any_io_executor& executor, std::shared_ptr<asio::ssl::context> t, ServerLimits l,
          std::shared_ptr<Handler> h)
        : io(executor), strand(asio::make_strand(executor)), tls(std::move(t)), limits(l), handler(std::move(h)),
          acceptor(strand), slot_wait(strand, Clock::time_point::max()) {}

    using Clock = std::chrono::steady_clock;

    asio::any_io_executor io;
    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<asio::ssl::context> tls;
    ServerLimits limits;
    std::shared_ptr<Handler> handler;
    tcp::acceptor acceptor;
    asio::steady_timer slot_wait;  // on `strand`: the accept loop waits on it for a free slot

    mutable std::mutex slots_mutex;
    std::size_t connections = 0;
    std::size_t peak = 0;
    /// Under `slots_mutex`: the accept loop waits, for a slot to come free or for room among the owner's
    /// connections not admitted yet.
    bool accept_waiting = false;
    std::map<asio::ip::address, std::size_t> connections_from;  // under `slots_mutex`
    std::atomic<bool> stopping = false;

    /// A connection its handler has not admitted yet, as the bounds on such connections see it.
    struct Unadmitted {
        asio::any_io_executor strand;  // the connection's
        std::optional<std::uint32_t> user;  // the local owner of the peer's socket, when asked and told
        /// Under `slots_mutex`: whether `user` was asked; until then it counts as possibly the owner's.
        bool asked = false;
        tcp::endpoint peer;   // the connection's two ends, for asking its owner
        tcp::endpoint local;
        /// Closes the connection's socket; set, called and cleared on `strand` only.
        std::function<void()> close;
        /// Under `slots_mutex`: its place in `unadmitted`, while it has one.
        bool listed = false;
        std::list<std::shared_ptr<Unadmitted>>::iterator place;
        /// When it was accepted, among all: connections are listed once their first bytes were looked at,
        /// which need not be in the order they came, and the oldest is the first to come.
        std::uint64_t order = 0;
        Clock::time_point since;  // its accept, from which the owner's grace counts
        /// Under `slots_mutex`: its head has been read and handed to the handler, which did not admit it: the
        /// grace is for a caller still to write, so it no longer keeps it.
        bool heard = false;
    };
    std::list<std::shared_ptr<Unadmitted>> unadmitted;  // under `slots_mutex`, oldest first
    std::uint64_t accepted = 0;  // on `strand` only: connections accepted so far
    // Under `slots_mutex`, of those listed: the owner's, those not asked yet, and every other user's, in all
    // and by user.
    std::size_t own_listed = 0;
    std::size_t unasked_listed = 0;
    std::size_t others_listed = 0;
    std::map<std::optional<std::uint32_t>, std::size_t> others_of;
    /// Under `slots_mutex`: connections taken whose first bytes are still being looked at (`answer_early`);
    /// each may be listed among the unadmitted next, the owner's for all the accept loop knows.
    std::size_t early_pending = 0;
    SocketOwners owners;  // asked on `strand` only
    tcp::endpoint bound;  // the listener's own, set by `bind` before the accept loop starts
    /// This process's user: the owner of the sockets of its own scripts.
    const std::uint32_t own_user = ::geteuid();

    [[nodiscard]] bool bounds_unadmitted() const {
        return limits.own_unadmitted > 0 || limits.others_unadmitted > 0 || limits.others_unadmitted_per_user > 0;
    }
    [[nodiscard]] bool is_own(const Unadmitted& e) const { return e.asked && e.user == own_user; }
    /// Under `slots_mutex`: whether one of the owner's may be closed for a newer one of the owner's.
    [[nodiscard]] bool graced(const Unadmitted& e, Clock::time_point now) const {
        return e.heard || e.since + limits.own_grace <= now;
    }

    /// A connection's hold on its slot and its host's share, from its accept to its end: it travels with the
    /// connection through every step and gives them back however that ends (served, closed, thrown, or its
    /// work dropped unfinished, which destroys a coroutine without running its completion), so that no failed
    /// connection keeps a slot and enough of them never stop the listener from accepting.
    class Hold {
    public:
        Hold(std::shared_ptr<State> state, asio::ip::address from) : m_state(std::move(state)), m_from(from) {
            std::lock_guard lock(m_state->slots_mutex);
            ++m_state->early_pending;
        }
        Hold(Hold&& other) noexcept
            : m_state(std::move(other.m_state)), m_from(other.m_from), m_early(std::exchange(other.m_early, false)),
              m_entry(std::move(other.m_entry)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (!m_state) return;
            {
                std::lock_guard lock(m_state->slots_mutex);
                if (m_early) --m_state->early_pending;
                if (m_entry) m_state->unlist(*m_entry);
            }
            m_state->forget(m_from);
        }

        /// The first look at the connection is over: it no longer counts among those still being looked at.
        void looked_at() {
            if (!std::exchange(m_early, false)) return;
            std::lock_guard lock(m_state->slots_mutex);
            --m_state->early_pending;
        }
        /// The connection's entry among the unadmitted: its end takes it off the list, if it is on it.
        void unlist_at_end(std::shared_ptr<Unadmitted> entry) { m_entry = std::move(entry); }

    private:
        std::shared_ptr<State> m_state;
        asio::ip::address m_from;
        bool m_early = true;  // counted in `early_pending`
        std::shared_ptr<Unadmitted> m_entry;
    };

    void tally(const Unadmitted& entry, int by) {
        const auto step = [by](std::size_t& n) { n = by > 0 ? n + 1 : n - 1; };
        if (!entry.asked) {
            step(unasked_listed);
        } else if (is_own(entry)) {
            step(own_listed);
        } else {
            step(others_listed);
            step(others_of[entry.user]);
            if (others_of[entry.user] == 0) others_of.erase(entry.user);
        }
    }

    void unlist(Unadmitted& entry) {
        if (!entry.listed) return;
        unadmitted.erase(entry.place);
        entry.listed = false;
        tally(entry, -1);
    }

    /// Notes that a connection's head was read: the accept loop may have waited for its room.
    void note_heard(Unadmitted& entry) {
        {
            std::lock_guard lock(slots_mutex);
            entry.heard = true;
        }
        wake_if_waiting();
    }

    /// Takes an admitted connection off the list; the accept loop may have waited for its room.
    void admitted(Unadmitted& entry) {
        {
            std::lock_guard lock(slots_mutex);
            unlist(entry);
        }
        wake_if_waiting();
    }

    /// Below as many connections waiting as the least bound allows, nobody can be past a bound: only from
    /// there on is it asked who owns them (then of every one waiting that was not asked yet, and of every new
    /// one while so many wait), so that a script's connection, admitted at once, never costs the kernel's
    /// socket table a lookup.
    [[nodiscard]] std::size_t ask_from() const {
        std::size_t least = std::numeric_limits<std::size_t>::max();
        for (const auto limit : {limits.own_unadmitted, limits.others_unadmitted, limits.others_unadmitted_per_user})
            if (limit > 0) least = std::min(least, limit);
        return least;
    }

    // Asked on `strand` only.
    void ask_owners(const std::shared_ptr<Unadmitted>& entry) {
        std::vector<std::shared_ptr<Unadmitted>> unasked;
        {
            std::lock_guard lock(slots_mutex);
            if (unadmitted.size() < ask_from()) return;
            for (const auto& e : unadmitted)
                if (!e->asked) unasked.push_back(e);
        }
        unasked.push_back(entry);
        // Outside the lock: the connections' ends take it meanwhile; only this strand lists new ones.
        std::vector<std::optional<std::uint32_t>> users;
        users.reserve(unasked.size());
        for (const auto& e : unasked) users.push_back(owners.owner(e->peer, e->local));
        std::lock_guard lock(slots_mutex);
        for (std::size_t i = 0; i < unasked.size(); ++i) {
            Unadmitted& e = *unasked[i];
            if (e.listed) tally(e, -1);
            e.user = users[i];
            e.asked = true;
            if (e.listed) tally(e, +1);
        }
    }

    /// Lists a new connection not admitted yet; the one it displaces, to be closed, when a bound was reached
    /// (itself when it is the oldest). One of the owner's displaces only one of the owner's that has had its
    /// grace, and is listed past the bound when none has (the accept loop then holds back); one of another
    /// user's displaces only another user's.
    std::shared_ptr<Unadmitted> list_unadmitted(const std::shared_ptr<Unadmitted>& entry, Clock::time_point now) {
        std::shared_ptr<Unadmitted> displaced;
        std::lock_guard lock(slots_mutex);
        // Only one that could be displaced itself gives way to an older one instead (below).
        bool may_give_way = true;
        if (is_own(*entry)) {
            may_give_way = graced(*entry, now);
            if (limits.own_unadmitted > 0 && own_listed >= limits.own_unadmitted) {
                const auto oldest =
                    std::ranges::find_if(unadmitted, [&](const auto& e) { return is_own(*e) && graced(*e, now); });
                if (oldest != unadmitted.end()) displaced = *oldest;
            }
        } else if (entry->asked) {
            const auto of_user = others_of.find(entry->user);
            if (limits.others_unadmitted_per_user > 0 && of_user != others_of.end() &&
                of_user->second >= limits.others_unadmitted_per_user) {
                const auto oldest = std::ranges::find_if(
                    unadmitted, [&](const auto& e) { return e->asked && !is_own(*e) && e->user == entry->user; });
                if (oldest != unadmitted.end()) displaced = *oldest;
            } else if (limits.others_unadmitted > 0 && others_listed >= limits.others_unadmitted) {
                const auto oldest = std::ranges::find_if(unadmitted, [&](const auto& e) { return e->asked && !is_own(*e); });
                if (oldest != unadmitted.end()) displaced = *oldest;
            }
        }
        // One that came before all those it would displace gives way itself, and is never listed.
        if (displaced && may_give_way && entry->order < displaced->order) return entry;
        if (displaced) unlist(*displaced);
        auto place = unadmitted.end();
        while (place != unadmitted.begin() && (*std::prev(place))->order > entry->order) --place;
        entry->place = unadmitted.insert(place, entry);
        entry->listed = true;
        tally(*entry, +1);
        return displaced;
    }

    /// Under `slots_mutex`: whether one more connection, were it the owner's, would find room among the
    /// owner's not admitted yet without closing a young one. Those not asked yet and those still looked at
    /// count as the owner's; each listed one that has had its grace makes room for one (one not asked yet
    /// either is the owner's, and gives way, or was never the owner's to count). When there is no room,
    /// `retry` becomes the end of the next grace, if it is sooner.
    bool own_room(Clock::time_point now, Clock::time_point& retry) const {
        if (limits.own_unadmitted == 0) return true;
        const auto maybe_own = own_listed + unasked_listed + early_pending;
        if (maybe_own < limits.own_unadmitted) return true;
        std::size_t room = 0;
        for (const auto& e : unadmitted) {
            if (e->asked && !is_own(*e)) continue;
            if (graced(*e, now)) ++room;
            else retry = std::min(retry, e->since + limits.own_grace);
        }
        return maybe_own < limits.own_unadmitted + room;
    }

    void wake_accept_loop() {
        asio::post(strand, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->slot_wait.cancel();
        });
    }

    /// Serves one request; true when the request announced no body and nothing past its head was sent, so
    /// that the close has nothing of it left to read away.
    template <class Stream>
    asio::awaitable<bool> serve_request(Stream& stream, beast::flat_buffer& buffer, const tcp::endpoint& peer,
                                        const std::shared_ptr<Unadmitted>& entry) {
        bhttp::request_parser<bhttp::empty_body> head;
        head.header_limit(static_cast<std::uint32_t>(limits.head_limit));
        head.body_limit(boost::none);
        // A head the first read brought whole is parsed here: the read of the header would post its end to
        // the runtime's queue, and a connection counts as unadmitted, holding back the accepting of others,
        // until its handler has seen the head.
        beast::error_code parse_ec;
        while (!head.is_header_done() && buffer.size() != 0) {
            const auto used = head.put(buffer.data(), parse_ec);
            buffer.consume(used);
            if (parse_ec || used == 0) break;
        }
        if (parse_ec && parse_ec != bhttp::error::need_more) co_return false;
        if (!head.is_header_done()) {
            beast::get_lowest_layer(stream).expires_after(limits.head_wait);
            auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, head, tuple_awaitable);
            (void)n;
            if (ec) co_return false;
        }
        // Before the handler, which may take the parser over to read a body.
        const bool bodiless = head.is_done();
        if (entry) note_heard(*entry);
        Request request{head, buffer, peer, [this, entry] {
                            if (!entry) return;
                            entry->close = nullptr;
                            admitted(*entry);
                        }};
        co_await handler->serve(stream, request);
        co_return bodiless && buffer.size() == 0;
    }

    asio::awaitable<void> serve_connection(Hold hold, tcp::socket socket, tcp::endpoint peer,
                                           std::shared_ptr<Unadmitted> entry, std::string early) {
        (void)hold;  // keeps the listener's state alive and gives the slot back with the coroutine's end
        beast::tcp_stream tcp_stream(std::move(socket));
        // Room is made by closing the socket: whatever the connection awaits then ends at once.
        const auto closer = [](beast::tcp_stream& stream) {
            return [&stream] {
                beast::error_code ec;
                stream.socket().close(ec);
            };
        };
        struct Forget {
            std::shared_ptr<Unadmitted> entry;
            ~Forget() {
                if (entry) entry->close = nullptr;
            }
        } forget{entry};
        if (entry) entry->close = closer(tcp_stream);
        // The first bytes are read into the buffer the head is parsed from (or handed to the handshake), so
        // telling TLS apart costs no read of its own.
        beast::flat_buffer buffer(limits.unparsed_limit);
        const auto first_room = std::min(first_read, limits.unparsed_limit);
        if (!early.empty()) {
            // They were read already to answer at once; what else came with them is taken as the first read would.
            buffer.commit(asio::buffer_copy(buffer.prepare(early.size()), asio::buffer(early)));
            if (early.size() < first_room && early.size() == early_read) {
                const auto room = buffer.prepare(first_room - early.size());
                const auto n = ::recv(tcp_stream.socket().native_handle(), room.data(), room.size(), MSG_DONTWAIT);
                if (n > 0) buffer.commit(static_cast<std::size_t>(n));
            }
        } else {
            // What came before the accept is taken at once; only a connection with nothing yet waits for it.
            // The read alone is told not to wait, so the socket needs no call of its own to be non-blocking.
            beast::error_code first_ec;
            std::size_t first_n = 0;
            const auto room = buffer.prepare(first_room);
            const auto n = ::recv(tcp_stream.socket().native_handle(), room.data(), room.size(), MSG_DONTWAIT);
            if (n >= 0) first_n = static_cast<std::size_t>(n);
            else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) first_ec = asio::error::would_block;
            else first_ec = beast::error_code(errno, asio::error::get_system_category());
            if (first_ec == asio::error::would_block) {
                tcp_stream.expires_after(limits.first_byte_wait);
                std::tie(first_ec, first_n) =
                    co_await tcp_stream.async_read_some(buffer.prepare(first_room), tuple_awaitable);
            }
            if (first_ec || first_n == 0) co_return;
            buffer.commit(first_n);
        }
        if (static_cast<const unsigned char*>(buffer.cdata().data())[0] == 0x16) {
            if (!tls) co_return;
            beast::ssl_stream<beast::tcp_stream> secure(std::move(tcp_stream), *tls);
            if (entry && entry->close) entry->close = closer(beast::get_lowest_layer(secure));
            beast::get_lowest_layer(secure).expires_after(limits.handshake_wait);
            auto [ec, used] =
                co_await secure.async_handshake(asio::ssl::stream_base::server, buffer.cdata(), tuple_awaitable);
            if (ec) co_return;
            buffer.consume(used);
            // A client sends nothing past its first flight before the server answers; bytes the handshake left
            // would be read as plain text.
            if (buffer.size() != 0) co_return;
            const bool taken = co_await serve_request(secure, buffer, peer, entry);
            co_await close_gently(beast::get_lowest_layer(secure), taken);
        } else {
            const bool taken = co_await serve_request(tcp_stream, buffer, peer, entry);
            co_await close_gently(tcp_stream, taken);
        }
    }

    // A socket closed with request bytes still unread sends a reset, which can take the answer written just
    // before with it (a refused upload's body is never read). The sending side is shut first, then what the
    // peer still sends is read away until it closes, within bounds. A request `taken` whole, with nothing
    // more arrived, leaves nothing to read away: waiting for the peer's close then would only cost a wake-up,
    // and the close alone sends what is held back with the end.
    asio::awaitable<void> close_gently(beast::tcp_stream& stream, bool taken) const {
        beast::error_code ec;
        if (taken && stream.socket().available(ec) == 0 && !ec) co_return;
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) co_return;
        std::array<char, 16 * 1024> scratch{};
        std::size_t drained = 0;
        stream.expires_after(limits.linger_wait);
        while (drained < limits.linger_bytes) {
            auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(scratch), tuple_awaitable);
            if (read_ec) break;
            drained += n;
        }
    }

    // Only a waiting loop is woken: a post to its strand for every connection's end would cost a thread's
    // wake-up each time.
    void release_slot() {
        bool waiting = false;
        {
            std::lock_guard lock(slots_mutex);
            --connections;
            waiting = accept_waiting;
        }
        if (waiting) wake_accept_loop();
    }

    void wake_if_waiting() {
        bool waiting = false;
        {
            std::lock_guard lock(slots_mutex);
            waiting = accept_waiting;
        }
        if (waiting) wake_accept_loop();
    }

    /// Whether the accept loop may take one more connection now: a slot is free, and it would find room were
    /// it the owner's (`own_room`). Takes the slot when it may; else `retry` is when to look again at the latest,
    /// and a loop that `waits` then is marked as waiting.
    bool may_accept(Clock::time_point& retry, bool waits) {
        const auto now = Clock::now();
        std::lock_guard lock(slots_mutex);
        const bool room = connections < limits.connection_slots && own_room(now, retry);
        accept_waiting = !room && waits;
        if (!room) return false;
        ++connections;
        peak = std::max(peak, connections);
        return true;
    }

    /// A connection's end: the slot it held and its host's share.
    void forget(const asio::ip::address& from) {
        {
            std::lock_guard lock(slots_mutex);
            if (--connections_from[from] == 0) connections_from.erase(from);
        }
        release_slot();
    }

    /// What the first look at a connection made of it (`answer_early`).
    enum class Early {
        answered,  // and closed
        closed,    // the peer had gone
        serve,     // by the handler's `serve`, with what was read
        finish,    // answered in part: the rest is to be written
    };

    /// Answers a request that came whole with its connection at once, when the handler can from its head alone
    /// (`Handler::answer_at_once`): a socket of the runtime, a strand, a coroutine and the turns of the queue cost
    /// more than such an answer. `early` takes what was read, or what of the answer is left to write.
    Early answer_early(Accepted& connection, const tcp::endpoint& peer, std::string& early) {
        try {
            return try_answer_early(connection.fd(), peer, early);
        } catch (const std::exception&) {
            // As a failed `serve`, a failed answer (the handler's, or memory) closes the connection unanswered.
            return Early::closed;
        }
    }

    Early try_answer_early(int fd, const tcp::endpoint& peer, std::string& early) {
        std::array<char, early_read> bytes;
        const auto room = std::min(bytes.size(), limits.unparsed_limit);
        const auto n = ::recv(fd, bytes.data(), room, MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Early::serve : Early::closed;
        if (n == 0) return Early::closed;
        const auto size = static_cast<std::size_t>(n);
        const auto leave = [&] {
            early.assign(bytes.data(), size);
            return Early::serve;
        };
        // TLS, or more than a head: the handler's own path.
        if (static_cast<unsigned char>(bytes[0]) == 0x16 || size == room) return leave();
        bhttp::request_parser<bhttp::empty_body> head;
        head.header_limit(static_cast<std::uint32_t>(limits.head_limit));
        head.body_limit(boost::none);
        beast::error_code ec;
        const auto used = head.put(asio::buffer(bytes.data(), size), ec);
        if (ec || !head.is_done() || used != size) return leave();
        // Bytes come after the head: a close now could reset the connection and lose the answer with them.
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) != 0 || pending != 0) return leave();
        auto answer = handler->answer_at_once(head.get(), peer);
        if (!answer) return leave();
        // Held back until the close that follows, so the answer and its end leave as one segment.
        const auto sent = ::send(fd, answer->data(), answer->size(), MSG_MORE | MSG_DONTWAIT | MSG_NOSIGNAL);
        const auto taken = sent > 0 ? static_cast<std::size_t>(sent) : 0;
        if (taken == answer->size()) return Early::answered;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Early::closed;
        early = answer->substr(taken);
        return Early::finish;
    }

    /// Writes what of an answer given at once the socket did not take, then closes.
    asio::awaitable<void> finish_answer(Hold hold, tcp::socket socket, std::string rest) {
        (void)hold;  // gives the slot back with the coroutine's end, whatever it is
        beast::tcp_stream stream(std::move(socket));
        stream.expires_after(limits.answer_wait);
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(rest), tuple_awaitable);
        (void)n;
        if (!ec) co_await close_gently(stream, true);
    }

    /// Serves an accepted connection that holds a slot, or closes it when its host holds its share. `peer` is
    /// the address the accept told, which costs no call of its own.
    void take(const std::shared_ptr<State>& self, int fd, const tcp::endpoint& peer) {
        const auto from = peer.address();
        bool admitted = false;
        {
            std::lock_guard lock(slots_mutex);
            if (connections_from[from] < limits.slots_per_address) {
                ++connections_from[from];
                admitted = true;
            }
        }
        Accepted connection(fd);
        if (!admitted) {
            release_slot();
            return;
        }
        Hold hold(self, from);
        const auto order = accepted++;
        const auto since = Clock::now();
        // Off the accept loop, so that the runtime's other threads answer while it accepts.
        asio::post(io, [self, c = std::move(connection), h = std::move(hold), peer, order, since]() mutable {
            std::string early;
            const auto made = self->answer_early(c, peer, early);
            if (made == Early::answered || made == Early::closed) {
                Accepted closed = std::move(c);  // closed before its hold gives the slot back
                return;
            }
            // Connections not admitted yet are listed by the accept loop alone (see `ask_owners`).
            asio::post(self->strand, [self, c = std::move(c), h = std::move(h), peer, order, since, made,
                                      e = std::move(early)]() mutable {
                self->serve_later(std::move(h), std::move(c), peer, order, since, made, std::move(e));
            });
        });
    }

    /// Serves a connection `answer_early` left to the handler's own path, or writes the rest of its answer.
    void serve_later(Hold hold, Accepted connection, const tcp::endpoint& peer, std::uint64_t order,
                     Clock::time_point since, Early made, std::string early) {
        hold.looked_at();
        tcp::socket socket(asio::make_strand(io));
        beast::error_code assign_ec;
        socket.assign(peer.protocol(), connection.fd(), assign_ec);
        if (assign_ec) return;
        (void)connection.release();  // the socket's now
        auto ex = socket.get_executor();
        // A failed connection just closes: its hold, in the coroutine's frame, gives its slot back.
        if (made == Early::finish) {
            wake_if_waiting();
            asio::co_spawn(ex, finish_answer(std::move(hold), std::move(socket), std::move(early)),
                           [](const std::exception_ptr&) {});
            return;
        }
        std::shared_ptr<Unadmitted> entry;
        if (bounds_unadmitted()) {
            entry = std::make_shared<Unadmitted>();
            hold.unlist_at_end(entry);
            entry->strand = ex;
            entry->order = order;
            entry->since = since;
            // A listener on one address is the connection's own end; one on every address asks.
            beast::error_code local_ec;
            entry->peer = peer;
            entry->local = bound.address().is_unspecified() ? socket.local_endpoint(local_ec) : bound;
            if (local_ec) {
                std::lock_guard lock(slots_mutex);
                entry->asked = true;  // no owner to tell: another user's
            } else {
                ask_owners(entry);
            }
            const auto displaced = list_unadmitted(entry, Clock::now());
            // It no longer counts as being looked at, and may be another user's: room the loop may wait for.
            wake_if_waiting();
            if (displaced == entry) {
                return;
            } else if (displaced) {
                asio::post(displaced->strand, [displaced] {
                    if (displaced->close) displaced->close();
                });
            }
        }
        // Posted, not started here: a connection whose request has come runs to its end without waiting once,
        // and started on the accept loop's turn it would hold the loop (and every connection queued behind it)
        // for all of that; posted, the runtime's other threads serve it while the loop accepts. A displacement
        // posted to its strand later still finds its socket's closer set.
        asio::post(ex, [this, h = std::move(hold), s = std::move(socket), peer, entry, ex,
                        e = std::move(early)]() mutable {
            asio::co_spawn(ex,
                           [this, h = std::move(h), s = std::move(s), peer, entry, e = std::move(e)]() mutable {
                               return serve_connection(std::move(h), std::move(s), peer, entry, std::move(e));
                           },
                           [](const std::exception_ptr&) {});
        });
    }

    /// A connection from the listener's queue, or -1 when it holds none.
    int accept_queued(tcp::endpoint& peer) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd =
            ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd < 0) return -1;
        if (length > peer.capacity()) {
            ::close(fd);
            return -1;
        }
        std::memcpy(peer.data(), &address, length);
        peer.resize(length);
        return fd;
    }

    asio::awaitable<void> accept_loop(std::shared_ptr<State> self) {
        while (!stopping) {
            // Every connection holds one of the slots; a peer opening more waits for one to come free. And while
            // the owner's connections not admitted yet fill their bound and none has had its grace, the next
            // might be one more of the owner's, which would have no room: it waits in the listen queue.
            while (true) {
                auto retry = Clock::now() + std::chrono::seconds(1);
                if (may_accept(retry, true)) break;
                // A slot or room freed from now on wakes this wait; its wake-up runs on this strand after the
                // wait starts. Otherwise it ends when the next of the owner's has had its grace.
                slot_wait.expires_at(retry);
                co_await slot_wait.async_wait(tuple_awaitable);
                if (stopping) co_return;
            }
            // A connection already queued is taken as it is; only an empty queue is waited on, through a socket
            // of the runtime's that is given up at once.
            tcp::endpoint peer;
            int fd = accept_queued(peer);
            if (fd < 0) {
                auto [ec, socket] = co_await acceptor.async_accept(io, peer, tuple_awaitable);
                beast::error_code release_ec;
                if (!ec) fd = socket.release(release_ec);
                if (ec || release_ec) {
                    release_slot();
                    if (stopping || ec == asio::error::operation_aborted) co_return;
                    continue;
                }
            }
            take(self, fd, peer);
            // Connections already queued are taken now, while slots last: one a turn of the runtime's queue
            // would keep a burst of scripts waiting behind every other connection's work.
            auto retry = Clock::time_point::max();
            for (std::size_t more = 0; more < accept_burst && !stopping && may_accept(retry, false); ++more) {
                tcp::endpoint queued_peer;
                const int queued = accept_queued(queued_peer);
                if (queued < 0) {
                    release_slot();
                    break;
                }
                take(self, queued, queued_peer);
            }
            // One turn of the queue for the rest of the runtime's work between bursts.
            co_await asio::defer(strand, asio::use_awaitable);
        }
    }
};

Server::Server(const asio::any_io_executor& executor, std::shared_ptr<asio::ssl::context> tls, ServerLimits limits,
               std::shared_ptr<Handler> handler)
    : m_state(std::make_shared<State>(executor, std::move(tls), limits, std::move(handler))) {}

Server::~Server() { stop(); }

std::expected<std::uint16_t, std::string> Server::bind(const asio::ip::address& address, std::uint16_t port) {
    beast::error_code ec;
    tcp::endpoint endpoint(address, port);
    auto& acceptor = m_state->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) (void)files::close_on_exec(acceptor.native_handle());
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // The accept loop takes what the queue holds without waiting (see `accept_burst`).
    if (!ec) acceptor.non_blocking(true, ec);
    if (!ec) m_state->bound = acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(ec.message());
    return m_state->bound.port();
}

void Server::start() { asio::co_spawn(m_state->strand, m_state->accept_loop(m_state), asio::detached); }

void Server::stop() {
    if (m_state->stopping.exchange(true)) return;
    auto closed = std::make_shared<std::promise<void>>();
    auto port_free = closed->get_future();
    asio::post(m_state->strand, [state = m_state, closed] {
        beast::error_code ec;
        state->acceptor.close(ec);
        closed->set_value();
    });
    m_state->wake_accept_loop();
    // Once this returns the port is free, so that its owner can bind it again at once (a switch turned off
    // and on); bounded, for a runtime that no longer runs.
    if (!m_state->strand.running_in_this_thread()) (void)port_free.wait_for(std::chrono::seconds(2));
}

std::size_t Server::peak_connections() const {
    std::lock_guard lock(m_state->slots_mutex);
    return m_state->peak;
}

}  // namespace vellumtide::platform::http
