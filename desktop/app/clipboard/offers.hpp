#pragma once
// What the shells offer of this feature. The clipboard sent to a phone and its history copied back.

#include "bridge/app.hpp"
#include "bridge/utilities.hpp"
#include "clipboard/clipboard_controller.hpp"
#include "clipboard/send_clipboard.hpp"
#include "core_host/core_host.hpp"
#include "offers/registry.hpp"
#include "palette/catalogue.hpp"
#include "offers/window.hpp"
#include "palette/palette_run.hpp"
#include "core_host/request_clients.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace vellumtide::desktop::clipboard {

[[nodiscard]] inline command_palette::PaletteEntry palette_row(const command_palette::RowContext& c) {
    const auto& d = *c.phone;
    return {{}, c.tr("Send clipboard"), c.tr("Send copied text or image to %1", {d.name}), "Actions", "clipboard",
            command_palette::offline_badge(d), {}, "send clipboard copy paste share text image " + d.name, 95};
}

[[nodiscard]] inline command_palette::PaletteEntry other_palette_row(const command_palette::RowContext& c) {
    const auto& d = *c.phone;
    return {{}, c.tr("Send clipboard to %1", {d.name}), c.tr("Send copied text or image"), "Actions", "clipboard",
            command_palette::offline_badge(d), {}, "send clipboard copy paste " + d.name, 68};
}

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "clipboard",
        .palette = {{"action:send_clipboard:",
                     [](const palette::PaletteRun& run) {
                         if (!run.node) return;
                         const auto* clipboard = QGuiApplication::clipboard();
                         const QString text = clipboard != nullptr ? clipboard->text() : QString();
                         if (text.isEmpty()) {
                             run.notice(palette::tr_palette("The clipboard holds no text to send."));
                             return;
                         }
                         run.host->spawn(bridge::app::send_clipboard_task(*run.app,
                                                                          client_of<core::clipboard::Client>(*run.host),
                                                                          run.as<command_palette::OnPhone>().device,
                                                                          text.toStdString()));
                     },
                     {.place = command_palette::RowPlace::PrimaryFirst,
                      .order = 10,
                      .make = &palette_row,
                      .make_other = &other_palette_row}},
                    {"clip_copy:",
                     [](const palette::PaletteRun& run) {
                         if (run.host != nullptr)
                             copy_history_entry(*run.host, &run.palette,
                                                QString::fromStdString(run.as<command_palette::ClipCopy>().entry));
                     }}},
        .launch_tasks = {{"send-clipboard", false,
                          [](offers::Window& window, const QString&) {
                              // A connected phone means there is a core host.
                              if (const auto phone = window.connectedPhoneOrNotice())
                                  send_to_phone(*window.coreHost(), *phone);
                          }}},
    };
}

}  // namespace vellumtide::desktop::clipboard
