/*
 * Builds transport settings from two optional strings, normally taken from environment variables.
 * Parsing starts from the default settings and overwrites a field only when its text is
 * understood, so a missing or malformed value leaves the default and reports no error. Text from
 * the environment is first checked as UTF-8, then trimmed of ASCII and Unicode white space.
 */
#include "vellumtide/p2p/types.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

namespace vellumtide::platform::p2p {
namespace {

// UTF-8 encodings of the Unicode white-space characters beyond ASCII.
constexpr std::array<std::string_view, 20> unicode_spaces{
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
    "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
    "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80", "\x0b"};

// Gives the byte length of the white space at the front; 0 means none and ends the loop in trim.
std::size_t space_prefix(std::string_view text) {
    if (text.empty()) return 0;
    const char c = text.front();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
    for (auto space : unicode_spaces) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::size_t space_suffix(std::string_view text) {
    if (text.empty()) return 0;
    // Testing the last byte alone cannot split a character, since ASCII bytes do not occur inside
    // a multi-byte UTF-8 sequence.
    if (space_prefix(text.substr(text.size() - 1)) == 1) return 1;
    for (auto space : unicode_spaces) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

std::string_view trim(std::string_view text) {
    while (std::size_t n = space_prefix(text)) text.remove_prefix(n);
    while (std::size_t n = space_suffix(text)) text.remove_suffix(n);
    return text;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length: 0xe2 shifted by 4 is 0xe, so two continuation bytes must
        // follow. A stray continuation byte gives 0 and is refused.
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (len == 0 || i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// The view points into the environment's own storage, so it must be used before the variable is
// changed.
std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !valid_utf8(value)) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

TransportTuning TransportTuning::parse(std::optional<std::string_view> congestion,
                                       std::optional<std::string_view> window_mb) {
    TransportTuning tuning;
    if (congestion) {
        std::string name(trim(*congestion));
        for (auto& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (name == "cubic") tuning.congestion = Congestion::Cubic;
        if (name == "bbr" || name == "bbr3") tuning.congestion = Congestion::Bbr3;
    }
    if (window_mb) {
        std::string_view text = trim(*window_mb);
        // from_chars does not accept a plus sign, so one is dropped: "+8" reads as 8.
        if (text.starts_with('+')) text.remove_prefix(1);
        std::uint32_t n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole text must be the number: "8MB" stops at the M and is ignored, as is a value
        // too large for 32 bits.
        const bool whole = !text.empty() && ec == std::errc{} && end == text.data() + text.size();
        if (whole && n >= 1 && n <= 1024) {
            // For 8, the stream window is 8388608 bytes and the connection window twice that,
            // 16777216.
            tuning.stream_window = n * 1024U * 1024U;
            // 1024 MiB gives 2 GiB, which still fits the 32-bit field.
            tuning.connection_window = static_cast<std::uint32_t>(std::uint64_t{n} * 2U * 1024U * 1024U);
        }
    }
    return tuning;
}

TransportTuning TransportTuning::from_env() {
    return parse(env("VELLUMTIDE_CONGESTION"), env("VELLUMTIDE_WINDOW_MB"));
}

}  // namespace vellumtide::platform::p2p
