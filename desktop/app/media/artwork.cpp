/*
 * Turns the images in a phone's media report into files and tells the caller which file belongs to
 * which player. `take` does the work in one pass under one lock: it saves the images that came,
 * looks up each player's key in `m_files`, then trims that phone's files. The registry lives in
 * memory and is the sole record of which file holds which key, so files and entries are added and
 * dropped together here.
 */
#include "media/artwork.hpp"

#include "base/logging.hpp"

#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <set>
#include <system_error>

namespace vellumtide::desktop::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::media";

// Bytes are widened as unsigned, so a key with non-ASCII text hashes the same whether `char` is
// signed or not. The multiplication wraps at 64 bits by design.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool is_png(std::span<const std::uint8_t> bytes) {
    constexpr std::array<std::uint8_t, 4> signature{0x89, 0x50, 0x4E, 0x47};
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

}  // namespace

std::string art_file_name(const protocol::DeviceId& phone, std::string_view art_key,
                          std::span<const std::uint8_t> bytes) {
    // Sixteen digits and the terminator; `%016llx` pads with zeros, so the name's length doesn't
    // depend on the hash.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(art_key)));
    return phone.short_form() + "-" + hash + (is_png(bytes) ? ".png" : ".jpg");
}

ArtworkCache::ArtworkCache(fs::path folder) : m_folder(std::move(folder)) {}

std::map<std::string, fs::path> ArtworkCache::take(const protocol::DeviceId& phone,
                                                    const std::vector<protocol::MediaSession>& players) {
    std::lock_guard lock(m_mutex);
    std::map<std::string, fs::path> found;
    std::set<std::string> in_use;
    for (const auto& player : players) {
        if (!player.art_key) continue;
        in_use.insert(*player.art_key);
        const std::pair key{phone, *player.art_key};
        if (player.art) {
            // The name comes from the phone's id and a hash of its key, never from the text the phone sent.
            const fs::path file = m_folder / art_file_name(phone, *player.art_key, *player.art);
            const std::error_code error = platform::files::make_private_folder(m_folder);
            // When the folder can't be made, `saved` is only a placeholder success; the check of
            // `error` first keeps `saved.error()` from being read then.
            auto saved = error ? std::expected<void, platform::files::SaveError>()
                               : platform::files::save_atomically(file, std::span<const std::uint8_t>(*player.art));
            if (error || !saved) {
                logging::log(log_target, logging::Level::Warn, "can't save artwork",
                             {{"error", error ? error.message() : platform::files::describe(saved.error())}});
            } else {
                m_files[key] = file;
            }
        }
        // Looked up even when no image came or saving failed, so a file written for an earlier
        // report still serves the player.
        if (const auto known = m_files.find(key); known != m_files.end()) found[player.id] = known->second;
    }
    // The phone's files past the bound go, oldest first; those of this report stay whatever their age.
    std::vector<std::pair<std::optional<fs::file_time_type>, std::string>> candidates;
    for (const auto& [key, file] : m_files) {
        if (key.first != phone) continue;
        std::error_code error;
        const auto time = fs::last_write_time(file, error);
        candidates.emplace_back(error ? std::nullopt : std::optional(time), key.second);
    }
    // The count includes files in use. With 15 files of which 3 are in use, the three oldest
    // unused ones go and 12 stay; with 14 in use, only the one unused file can go.
    if (candidates.size() <= kept_art_per_phone) return found;
    // Files whose time can't be read sort first and so go first; two of them compare as equal,
    // which keeps the ordering valid for the sort.
    std::ranges::sort(candidates, [](const auto& a, const auto& b) {
        if (!a.first || !b.first) return !a.first && b.first;
        return *a.first < *b.first;
    });
    std::size_t to_remove = candidates.size() - kept_art_per_phone;
    for (const auto& [time, art_key] : candidates) {
        if (to_remove == 0) break;
        if (in_use.contains(art_key)) continue;
        // Can't miss: the candidates were gathered from `m_files` under this same lock, and each
        // key appears once.
        const auto entry = m_files.find({phone, art_key});
        std::error_code ignored;
        fs::remove(entry->second, ignored);
        m_files.erase(entry);
        --to_remove;
    }
    return found;
}

}  // namespace vellumtide::desktop::media
