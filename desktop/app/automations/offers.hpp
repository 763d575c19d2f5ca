#pragma once
// What the shells offer of this feature. The PC's own actions automation rules run: muting, locking, a command
// line.

#include "automations/automations.hpp"
#include "offers/registry.hpp"

namespace vellumtide::desktop::automations {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "pcActions",
        .automations =
            {
                {"mute_pc", [](Actions& a, std::string_view) { return a.set_muted(true); }},
                {"unmute_pc", [](Actions& a, std::string_view) { return a.set_muted(false); }},
                {"lock_pc", [](Actions& a, std::string_view) { return a.lock(); }},
                {"run_command", [](Actions& a, std::string_view command) { return a.run_command(command); }},
            },
    };
}

}  // namespace vellumtide::desktop::automations
