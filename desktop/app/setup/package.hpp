#pragma once
// The installer and the uninstaller of this system, run elevated by the setup worker and reporting through the
// progress file. The installer unpacks a package (a gzip tarball of the program's folder) into the install
// folder through a new folder and a rename, registers the copy, and writes the program's menu entry, its desktop
// shortcut when asked, the autostart entry and the "Send to" entries; the uninstaller takes all of it away again.

#include "base/send_to_error.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumtide::desktop::setup::package {

/// The installer's parameters: "/S", "/DESKTOP=0|1", "/PROGRESS=<file>", "/ADMINONLY=0|1", "/D=<folder>".
struct Parameters {
    bool desktop_shortcut = false;
    std::optional<std::filesystem::path> progress;
    std::optional<std::filesystem::path> install_dir;
};
[[nodiscard]] Parameters parse_parameters(std::span<const std::string> words);

/// What the program's entry point lends these two.
struct Hooks {
    /// Writes the "Send to" entries of the phones paired so far for `executable`.
    std::function<std::expected<void, send_to::EntriesError>(const std::filesystem::path& executable)>
        write_send_to;
    /// Removes what the running program registered for itself (start with the session, notifications, ...).
    std::function<void()> forget_registrations;
};

/// The program's menu entry and its desktop shortcut, where this user's desktop keeps them.
[[nodiscard]] std::optional<std::filesystem::path> menu_entry_path();
[[nodiscard]] std::optional<std::filesystem::path> desktop_shortcut_path();

/// Installs `package`; the process's exit code (0 on success, the error also written as an "error" line).
[[nodiscard]] int install(const std::filesystem::path& package, const Parameters& parameters, std::string_view version,
                          const Hooks& hooks);
/// Removes the copy in `install_dir` (the uninstaller's own folder) and everything the installer wrote.
[[nodiscard]] int uninstall(const std::filesystem::path& install_dir, const Parameters& parameters, const Hooks& hooks);

}  // namespace vellumtide::desktop::setup::package
