#pragma once
// What the shells offer of this feature. The dialler, offered a contact's number.

#include "bridge/app.hpp"
#include "core_host.hpp"
#include "palette/palette_run.hpp"
#include "shell/registry.hpp"

namespace vellumtide::desktop::calls {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "calls",
        .palette = {{"call_contact:",
                     [](const palette::PaletteRun& run) {
                         // Dialling straight from the palette is not part of this build: the dialler is offered
                         // the number instead.
                         const auto& contact = run.as<command_palette::CallContact>();
                         if (run.host != nullptr) run.host->app().request_dial(contact.device, contact.number);
                     }}},
    };
}

}  // namespace vellumtide::desktop::calls
