#include "vellumtide/core/node/requests/photos.hpp"

#include "node/requests/reply_reader.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/requests/phone_request.hpp"
#include "vellumtide/core/node/requests/request_state.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <algorithm>

namespace vellumtide::core::node::requests {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
namespace utf8 = platform::encoding::utf8;
using protocol::DeviceId;
using protocol::Message;

namespace {

using photos::valid_ids;

reply::Read<PhotoItem> read_item(cbor::Reader& reader) {
    PhotoItem item;
    cbor::Fields seen;
    auto read = reply::read_map(reader, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        static constexpr std::string_view keys[] = {"id", "name", "date", "size", "width", "height", "album",
                                                    "duration"};
        const auto found = std::ranges::find(keys, key);
        if (found == std::end(keys)) {
            return false;
        }
        const auto index = static_cast<unsigned>(found - std::begin(keys));
        if (auto once = reply::once(seen, index, key); !once) {
            return std::unexpected(once.error());
        }
        reply::Read<void> stored;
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
        case 6: put(reply::or_null<std::string>(r, key, reply::text), item.album); break;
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
    for (unsigned index = 0; index < 4; ++index) {
        if (!seen.has(index)) {
            static constexpr std::string_view required[] = {"id", "name", "date", "size"};
            return std::unexpected(cbor::Error::missing_field(required[index]));
        }
    }
    return item;
}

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
        static constexpr std::string_view keys[] = {"id", "name", "count", "cover"};
        const auto found = std::ranges::find(keys, key);
        if (found == std::end(keys)) return false;
        const auto index = static_cast<unsigned>(found - std::begin(keys));
        if (auto once = reply::once(seen, index, key); !once) return std::unexpected(once.error());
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
        default: put(reply::or_null<std::string>(r, key, reply::text), album.cover); break;
        }
        if (!stored) return std::unexpected(stored.error());
        return true;
    });
    if (!read) return std::unexpected(read.error());
    static constexpr std::string_view required[] = {"id", "name", "count"};
    for (unsigned index = 0; index < 3; ++index) {
        if (!seen.has(index)) return std::unexpected(cbor::Error::missing_field(required[index]));
    }
    // An empty cover is no cover.
    if (album.cover && album.cover->empty()) album.cover.reset();
    return album;
}

void put_ids(cbor::MapBuilder& map, const std::vector<std::string>& ids) {
    auto& list = map.entry("ids").array(ids.size());
    for (const auto& id : ids) {
        list.text(id);
    }
}

}  // namespace

asio::awaitable<std::expected<std::vector<PhotoItem>, RequestError>> photo_items(std::shared_ptr<Node> node,
                                                                                DeviceId device,
                                                                                std::optional<std::string> album,
                                                                                std::optional<PhotoCursor> cursor,
                                                                                std::uint32_t limit) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!node->toggle_on(device, "photos")) {
        co_return std::unexpected(RequestError::denied());
    }
    cbor::MapBuilder map;
    if (album) {
        if (const auto trimmed = utf8::trim(*album); !trimmed.empty()) {
            cbor::put_text(map, "album", trimmed);
        }
    }
    if (cursor) {
        map.entry("before").integer(cursor->before);
        cbor::put_text(map, "before_id", cursor->before_id);
    }
    map.entry("limit").uint(std::clamp<std::uint32_t>(limit, 1, max_photo_page));
    Message message = notice("photos.list", map.finish());
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "photos.items");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    auto items = reply::body_list<PhotoItem>(reply->b, "items", reply::MissingList::Empty, read_item);
    if (!items) {
        co_return std::unexpected(malformed_reply("photos.items", items.error()));
    }
    co_return std::move(*items);
}

asio::awaitable<std::expected<std::vector<PhotoThumb>, RequestError>> photo_thumbnails(std::shared_ptr<Node> node,
                                                                                      DeviceId device,
                                                                                      std::vector<std::string> ids) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    if (!node->toggle_on(device, "photos")) {
        co_return std::unexpected(RequestError::denied());
    }
    const auto kept = valid_ids(std::move(ids), max_thumbnail_ids);
    if (kept.empty()) {
        co_return std::vector<PhotoThumb>{};
    }
    cbor::MapBuilder map;
    put_ids(map, kept);
    Message message = notice("photos.thumbs", map.finish());
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "photos.thumbs.list");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    auto thumbs = reply::body_list<PhotoThumb>(reply->b, "thumbs", reply::MissingList::Empty, read_thumb);
    if (!thumbs) {
        co_return std::unexpected(malformed_reply("photos.thumbs.list", thumbs.error()));
    }
    co_return std::move(*thumbs);
}

asio::awaitable<std::expected<std::vector<PhotoAlbum>, RequestError>> photo_albums(std::shared_ptr<Node> node,
                                                                                 DeviceId device) {
    auto live = paired_session(*node, device);
    if (!live) co_return std::unexpected(std::move(live.error()));
    if (!node->toggle_on(device, "photos")) co_return std::unexpected(RequestError::denied());
    cbor::MapBuilder map;
    Message message = notice("photos.albums", map.finish());
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "photos.albums.list");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto albums = reply::body_list<PhotoAlbum>(reply->b, "albums", reply::MissingList::Empty, read_album);
    if (!albums) co_return std::unexpected(malformed_reply("photos.albums.list", albums.error()));
    co_return std::move(*albums);
}

asio::awaitable<std::expected<std::uint32_t, RequestError>> delete_photos(std::shared_ptr<Node> node, DeviceId device,
                                                                          std::vector<std::string> ids) {
    auto live = paired_session(*node, device);
    if (!live) co_return std::unexpected(std::move(live.error()));
    if (!node->toggle_on(device, "photos")) co_return std::unexpected(RequestError::denied());
    const auto kept = valid_ids(std::move(ids), photos::max_delete_ids);
    if (kept.empty()) co_return 0U;
    cbor::MapBuilder map;
    put_ids(map, kept);
    Message message = notice("photos.delete", map.finish());
    auto exchange = request_on(*live, std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "photos.deleted");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    std::optional<std::uint32_t> count;
    cbor::Fields seen;
    auto read = reply::read_body(reply->b, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        if (key != "count") return false;
        if (auto once = reply::once(seen, 0, key); !once) return std::unexpected(once.error());
        auto value = reply::uint32(r, key);
        if (!value) return std::unexpected(value.error());
        count = *value;
        return true;
    });
    if (read && !count) read = std::unexpected(cbor::Error::missing_field("count"));
    if (!read) co_return std::unexpected(malformed_reply("photos.deleted", read.error()));
    co_return *count;
}

asio::awaitable<std::expected<std::string, RequestError>> send_photos(std::shared_ptr<Node> node,
                                                                      std::shared_ptr<session::Session> session,
                                                                      std::vector<std::string> ids) {
    const auto device = session->peer();
    if (auto stored = node->store().peer_toggle(device, "photos"); stored && *stored && !**stored) {
        co_return std::unexpected(RequestError::denied());
    }
    const auto kept = valid_ids(std::move(ids), max_photo_request_ids);
    if (kept.empty()) {
        co_return std::unexpected(RequestError::protocol("no photo IDs requested"));
    }
    cbor::MapBuilder map;
    if (kept.size() == 1) {
        cbor::put_text(map, "id", kept.front());
    }
    put_ids(map, kept);
    Message message = notice("photos.get", map.finish());
    auto exchange = request_on(std::move(session), std::move(message));
    auto reply = expect_reply(co_await std::move(exchange), "photos.sending");
    if (!reply) {
        co_return std::unexpected(std::move(reply.error()));
    }
    std::optional<std::string> transfer;
    cbor::Fields seen;
    auto read = reply::read_body(reply->b, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        if (key != "transfer") {
            return false;
        }
        if (auto once = reply::once(seen, 0, key); !once) {
            return std::unexpected(once.error());
        }
        auto id = reply::text(r, key);
        if (!id) {
            return std::unexpected(id.error());
        }
        transfer = std::move(*id);
        return true;
    });
    if (read && !transfer) {
        read = std::unexpected(cbor::Error::missing_field("transfer"));
    }
    if (!read) {
        co_return std::unexpected(malformed_reply("photos.sending", read.error()));
    }
    node->request_state().services().transfers->mark_as_photo(device, *transfer);
    co_return std::move(*transfer);
}

asio::awaitable<std::expected<std::string, RequestError>> request_photos(std::shared_ptr<Node> node, DeviceId device,
                                                                         std::string id) {
    auto live = paired_session(*node, device);
    if (!live) {
        co_return std::unexpected(std::move(live.error()));
    }
    auto sending = send_photos(std::move(node), std::move(*live), std::vector<std::string>{std::move(id)});
    co_return co_await std::move(sending);
}

}  // namespace vellumtide::core::node::requests
