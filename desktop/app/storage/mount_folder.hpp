#pragma once
// Where a phone's storage is mounted below the data folder, and whether it is mounted now (as the kernel's mount
// table says): for what opens the folder without running the mounts.

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::desktop::phone_storage {

/// Why a phone's storage folder is not there, or its storage is not mounted in it; the words are the ones shown
/// or logged.
struct MountError {
    enum class Kind {
        Unavailable,  // the phone is not paired, or there is no data folder
        Folder,       // the folder could not be made; the system's text
        Setup,        // the file system could not be set up
        Mount,        // the kernel refused the mount (no /dev/fuse)
    };
    Kind kind = Kind::Folder;
    std::string message;
    bool operator==(const MountError&) const = default;
};

namespace detail {

inline char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

}  // namespace detail

/// The folder a phone's storage shows in, named after the phone: characters no file manager takes (controls
/// and < > : " / \ | ? *) become spaces, white space runs become one space, trailing dots and spaces go, at
/// most 64 characters are kept; "Phone" when nothing is left; a name a file system reserves (CON, PRN, AUX, NUL,
/// COM0-9, LPT0-9 before the first dot, in any case) gets " phone" after it.
[[nodiscard]] inline std::string folder_name(std::string_view name) {
    namespace utf8 = platform::encoding::utf8;
    // A byte that starts no valid sequence stands for U+FFFD.
    std::u32string text;
    for (const char32_t c : utf8::Scalars(name)) {
        const bool refused = utf8::is_control(c) || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
        text.push_back(refused ? U' ' : c);
    }
    std::u32string joined;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && utf8::is_white_space(text[i])) ++i;
        std::size_t end = i;
        while (end < text.size() && !utf8::is_white_space(text[end])) ++end;
        if (end > i) {
            if (!joined.empty()) joined += U' ';
            joined.append(text, i, end - i);
        }
        i = end;
    }
    while (!joined.empty() && (joined.back() == U'.' || joined.back() == U' ')) joined.pop_back();
    if (joined.size() > 64) joined.resize(64);
    if (joined.empty()) return "Phone";
    std::u32string stem = joined.substr(0, joined.find(U'.'));
    for (auto& c : stem) c = detail::ascii_lower(c);
    const bool reserved = stem == U"con" || stem == U"prn" || stem == U"aux" || stem == U"nul" ||
                          (stem.size() == 4 && (stem.starts_with(U"com") || stem.starts_with(U"lpt")) && stem[3] >= U'0' &&
                           stem[3] <= U'9');
    std::string out;
    for (const char32_t c : joined) utf8::append_scalar(out, c);
    return out + (reserved ? " phone" : "");
}

/// The folder names of the paired phones (id, the phone's own name), in order: phones whose names fold to the
/// same folder (ASCII letters without regard to case) each get their short id in parentheses after it.
[[nodiscard]] inline std::map<protocol::DeviceId, std::string> folder_names(
    const std::vector<std::pair<protocol::DeviceId, std::string>>& phones) {
    std::vector<std::string> names;
    std::vector<std::string> folded;
    for (const auto& [id, name] : phones) {
        names.push_back(folder_name(name));
        std::string lowered = names.back();
        for (auto& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        folded.push_back(std::move(lowered));
    }
    std::map<protocol::DeviceId, std::string> out;
    for (std::size_t i = 0; i < phones.size(); ++i) {
        bool clash = false;
        for (std::size_t k = 0; k < phones.size() && !clash; ++k)
            clash = k != i && phones[k].first != phones[i].first && folded[k] == folded[i];
        out[phones[i].first] = clash ? names[i] + " (" + phones[i].first.short_form() + ")" : names[i];
    }
    return out;
}

/// Where the phone's storage is mounted: <data folder>/phone-storage/<its folder name>.
[[nodiscard]] inline std::filesystem::path mount_folder(const std::filesystem::path& data_dir, std::string_view folder) {
    return data_dir / "phone-storage" / std::string(folder);
}

/// The folder a phone's storage opens in (`phones` as for `folder_names`): where it is mounted, or else the
/// same folder made as an ordinary empty one, which shows nothing until the phone's storage is mounted there.
/// `Unavailable`, "Phone storage folder is not available", for a phone that is not paired; `Folder` with the
/// system's text when the folder cannot be made.
[[nodiscard]] inline std::expected<std::filesystem::path, MountError> storage_folder(
    const std::filesystem::path& data_dir, const std::vector<std::pair<protocol::DeviceId, std::string>>& phones,
    const protocol::DeviceId& phone) {
    const auto names = folder_names(phones);
    const auto name = names.find(phone);
    if (name == names.end() || data_dir.empty())
        return std::unexpected(MountError{MountError::Kind::Unavailable, "Phone storage folder is not available"});
    auto folder = mount_folder(data_dir, name->second);
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) return std::unexpected(MountError{MountError::Kind::Folder, error.message()});
        // Both folders are the data folder's own: open to the user alone.
        for (const auto& made : {folder.parent_path(), folder})
            std::filesystem::permissions(made, std::filesystem::perms::owner_all, error);
    }
    return folder;
}

}  // namespace vellumtide::desktop::phone_storage
