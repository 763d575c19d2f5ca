/*
 * Translates between CBOR bodies and the photo records for both ends of the exchange: the serving
 * side decodes requests, cleans the library's records and encodes lists, and the asking side reads
 * those replies back. The map readers work key by key. A known key is marked as seen, its value is
 * stored and the callback returns true; an unknown key returns false with its value untouched.
 * Required keys are checked after the whole map is read. A key's position in its table serves as
 * both its seen mark and its switch case, so table, switch and required check must change
 * together.
 */
#include "vellumtide/core/photos/wire.hpp"

#include "session/reply_reader.hpp"
#include "session/list_reply.hpp"

#include <algorithm>
#include <limits>

namespace vellumtide::core::photos {

namespace cbor = protocol::cbor;
namespace reply = core::session::reply;
using protocol::Message;

namespace {

using Read = std::expected<bool, cbor::Error>;

// Strips the six ASCII blanks listed, at both ends only: "\t a b \n" gives "a b". Other Unicode
// spaces stay. The result is a string of its own, so callers can assign it back to the text it was
// made from.
std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

/// The last component after '/' or '\', control characters as '_', trimmed, at most 255 bytes (whole UTF-8
/// characters), "file" when nothing is left.
std::string entry_name(std::string_view name) {
    // "DCIM/a.jpg" becomes "a.jpg". A name that ends in a separator leaves nothing and ends up as
    // "file".
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string out;
    for (const char c : name) {
        // Without the cast, a signed char would make the bytes of multi-byte UTF-8 characters
        // negative, so they would pass for control characters and turn into '_'.
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || byte == 0x7f ? '_' : c);
    }
    // Control characters have already been replaced, so a newline at the end is not trimmed away:
    // "a.jpg\n" becomes "a.jpg_".
    out = trimmed(out);
    if (out.size() > 255) {
        // The byte at the cut is the first one dropped. While it is a continuation byte, the cut
        // moves back to the character's lead byte. With a two-byte character at 254 and 255, the
        // cut goes from 255 to 254 and the whole character is dropped.
        std::size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out.empty() ? std::string("file") : out;
}

// Appends to `out`, so texts read before an error stay in it. True tells the map reader that the
// value was consumed, which lets callers return this result directly.
Read read_text_list(cbor::Reader& reader, std::vector<std::string>& out) {
    auto list = reader.enter_array();
    if (!list) return std::unexpected(list.error());
    while (true) {
        auto more = reader.has_next(*list);
        if (!more) return std::unexpected(more.error());
        if (!*more) return true;
        auto text = reader.read_text();
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
    }
}

void write_item(cbor::Writer& w, const PhotoItem& item) {
    // The number of pairs is written before the pairs, so it must match the keys below: 6 always,
    // and 8 with both duration and album. Optional values that are unset are left out, not written
    // as null.
    w.map(6 + (item.duration ? 1 : 0) + (item.album ? 1 : 0));
    w.key("id").text(item.id);
    w.key("name").text(item.name);
    w.key("date").integer(item.date);
    w.key("size").uint(item.size);
    w.key("width").uint(item.width);
    w.key("height").uint(item.height);
    if (item.duration) w.key("duration").uint(*item.duration);
    if (item.album) w.key("album").text(*item.album);
}

void write_album(cbor::Writer& w, const PhotoAlbum& album) {
    // Three pairs, or four with a cover; the count must agree with the keys written below.
    w.map(3 + (album.cover ? 1 : 0));
    w.key("id").text(album.id);
    w.key("name").text(album.name);
    w.key("count").uint(album.count);
    if (album.cover) w.key("cover").text(*album.cover);
}

void write_thumb(cbor::Writer& w, const PhotoThumb& thumb) {
    w.map(2);
    w.key("id").text(thumb.id);
    w.key("data").bytes(thumb.data);
}

// Reads one item as write_item writes it, in any key order. If width or height is missing, the
// field keeps its initial value.
reply::Read<PhotoItem> read_item(cbor::Reader& reader) {
    PhotoItem item;
    cbor::Fields seen;
    auto read = reply::read_map(reader, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        // The four required keys come first, because the check after the map goes by index. A new
        // optional key belongs after them, with a case of its own.
        static constexpr std::string_view keys[] = {"id", "name", "date", "size", "width", "height", "album",
                                                    "duration"};
        const auto found = std::ranges::find(keys, key);
        if (found == std::end(keys)) {
            return false;
        }
        const auto index = static_cast<unsigned>(found - std::begin(keys));
        // Marked before the value is read, so that a repeated key can be refused instead of
        // overwriting the first value.
        if (auto once = reply::once(seen, index, key); !once) {
            return std::unexpected(once.error());
        }
        // Starts out as success. The helper below can't return from the callback itself, so it
        // leaves an error here to be picked up after the switch.
        reply::Read<void> stored;
        // Generic in both arguments, because the readers return different types. The field is
        // touched only when the value was read.
        const auto put = [&](auto value, auto& field) {
            if (!value) {
                stored = std::unexpected(value.error());
            } else {
                field = std::move(*value);
            }
        };
        switch (index) {
        case 0: put(reply::text(r, key), item.id); break;
        case 1: put(reply::text(r, key), item.name); break;
        case 2: put(reply::int64(r, key), item.date); break;
        case 3: put(reply::uint64(r, key), item.size); break;
        case 4: put(reply::uint32(r, key), item.width); break;
        case 5: put(reply::uint32(r, key), item.height); break;
        // Null is accepted for album and duration, so a peer may send it instead of leaving the
        // key out.
        case 6: put(reply::or_null<std::string>(r, key, reply::text), item.album); break;
        // This is index 7, "duration"; a key added to the table without its own case would be
        // stored here.
        default: put(reply::or_null<std::uint32_t>(r, key, reply::uint32), item.duration); break;
        }
        if (!stored) {
            return std::unexpected(stored.error());
        }
        return true;
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    // Covers "id", "name", "date" and "size", indexes 0 to 3. The first one missing, in this
    // order, is named in the error.
    for (unsigned index = 0; index < 4; ++index) {
        if (!seen.has(index)) {
            static constexpr std::string_view required[] = {"id", "name", "date", "size"};
            return std::unexpected(cbor::Error::missing_field(required[index]));
        }
    }
    return item;
}

// Two keys are few enough to compare directly, with mark 0 for "id" and mark 1 for "data". Both
// are required.
reply::Read<PhotoThumb> read_thumb(cbor::Reader& reader) {
    PhotoThumb thumb;
    cbor::Fields seen;
    auto read = reply::read_map(reader, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        if (key == "id") {
            if (auto once = reply::once(seen, 0, key); !once) {
                return std::unexpected(once.error());
            }
            auto id = reply::text(r, key);
            if (!id) {
                return std::unexpected(id.error());
            }
            thumb.id = std::move(*id);
            return true;
        }
        if (key == "data") {
            if (auto once = reply::once(seen, 1, key); !once) {
                return std::unexpected(once.error());
            }
            auto data = reply::bytes(r, key);
            if (!data) {
                return std::unexpected(data.error());
            }
            thumb.data = std::move(*data);
            return true;
        }
        return false;
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    // When both are missing, "id" is the one reported.
    if (!seen.has(0)) {
        return std::unexpected(cbor::Error::missing_field("id"));
    }
    if (!seen.has(1)) {
        return std::unexpected(cbor::Error::missing_field("data"));
    }
    return thumb;
}

reply::Read<PhotoAlbum> read_album(cbor::Reader& reader) {
    PhotoAlbum album;
    cbor::Fields seen;
    auto read = reply::read_map(reader, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        // "cover" is last because it is the one optional key; the check below requires indexes 0
        // to 2.
        static constexpr std::string_view keys[] = {"id", "name", "count", "cover"};
        const auto found = std::ranges::find(keys, key);
        if (found == std::end(keys)) return false;
        const auto index = static_cast<unsigned>(found - std::begin(keys));
        if (auto once = reply::once(seen, index, key); !once) return std::unexpected(once.error());
        // The same pattern as in read_item: the helper stores either the value or the error, and
        // the error is returned after the switch.
        reply::Read<void> stored;
        const auto put = [&](auto value, auto& field) {
            if (!value) {
                stored = std::unexpected(value.error());
            } else {
                field = std::move(*value);
            }
        };
        switch (index) {
        case 0: put(reply::text(r, key), album.id); break;
        case 1: put(reply::text(r, key), album.name); break;
        case 2: put(reply::uint32(r, key), album.count); break;
        // Index 3, "cover", where null is accepted as well as a text.
        default: put(reply::or_null<std::string>(r, key, reply::text), album.cover); break;
        }
        if (!stored) return std::unexpected(stored.error());
        return true;
    });
    if (!read) return std::unexpected(read.error());
    // Must list the first three keys of the table above in the same order, since one index is used
    // for both.
    static constexpr std::string_view required[] = {"id", "name", "count"};
    for (unsigned index = 0; index < 3; ++index) {
        if (!seen.has(index)) return std::unexpected(cbor::Error::missing_field(required[index]));
    }
    // An empty cover is no cover.
    if (album.cover && album.cover->empty()) album.cover.reset();
    return album;
}

}  // namespace

// Folds a blank album into no album, so the library isn't asked for an album with an empty name.
std::optional<std::string> trimmed_album(std::string_view album) {
    auto kept = trimmed(album);
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::expected<void, std::string> check_plain_map(const Message& message) {
    // The callback takes no key, so what can fail is the shape of the body and not what its values
    // mean.
    auto read = reply::read_body(message.b, [](std::string_view, cbor::Reader&) -> Read { return false; });
    if (!read) return std::unexpected(read.error().text);
    return {};
}

// Decodes without judging the values: trimming the album, checking the ID and clamping the limit
// are left to serve_listing.
std::expected<ListRequest, std::string> decode_list_request(const Message& message) {
    ListRequest request;
    cbor::Fields fields;
    auto read = reply::read_body(message.b, [&](std::string_view key, cbor::Reader& reader) -> Read {
        static constexpr std::string_view keys[] = {"album", "before", "before_id", "limit"};
        const auto found = std::ranges::find(keys, key);
        if (found == std::end(keys)) return false;
        const auto index = static_cast<unsigned>(found - std::begin(keys));
        // Marked ahead of the null test, so a key given as null counts as seen too.
        if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
        // Null is the same as absent, except for the limit, which a request must give.
        if (index != 3 && reader.take_null()) return true;
        switch (index) {
        // "album" and "before_id" are both texts and share the reading; the index then picks the
        // field.
        case 0:
        case 2: {
            auto text = reader.read_text();
            if (!text) return std::unexpected(text.error());
            (index == 0 ? request.album : request.before_id) = std::move(*text);
            return true;
        }
        case 1: {
            auto before = reader.read_int();
            if (!before) return std::unexpected(before.error());
            request.before = *before;
            return true;
        }
        default: {
            auto limit = reader.read_uint();
            if (!limit) return std::unexpected(limit.error());
            // Tested before the cast, which would otherwise wrap: 4294967296 would become 0 and
            // pass as a small limit.
            if (*limit > std::numeric_limits<std::uint32_t>::max()) {
                return std::unexpected(cbor::Error::invalid_type("u32", "larger integer"));
            }
            request.limit = static_cast<std::uint32_t>(*limit);
            return true;
        }
        }
    });
    if (!read) return std::unexpected(read.error().text);
    // Only the presence of the limit is required here; a limit of 0 decodes and is raised to 1 by
    // serve_listing.
    if (!fields.has(3)) return std::unexpected(cbor::Error::missing_field("limit").text);
    return request;
}

// A map without "ids" gives an empty list and not an error. The texts are returned unchecked, so
// callers pass them through valid_ids.
std::expected<std::vector<std::string>, std::string> decode_ids(const Message& message) {
    std::vector<std::string> ids;
    cbor::Fields fields;
    auto read = reply::read_body(message.b, [&](std::string_view key, cbor::Reader& reader) -> Read {
        if (key != "ids") return false;
        // Without the mark, a second "ids" would add to the first, as read_text_list appends.
        if (auto marked = fields.mark(0, key); !marked) return std::unexpected(marked.error());
        return read_text_list(reader, ids);
    });
    if (!read) return std::unexpected(read.error().text);
    return ids;
}

std::expected<NewPhoto, std::string> read_new_photo(const Message& message, const protocol::DeviceId& peer) {
    NewPhoto photo;
    // Set from the argument, so a "peer" key in the body has no effect: it isn't in the table and
    // is left unread.
    photo.peer = peer;
    cbor::Fields fields;
    // Declared outside the callback because the required check at the end uses it too.
    // "screenshot" is last as it may be missing.
    static constexpr std::string_view keys[] = {"id", "name", "size", "taken", "thumb", "screenshot"};
    auto read = reply::read_body(message.b, [&](std::string_view key, cbor::Reader& reader) -> Read {
        const auto found = std::ranges::find(keys, key);
        if (found == std::end(keys)) return false;
        const auto index = static_cast<unsigned>(found - std::begin(keys));
        if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
        switch (index) {
        // "id" and "name" share the reading, and the index picks the field.
        case 0:
        case 1: {
            auto text = reader.read_text();
            if (!text) return std::unexpected(text.error());
            (index == 0 ? photo.id : photo.name) = std::move(*text);
            return true;
        }
        case 2: {
            auto size = reader.read_uint();
            if (!size) return std::unexpected(size.error());
            photo.size = *size;
            return true;
        }
        // Read as a signed integer, unlike the size, so a negative value decodes.
        case 3: {
            auto taken = reader.read_int();
            if (!taken) return std::unexpected(taken.error());
            photo.taken = *taken;
            return true;
        }
        case 4: {
            auto thumb = reader.read_bytes();
            if (!thumb) return std::unexpected(thumb.error());
            photo.thumb = std::move(*thumb);
            return true;
        }
        // Index 5, "screenshot"; a further key would need its own case before this one.
        default: {
            auto screenshot = reader.read_bool();
            if (!screenshot) return std::unexpected(screenshot.error());
            photo.screenshot = *screenshot;
            return true;
        }
        }
    });
    if (!read) return std::unexpected(read.error().text);
    // The bound of 5 leaves out "screenshot"; when it is absent, the field keeps its initial
    // value.
    for (unsigned i = 0; i < 5; ++i) {
        if (!fields.has(i)) return std::unexpected(cbor::Error::missing_field(keys[i]).text);
    }
    return photo;
}

// Encodes the items as given, so they must go through sanitize_items first. Encoding can fail, and
// the caller then gets the reason as text.
std::expected<Message, std::string> items_message(std::vector<PhotoItem> items) {
    return session::detail::list_reply<PhotoItem>("photos.items", "items", std::move(items), &write_item);
}

std::expected<Message, std::string> albums_message(std::vector<PhotoAlbum> albums) {
    return session::detail::list_reply<PhotoAlbum>("photos.albums.list", "albums", std::move(albums), &write_album);
}

// Also called with an empty list, when serve_listing has no valid ID to look up.
std::expected<Message, std::string> thumbs_message(std::vector<PhotoThumb> thumbs) {
    return session::detail::list_reply<PhotoThumb>("photos.thumbs.list", "thumbs", std::move(thumbs), &write_thumb);
}

// An item with an invalid ID is dropped, since it couldn't be asked for later. A poor name is
// repaired instead: an empty one becomes "file".
std::vector<PhotoItem> sanitize_items(std::vector<PhotoItem> items) {
    std::erase_if(items, [](const PhotoItem& item) { return !is_photo_id(item.id); });
    for (auto& item : items) {
        item.name = entry_name(item.name);
        if (item.album) {
            item.album = trimmed(*item.album);
            // Reset so that write_item leaves the key out instead of sending an empty album.
            if (item.album->empty()) item.album.reset();
        }
    }
    return items;
}

// An invalid cover costs the album its cover and not its place in the list.
std::vector<PhotoAlbum> sanitize_albums(std::vector<PhotoAlbum> albums) {
    for (auto& album : albums) {
        album.id = trimmed(album.id);
        album.name = trimmed(album.name);
        if (album.cover && !is_photo_id(*album.cover)) album.cover.reset();
    }
    // Runs after the trimming, so an ID or name made of blanks is caught as empty too.
    std::erase_if(albums, [](const PhotoAlbum& album) { return album.id.empty() || album.name.empty(); });
    return albums;
}

// Drops thumbnails with an invalid ID, no data or more than max_thumbnail_bytes. The others are
// still sent, so the peer can get fewer than it asked for.
std::vector<PhotoThumb> sanitize_thumbs(std::vector<PhotoThumb> thumbs) {
    std::erase_if(thumbs, [](const PhotoThumb& thumb) {
        return !is_photo_id(thumb.id) || thumb.data.empty() || thumb.data.size() > max_thumbnail_bytes;
    });
    return thumbs;
}

std::size_t max_listing_bytes() { return session::detail::max_reply_bytes; }

std::expected<std::vector<PhotoItem>, ReplyError> read_items(const std::optional<protocol::MessageBody>& body) {
    // A missing "items" list is to count as an empty one, while an entry that read_item refuses is
    // an error. Albums and thumbnails are read the same way.
    return reply::body_list<PhotoItem>(body, "items", reply::MissingList::Empty, read_item);
}

std::expected<std::vector<PhotoAlbum>, ReplyError> read_albums(const std::optional<protocol::MessageBody>& body) {
    return reply::body_list<PhotoAlbum>(body, "albums", reply::MissingList::Empty, read_album);
}

std::expected<std::vector<PhotoThumb>, ReplyError> read_thumbs(const std::optional<protocol::MessageBody>& body) {
    return reply::body_list<PhotoThumb>(body, "thumbs", reply::MissingList::Empty, read_thumb);
}

std::expected<std::uint32_t, ReplyError> read_deleted(const std::optional<protocol::MessageBody>& body) {
    // Optional, so that a missing count can be told from a count of 0, which is a valid answer.
    std::optional<std::uint32_t> count;
    cbor::Fields seen;
    auto read = reply::read_body(body, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        if (key != "count") return false;
        if (auto once = reply::once(seen, 0, key); !once) return std::unexpected(once.error());
        auto value = reply::uint32(r, key);
        if (!value) return std::unexpected(value.error());
        count = *value;
        return true;
    });
    if (!read) return std::unexpected(read.error());
    // The reply is useless without the count, so there is no fallback to 0.
    if (!count) return std::unexpected(cbor::Error::missing_field("count"));
    return *count;
}

// Reads the transfer ID under which request_photo_transfer marks the photos in the records. Other
// keys in the reply are ignored.
std::expected<std::string, ReplyError> read_sending(const std::optional<protocol::MessageBody>& body) {
    std::optional<std::string> transfer;
    cbor::Fields seen;
    auto read = reply::read_body(body, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        if (key != "transfer") return false;
        if (auto once = reply::once(seen, 0, key); !once) return std::unexpected(once.error());
        auto id = reply::text(r, key);
        if (!id) return std::unexpected(id.error());
        transfer = std::move(*id);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    // Without the ID there is nothing to mark or return, so a reply that lacks it is an error.
    if (!transfer) return std::unexpected(cbor::Error::missing_field("transfer"));
    return std::move(*transfer);
}

}  // namespace vellumtide::core::photos
