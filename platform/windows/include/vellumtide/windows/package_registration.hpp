#pragma once
// Registering the installed program's package with the system again after an update. On Windows a hidden
// PowerShell runs Add-AppxPackage with the installation folder passed in the child's environment, never on its
// command line. This platform has no PowerShell and no package registry: the stand-in builds the same command
// and records it, with the folder, in the registry stand-in, where a test or the user can see that it ran.

#include "vellumtide/windows/registry.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::platform::windows {

inline constexpr std::string_view install_dir_variable = "VELLUMTIDE_INSTDIR";
inline constexpr std::string_view package_registration_key = "Software\\Vellumtide\\Stand-ins\\PackageRegistration";

struct ChildCommand {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;  // added to the child's
};

/// "powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command <script>", the folder in
/// `VELLUMTIDE_INSTDIR` only.
[[nodiscard]] ChildCommand package_registration_command(const std::filesystem::path& install_dir);

/// Runs the re-registration: here it records the command's script and the folder under
/// `package_registration_key` ("Script", "InstallDir"). Windows ignores the outcome; the stand-in returns it.
std::expected<void, RegistryError> reregister_package(const Registry& registry,
                                                      const std::filesystem::path& install_dir);

}  // namespace vellumtide::platform::windows
