#include "base/links.hpp"

#include "vellumtide/encoding/utf8.hpp"

#include <algorithm>
#include <string>

namespace vellumtide::desktop::links {

bool is_link(std::string_view text) {
    namespace utf8 = platform::encoding::utf8;
    const std::string_view token = utf8::trim(text);
    if (token.empty() || token.size() > 4096) return false;
    const utf8::Scalars scalars(token);
    if (std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return utf8::is_white_space(c); })) return false;
    // Schemes are case-insensitive: "HTTPS://" is as much a link as "https://".
    std::string head(token.substr(0, 8));
    std::ranges::transform(head, head.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (head.starts_with("http://") || head.starts_with("https://")) return true;
    return head.starts_with("geo:") && token.size() > 4;
}

}  // namespace vellumtide::desktop::links
