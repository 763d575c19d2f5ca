#pragma once
// A device's own photo library, as a peer that browses it reaches it. The platform object handed to the node
// implements it beside its PC actions when the device keeps a library; one that does not (this PC) declines
// everything. Every call blocks and may come from several threads at once.

#include "vellumtide/core/photos/records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::photos {

/// The refusal of every photo operation by a device that keeps no photo library.
inline constexpr std::string_view no_photo_library = "this device doesn't share photos";

class PhotoLibrary {
public:
    virtual ~PhotoLibrary() = default;
    /// The albums, in the library's order.
    [[nodiscard]] virtual std::expected<std::vector<PhotoAlbum>, std::string> photo_albums() = 0;
    /// A page of the album (none: every item), newest first, older than the cursor when one is given; `limit`
    /// is 1..200.
    [[nodiscard]] virtual std::expected<std::vector<PhotoItem>, std::string> photo_list(
        std::optional<std::string> album, std::optional<PhotoCursor> cursor, std::uint32_t limit) = 0;
    /// Thumbnails of 1 to 24 valid ids; an id without one is left out.
    [[nodiscard]] virtual std::expected<std::vector<PhotoThumb>, std::string> photo_thumbnails(
        std::vector<std::string> ids) = 0;
    /// Deletes 0 to 24 valid ids (into the library's trash where it has one); how many went.
    [[nodiscard]] virtual std::expected<std::uint32_t, std::string> delete_photos(std::vector<std::string> ids) = 0;
};

}  // namespace vellumtide::core::photos
