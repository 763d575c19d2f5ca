#pragma once
// The artwork of the phones' players, kept as files in the data folder's "cache/art": one file per phone and
// art key, written when a report carries the image and found again by its key when later reports name only
// the key. Beyond the images the phone's current report uses, at most twelve stay per phone, oldest first out.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::desktop::media {

/// How many images of one phone are kept beyond those its current report uses.
inline constexpr std::size_t kept_art_per_phone = 12;

/// "<short id>-<16 hex digits of the key's 64-bit FNV-1a>.<png|jpg>": PNG by its signature, JPEG otherwise.
[[nodiscard]] std::string art_file_name(const protocol::DeviceId& phone, std::string_view art_key,
                                        std::span<const std::uint8_t> bytes);

/// The registry of written images and their folder. Any thread; one lock.
class ArtworkCache {
public:
    /// Over `folder` (made when the first image is written).
    explicit ArtworkCache(std::filesystem::path folder);

    /// Takes one report of the phone: writes the images it carries, then drops the oldest files of the phone
    /// it does not use past the bound. The file of each player that names a known key, by player id. A file
    /// that cannot be written is logged and leaves the key as it was.
    [[nodiscard]] std::map<std::string, std::filesystem::path> take(const protocol::DeviceId& phone,
                                                                   const std::vector<protocol::MediaSession>& players);
    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    std::mutex m_mutex;
    std::map<std::pair<protocol::DeviceId, std::string>, std::filesystem::path> m_files;
};

}  // namespace vellumtide::desktop::media
