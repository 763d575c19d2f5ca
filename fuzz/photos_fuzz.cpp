// A photo message as a peer sends it: the library owner's readers of a browsing peer's requests and the
// browsing side's readers of the owner's replies and notices, all on its body. What reads must pass its
// checks; a listing read from a peer, made fit to send and written again stays within one frame, keeps its
// newest entries in order and reads back the same.

#include "fuzz_check.hpp"

#include "vellumtide/core/photos/new_photo.hpp"
#include "vellumtide/core/photos/records.hpp"
#include "vellumtide/core/photos/wire.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

namespace protocol = vellumtide::protocol;
namespace photos = vellumtide::core::photos;
using vellumtide::fuzz::require;

bool safe_entry_name(const std::string& name) {
    return !name.empty() && name.size() <= 255 && name.find_first_of("/\\") == std::string::npos &&
           std::ranges::none_of(name, [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte < 0x20 || byte == 0x7f;
           });
}

/// The listing as the owner would send it: each sent entry one of the kept ones, in their order from the
/// first, the reply within the frame limit and read back whole.
template <typename Row, typename Make, typename ReadBack>
void resend(const std::vector<Row>& kept, Make make, ReadBack read_back, const char* what) {
    const auto reply = make(kept);
    if (!reply) {
        require(!kept.empty(), "an empty listing always fits");
        return;
    }
    require(reply->encode().size() <= photos::max_listing_bytes(), "a listing fits one frame");
    const auto back = read_back(reply->b);
    require(back.has_value(), what);
    require(back->size() <= kept.size() && std::equal(back->begin(), back->end(), kept.begin()),
            "a listing keeps its newest entries in order");
}

void requests(const protocol::Message& message) {
    if (const auto list = photos::decode_list_request(message)) {
        if (list->album) {
            const auto album = photos::trimmed_album(*list->album);
            require(!album || (!album->empty() && album->front() != ' ' && album->back() != ' '),
                    "an album asked for is trimmed");
        }
    }
    if (auto ids = photos::decode_ids(message)) {
        const auto kept = photos::valid_ids(std::move(*ids), photos::max_thumbnail_ids);
        require(kept.size() <= photos::max_thumbnail_ids, "at most the first ids are asked for");
        require(std::ranges::all_of(kept, [](const std::string& id) { return photos::is_photo_id(id); }),
                "only valid ids are asked for");
    }
    (void)photos::check_plain_map(message);
    if (const auto photo = photos::read_new_photo(message, protocol::DeviceId(std::array<std::uint8_t, 32>{1}))) {
        if (photos::is_valid_new_photo(*photo)) {
            require(photos::is_photo_id(photo->id) && protocol::messages::is_valid_file_name(photo->name) &&
                        photo->thumb.size() <= photos::max_new_photo_thumb_bytes,
                    "a kept new photo keeps the rules");
        }
    }
}

void replies(const protocol::Message& message) {
    if (auto items = photos::read_items(message.b)) {
        const auto kept = photos::sanitize_items(std::move(*items));
        for (const auto& item : kept) {
            require(photos::is_photo_id(item.id) && safe_entry_name(item.name) && (!item.album || !item.album->empty()),
                    "a sent entry is one a listing may hold");
        }
        resend(kept, [](std::vector<photos::PhotoItem> rows) { return photos::items_message(std::move(rows)); },
               [](const auto& body) { return photos::read_items(body); }, "an item listing reads back");
    }
    if (auto albums = photos::read_albums(message.b)) {
        const auto kept = photos::sanitize_albums(std::move(*albums));
        for (const auto& album : kept) {
            require(!album.id.empty() && !album.name.empty() && (!album.cover || photos::is_photo_id(*album.cover)),
                    "a sent album has an id, a name and a valid cover");
        }
        resend(kept, [](std::vector<photos::PhotoAlbum> rows) { return photos::albums_message(std::move(rows)); },
               [](const auto& body) { return photos::read_albums(body); }, "an album listing reads back");
    }
    if (auto thumbs = photos::read_thumbs(message.b)) {
        const auto kept = photos::sanitize_thumbs(std::move(*thumbs));
        for (const auto& thumb : kept) {
            require(photos::is_photo_id(thumb.id) && !thumb.data.empty() &&
                        thumb.data.size() <= photos::max_thumbnail_bytes,
                    "a sent thumbnail is of a valid id and within its size");
        }
        resend(kept, [](std::vector<photos::PhotoThumb> rows) { return photos::thumbs_message(std::move(rows)); },
               [](const auto& body) { return photos::read_thumbs(body); }, "a thumbnail listing reads back");
    }
    (void)photos::read_deleted(message.b);
    (void)photos::read_sending(message.b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = protocol::Message::decode(std::span<const std::uint8_t>(data, size));
    if (!message) return 0;
    requests(*message);
    replies(*message);
    return 0;
}
