#pragma once
// What the shells offer of this feature. The clipboard sent to a phone and its history copied back.

#include "clipboard/send.hpp"
#include "qt/app_controller.hpp"
#include "shell/registry.hpp"

namespace vellumtide::desktop::clipboard {

[[nodiscard]] inline shell::FeatureOffers offers() {
    return {
        .feature = "clipboard",
        .palette = {{"action:send_clipboard:"}, {"clip_copy:"}},
        .launch_tasks = {{"send-clipboard", false,
                          [](qt::AppController& app, const QString&) {
                              // A connected phone means there is a core host.
                              if (const auto phone = app.connectedPhoneOrNotice())
                                  send_to_phone(*app.coreHost(), *phone);
                          }}},
    };
}

}  // namespace vellumtide::desktop::clipboard
