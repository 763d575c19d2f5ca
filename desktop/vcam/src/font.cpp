// The card's text: the embedded font parsed with FreeType, laid out by advances and drawn anti-aliased.
#include "vellumtide/vcam/placeholder.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vellumtide::vcam::placeholder {

// Generated from the font the program embeds (the build writes it).
extern const unsigned char embedded_font[];
// The array above is declared without a bound, so sizeof cannot give its length here.
extern const unsigned long embedded_font_size;

// Owns the FreeType library and the face opened from it. Pass it by reference or shared pointer: a
// copy would release the same handles twice.
class Font {
public:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    float units = 1;  // ascender - descender
    ~Font() {
        // The face goes first, since closing the library also destroys its faces. The null checks
        // let load_font drop a half-built Font.
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

namespace {

// Decodes UTF-8 into code points. A bad lead byte, a missing continuation or a cut-off sequence
// yields U+FFFD and moves on one byte, so decoding always advances: a trailing E2 82 gives two
// replacements.
std::vector<std::uint32_t> scalars_of(std::string_view s) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len != 0 && i + len <= s.size();
        // Strips the length marker from the lead byte. For C3 A9 the mask is 0x1F, leaving 3, and
        // the loop makes 3 << 6 | 0x29 = 0xE9.
        std::uint32_t cp = len <= 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto n = static_cast<unsigned char>(s[i + k]);
            ok = (n & 0xC0) == 0x80;
            cp = (cp << 6) | (n & 0x3F);
        }
        out.push_back(ok ? cp : 0xFFFD);
        i += ok ? len : 1;
    }
    return out;
}

}  // namespace

// Returns null if any step fails; the Font destructor then frees what was opened. FreeType reads
// the embedded bytes in place, so they must outlive the face.
std::shared_ptr<Font> load_font() {
    auto font = std::make_shared<Font>();
    if (FT_Init_FreeType(&font->library) != 0) return nullptr;
    if (FT_New_Memory_Face(font->library, embedded_font, static_cast<FT_Long>(embedded_font_size), 0, &font->face) != 0)
        return nullptr;
    const int units = font->face->ascender - font->face->descender;
    // Layout and drawing divide by this height, so it has to be positive.
    if (units <= 0) return nullptr;
    font->units = static_cast<float>(units);
    return font;
}

// Places glyphs along a line starting at 0, in pixels. size covers ascender to descender: with 48
// units and size 24 the scale is 0.5, so an advance of 30 moves the pen 15. Empty text gives no
// glyphs and width 0.
LaidOutText layout_text(Font& font, std::string_view text, float size) {
    LaidOutText out;
    const float s = size / font.units;
    float pen = 0;
    FT_UInt previous = 0;
    bool first = true;
    const bool kerning = FT_HAS_KERNING(font.face);
    for (std::uint32_t cp : scalars_of(text)) {
        // A character the font lacks gives index 0, which is still placed and advanced like any
        // other glyph.
        const FT_UInt glyph = FT_Get_Char_Index(font.face, cp);
        if (!first && kerning) {
            FT_Vector k{};
            // Kerning depends on the pair, so it shifts the pen before this glyph is placed.
            if (FT_Get_Kerning(font.face, previous, glyph, FT_KERNING_UNSCALED, &k) == 0) pen += s * static_cast<float>(k.x);
        }
        out.glyphs.push_back({glyph, pen});
        FT_Fixed advance = 0;
        if (FT_Get_Advance(font.face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
        pen += s * static_cast<float>(advance);
        previous = glyph;
        first = false;
    }
    out.width = pen;
    return out;
}

// Centres the text and blends it over the picture; text wider than the picture starts at the left
// edge and is clipped on the right. pixels must hold width * height * 4 bytes. Loading a glyph
// overwrites the face's slot, so one Font serves one thread at a time.
void draw_text(Font& font, std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, float baseline,
               float size, std::string_view text, std::uint32_t rgb) {
    const LaidOutText laid = layout_text(font, text, size);
    const float s = size / font.units;
    const float x0 = std::max(0.0f, (static_cast<float>(width) - laid.width) / 2);
    // Lowest byte first, matching the blue, green, red order of the pixel bytes.
    const float colour[3] = {static_cast<float>(rgb & 0xFF), static_cast<float>((rgb >> 8) & 0xFF),
                             static_cast<float>((rgb >> 16) & 0xFF)};
    // Rounds outward to whole pixels, adding the offset to the fraction alone to keep float
    // precision. Position 10.75 plus 0.5 gives 11 down and 12 up.
    auto bound = [](float position, float scaled, bool up) {
        const float whole = std::floor(position);
        const float v = (position - whole) + scaled;
        return static_cast<long>(whole) + static_cast<long>(up ? std::ceil(v) : std::floor(v));
    };
    for (const PositionedGlyph& g : laid.glyphs) {
        if (FT_Load_Glyph(font.face, g.glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
        FT_GlyphSlot slot = font.face->glyph;
        // Spaces have no outline; their advance is already in the later glyphs' positions.
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) continue;
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        if (box.xMax <= box.xMin || box.yMax <= box.yMin) continue;
        const float gx = x0 + g.x, gy = baseline;
        const long left = bound(gx, static_cast<float>(box.xMin) * s, false);
        const long right = bound(gx, static_cast<float>(box.xMax) * s, true);
        // Font y grows upward and picture y downward, hence the minus and yMax for the top. With
        // baseline 100, scale 0.5, yMax 30 and yMin -8, top is 85 and bottom 104.
        const long top = bound(gy, -static_cast<float>(box.yMax) * s, false);
        const long bottom = bound(gy, -static_cast<float>(box.yMin) * s, true);
        const long cols = right - left, rows = bottom - top;
        // The cap also keeps the coverage buffer to 16 MiB at most.
        if (cols <= 0 || rows <= 0 || cols > 4096 || rows > 4096) continue;
        // Grid point (x·s + gx − left, (gy − top) − y·s); FreeType's bitmap counts y upward from the bottom row.
        FT_Outline outline{};
        if (FT_Outline_New(font.library, slot->outline.n_points, slot->outline.n_contours, &outline) != 0) continue;
        FT_Outline_Copy(&slot->outline, &outline);
        for (int i = 0; i < outline.n_points; ++i) {
            const float x = static_cast<float>(slot->outline.points[i].x) * s + gx - static_cast<float>(left);
            const float y = static_cast<float>(bottom) - gy + static_cast<float>(slot->outline.points[i].y) * s;
            // FreeType outlines count in 64ths of a pixel, so 1.5 becomes 96.
            outline.points[i].x = static_cast<FT_Pos>(std::lround(x * 64));
            outline.points[i].y = static_cast<FT_Pos>(std::lround(y * 64));
        }
        std::vector<unsigned char> coverage(static_cast<std::size_t>(cols * rows), 0);
        FT_Bitmap bitmap{};
        bitmap.rows = static_cast<unsigned>(rows);
        bitmap.width = static_cast<unsigned>(cols);
        // A positive pitch puts the top row first in the buffer, so coverage row 0 lands on
        // picture row top.
        bitmap.pitch = static_cast<int>(cols);
        bitmap.buffer = coverage.data();
        bitmap.num_grays = 256;
        bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
        const bool drawn = FT_Outline_Get_Bitmap(font.library, &outline, &bitmap) == 0;
        // Freed before the result is tested, so a failed rendering does not leak the outline.
        FT_Outline_Done(font.library, &outline);
        if (!drawn) continue;
        for (long row = 0; row < rows; ++row) {
            const long py = top + row;
            if (py < 0 || py >= static_cast<long>(height)) continue;
            for (long col = 0; col < cols; ++col) {
                const long px = left + col;
                if (px < 0 || px >= static_cast<long>(width)) continue;
                const float k = static_cast<float>(coverage[static_cast<std::size_t>(row * cols + col)]) / 255.0f;
                if (k <= 0) continue;
                std::uint8_t* out = pixels.data() + (static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)) * 4;
                // Mixes by coverage and leaves the fourth byte alone: coverage 51 is 0.2, so
                // colour 255 over 100 gives 131.
                for (int ch = 0; ch < 3; ++ch)
                    out[ch] = static_cast<std::uint8_t>(std::clamp(std::round(k * colour[ch] + (1 - k) * out[ch]), 0.0f, 255.0f));
            }
        }
    }
}

}  // namespace vellumtide::vcam::placeholder
