/*
 * Turns raw bytes into UTF-8 text, copying valid input whole and rebuilding the rest scalar by
 * scalar.
 */
#include "text.hpp"

#include "vellumtide/encoding/utf8.hpp"

namespace vellumtide::desktop {

std::string to_text(std::string_view raw) {
    namespace utf8 = platform::encoding::utf8;
    if (utf8::is_valid(raw)) return std::string(raw);
    std::string out;
    // U+FFFD takes three bytes, so the output can outgrow the input.
    out.reserve(raw.size() + 8);
    for (char32_t c : utf8::Scalars(raw)) utf8::append_scalar(out, c);
    return out;
}

std::string path_text(const std::filesystem::path& path) { return to_text(path.native()); }

}  // namespace vellumtide::desktop
