#pragma once
// Reading the bodies of phones' replies: a map whose known keys are read once each (a repeat fails), unknown
// keys skipped with their values, tags looked through, and every failure naming the key it concerns.

#include "vellumtide/protocol/cbor.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session::reply {

namespace cbor = protocol::cbor;

template <typename T>
using Read = std::expected<T, cbor::Error>;

/// The failure of a key's value, with the key in front of the reader's text.
[[nodiscard]] inline cbor::Error about(std::string_view key, cbor::Error error) {
    error.text = std::string(key) + ": " + error.text;
    return error;
}

/// Reads one map: `field(key, reader)` reads the value of a known key and returns true, or returns false to have
/// it skipped. Keys must be texts.
template <typename Field>
[[nodiscard]] Read<void> read_map(cbor::Reader& reader, Field&& field) {
    auto map = reader.enter_map();
    if (!map) {
        return std::unexpected(map.error());
    }
    while (true) {
        auto more = reader.has_next(*map);
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return {};
        }
        auto type = reader.peek();
        if (!type) {
            return std::unexpected(type.error());
        }
        if (*type != cbor::ItemType::Text) {
            return std::unexpected(cbor::Error::invalid_type("text key", cbor::to_string(*type)));
        }
        auto key = reader.read_key();
        if (!key) {
            return std::unexpected(key.error());
        }
        auto known = field(*key, reader);
        if (!known) {
            return std::unexpected(known.error());
        }
        if (!*known) {
            if (auto skipped = reader.skip(); !skipped) {
                return std::unexpected(skipped.error());
            }
        }
    }
}

/// The whole body as one map; a reply without a body reads as an empty map.
template <typename Body, typename Field>
[[nodiscard]] Read<void> read_body(const std::optional<Body>& body, Field&& field) {
    static const std::vector<std::uint8_t> empty_map{0xa0};
    cbor::Reader reader(body ? std::span<const std::uint8_t>(*body) : std::span<const std::uint8_t>(empty_map));
    return read_map(reader, std::forward<Field>(field));
}

[[nodiscard]] inline Read<std::string> text(cbor::Reader& reader, std::string_view key) {
    auto value = reader.read_text();
    if (!value) {
        return std::unexpected(about(key, value.error()));
    }
    return std::move(*value);
}

[[nodiscard]] inline Read<std::int64_t> int64(cbor::Reader& reader, std::string_view key) {
    auto value = reader.read_int();
    if (!value) {
        return std::unexpected(about(key, value.error()));
    }
    return *value;
}

[[nodiscard]] inline Read<std::uint64_t> uint64(cbor::Reader& reader, std::string_view key) {
    auto value = reader.read_uint();
    if (!value) {
        return std::unexpected(about(key, value.error()));
    }
    return *value;
}

[[nodiscard]] inline Read<std::uint32_t> uint32(cbor::Reader& reader, std::string_view key) {
    auto value = uint64(reader, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (*value > UINT32_MAX) {
        return std::unexpected(cbor::Error{cbor::Error::Kind::IntegerOverflow, std::string(key) + ": above 4294967295"});
    }
    return static_cast<std::uint32_t>(*value);
}

[[nodiscard]] inline Read<std::vector<std::uint8_t>> bytes(cbor::Reader& reader, std::string_view key) {
    auto value = reader.read_bytes();
    if (!value) {
        return std::unexpected(about(key, value.error()));
    }
    return std::move(*value);
}

/// A value, or none for null.
template <typename T, typename ReadValue>
[[nodiscard]] Read<std::optional<T>> or_null(cbor::Reader& reader, std::string_view key, ReadValue read) {
    if (reader.take_null()) {
        return std::optional<T>();
    }
    auto value = read(reader, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    return std::optional<T>(std::move(*value));
}

/// An array whose items `read_item(reader)` reads.
template <typename T, typename ReadItem>
[[nodiscard]] Read<std::vector<T>> array(cbor::Reader& reader, std::string_view key, ReadItem read_item) {
    auto list = reader.enter_array();
    if (!list) {
        return std::unexpected(about(key, list.error()));
    }
    std::vector<T> items;
    while (true) {
        auto more = reader.has_next(*list);
        if (!more) {
            return std::unexpected(about(key, more.error()));
        }
        if (!*more) {
            return items;
        }
        auto item = read_item(reader);
        if (!item) {
            return std::unexpected(about(key, item.error()));
        }
        items.push_back(std::move(*item));
    }
}

[[nodiscard]] inline Read<std::vector<std::string>> text_array(cbor::Reader& reader, std::string_view key) {
    return array<std::string>(reader, key, [](cbor::Reader& r) { return r.read_text(); });
}

/// Marks a known key as read; a second time fails with "duplicate field".
[[nodiscard]] inline Read<void> once(cbor::Fields& seen, unsigned index, std::string_view key) {
    return seen.mark(index, key);
}

/// What a reply that leaves its list out means.
enum class MissingList {
    Error,  // fails with "missing field"
    Empty,  // reads as an empty list
};

/// The body's one list under `list_key`, each item read by `read_one`; other keys are skipped.
template <typename T, typename Body, typename ReadOne>
[[nodiscard]] Read<std::vector<T>> body_list(const std::optional<Body>& body,
                                             std::string_view list_key, MissingList missing, ReadOne read_one) {
    std::optional<std::vector<T>> items;
    cbor::Fields seen;
    auto read = read_body(body, [&](std::string_view key, cbor::Reader& r) -> Read<bool> {
        if (key != list_key) {
            return false;
        }
        if (auto first = once(seen, 0, key); !first) {
            return std::unexpected(first.error());
        }
        auto list = array<T>(r, key, read_one);
        if (!list) {
            return std::unexpected(list.error());
        }
        items = std::move(*list);
        return true;
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    if (!items) {
        if (missing == MissingList::Error) {
            return std::unexpected(cbor::Error::missing_field(list_key));
        }
        return std::vector<T>();
    }
    return std::move(*items);
}

}  // namespace vellumtide::core::session::reply
