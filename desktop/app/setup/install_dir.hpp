#pragma once
// Where the program goes: the default install folder, the install folder a picked folder stands for and whether
// it is acceptable, whether only administrators can change a folder, and the installed copy as its installer
// registered it. Plain functions without state, for the setup window and its worker.

#include "vellumtide/windows/registry.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vellumtide::desktop::setup {

inline constexpr std::string_view product_folder_name = "Vellumtide";
inline constexpr std::string_view program_file_name = "vellumtide-desktop";
/// The uninstaller the installer leaves in the install folder.
inline constexpr std::string_view uninstaller_file_name = "uninstall";
/// The registration the installer writes under the machine's hive and the setup reads back.
inline constexpr std::string_view uninstall_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vellumtide";
/// The longest install folder, in UTF-8 bytes.
inline constexpr std::size_t longest_install_dir = 150;

/// Reads an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
/// This process's environment.
[[nodiscard]] EnvLookup process_env();

struct ChosenDir {
    std::filesystem::path install_dir;
    bool admin_only = false;
    bool operator==(const ChosenDir&) const = default;
};

struct InstalledApp {
    std::filesystem::path folder;
    std::string version;
    bool operator==(const InstalledApp&) const = default;
};

/// "ProgramW6432", else "ProgramFiles", else "/opt", joined with "Vellumtide".
[[nodiscard]] std::filesystem::path default_install_dir(const EnvLookup& env);
/// The picked folder itself when its last part is "Vellumtide" (any ASCII case), else that folder joined with it.
[[nodiscard]] std::filesystem::path install_dir_for(const std::filesystem::path& picked);
/// Looks a sentence up in the user's language (context "Setup").
using Translate = std::function<std::string(std::string_view)>;
/// The accepted folder, or the sentence that says why it is refused, through `translate` when given. Changes
/// nothing on disk.
[[nodiscard]] std::variant<ChosenDir, std::string> check_install_dir(const std::filesystem::path& picked,
                                                                     const Translate& translate = {});
/// Whether only the administrator can change what lies in `install_dir`: every existing folder above it is the
/// administrator's, not a link, and writable by nobody else.
[[nodiscard]] bool admin_only(const std::filesystem::path& install_dir);
/// The copy the installer registered, when its program file is there.
[[nodiscard]] std::optional<InstalledApp> installed_app(const platform::windows::Registry& registry);
/// Whether `a` and `b` name the same folder, ASCII case and a trailing separator aside.
[[nodiscard]] bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vellumtide::desktop::setup
