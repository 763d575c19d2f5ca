#pragma once
// Message bodies as the script writes them (JSON) and as the phone reports them (JSON again): a JSON text
// becomes a CBOR map in the order written; a string "base64:..." stands for a byte string both ways.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vellumtide::scripted_phone {

using Json = nlohmann::ordered_json;

/// The CBOR item of a JSON value: whole numbers as integers, others as 64-bit floats.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> to_cbor(const Json& value);
/// The JSON value of one CBOR item (tags dropped, keys that are not text written as their JSON text, undefined
/// and simple values as null); an error text when the bytes do not read.
[[nodiscard]] std::expected<Json, std::string> to_json(std::span<const std::uint8_t> cbor);

[[nodiscard]] std::string base64(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> unbase64(std::string_view text);

}  // namespace vellumtide::scripted_phone
