// A device id as text (typed, pasted, in a link or a discovery record) and as the 32 key bytes a
// peer presents. Every id has one text: a text that reads is, trimmed and in lower case, the text
// the id writes.

#include "fuzz_check.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/device_id.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

namespace protocol = vellumtide::protocol;
namespace utf8 = vellumtide::platform::encoding::utf8;
using vellumtide::fuzz::require;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto id = protocol::DeviceId::from_str(text)) {
        const std::string written = id->to_string();
        require(written == ascii_lower(utf8::trim(text)), "device id text is canonical");
        require(protocol::DeviceId::from_str(written) == id, "device id text round trip");
        require(written.starts_with(id->short_form()), "short form is the text's start");
    }
    if (const auto id = protocol::DeviceId::from_bytes(std::span<const std::uint8_t>(data, size))) {
        require(protocol::DeviceId::from_str(id->to_string()) == id, "device id bytes round trip");
    }
    return 0;
}
