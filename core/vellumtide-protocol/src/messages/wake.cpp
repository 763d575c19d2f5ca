/*
 * Brings the MAC and broadcast addresses for waking a PC into one spelling and keeps them as a
 * single line of text: MACs separated by commas, a '|', then broadcasts separated by commas.
 * Writing and reading both pass through the same clean-up, which drops unusable and repeated
 * entries and applies the limits, so the two directions agree. Without a usable MAC both end with
 * an empty result.
 */
#include "vellumtide/protocol/messages/wake.hpp"

#include "vellumtide/encoding/hex.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <algorithm>
#include <charconv>

namespace vellumtide::protocol::wake {

namespace utf8 = platform::encoding::utf8;

namespace {

// The longest dotted form has four octets of three digits and three dots: 4 * 3 + 3 = 15.
constexpr std::size_t max_broadcast_bytes = 15;

// Gives lower-case digits with colons whatever the input looked like. collect_macs() relies on
// this single spelling to find repeats by comparing strings.
std::string format_mac(const std::array<std::uint8_t, 6>& mac) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i != 0) {
            out += ':';
        }
        out += digits[mac[i] >> 4];
        out += digits[mac[i] & 0xF];
    }
    return out;
}

// Four decimal octets 0..255 separated by dots, in dotted-decimal form again; nothing otherwise.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> octets{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // A dot must follow each of the first three parts and must not follow the fourth. With
        // only three parts, i = 2 finds no dot, both sides are true and the text is refused. With
        // five parts, i = 3 still finds a dot, both sides are false, and it is refused as well.
        if ((i < 3) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        // Three digits keep the number at 999 or below, so from_chars() cannot fail here and its
        // result needs no check. Leading zeros are read as decimal: "010" is 10.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        unsigned value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        if (value > 255) {
            return std::nullopt;
        }
        octets[i] = static_cast<std::uint8_t>(value);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return octets;
}

// The dotted form of a usable broadcast address, or nothing for loopback, unspecified, multicast
// and link-local addresses and for anything that is not an IPv4 address.
std::optional<std::string> usable_broadcast(std::string_view text) {
    text = utf8::trim(text);
    if (text.size() > max_broadcast_bytes) {
        return std::nullopt;
    }
    auto ip = parse_ipv4(text);
    if (!ip) {
        return std::nullopt;
    }
    const auto& o = *ip;
    if (o[0] == 127 || (o[0] == 0 && o[1] == 0 && o[2] == 0 && o[3] == 0) || (o[0] >= 224 && o[0] <= 239) ||
        (o[0] == 169 && o[1] == 254)) {
        return std::nullopt;
    }
    // Built from the numbers and not from the text, so an octet written "001" comes out as "1" and
    // equal addresses compare equal as strings.
    return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." +
           std::to_string(o[3]);
}

// Empty pieces are kept, so "" gives one empty string and "a," gives "a" and "". collect_macs()
// drops them later, as neither address parser accepts empty text.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += items[i];
    }
    return out;
}

} // namespace

// Wants six groups of two hex digits, joined either by colons or by dashes. The separator is
// picked once for the whole text, so mixing the two leaves a group longer than two characters,
// which is refused.
std::optional<std::array<std::uint8_t, 6>> parse_mac(std::string_view text) {
    text = utf8::trim(text);
    const char separator = text.find(':') != std::string_view::npos ? ':' : '-';
    std::array<std::uint8_t, 6> mac{};
    std::size_t index = 0;
    while (true) {
        const std::size_t at = text.find(separator);
        const std::string_view part = text.substr(0, at);
        // Testing the index first stops a seventh group from being written past the end of the
        // array.
        if (index == mac.size() || part.size() != 2) {
            return std::nullopt;
        }
        const int high = platform::encoding::hex::digit_value(part[0]);
        const int low = platform::encoding::hex::digit_value(part[1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        mac[index++] = static_cast<std::uint8_t>(high * 16 + low);
        if (at == std::string_view::npos) {
            break;
        }
        text.remove_prefix(at + 1);
    }
    // The loop also ends after a last group that came too early, so fewer than six groups are
    // caught here.
    if (index != mac.size()) {
        return std::nullopt;
    }
    return mac;
}

// Builds a new value in input order and keeps the first of equal entries. Unreadable entries and
// repeats are passed over without counting towards the limits, so they cannot crowd out good ones
// further on.
PcWakeInfo collect_macs(PcWakeInfo info) {
    PcWakeInfo out;
    for (const std::string& text : info.macs) {
        if (out.macs.size() == max_macs) {
            break;
        }
        auto mac = parse_mac(text);
        if (!mac) {
            continue;
        }
        std::string formatted = format_mac(*mac);
        if (std::find(out.macs.begin(), out.macs.end(), formatted) == out.macs.end()) {
            out.macs.push_back(std::move(formatted));
        }
    }
    // A broadcast address is of no use without a MAC to wake, so none are kept in that case.
    if (out.macs.empty()) {
        return out;
    }
    for (const std::string& text : info.broadcasts) {
        if (out.broadcasts.size() == max_broadcasts) {
            break;
        }
        auto address = usable_broadcast(text);
        if (address && std::find(out.broadcasts.begin(), out.broadcasts.end(), *address) == out.broadcasts.end()) {
            out.broadcasts.push_back(std::move(*address));
        }
    }
    return out;
}

// The strict counterpart of collect_macs(): one bad entry or an overlong list fails the whole
// value, and nothing is repaired. Empty lists and repeated entries pass, as do spellings that
// collect_macs() would rewrite.
bool is_valid_wake_info(const PcWakeInfo& info) {
    if (info.macs.size() > max_macs || info.broadcasts.size() > max_broadcasts) {
        return false;
    }
    for (const std::string& mac : info.macs) {
        if (!parse_mac(mac)) {
            return false;
        }
    }
    for (const std::string& address : info.broadcasts) {
        if (!usable_broadcast(address)) {
            return false;
        }
    }
    return true;
}

// Cleans the lists first, so stored text holds only the one spelling. The bar is written even when
// no broadcast follows. With no usable MAC the result is an empty string, which parse_stored()
// reads as nothing.
std::string format_stored(const std::vector<std::string>& macs, const std::vector<std::string>& broadcasts) {
    const PcWakeInfo info = collect_macs(PcWakeInfo{macs, broadcasts});
    if (info.macs.empty()) {
        return {};
    }
    return join(info.macs) + "|" + join(info.broadcasts);
}

std::optional<PcWakeInfo> parse_stored(std::string_view text) {
    text = utf8::trim(text);
    if (text.empty()) {
        return std::nullopt;
    }
    // Text without a bar is taken as MACs alone, because substr(0, npos) returns all of it. A bar
    // with nothing behind it gives one empty broadcast, which the clean-up drops.
    const std::size_t bar = text.find('|');
    PcWakeInfo raw;
    raw.macs = split(text.substr(0, bar), ',');
    if (bar != std::string_view::npos) {
        raw.broadcasts = split(text.substr(bar + 1), ',');
    }
    PcWakeInfo info = collect_macs(std::move(raw));
    if (info.macs.empty()) {
        return std::nullopt;
    }
    return info;
}

} // namespace vellumtide::protocol::wake
