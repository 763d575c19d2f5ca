/*
 * Picks one seed colour for an image, or none when the image is too grey. Border bands are
 * trimmed, the remaining pixels are quantized, and each resulting colour is scored by chroma, tone
 * and share. The hue with the strongest weighted neighbourhood wins, and the seed is the Oklab
 * average of the colours near it. Very small inputs take their most colourful pixel instead.
 * Shrinking an image is a separate step that the caller runs, and pixels are row by row
 * throughout.
 */
#include "vellumtide/core/palette/image_seed.hpp"

#include "palette/hct.hpp"
#include "palette/quantizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace vellumtide::core::palette {

namespace {

constexpr std::size_t max_quantized = 128;

int max_channel(Colour c) { return std::max({red(c), green(c), blue(c)}); }
int min_channel(Colour c) { return std::min({red(c), green(c), blue(c)}); }
int spread(Colour c) { return max_channel(c) - min_channel(c); }

// Shortest way round the hue circle, 0 to 180: 350 and 10 differ by 340, which gives 20.
double circular_distance(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// The most colourful pixel that is neither near black nor near white; the first one wins ties.
std::optional<Colour> most_colourful(std::span<const Colour> pixels)
{
    std::optional<Colour> best;
    double best_chroma = 0.0;
    for (const Colour raw : pixels) {
        // Drops everything above the low 24 bits, so the returned colour is plain RGB.
        const Colour c = raw & 0xFFFFFFu;
        const double chroma = hct_from_colour(c).chroma;
        const double lstar = lstar_from_colour(c);
        if (chroma < 8.0 || lstar < 5.0 || lstar > 95.0) {
            continue;
        }
        if (!best || chroma > best_chroma) {
            best = c;
            best_chroma = chroma;
        }
    }
    return best;
}

// A view of the image's pixels with the trimmed bounds.
struct Frame {
    std::span<const Colour> pixels;
    std::size_t width;
    std::size_t top, bottom, left, right; // bottom and right exclusive

    // Takes coordinates of the whole image, not of the trimmed area, since the row stride stays
    // the full width.
    Colour at(std::size_t x, std::size_t y) const { return pixels[y * width + x] & 0xFFFFFFu; }
};

// Whether a line (row or column) looks like a frame around the picture rather than part of it.
bool is_border_line(const std::vector<Colour>& line, Colour centre)
{
    const std::size_t n = line.size();
    if (n == 0) {
        return false;
    }
    // Compares in integers without dividing: of 10 pixels, 9 reach 85 % (900 >= 850) and 8 do not.
    const auto at_least = [n](std::size_t count, std::size_t percent) { return count * 100 >= percent * n; };

    const std::size_t dark = static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](Colour c) { return max_channel(c) < 19; }));
    // A dark line counts only when the centre is not dark too; otherwise the edges of a night
    // picture would be cut away. The white test below has the same condition.
    if (at_least(dark, 85) && max_channel(centre) > 18) {
        return true;
    }
    const std::size_t white = static_cast<std::size_t>(std::count_if(
        line.begin(), line.end(), [](Colour c) { return min_channel(c) > 241 && spread(c) < 13; }));
    if (at_least(white, 85) && (min_channel(centre) < 242 || spread(centre) > 12)) {
        return true;
    }
    // The middle pixel stands for the whole line. A line is flat when 92 % of it lies within 8 of
    // that pixel in each channel, and it must also differ from the centre by more than 23 in at
    // least one channel.
    const Colour middle = line[n / 2];
    const auto close_to_middle = [middle](Colour c) {
        return std::abs(red(c) - red(middle)) <= 8 && std::abs(green(c) - green(middle)) <= 8 &&
               std::abs(blue(c) - blue(middle)) <= 8;
    };
    const std::size_t flat = static_cast<std::size_t>(std::count_if(line.begin(), line.end(), close_to_middle));
    const bool differs_from_centre = std::abs(red(middle) - red(centre)) > 23 ||
                                     std::abs(green(middle) - green(centre)) > 23 ||
                                     std::abs(blue(middle) - blue(centre)) > 23;
    return at_least(flat, 92) && differs_from_centre;
}

// Averages the middle half of each dimension; for 8 by 8 pixels that is rows and columns 2 to 5.
// The fallback needs at least one pixel.
Colour centre_colour(std::span<const Colour> pixels, std::size_t w, std::size_t h)
{
    std::uint64_t r = 0, g = 0, b = 0, n = 0;
    for (std::size_t y = h / 4; y < 3 * h / 4; ++y) {
        for (std::size_t x = w / 4; x < 3 * w / 4; ++x) {
            const Colour c = pixels[y * w + x];
            r += static_cast<std::uint64_t>(red(c));
            g += static_cast<std::uint64_t>(green(c));
            b += static_cast<std::uint64_t>(blue(c));
            ++n;
        }
    }
    if (n == 0) {
        return pixels[0] & 0xFFFFFFu;
    }
    return rgb(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

// Cuts dark, white or flat bands off the edges, at most 22 % of a side from each edge, keeping at least four rows
// and four columns.
Frame trim_borders(std::span<const Colour> pixels, std::size_t w, std::size_t h)
{
    Frame f{pixels, w, 0, h, 0, w};
    if (w < 8 || h < 8) {
        return f;
    }
    const Colour centre = centre_colour(pixels, w, h);
    // Whole lines, rounded down: 100 rows allow 22 to be cut from each end, 8 rows allow 1.
    const std::size_t row_limit = 22 * h / 100;
    const std::size_t column_limit = 22 * w / 100;
    std::vector<Colour> line;
    const auto row_is_border = [&](std::size_t y) {
        line.clear();
        for (std::size_t x = 0; x < w; ++x) {
            line.push_back(f.at(x, y));
        }
        return is_border_line(line, centre);
    };
    // Reads only the rows left after trimming top and bottom, so rows must be trimmed first.
    // Pixels of a dark band above the picture would otherwise count in every column and could hide
    // a white band at the side.
    const auto column_is_border = [&](std::size_t x) {
        line.clear();
        for (std::size_t y = f.top; y < f.bottom; ++y) {
            line.push_back(f.at(x, y));
        }
        return is_border_line(line, centre);
    };

    // Stops at the first line that is not a border, so a band further in stays.
    while (f.top < row_limit && row_is_border(f.top)) {
        ++f.top;
    }
    if (f.bottom - f.top > 4) {
        // h - f.bottom is the number of rows already cut from the bottom.
        while (h - f.bottom < row_limit && f.bottom - f.top > 4 && row_is_border(f.bottom - 1)) {
            --f.bottom;
        }
    }
    while (f.left < column_limit && column_is_border(f.left)) {
        ++f.left;
    }
    while (w - f.right < column_limit && f.right - f.left > 4 && column_is_border(f.right - 1)) {
        --f.right;
    }
    return f;
}

// Zero below 6, rising to 1 at 30 and then levelling off towards 1.35, so very vivid colours gain
// little more. Chroma 18 gives 0.5^0.85, about 0.55.
double chroma_weight(double chroma)
{
    if (chroma < 6.0) {
        return 0.0;
    }
    if (chroma < 30.0) {
        return std::pow((chroma - 6.0) / 24.0, 0.85);
    }
    return 1.0 + 0.35 * std::tanh((chroma - 30.0) / 25.0);
}

// Full weight from 18 to 82, falling to 0.35 at 5 and 0.4 at 94, and dropping straight to zero
// outside those two limits.
double tone_weight(double lstar)
{
    if (lstar < 5.0 || lstar > 94.0) {
        return 0.0;
    }
    if (lstar < 18.0) {
        return 0.35 + 0.65 * (lstar - 5.0) / 13.0;
    }
    if (lstar <= 82.0) {
        return 1.0;
    }
    return 0.4 + 0.6 * (94.0 - lstar) / 12.0;
}

// share is the colour's fraction of the counted samples, 0 to 1. A score of 0 excludes a colour
// from choosing the hue and from the final average, but its share still counts in the greyness
// checks.
struct Candidate {
    Colour colour;
    double hue;
    double chroma;
    double lstar;
    double share;
    double score;
};

// Works on 0 to 1, unlike linearize in the shared colour maths, which returns 0 to 100.
double srgb_to_linear_unit(int channel)
{
    const double v = channel / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Negative values, which out-of-gamut colours produce, take the linear branch and so never reach
// pow, where they would give NaN.
double linear_unit_to_srgb(double v)
{
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

} // namespace

// Each matrix row of the first step adds up to 1, so a grey has equal cone responses and comes out
// with a and b at practically zero.
Oklab oklab_from_colour(Colour c)
{
    // Björn Ottosson's Oklab (2020): linear sRGB to cone responses, cube root, then to L, a, b.
    const double r = srgb_to_linear_unit(red(c));
    const double g = srgb_to_linear_unit(green(c));
    const double b = srgb_to_linear_unit(blue(c));
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Runs the steps of oklab_from_colour backwards, with cubes undoing the cube roots. An Oklab value
// can lie outside sRGB, so each channel is clamped before the conversion to int.
Colour oklab_to_rgb(const Oklab& lab)
{
    const double l_ = lab.l + 0.3963377774 * lab.a + 0.2158037573 * lab.b;
    const double m_ = lab.l - 0.1055613458 * lab.a - 0.0638541728 * lab.b;
    const double s_ = lab.l - 0.0894841775 * lab.a - 1.2914855480 * lab.b;
    const double l = l_ * l_ * l_;
    const double m = m_ * m_ * m_;
    const double s = s_ * s_ * s_;
    const std::array<double, 3> linear = {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
                                          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
                                          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
    std::array<int, 3> channels{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double encoded = linear_unit_to_srgb(linear[i]);
        channels[i] = static_cast<int>(std::clamp(std::round(encoded * 255.0), 0.0, 255.0));
    }
    return rgb(channels[0], channels[1], channels[2]);
}

// With no dimensions given, the pixels are treated as a near-square image: 30 pixels become 5
// columns by 6 rows. Up to s - 1 pixels at the end fall outside that shape and are ignored by the
// clustering.
std::optional<Colour> seed_from_pixels(std::span<const Colour> pixels)
{
    if (pixels.empty()) {
        return std::nullopt;
    }
    const std::size_t count = pixels.size();
    std::size_t s = static_cast<std::size_t>(std::sqrt(static_cast<double>(count)));
    // The square root goes through double and may be off for large counts; the two loops settle on
    // the exact integer root.
    while (s * s > count) {
        --s;
    }
    while ((s + 1) * (s + 1) <= count) {
        ++s;
    }
    if (s > 3) {
        return image_seed(pixels, s, count / s);
    }
    return most_colourful(pixels);
}

std::optional<Colour> image_seed(std::span<const Colour> pixels, std::size_t w, std::size_t h)
{
    const std::size_t n = pixels.size();
    // Dividing avoids the overflow that w * h could have: 100 pixels at width 10 hold 10 rows, so
    // a height of 11 is rejected. Surplus pixels are accepted.
    if (n == 0 || w == 0 || h == 0 || n / w < h) {
        return std::nullopt;
    }
    if (w < 4 || h < 4 || n < 16) {
        return most_colourful(pixels);
    }

    const Frame f = trim_borders(pixels, w, h);
    const std::size_t fw = f.right - f.left;
    const std::size_t fh = f.bottom - f.top;
    std::vector<Colour> samples;
    samples.reserve(2 * fw * fh);
    for (std::size_t y = 0; y < fh; ++y) {
        // Pixels outside the outer tenth on every side are added twice, so the middle of the
        // picture weighs double; hence the reserve of twice the area. Below 10 rows or columns the
        // tenth rounds to 0 and that direction has no outer part.
        const bool inner_row = y >= fh / 10 && y < fh - fh / 10;
        for (std::size_t x = 0; x < fw; ++x) {
            const Colour c = f.at(f.left + x, f.top + y);
            // Near-black and near-white pixels are left out of the total as well, so later shares
            // are fractions of what remains.
            if (max_channel(c) <= 13 || (min_channel(c) >= 245 && spread(c) <= 9)) {
                continue;
            }
            samples.push_back(c);
            if (inner_row && x >= fw / 10 && x < fw - fw / 10) {
                samples.push_back(c);
            }
        }
    }

    std::vector<QuantizedColour> quantized = quantize_celebi(samples, max_quantized);
    double total = 0.0;
    for (const QuantizedColour& q : quantized) {
        total += static_cast<double>(q.population);
    }
    // If every pixel was skipped there is nothing to divide by, and the image has no seed.
    if (quantized.empty() || total <= 0.0) {
        return std::nullopt;
    }
    // A fixed order keeps the sums and the tie-breaks below independent of the order in which the
    // quantizer returns its colours.
    std::sort(quantized.begin(), quantized.end(),
              [](const QuantizedColour& a, const QuantizedColour& b) { return a.colour < b.colour; });

    std::vector<Candidate> candidates;
    candidates.reserve(quantized.size());
    for (const QuantizedColour& q : quantized) {
        const Hct hct = hct_from_colour(q.colour);
        const double lstar = lstar_from_colour(q.colour);
        const double share = static_cast<double>(q.population) / total;
        candidates.push_back(
            {q.colour, hct.hue, hct.chroma, lstar, share, chroma_weight(hct.chroma) * share * tone_weight(lstar)});
    }

    double colourful_share = 0.0;
    double mean_chroma = 0.0;
    for (const Candidate& c : candidates) {
        if (c.chroma >= 8.0 && c.lstar >= 6.0 && c.lstar <= 94.0) {
            colourful_share += c.share;
        }
        mean_chroma += c.chroma * c.share;
    }
    if (colourful_share < 0.06) {
        return std::nullopt;
    }
    if (mean_chroma < 5.5) {
        // A mostly grey image still has a seed when its colour gathers around one hue.
        double dominant = 0.0;
        // The windows are 30 degrees wide but only 10 apart, so a group of hues is not split by a
        // window edge. Hue 355 counts for centres 340, 350, 0 and 10.
        for (int centre = 0; centre < 360; centre += 10) {
            double sum = 0.0;
            for (const Candidate& c : candidates) {
                if (c.chroma >= 14.0 && circular_distance(c.hue, centre) <= 15.0) {
                    sum += c.share;
                }
            }
            dominant = std::max(dominant, sum);
        }
        if (dominant < 0.08) {
            return std::nullopt;
        }
    }

    std::optional<double> chosen;
    double best_strength = 0.0;
    // Tries every whole degree. Support is the plain share within 20 degrees and must reach 3 %,
    // so a tiny vivid spot cannot win; strength adds up scores that fade with distance, to about
    // 0.61 at 15 degrees. On equal strength the lowest hue stays.
    for (int x = 0; x < 360; ++x) {
        double support = 0.0;
        double strength = 0.0;
        for (const Candidate& c : candidates) {
            if (c.score <= 0.0) {
                continue;
            }
            const double d = circular_distance(c.hue, x);
            if (d <= 20.0) {
                support += c.share;
            }
            if (d <= 45.0) {
                strength += c.score * std::exp(-0.5 * (d / 15.0) * (d / 15.0));
            }
        }
        if (support >= 0.03 && (!chosen || strength > best_strength)) {
            chosen = x;
            best_strength = strength;
        }
    }
    // No hue had enough support, so the best single colour supplies it. With >=, the last one in
    // colour order wins a tie.
    if (!chosen) {
        const Candidate* top = nullptr;
        for (const Candidate& c : candidates) {
            if (c.score > 0.0 && (top == nullptr || c.score >= top->score)) {
                top = &c;
            }
        }
        if (top == nullptr) {
            return std::nullopt;
        }
        chosen = top->hue;
    }

    // Averages in Oklab, where a and b are plain coordinates, so hues on both sides of 0 degrees
    // mix correctly, which averaging the angles would not do.
    Oklab sum{};
    double weight = 0.0;
    for (const Candidate& c : candidates) {
        if (c.score <= 0.0) {
            continue;
        }
        const double d = circular_distance(c.hue, *chosen);
        // This limit is wider than the 20 degrees used for support, so a hue chosen by support has
        // at least one scored colour in reach and the weight is above zero.
        if (d > 22.0) {
            continue;
        }
        const double w_c = c.score * std::exp(-0.5 * (d / 12.0) * (d / 12.0));
        const Oklab lab = oklab_from_colour(c.colour);
        sum.l += w_c * lab.l;
        sum.a += w_c * lab.a;
        sum.b += w_c * lab.b;
        weight += w_c;
    }
    if (weight <= 0.0) {
        return std::nullopt;
    }
    const Colour seed = oklab_to_rgb({sum.l / weight, sum.a / weight, sum.b / weight});
    // Mixing can dull the colours, so the finished seed has to show enough chroma of its own.
    if (hct_from_colour(seed).chroma < 6.0) {
        return std::nullopt;
    }
    return seed;
}

// Shrinks by averaging blocks of source pixels until the longer side is 112, and returns an empty
// image for a zero side or too few pixels. An image already small enough is copied as it is, with
// surplus pixels dropped.
Image downsample(std::span<const Colour> pixels, std::size_t width, std::size_t height)
{
    constexpr std::size_t longest = 112;
    if (width == 0 || height == 0 || pixels.size() / width < height) {
        return {};
    }
    const std::size_t larger = std::max(width, height);
    if (larger <= longest) {
        return {width, height, std::vector<Colour>(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(width * height))};
    }
    const auto scaled = [&](std::size_t side) {
        // 4000 by 3000 becomes 112 by 84. A side of 10 beside 4000 rounds to 0 and is raised to 1.
        const double exact = static_cast<double>(side) * static_cast<double>(longest) / static_cast<double>(larger);
        return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(exact)));
    };
    Image out{scaled(width), scaled(height), {}};
    out.pixels.reserve(out.width * out.height);
    const auto span_of = [](std::size_t i, std::size_t source, std::size_t target) {
        // Neighbouring blocks meet without gap or overlap: going from 200 to 112, the first covers
        // 0 to 1 and the second 1 to 3, ends exclusive. Each block holds at least one pixel, so
        // the division by n below is defined.
        const std::size_t begin = i * source / target;
        const std::size_t end = std::min(source, std::max(begin + 1, (i + 1) * source / target));
        return std::pair{begin, end};
    };
    for (std::size_t y = 0; y < out.height; ++y) {
        const auto [y0, y1] = span_of(y, height, out.height);
        for (std::size_t x = 0; x < out.width; ++x) {
            const auto [x0, x1] = span_of(x, width, out.width);
            std::uint64_t r = 0, g = 0, b = 0;
            for (std::size_t sy = y0; sy < y1; ++sy) {
                for (std::size_t sx = x0; sx < x1; ++sx) {
                    const Colour c = pixels[sy * width + sx];
                    r += static_cast<std::uint64_t>(red(c));
                    g += static_cast<std::uint64_t>(green(c));
                    b += static_cast<std::uint64_t>(blue(c));
                }
            }
            const std::uint64_t n = (y1 - y0) * (x1 - x0);
            out.pixels.push_back(rgb(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)));
        }
    }
    return out;
}

} // namespace vellumtide::core::palette
