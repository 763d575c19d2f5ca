#pragma once
// The firewall, in place of Windows Firewall: nftables' chains on the input hook, read through `nft -j list
// ruleset`. Where Windows knows a program's rules by its executable, here they are the rules that match the UDP
// ports its endpoint bound.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::windows {

struct FirewallStatus {
    /// Some chain filters what arrives at this machine (a base chain of the ip, ip6 or inet family hooked on input).
    bool enabled = false;
    /// Every such chain lets the ports through: a rule accepts them before any rule drops them, or the chain's
    /// policy accepts what no rule decided.
    bool app_allowed = false;
    /// A rule of such a chain, or of a chain it jumps to, drops or rejects one of the ports.
    bool app_blocked = false;
    /// For each such chain that does not let the ports through, the `nft` command that would: an accept rule for
    /// them put first in that chain. A chain whose names would need quoting gets none.
    std::vector<std::string> allow_rules = {};
    bool operator==(const FirewallStatus&) const = default;
};

struct FirewallError {
    enum class Kind : std::uint8_t {
        /// `nft` is missing, could not start or was refused (it needs the right to administer the network).
        Unavailable,
        /// Its answer is not a ruleset.
        Unreadable,
    };
    Kind kind = Kind::Unavailable;
    std::string message;
};

/// The status for `ports` (UDP) from the JSON of `nft -j list ruleset`.
[[nodiscard]] std::expected<FirewallStatus, FirewallError> firewall_status_of(std::string_view ruleset,
                                                                              std::span<const std::uint16_t> ports);

/// The status for `ports` of this machine's ruleset. Blocks while `nft` runs; any thread.
[[nodiscard]] std::expected<FirewallStatus, FirewallError> firewall_status(std::span<const std::uint16_t> ports);

}  // namespace vellumtide::platform::windows
