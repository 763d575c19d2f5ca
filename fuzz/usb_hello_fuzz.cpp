// The JSON of the hello that opens a USB tunnel, sent by whatever answers on the forwarded port: a hello
// that reads must be one this node can write again, and read back the same.

#include "fuzz_check.hpp"

#include "vellumtide/adb/usb/hello.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace usb = vellumtide::adb::usb;
    const auto hello = usb::UsbHello::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!hello) return 0;
    vellumtide::fuzz::require(hello->name.size() <= 4 * usb::max_name_chars, "hello name within its limit");
    const auto bytes = usb::UsbHello::encode(hello->id, hello->name);
    vellumtide::fuzz::require(bytes.has_value(), "a read hello can be written");
    constexpr std::size_t header = usb::tunnel_magic.size() + 2;
    vellumtide::fuzz::require(bytes->size() > header && bytes->size() <= header + usb::max_hello_bytes,
                              "written hello within its size");
    const std::string_view json(reinterpret_cast<const char*>(bytes->data()) + header, bytes->size() - header);
    const auto again = usb::UsbHello::parse(json);
    vellumtide::fuzz::require(again.has_value() && *again == *hello, "hello round trip");
    return 0;
}
