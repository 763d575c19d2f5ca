#include "links.hpp"

#include "vellumtide/encoding/utf8.hpp"

#include <algorithm>

namespace vellumtide::desktop::links {

bool is_link(std::string_view text) {
    namespace utf8 = platform::encoding::utf8;
    const std::string_view token = utf8::trim(text);
    if (token.empty() || token.size() > 4096) return false;
    const utf8::Scalars scalars(token);
    if (std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return utf8::is_white_space(c); })) return false;
    return token.starts_with("http://") || token.starts_with("https://") || token.starts_with("geo:");
}

}  // namespace vellumtide::desktop::links
