/*
 * Converts window keys to and from text, works out the display size to ask for, and splits long
 * text into pieces. The functions keep no state and can be called in any order. Parsing accepts
 * looser spellings than `WindowKey::text` writes, so text from elsewhere should be parsed and
 * written again before it is compared as a string.
 */
#include "mirror/window_key.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace vellumtide::desktop::mirror {

std::string WindowKey::text() const { return device.to_string() + "/" + std::to_string(window); }

std::optional<WindowKey> parse_window_key(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string id(text.substr(0, slash));
    // Only the id is trimmed; a blank around the number makes the parse fail.
    const auto first = id.find_first_not_of(" \t\r\n");
    const auto last = id.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    id = id.substr(first, last - first + 1);
    std::ranges::transform(id, id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto device = protocol::DeviceId::from_str(id);
    if (!device) return std::nullopt;
    std::string_view number = text.substr(slash + 1);
    // One plus is dropped; a second one, or a minus, then fails the digit test.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty() || !std::isdigit(static_cast<unsigned char>(number.front()))) return std::nullopt;
    std::uint32_t window = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), window);
    // `from_chars` reports 4294967296 as out of range, and stopping early means trailing
    // characters, as in "7x". Leading zeros pass, so "007" gives window 7.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return WindowKey{*device, window};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> resize_target(std::uint32_t width, std::uint32_t height) {
    if (width < 120 || height < 120) return std::nullopt;
    constexpr std::uint64_t longest = 1920;
    // Worked in 64 bits because both the doubling and the product with 1920 can exceed 32.
    std::uint64_t w = std::min<std::uint64_t>(std::uint64_t{width} * 2, std::numeric_limits<std::uint32_t>::max());
    std::uint64_t h = std::min<std::uint64_t>(std::uint64_t{height} * 2, std::numeric_limits<std::uint32_t>::max());
    const std::uint64_t larger = std::max(w, h);
    if (larger > longest) {
        // 1100 × 700 doubles to 2200 × 1400 and becomes 1920 × 1221, which `fit` evens to 1220.
        w = w * longest / larger;
        h = h * longest / larger;
    }
    const auto fit = [](std::uint64_t v) -> std::uint32_t {
        // The minimum wins over the shape: 2000 × 120 scales to 1920 × 115 and is returned as 1920
        // × 240.
        if (v < 240) return 240;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(v & ~std::uint64_t{1}, 4096));
    };
    return std::pair{fit(w), fit(h)};
}

std::vector<std::string> text_pieces(std::string_view text) {
    constexpr std::size_t limit = 4096;
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + limit);
        // Back to the start of a character: continuation bytes are 10xxxxxx.
        while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        // A run of continuation bytes as long as the limit steps back all the way to `start`;
        // cutting at the limit instead keeps the loop moving.
        if (end == start) end = std::min(text.size(), start + limit);
        out.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

}  // namespace vellumtide::desktop::mirror
