/*
 * Ties two kinds of command palette entry, existing text threads and contacts to text, to the
 * messages page. Each handler reads its own entry type from the run, points the conversations at
 * the entry's phone and then at the thread or contact, and last goes to the page for that phone.
 */
#pragma once
// What the shells offer of this feature. A phone's conversations.

#include "messages/conversation_store.hpp"
#include "offers/registry.hpp"
#include "palette/palette_run.hpp"

namespace vellumtide::desktop::messages {

[[nodiscard]] inline offers::FeatureOffers offers() {
    return {
        .feature = "messages",
        .palette = {{"text_thread:",
                     [](const palette::PaletteRun& run) {
                         const auto& thread = run.as<command_palette::TextThread>();
                         // Both the conversations and a host are needed to select the thread; when
                         // either is absent this step is skipped, yet the page is still opened for
                         // the phone.
                         if (auto conversations = run.part<Conversations>(qml_part);
                             conversations && run.host != nullptr) {
                             conversations->open(*run.host, thread.device);
                             conversations->open_thread(*run.host, thread.thread);
                         }
                         run.go(QStringLiteral("messages"), thread.device);
                     }},
                    {"text_contact:",
                     [](const palette::PaletteRun& run) {
                         const auto& contact = run.as<command_palette::TextContact>();
                         if (auto conversations = run.part<Conversations>(qml_part);
                             conversations && run.host != nullptr) {
                             // The phone comes first, as in the thread handler, so the chat is
                             // started with the contact's own phone already the one asked for.
                             conversations->open(*run.host, contact.device);
                             conversations->start_chat(*run.host, contact.device, contact.address, contact.name);
                         }
                         run.go(QStringLiteral("messages"), contact.device);
                     }}},
    };
}

}  // namespace vellumtide::desktop::messages
