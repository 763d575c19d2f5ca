/*
 * Reduces an image to a few representative colours in two stages. Pixels are summed into a
 * cumulative RGB histogram, whose boxes are split one after another, and the mean of each final
 * box becomes a candidate colour. Those candidates then start a weighted k-means over the distinct
 * input colours, which returns colours with their pixel counts. The histogram is filled once on
 * construction and only read afterwards, so the sums of a box cost the same few lookups whatever
 * its size.
 */
#include "palette/quantizer.hpp"

#include "colour_math.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace vellumtide::core::palette {

namespace {

// --- Wu's quantizer (X. Wu, "Efficient Statistical Computations for Optimal Color Quantization", Graphics
// Gems II, 1991): cumulative moments over a 32^3 histogram (one zero plane in front of each axis), boxes cut
// where the summed squared deviation drops most, the box of largest variance cut next.

constexpr int side = 33;
constexpr std::size_t cells = side * side * side;

// Blue varies fastest, then green, then red: cell(1, 2, 3) is (1 * 33 + 2) * 33 + 3 = 1158.
constexpr std::size_t cell(int r, int g, int b)
{
    return static_cast<std::size_t>((r * side + g) * side + b);
}

enum class Axis { Red, Green, Blue };

// Bounds are histogram positions, not channel values. r0 = 4 and r1 = 6 cover positions 5 and 6,
// which hold red values 32 to 47. `volume` counts positions, not pixels.
struct Box {
    int r0 = 0, r1 = 0, g0 = 0, g1 = 0, b0 = 0, b1 = 0; // lower bounds exclusive, upper inclusive
    int volume = 0;
};

// Pixel count, channel sums and sum of squared channels of a region. Integers keep the cumulative sums and their
// differences exact (at most 2^24 pixels of 3 x 255^2 each).
struct Moment {
    std::int64_t w = 0, r = 0, g = 0, b = 0, sq = 0;

    Moment operator+(const Moment& o) const { return {w + o.w, r + o.r, g + o.g, b + o.b, sq + o.sq}; }
    Moment operator-(const Moment& o) const { return {w - o.w, r - o.r, g - o.g, b - o.b, sq - o.sq}; }
    // Sum of squared channel sums over the count: the part of the squared deviation a region's mean explains.
    double explained() const
    {
        // Converted before squaring: a channel sum can reach 2^24 x 255, whose square no longer
        // fits in 64 signed bits. The count must not be zero here.
        const double dr = static_cast<double>(r), dg = static_cast<double>(g), db = static_cast<double>(b);
        return (dr * dr + dg * dg + db * db) / static_cast<double>(w);
    }
};

class Wu {
public:
    explicit Wu(std::span<const Colour> pixels) : m_m(cells)
    {
        for (const Colour c : pixels) {
            const std::int64_t r = red(c), g = green(c), b = blue(c);
            // The top five bits select positions 1 to 32 (0 to 7 go to 1, 248 to 255 to 32), which
            // leaves plane 0 at zero for the lookups below. The sums keep the full 8-bit values,
            // so box means are not rounded to the grid.
            Moment& m = m_m[cell(static_cast<int>(r >> 3) + 1, static_cast<int>(g >> 3) + 1, static_cast<int>(b >> 3) + 1)];
            m.w += 1;
            m.r += r;
            m.g += g;
            m.b += b;
            m.sq += r * r + g * g + b * b;
        }
        // Turns the counts into cumulative sums in place. Ascending order matters: the neighbours
        // read are already cumulative while the cell itself still holds only its own pixels.
        // Adding three neighbours counts their overlaps twice, so those are subtracted and the
        // common corner is added back.
        for (int r = 1; r < side; ++r) {
            for (int g = 1; g < side; ++g) {
                for (int b = 1; b < side; ++b) {
                    m_m[cell(r, g, b)] = m_m[cell(r, g, b)] + m_m[cell(r - 1, g, b)] + m_m[cell(r, g - 1, b)] +
                                         m_m[cell(r, g, b - 1)] - m_m[cell(r - 1, g - 1, b)] -
                                         m_m[cell(r - 1, g, b - 1)] - m_m[cell(r, g - 1, b - 1)] +
                                         m_m[cell(r - 1, g - 1, b - 1)];
                }
            }
        }
    }

    // Starts from one box over the whole histogram and splits the box with the largest remaining
    // deviation until there are `max_colours` boxes or nothing is left to split. `max_colours`
    // must be at least 1, and a value of 1 yields the mean of the whole image.
    std::vector<Colour> run(std::size_t max_colours)
    {
        std::vector<Box> boxes(max_colours);
        std::vector<double> variances(max_colours);
        boxes[0] = {0, side - 1, 0, side - 1, 0, side - 1, (side - 1) * (side - 1) * (side - 1)};
        std::size_t made = 1;
        std::size_t next = 0;
        while (made < max_colours) {
            if (cut(boxes[next], boxes[made])) {
                // A box of a single position can't be cut, so it gets 0 even if its pixels differ.
                variances[next] = boxes[next].volume > 1 ? variance(boxes[next]) : 0.0;
                variances[made] = boxes[made].volume > 1 ? variance(boxes[made]) : 0.0;
                ++made;
            } else {
                // A failed cut leaves this box as it was, and 0 keeps it from being chosen again.
                // `made` doesn't advance, so the copy left in boxes[made] is overwritten by the
                // next attempt or ignored.
                variances[next] = 0.0;
            }
            next = 0;
            double largest = variances[0];
            for (std::size_t i = 1; i < made; ++i) {
                if (variances[i] > largest) {
                    largest = variances[i];
                    next = i;
                }
            }
            if (largest <= 0.0) {
                break;
            }
        }
        std::vector<Colour> colours;
        for (std::size_t i = 0; i < made; ++i) {
            const Moment m = volume(boxes[i]);
            if (m.w > 0) {
                const double w = static_cast<double>(m.w);
                colours.push_back(rgb(static_cast<int>(std::round(static_cast<double>(m.r) / w)),
                                      static_cast<int>(std::round(static_cast<double>(m.g) / w)),
                                      static_cast<int>(std::round(static_cast<double>(m.b) / w))));
            }
        }
        return colours;
    }

private:
    Moment volume(const Box& x) const
    {
        // Inclusion and exclusion over the eight corners: a corner that uses an odd number of
        // lower bounds is subtracted. Because lower bounds are exclusive, they index the
        // cumulative sums directly.
        return m_m[cell(x.r1, x.g1, x.b1)] - m_m[cell(x.r1, x.g1, x.b0)] - m_m[cell(x.r1, x.g0, x.b1)] +
               m_m[cell(x.r1, x.g0, x.b0)] - m_m[cell(x.r0, x.g1, x.b1)] + m_m[cell(x.r0, x.g1, x.b0)] +
               m_m[cell(x.r0, x.g0, x.b1)] - m_m[cell(x.r0, x.g0, x.b0)];
    }

    // The part of `x` whose coordinate on `axis` is at most `at`.
    Moment slab(const Box& x, Axis axis, int at) const
    {
        Box part = x;
        switch (axis) {
        case Axis::Red: part.r1 = at; break;
        case Axis::Green: part.g1 = at; break;
        case Axis::Blue: part.b1 = at; break;
        }
        return volume(part);
    }

    // The summed squared deviation, not divided by the count, so populous boxes tend to be cut
    // first. Two pixels with red 0 and 10 give 100 - 10^2 / 2 = 50. The box must hold a pixel;
    // `cut` keeps this true by refusing empty halves.
    double variance(const Box& x) const
    {
        const Moment m = volume(x);
        return static_cast<double>(m.sq) - m.explained();
    }

    // `at` stays -1 when no position leaves pixels on both sides.
    struct Split {
        double score = 0.0;
        int at = -1;
    };

    // The best cut of `x` across `axis` at a position in [first, last): the one whose two halves explain the most
    // squared deviation (equivalently, leave the smallest summed variance).
    Split best_split(const Box& x, Axis axis, int first, int last, const Moment& whole) const
    {
        Split best;
        for (int at = first; at < last; ++at) {
            const Moment low = slab(x, axis, at);
            if (low.w == 0) {
                continue;
            }
            // The upper half comes by subtraction, which saves a second set of lookups. For reds 0
            // and 10 split apart, the halves explain 0 + 100 against 50 for the whole.
            const Moment high = whole - low;
            if (high.w == 0) {
                continue;
            }
            const double score = low.explained() + high.explained();
            if (score > best.score) {
                best = {score, at};
            }
        }
        return best;
    }

    // Tries the three axes and splits `one` at the best position, leaving the lower part in `one`
    // and the upper part in `two`. Returns false with `one` unchanged when its pixels all share
    // one histogram position.
    bool cut(Box& one, Box& two) const
    {
        const Moment whole = volume(one);
        const Split r = best_split(one, Axis::Red, one.r0 + 1, one.r1, whole);
        const Split g = best_split(one, Axis::Green, one.g0 + 1, one.g1, whole);
        const Split b = best_split(one, Axis::Blue, one.b0 + 1, one.b1, whole);
        // Copied before `one` shrinks, so that `two` keeps the old upper bound and the bounds of
        // the other axes.
        two = one;
        if (r.score >= g.score && r.score >= b.score) {
            // Red wins ties, so if no axis has a cut, all scores are 0 and this branch catches it.
            // The other two branches need a score above red's or green's, hence a valid position.
            if (r.at < 0) {
                return false;
            }
            one.r1 = r.at;
            two.r0 = r.at;
        } else if (g.score >= r.score && g.score >= b.score) {
            one.g1 = g.at;
            two.g0 = g.at;
        } else {
            one.b1 = b.at;
            two.b0 = b.at;
        }
        one.volume = (one.r1 - one.r0) * (one.g1 - one.g0) * (one.b1 - one.b0);
        two.volume = (two.r1 - two.r0) * (two.g1 - two.g0) * (two.b1 - two.b0);
        return true;
    }

    // Raw sums while the constructor reads pixels, cumulative from then on.
    std::vector<Moment> m_m;
};

double distance_squared(const detail::Vec3& a, const detail::Vec3& b)
{
    const double dl = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
    return dl * dl + da * da + db * db;
}

} // namespace

std::ostream& operator<<(std::ostream& out, const QuantizedColour& q)
{
    return out << colour_text(q.colour) << " x" << q.population;
}

std::vector<Colour> quantize_wu(std::span<const Colour> pixels, std::size_t max_colours)
{
    // `run` writes its first box without checking, so a limit of 0 must stop here.
    if (pixels.empty() || max_colours == 0) {
        return {};
    }
    return Wu(pixels).run(max_colours);
}

std::vector<QuantizedColour> quantize_wsmeans(std::span<const Colour> pixels,
                                              std::span<const Colour> starting_clusters, std::size_t max_colours)
{
    // A point moves to a nearer cluster only when it gets closer by more than this (CIELAB units); this stops
    // points on the fence between two clusters from swapping forever.
    constexpr double min_move = 3.0;
    constexpr int max_rounds = 10;

    // Cleared of the top byte before sorting, so 0xFF102030 and 0x00102030 become neighbours and
    // count as one colour. Each run of equals then becomes one point weighted by its length: 5, 5,
    // 9 gives colours 5, 9 and weights 2, 1.
    std::vector<Colour> distinct(pixels.begin(), pixels.end());
    for (Colour& c : distinct) {
        c &= 0xFFFFFFu;
    }
    std::sort(distinct.begin(), distinct.end());
    std::vector<Colour> colours;
    std::vector<double> weights;
    for (std::size_t i = 0; i < distinct.size();) {
        std::size_t j = i;
        while (j < distinct.size() && distinct[j] == distinct[i]) {
            ++j;
        }
        colours.push_back(distinct[i]);
        weights.push_back(static_cast<double>(j - i));
        i = j;
    }
    // More clusters than distinct colours would leave some empty. Any of the three being zero ends
    // the work here.
    const std::size_t cluster_count = std::min({max_colours, colours.size(), starting_clusters.size()});
    if (cluster_count == 0) {
        return {};
    }

    std::vector<detail::Vec3> points(colours.size());
    std::transform(colours.begin(), colours.end(), points.begin(), detail::lab_from_colour);
    std::vector<detail::Vec3> centres(cluster_count);
    for (std::size_t k = 0; k < cluster_count; ++k) {
        centres[k] = detail::lab_from_colour(starting_clusters[k]);
    }

    // The first assignment takes the nearest centre with no minimum move; ties go to the lower
    // index.
    std::vector<std::size_t> owner(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < cluster_count; ++k) {
            const double d = distance_squared(points[i], centres[k]);
            if (d < best) {
                best = d;
                owner[i] = k;
            }
        }
    }

    std::vector<double> populations(cluster_count);
    std::vector<double> between(cluster_count * cluster_count);
    // Both exits come while centres and populations still match `owner`: one right after
    // averaging, the other when no point has moved since. That allows at most ten averagings and
    // nine reassignments.
    for (int round = 0;; ++round) {
        std::vector<detail::Vec3> sums(cluster_count, detail::Vec3{});
        std::fill(populations.begin(), populations.end(), 0.0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::size_t k = owner[i];
            populations[k] += weights[i];
            for (std::size_t c = 0; c < 3; ++c) {
                sums[k][c] += weights[i] * points[i][c];
            }
        }
        for (std::size_t k = 0; k < cluster_count; ++k) {
            // An empty cluster keeps its last centre, which avoids dividing by zero and lets it
            // win points back later.
            if (populations[k] > 0.0) {
                centres[k] = {sums[k][0] / populations[k], sums[k][1] / populations[k], sums[k][2] / populations[k]};
            }
        }
        if (round == max_rounds - 1) {
            break;
        }

        for (std::size_t a = 0; a < cluster_count; ++a) {
            for (std::size_t b = a; b < cluster_count; ++b) {
                between[a * cluster_count + b] = between[b * cluster_count + a] = distance_squared(centres[a], centres[b]);
            }
        }
        std::size_t moved = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::size_t current = owner[i];
            const double current_distance = distance_squared(points[i], centres[current]);
            double best = current_distance;
            std::size_t best_k = current;
            for (std::size_t k = 0; k < cluster_count; ++k) {
                // Triangle inequality: a cluster at least twice as far from ours as the point is cannot be nearer.
                if (between[current * cluster_count + k] >= 4.0 * current_distance) {
                    // Both sides are squares, so twice the distance becomes a factor of 4. A point
                    // 5 from its centre (25) skips a cluster whose centre is 10 away (100), as
                    // that one is at least 5 from the point.
                    continue;
                }
                const double d = distance_squared(points[i], centres[k]);
                if (d < best) {
                    best = d;
                    best_k = k;
                }
            }
            // The threshold is in plain distance, hence the roots. Going from 10 to 8 is not
            // enough to move, from 10 to 6 is, so a point may stay with a cluster that isn't its
            // nearest.
            if (best_k != current && std::abs(std::sqrt(best) - std::sqrt(current_distance)) > min_move) {
                owner[i] = best_k;
                ++moved;
            }
        }
        if (moved == 0) {
            break;
        }
    }

    // Different centres can convert to the same colour, so their counts are added together. The
    // map's key order also gives the sorted result.
    std::map<Colour, std::size_t> merged;
    for (std::size_t k = 0; k < cluster_count; ++k) {
        if (populations[k] > 0.0) {
            merged[detail::colour_from_lab(centres[k])] += static_cast<std::size_t>(populations[k]);
        }
    }
    std::vector<QuantizedColour> result;
    result.reserve(merged.size());
    for (const auto& [colour, population] : merged) {
        result.push_back({colour, population});
    }
    return result;
}

// Each starting colour comes from a box with at least one pixel, so there are never more of them
// than distinct colours and all are used.
std::vector<QuantizedColour> quantize_celebi(std::span<const Colour> pixels, std::size_t max_colours)
{
    const std::vector<Colour> starting = quantize_wu(pixels, max_colours);
    return quantize_wsmeans(pixels, starting, max_colours);
}

} // namespace vellumtide::core::palette
