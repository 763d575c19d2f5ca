#include "palette/catalogue.hpp"

#include "i18n.hpp"
#include "palette/unicode.hpp"

namespace vellumtide::desktop::command_palette {

std::optional<std::size_t> primary_phone(const std::vector<DeviceSnapshot>& devices,
                                         const std::optional<std::string>& home_device) {
    const auto find = [&](auto&& test) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (test(devices[i])) return i;
        }
        return std::nullopt;
    };
    const auto is_home = [&](const DeviceSnapshot& d) { return home_device && d.id == *home_device; };
    if (auto i = find([&](const DeviceSnapshot& d) { return is_home(d) && d.connected; })) return i;
    if (auto i = find([](const DeviceSnapshot& d) { return d.connected; })) return i;
    if (auto i = find(is_home)) return i;
    if (!devices.empty()) return 0;
    return std::nullopt;
}

std::string phone_match_key(std::string_view number) {
    std::string digits;
    for (const char c : number) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits.size() > 9 ? digits.substr(digits.size() - 9) : digits;
}

std::vector<PaletteEntry> catalogue(CatalogueSources& /*sources*/, const std::optional<std::string>& /*home*/) {
    std::vector<PaletteEntry> out;
    out.reserve(catalogue_reserve);
    return out;
}

}  // namespace vellumtide::desktop::command_palette
