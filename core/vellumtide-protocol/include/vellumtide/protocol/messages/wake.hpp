#pragma once
// Wake-on-LAN data of a PC: its checks, normalisation and the one-line text kept in the store.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::protocol {

/// The body of "pc.wake_info": hardware addresses and IPv4 broadcast addresses, preferred first.
struct PcWakeInfo {
    std::vector<std::string> macs;
    std::vector<std::string> broadcasts;
    bool operator==(const PcWakeInfo&) const = default;
};

namespace wake {

inline constexpr std::size_t max_macs = 8;
inline constexpr std::size_t max_broadcasts = 16;

/// The six bytes of a MAC address written with ':' or '-' separators, or nothing.
[[nodiscard]] std::optional<std::array<std::uint8_t, 6>> parse_mac(std::string_view text);
/// Normalised lists: lower-case ':' MACs and usable broadcasts, deduplicated and capped; both
/// empty when no MAC survives.
[[nodiscard]] PcWakeInfo collect_macs(PcWakeInfo info);
/// True when a received body may be kept.
[[nodiscard]] bool is_valid_wake_info(const PcWakeInfo& info);
/// "mac,mac|bcast,bcast", or the empty text when no MAC survives normalisation.
[[nodiscard]] std::string format_stored(const std::vector<std::string>& macs,
                                        const std::vector<std::string>& broadcasts);
/// Reads the stored text; nothing when no MAC address survives.
[[nodiscard]] std::optional<PcWakeInfo> parse_stored(std::string_view text);

} // namespace wake
} // namespace vellumtide::protocol
