#pragma once
// Loading the reference vectors kept in tests/palette/data (see make_vectors.mjs there).

#include "vellumtide/core/palette/colour.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vellumtide::core::palette::test {

inline nlohmann::json load_json(const std::string& relative)
{
    std::ifstream in(std::string(VELLUMTIDE_PALETTE_TEST_DATA) + "/" + relative);
    if (!in) {
        return nullptr;
    }
    return nlohmann::json::parse(in, nullptr, false);
}

/// "#RRGGBB" or "RRGGBB" to a colour.
inline Colour parse_colour(const std::string& text)
{
    const std::string digits = text.starts_with('#') ? text.substr(1) : text;
    return static_cast<Colour>(std::strtoul(digits.c_str(), nullptr, 16));
}

/// Pixels written as one run of six hexadecimal digits each.
inline std::vector<Colour> parse_pixels(const std::string& run)
{
    std::vector<Colour> pixels;
    for (std::size_t i = 0; i + 6 <= run.size(); i += 6) {
        pixels.push_back(parse_colour(run.substr(i, 6)));
    }
    return pixels;
}

/// The largest difference of one channel between two colours.
inline int channel_distance(Colour a, Colour b)
{
    int d = 0;
    for (int shift : {16, 8, 0}) {
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    }
    return d;
}

} // namespace vellumtide::core::palette::test
