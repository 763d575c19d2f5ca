/*
 * Accepts a new photo when its ID, file name and thumbnail size all pass; an empty thumbnail
 * passes too.
 */
#include "vellumtide/core/photos/new_photo.hpp"

#include "vellumtide/core/photos/records.hpp"
#include "vellumtide/protocol/messages/text.hpp"

namespace vellumtide::core::photos {

bool is_valid_new_photo(const NewPhoto& photo) {
    return is_photo_id(photo.id) && protocol::messages::is_valid_file_name(photo.name) &&
           photo.thumb.size() <= max_new_photo_thumb_bytes;
}

}  // namespace vellumtide::core::photos
