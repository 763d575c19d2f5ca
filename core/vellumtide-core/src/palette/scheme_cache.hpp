#pragma once
// Schemes of images (artwork, wallpaper), with a small least-recently-used cache keyed by a text so the same
// artwork is analysed once.

#include "vellumtide/core/palette/colour.hpp"
#include "vellumtide/core/palette/scheme.hpp"

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vellumtide::core::palette {

/// At most 64 (key, scheme) entries, least recently used first. Thread-safe; the lock is held only for a lookup or
/// an update, never while a scheme is computed.
class SchemeCache {
public:
    static constexpr std::size_t capacity = 64;

    SchemeCache() = default;
    SchemeCache(const SchemeCache&) = delete;
    SchemeCache& operator=(const SchemeCache&) = delete;

    /// The process-wide cache used by `scheme_from_image` without an explicit cache.
    [[nodiscard]] static SchemeCache& shared();

    /// The scheme under `key`, which becomes the most recently used; none when absent.
    [[nodiscard]] std::optional<AccentScheme> find(std::string_view key);
    /// Stores `scheme` under `key` as the most recently used, replacing an entry of the same key or else dropping
    /// the least recently used one when full.
    void put(std::string key, AccentScheme scheme);
    /// Whether `key` is held, without touching the order.
    [[nodiscard]] bool contains(std::string_view key) const;
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::list<std::pair<std::string, AccentScheme>> m_entries; // least recently used first
};

/// The scheme of an image: downsampled, its seed found, else the grey fallback scheme. None when the image is
/// empty or has fewer pixels than `width` x `height`. A non-empty `key` looks the scheme up in `cache` first and
/// stores the result there.
[[nodiscard]] std::optional<AccentScheme> scheme_from_image(std::span<const Colour> pixels, std::size_t width,
                                                            std::size_t height, std::string_view key,
                                                            SchemeCache& cache);
/// As above with the process-wide cache.
[[nodiscard]] std::optional<AccentScheme> scheme_from_image(std::span<const Colour> pixels, std::size_t width,
                                                            std::size_t height, std::string_view key = {});

} // namespace vellumtide::core::palette
