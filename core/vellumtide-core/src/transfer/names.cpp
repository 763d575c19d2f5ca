#include "transfer/names.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include <sys/stat.h>

namespace vellumtide::core::transfer {

namespace utf8 = platform::encoding::utf8;

namespace {

constexpr std::string_view middle_dot = " \u00b7 ";
constexpr std::size_t max_name_bytes = 255;

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A character that would show a name in another order than it has ("photo\u202Egpj.exe" reads as an image).
bool is_bidi_control(char32_t c) { return protocol::messages::is_bidi_format_char(c); }

/// `text` with each character for which `replace` holds turned into "_"; bytes that are not valid UTF-8 stay.
template <typename Pred>
std::string replace_chars(std::string_view text, Pred replace) {
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    for (auto it = utf8::Scalars(text).begin(); it != utf8::Scalars(text).end(); ++it) {
        out += replace(*it) ? std::string_view("_") : text.substr(it.offset(), it.length());
        offset = it.offset() + it.length();
    }
    out += text.substr(std::min(offset, text.size()));
    return out;
}

// `name` cut to `limit` bytes between characters. Its extension stays whole while a stem of at least one
// character still fits before it: the stem gives way, as in `unique_path`.
std::string cut_keeping_extension(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return std::string(name);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0 && name.size() - dot < limit) {
        const std::string_view extension = name.substr(dot);
        const std::string_view stem = utf8::cut_bytes(name.substr(0, dot), limit - extension.size());
        if (!stem.empty()) return std::string(stem) + std::string(extension);
    }
    return std::string(utf8::cut_bytes(name, limit));
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
    std::string out = replace_chars(name, is_bidi_control);
    for (char& c : out) {
        if (c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|') c = '_';
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return "file";
    // The protocol's name check refuses exactly these names, so a name it let through is saved as it came.
    if (protocol::messages::is_reserved_device_name(out)) out.insert(out.begin(), '_');
    return out;
}

std::string file_name_from_path(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    const std::string cleaned =
        replace_chars(last, [](char32_t c) { return utf8::is_control(c) || is_bidi_control(c); });
    std::string name(utf8::trim(cleaned));
    name = cut_keeping_extension(name, max_name_bytes);
    if (name.empty() || name == "." || name == "..") return "file";
    // A name the receiver's check refuses would refuse the whole offer: clean it the way received names are.
    if (!protocol::messages::is_valid_file_name(name)) name = sanitize_file_name(name);
    if (!protocol::messages::is_valid_file_name(name)) name.insert(name.begin(), '_');
    if (!protocol::messages::is_valid_file_name(name)) return "file";
    return name;
}

std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name) {
    // Any entry takes the name, a link to nothing included: the no-replace move refuses it as well, so a
    // name free only after its link is followed would be chosen again on every retry.
    auto taken = [](const std::filesystem::path& p) {
        struct stat info {};
        return ::lstat(p.c_str(), &info) == 0;
    };
    std::filesystem::path first = folder / std::string(name);
    if (!taken(first)) return first;
    const auto dot = name.rfind('.');
    bool has_extension = dot != std::string_view::npos && dot != 0;
    for (std::uint64_t n = 2;; ++n) {
        const std::string number = " (" + std::to_string(n) + ")";
        // An extension too long to leave room for the number and a stem counts as part of the stem.
        if (has_extension && name.size() - dot + number.size() >= max_name_bytes) has_extension = false;
        const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
        std::string_view stem = has_extension ? name.substr(0, dot) : name;
        // The stem gives way, never cutting a character, so that the longer name still fits the file system.
        stem = utf8::cut_bytes(stem, max_name_bytes - number.size() - extension.size());
        std::filesystem::path candidate = folder / (std::string(stem) + number + std::string(extension));
        if (!taken(candidate)) return candidate;
    }
}

std::vector<std::string> top_level_names(std::span<const OfferFile> files) {
    std::vector<std::string> names;
    std::optional<std::string> previous;
    for (const OfferFile& file : files) {
        if (!file.folder) {
            names.push_back(file.name);
            previous.reset();
            continue;
        }
        std::string top = file.folder->substr(0, file.folder->find('/'));
        if (previous == top) continue;
        names.push_back(top);
        previous = std::move(top);
    }
    return names;
}

std::string job_title(std::span<const OfferFile> files, bool recording, std::size_t markers) {
    if (recording) {
        if (markers == 0) return "Voice recording";
        return "Voice recording" + std::string(middle_dot) + plural(markers, "marker", "markers");
    }
    const bool foldered = std::any_of(files.begin(), files.end(), [](const OfferFile& f) { return f.folder.has_value(); });
    if (foldered) return "Folder" + std::string(middle_dot) + plural(files.size(), "file", "files");
    if (files.size() == 1) return "File";
    return std::to_string(files.size()) + " files";
}

std::string files_title(std::span<const std::string> names) {
    if (names.empty()) return "Files";
    if (names.size() == 1) return names.front();
    return names.front() + " (+" + std::to_string(names.size() - 1) + " more)";
}

bool is_openable_document(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    static constexpr std::array<std::string_view, 35> kinds{
        "pdf", "txt", "md",  "rtf",  "csv", "tsv", "json", "xml", "yaml", "yml",  "doc", "docx",
        "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp",  "epub", "png", "jpg",  "jpeg", "webp",
        "gif", "bmp", "mp3", "m4a",  "wav", "flac", "ogg", "mp4", "mkv",  "mov",  "webm"};
    return std::find(kinds.begin(), kinds.end(), extension) != kinds.end();
}

std::string source_root(const std::filesystem::path& path, std::string_view folder) {
    std::size_t steps = 0;
    std::size_t start = 0;
    while (start <= folder.size()) {
        const auto slash = folder.find('/', start);
        const auto end = slash == std::string_view::npos ? folder.size() : slash;
        if (end > start) ++steps;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::filesystem::path root = path;
    for (std::size_t i = 0; i < steps && root.has_parent_path() && root.parent_path() != root; ++i) {
        root = root.parent_path();
    }
    return root.string();
}

}  // namespace vellumtide::core::transfer
