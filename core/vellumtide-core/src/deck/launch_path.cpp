#include "vellumtide/core/deck/launch_path.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vellumtide::core::deck {

namespace {

constexpr std::size_t max_path_bytes = 1024;
constexpr std::array<std::string_view, 4> program_endings{".exe", ".lnk", ".desktop", ".appimage"};
constexpr std::array<std::string_view, 8> shells{"sh", "bash", "dash", "fish", "tcsh", "zsh", "csh", "ksh"};
constexpr std::array<std::string_view, 6> system_dirs{"/etc", "/tmp", "/dev", "/sys", "/proc", "/var/tmp"};

/// One code point of UTF-8 at `i` (advancing it); U+FFFD for a broken sequence.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    i += length;
    return cp;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
    // Leading: skip whole code points while they are white space.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t i = start;
        if (!is_unicode_space(next_code_point(text, i))) {
            break;
        }
        start = i;
    }
    // Trailing: walk forward remembering where the last non-space code point ended.
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        const auto cp = next_code_point(text, i);
        if (!is_unicode_space(cp)) {
            end = i;
        }
    }
    return text.substr(start, end - start);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto cp = next_code_point(text, i);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            return true;
        }
    }
    return false;
}

bool has_dotdot_piece(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_separator(text[i])) {
            if (text.substr(start, i - start) == "..") {
                return true;
            }
            start = i + 1;
        }
    }
    return false;
}

bool ends_with(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

/// The directory (after its leading "/" or "~/") has an empty or a "." piece.
bool has_bad_dir_piece(std::string_view dir) {
    if (dir.empty()) {
        return false;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            const auto piece = dir.substr(start, i - start);
            if (piece.empty() || piece == ".") {
                return true;
            }
            start = i + 1;
        }
    }
    return false;
}

bool is_absolute_program(std::string_view text) {
    const bool from_home = text.starts_with("~/");
    if (!text.starts_with("/") && !from_home) {
        return false;
    }
    const auto last_slash = text.rfind('/');
    if (last_slash == 0 || (from_home && last_slash == 1)) {
        return false;
    }
    const auto dir = text.substr(0, last_slash);
    const auto name = text.substr(last_slash + 1);
    if (name.empty() || name == "." || name.find('\\') != std::string_view::npos) {
        return false;
    }
    const auto lower_name = ascii_lower(name);
    if (std::ranges::find(shells, std::string_view(lower_name)) != shells.end()) {
        return false;
    }
    if (lower_name.size() > 2 && ends_with(lower_name, ".sh")) {
        return false;
    }
    if (has_bad_dir_piece(dir.substr(from_home ? 2 : 1))) {
        return false;
    }
    for (const auto system : system_dirs) {
        if (dir == system || (dir.starts_with(system) && dir.size() > system.size() && dir[system.size()] == '/')) {
            return false;
        }
    }
    return true;
}

/// The path's folders as compared pieces: separators of both kinds, ASCII case folded (the program's home
/// system compares paths without case), "." pieces dropped.
std::vector<std::string> pieces_of(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_separator(text[i])) {
            const auto piece = text.substr(start, i - start);
            if (!piece.empty() && piece != ".") {
                pieces.push_back(ascii_lower(piece));
            }
            start = i + 1;
        }
    }
    return pieces;
}

bool inside(std::string_view path, const std::filesystem::path& folder) {
    if (folder.empty()) {
        return false;
    }
    const auto outer = pieces_of(folder.generic_string());
    const auto inner = pieces_of(path);
    return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

bool is_app_path(std::string_view path) {
    const auto text = trim(path);
    if (text.empty() || text.size() > max_path_bytes || has_control(text) || has_dotdot_piece(text)) {
        return false;
    }
    const auto lower = ascii_lower(text);
    for (const auto ending : program_endings) {
        if (ends_with(lower, ending)) {
            const std::string_view rest = std::string_view(lower).substr(0, lower.size() - ending.size());
            const auto last = rest.find_last_of("/\\");
            const auto name = last == std::string_view::npos ? rest : rest.substr(last + 1);
            return !name.empty();
        }
    }
    return is_absolute_program(text);
}

bool launch_allowed(std::string_view path, TileSource source, const LaunchContext& context) {
    if (source != TileSource::OwnDeck || !is_app_path(path)) {
        return false;
    }
    const auto text = trim(path);
    if (text.starts_with("~/") || text.starts_with("~\\")) {
        const auto expanded = context.home_dir.generic_string() + "/" + std::string(text.substr(2));
        return !inside(expanded, context.receive_dir);
    }
    return !inside(text, context.receive_dir);
}

}  // namespace vellumtide::core::deck
