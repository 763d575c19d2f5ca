#include "vellumtide/core/node/hello.hpp"

#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/decode.hpp"

#include <limits>

namespace vellumtide::core::node {

namespace cbor = protocol::cbor;

namespace {

enum Field : unsigned { Proto, Min, App, Device, Caps, Power, LocalSend };

std::expected<std::uint32_t, cbor::Error> read_u32(cbor::Reader& r, std::string_view name) {
    auto value = r.read_uint();
    if (!value) {
        return std::unexpected(value.error());
    }
    if (*value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(cbor::Error::invalid_type(std::string(name) + " within 32 bits", "larger integer"));
    }
    return static_cast<std::uint32_t>(*value);
}

/// A power text, or a one-entry map {text: null} naming the level.
std::expected<protocol::PowerLevel, cbor::Error> read_power(cbor::Reader& r) {
    auto type = r.peek();
    if (!type) {
        return std::unexpected(type.error());
    }
    if (*type != cbor::ItemType::Map) {
        return protocol::messages::decode_power_level(r);
    }
    auto map = r.enter_map();
    if (!map) {
        return std::unexpected(map.error());
    }
    std::optional<protocol::PowerLevel> level;
    while (true) {
        auto more = r.has_next(*map);
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            break;
        }
        if (level) {
            return std::unexpected(cbor::Error::invalid_type("one-entry map", "longer map"));
        }
        auto name = protocol::messages::decode_power_level(r);
        if (!name) {
            return std::unexpected(name.error());
        }
        if (!r.take_null()) {
            return std::unexpected(cbor::Error::invalid_type("null", "other value"));
        }
        level = *name;
    }
    if (!level) {
        return std::unexpected(cbor::Error::invalid_type("one-entry map", "empty map"));
    }
    return *level;
}

}  // namespace

std::vector<std::uint8_t> hello_body(const Hello& hello) {
    cbor::MapBuilder map;
    map.entry("proto").uint(hello.proto);
    map.entry("min").uint(hello.min);
    map.entry("app").text(hello.app);
    protocol::hello::push_device(map, hello.device);
    auto& caps = map.entry("caps");
    caps.array(hello.caps.size());
    for (const auto& name : hello.caps) {
        caps.text(name);
    }
    map.entry("power").text(protocol::to_string(hello.power));
    if (hello.localsend) {
        map.entry("localsend").text(*hello.localsend);
    }
    return map.finish();
}

protocol::Message hello_message(const Hello& hello) {
    protocol::Message message{std::string(hello_type)};
    message.b = hello_body(hello);
    return message;
}

std::expected<Hello, cbor::Error> decode_hello(std::span<const std::uint8_t> body) {
    cbor::Reader r(body);
    auto map = r.enter_map();
    if (!map) {
        return std::unexpected(map.error());
    }
    cbor::Fields seen;
    Hello hello;
    while (true) {
        auto more = r.has_next(*map);
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            break;
        }
        auto key_type = r.peek();
        if (!key_type) {
            return std::unexpected(key_type.error());
        }
        if (*key_type != cbor::ItemType::Text) {
            return std::unexpected(cbor::Error::invalid_type("text key", cbor::to_string(*key_type)));
        }
        auto key_view = r.read_key();
        if (!key_view) {
            return std::unexpected(key_view.error());
        }
        const std::string key(*key_view);
        auto mark = [&](Field field) { return seen.mark(field, key); };
        if (key == "proto" || key == "min") {
            if (auto s = mark(key == "proto" ? Proto : Min); !s) {
                return std::unexpected(s.error());
            }
            auto value = read_u32(r, key);
            if (!value) {
                return std::unexpected(value.error());
            }
            (key == "proto" ? hello.proto : hello.min) = *value;
        } else if (key == "app") {
            if (auto s = mark(App); !s) {
                return std::unexpected(s.error());
            }
            auto text = r.read_text();
            if (!text) {
                return std::unexpected(text.error());
            }
            hello.app = std::move(*text);
        } else if (key == "device") {
            if (auto s = mark(Device); !s) {
                return std::unexpected(s.error());
            }
            auto device = protocol::messages::decode_device_info(r);
            if (!device) {
                return std::unexpected(device.error());
            }
            hello.device = std::move(*device);
        } else if (key == "caps") {
            if (auto s = mark(Caps); !s) {
                return std::unexpected(s.error());
            }
            auto list = r.enter_array();
            if (!list) {
                return std::unexpected(list.error());
            }
            while (true) {
                auto next = r.has_next(*list);
                if (!next) {
                    return std::unexpected(next.error());
                }
                if (!*next) {
                    break;
                }
                auto name = r.read_text();
                if (!name) {
                    return std::unexpected(name.error());
                }
                hello.caps.push_back(std::move(*name));
            }
        } else if (key == "power") {
            if (auto s = mark(Power); !s) {
                return std::unexpected(s.error());
            }
            auto power = read_power(r);
            if (!power) {
                return std::unexpected(power.error());
            }
            hello.power = *power;
        } else if (key == "localsend") {
            if (auto s = mark(LocalSend); !s) {
                return std::unexpected(s.error());
            }
            if (!r.take_null()) {
                auto text = r.read_text();
                if (!text) {
                    return std::unexpected(text.error());
                }
                hello.localsend = std::move(*text);
            }
        } else if (auto skipped = r.skip(); !skipped) {
            return std::unexpected(skipped.error());
        }
    }
    constexpr std::pair<Field, std::string_view> required[] = {
        {Proto, "proto"}, {Min, "min"}, {App, "app"}, {Device, "device"}, {Power, "power"}};
    for (const auto& [field, name] : required) {
        if (!seen.has(field)) {
            return std::unexpected(cbor::Error::missing_field(name));
        }
    }
    return hello;
}

std::optional<Side> check_version(const Hello& own, const Hello& peer) {
    const auto common = std::min(own.proto, peer.proto);
    if (common >= own.min && common >= peer.min) {
        return std::nullopt;
    }
    return peer.proto < own.min ? Side::Remote : Side::Local;
}

protocol::Message version_refusal(const Hello& own, const Hello& peer) {
    return protocol::Message::error_from_string(protocol::ErrorCode(protocol::ErrorCode::Kind::VersionTooOld),
                                                "protocol " + std::to_string(peer.proto) +
                                                    " is not compatible with " + std::to_string(own.proto));
}

}  // namespace vellumtide::core::node
