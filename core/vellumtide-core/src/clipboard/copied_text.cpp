#include "vellumtide/core/clipboard/copied_text.hpp"

#include "utf8_chars.hpp"
#include "vellumtide/core/clipboard/handoff.hpp"

#include <algorithm>
#include <vector>

namespace vellumtide::core::clipboard {
namespace {

using text_chars::decode;
using text_chars::is_white_space;
using text_chars::trim;

/// Plain text up to this many characters is its own title.
constexpr std::size_t max_plain_title = 44;
/// A longer one is summed up in words up to this many characters.
constexpr std::size_t max_summary = 38;
constexpr std::string_view link_title = "Link \u00b7 ";
constexpr std::string_view file_title = "Copied file ";
constexpr std::string_view text_title = "Copied text: ";
constexpr std::string_view ellipsis = "\u2026";

/// The first line (split at line feeds) that is not blank, trimmed.
std::string_view candidate_line(std::string_view text) {
    while (true) {
        const auto feed = text.find('\n');
        const auto line = trim(text.substr(0, feed));
        if (!line.empty() || feed == std::string_view::npos) return line;
        text.remove_prefix(feed + 1);
    }
}

/// Without a quote at the start, and the same quote at the end, trimmed again.
std::string_view unquoted(std::string_view candidate) {
    if (candidate.empty() || (candidate.front() != '\'' && candidate.front() != '"')) return candidate;
    const char quote = candidate.front();
    candidate.remove_prefix(1);
    if (!candidate.empty() && candidate.back() == quote) candidate.remove_suffix(1);
    return trim(candidate);
}

bool has_white_space(std::string_view text) {
    return std::ranges::any_of(decode(text), [](const text_chars::Char& ch) { return is_white_space(ch.c); });
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// The host of an http(s) link: after the first "://", up to the next "://", '/', '?', '#' or the end.
std::string_view web_host(std::string_view link) {
    auto rest = link.substr(link.find("://") + 3);
    rest = rest.substr(0, std::min(rest.find("://"), rest.find_first_of("/?#")));
    if (rest.starts_with("www.")) rest.remove_prefix(4);
    return rest;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool looks_like_path(std::string_view c) {
    return (c.size() >= 3 && is_ascii_letter(c[0]) && c[1] == ':' && (c[2] == '\\' || c[2] == '/')) ||
           (c.size() >= 3 && c[0] == '/' && c[1] != '/') || (c.size() >= 4 && c.starts_with("\\\\")) ||
           c.starts_with("~/");
}

/// "Copied file " and the last name of a path; none when no name is left or it ends with a colon (a drive).
std::optional<CopiedTextPreview> path_preview(std::string_view candidate) {
    if (!looks_like_path(candidate)) return std::nullopt;
    auto stripped = candidate;
    while (!stripped.empty() && (stripped.back() == '/' || stripped.back() == '\\')) stripped.remove_suffix(1);
    const auto separator = stripped.find_last_of("/\\");
    const auto name = separator == std::string_view::npos ? stripped : stripped.substr(separator + 1);
    if (name.empty() || name.back() == ':') return std::nullopt;
    return CopiedTextPreview{std::string(file_title) + std::string(name), std::string(candidate)};
}

CopiedTextPreview plain_preview(std::string_view candidate) {
    std::vector<std::string_view> words;
    std::size_t word_begin = 0;
    bool in_word = false;
    for (const auto& ch : decode(candidate)) {
        if (is_white_space(ch.c)) {
            if (in_word) words.push_back(candidate.substr(word_begin, ch.begin - word_begin));
            in_word = false;
        } else if (!in_word) {
            word_begin = ch.begin;
            in_word = true;
        }
    }
    if (in_word) words.push_back(candidate.substr(word_begin));
    std::string normalised;
    std::size_t length = 0;
    for (const auto word : words) {
        if (!normalised.empty()) {
            normalised += ' ';
            ++length;
        }
        normalised += word;
        length += decode(word).size();
    }
    if (length <= max_plain_title) return CopiedTextPreview{std::move(normalised), std::nullopt};
    // The first word always goes in whole; the first later word that does not fit ends the summary.
    std::string summary(words.front());
    std::size_t summary_length = decode(words.front()).size();
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto word_length = decode(words[i]).size();
        if (summary_length + 1 + word_length > max_summary) break;
        summary += ' ';
        summary += words[i];
        summary_length += 1 + word_length;
    }
    return CopiedTextPreview{std::string(text_title) + summary + std::string(ellipsis), std::move(normalised)};
}

}  // namespace

CopiedTextPreview copied_text_preview(std::string_view text) {
    const auto candidate = unquoted(candidate_line(text));
    const auto chars = decode(candidate);
    const auto prefix_end = chars.size() > 8 ? chars[8].begin : candidate.size();
    const auto prefix = ascii_lower(candidate.substr(0, prefix_end));
    const bool link = (prefix.starts_with("http://") || prefix.starts_with("https://") || prefix.starts_with("geo:")) &&
                      !has_white_space(candidate);
    if (link && prefix.starts_with("geo:")) {
        auto [title, subtitle] = handoff::link_preview(candidate, std::nullopt);
        return CopiedTextPreview{std::move(title), std::move(subtitle)};
    }
    if (link) {
        if (const auto host = web_host(candidate); !host.empty())
            return CopiedTextPreview{std::string(link_title) + std::string(host), std::string(candidate)};
    }
    if (auto path = path_preview(candidate)) return std::move(*path);
    return plain_preview(candidate);
}

}  // namespace vellumtide::core::clipboard
