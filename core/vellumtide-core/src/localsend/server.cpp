/*
 * Answers LocalSend's HTTP requests: it keeps a list of nearby devices, puts a sender's offer to
 * the user, and stores the files of an accepted one. A prepare-upload waits until the offer is
 * answered, cancelled or timed out, then puts a session in a table. Each upload streams into a
 * part file, is checked and moved to the receive folder, and the last one ends the session.
 * Coroutines share state under mutexes that are let go before a co_await, and file writing goes to
 * a blocking pool. Whoever takes a session out of the table ends it.
 */
#include "vellumtide/core/localsend/server.hpp"

#include "vellumtide/encoding/hex.hpp"
#include "localsend/client.hpp"
#include "localsend/text.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "transfer/names.hpp"
#include "vellumtide/core/transfer/receiver.hpp"
#include "vellumtide/http/file_digest.hpp"
#include "vellumtide/http/query.hpp"
#include "vellumtide/http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vellumtide::core::localsend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using transfer::FailReason;
using transfer::TransferState;
using platform::http::parse_query;
using platform::http::sha256_file;

namespace {

constexpr std::size_t head_limit = 65536;
// 4 MiB for the body of a register or prepare-upload request, which is held in memory as a whole.
// Upload bodies do not pass through this limit.
constexpr std::uint64_t json_body_limit = 4 * 1024 * 1024;
// What a connection holds of bytes not parsed yet: a head, or a chunk-size line and trailers still without
// their line end. Bodies are taken out of it as they are parsed, so a line longer than this ends the request.
constexpr std::size_t read_buffer_limit = head_limit + 16 * 1024;
constexpr std::size_t max_files = 5000;
constexpr std::size_t connection_slots = 64;
// One host holds at most this many of the slots: a host opening more has the rest closed at once, so it
// cannot keep other hosts out.
constexpr std::size_t slots_per_address = 16;
// Devices that registered being asked for their info at one time, to confirm them; one host's at most one.
constexpr std::size_t confirmations_at_once = 16;
// Offers of one host waiting for the user at one time; more are refused unseen.
constexpr std::size_t pending_offers_per_address = 3;
// Given anew to each read of an upload's body, so a large file may take any time in total as long
// as bytes keep coming.
constexpr auto read_wait = std::chrono::seconds(30);
// The whole head of a request, however slowly it comes.
constexpr auto head_wait = std::chrono::seconds(10);
constexpr auto first_byte_wait = std::chrono::seconds(5);
constexpr auto handshake_wait = std::chrono::seconds(8);
constexpr auto idle_session = std::chrono::seconds(1800);
// What a refused request may still send after its answer is read away, within these bounds, before closing.
constexpr std::size_t linger_bytes = 1024 * 1024;
constexpr auto linger_wait = std::chrono::seconds(2);
// Keeps progress reports of a transfer to fewer than seven a second, however small the pieces are
// that arrive.
constexpr auto progress_interval = std::chrono::milliseconds(150);
// Devices listed at info in one run of the server; later ones are logged at debug.
constexpr std::size_t logged_listings = 32;
// Offers refused for the disk's free space that are logged in one run of the server.
constexpr std::size_t logged_space_refusals = 32;
// Makes an operation return its error in a tuple instead of throwing, so a timeout or a cancelled
// timer is handled as an ordinary result.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

platform::http::ServerLimits server_limits() {
    platform::http::ServerLimits limits;
    limits.connection_slots = connection_slots;
    limits.slots_per_address = slots_per_address;
    limits.first_byte_wait = first_byte_wait;
    limits.handshake_wait = handshake_wait;
    limits.head_wait = head_wait;
    limits.head_limit = head_limit;
    limits.unparsed_limit = read_buffer_limit;
    limits.linger_bytes = linger_bytes;
    limits.linger_wait = linger_wait;
    return limits;
}

using Clock = std::chrono::steady_clock;

// A cancellation shared by the live transfer, its waiting offer or session, and each running upload.
class Cancel {
public:
    void fire() {
        // The hooks are moved out under the lock and run after it is let go, so a hook may call
        // back into this object without a deadlock. One already moved out still runs even if
        // unhook is called meanwhile, so hooks must bear running late.
        std::map<int, std::function<void()>> hooks;
        {
            std::lock_guard lock(m_mutex);
            if (m_fired) return;
            m_fired = true;
            hooks.swap(m_hooks);
        }
        for (auto& [_, hook] : hooks) hook();
    }
    [[nodiscard]] bool fired() const {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }
    // Runs `hook` once when fired (at once when already fired); the id unhooks it.
    int hook(std::function<void()> hook) {
        {
            std::lock_guard lock(m_mutex);
            // Testing and storing under one lock leaves no gap: a hook is either stored before
            // fire collects them, or finds the flag set and runs below.
            if (!m_fired) {
                m_hooks.emplace(++m_next, std::move(hook));
                return m_next;
            }
        }
        hook();
        // Stored hooks get ids from 1 on, so passing this 0 to unhook later removes nothing.
        return 0;
    }
    void unhook(int id) {
        std::lock_guard lock(m_mutex);
        m_hooks.erase(id);
    }

private:
    mutable std::mutex m_mutex;
    bool m_fired = false;
    int m_next = 0;
    std::map<int, std::function<void()>> m_hooks;
};

// Wakes one coroutine from any thread: the timer lives on the coroutine's strand and is cancelled there.
struct Wake {
    // With the far end of the clock as expiry, the timer does not run out by itself; a wait on it
    // ends when it is cancelled.
    explicit Wake(const asio::any_io_executor& ex) : timer(ex, Clock::time_point::max()) {}
    asio::steady_timer timer;
};
std::function<void()> waker(const std::shared_ptr<Wake>& wake) {
    // The weak pointer lets the call come after the coroutine has finished; it then does nothing.
    // Cancelling a timer nobody waits on has no effect either, so a coroutine must look at the
    // state it waits for before it starts to wait.
    return [weak = std::weak_ptr<Wake>(wake), ex = wake->timer.get_executor()] {
        asio::post(ex, [weak] {
            if (auto w = weak.lock()) w->timer.cancel();
        });
    };
}

// One offered file: its bytes gather at the part path, while name and folder say where they will
// go. The uploading flag claims the part file for one request at a time, and received is set only
// after the file has been placed; both change under the session's mutex.
struct ReceiveFile {
    std::string id;
    std::string token;
    std::string name;
    std::filesystem::path part_path;
    std::optional<std::string> folder;
    std::optional<std::string> sha256;
    std::uint64_t size = 0;
    bool received = false;
    bool uploading = false;
};

// An offer and, once accepted, the transfer made from it. Until it enters the sessions table one
// coroutine owns it and uses it without locking; afterwards the mutex guards what changes. An
// upload holds a shared pointer, so the object outlives its removal from the table.
struct ReceiveSession {
    std::mutex mutex;
    transfer::Transfer transfer;
    std::string sender_name;
    std::filesystem::path dir;
    std::vector<ReceiveFile> files;
    std::vector<std::filesystem::path> saved_paths;
    Clock::time_point last_progress;
    Clock::time_point last_activity;
    // Maps a top folder's name as sent to the folder made for it on disk, which may have got
    // another name.
    std::map<std::string, std::filesystem::path> folder_targets;
    /// The sent folders (their names in `folder_targets`) that hold a placed file, each listed once in
    /// `saved_paths`: one made for a file whose move then failed holds nothing of the transfer.
    std::set<std::string> folders_saved;
    // Set when the offer is accepted, before the session enters the table, so finish_session uses
    // it without a null test.
    std::shared_ptr<Cancel> cancel;
    asio::ip::address sender_ip;
};

// The answer stays empty until answer_offer fills it; wake then brings the waiting coroutine back
// to read it.
struct PendingOffer {
    std::shared_ptr<Wake> wake;
    std::optional<bool> answer;
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

}  // namespace

// ---- shared small routines -----------------------------------------------------------------------------

OfferPath sanitize_offer_path(std::string_view file_name) {
    // Splits on both kinds of slash and drops empty, "." and ".." parts instead of resolving them:
    // a\b/../c.txt yields the parts a, b and c.txt, the last being the name and the others the
    // folder.
    std::string path(file_name);
    std::ranges::replace(path, '\\', '/');
    std::vector<std::string> parts;
    std::string_view rest = path;
    while (true) {
        const auto slash = rest.find('/');
        const auto part = trim(rest.substr(0, slash));
        if (!part.empty() && part != "." && part != "..") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Input such as "../" or an empty string has no usable part, so the file gets a stock name and
    // no folder.
    if (parts.empty()) return {std::nullopt, "file"};
    OfferPath out;
    out.name = transfer::file_name_from_path(parts.back());
    if (parts.size() > 1) {
        std::string folder;
        // The last part is the name and is not counted as a folder. Folders past the 32nd are
        // dropped, so a file from a deeper tree lands in the 32nd level under its own name.
        for (std::size_t i = 0; i + 1 < parts.size() && i < 32; ++i) {
            if (!folder.empty()) folder += "/";
            folder += transfer::sanitize_file_name(transfer::file_name_from_path(parts[i]));
        }
        out.folder = std::move(folder);
    }
    return out;
}

// ---- the server's state --------------------------------------------------------------------------------

struct Server::State : platform::http::Handler, std::enable_shared_from_this<Server::State> {
    // The pool is picked from the member settings, since s has been moved from by then; settings
    // must therefore stay declared ahead of blocking_pool.
    State(ServerSettings s, ServerEvents e)
        : settings(std::move(s)), events(std::move(e)),
          blocking_pool(settings.blocking ? settings.blocking : fallback_blocking_pool()) {}

    // Servers made without a blocking pool share this one; it lives as long as the process.
    static asio::any_io_executor fallback_blocking_pool() {
        static asio::thread_pool pool(2);
        return pool.get_executor();
    }

    ServerSettings settings;
    ServerEvents events;
    std::uint16_t port = 0;  // set before the first connection is served
    asio::any_io_executor blocking_pool;

    // Guards the two tables below: the offers by transfer id, and how many each host has waiting.
    std::mutex offers_mutex;
    std::unordered_map<std::string, PendingOffer> offers;
    std::map<asio::ip::address, std::size_t> offers_from;  // offers waiting for the user, by host
    // Where this lock and a session's own are both needed, this one is taken first, as in
    // take_idle_sessions, handle_cancel and cancel_transfer. The opposite order elsewhere could
    // deadlock.
    mutable std::mutex sessions_mutex;
    // Accepted sessions by session id. Erasing an entry is what gives the right to end that
    // session, so that it is ended and reported once.
    std::unordered_map<std::string, std::shared_ptr<ReceiveSession>> sessions;
    std::mutex live_mutex;
    std::unordered_map<std::string, std::shared_ptr<Cancel>> live;  // transfer id -> its cancellation
    mutable std::mutex peers_mutex;
    // This vector and the two beside it share positions: an entry is added to or erased from all
    // three together.
    std::vector<NearbyDevice> peers;
    std::vector<std::uint64_t> peers_heard;  // beside `peers`: when each was last heard, on a counter
    std::vector<std::chrono::steady_clock::time_point> peers_seen;  // beside `peers`: when, on the clock
    // How many entries of peers are not confirmed, kept in step by update_peer and erase_peer so
    // that the list need not be counted.
    std::size_t peers_unconfirmed = 0;
    std::uint64_t hearings = 0;
    std::size_t listings_logged = 0;  // under `peers_mutex`
    std::mutex confirming_mutex;
    std::unordered_set<std::string> confirming;  // hosts whose device is being asked, under `confirming_mutex`
    std::shared_ptr<asio::ssl::context> client_tls = client_tls_config();
    std::atomic<std::size_t> space_refusals_logged = 0;
    std::atomic<bool> stopping = false;
    std::shared_ptr<Cancel> stop_token = std::make_shared<Cancel>();

    void emit(const transfer::Transfer& t) const {
        // The callback may be unset. It runs on whichever thread the work is on, and callers hold
        // no session mutex here, so a listener may take its time or call back.
        if (events.transfer_updated) events.transfer_updated(t);
    }

    // Runs `work` on the blocking pool and resumes the caller where it ran: disk work never stalls the
    // workers that serve every connection. The caller's cancellation is not passed on; the work runs to its end.
    // Callers capture by reference only: g++ 12 destroys a lambda temporary with owning captures twice when it
    // is made inside a co_await expression.
    template <typename F>
    asio::awaitable<std::invoke_result_t<F>> blocking(F work) {
        using Result = std::invoke_result_t<F>;
        // use_awaitable brings the caller back to its own executor with the result. The empty
        // cancellation slot cuts the link to the caller's cancellation, and the caller's frame
        // stays suspended meanwhile, which keeps the references captured by the work valid.
        co_return co_await asio::co_spawn(
            blocking_pool, [work = std::move(work)]() mutable -> asio::awaitable<Result> { co_return work(); },
            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    }

    InfoDto info() const {
        // Starts from the configured record and overwrites what the server itself decides,
        // whatever was set there; model and type are filled in only when missing. The port is 0
        // until listen has bound one.
        InfoDto i = settings.own_info;
        i.version = std::string(protocol_version);
        if (!i.device_model) i.device_model = "Vellumtide";
        if (!i.device_type) i.device_type = "desktop";
        i.fingerprint = settings.fingerprint;
        i.port = port;
        i.protocol = "https";
        i.download = false;
        return i;
    }

    // Adds or refreshes one device and tells whether the list changed. A device that is merely
    // heard again gives false but has its times renewed, which keeps it from expiring.
    bool update_peer(const NearbyDevice& d) {
        if (d.fingerprint == settings.fingerprint) return false;
        // Any host on the network can register: the list and each entry stay small whatever it sends.
        const auto too_long = [](std::string_view t) { return t.size() > max_device_text; };
        if (too_long(d.alias) || too_long(d.fingerprint) || too_long(d.device_type) || too_long(d.protocol) ||
            (d.device_model && too_long(*d.device_model)))
            return false;
        const auto now = std::chrono::steady_clock::now();
        bool changed = false;
        {
            std::lock_guard lock(peers_mutex);
            auto it = std::ranges::find_if(peers, [&](const NearbyDevice& p) { return p.key == d.key; });
            if (it == peers.end()) {
                // For a new key, the host's own entries are counted first and the one to give up
                // is sought among them, so a host at its limit replaces its own devices and not
                // those of others.
                std::optional<std::size_t> same_host_oldest;
                std::size_t same_host = 0;
                for (std::size_t i = 0; i < peers.size(); ++i) {
                    if (peers[i].host != d.host) continue;
                    ++same_host;
                    if (peers[i].confirmed && !d.confirmed) continue;
                    // An unconfirmed entry goes before a confirmed one, and among equals the one
                    // heard longest ago. With a confirmed A heard at 3 and unconfirmed B at 9 and
                    // C at 5, a confirmed newcomer takes A first, then B, and settles on C.
                    const bool older = !same_host_oldest || (peers[i].confirmed == peers[*same_host_oldest].confirmed
                                                                 ? peers_heard[i] < peers_heard[*same_host_oldest]
                                                                 : !peers[i].confirmed);
                    if (older) same_host_oldest = i;
                }
                if (same_host >= max_devices_per_host) {
                    // The host's entries are all confirmed and the newcomer is not, so there is
                    // nothing it may replace.
                    if (!same_host_oldest) return false;
                    erase_peer(*same_host_oldest);
                } else if (peers.size() >= max_nearby_devices) {
                    // Full: the unconfirmed device heard longest ago makes room, so a flood of made-up devices
                    // cannot keep a real one out; a confirmed one gives way only to another confirmed one.
                    std::optional<std::size_t> oldest;
                    for (std::size_t i = 0; i < peers.size(); ++i) {
                        if (peers[i].confirmed && !(d.confirmed && peers_unconfirmed == 0)) continue;
                        if (!oldest || peers_heard[i] < peers_heard[*oldest]) oldest = i;
                    }
                    if (!oldest) return false;
                    erase_peer(*oldest);
                }
                // The three vectors must grow together. The counter gives each hearing its own
                // rank, even where two clock readings are equal.
                peers.push_back(d);
                peers_heard.push_back(++hearings);
                peers_seen.push_back(now);
                if (!d.confirmed) ++peers_unconfirmed;
                changed = true;
                // Any host can make up devices without end: the first ones of a run are logged, the rest at debug.
                if (listings_logged < logged_listings) {
                    ++listings_logged;
                    spdlog::info("LocalSend device listed address={} port={} protocol={}", d.host, d.port, d.protocol);
                    if (listings_logged == logged_listings)
                        spdlog::info("LocalSend devices listed from now on are logged at debug count={}",
                                     logged_listings);
                } else {
                    spdlog::debug("LocalSend device listed address={} port={} protocol={}", d.host, d.port, d.protocol);
                }
            } else {
                const auto at = static_cast<std::size_t>(it - peers.begin());
                // What anyone may say of a confirmed device only shows it is still there when it comes from
                // where the device answered; from elsewhere it is someone else's word, and changes nothing.
                if (it->confirmed && !d.confirmed) {
                    if (it->host != d.host || it->port != d.port) return false;
                    peers_heard[at] = ++hearings;
                    peers_seen[at] = now;
                    return false;
                }
                peers_heard[at] = ++hearings;
                peers_seen[at] = now;
                // The times above are renewed either way, but the entry is replaced only when
                // something differs, and one known as https is not turned into http by a later
                // message.
                if (!(it->protocol == "https" && d.protocol == "http") && !(*it == d)) {
                    if (it->confirmed && !d.confirmed) ++peers_unconfirmed;
                    // Has to come before the assignment, which overwrites the old confirmed flag.
                    if (!it->confirmed && d.confirmed) --peers_unconfirmed;
                    *it = d;
                    changed = true;
                }
            }
        }
        // Called after the lock is let go, so a listener can call peers(), which takes the same
        // mutex.
        if (changed && events.peers_changed) events.peers_changed();
        return changed;
    }

    // Under `peers_mutex`.
    void erase_peer(std::size_t at) {
        // The count is corrected while the entry can still be read. Erasing shifts later entries
        // down, so positions kept from before no longer hold.
        if (!peers[at].confirmed) --peers_unconfirmed;
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(at));
        peers_heard.erase(peers_heard.begin() + static_cast<std::ptrdiff_t>(at));
        peers_seen.erase(peers_seen.begin() + static_cast<std::ptrdiff_t>(at));
    }

    std::size_t expire_peers(std::chrono::steady_clock::duration lifetime) {
        const auto cut = std::chrono::steady_clock::now() - lifetime;
        std::size_t dropped = 0;
        {
            std::lock_guard lock(peers_mutex);
            // Runs from the back so that erasing an entry moves only ones already looked at. A
            // device last seen exactly one lifetime ago stays; confirmed ones expire like the
            // others.
            for (std::size_t i = peers.size(); i-- > 0;) {
                if (peers_seen[i] >= cut) continue;
                erase_peer(i);
                ++dropped;
            }
            // Let a flood's memory go once it has.
            if (peers.empty()) {
                std::vector<NearbyDevice>().swap(peers);
                std::vector<std::uint64_t>().swap(peers_heard);
                std::vector<std::chrono::steady_clock::time_point>().swap(peers_seen);
            }
        }
        if (dropped > 0 && events.peers_changed) events.peers_changed();
        return dropped;
    }

    void end_live(const std::string& id) {
        std::lock_guard lock(live_mutex);
        live.erase(id);
    }

    // What the session placed so far; under its mutex.
    static ReceivedFiles received_files(const ReceiveSession& s) {
        // Counts a file by its offered size once it is placed; bytes of uploads still running are
        // left out. The folder flag is true as soon as one offered file has a folder, placed or
        // not.
        ReceivedFiles r;
        r.transfer = s.transfer;
        r.sender_name = s.sender_name;
        r.saved_paths = s.saved_paths;
        r.files_offered = s.files.size();
        for (const auto& f : s.files) {
            r.folder = r.folder || f.folder.has_value();
            if (!f.received) continue;
            ++r.files_received;
            r.bytes_received = transfer::saturating_add(r.bytes_received, f.size);
        }
        return r;
    }

    // Ends a session that has been taken out of the table: stops its uploads, reports what it had placed,
    // removes its staging folder and reports the final state.
    void finish_session(const std::shared_ptr<ReceiveSession>& s, TransferState final_state) {
        // The caller must have erased the session from the table itself, since nothing here stops
        // a second run from reporting twice. Files placed before the end are kept and reported
        // even when the final state is a failure.
        ReceivedFiles received;
        {
            std::lock_guard lock(s->mutex);
            // The hooks run here with the session's mutex held, so a hook must not lock it; those
            // made by waker only post.
            s->cancel->fire();
            s->transfer.state = std::move(final_state);
            received = received_files(*s);
        }
        if (received.files_received > 0 && events.received) events.received(received);
        end_live(received.transfer.id);
        std::error_code ec;
        std::filesystem::remove_all(s->dir, ec);
        emit(received.transfer);
    }

    // Ends the sessions idle too long, on the blocking pool (their staging folders are removed).
    asio::awaitable<void> prune_sessions() {
        // Called by prepare-upload and upload, so idle sessions go when such a request comes, not
        // at a set time. The vector stays in this frame while the pool works on it.
        auto idle = take_idle_sessions();
        if (idle.empty()) co_return;
        co_await blocking([this, &idle] {
            for (const auto& s : idle) finish_session(s, TransferState::of(TransferState::Kind::Cancelled));
        });
    }

    std::vector<std::shared_ptr<ReceiveSession>> take_idle_sessions() {
        std::vector<std::shared_ptr<ReceiveSession>> idle;
        {
            std::lock_guard lock(sessions_mutex);
            const auto now = Clock::now();
            for (auto it = sessions.begin(); it != sessions.end();) {
                bool old = false;
                {
                    // Uploads renew last_activity under the session's mutex, so it is read under
                    // it too. A session at exactly 1800 seconds counts as idle.
                    std::lock_guard session_lock(it->second->mutex);
                    old = now - it->second->last_activity >= idle_session;
                }
                if (old) {
                    idle.push_back(it->second);
                    it = sessions.erase(it);
                } else {
                    ++it;
                }
            }
        }
        return idle;
    }

    void record_progress(ReceiveSession& s, std::uint64_t bytes) {
        std::optional<transfer::Transfer> due;
        {
            // Each piece is added to the sum, but the transfer is copied out only when 150 ms have
            // passed since the last report: of pieces at 50, 100 and 150 ms only the third is
            // reported, with the bytes of all three. The copy lets the callback run without the
            // lock.
            std::lock_guard lock(s.mutex);
            const auto now = Clock::now();
            s.last_activity = now;
            s.transfer.bytes_done = transfer::saturating_add(s.transfer.bytes_done, bytes);
            if (now - s.last_progress >= progress_interval) {
                s.last_progress = now;
                due = s.transfer;
            }
        }
        if (due) emit(*due);
    }

    // Places one received file under the receive folder, keeping the sender's folders; one at a time. The answer
    // that follows lets the sender forget the file, so its bytes reach the disk before it takes its name and the
    // new names after. Names taken meanwhile (another session, a phone transfer, the user) are passed over: a
    // file is never refused for them, and a sent folder never merges into a folder it did not make.
    std::expected<void, std::string> finish_received_file(ReceiveSession& s, std::size_t index) {
        // The path is copied under the lock so that the flush can run without it. On a failure the
        // uploading flag stays set; handle_upload clears it so that the sender may try the file
        // again.
        std::filesystem::path part;
        {
            std::lock_guard session_lock(s.mutex);
            part = s.files[index].part_path;
        }
        // Outside the locks: one session's large file keeps no other session waiting for its flush.
        if (auto flushed = transfer::flush_part(part); !flushed)
            return std::unexpected("can't write " + part.string() + ": " + flushed.error().message());
        const auto& root = settings.receive_folder;
        auto placed = [&]() -> std::expected<std::filesystem::path, std::string> {
            // Static, so it is shared by the sessions of each server in the process, and two files
            // do not look for a free name here at the same time. It is taken before the session's
            // mutex.
            static std::mutex finish_lock;
            std::lock_guard lock(finish_lock);
            std::error_code ec;
            std::filesystem::create_directories(root, ec);
            if (ec) return std::unexpected(ec.message());
            std::lock_guard session_lock(s.mutex);
            auto& file = s.files[index];
            std::filesystem::path target = root;
            std::string top;  // the sent folder's name, for a file in one
            if (file.folder) {
                const std::string& folder = *file.folder;
                // For trip/day1 the top is trip and the rest is walked below; for trip alone slash
                // is npos and substr gives the whole text.
                const auto slash = folder.find('/');
                top = transfer::sanitize_file_name(folder.substr(0, slash));
                // The first file of a sent folder makes it and notes the result. Later files of
                // the session go to the same place, even if it had to be given another name.
                auto known = s.folder_targets.find(top);
                if (known == s.folder_targets.end()) {
                    auto made = transfer::create_new_folder(root, top);
                    if (!made) return std::unexpected("can't make " + (root / top).string() + ": " + made.error().message());
                    known = s.folder_targets.emplace(top, *made).first;
                }
                target = known->second;
                if (slash != std::string::npos) {
                    std::string_view rest = std::string_view(folder).substr(slash + 1);
                    while (!rest.empty()) {
                        const auto next = rest.find('/');
                        target /= transfer::sanitize_file_name(rest.substr(0, next));
                        if (next == std::string_view::npos) break;
                        rest.remove_prefix(next + 1);
                    }
                }
                std::filesystem::create_directories(target, ec);
                if (ec) return std::unexpected(ec.message());
            }
            const std::string name = transfer::sanitize_file_name(file.name);
            // The name found may differ from the one wanted, so only the returned path is used
            // from here on.
            auto final_path = transfer::move_to_free_name(file.part_path, target, name);
            if (!final_path)
                return std::unexpected("can't place " + (target / name).string() + ": " + final_path.error().message());
            transfer::write_zone_identifier(*final_path);
            // A loose file is listed by itself, a sent folder once for all its files: insert
            // reports true only for the first.
            if (!file.folder) {
                s.saved_paths.push_back(*final_path);
            } else if (s.folders_saved.insert(top).second) {
                s.saved_paths.push_back(s.folder_targets.at(top));
            }
            // Both change under one lock, so no request can see the file as neither placed nor
            // being uploaded and start it again.
            file.received = true;
            file.uploading = false;
            return *final_path;
        }();
        if (!placed) return std::unexpected(std::move(placed.error()));
        // Runs after both locks are let go, but before the caller answers the sender.
        transfer::flush_folders(root, std::span(&*placed, 1));
        return {};
    }

    template <class Stream>
    static asio::awaitable<void> respond(Stream& stream, unsigned status, std::string_view reason,
                                         std::optional<std::string> json = std::nullopt) {
        return platform::http::respond(stream, status, reason, read_wait, std::move(json), "application/json");
    }

    // A JSON body in memory, none when it can't be read. One announced beyond the limit is refused before a
    // byte of it is read; a chunked one as soon as its chunks would pass it.
    template <class Stream>
    static asio::awaitable<std::optional<std::string>> read_json_body(Stream& stream, platform::http::Request& request) {
        return platform::http::read_body(stream, request, json_body_limit, read_wait);
    }

    template <class Stream>
    asio::awaitable<void> handle_register(Stream& stream, platform::http::Request& request) {
        const auto& peer = request.peer;
        auto body = co_await read_json_body(stream, request);
        if (!body) co_return;
        // A body that can't be decoded, carries this device's fingerprint or has a blank alias
        // lists nobody, yet the sender still gets 200 with this device's info.
        if (auto dto = decode_multicast(*body);
            dto && dto->fingerprint != settings.fingerprint && !trim(dto->alias).empty()) {
            NearbyDevice d;
            d.alias = dto->alias;
            d.device_type = device_type_or_default(dto->device_type);
            d.fingerprint = dto->fingerprint;
            // Taken from the connection and not from the body, which could name another host.
            d.host = peer.address().to_string();
            // The protocol is a plain string in this record, so protocol_name gets a value and
            // returns one; the dereference can't meet an empty optional.
            d.protocol = *protocol_name(dto->protocol);
            d.device_model = dto->device_model;
            d.port = dto->port == 0 ? k_default_port : dto->port;
            d.key = peer_key(d.fingerprint, d.host, d.port);
            // Listed first as it describes itself. confirm then asks in a coroutine of its own, so
            // the answer below does not wait for it.
            update_peer(d);
            confirm(d, co_await asio::this_coro::executor);
        }
        co_await respond(stream, 200, "OK", encode(info()));
    }

    // A device that registered is asked for its info over HTTPS, pinned to the fingerprint it gave, and is
    // confirmed when its certificate answers: a register alone proves nothing, but it came on a connection, so
    // unlike a datagram its address is where it is, and a flood of datagrams cannot drown it.
    void confirm(const NearbyDevice& d, const asio::any_io_executor& executor) {
        // The proof rests on matching a certificate to a fingerprint, so a device on plain http or
        // without a fingerprint can't be asked.
        if (d.protocol != "https" || trim(d.fingerprint).empty()) return;
        {
            std::lock_guard lock(peers_mutex);
            const auto it = std::ranges::find_if(peers, [&](const NearbyDevice& p) { return p.key == d.key; });
            if (it != peers.end() && it->confirmed) return;
        }
        {
            // The size is tested first so that a full set is not added to; insert returns false
            // when the host is already being asked. A device passed over here gets another chance
            // at its next register.
            std::lock_guard lock(confirming_mutex);
            if (confirming.size() >= confirmations_at_once || !confirming.insert(d.host).second) return;
        }
        // The completion handler runs whether the question ended normally or with an exception, so
        // the host's place is given back in either case. The shared pointers keep the state alive
        // until then.
        asio::co_spawn(executor, ask_to_confirm(shared_from_this(), d),
                       [self = shared_from_this(), host = d.host](const std::exception_ptr&) {
                           std::lock_guard lock(self->confirming_mutex);
                           self->confirming.erase(host);
                       });
    }

    static asio::awaitable<void> ask_to_confirm(std::shared_ptr<State> self, NearbyDevice d) {
        // Made before the co_await: g++ 12 frees a temporary with owning members made inside one twice.
        const Target target{d.host, d.port, "https", d.fingerprint};
        auto info = co_await fetch_info(self->client_tls, target);
        // The stopping flag is read after the wait, since the server may have stopped meanwhile.
        // The fingerprint in the answer must match the registered one as well.
        if (!info || self->stopping || !fingerprint_matches(info->fingerprint, d.fingerprint) ||
            trim(info->alias).empty())
            co_return;
        // What the device itself answered replaces what the register said. The key stays the same,
        // so update_peer finds the same entry if it is still listed.
        d.alias = info->alias;
        d.device_type = device_type_or_default(info->device_type);
        d.device_model = info->device_model;
        d.confirmed = true;
        (void)self->update_peer(d);
    }

    template <class Stream>
    asio::awaitable<void> handle_cancel(Stream& stream, std::string_view query, const tcp::endpoint& peer) {
        const auto q = parse_query(query);
        if (const auto id = q.find("sessionId"); id != q.end()) {
            std::shared_ptr<ReceiveSession> removed;
            {
                std::lock_guard lock(sessions_mutex);
                if (const auto it = sessions.find(id->second); it != sessions.end()) {
                    bool same = false;
                    {
                        std::lock_guard session_lock(it->second->mutex);
                        // Knowing the session id is not enough: the cancel has to come from the
                        // address that made the offer.
                        same = it->second->sender_ip == peer.address();
                    }
                    if (same) {
                        removed = it->second;
                        sessions.erase(it);
                    }
                }
            }
            if (removed)
                co_await blocking([&] { finish_session(removed, TransferState::of(TransferState::Kind::Cancelled)); });
        }
        // The same answer goes out whether a session was ended, unknown or another host's.
        co_await respond(stream, 200, "OK");
    }

    template <class Stream>
    asio::awaitable<void> handle_prepare_upload(Stream& stream, platform::http::Request& request) {
        const auto& peer = request.peer;
        auto body = co_await read_json_body(stream, request);
        if (!body) co_return;
        auto offer = decode_prepare_request(*body);
        if (!offer || offer->files.empty() || offer->files.size() > max_files) {
            co_await respond(stream, 400, "Bad Request");
            co_return;
        }
        {
            // The map's keys differ by nature, but the ids inside the entries need not, and tokens
            // and uploads go by those. Entries a and b that both carry the id x would leave two
            // files under one id, so the offer is refused.
            std::unordered_set<std::string> ids;
            ids.reserve(offer->files.size());
            for (const auto& [_, f] : offer->files) {
                if (!ids.insert(f.id).second) {
                    co_await respond(stream, 400, "Bad Request");
                    co_return;
                }
            }
        }
        // As for a phone's files: an offer the disk cannot take is refused before anyone is asked.
        std::uint64_t offered = 0;
        // Sizes are the sender's word and may be huge. Adding with saturation holds a sum past 64
        // bits at the maximum, where wrapping would give a small number that passes.
        for (const auto& [_, f] : offer->files) offered = transfer::saturating_add(offered, f.size);
        const std::uint64_t wanted = transfer::saturating_add(offered, transfer::free_space_margin);
        // The staging folder and the receive folder may be on different disks, so each must have
        // room for the whole offer. A folder whose free space can't be told does not refuse it.
        for (const auto& folder : {settings.data_folder / "incoming" / "localsend", settings.receive_folder}) {
            if (const auto free = transfer::free_space(folder); free && *free < wanted) {
                if (space_refusals_logged.fetch_add(1) < logged_space_refusals)
                    spdlog::warn("not enough space for incoming LocalSend files bytes={}", offered);
                co_await respond(stream, 403, "Forbidden");
                co_return;
            }
        }
        // A host's offers beyond a few waiting at once are refused unseen: each would hold a slot and put a
        // question to the user for a minute.
        const auto from = peer.address();
        bool room = false;
        {
            std::lock_guard lock(offers_mutex);
            // The index operator makes a missing host start at 0. With a limit of 3, three offers
            // get through and a fourth gets 403 until one of them ends.
            if (offers_from[from] < pending_offers_per_address) {
                ++offers_from[from];
                room = true;
            }
        }
        if (!room) {
            co_await respond(stream, 403, "Forbidden");
            co_return;
        }
        // Gives the host's place back however the coroutine is left, by an early return or an
        // exception too. Erasing at zero keeps the map from gathering hosts.
        struct OfferSeat {
            State& state;
            asio::ip::address from;
            ~OfferSeat() {
                std::lock_guard lock(state.offers_mutex);
                if (--state.offers_from[from] == 0) state.offers_from.erase(from);
            }
        } seat{*this, from};
        co_await prune_sessions();

        const std::string ip = peer.address().to_string();
        NearbyDevice sender;
        sender.alias = std::string(trim(offer->info.alias));
        if (sender.alias.empty()) sender.alias = ip;
        sender.device_type = device_type_or_default(offer->info.device_type);
        sender.fingerprint = offer->info.fingerprint;
        sender.host = ip;
        sender.protocol = protocol_name(offer->info.protocol).value_or("https");
        sender.device_model = offer->info.device_model;
        sender.port = offer->info.port.value_or(k_default_port);
        sender.key = peer_key(sender.fingerprint, ip, sender.port);
        update_peer(sender);

        // The ids have separate uses: the session id goes to the sender in the answer, the
        // transfer id names the transfer towards the application and in the offers and live
        // tables.
        const std::string session_id = "lss_" + random_id();
        const std::string transfer_id = "ls_" + random_id();
        const auto dir = settings.data_folder / "incoming" / "localsend" / session_id;
        std::error_code ec = co_await blocking([&dir] {
            std::error_code made;
            std::filesystem::create_directories(dir, made);
            return made;
        });
        if (ec) {
            co_await respond(stream, 500, "Internal Server Error");
            co_return;
        }

        // Holds pointers into offer, which lives to the end of this coroutine. Sorting by name,
        // then id, gives the files and the listed names a fixed order.
        std::vector<const FileDto*> sorted;
        for (const auto& [_, f] : offer->files) sorted.push_back(&f);
        std::ranges::sort(sorted, [](const FileDto* a, const FileDto* b) {
            return std::tie(a->file_name, a->id) < std::tie(b->file_name, b->id);
        });
        auto session = std::make_shared<ReceiveSession>();
        PrepareUploadResponseDto answer;
        answer.session_id = session_id;
        // A reference into the session, used without its mutex. That holds only while the session
        // is not in the table; record must not be touched after it has been put there.
        transfer::Transfer& record = session->transfer;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const FileDto& f = *sorted[i];
            auto split = sanitize_offer_path(f.file_name);
            // A loose file is listed by its name, a folder once: trip/a.jpg, trip/b.jpg and
            // note.txt give note.txt and trip.
            if (!split.folder) {
                record.names.push_back(split.name);
            } else {
                const auto top = split.folder->substr(0, split.folder->find('/'));
                if (std::ranges::find(record.names, top) == record.names.end()) record.names.push_back(top);
            }
            ReceiveFile rf;
            rf.id = f.id;
            rf.token = "tok_" + random_id();
            answer.files[f.id] = rf.token;
            // A hash is kept only if it is 64 hex digits, in lowercase so that it can be compared
            // as text later. Anything else is ignored and the file is taken without a hash check.
            if (f.sha256 && f.sha256->size() == 64 && std::ranges::all_of(*f.sha256, [](char c) { return platform::encoding::hex::digit_value(c) >= 0; })) {
                std::string lowered = *f.sha256;
                for (auto& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
                rf.sha256 = std::move(lowered);
            }
            rf.name = std::move(split.name);
            rf.folder = std::move(split.folder);
            // Named by position, such as 0.part, so nothing the sender chose enters the staging
            // path.
            rf.part_path = dir / (std::to_string(i) + ".part");
            rf.size = f.size;
            record.bytes_total = transfer::saturating_add(record.bytes_total, f.size);
            session->files.push_back(std::move(rf));
        }
        record.id = transfer_id;
        record.peer = protocol::DeviceId(sender.key);
        record.files_total = session->files.size();
        record.incoming = true;
        record.state = TransferState::of(TransferState::Kind::Requested);
        session->sender_name = sender.alias;
        session->dir = dir;
        session->sender_ip = peer.address();

        auto cancel = std::make_shared<Cancel>();
        {
            std::lock_guard lock(live_mutex);
            // Registered before the offer is announced, so cancel_transfer works while the user is
            // still deciding.
            live[transfer_id] = cancel;
        }
        auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor);
        {
            std::lock_guard lock(offers_mutex);
            offers[transfer_id] = PendingOffer{wake, std::nullopt};
        }
        // One wake serves an answer, a cancel and a stop. The hooks are set before the first look
        // at the flags below, so one fired in between is seen there.
        const int cancel_hook = cancel->hook(waker(wake));
        const int stop_hook = stop_token->hook(waker(wake));
        // Comes after the offer is in the table, so a listener that answers from within the
        // callback finds it.
        emit(record);

        const auto deadline = Clock::now() + settings.offer_wait;
        std::optional<bool> decided;
        while (true) {
            {
                // The state is looked at before each wait. A waker posts its cancel to this
                // coroutine's executor, so one that comes after the look runs once the wait has
                // begun, and ends it.
                std::lock_guard lock(offers_mutex);
                if (const auto it = offers.find(transfer_id); it != offers.end()) decided = it->second.answer;
                else decided = false;  // taken out without an answer: the service stopped
            }
            if (decided || cancel->fired() || stop_token->fired() || Clock::now() >= deadline) break;
            // Set on each round: a wake with nothing decided leads back to waiting for what is
            // left of the time.
            wake->timer.expires_at(deadline);
            co_await wake->timer.async_wait(tuple_awaitable);
        }
        cancel->unhook(cancel_hook);
        stop_token->unhook(stop_hook);
        {
            std::lock_guard lock(offers_mutex);
            // From now on answer_offer finds nothing, so a late answer gets false.
            offers.erase(transfer_id);
        }
        // A yes counts only if neither cancel nor stop has fired by now. No answer by the deadline
        // is a no.
        const bool accepted = decided.value_or(false) && !cancel->fired() && !stop_token->fired();
        if (accepted) {
            record.state = TransferState::of(TransferState::Kind::Running);
            emit(record);
            // Set back by one interval so that the first bytes are reported at once.
            session->last_progress = Clock::now() - progress_interval;
            session->last_activity = Clock::now();
            session->cancel = cancel;
            {
                std::lock_guard lock(sessions_mutex);
                // The fields above must be complete before this line, since uploads can find the
                // session from here on. It also comes before the answer, because the sender may
                // upload as soon as it has that.
                sessions[session_id] = session;
            }
            co_await respond(stream, 200, "OK", encode(answer));
        } else {
            // A refusal, a timeout, a cancel and a stop end alike: staging folder removed, state
            // Cancelled, 403 to the sender.
            end_live(transfer_id);
            co_await blocking([&dir] {
                std::error_code removed;
                std::filesystem::remove_all(dir, removed);
            });
            record.state = TransferState::of(TransferState::Kind::Cancelled);
            emit(record);
            co_await respond(stream, 403, "Forbidden");
        }
    }

    struct BodyOutcome {
        // Three results: ok; cancelled, with ok false; or a failure with its reason.
        bool ok = true;
        bool cancelled = false;
        std::string reason;
        static BodyOutcome fail(std::string why) { return {false, false, std::move(why)}; }
    };

    template <class Stream>
    asio::awaitable<void> handle_upload(Stream& stream, platform::http::Request& request, std::string_view query) {
        const auto& peer = request.peer;
        const auto q = parse_query(query);
        const auto sid = q.find("sessionId");
        const auto fid = q.find("fileId");
        const auto tok = q.find("token");
        if (sid == q.end() || fid == q.end() || tok == q.end()) {
            co_await respond(stream, 400, "Bad Request");
            co_return;
        }
        // Done before the lookup, so a session that has idled too long gets 404 and is not revived
        // by this request.
        co_await prune_sessions();
        std::shared_ptr<ReceiveSession> session;
        {
            std::lock_guard lock(sessions_mutex);
            if (const auto it = sessions.find(sid->second); it != sessions.end()) session = it->second;
        }
        if (!session) {
            co_await respond(stream, 404, "Not Found");
            co_return;
        }
        std::size_t index = 0;
        std::filesystem::path part_path;
        std::optional<std::string> expected_hash;
        std::uint64_t size = 0;
        std::shared_ptr<Cancel> cancel;
        // The refusal is noted under the lock and answered after it, because the mutex must not be
        // held over a co_await.
        unsigned refusal = 0;
        {
            std::lock_guard lock(session->mutex);
            session->last_activity = Clock::now();
            cancel = session->cancel;
            const auto it = std::ranges::find_if(session->files, [&](const ReceiveFile& f) { return f.id == fid->second; });
            if (it == session->files.end()) {
                refusal = 404;
            } else if (it->token != tok->second || it->received || it->uploading ||
                       session->sender_ip != peer.address()) {
                // A token seen on the network is no key for another host: uploads come from the offer's sender.
                refusal = 403;
            } else {
                // Test and claim happen under one lock, so of two requests for the same file only
                // one goes on to write the part file; the other gets 403.
                it->uploading = true;
                index = static_cast<std::size_t>(it - session->files.begin());
                part_path = it->part_path;
                expected_hash = it->sha256;
                size = it->size;
            }
        }
        if (refusal == 404) {
            co_await respond(stream, 404, "Not Found");
            co_return;
        }
        if (refusal == 403) {
            co_await respond(stream, 403, "Forbidden");
            co_return;
        }
        // Lets the file be sent again with the same token; used where the session goes on despite
        // the failure.
        const auto clear_uploading = [&] {
            std::lock_guard lock(session->mutex);
            session->files[index].uploading = false;
        };
        std::ofstream out;
        const bool opened = co_await blocking([&] {
            // Truncating drops what an earlier attempt left in the part file.
            out.open(part_path, std::ios::binary | std::ios::trunc);
            return out.is_open();
        });
        if (!opened) {
            clear_uploading();
            co_await respond(stream, 500, "Internal Server Error");
            co_return;
        }

        auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor);
        const int hook = cancel->hook(waker(wake));
        BodyOutcome outcome = co_await receive_body(stream, request.buffer, request.head, size, out, *session, *cancel, *wake);
        cancel->unhook(hook);
        // Closed before the hash is read and the file is moved, and after a failed body as well.
        // Flushing first brings out a write error still hidden by the stream's buffer.
        const bool written = co_await blocking([&out] {
            out.flush();
            const bool good = static_cast<bool>(out);
            out.close();
            return good;
        });
        if (outcome.ok && !written) outcome = BodyOutcome::fail("can't write " + part_path.string());
        if (outcome.ok && expected_hash) {
            // Reads the part file back, so the hash covers what was stored. A file that can't be
            // read counts as a mismatch.
            const auto got = co_await blocking([&part_path] { return sha256_file(part_path); });
            if (!got || *got != *expected_hash) {
                outcome = BodyOutcome::fail("");
                outcome.reason = "integrity";
            }
        }
        if (!outcome.ok) {
            std::shared_ptr<ReceiveSession> removed;
            {
                std::lock_guard lock(sessions_mutex);
                // Comparing the pointer makes sure the entry is this very session. If it is gone
                // already, someone else ended it and only the answer below is left to do.
                if (const auto it = sessions.find(sid->second); it != sessions.end() && it->second == session) {
                    removed = it->second;
                    sessions.erase(it);
                }
            }
            if (removed) {
                // A broken body ends the whole session, not this file alone. The state tells a
                // cancel, a hash mismatch and other failures apart, with the reason text integrity
                // marking the second.
                TransferState end = outcome.cancelled ? TransferState::of(TransferState::Kind::Cancelled)
                                    : outcome.reason == "integrity"
                                        ? TransferState::failed(FailReason::of(FailReason::Kind::Integrity))
                                        : TransferState::failed(FailReason::other(outcome.reason));
                co_await blocking([&] { finish_session(removed, std::move(end)); });
            }
            co_await respond(stream, 500, "Upload Interrupted");
            co_return;
        }
        // Failing to place a complete file leaves the session open, unlike a broken body, so the
        // sender may repeat the upload.
        if (auto placed = co_await blocking([&] { return finish_received_file(*session, index); }); !placed) {
            clear_uploading();
            co_await respond(stream, 500, "Internal Server Error");
            co_return;
        }
        bool complete = false;
        {
            std::lock_guard lock(session->mutex);
            complete = std::ranges::all_of(session->files, [](const ReceiveFile& f) { return f.received; });
        }
        // The last two uploads may both see every file placed: whichever takes the session out of the table
        // ends it, so it ends once.
        if (complete) {
            std::lock_guard lock(sessions_mutex);
            const auto it = sessions.find(sid->second);
            complete = it != sessions.end() && it->second == session;
            if (complete) sessions.erase(it);
        }
        if (complete) {
            ReceivedFiles received;
            {
                std::lock_guard lock(session->mutex);
                // Set to the total because the running sum can differ: a file of 100 bytes sent
                // again after a failed placing was counted as 200.
                session->transfer.bytes_done = session->transfer.bytes_total;
                session->transfer.state = TransferState::done(session->saved_paths);
                received = received_files(*session);
            }
            end_live(received.transfer.id);
            co_await blocking([&] {
                std::error_code ec;
                std::filesystem::remove_all(session->dir, ec);
                if (events.received) events.received(received);
                emit(received.transfer);
            });
        }
        co_await respond(stream, 200, "OK");
    }

    // Appends to the part file on the blocking pool; whether the file took it.
    asio::awaitable<bool> write_part(std::ofstream& out, const char* data, std::size_t n) {
        // Nothing to write needs no trip to the pool; the stream's state still tells of an earlier
        // error. Otherwise data must stay unchanged until this returns, since the pool reads it in
        // place.
        if (n == 0) co_return static_cast<bool>(out);
        co_return co_await blocking([&out, data, n] {
            out.write(data, static_cast<std::streamsize>(n));
            return static_cast<bool>(out);
        });
    }

    // Reads at most `max` bytes, giving up on cancellation or after the read wait.
    template <class Stream>
    asio::awaitable<std::pair<beast::error_code, std::size_t>> read_some(Stream& stream, asio::mutable_buffer into,
                                                                         Cancel& cancel, Wake& wake) {
        // A cancel that fired during a disk write found no timer waiting, so the flag is tested
        // before each read.
        if (cancel.fired()) co_return std::pair{beast::error_code(asio::error::operation_aborted), std::size_t{0}};
        // Restarts the wait for this read. When it runs out the read fails with Beast's timeout
        // error, and receive_body reports the upload as interrupted.
        beast::get_lowest_layer(stream).expires_after(read_wait);
        wake.timer.expires_at(Clock::time_point::max());
        // Both run at once and the first to finish cancels the other. Index 1 means the wake timer
        // ended, which is passed on as an aborted read; the caller asks cancel.fired() to know it
        // for a cancel.
        auto result = co_await (stream.async_read_some(into, tuple_awaitable) || wake.timer.async_wait(tuple_awaitable));
        if (result.index() == 1) co_return std::pair{beast::error_code(asio::error::operation_aborted), std::size_t{0}};
        auto [ec, n] = std::get<0>(result);
        co_return std::pair{ec, n};
    }

    template <class Stream>
    asio::awaitable<BodyOutcome> receive_body(Stream& stream, beast::flat_buffer& buf,
                                              http::request_parser<http::empty_body>& head, std::uint64_t size,
                                              std::ofstream& out, ReceiveSession& session, Cancel& cancel, Wake& wake) {
        std::vector<char> chunk(65536);
        if (!head.chunked()) {
            // A length that disagrees with the offer is refused before the body is read. With no
            // length given, exactly the offered size is read.
            if (const auto length = head.content_length(); length && *length != size)
                co_return BodyOutcome::fail("upload size doesn't match the offer");
            std::uint64_t received = 0;
            // Bytes that came with the head first, never more than offered.
            {
                const auto early = buf.data();
                // Reading the head may have brought body bytes along. With 100 offered and 130 in
                // the buffer, 100 are written and the rest is dropped by consume, which comes
                // after the write because early points into the buffer.
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(early.size(), size));
                if (!co_await write_part(out, static_cast<const char*>(early.data()), take))
                    co_return BodyOutcome::fail("can't write the part file");
                buf.consume(buf.size());
                received = take;
                if (take > 0) record_progress(session, take);
            }
            while (received < size) {
                // Asks for no more than is still missing: 100000 bytes are read as up to 65536,
                // then the remaining 34464. An offered size of 0 skips the loop and leaves an
                // empty file.
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - received, chunk.size()));
                auto [ec, n] = co_await read_some(stream, asio::buffer(chunk.data(), want), cancel, wake);
                if (ec == asio::error::operation_aborted && cancel.fired()) co_return BodyOutcome{false, true, {}};
                if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
                    co_return BodyOutcome::fail("upload stream ended early");
                if (ec) co_return BodyOutcome::fail("upload stream interrupted");
                if (!co_await write_part(out, chunk.data(), n)) co_return BodyOutcome::fail("can't write the part file");
                received += n;
                record_progress(session, n);
            }
            co_return BodyOutcome{};
        }
        // Carries on from the parsed head with a body type that delivers pieces into a buffer
        // given to it, instead of gathering the whole. The limit set next makes the parser itself
        // stop when more than the offered size would come.
        http::request_parser<http::buffer_body> parser(std::move(head));
        parser.body_limit(size);
        std::uint64_t received = 0;
        // The data the chunk headers announced so far: an end of the stream inside a chunk's data and one
        // while a chunk-size line is awaited are told apart by it.
        std::uint64_t announced = 0;
        auto on_chunk = [&announced](std::uint64_t chunk, beast::string_view, beast::error_code&) {
            announced = transfer::saturating_add(announced, chunk);
        };
        // Beast keeps a reference to the callback, so it has to be a named object that is still
        // there during the reads below.
        parser.on_chunk_header(on_chunk);
        while (!parser.is_done()) {
            if (cancel.fired()) co_return BodyOutcome{false, true, {}};
            // The parser fills this buffer and lowers size to the room left, so both are set again
            // on each round. If 61440 of 65536 are left, n below is 4096.
            parser.get().body().data = chunk.data();
            parser.get().body().size = chunk.size();
            beast::get_lowest_layer(stream).expires_after(read_wait);
            wake.timer.expires_at(Clock::time_point::max());
            auto result = co_await (http::async_read(stream, buf, parser, tuple_awaitable) ||
                                    wake.timer.async_wait(tuple_awaitable));
            if (result.index() == 1) co_return BodyOutcome{false, true, {}};
            auto [ec, unused] = std::get<0>(result);
            (void)unused;
            const std::size_t n = chunk.size() - parser.get().body().size;
            // Written before ec is looked at, because bytes can arrive in the same call that
            // reports an error.
            if (n > 0) {
                if (!co_await write_part(out, chunk.data(), n)) co_return BodyOutcome::fail("can't write the part file");
                received += n;
                record_progress(session, n);
            }
            // Not a failure: the parser wants room for more data, and the next round gives it the
            // emptied buffer.
            if (ec == http::error::need_buffer) continue;
            if (ec == http::error::body_limit) co_return BodyOutcome::fail("upload is larger than offered");
            if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension ||
                ec == http::error::buffer_overflow)
                co_return BodyOutcome::fail("invalid chunk size");
            // Announced 10 and received 4 means the stream broke inside a chunk; announced 10 and
            // received 10 means it ended where the next chunk-size line was due.
            if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
                ec == asio::ssl::error::stream_truncated)
                co_return BodyOutcome::fail(received < announced ? "unexpected EOF" : "upload stream ended early");
            if (ec == asio::error::operation_aborted && cancel.fired()) co_return BodyOutcome{false, true, {}};
            if (ec) co_return BodyOutcome::fail("upload read error");
        }
        // A proper last chunk can still come too soon; the body limit only rules out too many
        // bytes.
        if (received != size) co_return BodyOutcome::fail("upload is shorter than offered");
        co_return BodyOutcome{};
    }

    // The overloads for plain and TLS connections lead to the same template, so the routes behave
    // alike on either.
    asio::awaitable<void> serve(platform::http::PlainStream& stream, platform::http::Request& request) override {
        return serve_request(stream, request);
    }
    asio::awaitable<void> serve(platform::http::TlsStream& stream, platform::http::Request& request) override {
        return serve_request(stream, request);
    }

    template <class Stream>
    asio::awaitable<void> serve_request(Stream& stream, platform::http::Request& request) {
        const auto& head = request.head;
        // Upper-casing makes post match POST. The path, by contrast, is compared as sent, without
        // decoding.
        const std::string method = upper(std::string_view(head.get().method_string()));
        const std::string_view target = head.get().target();
        // Without a question mark this is npos: path is then the whole target, and query has to be
        // set empty by hand, since npos + 1 wraps to 0 and would give the whole target again.
        const auto question = target.find('?');
        const std::string_view path = target.substr(0, question);
        const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
        const auto is = [&](std::string_view m, std::string_view route) {
            return method == m && (path == std::string("/api/localsend/v2/") + std::string(route) ||
                                   path == std::string("/api/localsend/v1/") + std::string(route));
        };
        if (is("GET", "info")) {
            co_await respond(stream, 200, "OK", encode(info()));
        } else if (is("POST", "register")) {
            co_await handle_register(stream, request);
        } else if (is("POST", "prepare-upload")) {
            co_await handle_prepare_upload(stream, request);
        } else if (is("POST", "upload")) {
            co_await handle_upload(stream, request, query);
        } else if (is("POST", "cancel")) {
            co_await handle_cancel(stream, query, request.peer);
        } else {
            co_await respond(stream, 404, "Not Found");
        }
    }
};

// ---- the public face -----------------------------------------------------------------------------------

Server::Server(asio::io_context& io, ServerSettings settings, ServerEvents events)
    : Server(io.get_executor(), std::move(settings), std::move(events)) {}

// The state has to exist first: the listener reads its TLS settings and takes it as the handler
// for requests.
Server::Server(const asio::any_io_executor& executor, ServerSettings settings, ServerEvents events)
    : m_state(std::make_shared<State>(std::move(settings), std::move(events))),
      m_listener(std::make_unique<platform::http::Server>(executor, m_state->settings.tls, server_limits(), m_state)) {}

Server::~Server() { stop(); }

std::expected<std::uint16_t, std::string> Server::listen(const asio::ip::address& address, std::uint16_t port) {
    auto bound = m_listener->bind(address, port);
    if (!bound) return bound;
    // Stored before start, so the first info answer already carries the port that was bound. A
    // failed bind returns its error with nothing started.
    m_state->port = *bound;
    m_listener->start();
    return bound;
}

void Server::stop() {
    auto& st = *m_state;
    // The first caller goes on and later ones return at once, so the destructor may follow an
    // explicit stop.
    if (st.stopping.exchange(true)) return;
    m_listener->stop();
    // Wakes the offers still waiting for the user; each sees the token and ends as refused.
    st.stop_token->fire();
    std::vector<std::shared_ptr<ReceiveSession>> all;
    {
        // Taken out under the lock and ended without it, because finish_session removes folders
        // and calls listeners. That work runs on the caller's thread, so stop waits for it.
        std::lock_guard lock(st.sessions_mutex);
        for (auto& [_, s] : st.sessions) all.push_back(s);
        st.sessions.clear();
    }
    for (const auto& s : all) st.finish_session(s, TransferState::of(TransferState::Kind::Cancelled));
}

bool Server::answer_offer(const std::string& transfer_id, bool accept) {
    std::shared_ptr<Wake> wake;
    {
        std::lock_guard lock(m_state->offers_mutex);
        const auto it = m_state->offers.find(transfer_id);
        // The first answer stands; an unknown id or a second answer changes nothing and gives
        // false.
        if (it == m_state->offers.end() || it->second.answer) return false;
        it->second.answer = accept;
        wake = it->second.wake;
    }
    waker(wake)();
    return true;
}

bool Server::cancel_transfer(const std::string& transfer_id) {
    std::shared_ptr<Cancel> cancel;
    {
        std::lock_guard lock(m_state->live_mutex);
        const auto it = m_state->live.find(transfer_id);
        if (it == m_state->live.end()) return false;
        cancel = it->second;
    }
    // Refuses an offer that is still waiting. For an accepted one it finds nothing, and firing the
    // cancel is what stops the running uploads.
    answer_offer(transfer_id, false);
    cancel->fire();
    // An accepted session with no upload under way has nobody to notice the cancel: it ends here, with its
    // staging folder, instead of lingering until the sender comes back or it idles out.
    std::shared_ptr<ReceiveSession> removed;
    {
        std::lock_guard lock(m_state->sessions_mutex);
        for (auto it = m_state->sessions.begin(); it != m_state->sessions.end(); ++it) {
            std::lock_guard session_lock(it->second->mutex);
            if (it->second->transfer.id != transfer_id) continue;
            // The shared pointer is copied before the erase, which could otherwise destroy the
            // session while session_lock still holds its mutex.
            removed = it->second;
            m_state->sessions.erase(it);
            break;
        }
    }
    if (removed) {
        // Removing the staging folder may take a while, so the caller does not wait for it. The
        // captured pointer keeps the state alive until the work has run.
        asio::post(m_state->blocking_pool, [state = m_state, removed] {
            state->finish_session(removed, TransferState::of(TransferState::Kind::Cancelled));
        });
    }
    return true;
}

std::vector<NearbyDevice> Server::peers() const {
    std::vector<NearbyDevice> out;
    {
        std::lock_guard lock(m_state->peers_mutex);
        // Copied so that the reordering below works on the caller's list, while the stored vectors
        // keep their shared positions.
        out = m_state->peers;
    }
    // A view shows the first few: devices that proved who they are go there, whatever a flood made up.
    (void)std::ranges::stable_partition(out, &NearbyDevice::confirmed);
    return out;
}

std::size_t Server::peak_connections() const { return m_listener->peak_connections(); }

bool Server::update_peer(const NearbyDevice& device) { return m_state->update_peer(device); }

std::size_t Server::expire_peers(std::chrono::steady_clock::duration lifetime) {
    return m_state->expire_peers(lifetime);
}

std::function<bool(const NearbyDevice&)> Server::peer_updater() const {
    // Holds the state weakly, so the function can outlive the server; it then returns false.
    return [weak = std::weak_ptr<State>(m_state)](const NearbyDevice& device) {
        const auto state = weak.lock();
        return state && state->update_peer(device);
    };
}

InfoDto Server::own_info() const { return m_state->info(); }

std::size_t Server::session_count() const {
    // Counts accepted sessions only; offers still waiting are not in this table.
    std::lock_guard lock(m_state->sessions_mutex);
    return m_state->sessions.size();
}

}  // namespace vellumtide::core::localsend
