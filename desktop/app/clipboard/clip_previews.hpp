#pragma once
// Previews of clipboard-history images for the clipboard history and the timeline: a process-wide cache of
// ready-to-use image URLs ("data:image/png;base64,..."), filled by one background loader thread at a time.
// The empty text marks a clip whose preview could not be made; it is not asked for again.

#include "image/image_coding.hpp"
#include "state/app_state.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::clip_previews {

/// The longer side of a preview at most.
inline constexpr int preview_side = 240;
inline constexpr std::string_view data_url_prefix = "data:image/png;base64,";
/// The most previews kept: well above what the history (50 clips) and the timeline's first rows show at once,
/// so a phone copying pictures without end cannot grow the cache; the oldest made goes first.
inline constexpr std::size_t max_previews = 256;

/// How a preview is made: the clip's stored image, and that image decoded, scaled to fit and encoded as PNG.
struct Sources {
    std::function<image::ImageResult<std::vector<std::uint8_t>>(const std::string& clip_id)> read_image;
    std::function<image::ImageResult<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>& image)> make_png;
};

class PreviewCache {
public:
    /// The cached preview text; none when none was made yet (empty text: none can be made).
    [[nodiscard]] std::optional<std::string> get(const std::string& clip_id) const;

    /// Starts the loader thread for `clip_ids` unless one runs (false then: ask again at the next refresh).
    /// After the last id the thread clears the busy flag and calls `notify` with 0x300000. The cache outlives
    /// its loader: the process's one lives until exit.
    bool request(std::vector<std::string> clip_ids, Sources sources, std::function<void(state::ChangeMask)> notify);

    /// Loads the previews on the calling thread, as the loader thread does.
    void load(const std::vector<std::string>& clip_ids, const Sources& sources);

    [[nodiscard]] bool busy() const { return m_busy.load(std::memory_order_acquire); }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_previews;
    std::deque<std::string> m_made;  // the keys of `m_previews`, oldest first
    std::atomic<bool> m_busy{false};
};

/// The process's cache.
[[nodiscard]] PreviewCache& cache();

}  // namespace vellumtide::desktop::clip_previews
