// The pairing link as scanned from a QR code or pasted by the user: a link that reads must read
// back the same once written again.

#include "fuzz_check.hpp"

#include "vellumtide/protocol/pairing.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

namespace protocol = vellumtide::protocol;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto link = protocol::PairingLink::parse(text);
    if (!link) return 0;
    vellumtide::fuzz::require_round_trip(
        *link, [](const protocol::PairingLink& l) { return l.to_url(); },
        [](const std::string& url) { return protocol::PairingLink::parse(url); }, "pairing link round trip");
    return 0;
}
