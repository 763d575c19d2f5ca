#include "island/island_preferences.hpp"

#include <utility>

namespace vellumtide::desktop::island {

IslandPreferences::IslandPreferences(bridge::prefs::SectionSource source, QObject* parent)
    : PreferencesSection(std::move(source), parent) {
    begin();
}

IslandPreferences* IslandPreferences::create(QQmlEngine*, QJSEngine* js) { return made<IslandPreferences>(js); }

void IslandPreferences::fill(const settings::Settings& s) {
    setVellumIsland(s.vellum_island);
    setVellumIslandCalls(s.vellum_island_calls);
    setVellumIslandTransfers(s.vellum_island_transfers);
    setVellumIslandMedia(s.vellum_island_media);
    setVellumIslandNotifications(s.vellum_island_notifications);
}

void IslandPreferences::write(settings::Settings& s) const {
    s.vellum_island = m_island;
    s.vellum_island_calls = m_calls;
    s.vellum_island_transfers = m_transfers;
    s.vellum_island_media = m_media;
    s.vellum_island_notifications = m_notifications;
}

void IslandPreferences::connectReactions() {
    // The island's window reads the switches from QML: saving is all there is to do.
    for (auto signal : {&IslandPreferences::vellumIslandChanged, &IslandPreferences::vellumIslandCallsChanged,
                        &IslandPreferences::vellumIslandTransfersChanged, &IslandPreferences::vellumIslandMediaChanged,
                        &IslandPreferences::vellumIslandNotificationsChanged})
        on(signal, [this] { save(); });
}

}  // namespace vellumtide::desktop::island
