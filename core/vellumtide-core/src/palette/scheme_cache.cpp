/*
 * Turns an image into a colour scheme and remembers the result under a caller's key. A lookup
 * comes first; on a miss the image is downsampled, a seed is sought, and the finished scheme is
 * stored. The list order is the record of use: hits and stores move an entry to the back, and
 * evictions take the front.
 */
#include "palette/scheme_cache.hpp"

#include "vellumtide/core/palette/image_seed.hpp"

#include <algorithm>

namespace vellumtide::core::palette {

SchemeCache& SchemeCache::shared()
{
    // Built on the first call; C++ guarantees that concurrent first calls create just one.
    static SchemeCache cache;
    return cache;
}

std::optional<AccentScheme> SchemeCache::find(std::string_view key)
{
    const std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [key](const auto& e) { return e.first == key; });
    if (it == m_entries.end()) {
        return std::nullopt;
    }
    // Relinks the node at the back without copying it, so `it` stays valid for the next line.
    m_entries.splice(m_entries.end(), m_entries, it);
    return it->second;
}

void SchemeCache::put(std::string key, AccentScheme scheme)
{
    const std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&key](const auto& e) { return e.first == key; });
    if (it != m_entries.end()) {
        // Removing the old entry already makes room, so replacing a key in a full cache evicts
        // nothing else.
        m_entries.erase(it);
    } else if (m_entries.size() >= capacity) {
        m_entries.pop_front();
    }
    m_entries.emplace_back(std::move(key), scheme);
}

bool SchemeCache::contains(std::string_view key) const
{
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(), [key](const auto& e) { return e.first == key; });
}

std::size_t SchemeCache::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::optional<AccentScheme> scheme_from_image(std::span<const Colour> pixels, std::size_t width, std::size_t height,
                                              std::string_view key, SchemeCache& cache)
{
    // Tested before the cache, so an empty image gives none even when its key is held.
    if (pixels.empty() || width == 0 || height == 0) {
        return std::nullopt;
    }
    if (!key.empty()) {
        // A hit ignores the pixels, so a key must stand for one image. Two threads missing the
        // same key both compute, and the later store replaces the earlier.
        if (auto cached = cache.find(key)) {
            return cached;
        }
    }
    const Image small = downsample(pixels, width, height);
    if (small.pixels.empty()) {
        return std::nullopt;
    }
    const std::optional<Colour> seed = image_seed(small.pixels, small.width, small.height);
    // The fallback is cached too, so an image without a seed isn't analysed again while its entry
    // lasts.
    const AccentScheme scheme = seed ? scheme_from_seed(*seed) : fallback_scheme();
    if (!key.empty()) {
        cache.put(std::string(key), scheme);
    }
    return scheme;
}

std::optional<AccentScheme> scheme_from_image(std::span<const Colour> pixels, std::size_t width, std::size_t height,
                                              std::string_view key)
{
    return scheme_from_image(pixels, width, height, key, SchemeCache::shared());
}

} // namespace vellumtide::core::palette
