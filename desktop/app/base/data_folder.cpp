/*
 * Picks the data folder from the environment by taking the first absolute base path; the overload
 * with parameters holds the rules, the other only feeds it.
 */
#include "base/data_folder.hpp"

#include <cstdlib>

namespace vellumtide::desktop {

std::filesystem::path default_data_dir(std::optional<std::string_view> xdg_data_home,
                                       std::optional<std::string_view> home) {
    if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/')
        return std::filesystem::path(*xdg_data_home) / data_folder_name;
    if (home && !home->empty() && home->front() == '/')
        return std::filesystem::path(*home) / ".local" / "share" / data_folder_name;
    // The error_code form does not throw, so a failed lookup falls back to /tmp.
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    return (ec ? std::filesystem::path("/tmp") : temp) / data_folder_name;
}

std::filesystem::path default_data_dir() {
    // The views point into the environment's own storage and are used up before this function
    // returns.
    auto env = [](const char* name) -> std::optional<std::string_view> {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
    };
    return default_data_dir(env("XDG_DATA_HOME"), env("HOME"));
}

}  // namespace vellumtide::desktop
