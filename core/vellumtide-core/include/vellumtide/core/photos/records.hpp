#pragma once
// A phone's photo library as both ends of a pairing see it: the entries of a listing page, its albums and
// thumbnails, the form a photo id must have, and the bounds the two sides hold each other to.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::photos {

/// One photo or video of a listing page; the values are the library owner's, passed on unchanged.
struct PhotoItem {
    std::string id;
    std::string name;
    /// Milliseconds since the Unix epoch; the paging cursor refers to it.
    std::int64_t date = 0;
    std::uint64_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> album;
    /// Present for videos only.
    std::optional<std::uint32_t> duration;
    bool operator==(const PhotoItem&) const = default;
};

struct PhotoAlbum {
    std::string id;
    std::string name;
    std::uint32_t count = 0;
    /// The item whose thumbnail stands for the album.
    std::optional<std::string> cover;
    bool operator==(const PhotoAlbum&) const = default;
};

/// A preview image as the library owner encoded it; this side neither decodes nor re-encodes it.
struct PhotoThumb {
    std::string id;
    std::vector<std::uint8_t> data;
    bool operator==(const PhotoThumb&) const = default;
};

/// Where the next page starts: the oldest item of the page before.
struct PhotoCursor {
    std::int64_t before = 0;
    std::string before_id;
    bool operator==(const PhotoCursor&) const = default;
};

inline constexpr std::uint32_t max_photo_page = 200;
inline constexpr std::size_t max_thumbnail_ids = 24;
inline constexpr std::size_t max_delete_ids = 24;
inline constexpr std::size_t max_photo_request_ids = 200;
/// The largest thumbnail either side accepts.
inline constexpr std::size_t max_thumbnail_bytes = 98'304;

/// 1 to 64 bytes, each printable ASCII other than the blank.
[[nodiscard]] bool is_photo_id(std::string_view id);

/// The valid ids of `ids` in their order, at most `most` of them.
[[nodiscard]] std::vector<std::string> valid_ids(std::vector<std::string> ids, std::size_t most);

}  // namespace vellumtide::core::photos
