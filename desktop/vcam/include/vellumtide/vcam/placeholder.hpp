#pragma once
// The card the camera shows while no phone sends video: a dark frame, a rounded card with the product mark,
// "Start the webcam on <phone>" and "Vellumtide Camera", laid out for the frame's size and cached.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::vcam::placeholder {

inline constexpr std::uint32_t frame_background = 0xFF111318;

struct PlaceholderCard {
    std::string name;
    std::uint32_t frame_width = 0, frame_height = 0;
    std::uint32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    // Layout figures, kept for checks.
    float scale = 0;
    std::uint32_t radius = 0, mark_size = 0, mark_top = 0;
    std::int32_t prompt_baseline = 0, label_baseline = 0;
    float prompt_size = 0, label_size = 0;
};

/// Draws the placeholder into the first W·H·4 bytes of `frame`; nothing for a zero size or a short buffer.
void render(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height, std::string_view phone_name);
/// Lays out and draws one card for a frame size and an already trimmed name.
[[nodiscard]] PlaceholderCard build_card(std::uint32_t width, std::uint32_t height, std::string_view name);
/// The name with Unicode white space removed at both ends.
[[nodiscard]] std::string trim_name(std::string_view name);
/// How many cards were built so far (the cache's misses).
[[nodiscard]] std::uint64_t cards_built();

class Font;
struct PositionedGlyph {
    std::uint32_t glyph = 0;
    float x = 0;
};
struct LaidOutText {
    std::vector<PositionedGlyph> glyphs;
    float width = 0;
};
/// The embedded font, parsed afresh; null when it cannot be.
[[nodiscard]] std::shared_ptr<Font> load_font();
[[nodiscard]] LaidOutText layout_text(Font& font, std::string_view text, float size);
/// Draws the text centred horizontally on the baseline into BGRA card pixels, clipped to the card.
void draw_text(Font& font, std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, float baseline,
               float size, std::string_view text, std::uint32_t rgb);

}  // namespace vellumtide::vcam::placeholder
