/*
 * Converts device ids between raw bytes and z-base-32 text. Both ways in refuse a wrong length
 * before copying or decoding, and both report failure as the same ParseError.
 */
#include "vellumtide/protocol/device_id.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/encoding/zbase32.hpp"

#include <algorithm>

namespace vellumtide::protocol {
namespace {

namespace zbase32 = vellumtide::platform::encoding::zbase32;
namespace utf8 = vellumtide::platform::encoding::utf8;

}  // namespace

std::expected<DeviceId, DeviceId::ParseError> DeviceId::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != size) return std::unexpected(ParseError{});
    Bytes out;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return DeviceId(out);
}

std::expected<DeviceId, DeviceId::ParseError> DeviceId::from_str(std::string_view text) {
    // Trimming comes before the length check, so surrounding whitespace is not counted.
    text = utf8::trim(text);
    if (text.size() != text_size) return std::unexpected(ParseError{});
    char lowered[text_size];
    // Folds only ASCII A to Z, whatever the locale; other bytes reach the decoder unchanged.
    std::transform(text.begin(), text.end(), lowered, [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    auto decoded = zbase32::decode_fixed<size>(std::string_view(lowered, text_size));
    if (!decoded) return std::unexpected(ParseError{});
    return DeviceId(*decoded);
}

std::string DeviceId::to_string() const { return zbase32::encode(m_bytes); }

// Eight characters of five bits cover just the first five bytes, so different ids can share a
// short form.
std::string DeviceId::short_form() const { return to_string().substr(0, 8); }

std::string DeviceId::debug_string() const { return "DeviceId(" + short_form() + ")"; }

// An unformatted write, so the stream's width and fill do not apply.
std::ostream& operator<<(std::ostream& os, const DeviceId& id) {
    const std::string text = id.to_string();
    return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace vellumtide::protocol
