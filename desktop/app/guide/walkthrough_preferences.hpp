#pragma once
// `WalkthroughPreferences`: how far the first-run walkthrough got, and the one-time notes shown after it (what's
// new, the hive theme's invite) once dismissed.

#include "bridge/preferences_section.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::guide {

class WalkthroughPreferences : public bridge::prefs::PreferencesSection {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool walkthroughCompleted READ walkthroughCompleted WRITE setWalkthroughCompleted NOTIFY
                   walkthroughCompletedChanged)
    Q_PROPERTY(int walkthroughStep READ walkthroughStep WRITE setWalkthroughStep NOTIFY walkthroughStepChanged)
    Q_PROPERTY(bool whatsNewDismissed READ whatsNewDismissed WRITE setWhatsNewDismissed NOTIFY whatsNewDismissedChanged)
    Q_PROPERTY(bool hiveInviteDismissed READ hiveInviteDismissed WRITE setHiveInviteDismissed NOTIFY
                   hiveInviteDismissedChanged)

public:
    /// The marks of the data folder's settings, over no core host. Over the program's context: taking up the marks
    /// when another part of the program writes them (the core host finishes the walkthrough when it starts with a
    /// phone already paired).
    explicit WalkthroughPreferences(bridge::prefs::SectionSource source, QObject* parent = nullptr);
    static WalkthroughPreferences* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool walkthroughCompleted() const { return m_completed; }
    [[nodiscard]] int walkthroughStep() const { return m_step; }
    [[nodiscard]] bool whatsNewDismissed() const { return m_whats_new_dismissed; }
    [[nodiscard]] bool hiveInviteDismissed() const { return m_hive_invite_dismissed; }

    /// Shows the walkthrough again from its first step.
    Q_INVOKABLE void restartWalkthrough();

public Q_SLOTS:
    void setWalkthroughCompleted(bool value) {
        assign(m_completed, value, &WalkthroughPreferences::walkthroughCompletedChanged);
    }
    /// A step outside 0..6 is taken, then put right (two changes).
    void setWalkthroughStep(int value) { assign(m_step, value, &WalkthroughPreferences::walkthroughStepChanged); }
    void setWhatsNewDismissed(bool value) {
        assign(m_whats_new_dismissed, value, &WalkthroughPreferences::whatsNewDismissedChanged);
    }
    void setHiveInviteDismissed(bool value) {
        assign(m_hive_invite_dismissed, value, &WalkthroughPreferences::hiveInviteDismissedChanged);
    }

Q_SIGNALS:
    void walkthroughCompletedChanged();
    void walkthroughStepChanged();
    void whatsNewDismissedChanged();
    void hiveInviteDismissedChanged();

private:
    void fill(const settings::Settings& loaded) override;
    void write(settings::Settings& record) const override;
    void connectReactions() override;
    void takeUp(const settings::Settings& record) override;

    bool m_completed = false;
    int m_step = 0;
    bool m_whats_new_dismissed = false;
    bool m_hive_invite_dismissed = false;
};

}  // namespace vellumtide::desktop::guide
