// The hello body a peer sends first on a session: a hello that reads must read back the same once
// written again; its description is then cleaned and its version compared, as the node does.

#include "fuzz_check.hpp"

#include "vellumtide/core/node/hello.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

namespace node = vellumtide::core::node;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto hello = node::decode_hello(std::span<const std::uint8_t>(data, size));
    if (!hello) return 0;
    vellumtide::fuzz::require_round_trip(
        *hello, [](const node::Hello& h) { return node::hello_body(h); },
        [](const std::vector<std::uint8_t>& body) { return node::decode_hello(body); }, "hello round trip");
    (void)vellumtide::protocol::DeviceInfo::sanitize(hello->device);
    const node::Hello own;
    if (node::check_version(own, *hello)) (void)node::version_refusal(own, *hello);
    return 0;
}
