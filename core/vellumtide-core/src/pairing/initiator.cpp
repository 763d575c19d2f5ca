/*
 * Runs the dialling side of pairing. connect and connect_with_link each start a run on its own
 * strand, run_code or run_link; the run gathers addresses, dials the peer, builds the state
 * machine for its kind and hands it to initiate, which drives it over one stream until it has the
 * peer's device description or an error. A description then goes to complete_pairing. Only code
 * runs take the shared code-pairing flag, so a second one is denied while the first still holds
 * it. Dial failures are reported inside dial and handshake failures by the run, so neither is
 * reported twice.
 */
#include "vellumtide/core/pairing/initiator.hpp"

#include "driver.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/pairing/acceptor.hpp"
#include "vellumtide/core/pairing/link_addresses.hpp"
#include "vellumtide/crypto/ed25519.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vellumtide::core::pairing {

namespace asio = boost::asio;
namespace p2p = platform::p2p;
using protocol::DeviceId;

namespace {

// Only a timeout keeps a kind of its own; other dial errors become a network error carrying the
// transport's text.
RequestError from_dial_error(const p2p::Error& error) {
    if (error.kind == p2p::ErrorKind::TimedOut) return RequestError::timed_out();
    return RequestError::network(error.text);
}

/// Clears the code-pairing flag and the confirmation slot when the run ends, whichever way.
class CodePairingGuard {
public:
    // Construct it only after winning the flag: the destructor clears the flag without checking
    // who set it.
    explicit CodePairingGuard(PairingState& state) : m_state(state) {}
    ~CodePairingGuard() {
        // The slot goes first, while the flag still keeps other code runs out. The other way
        // round, a run starting in between could have its new claim wiped. A callback still
        // waiting in the slot is answered with false.
        m_state.slot.reset();
        m_state.code_pairing.store(false);
    }
    // A copy would clear the flag a second time, perhaps while a later run holds it.
    CodePairingGuard(const CodePairingGuard&) = delete;
    CodePairingGuard& operator=(const CodePairingGuard&) = delete;

private:
    PairingState& m_state;
};

/// The initiator's handshake over a dialled connection: the responder's description, or why it failed. The
/// connection is closed with 1 "failed" on failure.
template <class Machine>
asio::awaitable<std::expected<protocol::DeviceInfo, RequestError>> initiate(node::Node& node, PairingState& state,
                                                                            p2p::Connection connection,
                                                                            Machine& machine) {
    auto& clock = node.clock();
    auto stream = co_await connection.open_bi();
    if (!stream) {
        // A refusal at once (outside pairing mode) closes the connection before our stream opens.
        if (auto reason = co_await detail::close_after_failure(connection)) {
            co_return std::unexpected(RequestError::network("pairing ended unexpectedly: " + reason->text()));
        }
        connection.close(close_code_failed, close_reason_failed);
        co_return std::unexpected(RequestError::network(stream.error().text));
    }
    auto channel = co_await detail::PairingChannel::open(connection, std::move(*stream), clock);
    const DeviceId peer(connection.remote_key());
    // The event callback captures node by reference. That holds because the run awaiting this
    // coroutine keeps the shared_ptr in its own frame, where the machine lives too.
    detail::RunContext run{state, peer,
                           [&node](node::NodeEvent event) { node.emit_event(std::move(event)); }, {}};
    auto result = co_await detail::drive(machine, *channel, run, machine.start(clock.now()));
    // On success the responder has closed already; this only waits for the reader.
    co_await channel->close(close_code_failed, close_reason_failed);
    co_return result;
}

/// Dials `peer` on the pairing protocol; failures are reported.
asio::awaitable<std::expected<p2p::Connection, RequestError>> dial(node::Node& node, const DeviceId& peer,
                                                                   std::vector<asio::ip::udp::endpoint> direct) {
    p2p::PeerAddress address;
    address.key = peer.bytes();
    address.direct = std::move(direct);
    auto connected = co_await node.endpoint().connect(std::move(address), p2p::alpn_pairing, dial_limit);
    // The error is reported here, so callers hand it on unchanged; passing it to report_failure
    // again would report one failure twice.
    if (!connected) co_return std::unexpected(report_failure(node, from_dial_error(connected.error())));
    co_return std::move(*connected);
}

// Both shared pointers are taken by value, so the node and the state stay alive across every
// suspension of the run.
asio::awaitable<std::expected<void, RequestError>> run_code(std::shared_ptr<node::Node> node,
                                                            std::shared_ptr<PairingState> shared_state, DeviceId peer,
                                                            std::vector<asio::ip::udp::endpoint> direct) {
    auto& state = *shared_state;
    bool idle = false;
    // The exchange succeeds only from false, so a run that finds the flag set is denied. It
    // returns before the guard exists and therefore cannot clear the flag of the run that holds
    // it.
    if (!state.code_pairing.compare_exchange_strong(idle, true)) co_return std::unexpected(RequestError::denied());
    // Declared outside the block so that it outlives the guard. The offline error is never
    // returned, as the only way past the block goes through the assignment from initiate.
    std::expected<protocol::DeviceInfo, RequestError> result = std::unexpected(RequestError::offline());
    {
        // The guard's block ends before the result is reported or completed, so the flag and the
        // slot are already free when complete_pairing runs.
        CodePairingGuard guard(state);
        // The device ID doubles as an Ed25519 public key, and not every byte string is a valid
        // one, so a bad ID is turned away before any dialling.
        if (!platform::crypto::ed25519_is_public_key(peer.bytes())) {
            co_return std::unexpected(RequestError::protocol("invalid device ID"));
        }
        // A phone found on the local network or behind a USB tunnel is dialled there as well. The addresses it
        // announced are kept apart from the lookups: a restarted local discovery (the pairing view switching its
        // cadence) has not heard the phone again yet when the user picks it from the list.
        if (auto route = node->routes().local_route(peer)) direct.push_back(*route);
        if (const auto heard = node->discovery().tables().lan_addresses(peer)) {
            for (const auto& address : heard->addresses) {
                // The search also covers the caller's addresses and the local route added above.
                // Endpoints compare by IP and port, so the same host on another port is kept as a
                // separate address.
                if (std::ranges::find(direct, address) == direct.end()) direct.push_back(address);
            }
        }
        auto connection = co_await dial(*node, peer, std::move(direct));
        if (!connection) co_return std::unexpected(std::move(connection.error()));
        CodeInitiator machine(node->own_id(), peer, node->local_hello().device, detail::device_reader());
        result = co_await initiate(*node, state, std::move(*connection), machine);
    }
    // Only handshake errors get here; a failed dial has already returned from inside the block.
    if (!result) co_return std::unexpected(report_failure(*node, std::move(result.error())));
    co_return co_await node->complete_pairing(peer, std::move(*result));
}

asio::awaitable<std::expected<void, RequestError>> run_link(std::shared_ptr<node::Node> node,
                                                            std::shared_ptr<PairingState> state,
                                                            protocol::PairingLink link,
                                                            std::vector<asio::ip::udp::endpoint> direct) {
    // The link's addresses follow those the caller passed; with none in the link, only the
    // caller's are given to the dial.
    for (const auto& address : link.addrs) direct.emplace_back(address.ip, address.port);
    auto connection = co_await dial(*node, link.id, std::move(direct));
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    // The link's secret goes into the machine here. This run neither takes the code-pairing flag
    // nor sets up the guard, so it is not denied while a code run is active.
    LinkInitiator machine(node->own_id(), link.id, link.secret, node->local_hello().device, detail::device_reader());
    auto result = co_await initiate(*node, *state, std::move(*connection), machine);
    if (!result) co_return std::unexpected(report_failure(*node, std::move(result.error())));
    co_return co_await node->complete_pairing(link.id, std::move(*result));
}

}  // namespace

// The link carries the secret itself, so whoever reads the link holds it. The secret has to be the
// one currently hosted, or the proof made from it will not match. The addresses are filtered,
// ranked and capped by link_addresses, with primary, if set, moved to the front.
protocol::PairingLink make_link(const node::Node& node, const Secret& secret,
                                std::span<const protocol::SocketAddress> addresses,
                                const std::optional<asio::ip::address>& primary) {
    protocol::PairingLink link;
    link.id = node.own_id();
    link.secret = secret;
    link.name = node.local_hello().device.name;
    link.addrs = link_addresses(addresses, primary);
    return link;
}

// Each run keeps to a strand of its own: its reader, its waits and its races share state unlocked.
asio::awaitable<std::expected<void, RequestError>> connect(std::shared_ptr<node::Node> node,
                                                           std::shared_ptr<PairingState> state, DeviceId peer,
                                                           std::vector<asio::ip::udp::endpoint> direct) {
    // The strand wraps the caller's executor. Only the spawned run is bound to it; the caller
    // waits here and resumes on its own executor.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, run_code(std::move(node), std::move(state), peer, std::move(direct)),
                                      asio::use_awaitable);
}

// Uses the same strand arrangement as connect. There is no peer parameter because link.id names
// the device to dial.
asio::awaitable<std::expected<void, RequestError>> connect_with_link(std::shared_ptr<node::Node> node,
                                                                     std::shared_ptr<PairingState> state,
                                                                     protocol::PairingLink link,
                                                                     std::vector<asio::ip::udp::endpoint> direct) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, run_link(std::move(node), std::move(state), std::move(link), std::move(direct)),
                                      asio::use_awaitable);
}

}  // namespace vellumtide::core::pairing
