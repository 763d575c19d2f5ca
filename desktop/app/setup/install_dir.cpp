#include "setup/install_dir.hpp"
#include "setup/package.hpp"

#include "base/i18n.hpp"
#include "base/os_text.hpp"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <system_error>

namespace vellumtide::desktop::setup {
namespace {

namespace fs = std::filesystem;
namespace win = platform::windows;

constexpr std::string_view text_not_on_drive = "Choose a folder on one of this PC's drives.";
constexpr std::string_view text_too_long = "That folder's path is too long. Choose one closer to the top of a drive.";
constexpr std::string_view text_not_fixed = "Choose a folder on a drive inside this PC, not a USB or network drive.";
constexpr std::string_view text_unsafe_fs =
    "That drive can't keep the app's files safe (it isn't NTFS). Choose another drive.";
constexpr std::string_view text_cant_use = "Setup can't use that folder. Choose another one.";
constexpr std::string_view text_file_there = "There's a file named %1 there. Choose another place.";
constexpr std::string_view text_folder_there = "There's already a %1 folder there with files in it. Choose another place.";

// File systems that live on another machine or pass through a user's process: not a drive inside this PC.
constexpr long remote_types[] = {0x6969 /* NFS */,      0x517B /* SMB */,        static_cast<long>(0xFF534D42) /* CIFS */,
                                 static_cast<long>(0xFE534D42) /* SMB2 */, 0x65735546 /* FUSE */, 0x01021997 /* 9P */,
                                 0x5346414F /* AFS */,  0x73757245 /* CODA */,   0x564c /* NCP */};
// File systems without owners and modes: anybody may change what lies there.
constexpr long unsafe_types[] = {0x4d44 /* FAT */, 0x2011BAB0 /* exFAT */, 0x9660 /* ISO 9660 */, 0x15013346 /* UDF */,
                                 0x5346544e /* NTFS through ntfs-3g without modes */};

std::string folder_text(const fs::path& p) {
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

/// The nearest folder of `path` that exists (the path itself included).
std::optional<fs::path> nearest_existing(fs::path path) {
    while (true) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return path;
        if (!path.has_relative_path()) return std::nullopt;
        path = path.parent_path();
    }
}

}  // namespace

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    };
}

fs::path default_install_dir(const EnvLookup& env) {
    auto base = env("ProgramW6432");
    if (!base) base = env("ProgramFiles");
    return fs::path(base ? *base : std::string("/opt")) / product_folder_name;
}

fs::path install_dir_for(const fs::path& picked) {
    const fs::path folder = fs::path(folder_text(picked));
    if (ascii_lower(folder.filename().string()) == ascii_lower(product_folder_name)) return folder;
    return folder / product_folder_name;
}

bool same_folder(const fs::path& a, const fs::path& b) { return ascii_lower(folder_text(a)) == ascii_lower(folder_text(b)); }

std::variant<ChosenDir, std::string> check_install_dir(const fs::path& picked, const Translate& translate) {
    const auto refuse = [&](std::string_view text) {
        const std::string args[] = {std::string(product_folder_name)};
        return std::variant<ChosenDir, std::string>(i18n::fill_args(translate ? translate(text) : std::string(text), args));
    };
    if (!picked.is_absolute()) return refuse(text_not_on_drive);
    const fs::path dir = install_dir_for(picked.lexically_normal());
    if (dir.string().size() > longest_install_dir) return refuse(text_too_long);
    const auto existing = nearest_existing(dir);
    struct statfs volume {};
    if (!existing || ::statfs(existing->c_str(), &volume) != 0) return refuse(text_unsafe_fs);
    for (const long type : remote_types)
        if (static_cast<long>(volume.f_type) == type) return refuse(text_not_fixed);
    for (const long type : unsafe_types)
        if (static_cast<long>(volume.f_type) == type) return refuse(text_unsafe_fs);
    // A link anywhere on the way could point the install somewhere else later.
    for (fs::path part = dir;; part = part.parent_path()) {
        struct stat st {};
        if (::lstat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse(text_cant_use);
        if (!part.has_relative_path()) break;
    }
    std::error_code ec;
    fs::directory_iterator listing(dir, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory) {
            struct stat st {};
            if (::lstat(dir.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return refuse(text_file_there);
            return refuse(text_cant_use);
        }
    } else if (listing != fs::directory_iterator()) {
        return refuse(text_folder_there);
    }
    return ChosenDir{dir, admin_only(dir)};
}

bool admin_only(const fs::path& install_dir) {
    for (fs::path part = fs::path(folder_text(install_dir)).parent_path();; part = part.parent_path()) {
        struct stat st {};
        if (::lstat(part.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) return false;
            if (st.st_uid != 0) return false;
            if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
        }
        if (!part.has_relative_path()) break;
    }
    return true;
}

std::optional<InstalledApp> installed_app(const win::Registry& registry) {
    auto folder = win::read_hklm_string(registry, uninstall_key, "InstallLocation");
    if (!folder || folder->empty()) return std::nullopt;
    auto version = win::read_hklm_string(registry, uninstall_key, "DisplayVersion");
    struct stat st {};
    const fs::path program = fs::path(*folder) / program_file_name;
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return InstalledApp{fs::path(*folder), version ? *version : std::string()};
}

}  // namespace vellumtide::desktop::setup

namespace vellumtide::desktop::setup::package {

// Here rather than beside the installer: the setup window reads it too, and the installer is the program's own.
std::optional<std::filesystem::path> desktop_shortcut_path() {
    const auto absolute = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] != '/') return std::nullopt;
        return std::string(value);
    };
    if (const auto desktop = absolute("XDG_DESKTOP_DIR")) return std::filesystem::path(*desktop) / "Vellumtide.desktop";
    if (const auto home = absolute("HOME")) return std::filesystem::path(*home) / "Desktop" / "Vellumtide.desktop";
    return std::nullopt;
}

}  // namespace vellumtide::desktop::setup::package
