#pragma once
// `FolderSyncPreferences`: the rules that keep a phone folder and a PC folder in step, as the settings keep them,
// and the pass that runs them now.

#include "bridge/preferences_section.hpp"

#include <QtQml/qqml.h>

#include <QString>
#include <QVariantList>

#include <vector>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::folder_sync {

class FolderSyncPreferences : public bridge::prefs::PreferencesSection {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList folderSyncRules READ folderSyncRules NOTIFY folderSyncRulesChanged)

public:
    /// The rules of the data folder's settings, over no core host. Over the program's context: reading again what
    /// others write to the settings.
    explicit FolderSyncPreferences(bridge::prefs::SectionSource source, QObject* parent = nullptr);
    static FolderSyncPreferences* create(QQmlEngine* qml, QJSEngine* js);

    /// The rules: maps {id, phoneId, phoneFolder, pcFolder, mode, enabled}.
    [[nodiscard]] QVariantList folderSyncRules() const { return m_rows; }

    /// Adds an enabled rule unless a folder is empty, the phone folder climbs with "..", or the same rule exists.
    Q_INVOKABLE void addFolderSyncRule(const QString& device_id, const QString& phone_folder, const QString& pc_folder,
                                       bool two_way);
    /// The PC folder proposed for a phone folder ("Phone " and its last part, under Pictures, Music, Videos
    /// or Documents); empty for a phone folder that climbs with "..".
    Q_INVOKABLE QString suggestedSyncFolder(const QString& phone_folder) const;
    /// The local path of a folder dialog's URL; empty when blank.
    Q_INVOKABLE QString localFolder(const QString& url) const;
    Q_INVOKABLE void removeFolderSyncRule(const QString& rule_id);
    Q_INVOKABLE void setFolderSyncRuleEnabled(const QString& rule_id, bool enabled);
    /// Starts one folder sync pass; its outcome comes as a toast.
    Q_INVOKABLE void syncFoldersNow();

Q_SIGNALS:
    void folderSyncRulesChanged();

private:
    void fill(const settings::Settings& loaded) override;
    void write(settings::Settings& record) const override;
    void connectReactions() override;
    /// Keeps `rules`, shows them and saves.
    void setRules(std::vector<settings::FolderSyncRule> rules);

    std::vector<settings::FolderSyncRule> m_rules;
    QVariantList m_rows;
};

}  // namespace vellumtide::desktop::folder_sync
