#pragma once
// Start with the user's session (the per-user Run value), whether the running executable is the installed
// copy, and where the running executable is.

#include "vellumtide/windows/registry.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop {

/// The running executable's path (the target of /proc/self/exe); none when it cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> running_executable();

namespace install {

/// Reads an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

/// True when `executable` lies in a Program Files folder named by "ProgramFiles", "ProgramW6432" or
/// "ProgramFiles(x86)", or else in the "InstallDir" that the installer records under HKEY_LOCAL_MACHINE
/// "Software\Vellumtide". Folders compare as lower-cased text ending in one separator.
[[nodiscard]] bool is_installed_copy(const std::filesystem::path& executable,
                                     const platform::windows::Registry& registry, const EnvLookup& env);
/// `is_installed_copy` of the running executable and this process's environment; false when the path is unknown.
[[nodiscard]] bool running_installed_copy(const platform::windows::Registry& registry);

}  // namespace install

namespace startup {

inline constexpr std::string_view run_value_name = "Vellumtide";
inline constexpr std::string_view autostart_file_name = "vellumtide-desktop.desktop";

/// Why a desktop entry (autostart, menu, shortcut) was not written or removed; the words name the file.
struct EntryError {
    enum class Kind {
        Unrepresentable,  // the program's path can't go into an entry (it holds a line break)
        Unwritable,       // the entry or its folder could not be made or written
        Unremovable,      // the entry is there and could not be removed
    };
    Kind kind = Kind::Unwritable;
    std::string message;
    bool operator==(const EntryError&) const = default;
};

/// The Run value's data: the executable's path between double quotes, a space, "--minimized".
[[nodiscard]] std::string run_command(const std::filesystem::path& executable);
/// Writes or removes the Run value of `executable` (the Run key is opened, never created); removing a value
/// that is not there succeeds.
[[nodiscard]] std::expected<void, platform::windows::RegistryError> set_run_value(
    const platform::windows::Registry& registry, bool write, const std::filesystem::path& executable);
/// Where this system starts programs with the user's session: "autostart/vellumtide-desktop.desktop" in
/// $XDG_CONFIG_HOME, else in $HOME/.config; none without either.
[[nodiscard]] std::optional<std::filesystem::path> autostart_entry_path();
/// The autostart entry's text: an application entry whose Exec line runs `executable` with "--minimized", the
/// path quoted and escaped as desktop entries want; none for a path the format cannot carry (a line break).
[[nodiscard]] std::optional<std::string> autostart_entry(const std::filesystem::path& executable);
/// The quoted Exec value that runs `executable`; none for a path the format cannot carry (a line break).
[[nodiscard]] std::optional<std::string> exec_field(const std::filesystem::path& executable);
/// The program's own entry, as the desktop's menu and a desktop shortcut show it: it starts `executable`.
[[nodiscard]] std::optional<std::string> program_entry(const std::filesystem::path& executable);
/// Writes (through a temporary file and a rename) or removes the autostart entry at `entry`; removing an entry
/// that is not there succeeds.
[[nodiscard]] std::expected<void, EntryError> set_autostart_entry(const std::filesystem::path& entry, bool write,
                                                                const std::filesystem::path& executable);
/// Writes or removes both ways this program starts with the session: the Run value of `executable` (skipped
/// without a registry) and the autostart entry, which is what this system acts on. The texts of the steps that
/// failed; empty when all went.
[[nodiscard]] std::vector<std::string> set_start_with_session(const platform::windows::Registry* registry,
                                                              bool write, const std::filesystem::path& executable);
/// Whether this process keeps starting with the user's session in step with the user's choice: the program's
/// entry makes one, on only for the default data folder, and hands it to the preferences (as `qml_part`).
class Management {
public:
    explicit Management(bool enabled) : m_enabled(enabled) {}

    [[nodiscard]] bool enabled() const { return m_enabled; }
    /// While management is on, writes or removes the Run value of the running executable and, as this system
    /// starts programs with the session, its autostart entry (WARN "can't change starting with Windows" on
    /// either failure); otherwise nothing.
    void set_enabled(const platform::windows::Registry& registry, bool enabled) const;

private:
    bool m_enabled;
};

/// The name the program's `Management` is handed to the QML engine under.
inline constexpr const char* qml_part = "vellumtide.startup";
/// A stored choice as it is; without one, whether this is the installed copy.
[[nodiscard]] bool resolve_setting(std::optional<bool> stored, const platform::windows::Registry& registry);

}  // namespace startup

}  // namespace vellumtide::desktop
