#include "base/mark.hpp"

#include <algorithm>
#include <cmath>

namespace vellumtide::desktop::mark {
namespace {

// Control points in the 100 × 100 design space; the right stroke is the left one turned half a turn about
// the centre, its points in reverse order.
constexpr std::array<Point, 7> left_stroke = {
    Point{41.5f, 42.5f}, {26.f, 24.f}, {13.5f, 31.f}, {13.5f, 50.f}, {13.5f, 69.f}, {26.f, 76.f}, {41.5f, 57.5f}};
constexpr std::array<Point, 7> right_stroke = {
    Point{58.5f, 42.5f}, {74.f, 24.f}, {86.5f, 31.f}, {86.5f, 50.f}, {86.5f, 69.f}, {74.f, 76.f}, {58.5f, 57.5f}};

struct Variant {
    float inset;        // d: distance of the tile's straight edges from the border
    float radius;       // r: corner radius
    float half_width;   // of a stroke
    float dot_radius;
};
constexpr Variant large{4.f, 22.f, 5.2f, 8.2f};
constexpr Variant small{2.f, 20.f, 5.7f, 8.8f};

struct Rgb {
    float r, g, b;
};
constexpr Rgb dot_colour{255.f, 185.f, 95.f};
constexpr Rgb left_colour{255.f, 248.f, 243.f};
constexpr Rgb right_colour{255.f, 221.f, 184.f};
constexpr Rgb rim_colour{115.74f, 77.42f, 32.3f};

constexpr float sin25 = 0.42261827f;
constexpr float cos25 = 0.90630776f;

Point bezier(const Point& p0, const Point& p1, const Point& p2, const Point& p3, float t) {
    const float u = 1.f - t;
    const float a = u * u * u;
    const float b = 3.f * u * u * t;
    const float c = 3.f * u * t * t;
    const float d = t * t * t;
    return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

/// Four floats that the compiler keeps in one vector register: the distance loop below evaluates four segments
/// at once with exactly the operations a scalar walk does one by one, so every distance is the same float.
using Four = float __attribute__((vector_size(16)));

/// A stroke's 64 segments as plain arrays (start, direction, squared length), with the boxes of its runs of eight
/// segments, so a sample far from a run skips it: the strokes cover a small part of the tile and most of the 16
/// samples of a pixel are far from both. A box is widened by a whole design unit beyond the stroke's half width,
/// far more than any rounding of the distance, so the answer is the one the full walk gives.
class Stroke {
public:
    Stroke(const std::array<Point, 65>& line, float half_width) : m_half_width(half_width) {
        for (std::size_t i = 0; i < segments; ++i) {
            const Point a = line[i];
            const float dx = line[i + 1].x - a.x;
            const float dy = line[i + 1].y - a.y;
            m_ax[i / 4][i % 4] = a.x;
            m_ay[i / 4][i % 4] = a.y;
            m_dx[i / 4][i % 4] = dx;
            m_dy[i / 4][i % 4] = dy;
            m_length2[i / 4][i % 4] = dx * dx + dy * dy;
        }
        const float margin = half_width + 1.f;
        for (std::size_t run = 0; run < runs; ++run) {
            Box& box = m_boxes[run];
            box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
            for (std::size_t i = run * per_run; i <= (run + 1) * per_run; ++i) {
                box.x0 = std::min(box.x0, line[i].x - margin);
                box.y0 = std::min(box.y0, line[i].y - margin);
                box.x1 = std::max(box.x1, line[i].x + margin);
                box.y1 = std::max(box.y1, line[i].y + margin);
            }
            m_all.x0 = std::min(m_all.x0, box.x0);
            m_all.y0 = std::min(m_all.y0, box.y0);
            m_all.x1 = std::max(m_all.x1, box.x1);
            m_all.y1 = std::max(m_all.y1, box.y1);
        }
    }

    /// Whether (x, y) lies within the half width of one of the 64 segments.
    [[nodiscard]] bool covers(float x, float y) const {
        if (!m_all.contains(x, y)) return false;
        for (std::size_t run = 0; run < runs; ++run) {
            if (!m_boxes[run].contains(x, y)) continue;
            for (std::size_t group = run * per_run / 4; group < (run + 1) * per_run / 4; ++group)
                if (within(group, x, y)) return true;
        }
        return false;
    }

private:
    static constexpr std::size_t segments = 64;
    static constexpr std::size_t per_run = 8;
    static constexpr std::size_t runs = segments / per_run;

    /// Whether (x, y) lies within the half width of one of the four segments of `group`. For each: the point's
    /// projection onto the segment, clamped to its ends (the start for a segment of no length), and the distance
    /// to it.
    [[nodiscard]] bool within(std::size_t group, float x, float y) const {
        const Four zero = {0.f, 0.f, 0.f, 0.f};
        const Four one = {1.f, 1.f, 1.f, 1.f};
        const Four ax = m_ax[group];
        const Four ay = m_ay[group];
        const Four dx = m_dx[group];
        const Four dy = m_dy[group];
        const Four length2 = m_length2[group];
        Four u = ((x - ax) * dx + (y - ay) * dy) / length2;
        u = u < zero ? zero : u;
        u = one < u ? one : u;
        u = length2 != zero ? u : zero;
        const Four ex = x - (ax + u * dx);
        const Four ey = y - (ay + u * dy);
        const Four squared = ex * ex + ey * ey;
        bool hit = false;
        for (int lane = 0; lane < 4; ++lane) hit = hit || std::sqrt(squared[lane]) <= m_half_width;
        return hit;
    }

    struct Box {
        float x0, y0, x1, y1;
        [[nodiscard]] bool contains(float x, float y) const { return x0 <= x && x <= x1 && y0 <= y && y <= y1; }
    };
    std::array<Four, segments / 4> m_ax{};
    std::array<Four, segments / 4> m_ay{};
    std::array<Four, segments / 4> m_dx{};
    std::array<Four, segments / 4> m_dy{};
    std::array<Four, segments / 4> m_length2{};
    float m_half_width;
    std::array<Box, runs> m_boxes{};
    Box m_all{INFINITY, INFINITY, -INFINITY, -INFINITY};
};

std::uint8_t to_byte(float value) {
    // std::round rounds halves away from zero.
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.f, 255.f));
}

}  // namespace

std::array<Point, 65> flatten(const std::array<Point, 7>& c) {
    std::array<Point, 65> out{};
    for (int i = 0; i <= 32; ++i) out[static_cast<std::size_t>(i)] = bezier(c[0], c[1], c[2], c[3], static_cast<float>(i) / 32.f);
    for (int i = 1; i <= 32; ++i)
        out[static_cast<std::size_t>(32 + i)] = bezier(c[3], c[4], c[5], c[6], static_cast<float>(i) / 32.f);
    return out;
}

std::vector<std::uint8_t> render(std::uint32_t size) {
    if (size == 0) return {};
    const Variant v = size < 33 ? small : large;
    const float d = v.inset;
    const float r = v.radius;
    const float lo = d + r;
    const float hi = 100.f - d - r;
    const float unit = 100.f / static_cast<float>(size);
    const float rim = std::max(0.6f * unit, 1.5f);
    const Stroke left(flatten(left_stroke), v.half_width);
    const Stroke right(flatten(right_stroke), v.half_width);

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
    for (std::uint32_t row = 0; row < size; ++row) {
        for (std::uint32_t col = 0; col < size; ++col) {
            float sr = 0.f, sg = 0.f, sb = 0.f;
            int inside = 0;
            for (int k = 0; k < 4; ++k) {
                for (int l = 0; l < 4; ++l) {
                    const float x = (static_cast<float>(col) + (static_cast<float>(l) + 0.5f) * 0.25f) * unit;
                    const float y = (static_cast<float>(row) + (static_cast<float>(k) + 0.5f) * 0.25f) * unit;
                    float s = 0.f;
                    if ((lo < y && y < hi) || (lo < x && x < hi)) {
                        s = -std::min({y - d, (100.f - d) - y, x - d, (100.f - d) - x});
                    } else {
                        const float cx = std::clamp(x, lo, hi) - x;
                        const float cy = std::clamp(y, lo, hi) - y;
                        s = std::sqrt(cx * cx + cy * cy) - r;
                    }
                    if (s > 0.f) continue;
                    ++inside;
                    const float c = std::sqrt((x - 50.f) * (x - 50.f) + (y - 50.f) * (y - 50.f));
                    Rgb colour{};
                    if (c <= v.dot_radius) {
                        colour = dot_colour;
                    } else {
                        const float xr = (x - 50.f) * cos25 - (y - 50.f) * sin25 + 50.f;
                        const float yr = (x - 50.f) * sin25 + (y - 50.f) * cos25 + 50.f;
                        if (left.covers(xr, yr)) {
                            colour = left_colour;
                        } else if (right.covers(xr, yr)) {
                            colour = right_colour;
                        } else if (-s <= rim) {
                            colour = rim_colour;
                        } else {
                            const float t = std::min(c / 40.f, 1.f);
                            colour = {105.f - 61.f * t, 60.f - 38.f * t, 0.f};
                        }
                    }
                    sr += colour.r;
                    sg += colour.g;
                    sb += colour.b;
                }
            }
            if (inside == 0) continue;
            const float n = static_cast<float>(inside);
            const std::size_t at = (static_cast<std::size_t>(row) * size + col) * 4;
            pixels[at] = to_byte(sr / n);
            pixels[at + 1] = to_byte(sg / n);
            pixels[at + 2] = to_byte(sb / n);
            pixels[at + 3] = to_byte(n * 0.0625f * 255.f);
        }
    }
    return pixels;
}

}  // namespace vellumtide::desktop::mark
