#include "clipboard/clipboard_preferences.hpp"

#include "clipboard/suggestion.hpp"
#include "clipboard/watcher.hpp"
#include "qt/engine_parts.hpp"

#include <utility>

namespace vellumtide::desktop::clipboard {

ClipboardPreferences::ClipboardPreferences(bridge::prefs::SectionSource source, QObject* parent)
    : PreferencesSection(std::move(source), parent) {
    begin();
}

ClipboardPreferences* ClipboardPreferences::create(QQmlEngine*, QJSEngine* js) {
    return made<ClipboardPreferences>(js);
}

void ClipboardPreferences::fill(const settings::Settings& s) {
    setAutoClipboard(s.auto_clipboard);
    setClipboardHistory(s.clipboard_history);
    setSuggestClipboardActions(s.suggest_clipboard_actions);
    setAutoCopyOtp(s.auto_copy_otp);
    setClipboardAutoCopyReceivedFiles(s.clipboard_auto_copy_received_files);
    setFlowFollowClipboard(s.flow_follow_clipboard);
}

void ClipboardPreferences::write(settings::Settings& s) const {
    s.auto_clipboard = m_auto_clipboard;
    s.clipboard_history = m_history;
    s.suggest_clipboard_actions = m_suggest_actions;
    s.auto_copy_otp = m_auto_copy_otp;
    s.clipboard_auto_copy_received_files = m_copy_received_files;
    s.flow_follow_clipboard = m_flow_follows;
}

void ClipboardPreferences::connectReactions() {
    // The watcher, the code copier, received files and the flow read the settings as this process last saved
    // them (`settings::Live`), so the save is what applies the value.
    for (auto signal : {&ClipboardPreferences::autoClipboardChanged, &ClipboardPreferences::autoCopyOtpChanged,
                        &ClipboardPreferences::clipboardAutoCopyReceivedFilesChanged,
                        &ClipboardPreferences::flowFollowClipboardChanged})
        on(signal, [this] { save(); });
    // The history's store keeps a switch of its own, which the next clip reads: set at once.
    on(&ClipboardPreferences::clipboardHistoryChanged, [this] {
        save();
        if (!context()) return;
        // The program's switch keeps successive changes in order; a section outside its engine switches alone.
        if (const auto history = qt::part_of<HistorySwitch>(qmlEngine(this), history_switch_part)) {
            history->set(context()->host, m_history);
        } else {
            HistorySwitch().set(context()->host, m_history);
        }
    });
    on(&ClipboardPreferences::suggestClipboardActionsChanged, [this] {
        save();
        if (const auto actions = qt::part_of<const clip_suggestion::Actions>(qmlEngine(this), clip_suggestion::qml_part))
            actions->set_suggest_actions(m_suggest_actions);
    });
}

}  // namespace vellumtide::desktop::clipboard
