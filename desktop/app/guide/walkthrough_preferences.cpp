#include "guide/walkthrough_preferences.hpp"

#include <algorithm>
#include <utility>

namespace vellumtide::desktop::guide {
namespace {

int clamp_step(int value) { return std::clamp(value, 0, 6); }

}  // namespace

WalkthroughPreferences::WalkthroughPreferences(bridge::prefs::SectionSource source, QObject* parent)
    : PreferencesSection(std::move(source), parent) {
    begin();
}

WalkthroughPreferences* WalkthroughPreferences::create(QQmlEngine*, QJSEngine* js) {
    return made<WalkthroughPreferences>(js);
}

void WalkthroughPreferences::fill(const settings::Settings& s) {
    setWalkthroughCompleted(s.walkthrough_completed);
    setWalkthroughStep(clamp_step(s.walkthrough_step));
    setWhatsNewDismissed(s.whats_new_dismissed);
    setHiveInviteDismissed(s.hive_invite_dismissed);
}

void WalkthroughPreferences::write(settings::Settings& s) const {
    s.walkthrough_completed = m_completed;
    s.walkthrough_step = static_cast<std::uint8_t>(clamp_step(m_step));
    s.whats_new_dismissed = m_whats_new_dismissed;
    s.hive_invite_dismissed = m_hive_invite_dismissed;
}

void WalkthroughPreferences::connectReactions() {
    const auto save_only = [this] { save(); };
    on(&WalkthroughPreferences::walkthroughCompletedChanged, save_only);
    on(&WalkthroughPreferences::walkthroughStepChanged, [this] {
        const int clamped = clamp_step(m_step);
        if (clamped != m_step)
            setWalkthroughStep(clamped);  // its own reaction saves
        else
            save();
    });
    on(&WalkthroughPreferences::whatsNewDismissedChanged, save_only);
    on(&WalkthroughPreferences::hiveInviteDismissedChanged, save_only);
}

void WalkthroughPreferences::takeUp(const settings::Settings& s) {
    setWalkthroughStep(clamp_step(s.walkthrough_step));
    setWalkthroughCompleted(s.walkthrough_completed);
    setWhatsNewDismissed(s.whats_new_dismissed);
}

void WalkthroughPreferences::restartWalkthrough() {
    setWalkthroughStep(0);
    setWalkthroughCompleted(false);
    save();
}

}  // namespace vellumtide::desktop::guide
