#include "doctor/doctor.hpp"

#include "core_host/core_host.hpp"
#include "core_host/request_clients.hpp"
#include "doctor/checks.hpp"
#include "base/logging.hpp"

#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/windows/firewall.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace vellumtide::desktop::doctor {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::doctor";
/// How long a reconnect is given to settle before the checks look at the network again.
constexpr std::chrono::seconds reconnect_settle{3};

/// What the node's reachability answer says of a phone, as the checks read it.
LanSighting sighting(const core::requests::PeerReachability& reach) {
    LanSighting lan;
    lan.seen = reach.found;
    lan.age_seconds = reach.age_secs;
    for (const auto& address : reach.addresses) lan.addresses.push_back(address.address());
    lan.failed_dials = static_cast<std::uint32_t>(std::max(reach.dial_failures, 0));
    return lan;
}

void apply_fix(core_host::CoreHost* host, const std::string& fix) {
    if (fix == fix_reconnect) {
        auto node = host != nullptr ? client_of<core::requests::NodeClient>(*host) : nullptr;
        if (host == nullptr || !node) {
            logging::log(log_target, logging::Level::Info, "reconnect skipped: the node is not running");
            return;
        }
        host->runtime().block_on(node->network_changed());
        std::this_thread::sleep_for(reconnect_settle);
        return;
    }
    if (fix == fix_firewall || fix == fix_firewall_settings || fix == fix_network_settings) {
        // The firewall rule, its settings page and the network settings page are Windows facilities with no
        // counterpart here: the rows offer none of them (the firewall row gives its rule to copy instead).
        logging::log(log_target, logging::Level::Info, "doctor fix is not available on this platform", {{"fix", fix}});
        return;
    }
    logging::log(log_target, logging::Level::Warn, "unknown doctor fix", {{"fix", fix}});
}

/// The firewall's view of the ports in the data folder; unknown when they or the ruleset cannot be read.
std::optional<FirewallStatus> firewall(const std::filesystem::path& data_dir) {
    const auto ports = core::node::load_ports(data_dir);
    if (!ports) return std::nullopt;
    std::vector<std::uint16_t> list{ports->ipv4_port};
    if (ports->ipv6_port) list.push_back(*ports->ipv6_port);
    const auto status = platform::windows::firewall_status(list);
    if (!status) {
        logging::log(log_target, logging::Level::Debug, "firewall status unknown", {{"error", status.error().message}});
        return std::nullopt;
    }
    return FirewallStatus{status->enabled, status->app_allowed, status->app_blocked, status->allow_rules};
}

}  // namespace

void Checks::add_check(Check check) {
    std::lock_guard lock(m_mutex);
    m_checks.push_back(std::move(check));
}

std::string results_json(const std::vector<CheckResult>& results) {
    nlohmann::json array = nlohmann::json::array();
    for (const CheckResult& r : results) {
        array.push_back({{"id", r.id}, {"title", r.title}, {"detail", r.detail}, {"outcome", r.outcome}, {"fix", r.fix}});
    }
    return array.dump();
}

std::string Checks::run(core_host::CoreHost* host, const std::optional<std::string>& fix) const {
    if (fix) apply_fix(host, *fix);
    std::vector<Check> copy;
    {
        std::lock_guard lock(m_mutex);
        copy = m_checks;
    }
    std::vector<CheckResult> results;
    results.reserve(copy.size());
    for (const Check& check : copy) results.push_back(check());
    logging::log(log_target, logging::Level::Info, "doctor ran", {{"checks", std::to_string(results.size())}});
    return results_json(results);
}

std::string diagnose(core_host::CoreHost* host, const std::optional<std::string>& fix) {
    if (fix) apply_fix(host, *fix);
    DoctorInput input;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    input.now = static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count()));
    const auto adapters = adapter_facts(read_adapters());
    input.network_up = adapters.network_up;
    input.local_address = adapters.local_address;
    input.vpn_on = adapters.vpn_on;
    // This system has no network categories to read: no profile row. Its firewall knows the program by the
    // ports the endpoint bound, which the data folder remembers.
    if (host != nullptr) {
        input.firewall = firewall(host->data_dir());
        const auto node = client_of<core::requests::NodeClient>(*host);
        auto& shared = host->shared();
        // Lock order: the application state first, the node's maps second.
        std::lock_guard lock(shared.state_mutex);
        for (const auto& entry : shared.state.devices) {
            DoctorDevice device;
            device.link = entry.link;
            device.name = entry.info.name;
            device.os = entry.info.os;
            device.model = entry.info.model;
            if (node) device.lan = sighting(node->peer_reachability(entry.device));
            input.devices.push_back(std::move(device));
        }
    }
    const auto rows = run_checks(input);
    logging::log(log_target, logging::Level::Info, "doctor ran", {{"rows", std::to_string(rows.size())}});
    return checks_json(rows);
}

Runner runner(core_host::CoreHost* host) {
    return [host](const std::optional<std::string>& fix) { return diagnose(host, fix); };
}

}  // namespace vellumtide::desktop::doctor
