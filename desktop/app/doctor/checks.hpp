#pragma once
// The network doctor's checks: what stands between a paired phone and this PC, as rows worst first, from facts
// gathered by the doctor's run (adapters, networks, the firewall, each paired phone's link and what local
// discovery saw of it). Pure: the facts come in, the rows go out.

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/node/local_discovery.hpp"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::desktop::doctor {

enum class Outcome : std::uint8_t { Ok = 0, Warn = 1, Fail = 2 };

struct DoctorCheck {
    std::string id;
    std::string title;
    std::string detail;
    Outcome outcome = Outcome::Ok;
    std::optional<std::string> fix;
    /// Commands the person runs to mend what the row says (the firewall rule to add), a line each; empty: none.
    std::string rule = {};
    bool operator==(const DoctorCheck&) const = default;
};

struct DoctorNetwork {
    std::string name;
    bool is_private = false;
};

/// What local discovery knows of a phone.
struct LanSighting {
    bool seen = false;
    std::uint64_t age_seconds = 0;
    std::vector<boost::asio::ip::address> addresses;
    std::uint32_t failed_dials = 0;
};

/// What the node's discovery tables and dial count say of `peer` at `now`: seen when the table holds an entry
/// (its whole seconds of age, its addresses without ports), and the failed dials since its last session.
[[nodiscard]] LanSighting lan_sighting(const core::node::DiscoveryTables& tables, const protocol::DeviceId& peer,
                                       std::uint32_t failed_dials, std::chrono::steady_clock::time_point now);

struct DoctorDevice {
    core::node::LinkState link = core::node::LinkOffline{};
    std::string name;
    std::string os;
    std::optional<std::string> model;
    LanSighting lan;
};

struct FirewallStatus {
    bool enabled = false;
    bool app_allowed = false;
    bool app_blocked = false;
    /// The commands that would let the program's ports through (nftables), one per chain that does not.
    std::vector<std::string> allow_rules = {};
};

struct DoctorInput {
    std::vector<DoctorNetwork> networks;
    std::vector<DoctorDevice> devices;
    bool network_up = false;
    /// Some network address a phone beside this PC can reach: a private, shared or link-local one. Without one
    /// (only loopback, or only public addresses) no phone can pair or connect over the local network.
    bool local_address = true;
    bool vpn_on = false;
    std::optional<FirewallStatus> firewall;
    std::uint64_t now = 0;
};

/// Looks a text up in the doctor's translations; the text itself when there is none.
using Translate = std::function<std::string(std::string_view)>;

/// The rows, sorted fail, warn, ok (stable).
[[nodiscard]] std::vector<DoctorCheck> run_checks(const DoctorInput& input, const Translate& translate = {});

/// The maker's label and advice for keeping the app reachable, by a model or device name.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> battery_advice(std::string_view text,
                                                                                const Translate& translate = {});

/// "just now", "a minute ago", "%1 minutes ago" ... for `seconds` ago.
[[nodiscard]] std::string relative_time(std::int64_t seconds, const Translate& translate = {});

/// A compact array of {id, outcome, title, detail[, fix]}.
[[nodiscard]] std::string checks_json(const std::vector<DoctorCheck>& checks);

/// This PC's adapters as the checks read them: some interface up with a usable IPv4 address (not loopback, not
/// link-local), and some up interface that is a tunnel or a VPN's. A tunnel never counts as the network.
struct AdapterFacts {
    bool network_up = false;
    /// An up adapter, not a tunnel, with a private, shared or link-local address (loopback aside).
    bool local_address = false;
    bool vpn_on = false;
};
struct Adapter {
    std::string name;
    bool up = false;
    bool loopback = false;
    bool point_to_point = false;
    std::vector<boost::asio::ip::address> addresses;
};
[[nodiscard]] AdapterFacts adapter_facts(const std::vector<Adapter>& adapters);
/// The system's adapters (getifaddrs); none when it cannot say.
[[nodiscard]] std::vector<Adapter> read_adapters();

}  // namespace vellumtide::desktop::doctor
