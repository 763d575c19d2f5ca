#pragma once
// `UpdatePreferences`: whether the program looks for updates and installs them by itself, and on which channel.

#include "bridge/preferences_section.hpp"

#include <QString>
#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::updater {

class UpdatePreferences : public bridge::prefs::PreferencesSection {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool autoUpdate READ autoUpdate WRITE setAutoUpdate NOTIFY autoUpdateChanged)
    Q_PROPERTY(bool installUpdates READ installUpdates WRITE setInstallUpdates NOTIFY installUpdatesChanged)
    Q_PROPERTY(QString updateChannel READ updateChannel WRITE setUpdateChannel NOTIFY updateChannelChanged)

public:
    /// The choices of the data folder's settings, over no core host. Over the program's context: reading again what
    /// others write to the settings.
    explicit UpdatePreferences(bridge::prefs::SectionSource source, QObject* parent = nullptr);
    static UpdatePreferences* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool autoUpdate() const { return m_auto_update; }
    [[nodiscard]] bool installUpdates() const { return m_install_updates; }
    /// "stable" or "nightly"; "stable" for anything else stored.
    [[nodiscard]] QString updateChannel() const { return m_channel; }

public Q_SLOTS:
    void setAutoUpdate(bool value) { assign(m_auto_update, value, &UpdatePreferences::autoUpdateChanged); }
    void setInstallUpdates(bool value) { assign(m_install_updates, value, &UpdatePreferences::installUpdatesChanged); }
    void setUpdateChannel(QString value) { assign(m_channel, std::move(value), &UpdatePreferences::updateChannelChanged); }

Q_SIGNALS:
    void autoUpdateChanged();
    void installUpdatesChanged();
    void updateChannelChanged();

private:
    void fill(const settings::Settings& loaded) override;
    void write(settings::Settings& record) const override;
    void connectReactions() override;

    bool m_auto_update = true;
    bool m_install_updates = true;
    QString m_channel = QStringLiteral("stable");
};

}  // namespace vellumtide::desktop::updater
