#pragma once
// Small reading steps shared by the body decoders of this module.

#include "vellumtide/protocol/cbor.hpp"

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <span>
#include <string_view>
#include <type_traits>

namespace vellumtide::protocol::messages::detail {

/// An integer field's type as error texts name it: "u8", "u32", "i64"...
template <typename T>
[[nodiscard]] constexpr std::string_view integer_kind() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}

/// An unsigned integer that must fit `T`: "invalid type: integer `N`, expected u32" otherwise.
template <typename T>
[[nodiscard]] std::expected<T, cbor::Error> read_unsigned(cbor::Reader& r) {
    auto value = r.read_uint(integer_kind<T>());
    if (!value) {
        return std::unexpected(value.error());
    }
    // The number itself is named, whether it came as an integer or as a bignum.
    if (*value > std::numeric_limits<T>::max()) {
        return std::unexpected(cbor::Error{cbor::Error::Kind::IntegerOverflow,
                                           "invalid type: integer `" + std::to_string(*value) + "`, expected " +
                                               std::string(integer_kind<T>())});
    }
    return static_cast<T>(*value);
}

/// A signed integer that must fit `T`.
template <typename T>
[[nodiscard]] std::expected<T, cbor::Error> read_signed(cbor::Reader& r) {
    auto value = r.read_int(integer_kind<T>());
    if (!value) {
        return std::unexpected(value.error());
    }
    if (*value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max()) {
        return std::unexpected(cbor::Error{cbor::Error::Kind::IntegerOverflow,
                                           "invalid type: integer `" + std::to_string(*value) + "`, expected " +
                                               std::string(integer_kind<T>())});
    }
    return static_cast<T>(*value);
}

/// A number given as an integer or a float, held as a 32-bit float.
[[nodiscard]] inline std::expected<float, cbor::Error> read_f32(cbor::Reader& r) {
    auto value = r.read_float();
    if (!value) {
        return std::unexpected(value.error());
    }
    return static_cast<float>(*value);
}

} // namespace vellumtide::protocol::messages::detail

#include <initializer_list>
#include <optional>
#include <type_traits>
#include <vector>

namespace vellumtide::protocol::messages::detail {

using Result = std::expected<void, cbor::Error>;

/// Reads a record; specialised for each record type next to its decoder.
template <typename T>
struct ValueReader;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

/// Reads one value into `out`: texts, bools, integers that must fit, numbers as 32-bit floats,
/// byte strings, optionals (null or undefined is absent), arrays, and records via `ValueReader`.
template <typename T>
Result read_value(cbor::Reader& r, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        auto v = r.read_text();
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
    } else if constexpr (std::is_same_v<T, bool>) {
        auto v = r.read_bool();
        if (!v) return std::unexpected(v.error());
        out = *v;
    } else if constexpr (std::is_same_v<T, float>) {
        auto v = read_f32(r);
        if (!v) return std::unexpected(v.error());
        out = *v;
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        auto v = r.read_bytes();
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        auto v = read_unsigned<T>(r);
        if (!v) return std::unexpected(v.error());
        out = *v;
    } else if constexpr (std::is_integral_v<T>) {
        auto v = read_signed<T>(r);
        if (!v) return std::unexpected(v.error());
        out = *v;
    } else if constexpr (IsOptional<T>::value) {
        if (r.take_null()) {
            out.reset();
            return {};
        }
        typename T::value_type value{};
        if (auto ok = read_value(r, value); !ok) return ok;
        out = std::move(value);
    } else if constexpr (IsVector<T>::value) {
        auto array = r.enter_array();
        if (!array) return std::unexpected(array.error());
        out.clear();
        while (true) {
            auto more = r.has_next(*array);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            typename T::value_type item{};
            if (auto ok = read_value(r, item); !ok) return ok;
            out.push_back(std::move(item));
        }
    } else {
        return ValueReader<T>::read(r, out);
    }
    return {};
}

/// One known entry of a map: its key, whether it must be present, and how to read its value.
struct Field {
    std::string_view name;
    bool required = false;
    void* target = nullptr;
    Result (*read)(cbor::Reader&, void*) = nullptr;
};

template <typename T>
Field required(std::string_view name, T& target) {
    return Field{name, true, &target, [](cbor::Reader& r, void* t) { return read_value(r, *static_cast<T*>(t)); }};
}

template <typename T>
Field optional(std::string_view name, T& target) {
    return Field{name, false, &target, [](cbor::Reader& r, void* t) { return read_value(r, *static_cast<T*>(t)); }};
}

/// A field read by a callable `read(cbor::Reader&) -> Result`, which must outlive the call.
template <typename Read>
Field custom(std::string_view name, bool required, Read& read) {
    return Field{name, required, &read, [](cbor::Reader& r, void* t) { return (*static_cast<Read*>(t))(r); }};
}

/// Reads a map (tags skipped) against `fields` (at most 64): unknown keys are skipped with their
/// values, a repeated known key fails with `DuplicateField`, a missing required one with
/// `MissingField`.
Result read_fields(cbor::Reader& r, std::initializer_list<Field> fields);

/// Runs `read` on a reader over `bytes`; the item must be all there, bytes after it are ignored.
template <typename T>
std::expected<T, cbor::Error> decode_body(std::span<const std::uint8_t> bytes) {
    cbor::Reader r(bytes);
    T out{};
    if (auto ok = read_value(r, out); !ok) return std::unexpected(ok.error());
    return out;
}

} // namespace vellumtide::protocol::messages::detail
