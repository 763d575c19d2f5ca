#include "links.hpp"

#include "vellumtide/encoding/hex.hpp"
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

namespace {

/// A query value as it stands in the link: "+" is a space and "%XX" a byte; a broken escape stays as it is.
std::string query_decoded(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
            out += ' ';
        } else if (value[i] == '%' && i + 2 < value.size() && platform::encoding::hex::digit_value(value[i + 1]) >= 0 && platform::encoding::hex::digit_value(value[i + 2]) >= 0) {
            out += static_cast<char>(platform::encoding::hex::digit_value(value[i + 1]) * 16 + platform::encoding::hex::digit_value(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

/// Form encoding: letters, digits and "-._~" stay, a space is "+", every other byte "%XX".
std::string form_encoded(std::string_view value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> geo_web_link(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    std::string scheme(text.substr(0, 4));
    std::ranges::transform(scheme, scheme.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (scheme != "geo:") return std::nullopt;
    const auto rest = text.substr(4);
    const auto question = rest.find('?');
    const auto path = rest.substr(0, question);
    std::string place;
    if (question != std::string_view::npos) {
        auto query = rest.substr(question + 1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const auto pair = query.substr(0, amp);
            if (pair.starts_with("q=")) {
                place = query_decoded(pair.substr(2));
                break;
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    if (place.empty()) {
        const auto coordinates = path.substr(0, path.find(';'));
        if (coordinates.empty() || coordinates == "0,0") return std::nullopt;
        place = std::string(coordinates);
    }
    return "https://www.google.com/maps/search/?api=1&query=" + form_encoded(place);
}

}  // namespace vellumtide::desktop::links
