/*
 * Feeds the shared preview cache: a clip's id becomes its stored picture bytes and then a small
 * PNG through two callbacks, and the host is notified with the change mask the cache reports.
 */
#include "clipboard/preview_request.hpp"

#include "core_host/core_host.hpp"
#include "qt/image_preview.hpp"

#include "vellumtide/core/clipboard/history.hpp"

#include <utility>

namespace vellumtide::desktop::clipboard {

clip_previews::Sources preview_sources(std::shared_ptr<core::clipboard::ClipboardHistory> store) {
    clip_previews::Sources sources;
    // The callback holds its own share of the store, which keeps the history alive for as long as
    // the cache holds these sources.
    sources.read_image = [store](const std::string& id) -> image::ImageResult<std::vector<std::uint8_t>> {
        auto stored = store->image(id);
        if (!stored)
            return std::unexpected(image::ImageError{image::ImageError::Kind::Unreadable, "the clip's picture can't be read"});
        return std::move(stored->bytes);
    };
    sources.make_png = [](const std::vector<std::uint8_t>& image) {
        return qt::png_preview(image, clip_previews::preview_side);
    };
    return sources;
}

void ask_previews(std::shared_ptr<core::clipboard::ClipboardHistory> store, std::vector<std::string> missing,
                  core_host::CoreHost& host) {
    // A null store stops here because read_image dereferences it unchecked.
    if (missing.empty() || !store) return;
    (void)clip_previews::cache().request(std::move(missing), preview_sources(std::move(store)),
                                         [&host](state::ChangeMask mask) { host.notify(mask); });
}

}  // namespace vellumtide::desktop::clipboard
