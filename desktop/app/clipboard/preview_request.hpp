#pragma once
// Asking the preview cache for the pictures of image clips, from the history's own store: one place for the
// home page's history, the timeline and the shelf.

#include "clipboard/clip_previews.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vellumtide::core::clipboard {
class ClipboardHistory;
}
namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::clipboard {

/// How the cache makes a preview of a clip of `store`: its stored picture, scaled and encoded as PNG.
[[nodiscard]] clip_previews::Sources preview_sources(std::shared_ptr<core::clipboard::ClipboardHistory> store);

/// Starts the cache's loader for `missing` (no-op for none); the host is told when the previews are made, so
/// the views rebuild and show them. The host outlives the loader: both live until the program's exit.
void ask_previews(std::shared_ptr<core::clipboard::ClipboardHistory> store, std::vector<std::string> missing,
                  core_host::CoreHost& host);

}  // namespace vellumtide::desktop::clipboard
