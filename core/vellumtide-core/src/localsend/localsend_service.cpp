/*
 * Runs LocalSend as a feature of the node: it keeps a server and a discovery going while the
 * feature is on, sends files to devices in the server's nearby list, and turns the server's
 * reports into node events, live transfers and timeline entries. install_localsend loads the
 * identity, registers the service and starts it if it was left on; set_enabled then switches it.
 * Incoming offers pass through incoming_updated, which ties the user's answer or cancel to the
 * server, while each outgoing send runs in its own task. The running pair is guarded by
 * running_mutex, and callbacks and tasks reach service, node and server through weak references.
 */
#include "vellumtide/core/localsend/localsend_service.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/peer_directory.hpp"

#include "localsend/client.hpp"
#include "localsend/discovery.hpp"
#include "vellumtide/core/localsend/identity.hpp"
#include "vellumtide/core/localsend/server.hpp"
#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/transfer/events.hpp"
#include "vellumtide/core/transfer/live_transfers.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/transfer/pending_offers.hpp"
#include "transfer/names.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace ls = localsend;
using transfer::TransferState;

namespace {

// Counts files, not the paths given: send tests the paths first and the files again as folders are
// opened. Its error texts spell the number out, so they must change with it.
constexpr std::size_t max_files_per_send = 5000;

// Seconds since 1970; a clock set before that gives 0 rather than a negative time.
std::int64_t unix_now() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : secs;
}

// The test subtracts instead of adding, so it can't overflow itself: for a = UINT64_MAX - 1 and b
// = 5 the room left is 1, and the result is UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The id handed out is the peer key, the value that send and knows_device look a device up by.
requests::LocalSendPeer to_peer(const ls::NearbyDevice& d) {
    requests::LocalSendPeer p;
    p.alias = d.alias;
    p.device_type = d.device_type;
    p.fingerprint = d.fingerprint;
    p.ip = d.host;
    p.protocol = d.protocol;
    p.device_model = d.device_model;
    p.id = d.key;
    p.port = d.port;
    return p;
}

// The timeline's words for a finished send: the names of the send, and files or a folder with the count.
std::string send_title(const std::vector<std::string>& names) {
    // Three names give the first one followed by " (+2 more)".
    if (names.empty()) return "Files";
    if (names.size() == 1) return names.front();
    return names.front() + " (+" + std::to_string(names.size() - 1) + " more)";
}

// The count is of files, not of names: one folder with three files reads "3 files". A send that
// mixes a folder with loose files is worded as a folder.
std::string send_detail(bool folder, std::size_t count) {
    if (!folder) return count == 1 ? "File (LocalSend)" : std::to_string(count) + " files (LocalSend)";
    return count == 1 ? "Folder \u00B7 1 file (LocalSend)" : "Folder \u00B7 " + std::to_string(count) + " files (LocalSend)";
}

// The timeline's entry for what a LocalSend device sent here: all of it, or the part that arrived before the
// session ended.
store::TimelineEntry received_entry(const ls::ReceivedFiles& r) {
    store::TimelineEntry entry;
    entry.kind = store::TimelineKind::File;
    entry.device_id = r.transfer.peer;
    entry.device_name = r.sender_name;
    entry.incoming = true;
    entry.timestamp = unix_now();
    entry.title = send_title(r.transfer.names);
    // A session that ended early says what arrived, such as 3 of 5 files, and its size below is
    // the bytes received instead of the bytes offered.
    entry.detail = r.complete() ? send_detail(r.folder, r.files_offered)
                                : "Partly received \u00B7 " + std::to_string(r.files_received) + " of " +
                                      std::to_string(r.files_offered) + " files (LocalSend)";
    // One path per line, the same form that send gives the target of an outgoing entry.
    for (const auto& path : r.saved_paths) {
        if (!entry.target.empty()) entry.target += "\n";
        entry.target += path.string();
    }
    entry.size_bytes = r.complete() ? r.transfer.bytes_total : r.bytes_received;
    entry.ref_id = r.transfer.id;
    return entry;
}

}  // namespace

// The service's state. install_localsend fills in the node, the settings, the identity and the
// shared tables before the service exists, and they are only read after that, so they need no
// lock. The node is held weakly: each use has to lock it and cope with its being gone.
struct LocalSendService::Private {
    std::weak_ptr<Node> node;
    asio::any_io_executor executor;
    std::filesystem::path data_dir;
    std::shared_ptr<const KeyProtector> protector;
    LocalSendSettings settings;
    ls::LocalSendIdentity identity;
    std::shared_ptr<asio::ssl::context> server_tls;
    std::shared_ptr<asio::ssl::context> client_tls = ls::client_tls_config();
    // The user's choice, as saved with the identity. It can be true while `receiving` is false,
    // when another app holds the port: sending still works then.
    std::atomic<bool> enabled = false;
    std::atomic<bool> receiving = false;
    /// The node's table of offers waiting for the user's answer, where each incoming transfer waits for its own.
    std::shared_ptr<transfer::PendingOffers> offers;
    /// The node's live transfers, where each LocalSend transfer is listed while it waits or runs.
    std::shared_ptr<LiveTransfers> live_transfers;

    // The running pair; a stopped pair is kept until the service goes, as its tasks may still be winding down.
    std::mutex running_mutex;
    // Declared before the discovery, which refers to it, so it is destroyed after it; the retired
    // pairs keep the same order.
    std::shared_ptr<ls::Server> server;
    std::unique_ptr<ls::Discovery> discovery;
    std::vector<std::pair<std::shared_ptr<ls::Server>, std::unique_ptr<ls::Discovery>>> retired;
    // The port start announced: the bound one, or the configured one when binding failed. It is 0
    // until the first start, stop leaves it as it is, and running_mutex guards it.
    std::uint16_t advertised = 0;

    // The cancellation of each incoming transfer while it lives; cancelled (and dropped) when it ends.
    std::mutex watch_mutex;
    std::unordered_map<std::string, platform::runtime::CancellationToken> watches;

    void emit(NodeEvent event) const {
        if (auto n = node.lock()) n->emit_event(std::move(event));
    }

    // A network that announces without end changes the nearby list thousands of times a second: its changes
    // go out as one event per `peers_batch`, sent after the first of them.
    static constexpr std::chrono::milliseconds peers_batch{200};
    // Shared with the waiting task, which may outlive this service.
    std::shared_ptr<std::atomic<bool>> peers_pending = std::make_shared<std::atomic<bool>>(false);

    void peers_changed() {
        // The first change raises the flag and starts the wait; changes that come while it is up
        // return here, as the event already due covers them.
        if (peers_pending->exchange(true)) return;
        auto n = node.lock();
        if (!n) return;
        // The lambda captures nothing and takes its values as parameters: those are copied into
        // the coroutine's frame, whereas captures would die with the temporary lambda at the end
        // of this statement.
        peer_directory(*n).spawn_task(
            "LocalSend nearby changes",
            [](asio::any_io_executor executor, std::shared_ptr<std::atomic<bool>> pending,
               std::weak_ptr<Node> weak) -> asio::awaitable<void> {
                asio::steady_timer wait(executor, peers_batch);
                (void)co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
                // Lowered before the event is sent, not after: a change that fell between the two
                // would otherwise go unannounced.
                pending->store(false);  // a change from here on sends the next event
                if (auto n = weak.lock()) n->emit_event(event::LocalSendChanged{});
            }(executor, peers_pending, node));
    }

    // Hands out shared ownership, so the caller can go on using the server without the lock while
    // stop retires it.
    [[nodiscard]] std::shared_ptr<ls::Server> current_server() {
        std::lock_guard lock(running_mutex);
        return server;
    }

    // The record this PC shows to other devices. start calls it with running_mutex held, so it
    // must not take that lock. A device kind other than phone or tablet is shown as a desktop.
    ls::InfoDto own_info(std::uint16_t port) const {
        ls::InfoDto info;
        if (auto n = node.lock()) {
            const auto device = n->local_device_info();
            info.alias = device.name;
            info.device_model = device.model.value_or("Vellumtide");
            switch (device.kind) {
                case protocol::DeviceKind::Phone: info.device_type = "mobile"; break;
                case protocol::DeviceKind::Tablet: info.device_type = "tablet"; break;
                default: info.device_type = "desktop"; break;
            }
        }
        info.fingerprint = identity.fingerprint;
        info.port = port;
        info.protocol = "https";
        return info;
    }

    // A LocalSend server on this PC itself (another app holding the port, say) is asked directly, at start and
    // on each refresh: multicast may not loop back to it.
    void probe_local(const std::shared_ptr<ls::Server>& server) {
        auto n = node.lock();
        if (!n) return;
        // The configured port first, then LocalSend's default one when that differs, as another
        // app would most likely hold the default.
        std::vector<std::uint16_t> ports{settings.port};
        if (settings.port != ls::k_default_port) ports.push_back(ls::k_default_port);
        // While this PC receives, the server is asked by registering with it, so it learns of this PC too.
        std::optional<ls::MulticastDto> register_as;
        if (receiving) register_as = ls::own_multicast_dto(server->own_info(), false);  // with the bound port
        // Like the task above, it captures nothing and gets all it needs as parameters. It holds
        // the server weakly, so a probe that waits for an answer doesn't keep a stopped server
        // alive.
        auto probe = [](std::shared_ptr<asio::ssl::context> tls, std::weak_ptr<ls::Server> weak_server,
                        std::string own, std::vector<std::uint16_t> ports,
                        std::optional<ls::MulticastDto> register_as) -> asio::awaitable<void> {
            const auto ask = [&](const ls::Target& target) {
                return register_as ? ls::post_register(tls, *register_as, target) : ls::fetch_info(tls, target);
            };
            for (const auto port : ports) {
                ls::Target target{"127.0.0.1", port, "https", std::nullopt};
                auto info = co_await ask(target);
                // A server without TLS doesn't answer over HTTPS, so the same port is asked once
                // more over plain HTTP.
                if (!info) {
                    target.protocol = "http";
                    info = co_await ask(target);
                }
                // Skips a port where nothing answered, our own server (it may well hold this port
                // and answers with our fingerprint) and a device whose name is blank.
                if (!info || info->fingerprint == own || info->alias.find_first_not_of(" \t\r\n") == std::string::npos) {
                    continue;
                }
                if (target.protocol == "https") {
                    // Listed only when its certificate is the one it answered with.
                    target.fingerprint = info->fingerprint;
                    if (!co_await ask(target)) continue;
                }
                auto server = weak_server.lock();
                // With the server gone there is no list to fill, so the remaining ports aren't
                // asked either.
                if (!server) co_return;
                ls::NearbyDevice d;
                d.alias = info->alias;
                d.device_type = ls::device_type_or_default(info->device_type);
                d.device_model = info->device_model;
                d.fingerprint = info->fingerprint;
                d.host = target.host;
                // What the device says of itself wins over how it was reached. The key is then
                // made from this final host and port, since peer_key falls back on them for a
                // device without a fingerprint.
                d.port = info->port.value_or(port);
                d.protocol = info->protocol.value_or(target.protocol);
                d.key = ls::peer_key(d.fingerprint, d.host, d.port);
                // Over plain HTTP there is no certificate to hold the fingerprint against, so such
                // a device stays unconfirmed.
                d.confirmed = target.protocol == "https";
                (void)server->update_peer(d);
            }
        };
        peer_directory(*n).spawn_task("LocalSend local probe",
                      probe(client_tls, server, identity.fingerprint, std::move(ports), std::move(register_as)));
    }

    // An incoming transfer as the server reports it: published, and while it waits or runs it is the node's
    // live transfer, so the desktop's accept, decline and cancel by id reach the server.
    void incoming_updated(const std::weak_ptr<ls::Server>& weak_server, const transfer::Transfer& t) {
        auto n = node.lock();
        if (!n) return;
        if (t.state.kind == TransferState::Kind::Requested) {
            // A child of the node's shutdown token: shutting the node down cancels the transfer
            // just as the user's cancel does.
            platform::runtime::CancellationToken stop = n->shutdown_token().child();
            // Only a transfer that could be registered gets a place among the offers and a watch.
            if (live_transfers->register_incoming_transfer(t.id, stop)) {
                {
                    std::lock_guard lock(watch_mutex);
                    // Stored before the offer can be answered and before the watch starts, so the
                    // final update finds the token to cancel.
                    watches.insert_or_assign(t.id, stop);
                }
                offers->wait(t.id, [weak_server, id = t.id](bool accept) {
                    if (auto s = weak_server.lock()) (void)s->answer_offer(id, accept);
                });
                // Turns a cancel of the token into a cancel on the server. The task sleeps until
                // the token is cancelled, which the final update below does as well, so no watch
                // outlives its transfer.
                peer_directory(*n).spawn_task("LocalSend transfer watch",
                              [](platform::runtime::CancellationToken token, std::weak_ptr<ls::Server> weak,
                                 std::string id) -> asio::awaitable<void> {
                                  co_await token.cancelled();
                                  if (auto s = weak.lock()) (void)s->cancel_transfer(id);
                              }(stop, weak_server, t.id));
            }
        }
        // Sent after the registration above: an accept or cancel made on seeing this event already
        // finds the transfer in the tables.
        n->emit_event(transfer::TransferUpdated{t});
        if (t.state.is_final()) {
            // Answers no in the table, so that an offer which ended before the user chose, say
            // because the sender withdrew it, doesn't stay open.
            offers->respond(t.id, false);
            live_transfers->end_transfer(t.id);
            // The token is copied out and cancelled after the lock is released, so nothing that
            // the cancel wakes runs with watch_mutex held.
            std::optional<platform::runtime::CancellationToken> watch;
            {
                std::lock_guard lock(watch_mutex);
                if (auto found = watches.find(t.id); found != watches.end()) {
                    watch = found->second;
                    watches.erase(found);
                }
            }
            if (watch) watch->cancel();  // ends the watch; the server has nothing left to cancel
        }
    }
};

LocalSendService::LocalSendService(std::unique_ptr<Private> state) : m(std::move(state)) {}

// By now the weak references to this service have expired, so reports the server makes while it
// stops no longer reach it.
LocalSendService::~LocalSendService() { stop(); }

bool LocalSendService::enabled() const { return m->enabled; }
bool LocalSendService::receiving() const { return m->receiving; }
std::string LocalSendService::fingerprint() const { return m->identity.fingerprint; }

// Falls back to the configured port before the first start.
std::uint16_t LocalSendService::advertised_port() const {
    std::lock_guard lock(m->running_mutex);
    return m->advertised != 0 ? m->advertised : m->settings.port;
}

// Saves first: if that fails, the running state and the switch stay as they were and the caller
// gets the error.
std::expected<void, RequestError> LocalSendService::set_enabled(bool on) {
    if (auto saved = ls::LocalSendIdentity::save(m->data_dir, *m->protector, on, m->identity); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    // The exchange tells whether the switch really moved, so that setting the same value again
    // neither starts nor stops anything; it still saves and sends the event.
    const bool was = m->enabled.exchange(on);
    if (on && !was) start();
    if (!on && was) stop();
    m->emit(event::LocalSendChanged{});
    return {};
}

// Builds the server, binds its port, and then starts a discovery that announces the result. The
// lock is held throughout, so no other call sees a half-built pair, and a second start returns at
// once.
void LocalSendService::start() {
    std::lock_guard lock(m->running_mutex);
    if (m->server) return;
    const std::weak_ptr<LocalSendService> weak_self = weak_from_this();
    // The callbacks need the server but must exist before it is made. They share this holder,
    // which is filled right after construction and before the server listens; being weak, it
    // doesn't make the server own itself.
    auto server_holder = std::make_shared<std::weak_ptr<ls::Server>>();
    ls::ServerSettings settings;
    settings.data_folder = m->data_dir;
    settings.receive_folder = m->settings.receive_folder;
    settings.own_info = m->own_info(m->settings.port);
    settings.tls = m->server_tls;
    settings.fingerprint = m->identity.fingerprint;
    if (auto n = m->node.lock()) settings.blocking = n->blocking_executor();
    ls::ServerEvents events;
    events.transfer_updated = [weak_self, server_holder](const transfer::Transfer& t) {
        if (auto self = weak_self.lock()) self->m->incoming_updated(*server_holder, t);
    };
    events.peers_changed = [weak_self] {
        if (auto self = weak_self.lock()) self->m->peers_changed();
    };
    // Writes a timeline entry for a receipt, whole or partial. A failure to record it is only
    // logged.
    events.received = [weak_self](const ls::ReceivedFiles& received) {
        auto self = weak_self.lock();
        auto n = self ? self->m->node.lock() : nullptr;
        if (!n) return;
        if (auto inserted = requests::insert_timeline_entry(*n, received_entry(received)); !inserted) {
            spdlog::warn("can't record a LocalSend receipt error=\"{}\"", inserted.error().message());
        }
    };
    m->server = std::make_shared<ls::Server>(m->executor, std::move(settings), std::move(events));
    *server_holder = m->server;
    // A port in use is no failure of the feature: `receiving` stays false, while discovery and
    // sending go on.
    auto bound = m->server->listen(asio::ip::address_v4::any(), m->settings.port);
    if (!bound) {
        spdlog::info(
            "LocalSend TCP port is in use by another app; Vellumtide will still discover and send to LocalSend peers "
            "port={} error=\"{}\"",
            m->settings.port, bound.error());
    }
    m->advertised = bound ? *bound : m->settings.port;
    m->receiving = bound.has_value();
    ls::DiscoverySettings discovery;
    discovery.discovery_port = m->settings.discovery_port;
    discovery.period = m->settings.announce_period;
    // Follows the configured period instead of the fixed default: announcing every 5 s gives a
    // device 15 s to be heard again.
    discovery.peer_lifetime = 3 * m->settings.announce_period;
    discovery.advertised_port = m->advertised;
    discovery.receiving = m->receiving;
    // Keeps a reference to the server, which is why the two are retired together and not one by
    // one.
    m->discovery = std::make_unique<ls::Discovery>(m->executor, *m->server, discovery);
    if (auto started = m->discovery->start(); !started) {
        // Logged by the discovery; sending and receiving still work with devices that register with us.
        (void)started;
    }
    // Runs with running_mutex held, so it gets the server as an argument instead of asking
    // current_server, which would lock the same mutex again.
    m->probe_local(m->server);
}

void LocalSendService::stop() {
    {
        std::lock_guard lock(m->running_mutex);
        // The discovery goes first, as it works on the server and its list.
        if (m->discovery) m->discovery->stop();
        if (m->server) m->server->stop();
        if (m->server) m->retired.emplace_back(std::move(m->server), std::move(m->discovery));
        m->server.reset();
        m->discovery.reset();
    }
    // From here on without the lock: whoever handles the event may ask for the port or the peers,
    // which takes running_mutex. On a service that isn't running, this and the event are all that
    // stop does.
    m->receiving = false;
    m->emit(event::LocalSendChanged{});
}

// False when the feature is off as well as when the server doesn't take the answer.
bool LocalSendService::answer_offer(const std::string& transfer_id, bool accept) {
    auto server = m->current_server();
    return server && server->answer_offer(transfer_id, accept);
}

std::vector<requests::LocalSendPeer> LocalSendService::peers() {
    auto server = m->current_server();
    std::vector<requests::LocalSendPeer> out;
    if (!server) return out;
    for (const auto& d : server->peers()) out.push_back(to_peer(d));
    return out;
}

// Looks only at the devices nearby now; one that dropped off the list is unknown again, and so is
// every device while the service is stopped.
bool LocalSendService::knows_device(const std::array<std::uint8_t, 32>& id) {
    auto server = m->current_server();
    if (!server) return false;
    return std::ranges::any_of(server->peers(), [&](const ls::NearbyDevice& d) { return d.key == id; });
}

void LocalSendService::refresh() {
    if (!m->enabled) return;
    std::shared_ptr<ls::Server> server;
    {
        // The discovery has a single owner and may be used only under the lock; the server is
        // shared, so it is copied out and probed after the lock is released.
        std::lock_guard lock(m->running_mutex);
        if (m->discovery) m->discovery->refresh();
        server = m->server;
    }
    if (server) m->probe_local(server);
}

// Checks and measures everything, lists the transfer as waiting, starts a task for the sending
// itself and returns the transfer's id. The outcome comes later, as TransferUpdated events with
// that id. The parameters are taken by value, as a coroutine may outlive its caller's variables.
asio::awaitable<std::expected<std::string, RequestError>> LocalSendService::send(
    std::array<std::uint8_t, 32> id, std::vector<std::filesystem::path> paths) {
    if (paths.empty() || paths.size() > max_files_per_send) {
        co_return std::unexpected(RequestError::protocol("send between 1 and 5000 files"));
    }
    auto node = m->node.lock();
    auto server = m->current_server();
    // A stopped service and a device that is no longer nearby give the caller the same error.
    if (!node || !server) co_return std::unexpected(RequestError::not_paired());
    std::optional<ls::NearbyDevice> peer;
    for (auto& d : server->peers()) {
        if (d.key == id) peer = std::move(d);
    }
    if (!peer) co_return std::unexpected(RequestError::not_paired());

    // Every file is measured now: a send that can't be made fails here, before anything is published.
    std::vector<ls::SendFile> files;
    std::vector<std::string> names;
    std::unordered_set<std::string> folder_names;
    std::vector<std::string> sources;
    std::uint64_t total = 0;
    bool folder = false;
    // Adds one file under the name the receiver will see. The limit is tested here too, since one
    // folder can hold more files than the number of paths given.
    const auto add = [&](const std::filesystem::path& path, const std::string& name) -> std::expected<void, RequestError> {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return std::unexpected(RequestError::io("can't read " + path.string() + ": " + ec.message()));
        if (files.size() >= max_files_per_send) {
            return std::unexpected(RequestError::protocol("send between 1 and 5000 files"));
        }
        // Ids count from the position in the list: f_0, f_1 and so on, unique within this send.
        files.push_back({"f_" + std::to_string(files.size()), name, path, size});
        total = saturating_add(total, size);
        return {};
    };
    for (const auto& path : paths) {
        std::error_code ec;
        const std::string top = transfer::sanitize_file_name(path.filename().string());
        if (std::filesystem::is_directory(path, ec)) {
            folder = true;
            // Two folders of the same name are titled once; the files of both are still sent.
            if (folder_names.insert(top).second) names.push_back(top);
            std::vector<std::filesystem::path> inside;
            for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_regular_file(ec)) inside.push_back(it->path());
                // One file over the limit is enough for `add` to refuse the send, so a huge tree
                // isn't walked to its end.
                if (inside.size() > max_files_per_send) break;
            }
            if (ec) co_return std::unexpected(RequestError::io("can't read " + path.string() + ": " + ec.message()));
            // The file system lists entries in no fixed order; sorting makes ids and sending order
            // the same for the same folder.
            std::ranges::sort(inside);
            for (const auto& file : inside) {
                std::string name = top;
                // Cleans each part by itself, so the slashes between them remain: "day1/a.jpg"
                // inside "Trip" goes out as "Trip/day1/a.jpg".
                for (const auto& part : std::filesystem::relative(file, path)) {
                    name += "/" + transfer::sanitize_file_name(part.string());
                }
                if (auto added = add(file, name); !added) co_return std::unexpected(std::move(added.error()));
            }
        } else {
            names.push_back(top);
            if (auto added = add(path, top); !added) co_return std::unexpected(std::move(added.error()));
        }
        // A path given twice is shown once in the timeline, though its files are added for each
        // time it was given.
        if (std::ranges::find(sources, path.string()) == sources.end()) sources.push_back(path.string());
    }
    // Reached when only empty folders were given.
    if (files.empty()) co_return std::unexpected(RequestError::protocol("send between 1 and 5000 files"));

    transfer::Transfer record;
    record.id = "ls_" + ls::random_id();
    record.peer = protocol::DeviceId(peer->key);
    record.state = TransferState::of(TransferState::Kind::Waiting);
    record.names = names;
    record.files_total = files.size();
    record.bytes_total = total;
    // Registered before the first event, so the user can cancel the send by its id as soon as it
    // shows up; shutting the node down cancels it too.
    platform::runtime::CancellationToken cancel = node->shutdown_token().child();
    (void)m->live_transfers->register_incoming_transfer(record.id, cancel);
    node->emit_event(transfer::TransferUpdated{record});

    ls::Target target{peer->host, peer->port, peer->protocol, peer->fingerprint};
    const std::size_t count = files.size();
    std::string joined;
    for (const auto& s : sources) joined += (joined.empty() ? "" : "\n") + s;
    // Prepared now, while names and paths are at hand, but stored only when the send succeeds,
    // with the time of that moment. A failed or cancelled send leaves no entry.
    store::TimelineEntry entry;
    entry.kind = store::TimelineKind::File;
    entry.device_id = protocol::DeviceId(peer->key);
    entry.device_name = peer->alias;
    entry.title = send_title(names);
    entry.detail = send_detail(folder, count);
    entry.target = joined;
    entry.size_bytes = total;
    entry.ref_id = record.id;

    const std::weak_ptr<Node> weak_node = node;
    // Takes everything as parameters for the coroutine's frame and holds the node weakly, so a
    // long send doesn't keep the node alive.
    auto task = [](std::weak_ptr<Node> weak_node, std::shared_ptr<LiveTransfers> transfers,
                   std::shared_ptr<asio::ssl::context> tls, ls::InfoDto own,
                   ls::Target target, std::vector<ls::SendFile> files, platform::runtime::CancellationToken cancel,
                   transfer::Transfer record, store::TimelineEntry entry) -> asio::awaitable<void> {
        ls::SendHooks hooks;
        // Both hooks share this running copy, so each event carries the progress so far; `record`
        // stays with the task for the final state.
        auto snapshot = std::make_shared<transfer::Transfer>(record);
        snapshot->state = TransferState::of(TransferState::Kind::Running);
        hooks.accepted = [weak_node, snapshot] {
            if (auto n = weak_node.lock()) n->emit_event(transfer::TransferUpdated{*snapshot});
        };
        hooks.progress = [weak_node, snapshot](std::uint64_t done) {
            snapshot->bytes_done = done;
            if (auto n = weak_node.lock()) n->emit_event(transfer::TransferUpdated{*snapshot});
        };
        const auto outcome = co_await ls::send_files(tls, std::move(own), std::move(target), std::move(files), cancel,
                                                     std::move(hooks));
        auto n = weak_node.lock();
        if (!n) co_return;
        switch (outcome.kind) {
            case ls::SendOutcome::Kind::Done:
                record.state = TransferState::done({});
                entry.timestamp = unix_now();
                if (auto inserted = requests::insert_timeline_entry(*n, std::move(entry)); !inserted) {
                    spdlog::warn("can't record a LocalSend send error=\"{}\"", inserted.error().message());
                }
                break;
            case ls::SendOutcome::Kind::Failed: record.state = TransferState::failed(outcome.reason); break;
            case ls::SendOutcome::Kind::Cancelled:
                record.state = TransferState::of(TransferState::Kind::Cancelled);
                break;
        }
        // The final state is published before the transfer leaves the live list, the same order as
        // for incoming ones.
        n->emit_event(transfer::TransferUpdated{record});
        transfers->end_transfer(record.id);
    };
    // The task gets copies of `record` and `cancel`, so the id is still there to return.
    peer_directory(*node).spawn_task(
        "LocalSend send", task(weak_node, m->live_transfers, m->client_tls, server->own_info(), std::move(target),
                               std::move(files), cancel, record, std::move(entry)));
    co_return record.id;
}

std::expected<std::shared_ptr<LocalSendService>, RequestError> install_localsend(
    Node& node, const requests::FeatureRecords& records, const std::filesystem::path& data_dir,
    std::shared_ptr<const KeyProtector> protector, LocalSendSettings settings) {
    auto loaded = ls::LocalSendIdentity::load_or_create(data_dir, *protector);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    auto state = std::make_unique<LocalSendService::Private>();
    state->node = node.weak_from_this();
    state->executor = node.executor();
    state->data_dir = data_dir;
    state->protector = std::move(protector);
    // Port 0 stands for the default here, so the later uses of the configured port never see 0.
    if (settings.port == 0) settings.port = ls::k_default_port;
    state->settings = std::move(settings);
    state->identity = std::move(loaded->identity);
    state->server_tls = std::move(loaded->tls);
    state->enabled = loaded->enabled;
    // The services are read as a copy, changed and set back as a whole.
    auto services = records.services->get();
    state->offers = services.offers;
    state->live_transfers = records.live_transfers;
    auto service = std::make_shared<LocalSendService>(std::move(state));
    services.localsend = service;
    // Registered before it starts, so whoever reacts to its first events can already find it.
    records.services->set(std::move(services));
    // Must come after make_shared: start takes weak_from_this, which is empty until a shared_ptr
    // owns the service.
    if (service->enabled()) service->start();
    return service;
}

// Fails when no LocalSend service was installed; otherwise the result is that of the service's own
// switch.
std::expected<void, RequestError> set_localsend_enabled(const requests::FeatureRecords& records, bool on) {
    auto service = localsend_service(records);
    if (!service) return std::unexpected(RequestError::other(std::string(requests::not_supported_here)));
    return service->set_enabled(on);
}

// The record holds a more general type; the result is null when nothing is installed or when it is
// another implementation.
std::shared_ptr<LocalSendService> localsend_service(const requests::FeatureRecords& records) {
    return std::dynamic_pointer_cast<LocalSendService>(records.services->get().localsend);
}

}  // namespace vellumtide::core::node
