/*
 * Fills a frame with a dark background and a centred card asking the user to start the webcam on
 * their phone. render trims the phone's name, paints the background itself and copies in a
 * finished card, which build_card draws in layers: rounded box, mark, text. One card is kept for
 * the whole process behind a mutex and rebuilt when the frame size or trimmed name changes, so
 * repeated calls cost little more than the copies. Pixels are four bytes in blue, green, red,
 * alpha order.
 */
#include "vellumtide/vcam/placeholder.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

namespace vellumtide::vcam::placeholder {
namespace {

struct Rgb {
    float r, g, b;
};
constexpr Rgb background{17, 19, 24};
constexpr Rgb card_fill{25, 28, 35};
constexpr Rgb card_border{39, 44, 54};
constexpr Rgb mark_tile{138, 81, 0};
constexpr Rgb mark_stroke{255, 255, 255};
constexpr std::uint32_t prompt_colour = 0xF2F0EC;
constexpr std::uint32_t label_colour = 0x9399A6;
constexpr std::string_view prompt_lead = "Start the webcam on ";
constexpr std::string_view prompt_no_name = "Start the webcam on your phone";
constexpr std::string_view label_text = "Vellumtide Camera";

std::atomic<std::uint64_t> built_count{0};

float roundf_away(float v) { return std::round(v); }
// The comparison is negated so that NaN fails it as well as zero and negative input; casting NaN
// or -1 to unsigned would be undefined. Other values lose their fraction.
std::uint32_t to_size(float v) {
    if (!(v > 0)) return 0;
    return static_cast<std::uint32_t>(v);
}
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

/// The scalar starting at `i` and its length; a bad byte is one unit of U+FFFD.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    if (len == 1) return {c, 1};
    // Keeps the payload bits of the lead byte: for a length of 2 the mask is 0x1F, so C3 A9 gives
    // 3, then 3 << 6 | 0x29, which is 0xE9.
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto n = static_cast<unsigned char>(s[i + k]);
        if ((n & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (n & 0x3F);
    }
    return {cp, len};
}

float segment_distance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    // Clamping the projection to 0..1 measures to the nearer end once the point lies beyond the
    // segment, which gives strokes round caps. A segment of zero length takes t as 0.
    float t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    const float cx = ax + t * dx - px, cy = ay + t * dy - py;
    return std::sqrt(cx * cx + cy * cy);
}

// Blends a rounded tile with a line drawing into the n by n square at mx, ty. The box must be
// painted first, since the tile's edge mixes with the pixels already there, and mx and ty must lie
// within the card or the subtractions for cols and rows would wrap.
void draw_mark(PlaceholderCard& card, std::uint32_t n, std::uint32_t mx, std::uint32_t ty) {
    const float nf = static_cast<float>(n);
    const float q = 0.28f * nf;
    // The drawing lives on a 24-unit grid scaled to 62% of the tile and centred in it: n of 52
    // gives u of about 1.34 and o of 9.88.
    const float u = 0.62f * nf / 24.0f;
    const float o = (nf - 0.62f * nf) / 2.0f;
    const float w = std::max(1.8f * u, 1.4f) / 2.0f;
    struct Seg {
        float ax, ay, bx, by;
    };
    // Corners of a hexagon in grid units, the first repeated so that six consecutive pairs close
    // the outline; the seventh segment is a bar across its middle.
    const float pts[7][2] = {{12, 2.5f}, {20.2f, 7.25f}, {20.2f, 16.75f}, {12, 21.5f}, {3.8f, 16.75f}, {3.8f, 7.25f}, {12, 2.5f}};
    Seg segs[7];
    for (int k = 0; k < 6; ++k)
        segs[k] = {o + pts[k][0] * u, o + pts[k][1] * u, o + pts[k + 1][0] * u, o + pts[k + 1][1] * u};
    segs[6] = {o + 9 * u, o + 12 * u, o + 15 * u, o + 12 * u};
    const std::uint32_t cols = std::min(n, card.width - mx), rows = std::min(n, card.height - ty);
    for (std::uint32_t j = 0; j < rows; ++j) {
        for (std::uint32_t i = 0; i < cols; ++i) {
            // Sixteen samples per pixel smooth both shapes. With 8 samples inside the tile and 2
            // of those on a stroke, alpha is 0.5 and mix is 0.25.
            int inside = 0, on_stroke = 0;
            for (int k = 0; k < 4; ++k) {
                for (int l = 0; l < 4; ++l) {
                    const float x = static_cast<float>(i) + (static_cast<float>(k) + 0.5f) / 4.0f;
                    const float y = static_cast<float>(j) + (static_cast<float>(l) + 0.5f) / 4.0f;
                    const float ex = x - std::clamp(x, q, nf - q), ey = y - std::clamp(y, q, nf - q);
                    if (ex * ex + ey * ey > q * q) continue;
                    ++inside;
                    for (const Seg& s : segs) {
                        if (segment_distance(x, y, s.ax, s.ay, s.bx, s.by) <= w) {
                            ++on_stroke;
                            break;
                        }
                    }
                }
            }
            if (inside == 0) continue;
            const float alpha = static_cast<float>(inside) / 16.0f;
            const float mix = static_cast<float>(on_stroke) / static_cast<float>(inside);
            std::uint8_t* px = card.pixels.data() + (std::size_t{ty + j} * card.width + mx + i) * 4;
            const float colour[3] = {mix * mark_stroke.b + (1 - mix) * mark_tile.b, mix * mark_stroke.g + (1 - mix) * mark_tile.g,
                                     mix * mark_stroke.r + (1 - mix) * mark_tile.r};
            for (int ch = 0; ch < 3; ++ch) px[ch] = channel(alpha * colour[ch] + (1 - alpha) * px[ch]);
        }
    }
}

struct Cache {
    std::mutex lock;
    std::optional<PlaceholderCard> card;
};
Cache& cache() {
    // Goes with the library when it unloads, which happens only once no object of it is left.
    static Cache c;
    return c;
}

}  // namespace

std::string trim_name(std::string_view name) {
    // These starting values make an empty or all-white name end with begin not below end, hence an
    // empty result. Inner spaces stay, and a malformed byte counts as visible: two spaces, Ana and
    // a space give begin 2 and end 5.
    std::size_t begin = name.size(), end = 0;
    for (std::size_t i = 0; i < name.size();) {
        auto [cp, len] = decode_at(name, i);
        if (!is_white_space(cp)) {
            if (begin == name.size()) begin = i;
            end = i + len;
        }
        i += len;
    }
    if (begin >= end) return {};
    return std::string(name.substr(begin, end - begin));
}

std::uint64_t cards_built() { return built_count.load(); }

// Sizes follow the frame height: 720 rows give c of 1 and a card 208 high, 1080 rows give 1.5. The
// name is used as passed; render trims it first so that its cache compares equal names as equal.
PlaceholderCard build_card(std::uint32_t W, std::uint32_t H, std::string_view name) {
    built_count.fetch_add(1);
    PlaceholderCard card;
    card.name = std::string(name);
    card.frame_width = W;
    card.frame_height = H;
    const std::string prompt = name.empty() ? std::string(prompt_no_name) : std::string(prompt_lead) + std::string(name);
    auto font = load_font();
    const float c = std::clamp(static_cast<float>(H) / 720.0f, 0.45f, 1.6f);
    const float sp = std::clamp(22 * c, 12.0f, 38.0f);
    const float sl = std::clamp(14 * c, 10.0f, 24.0f);
    float text_width = 260;
    if (font) {
        text_width = std::max(std::ceil(layout_text(*font, prompt, sp).width), std::ceil(layout_text(*font, label_text, sl).width));
    }
    const auto max_w = static_cast<float>(std::max<std::int64_t>(1, std::int64_t{W} - 16));
    const float cw = std::min(std::max(roundf_away(360 * c), text_width + 2 * roundf_away(44 * c)), max_w);
    const auto lo = static_cast<float>(std::min<std::uint32_t>(96, H));
    const auto hi = static_cast<float>(std::max<std::int64_t>(1, std::int64_t{H} - 16));
    // Frames under 112 rows: the upper bound wins, so the card stays inside the frame.
    const float ch = std::min(std::max(roundf_away(208 * c), lo), hi);
    card.width = std::max<std::uint32_t>(1, to_size(cw));
    card.height = std::max<std::uint32_t>(1, to_size(ch));
    card.x = W > card.width ? (W - card.width) / 2 : 0;
    card.y = H > card.height ? (H - card.height) / 2 : 0;
    card.scale = c;
    card.prompt_size = sp;
    card.label_size = sl;
    card.pixels.assign(std::size_t{card.width} * card.height * 4, 0);

    const auto fw = static_cast<float>(card.width), fh = static_cast<float>(card.height);
    // The radius stays within half of either side because std::clamp below needs its lower bound r
    // to be no greater than fw - r and fh - r.
    const float r = std::min({std::clamp(20 * c, 8.0f, 32.0f), fw / 2, fh / 2});
    card.radius = to_size(r);
    for (std::uint32_t j = 0; j < card.height; ++j) {
        for (std::uint32_t i = 0; i < card.width; ++i) {
            const float px = static_cast<float>(i) + 0.5f, py = static_cast<float>(j) + 0.5f;
            const float dx = px - std::clamp(px, r, fw - r), dy = py - std::clamp(py, r, fh - r);
            // Signed distance to the rounded outline, negative inside. Coverage a fades across the
            // pixel at the edge, while the fill f begins 0.6 inside and is full at 1.6, leaving a
            // border about one pixel wide.
            const float d = std::sqrt(dx * dx + dy * dy) - r;
            const float a = std::clamp(0.5f - d, 0.0f, 1.0f), f = std::clamp(-0.6f - d, 0.0f, 1.0f);
            auto mix = [&](float fill, float border, float bg) { return channel(a * (f * fill + (1 - f) * border) + (1 - a) * bg); };
            std::uint8_t* out = card.pixels.data() + (std::size_t{j} * card.width + i) * 4;
            out[0] = mix(card_fill.b, card_border.b, background.b);
            out[1] = mix(card_fill.g, card_border.g, background.g);
            out[2] = mix(card_fill.r, card_border.r, background.r);
            out[3] = 255;
        }
    }

    const std::uint32_t n = std::min({std::max<std::uint32_t>(to_size(roundf_away(52 * c)), 24), card.height / 2, 88u});
    const std::uint32_t mx = card.width > n ? (card.width - n) / 2 : 0;
    // Height of mark, gaps and both text lines, used to centre them as a group. At c of 1 it is 52
    // + 18 + 22 + 8 + 14 = 114, so a card 208 high puts the mark at 47.
    const auto block = static_cast<std::uint32_t>(n + roundf_away(18 * c) + roundf_away(sp) + roundf_away(8 * c) + roundf_away(sl));
    const std::uint32_t ty = block > card.height ? 0 : (card.height - block) / 2;
    card.mark_size = n;
    card.mark_top = ty;
    if (card.height / 2 >= 1 && n > 0) draw_mark(card, n, mx, ty);

    // Continuing those numbers, b1 is 47 + 52 + 16 + 18 = 133 and b2 is 133 + 10 + 12 = 155.
    const float b1 = static_cast<float>(ty + n) + roundf_away(16 * c) + roundf_away(0.82f * sp);
    const float b2 = b1 + roundf_away(10 * c) + roundf_away(0.85f * sl);
    card.prompt_baseline = static_cast<std::int32_t>(b1);
    card.label_baseline = static_cast<std::int32_t>(b2);
    if (font) {
        draw_text(*font, card.pixels, card.width, card.height, b1, sp, prompt, prompt_colour);
        draw_text(*font, card.pixels, card.width, card.height, b2, sl, label_text, label_colour);
    }
    return card;
}

void render(std::span<std::uint8_t> frame, std::uint32_t W, std::uint32_t H, std::string_view phone_name) {
    if (W == 0 || H == 0 || frame.size() / 4 / W < H) return;
    const std::size_t pixels = std::size_t{W} * H;
    // The same colour as background, in byte order. The card's corners are blended against that
    // constant, so they would show as an outline if the two differed.
    const std::uint8_t bg[4] = {0x18, 0x13, 0x11, 0xFF};
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(frame.data() + i * 4, bg, 4);
    const std::string name = trim_name(phone_name);
    Cache& c = cache();
    // Held until the copy is done, because card refers into the cache and another call could
    // replace it.
    std::lock_guard guard(c.lock);
    if (!c.card || c.card->frame_width != W || c.card->frame_height != H || c.card->name != name) {
        // Frees the old pixels before new ones are allocated, and leaves the cache empty if the
        // build throws.
        c.card.reset();
        c.card = build_card(W, H, name);
    }
    const PlaceholderCard& card = *c.card;
    if (card.y >= H || card.x >= W) return;
    const std::uint32_t rows = std::min(card.height, H - card.y), cols = std::min(card.width, W - card.x);
    for (std::uint32_t j = 0; j < rows; ++j)
        std::memcpy(frame.data() + (std::size_t{card.y + j} * W + card.x) * 4, card.pixels.data() + std::size_t{j} * card.width * 4,
                    std::size_t{cols} * 4);
}

}  // namespace vellumtide::vcam::placeholder
