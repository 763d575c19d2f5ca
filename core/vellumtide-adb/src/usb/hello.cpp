#include "vellumtide/adb/usb/hello.hpp"

#include "vellumtide/encoding/json_nesting.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nlohmann/json.hpp>

#include <set>

namespace vellumtide::adb::usb {

namespace asio = boost::asio;
namespace utf8 = platform::encoding::utf8;
using core::RequestError;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint8_t hello_version = 1;

/// What the far end keeps of a name. Trimmed again after the cut, so reading a kept name keeps it as it is.
std::string kept_name(std::string_view name) {
    return std::string(utf8::trim(utf8::cut_chars(utf8::trim(name), max_name_chars)));
}

std::string json_text(const protocol::DeviceId& id, std::string_view name) {
    nlohmann::ordered_json hello;
    hello["v"] = hello_version;
    hello["id"] = id.to_string();
    hello["name"] = std::string(name);
    return hello.dump();
}

std::expected<UsbHello, RequestError> fault(std::string_view description) {
    return std::unexpected(RequestError::protocol("invalid USB hello: " + std::string(description)));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, RequestError> UsbHello::encode(const protocol::DeviceId& id,
                                                                         std::string_view name) {
    std::string text;
    try {
        text = json_text(id, name);
        if (text.size() > max_hello_bytes) {
            // The far end keeps no more than this anyway; a long name must not cost the tunnel.
            text = json_text(id, kept_name(name));
        }
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(RequestError::internal(error.what()));
    }
    if (text.empty() || text.size() > max_hello_bytes) {
        return std::unexpected(RequestError::protocol("invalid USB hello length"));
    }
    std::vector<std::uint8_t> bytes(tunnel_magic.begin(), tunnel_magic.end());
    bytes.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    bytes.push_back(static_cast<std::uint8_t>(text.size() & 0xff));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

std::expected<UsbHello, RequestError> UsbHello::parse(std::string_view json) {
    // The object's own keys are depth 1; a repeated one is refused, which the parser itself would let pass.
    std::set<std::string> top_keys;
    std::optional<std::string> repeated;
    const nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && !repeated) {
            auto key = parsed.get<std::string>();
            if (!top_keys.insert(key).second) {
                repeated = std::move(key);
            }
        }
        return true;
    };
    if (!platform::encoding::json::nesting_within(json)) {
        return fault("nested too deep");
    }
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(json.begin(), json.end(), watch);
    } catch (const nlohmann::json::exception& error) {
        return fault(error.what());
    }
    if (repeated) {
        return fault("duplicate field `" + *repeated + "`");
    }
    const nlohmann::json* v = nullptr;
    const nlohmann::json* id = nullptr;
    const nlohmann::json* name = nullptr;
    if (value.is_object()) {
        auto field = [&](const char* key) -> const nlohmann::json* {
            const auto found = value.find(key);
            return found == value.end() ? nullptr : &*found;
        };
        v = field("v");
        id = field("id");
        name = field("name");
        for (const auto& [key, present] : {std::pair{"v", v}, std::pair{"id", id}, std::pair{"name", name}}) {
            if (present == nullptr) {
                return fault(std::string("missing field `") + key + "`");
            }
        }
    } else if (value.is_array()) {
        if (value.size() != 3) {
            return fault("invalid length " + std::to_string(value.size()) + ", expected an array of 3 values");
        }
        v = &value[0];
        id = &value[1];
        name = &value[2];
    } else {
        return fault("expected an object or an array of 3 values");
    }
    const bool small_integer =
        (v->is_number_unsigned() && v->get<std::uint64_t>() <= 255) ||
        (v->is_number_integer() && v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= 255);
    if (!small_integer) {
        return fault("invalid value for `v`: " + v->dump() + ", expected an integer from 0 to 255");
    }
    if (!id->is_string()) {
        return fault("invalid type for `id`: " + std::string(id->type_name()) + ", expected a string");
    }
    if (!name->is_string()) {
        return fault("invalid type for `name`: " + std::string(name->type_name()) + ", expected a string");
    }
    auto device = protocol::DeviceId::from_str(id->get_ref<const std::string&>());
    if (!device) {
        return std::unexpected(RequestError::protocol("invalid DeviceId in USB hello"));
    }
    return UsbHello{*device, kept_name(name->get_ref<const std::string&>())};
}

asio::awaitable<std::expected<void, RequestError>> UsbHello::write(tcp::socket& stream, const protocol::DeviceId& id,
                                                                   std::string_view name) {
    auto bytes = encode(id, name);
    if (!bytes) {
        co_return std::unexpected(std::move(bytes.error()));
    }
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(*bytes), use_tuple);
    (void)written;
    if (error) {
        co_return std::unexpected(RequestError::network(error.message()));
    }
    co_return std::expected<void, RequestError>{};
}

asio::awaitable<std::expected<UsbHello, RequestError>> UsbHello::read(tcp::socket& stream) {
    std::array<std::uint8_t, 4> magic{};
    if (auto [error, n] = co_await asio::async_read(stream, asio::buffer(magic), use_tuple); error) {
        co_return std::unexpected(RequestError::network(error.message()));
    }
    if (magic != tunnel_magic) {
        co_return std::unexpected(RequestError::protocol("invalid USB tunnel magic"));
    }
    std::array<std::uint8_t, 2> length{};
    if (auto [error, n] = co_await asio::async_read(stream, asio::buffer(length), use_tuple); error) {
        co_return std::unexpected(RequestError::network(error.message()));
    }
    const std::size_t size = (std::size_t{length[0]} << 8) | length[1];
    if (size == 0 || size > max_hello_bytes) {
        co_return std::unexpected(RequestError::protocol("invalid USB hello size " + std::to_string(size)));
    }
    std::string text(size, '\0');
    if (auto [error, n] = co_await asio::async_read(stream, asio::buffer(text), use_tuple); error) {
        co_return std::unexpected(RequestError::network(error.message()));
    }
    co_return parse(text);
}

}  // namespace vellumtide::adb::usb
