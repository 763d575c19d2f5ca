#include "presence/local_device.hpp"

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vellumtide::desktop {
namespace {

std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return std::string(platform::encoding::utf8::trim(line));
}

bool has_battery() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/power_supply", ec))
        if (first_line(entry.path() / "type") == "Battery") return true;
    return false;
}

}  // namespace

protocol::DeviceInfo local_device_info() {
    protocol::DeviceInfo info;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && platform::encoding::utf8::is_valid(host))
        info.name = host;
    else
        info.name = "PC";
    info.os = "linux";
    utsname uts{};
    if (::uname(&uts) == 0) info.os_ver = uts.release;
    if (auto product = first_line("/sys/class/dmi/id/product_name");
        !product.empty() && platform::encoding::utf8::is_valid(product))
        info.model = std::move(product);
    info.kind = has_battery() ? protocol::DeviceKind::Laptop : protocol::DeviceKind::Desktop;
    // The machine's identifier outlives a new data folder (and so a new device id): phones tell a reinstalled PC
    // by it. Only its one-way derivation leaves this PC.
    if (const auto machine = core::identity::read_machine_text())
        info.install_id = core::identity::install_id(*machine);
    return protocol::DeviceInfo::sanitize(std::move(info));
}

}  // namespace vellumtide::desktop
