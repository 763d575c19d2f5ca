/*
 * Starts a node from a StartConfig, from the private data folder through to a node that accepts
 * and reconnects. The order carries the design: the identity gives the endpoint its key, the bound
 * endpoint gives the node its id, and the node must exist before the installers can hook features
 * into the shared services slot. Accepting begins only after those installers and the clean-up of
 * old files, so an arriving session finds its services in place. Errors before the node is made
 * simply return, while later ones go through fail, which shuts the node down first.
 */
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/endpoint_services.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "node/node_usb.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/assembly/feature_records.hpp"
#include "vellumtide/core/mirror/continuity_captures.hpp"
#include "vellumtide/core/requests/services.hpp"

#include "vellumtide/core/localsend/identity.hpp"

#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/clipboard/clipboard_history.hpp"
#include "pc_screen/streams.hpp"
#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/telephony/call_service.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/p2p/endpoint.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <spdlog/spdlog.h>

#include <system_error>

namespace vellumtide::core::node {

namespace asio = boost::asio;
namespace p2p = platform::p2p;

namespace {

// Wall-clock time, not the clock passed to start_node, since the store compares it with times kept
// across runs; 1.5 seconds after the epoch gives 1500.
std::int64_t unix_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The configuration is taken by value because the coroutine moves pieces out of it as it goes. The
// clock is only referenced, and the node is built on it as well, so it must outlive both this call
// and the node.
asio::awaitable<std::expected<std::shared_ptr<Node>, RequestError>> start_node(StartConfig config,
                                                                              asio::any_io_executor executor,
                                                                              asio::any_io_executor blocking,
                                                                              platform::runtime::Clock& clock) {
    // The keys, the store and everything a phone sends live here: the folder is the user's alone.
    if (const std::error_code created = platform::files::make_private_folder(config.data_dir)) {
        co_return std::unexpected(RequestError::io(created.message()));
    }
    // A host may bring its own protector; otherwise the user's key is opened from the default
    // Windows folder. Past this block the pointer is set, and the identity, the send queue and the
    // clipboard history rely on that.
    if (!config.protector) {
        auto folder = platform::windows::default_user_key_folder();
        if (!folder) {
            co_return std::unexpected(RequestError::internal("no folder for the user's protection key"));
        }
        auto opened = platform::windows::UserKeyProtector::open(*folder);
        if (!opened) {
            co_return std::unexpected(RequestError::internal(opened.error().message));
        }
        config.protector = std::move(*opened);
    }
    // The seed becomes the endpoint's secret key and its public key becomes the node's own id, so
    // the id stays the same from run to run only while the same identity is loaded.
    auto identity = identity::load_or_create(config.data_dir, *config.protector);
    if (!identity) {
        co_return std::unexpected(std::move(identity.error()));
    }
    auto store = store::Store::open(config.data_dir);
    if (!store) {
        co_return std::unexpected(std::move(store.error()));
    }
    // Done before the queue is touched below. A failure here is logged and doesn't stop the start.
    if (auto sealed = store->seal_send_queue(config.protector); !sealed) {
        spdlog::warn("can't seal the send queue error=\"{}\"", sealed.error().message());
    }
    (void)store->requeue_interrupted_sends();
    (void)store->expire_due_sends(unix_now_ms());
    // Sessions the last run never closed (it was killed, or the PC lost power) would say "In progress" for good.
    if (auto closed = store->close_interrupted_sessions(); closed && *closed > 0) {
        spdlog::info("closed sessions the last run left open count={}", *closed);
    }

    p2p::EndpointConfig endpoint_config;
    endpoint_config.secret_key = identity->seed.bytes();
    endpoint_config.transport = transport_config(config.tuning);
    std::optional<p2p::Endpoint> endpoint;
    // Makes one try at binding. An error means the bind failed, while success with an empty
    // optional means it is bound but has no IPv4 address to report a port for. On success the
    // endpoint is left in the local above, which the code after the binding dereferences.
    BindAttempt attempt = [&](const std::optional<RememberedPorts>& ask)
        -> std::expected<std::optional<RememberedPorts>, std::string> {
        // A copy, so that one try's sockets don't carry over into the next.
        auto bind_config = endpoint_config;
        const auto sockets = plan_sockets(config.away_mode, ask, config.ipv4_address, config.ipv6_address);
        bind_config.ipv4 = sockets.ipv4;
        bind_config.ipv6 = sockets.ipv6;
        log_transport(config.tuning);
        auto bound = p2p::Endpoint::bind(executor, bind_config);
        if (!bound) {
            return std::unexpected(bound.error().text);
        }
        std::optional<RememberedPorts> ports;
        for (const auto& address : bound->local_addresses()) {
            if (address.address().is_v4() && !ports) {
                ports = RememberedPorts{address.port(), std::nullopt};
            } else if (address.address().is_v6() && ports && !ports->ipv6_port) {
                ports->ipv6_port = address.port();
            }
        }
        // Comes after the loop because it moves the bound endpoint away.
        endpoint.emplace(std::move(*bound));
        return ports;
    };
    // A port of 0 means none is fixed, and the ports are then handled through the data folder. Any
    // other value is asked for on both families, so 5000 asks for 5000 on IPv4 and on IPv6.
    if (config.fixed_port != 0) {
        const RememberedPorts fixed{config.fixed_port, config.fixed_port};
        auto bound = attempt(fixed);
        // The count starts at 1 for the try already made: with a limit of 3 there are at most
        // three binds and two waits between them.
        for (int tried = 1; !bound && tried < remembered_port_attempts; ++tried) {
            (void)co_await clock.sleep_for(remembered_port_retry);
            bound = attempt(fixed);
        }
        if (!bound) {
            co_return std::unexpected(RequestError::network(bound.error()));
        }
    } else {
        auto bound = co_await bind_remembering_ports(config.data_dir, attempt, clock);
        if (!bound) {
            co_return std::unexpected(RequestError::network(bound.error()));
        }
    }

    // The lookups reach the node only once it exists; they run only after it does.
    auto node_link = std::make_shared<std::weak_ptr<Node>>();
    if (!config.addressing.empty()) {
        AddressingContext context;
        context.executor = executor;
        context.seed = identity->seed;
        context.clock = &clock;
        // The relays, this PC's allocations on them, its socket addresses and its public addresses as they are now.
        context.candidates = [node_link] {
            // The weak link keeps the lookup from holding the node. It is empty until the node is
            // made and again once the node is gone, and both cases give no candidates.
            auto node = node_link->lock();
            if (!node) {
                return platform::addressing::Candidates{};
            }
            return local_candidates(node->endpoint().relays(), node->endpoint().local_addresses(),
                                    interface_addresses());
        };
        context.found = [node_link](const p2p::PublicKey& key) {
            auto node = node_link->lock();
            const protocol::DeviceId peer(key);
            // A key found for a device that isn't paired is ignored; only paired peers get their
            // reconnect woken.
            if (node && node->is_paired(peer)) {
                node->wake_reconnect(peer);
            }
        };
        // Must come before config.internet is copied into the settings below.
        add_addressing(config.internet, config.addressing, std::move(context));
    }

    // The fingerprint goes into every hello, so the identity is there before the node.
    if (config.localsend) {
        auto loaded = localsend::LocalSendIdentity::load_or_create(config.data_dir, *config.protector);
        if (!loaded) {
            co_return std::unexpected(std::move(loaded.error()));
        }
        config.localsend_fingerprint = loaded->identity.fingerprint;
    }

    NodeSettings settings;
    settings.own_id = protocol::DeviceId(endpoint->public_key());
    settings.config = std::move(config.local);
    settings.localsend_fingerprint = std::move(config.localsend_fingerprint);
    settings.away_mode = config.away_mode;
    settings.connect_limit = config.connect_limit;
    settings.capture_limit = config.capture_limit;
    settings.seen_refresh = config.seen_refresh;
    settings.internet = config.internet;
    // The clipboard service is kept here too: the start-up loads the history into it below.
    if (!config.services.clipboard) config.services.clipboard = std::make_shared<clipboard::ClipboardService>();
    // Taken out now because config.services is moved into the settings a few lines down.
    const auto clipboard_service = config.services.clipboard;
    // So is the services slot: the installers below fill it.
    if (!config.services.records) {
        // With the records set here, Node::create finds them and makes none of its own, so the
        // installers and the node work on the same objects.
        config.services.records = std::make_shared<const requests::FeatureRecords>(make_feature_records(clock));
    }
    // Copies the struct, not the records: its members are shared pointers.
    const auto records = *config.services.records;
    const auto features = records.services;
    settings.services = std::move(config.services);
    // Read before the settings are moved into the node; LAN discovery needs the name later.
    const auto device_name = settings.config.device.name;
    // Creating the node puts its in-memory lookup first in the endpoint's list.
    auto node = Node::create(std::move(settings), std::move(*store), std::move(*endpoint), executor, blocking, clock);
    // The store and the endpoint now belong to the node and the locals are moved from, so later
    // code reaches them through the node.
    node->set_call_service(std::make_shared<telephony::CallService>(peer_directory(*node)));
    *node_link = node;
    // The host gets the node before it accepts anything. If a later step fails, the host may still
    // hold this node, already shut down.
    if (config.on_created) {
        config.on_created(node);
    }
    clipboard::install_clipboard_history(node, records, *clipboard_service, config.data_dir, config.protector);
    pc_screen::install_streams(*features);
    // Stops what already runs so that a retry can bind the same ports.
    auto fail = [&node](RequestError error) {
        node->shutdown();
        return std::unexpected(std::move(error));
    };
    // The routes learn of the USB service here, but it is started only once the node accepts.
    if (config.usb) {
        node->routes().set_usb_service(config.usb);
    }
    // Checked before discovery and the installers below build on the endpoint.
    if (node->endpoint().is_closed()) {
        co_return fail(RequestError::network("endpoint closed"));
    }
    if (config.away_mode) {
        (void)node->endpoint_services().note_internet_unconfigured();
        if (auto added = add_internet_lookups(node->endpoint(), config.internet); !added) {
            co_return fail(std::move(added.error()));
        }
    }
    if (config.lan_discovery) {
        if (auto started = node->discovery().init(device_name, std::move(config.discovery)); !started) {
            co_return fail(std::move(started.error()));
        }
    }
    // Pictures this PC asks phones to take are taken in from the start.
    continuity::install(*features);
    if (config.file_runtime) {
        // Without a chosen folder, files go to received/Vellumtide under the data folder.
        // LocalSend falls back to the same place below.
        auto receive = config.receive_folder.value_or(config.data_dir / "received" / "Vellumtide");
        (void)install_file_transfer(*node, records, *config.file_runtime, receive);
        // Staging left behind by transfers that will not resume, and by captures and moves a kill cut short, goes
        // before new ones arrive.
        auto cleaning = config.file_runtime->run_blocking(
            [incoming = transfer::incoming_dir(node->store().data_dir()), folder = receive] {
                // Runs as blocking work away from this coroutine, so the paths are captured by
                // value.
                transfer::clean_incoming(incoming);
                continuity::sweep_staging(folder);
                (void)transfer::sweep_move_copies(folder);
            });
        // Waiting here keeps the sweep from meeting the files of a new transfer, since accepting
        // starts further down.
        co_await std::move(cleaning);
    }
    if (config.localsend) {
        // Works on a copy so that an empty receive folder can be filled in before installing.
        auto localsend = *config.localsend;
        if (localsend.receive_folder.empty()) {
            localsend.receive_folder = config.receive_folder.value_or(config.data_dir / "received" / "Vellumtide");
        }
        if (auto installed = install_localsend(*node, records, config.data_dir, config.protector,
                                                std::move(localsend));
            !installed) {
            co_return fail(std::move(installed.error()));
        }
    }
    // Sessions can arrive from here on, so anything they need from the services slot has to be
    // installed above.
    node->start_accepting();
    if (config.usb) {
        config.usb->start(shared_usb_host(node));  // the tunnel listener, then the ADB device watch
    }
    // A store that can't list its peers ends the start here. The node is already accepting by now,
    // so the error has to go through fail.
    auto peers = node->store().peers();
    if (!peers) {
        co_return fail(std::move(peers.error()));
    }
    // Outgoing work comes last: reconnecting first, then the queue of sends kept for phones that
    // were away.
    node->start_reconnecting();
    node->start_send_queue();
    spdlog::info("node started device={} lan={} away={}", node->own_id().short_form(), config.lan_discovery,
                 node->away_mode());
    co_return node;
}

}  // namespace vellumtide::core::node
