/*
 * Works out from nftables' JSON listing whether incoming UDP packets to the given ports get
 * through, and words the rules that would let them in. `firewall_status` runs nft and hands its
 * output to `firewall_status_of`, which indexes the chains, rules and sets by name and then walks
 * each chain hooked to input. Where no rule decides, the chain's policy does. Suggested rules are
 * returned as text and not run. The index points into the parsed document, so the document must
 * outlive it.
 */
#include "vellumtide/windows/firewall.hpp"

#include "command.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace vellumtide::platform::windows {
namespace {

using json = nlohmann::json;

/// A ruleset bigger than this is not read to its end; what was cut makes it unreadable.
constexpr std::size_t max_ruleset = 16 << 20;
/// Chains reached through jumps deeper than this are not followed (nftables allows 16).
constexpr int max_jump_depth = 16;

/// A chain or set is named by its family, table and name.
using Name = std::tuple<std::string, std::string, std::string>;

/// What a chain makes of the ports: a rule's verdict about them, a verdict for every packet, or nothing.
enum class Verdict : std::uint8_t { None, PortAccepted, PortDropped, AllAccepted, AllDropped };

// The pointers refer to nodes of the parsed document, which must stay alive and unchanged while
// this is used. Chains reached by jumps appear in `rules` but not in `input_chains`.
struct Ruleset {
    std::vector<Name> input_chains;
    std::map<Name, std::string> policies;
    std::map<Name, std::vector<const json*>> rules;
    std::map<Name, const json*> sets;
};

// A missing key or a value that is not a string gives an empty string, so callers can compare
// without checking first.
std::string text_of(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A chain that is entered by jumps has no hook and fails this test, as do families such as bridge.
bool filters_input(const json& chain) {
    const auto family = text_of(chain, "family");
    return text_of(chain, "hook") == "input" && text_of(chain, "type") == "filter" &&
           (family == "ip" || family == "ip6" || family == "inet");
}

/// Whether a set element or a value (a number, a range, a set, a named set) holds `port`.
bool holds(const json& value, std::uint16_t port, const Ruleset& ruleset, const std::string& family,
           const std::string& table, int depth) {
    // Bounds the nesting, including sets that lead back to themselves. "@p" naming a list with a
    // range in it uses depths 0, 1 and 2; an element with a timeout takes one more.
    if (depth > 4) return false;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == port;
    if (value.is_string()) {
        const auto name = value.get<std::string>();
        if (!name.starts_with('@')) return false;
        // A set belongs to a table, so the name is looked up in the family and table of the rule
        // that uses it.
        const auto set = ruleset.sets.find(Name{family, table, name.substr(1)});
        if (set == ruleset.sets.end()) return false;
        const auto elements = set->second->find("elem");
        return elements != set->second->end() && holds(*elements, port, ruleset, family, table, depth + 1);
    }
    if (value.is_array()) {
        return std::ranges::any_of(value, [&](const json& e) { return holds(e, port, ruleset, family, table, depth + 1); });
    }
    if (!value.is_object()) return false;
    if (const auto range = value.find("range"); range != value.end()) {
        // Both ends count: [5000, 5010] holds 5000 and 5010. A malformed range holds nothing.
        return range->is_array() && range->size() == 2 && (*range)[0].is_number_unsigned() &&
               (*range)[1].is_number_unsigned() && (*range)[0].get<std::uint64_t>() <= port &&
               port <= (*range)[1].get<std::uint64_t>();
    }
    if (const auto set = value.find("set"); set != value.end()) return holds(*set, port, ruleset, family, table, depth + 1);
    // An element with counters or a timeout carries its value inside.
    if (const auto elem = value.find("elem"); elem != value.end() && elem->is_object()) {
        const auto val = elem->find("val");
        return val != elem->end() && holds(*val, port, ruleset, family, table, depth + 1);
    }
    return false;
}

// "th" is the transport header whatever the protocol, so a "th dport" match applies to UDP as
// well. A TCP port match does not count.
bool is_udp_dport(const json& left) {
    const auto payload = left.find("payload");
    if (payload == left.end() || !payload->is_object()) return false;
    const auto protocol = text_of(*payload, "protocol");
    return (protocol == "udp" || protocol == "th") && text_of(*payload, "field") == "dport";
}

// Goes through the rules in order and returns the first decision, or None when the end is reached
// without one. `visiting` holds the chains on the current path, so a loop of jumps ends instead of
// recursing.
Verdict walk(const Name& chain, std::span<const std::uint16_t> ports, const Ruleset& ruleset, int depth,
             std::set<Name>& visiting) {
    if (depth > max_jump_depth || visiting.contains(chain)) return Verdict::None;
    const auto rules = ruleset.rules.find(chain);
    if (rules == ruleset.rules.end()) return Verdict::None;
    visiting.insert(chain);
    const auto& [family, table, name] = chain;
    Verdict decided = Verdict::None;
    for (const json* rule : rules->second) {
        const auto expr = rule->find("expr");
        if (expr == rule->end() || !expr->is_array()) continue;
        bool any_match = false;
        bool about_ports = false;
        // The matches of one rule must all hold for it to apply, so a single failing port match
        // clears this.
        bool ports_pass = true;
        std::optional<std::string> verdict;
        std::optional<std::string> jump_to;
        for (const json& statement : *expr) {
            if (!statement.is_object()) continue;
            if (const auto match = statement.find("match"); match != statement.end() && match->is_object()) {
                // Set before the match is examined, so a condition that is not understood still
                // keeps the rule from counting as one for every packet.
                any_match = true;
                const auto left = match->find("left");
                const auto right = match->find("right");
                if (left == match->end() || right == match->end() || !is_udp_dport(*left)) continue;
                about_ports = true;
                const bool negated = text_of(*match, "op") == "!=";
                const bool any_port = std::ranges::any_of(
                    ports, [&](std::uint16_t port) { return holds(*right, port, ruleset, family, table, 0); });
                // For port 5000, "== 5000" gives true against false and passes, while "!= 5000"
                // gives true against true and fails.
                if (any_port == negated) ports_pass = false;
                continue;
            }
            for (const char* key : {"accept", "drop", "reject"}) {
                if (statement.contains(key)) verdict = key;
            }
            for (const char* key : {"jump", "goto"}) {
                if (const auto target = statement.find(key); target != statement.end() && target->is_object())
                    jump_to = text_of(*target, "target");
            }
        }
        // A rule whose port condition fails does not apply to these ports, so its verdict or jump
        // is passed over.
        if (about_ports && !ports_pass) continue;
        if (jump_to) {
            // A jump stays within the table, so the target takes the same family and table. None
            // means the called chain left the matter open, and the next rule here is tried.
            decided = walk(Name{family, table, *jump_to}, ports, ruleset, depth + 1, visiting);
            if (decided != Verdict::None) break;
            continue;
        }
        if (!verdict) continue;
        const bool accept = *verdict == "accept";
        if (about_ports) {
            decided = accept ? Verdict::PortAccepted : Verdict::PortDropped;
            break;
        }
        // A rule that looks at nothing decides for every packet, as a policy does; one that looks at something
        // other than the ports (an interface, a connection state) is not about this program.
        if (!any_match) {
            decided = accept ? Verdict::AllAccepted : Verdict::AllDropped;
            break;
        }
    }
    // Taken off again so that another rule may reach this chain later; what is cut off is a loop,
    // not a second visit.
    visiting.erase(chain);
    return decided;
}

/// A family, table or chain name that goes into a command as it is: letters, digits, '_' and '-', a letter first.
bool plain_name(std::string_view name) {
    // Compares ASCII ranges directly, so the result does not depend on the locale.
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !name.empty() && name.size() <= 64 && letter(name.front()) &&
           std::ranges::all_of(name, [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

/// "nft insert rule FAMILY TABLE CHAIN udp dport PORTS accept": first in the chain, so no later drop decides.
std::optional<std::string> allow_rule(const Name& chain, std::span<const std::uint16_t> ports) {
    const auto& [family, table, name] = chain;
    // A name that cannot go into a command unquoted gives no rule; the caller still reports the
    // ports as not allowed.
    if (ports.empty() || !plain_name(family) || !plain_name(table) || !plain_name(name)) return std::nullopt;
    std::vector<std::uint16_t> sorted(ports.begin(), ports.end());
    std::ranges::sort(sorted);
    // `unique` removes neighbours, hence the sort first. Ports 5001, 5000, 5001 become "{ 5000,
    // 5001 }"; a single port goes without braces.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string list;
    for (const auto port : sorted) list += (list.empty() ? "" : ", ") + std::to_string(port);
    if (sorted.size() > 1) list = "{ " + list + " }";
    return "nft insert rule " + family + " " + table + " " + name + " udp dport " + list + " accept";
}

}  // namespace

std::expected<FirewallStatus, FirewallError> firewall_status_of(std::string_view text,
                                                                std::span<const std::uint16_t> ports) {
    // With exceptions off, text that does not parse yields a discarded value, which is not an
    // object and so is refused below. A listing cut at the size bound ends there too.
    const json document = json::parse(text, nullptr, false);
    const auto items = document.is_object() ? document.find("nftables") : document.end();
    if (!document.is_object() || items == document.end() || !items->is_array())
        return std::unexpected(FirewallError{FirewallError::Kind::Unreadable, "nft's answer is not a ruleset"});
    Ruleset ruleset;
    for (const json& item : *items) {
        if (!item.is_object()) continue;
        if (const auto chain = item.find("chain"); chain != item.end() && chain->is_object()) {
            const Name name{text_of(*chain, "family"), text_of(*chain, "table"), text_of(*chain, "name")};
            if (filters_input(*chain)) {
                ruleset.input_chains.push_back(name);
                ruleset.policies[name] = text_of(*chain, "policy");
            }
        } else if (const auto rule = item.find("rule"); rule != item.end() && rule->is_object()) {
            // Appending keeps the order of the listing, which is the order nftables evaluates the
            // rules in.
            ruleset.rules[Name{text_of(*rule, "family"), text_of(*rule, "table"), text_of(*rule, "chain")}].push_back(&*rule);
        } else if (const auto set = item.find("set"); set != item.end() && set->is_object()) {
            ruleset.sets[Name{text_of(*set, "family"), text_of(*set, "table"), text_of(*set, "name")}] = &*set;
        }
    }
    FirewallStatus status;
    status.enabled = !ruleset.input_chains.empty();
    // Starts as true and is cleared by any chain that does not accept, because a packet has to
    // pass each chain hooked to input. Without such a chain, both flags are false.
    status.app_allowed = status.enabled;
    for (const Name& chain : ruleset.input_chains) {
        std::set<Name> visiting;
        Verdict verdict = walk(chain, ports, ruleset, 0, visiting);
        // What no rule decided, the chain's policy does; a chain without one accepts.
        if (verdict == Verdict::None) verdict = ruleset.policies[chain] == "drop" ? Verdict::AllDropped : Verdict::AllAccepted;
        // Set by a rule that names the ports and refuses them; a dropping policy or a catch-all
        // drop clears `app_allowed` alone.
        if (verdict == Verdict::PortDropped) status.app_blocked = true;
        if (verdict != Verdict::PortAccepted && verdict != Verdict::AllAccepted) {
            status.app_allowed = false;
            // One rule for each refusing chain, since an accept in one chain does not stop another
            // from dropping the packet.
            if (auto rule = allow_rule(chain, ports)) status.allow_rules.push_back(std::move(*rule));
        }
    }
    return status;
}

std::expected<FirewallStatus, FirewallError> firewall_status(std::span<const std::uint16_t> ports) {
    const auto nft = command::find_on_path("nft");
    if (!nft) return std::unexpected(FirewallError{FirewallError::Kind::Unavailable, "nft is missing"});
    const auto listed = command::run(*nft, {"-j", "list", "ruleset"}, max_ruleset, std::chrono::seconds(10));
    // A timeout is told apart from a failed start, so the user learns that nft exists but did not
    // answer.
    if (!listed && listed.error() == command::RunFailure::TimedOut)
        return std::unexpected(FirewallError{FirewallError::Kind::Unavailable, "nft did not list the ruleset in time"});
    if (!listed) return std::unexpected(FirewallError{FirewallError::Kind::Unavailable, "nft could not be started"});
    // Covers a refusal by nft, such as for missing privileges, and an abnormal end, which shows as
    // -1. The output may then be partial, so it is not parsed.
    if (listed->status != 0)
        return std::unexpected(FirewallError{FirewallError::Kind::Unavailable,
                                             "nft could not list the ruleset (exit " + std::to_string(listed->status) + ")"});
    return firewall_status_of(listed->output, ports);
}

}  // namespace vellumtide::platform::windows
