// The device list the ADB server sends: any text reads, and every device kept passes the serial check
// (serials end up in commands sent back to the server).

#include "fuzz_check.hpp"

#include "vellumtide/adb/client.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace adb = vellumtide::adb;
    const auto devices = adb::parse_devices(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& device : devices) {
        vellumtide::fuzz::require(adb::serial_allowed(device.serial), "kept serial passes the check");
    }
    return 0;
}
