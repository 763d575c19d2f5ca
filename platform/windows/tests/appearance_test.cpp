/*
 * Checks the readers of four desktop settings (dark theme, animations, battery saver, toasts) and
 * the PowerShell command that registers the package. The tests that need a registry open it on a
 * temporary folder, write values where the case calls for them, and then read them back through
 * the functions under test.
 */
#include "vellumtide/windows/appearance.hpp"
#include "vellumtide/windows/package_registration.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>

namespace vellumtide::platform::windows {
namespace {

/// A 32-bit value, or the text "0" where none is given (which no 32-bit reader takes).
void set(const Registry& registry, std::string_view key, std::string_view name, std::optional<std::uint32_t> value) {
    if (value) {
        // A failed ASSERT returns from this helper only; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(registry.set_dword(Hive::CurrentUser, key, name, *value));
        return;
    }
    // Written as text, "0" tells a strict reader from a lenient one: taken as a number it would
    // turn the dark theme on.
    const std::array values{RegistryValue{std::string(name), "0"}};
    ASSERT_TRUE(registry.set_values(Hive::CurrentUser, key, values));
}

TEST(SystemAppearance, MissingValuesGiveTheDefaults) {
    TempDir dir;
    const Registry registry(dir.path());
    EXPECT_FALSE(apps_use_dark_theme(registry));
    EXPECT_FALSE(client_area_animations_off(registry));
    EXPECT_FALSE(battery_saver_on(registry));
    // Toasts are on by default, unlike the other three settings.
    EXPECT_TRUE(toasts_enabled(registry, "Vellumtide.Desktop"));
}

TEST(SystemAppearance, EachSettingFollowsItsValue) {
    struct Case {
        std::string_view key;
        std::string_view name;
        std::optional<std::uint32_t> value;
        // The expected answers of the four readers; `still` stands for animations being off. A row
        // writes one value but checks all four, so a reader that follows the wrong key fails as
        // well.
        bool dark, still, saver, toasts;
    };
    // Toasts are set per application, in a subkey named after its id. The table below holds views
    // into this string, so it has to outlive the loop.
    const std::string toast_key = std::string(notification_settings_key) + "\\Vellumtide.Desktop";
    const Case cases[] = {
        {personalize_key, apps_use_light_theme, 0u, true, false, false, true},
        {personalize_key, apps_use_light_theme, 1u, false, false, false, true},
        {personalize_key, apps_use_light_theme, std::nullopt, false, false, false, true},  // text: light
        {desktop_key, client_area_animation, 0u, false, true, false, true},
        {desktop_key, client_area_animation, 1u, false, false, false, true},
        {power_key, battery_saver, 1u, false, false, true, true},
        {power_key, battery_saver, 0u, false, false, false, true},
        {toast_key, "Enabled", 0u, false, false, false, false},
        {toast_key, "Enabled", 1u, false, false, false, true},
    };
    for (const Case& c : cases) {
        // A new folder for each row keeps the values of earlier rows out of this one.
        TempDir dir;
        const Registry registry(dir.path());
        set(registry, c.key, c.name, c.value);
        SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? std::to_string(*c.value) : "text"));
        EXPECT_EQ(apps_use_dark_theme(registry), c.dark);
        EXPECT_EQ(client_area_animations_off(registry), c.still);
        EXPECT_EQ(battery_saver_on(registry), c.saver);
        EXPECT_EQ(toasts_enabled(registry, "Vellumtide.Desktop"), c.toasts);
    }
}

TEST(PackageRegistration, TheFolderTravelsInTheEnvironmentOnly) {
    // The quotes and the space would change the meaning of the script if the path were pasted into
    // its text.
    const std::filesystem::path folder = "/opt/My \"Apps\"/Vellumtide";
    const ChildCommand command = package_registration_command(folder);
    EXPECT_EQ(command.program, "powershell.exe");
    // Fatal on a mismatch, because the lines below index up to argument 5.
    ASSERT_EQ(command.arguments.size(), 6u);
    EXPECT_EQ(command.arguments[0], "-NoProfile");
    EXPECT_EQ(command.arguments[4], "-Command");
    EXPECT_EQ(command.arguments[5],
              "try { Add-AppxPackage -Register \"$env:VELLUMTIDE_INSTDIR\\AppxManifest.xml\" -ExternalLocation "
              "$env:VELLUMTIDE_INSTDIR -ErrorAction SilentlyContinue } catch {}");
    // "Apps" occurs in the folder but not in the script, where the nearest text is "Appx", so a
    // hit means the path got into an argument.
    for (const auto& argument : command.arguments) EXPECT_EQ(argument.find("Apps"), std::string::npos) << argument;
    ASSERT_EQ(command.environment.size(), 1u);
    EXPECT_EQ(command.environment[0].first, "VELLUMTIDE_INSTDIR");
    EXPECT_EQ(command.environment[0].second, folder.string());
}

TEST(PackageRegistration, ARunIsRecordedWithItsFolder) {
    TempDir dir;
    const Registry registry(dir.path());
    // After a successful call, both the folder and the script can be read under
    // `package_registration_key`.
    ASSERT_TRUE(reregister_package(registry, "/opt/Vellumtide"));
    EXPECT_EQ(registry.get_string(Hive::CurrentUser, package_registration_key, "InstallDir"), "/opt/Vellumtide");
    EXPECT_TRUE(registry.get_string(Hive::CurrentUser, package_registration_key, "Script")->starts_with("try {"));
}

}  // namespace
}  // namespace vellumtide::platform::windows
