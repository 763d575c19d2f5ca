#pragma once
// Where a phone's storage is mounted below the data folder, and whether it is mounted now (as the kernel's mount
// table says): for what opens the folder without running the mounts.

#include "vellumtide/protocol/device_id.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vellumtide::desktop::phone_storage {

[[nodiscard]] inline std::filesystem::path mount_folder(const std::filesystem::path& data_dir,
                                                        const protocol::DeviceId& phone) {
    return data_dir / "phone-storage" / phone.short_form();
}

/// The mount points below `base` that /proc/self/mountinfo lists.
[[nodiscard]] inline std::vector<std::filesystem::path> mounted_below(const std::filesystem::path& base) {
    std::vector<std::filesystem::path> found;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    const std::string prefix = base.string() + "/";
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        // The kernel writes a space in a path as \040.
        std::string decoded;
        for (std::size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        if (decoded.starts_with(prefix)) found.emplace_back(decoded);
    }
    return found;
}

/// Whether a file system is mounted at `folder` now.
[[nodiscard]] inline bool is_mounted(const std::filesystem::path& folder) {
    const auto points = mounted_below(folder.parent_path());
    return std::ranges::find(points, folder) != points.end();
}

}  // namespace vellumtide::desktop::phone_storage
