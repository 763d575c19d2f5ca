/*
 * Turns the paired phones into the JSON list of colour choices. The devices are sorted through
 * pointers, reduced to one per normalised name and written out in that order, each with a scheme
 * built from its accent or a null one. Dropping duplicates and borrowing an accent use the same
 * trimming and folding, so both steps agree on which entries count as one phone.
 */
#include "bridge/phone_colors.hpp"

#include "base/i18n.hpp"
#include "qt/appsupport.hpp"

#include "vellumtide/core/palette/scheme.hpp"
#include "vellumtide/core/palette/scheme_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

namespace vellumtide::desktop::bridge::app {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Folds ASCII letters only; other bytes pass unchanged, so UTF-8 names stay intact but "É" and "é"
// count as different.
std::string folded(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool connected(const state::DeviceEntry& d) { return std::holds_alternative<core::node::LinkConnected>(d.link); }

/// The entry's accent, else that of a phone of the same name: a connected one first, then any.
std::optional<std::uint32_t> accent_of(const state::DeviceEntry& entry, std::span<const state::DeviceEntry> all) {
    if (entry.info.accent) return entry.info.accent;
    const std::string name = folded(trimmed(entry.info.name));
    const auto same = [&](const state::DeviceEntry& d) { return d.info.accent && folded(trimmed(d.info.name)) == name; };
    for (const auto& d : all) {
        if (connected(d) && same(d)) return d.info.accent;
    }
    for (const auto& d : all) {
        if (same(d)) return d.info.accent;
    }
    return std::nullopt;
}

}  // namespace

std::string phone_colors_json(std::span<const state::DeviceEntry> devices) {
    nlohmann::json array = nlohmann::json::array();
    if (devices.empty()) {
        array.push_back({{"hasAccent", false}, {"id", ""}, {"key", "phone"}, {"label", "My phone's colors"},
                         {"name", ""}, {"scheme", nullptr}});
        return array.dump();
    }
    std::vector<const state::DeviceEntry*> ordered;
    for (const auto& d : devices) ordered.push_back(&d);
    // The first entry of each name in this order is the one whose id and spelling are shown; ties
    // keep the order of `devices`, as the sort is stable.
    std::ranges::stable_sort(ordered, [](const state::DeviceEntry* a, const state::DeviceEntry* b) {
        if (connected(*a) != connected(*b)) return connected(*a);
        return a->paired_at > b->paired_at;
    });
    std::vector<const state::DeviceEntry*> kept;
    std::set<std::string> seen;
    for (const auto* d : ordered) {
        const std::string name = folded(trimmed(d->info.name));
        // The empty test comes first, so nameless phones never enter `seen` and each of them is
        // kept.
        if (name.empty() || seen.insert(name).second) kept.push_back(d);
    }
    for (const auto* d : kept) {
        nlohmann::json element;
        // Searches all devices rather than `kept`, so a duplicate dropped above can still lend its
        // accent.
        const auto accent = accent_of(*d, devices);
        element["hasAccent"] = accent.has_value();
        element["id"] = d->device.to_string();
        // Counts the entries left, not the devices: "Work" and " work " paired together still give
        // the plain key.
        if (kept.size() == 1) {
            element["key"] = "phone";
            element["label"] = i18n::tr("App", "My phone's colors");
        } else {
            element["key"] = "phone:" + d->device.to_string();
            const std::array args{d->info.name};
            element["label"] = i18n::fill_args(i18n::tr("App", "My phone's colors (%1)"), args);
        }
        element["name"] = d->info.name;
        if (accent) {
            // Stored red in the lowest byte; the palette takes 0xRRGGBB.
            const std::uint32_t a = *accent & 0xFFFFFFu;
            // Swaps the outer bytes and keeps the middle one: 0x332211 becomes 0x110000 | 0x2200 |
            // 0x33, which is 0x112233.
            const std::uint32_t rgb = ((a & 0xFFu) << 16) | (a & 0xFF00u) | ((a >> 16) & 0xFFu);
            element["scheme"] = core::palette::scheme_json(core::palette::scheme_from_seed(rgb));
        } else {
            element["scheme"] = nullptr;
        }
        array.push_back(std::move(element));
    }
    return array.dump();
}

}  // namespace vellumtide::desktop::bridge::app
