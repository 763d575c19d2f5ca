#include "vellumtide/windows/package_registration.hpp"

#include <array>

namespace vellumtide::platform::windows {

ChildCommand package_registration_command(const std::filesystem::path& install_dir) {
    // The folder stays out of the script: quotes or spaces in it cannot change what PowerShell runs.
    std::string script = "try { Add-AppxPackage -Register \"$env:VELLUMTIDE_INSTDIR\\AppxManifest.xml\""
                         " -ExternalLocation $env:VELLUMTIDE_INSTDIR -ErrorAction SilentlyContinue } catch {}";
    return ChildCommand{
        "powershell.exe",
        {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::move(script)},
        {{std::string(install_dir_variable), install_dir.string()}},
    };
}

std::expected<void, RegistryError> reregister_package(const Registry& registry,
                                                      const std::filesystem::path& install_dir) {
    const ChildCommand command = package_registration_command(install_dir);
    const std::array values{
        RegistryValue{std::string("Script"), command.arguments.back()},
        RegistryValue{std::string("InstallDir"), command.environment.front().second},
    };
    return registry.set_values(Hive::CurrentUser, package_registration_key, values);
}

}  // namespace vellumtide::platform::windows
