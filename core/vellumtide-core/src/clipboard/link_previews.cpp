// The link previews the requests show (requests/services.hpp), by the handoff's reading of a shared link.

#include "vellumtide/core/clipboard/handoff.hpp"
#include "vellumtide/core/requests/services.hpp"

namespace vellumtide::core::requests {

LinkPreview LinkPreviews::preview(std::string_view link, std::optional<std::string_view> title) {
    auto [shown, target] = handoff::link_preview(link, title);
    return LinkPreview{std::move(shown), std::move(target)};
}

}  // namespace vellumtide::core::requests
