#pragma once
// `ClipboardPreferences`: what this PC does with a phone's clipboard and with its own (sharing it, keeping a
// history, suggesting actions, one-time codes, received files, the flow that follows a copy).

#include "bridge/preferences_section.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::clipboard {

class ClipboardPreferences : public bridge::prefs::PreferencesSection {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool autoClipboard READ autoClipboard WRITE setAutoClipboard NOTIFY autoClipboardChanged)
    Q_PROPERTY(bool clipboardHistory READ clipboardHistory WRITE setClipboardHistory NOTIFY clipboardHistoryChanged)
    Q_PROPERTY(bool suggestClipboardActions READ suggestClipboardActions WRITE setSuggestClipboardActions NOTIFY
                   suggestClipboardActionsChanged)
    Q_PROPERTY(bool autoCopyOtp READ autoCopyOtp WRITE setAutoCopyOtp NOTIFY autoCopyOtpChanged)
    Q_PROPERTY(bool clipboardAutoCopyReceivedFiles READ clipboardAutoCopyReceivedFiles WRITE
                   setClipboardAutoCopyReceivedFiles NOTIFY clipboardAutoCopyReceivedFilesChanged)
    Q_PROPERTY(bool flowFollowClipboard READ flowFollowClipboard WRITE setFlowFollowClipboard NOTIFY
                   flowFollowClipboardChanged)

public:
    /// The switches of the data folder's settings, over no core host: the history's store is left alone. Over the
    /// program's context: switching the history of the context's core host.
    explicit ClipboardPreferences(bridge::prefs::SectionSource source, QObject* parent = nullptr);
    static ClipboardPreferences* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool autoClipboard() const { return m_auto_clipboard; }
    [[nodiscard]] bool clipboardHistory() const { return m_history; }
    [[nodiscard]] bool suggestClipboardActions() const { return m_suggest_actions; }
    [[nodiscard]] bool autoCopyOtp() const { return m_auto_copy_otp; }
    [[nodiscard]] bool clipboardAutoCopyReceivedFiles() const { return m_copy_received_files; }
    [[nodiscard]] bool flowFollowClipboard() const { return m_flow_follows; }

public Q_SLOTS:
    void setAutoClipboard(bool value) { assign(m_auto_clipboard, value, &ClipboardPreferences::autoClipboardChanged); }
    void setClipboardHistory(bool value) { assign(m_history, value, &ClipboardPreferences::clipboardHistoryChanged); }
    void setSuggestClipboardActions(bool value) {
        assign(m_suggest_actions, value, &ClipboardPreferences::suggestClipboardActionsChanged);
    }
    void setAutoCopyOtp(bool value) { assign(m_auto_copy_otp, value, &ClipboardPreferences::autoCopyOtpChanged); }
    void setClipboardAutoCopyReceivedFiles(bool value) {
        assign(m_copy_received_files, value, &ClipboardPreferences::clipboardAutoCopyReceivedFilesChanged);
    }
    void setFlowFollowClipboard(bool value) {
        assign(m_flow_follows, value, &ClipboardPreferences::flowFollowClipboardChanged);
    }

Q_SIGNALS:
    void autoClipboardChanged();
    void clipboardHistoryChanged();
    void suggestClipboardActionsChanged();
    void autoCopyOtpChanged();
    void clipboardAutoCopyReceivedFilesChanged();
    void flowFollowClipboardChanged();

private:
    void fill(const settings::Settings& loaded) override;
    void write(settings::Settings& record) const override;
    void connectReactions() override;

    bool m_auto_clipboard = true;
    bool m_history = true;
    bool m_suggest_actions = true;
    bool m_auto_copy_otp = false;
    bool m_copy_received_files = true;
    bool m_flow_follows = true;
};

}  // namespace vellumtide::desktop::clipboard
