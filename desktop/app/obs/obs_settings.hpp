#pragma once
// The OBS connection as the settings hold it: the port, and the password sealed with this user's key, opened
// here for the length of one call.

#include "obs/obs_client.hpp"

#include "vellumtide/platform/key_protector.hpp"

#include <filesystem>

namespace vellumtide::desktop::obs {

/// The connection of the settings saved in `data_dir`: the stored port (0 reads as 4455) and the password, when
/// its sealed form opens with `protector` to UTF-8 text; no password otherwise.
[[nodiscard]] Connection saved_connection(const std::filesystem::path& data_dir, const platform::KeyProtector* protector);

/// `request` with the settings saved in `data_dir` and the user's own key.
[[nodiscard]] ObsResult<void> request_with_settings(const std::filesystem::path& data_dir,
                                                                     std::string_view action,
                                                                     const Translate& translate);

}  // namespace vellumtide::desktop::obs
