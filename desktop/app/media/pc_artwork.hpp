#pragma once
// The artwork of this PC's tracks: from memory, from the files earlier runs kept in the data folder's
// "cache/art", from the picture the player names, or from another track of the same album; a track without any
// is tried a bounded number of times. Used on the players' watcher thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vellumtide::desktop::media {

/// A track's artwork: PNG or JPEG bytes of at most `max_pc_art_bytes`, named by their FNV-1a hash (`art_key_of`).
struct PcArtwork {
    std::string key;
    std::vector<std::uint8_t> bytes;
    /// The file of the artwork folder that holds these bytes; none without a folder or when it can't be written.
    std::optional<std::filesystem::path> file;
    bool operator==(const PcArtwork&) const = default;
};

/// What names a track: the player (its bus name without the instance part) and the track's own texts.
struct PcTrack {
    std::string app_id;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    bool operator==(const PcTrack&) const = default;
};

/// A track without a picture of its own is tried this many times, then left alone.
inline constexpr std::uint8_t pc_art_tries = 8;
/// Either map of the cache is emptied when it grows past this many entries.
inline constexpr std::size_t max_pc_art_entries = 32;
/// The most track and album files the artwork folder keeps; the least recently used go first.
inline constexpr std::size_t max_pc_art_files = 64;

/// The track's key: the player, then each text as None or Some("…") (backslash, quote and control characters
/// escaped), joined by U+0001, so that an absent text and an empty one differ.
[[nodiscard]] std::string pc_track_key(const PcTrack& track);
/// The album's key: the player, the trimmed artist and the trimmed album; none when the album is blank.
[[nodiscard]] std::optional<std::string> pc_album_key(const PcTrack& track);
/// "pc-track-<16 hex digits>.img" and "pc-album-<16 hex digits>.img": the FNV-1a hash of the key.
[[nodiscard]] std::string pc_track_file_name(std::string_view track_key);
[[nodiscard]] std::string pc_album_file_name(std::string_view album_key);

class PcArtCache {
public:
    /// Over the artwork folder (`data_dir` / "cache" / "art"); without one the artwork lives in memory only.
    explicit PcArtCache(std::optional<std::filesystem::path> folder);

    /// The track's artwork: kept in memory, else its track file, else the picture the player names (`picture`,
    /// a file already found allowed; none when it names none), else its album's, in memory or in the album file.
    /// A picture found is written as the track's and the album's file; the track's picture is read again only
    /// when the player names another or the file changed. A track with no picture is tried at most
    /// `pc_art_tries` times.
    [[nodiscard]] std::optional<PcArtwork> track_art(const PcTrack& track,
                                                     const std::optional<std::filesystem::path>& picture);
    /// Whether one of `tracks` (shown without artwork) may still get some by trying again: it was tried, found
    /// nothing, and has tries left.
    [[nodiscard]] bool art_pending(std::span<const PcTrack> tracks) const;
    /// The album file of `album_key`; none without a folder.
    [[nodiscard]] std::optional<std::filesystem::path> album_art_path(std::string_view album_key) const;

private:
    /// A picture by its path, size and time.
    using Stamp = std::tuple<std::filesystem::path, std::uintmax_t, std::filesystem::file_time_type>;
    struct Track {
        std::optional<PcArtwork> artwork;
        std::uint8_t attempts = 0;
        /// The player's picture last read for the track: read again only once it changed, as a player that
        /// names one file for every track writes the new track's picture after naming it.
        std::optional<Stamp> picture;
    };

    [[nodiscard]] std::optional<std::filesystem::path> track_art_path(std::string_view track_key) const;
    /// The file's artwork, when it holds some; a file found is marked as just used.
    [[nodiscard]] std::optional<PcArtwork> read_kept(const std::filesystem::path& file) const;
    /// Writes the artwork as `file` and lets the oldest files past the bound go. Whether it was written.
    bool keep(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) const;

    std::optional<std::filesystem::path> m_folder;
    std::map<std::string, Track> m_tracks;
    std::map<std::string, PcArtwork> m_albums;
};

}  // namespace vellumtide::desktop::media
