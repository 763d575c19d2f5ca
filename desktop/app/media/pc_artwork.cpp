/*
 * Finds pictures for the tracks of this PC's players and keeps them for later. `track_art` asks
 * the cheaper sources first: the maps in memory, the track's file in the folder, the picture the
 * player names, and last the album's picture. A picture newly read is written by `keep` under
 * names hashed from the track and album keys, and `read_kept` brings such files back. Failed tries
 * are counted per track, and `art_pending` reads those counts. The maps have no lock, so calls
 * must stay on one thread.
 */
#include "media/pc_artwork.hpp"

#include "media/pc_players.hpp"

#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"
#include "base/os_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::desktop::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view track_prefix = "pc-track-";
constexpr std::string_view album_prefix = "pc-album-";
constexpr std::string_view file_suffix = ".img";

// 64-bit FNV-1a, padded to 16 digits because `is_kept_file` goes by the length of the name.
// Without the cast to a byte, a signed char above 0x7f would sign-extend and change the upper bits
// of the hash.
std::string hash_hex(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

// The escapes keep a quote inside a text from passing for its end, so different tracks can't run
// together into one key: a"b becomes Some("a\"b").
void append_text(std::string& key, const std::optional<std::string>& text) {
    if (!text) {
        key += "None";
        return;
    }
    key += "Some(\"";
    for (const char c : *text) {
        if (c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) key += '\\';
        key += c;
    }
    key += "\")";
}

std::string trimmed(std::string_view text) { return std::string(ascii_trim(text)); }

bool is_png_or_jpeg(std::span<const std::uint8_t> bytes) {
    const bool png = bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47;
    const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    return png || jpeg;
}

// Limits what `keep` may delete to names of the cache's own shape. Both prefixes have 9
// characters, so one length fits both: 9 + 16 + 4 = 29. The 16 in the middle aren't checked to be
// hex digits.
bool is_kept_file(const std::string& name) {
    return (name.starts_with(track_prefix) || name.starts_with(album_prefix)) && name.ends_with(file_suffix) &&
           name.size() == track_prefix.size() + 16 + file_suffix.size();
}

}  // namespace

std::string pc_track_key(const PcTrack& track) {
    std::string key = track.app_id;
    key += '\x01';
    append_text(key, track.title);
    key += '\x01';
    append_text(key, track.artist);
    key += '\x01';
    append_text(key, track.album);
    return key;
}

// Trimmed, unlike the track key, so stray spaces don't split an album. A missing artist and a
// blank one give the same key here.
std::optional<std::string> pc_album_key(const PcTrack& track) {
    const std::string album = trimmed(track.album.value_or(""));
    if (album.empty()) return std::nullopt;
    return track.app_id + '\x01' + trimmed(track.artist.value_or("")) + '\x01' + album;
}

std::string pc_track_file_name(std::string_view track_key) {
    return std::string(track_prefix) + hash_hex(track_key) + std::string(file_suffix);
}

std::string pc_album_file_name(std::string_view album_key) {
    return std::string(album_prefix) + hash_hex(album_key) + std::string(file_suffix);
}

PcArtCache::PcArtCache(std::optional<fs::path> folder) : m_folder(std::move(folder)) {}

std::optional<fs::path> PcArtCache::track_art_path(std::string_view track_key) const {
    if (!m_folder) return std::nullopt;
    return *m_folder / pc_track_file_name(track_key);
}

std::optional<fs::path> PcArtCache::album_art_path(std::string_view album_key) const {
    if (!m_folder) return std::nullopt;
    return *m_folder / pc_album_file_name(album_key);
}

std::optional<PcArtwork> PcArtCache::read_kept(const fs::path& file) const {
    // Only a regular file of the artwork's size, not a link: what lies in the folder is taken for what it is.
    const platform::files::UniqueFd held(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!held) return std::nullopt;
    const int fd = held.get();
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size == 0 || size > max_pc_art_bytes) return std::nullopt;
    // The spare byte reveals growth: if 100 bytes were reported and 101 can be read, `got` exceeds
    // `size` and the file is refused.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file cut short or grown since, or one that holds no picture, is no artwork.
    if (got == 0 || got > size || !is_png_or_jpeg(std::span(bytes.data(), got))) return std::nullopt;
    bytes.resize(got);
    // Marked as used now: the folder's bound lets the files not used for longest go first.
    (void)::futimens(fd, nullptr);
    // Braced initializers run left to right, so the key is hashed before the bytes are moved away.
    return PcArtwork{art_key_of(bytes), std::move(bytes), file};
}

bool PcArtCache::keep(const fs::path& file, std::span<const std::uint8_t> bytes) const {
    if (!m_folder) return false;
    if (const auto made = platform::files::make_private_folder(*m_folder); made) {
        std::error_code ec;
        if (!fs::is_directory(*m_folder, ec)) return false;
    }
    if (!platform::files::save_atomically(file, bytes)) return false;
    // Players name tracks without end: past the bound the files used longest ago go.
    std::vector<std::pair<fs::file_time_type, fs::path>> kept;
    std::error_code error;
    for (fs::directory_iterator it(*m_folder, error), end; !error && it != end; it.increment(error)) {
        // The file just written stays off the list, so it can't be removed here; the + 1 below
        // counts it.
        if (!is_kept_file(it->path().filename().string()) || it->path() == file) continue;
        std::error_code ec;
        const auto time = fs::last_write_time(it->path(), ec);
        // A file whose time can't be read sorts as the oldest and goes first.
        kept.emplace_back(ec ? fs::file_time_type::min() : time, it->path());
    }
    if (kept.size() + 1 > max_pc_art_files) {
        std::ranges::sort(kept);
        // With 66 other files, 66 + 1 - 64 = 3 go, from the oldest end of the sorted list.
        for (std::size_t i = 0; i < kept.size() + 1 - max_pc_art_files; ++i) {
            std::error_code ignored;
            fs::remove(kept[i].second, ignored);
        }
    }
    return true;
}

std::optional<PcArtwork> PcArtCache::track_art(const PcTrack& track, const std::optional<fs::path>& picture) {
    std::optional<Stamp> stamp;
    if (picture) {
        std::error_code size_error;
        std::error_code time_error;
        const auto size = fs::file_size(*picture, size_error);
        const auto time = fs::last_write_time(*picture, time_error);
        // Without both size and time there is no stamp, so the picture can't count as unchanged
        // and is read again on the next call.
        if (!size_error && !time_error) stamp = Stamp{*picture, size, time};
    }
    const std::string track_key = pc_track_key(track);
    const auto known = m_tracks.find(track_key);
    const bool seen = known != m_tracks.end();
    // The picture as it was last read for this track: nothing new to read from it.
    const bool unchanged = seen && stamp && known->second.picture == stamp;
    if (seen && known->second.artwork && (!picture || unchanged)) return known->second.artwork;
    const auto album_key = pc_album_key(track);
    const auto track_file = track_art_path(track_key);

    // A track an earlier run saw: its file, without reading the player's picture again.
    if (!seen && track_file) {
        if (auto kept = read_kept(*track_file)) {
            if (album_key) m_albums[*album_key] = *kept;
            // The stamp is stored although the picture wasn't read: the kept file answers until
            // the player's picture differs from this stamp.
            m_tracks[track_key] = Track{kept, 0, stamp};
            return kept;
        }
    }

    // Both values are copied out because emptying `m_tracks` below would leave `known` dangling.
    const std::uint8_t attempts = seen ? known->second.attempts : 0;
    const std::optional<PcArtwork> had = seen ? known->second.artwork : std::nullopt;
    // Only tracks without a named picture stop here; one that names a picture later is still
    // looked at, however many tries it has used.
    if (!picture && attempts >= pc_art_tries) return std::nullopt;

    if (m_tracks.size() > max_pc_art_entries) m_tracks.clear();
    if (m_albums.size() > max_pc_art_entries) m_albums.clear();
    // Stops at 255, as wrapping to 0 would make a track that used up its tries look new.
    const std::uint8_t tries = attempts == 255 ? attempts : static_cast<std::uint8_t>(attempts + 1);

    std::optional<std::vector<std::uint8_t>> bytes;
    if (picture && !unchanged) bytes = read_art(*picture);
    if (bytes) {
        PcArtwork artwork{art_key_of(*bytes), std::move(*bytes), std::nullopt};
        if (track_file && keep(*track_file, artwork.bytes)) artwork.file = track_file;
        if (album_key) {
            const auto album_file = album_art_path(*album_key);
            // `keep` stands before the check of `artwork.file`, so the album's file is written
            // even when the track's file already was.
            if (album_file && keep(*album_file, artwork.bytes) && !artwork.file) artwork.file = album_file;
            m_albums[*album_key] = artwork;
        }
        m_tracks[track_key] = Track{artwork, tries, stamp};
        return artwork;
    }
    // A picture rewritten into something unusable leaves the track with what it had.
    if (had) {
        // The new stamp is stored with the old artwork, so the unusable picture isn't read again
        // until it changes.
        m_tracks[track_key] = Track{had, tries, stamp};
        return had;
    }

    const auto without = [&] {
        m_tracks[track_key] = Track{std::nullopt, tries, stamp};
        return std::nullopt;
    };
    // A picture that failed once may still come whole: the album's stands in only from the second try.
    if ((picture && tries < 2) || !album_key) return without();
    std::optional<PcArtwork> album;
    if (const auto in_memory = m_albums.find(*album_key); in_memory != m_albums.end()) {
        album = in_memory->second;
    } else if (const auto album_file = album_art_path(*album_key)) {
        album = read_kept(*album_file);
        if (album) m_albums[*album_key] = *album;
    }
    if (!album) return without();
    // The borrowed picture now counts as the track's own in memory, but no track file is written
    // for it.
    m_tracks[track_key] = Track{album, tries, stamp};
    return album;
}

// A track not in the map is not pending. One without artwork is pending after 7 tries and no
// longer after 8.
bool PcArtCache::art_pending(std::span<const PcTrack> tracks) const {
    return std::ranges::any_of(tracks, [&](const PcTrack& track) {
        const auto known = m_tracks.find(pc_track_key(track));
        return known != m_tracks.end() && !known->second.artwork && known->second.attempts < pc_art_tries;
    });
}

}  // namespace vellumtide::desktop::media
