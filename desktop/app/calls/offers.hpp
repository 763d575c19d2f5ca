#pragma once
// What the shells offer of this feature. A contact's number dialled on a phone that can place calls, else offered
// to the dialler.

#include "bridge/app.hpp"
#include "calls/call_tables.hpp"
#include "core_host/core_host.hpp"
#include "offers/registry.hpp"
#include "palette/palette_run.hpp"

namespace vellumtide::desktop::calls {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "calls",
        .palette = {{"call_contact:",
                     [](const palette::PaletteRun& run) {
                         const auto& contact = run.as<command_palette::CallContact>();
                         if (run.host == nullptr) return;
                         if (auto record = run.part<CallsRecord>(qml_part);
                             record && dial_available(*run.host, contact.device)) {
                             record->dial(*run.host, contact.device, contact.number);
                             run.notice(palette::tr_palette("Calling %1 on %2…",
                                                            {contact.number, run.device_name(contact.device, "phone")}));
                             return;
                         }
                         if (run.app != nullptr) run.app->request_dial(contact.device, contact.number);
                     }}},
    };
}

}  // namespace vellumtide::desktop::calls
