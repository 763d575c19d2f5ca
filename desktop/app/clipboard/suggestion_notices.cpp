/*
 * Turns a received clip into a notice and keeps its suggestion for a later click. after_apply
 * stores the suggestion, or clears the old one, before it shows anything, so a click finds the
 * state that belongs to the notice. Without a suggestion there is only an in-app notice; with one,
 * a silent system toast with a button is shown as well.
 */
#include "clipboard/suggestion_notices.hpp"

#include "vellumtide/core/clipboard/service.hpp"

#include <iterator>
#include <string>

namespace vellumtide::desktop::clipboard {

using reactions::ClipSuggestion;

// The kind indexes this table, so its order must match the names in suggestion_kind:
// "phone_number" is 2 and gives "Call", while 5 is past the end and gives "Open".
std::string_view suggestion_label(std::uint8_t kind) {
    static constexpr std::string_view labels[] = {"Open", "Open in Maps", "Call", "Track", "Email"};
    return kind < std::size(labels) ? labels[kind] : labels[0];
}

// clip_suggestion::run casts this index to core::clip_kind::Kind, so the names must also keep that
// enum's order.
std::optional<std::uint8_t> suggestion_kind(std::string_view classification) {
    static constexpr std::string_view names[] = {"web_link", "street_address", "phone_number", "tracking_number",
                                                  "email"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (names[i] == classification) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

std::optional<ClipSuggestion> node_clip_suggestion(const core::clipboard::ClipboardService& clipboard) {
    const auto clip = clipboard.last_received();
    // A text nobody classified offers no action.
    if (!clip || !clip->kind) return std::nullopt;
    const auto kind = suggestion_kind(*clip->kind);
    if (!kind) return std::nullopt;
    return ClipSuggestion{clip->device, clip->text, *kind};
}

std::optional<ClipSuggestion> ClipboardSuggestions::pending_suggestion() const {
    std::lock_guard lock(m_mutex);
    return m_suggestion;
}

void ClipboardSuggestions::clear_pending() {
    std::lock_guard lock(m_mutex);
    m_suggestion.reset();
}

void ClipboardSuggestions::after_apply(const core::node::NodeEvent& event) {
    const auto* e = std::get_if<core::node::event::ClipboardReceived>(&event);
    if (e == nullptr) return;
    const reactions::Context& c = *m_context;
    const std::string name = c.name_of(e->peer).value_or("your phone");
    std::optional<ClipSuggestion> suggestion;
    if (c.settings().suggest_clipboard_actions && c.facilities().clip_suggestion) {
        suggestion = c.facilities().clip_suggestion();
        // The record is of the last clip received from any phone, so it may already belong to a
        // different one than this event.
        if (suggestion && suggestion->device != e->peer) suggestion.reset();
    }
    {
        std::lock_guard lock(m_mutex);
        // An empty result is stored too; otherwise the previous clip's action would stay pending
        // behind this notice.
        m_suggestion = suggestion;
    }
    const std::string notice = c.tr("Clipboard", "Copied from %1.", {name});
    if (!suggestion) {
        c.in_app(notice);
        return;
    }
    const std::string label(suggestion_label(suggestion->kind));
    if (c.facilities().in_app_toast_with_action) c.facilities().in_app_toast_with_action(notice, label);
    platform::windows::ToastRequest toast;
    toast.group = "clipboard";
    toast.key = "clip_suggestion";
    toast.title = c.tr("Clipboard", "Copied from %1", {name});
    toast.buttons = {platform::windows::ToastButton{"clip_action", label}};
    toast.silent = true;
    c.show(std::move(toast));
}

}  // namespace vellumtide::desktop::clipboard
