#pragma once
// The palette rows the features' offers bring, as the catalogue takes them.

#include "offers/registry.hpp"
#include "palette/catalogue.hpp"

#include <vector>

namespace vellumtide::desktop::shell {

[[nodiscard]] inline std::vector<command_palette::OfferedRow> palette_rows(const offers::Registry& registry) {
    std::vector<command_palette::OfferedRow> out;
    for (const auto& [id, row] : registry.palette_rows())
        out.push_back({id, row->place, row->order, row->make, row->make_other});
    return out;
}

}  // namespace vellumtide::desktop::shell
