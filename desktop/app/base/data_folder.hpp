#pragma once
// The data folder: where the program keeps its database, settings, logs and requests.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vellumtide::desktop {

inline constexpr std::string_view data_folder_name = "Vellumtide";

/// "<XDG_DATA_HOME>/Vellumtide" when that variable holds an absolute path, else "<HOME>/.local/share/Vellumtide";
/// when neither gives an absolute path, "Vellumtide" in the temporary folder.
[[nodiscard]] std::filesystem::path default_data_dir(std::optional<std::string_view> xdg_data_home,
                                                     std::optional<std::string_view> home);
/// `default_data_dir` of this process's environment.
[[nodiscard]] std::filesystem::path default_data_dir();

}  // namespace vellumtide::desktop
