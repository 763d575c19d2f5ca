#pragma once
// The image cache's clean-up: cached message, call-log and notification images are dropped two days after
// they were written.

#include <chrono>
#include <filesystem>

namespace vellumtide::desktop::image_cache {

inline constexpr std::chrono::seconds keep_for{172'800};

/// "cache/images" in the data folder.
[[nodiscard]] std::filesystem::path folder(const std::filesystem::path& data_dir);

/// Deletes every file in `folder` last written more than 48 hours before `now` (a file dated in the future
/// stays); an unlistable folder, and files that cannot be deleted, are left alone. How many were deleted.
std::size_t sweep(const std::filesystem::path& folder,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// Runs `sweep` once on a detached unnamed worker thread; a thread that cannot start is a fatal error.
void start_sweep(const std::filesystem::path& data_dir);

}  // namespace vellumtide::desktop::image_cache
