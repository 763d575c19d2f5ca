#pragma once
// `IslandPreferences`: whether the island shows on this PC, and which of a phone's events it shows.

#include "bridge/preferences_section.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::island {

class IslandPreferences : public bridge::prefs::PreferencesSection {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool vellumIsland READ vellumIsland WRITE setVellumIsland NOTIFY vellumIslandChanged)
    Q_PROPERTY(bool vellumIslandCalls READ vellumIslandCalls WRITE setVellumIslandCalls NOTIFY vellumIslandCallsChanged)
    Q_PROPERTY(bool vellumIslandTransfers READ vellumIslandTransfers WRITE setVellumIslandTransfers NOTIFY
                   vellumIslandTransfersChanged)
    Q_PROPERTY(bool vellumIslandMedia READ vellumIslandMedia WRITE setVellumIslandMedia NOTIFY vellumIslandMediaChanged)
    Q_PROPERTY(bool vellumIslandNotifications READ vellumIslandNotifications WRITE setVellumIslandNotifications NOTIFY
                   vellumIslandNotificationsChanged)

public:
    /// The switches of the data folder's settings, over no core host. Over the program's context: reading again
    /// what others write to the settings.
    explicit IslandPreferences(bridge::prefs::SectionSource source, QObject* parent = nullptr);
    static IslandPreferences* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool vellumIsland() const { return m_island; }
    [[nodiscard]] bool vellumIslandCalls() const { return m_calls; }
    [[nodiscard]] bool vellumIslandTransfers() const { return m_transfers; }
    [[nodiscard]] bool vellumIslandMedia() const { return m_media; }
    [[nodiscard]] bool vellumIslandNotifications() const { return m_notifications; }

public Q_SLOTS:
    void setVellumIsland(bool value) { assign(m_island, value, &IslandPreferences::vellumIslandChanged); }
    void setVellumIslandCalls(bool value) { assign(m_calls, value, &IslandPreferences::vellumIslandCallsChanged); }
    void setVellumIslandTransfers(bool value) {
        assign(m_transfers, value, &IslandPreferences::vellumIslandTransfersChanged);
    }
    void setVellumIslandMedia(bool value) { assign(m_media, value, &IslandPreferences::vellumIslandMediaChanged); }
    void setVellumIslandNotifications(bool value) {
        assign(m_notifications, value, &IslandPreferences::vellumIslandNotificationsChanged);
    }

Q_SIGNALS:
    void vellumIslandChanged();
    void vellumIslandCallsChanged();
    void vellumIslandTransfersChanged();
    void vellumIslandMediaChanged();
    void vellumIslandNotificationsChanged();

private:
    void fill(const settings::Settings& loaded) override;
    void write(settings::Settings& record) const override;
    void connectReactions() override;

    bool m_island = false;
    bool m_calls = true;
    bool m_transfers = true;
    bool m_media = true;
    bool m_notifications = false;
};

}  // namespace vellumtide::desktop::island
