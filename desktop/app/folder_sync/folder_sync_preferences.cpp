/*
 * Holds the folder sync rules in two forms: the records that are saved and the rows QML reads.
 * Loading settings replaces both through `fill`, while adding, removing or switching a rule builds
 * a whole new list and hands it to `setRules`. Phone folders are normalized before they are
 * compared or stored. A pass asked for here runs on the feature's own thread, and its summary
 * comes back as a toast.
 */
#include "folder_sync/folder_sync_preferences.hpp"

#include "bridge/app.hpp"
#include "bridge/prefs.hpp"
#include "bridge/rule_rows.hpp"
#include "folder_sync/folder_sync.hpp"
#include "folder_sync/sync_names.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"

#include <QDir>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <optional>
#include <utility>

namespace vellumtide::desktop::folder_sync {
namespace {

/// The phone folder as folder sync takes it: parts trimmed, "" and "." dropped, none with a ".." part.
std::optional<QString> normal_phone_folder(const QString& folder) {
    const auto tidied = normalize_phone_folder(folder.toStdString());
    if (!tidied) return std::nullopt;
    return QString::fromStdString(*tidied);
}

}  // namespace

FolderSyncPreferences::FolderSyncPreferences(bridge::prefs::SectionSource source, QObject* parent)
    : PreferencesSection(std::move(source), parent) {
    begin();
}

FolderSyncPreferences* FolderSyncPreferences::create(QQmlEngine*, QJSEngine* js) {
    return made<FolderSyncPreferences>(js);
}

void FolderSyncPreferences::fill(const settings::Settings& s) {
    m_rules = s.folder_sync_rules;
    assign(m_rows, bridge::prefs::rule_rows(m_rules, settings::folder_sync_rule),
           &FolderSyncPreferences::folderSyncRulesChanged);
}

void FolderSyncPreferences::write(settings::Settings& s) const { s.folder_sync_rules = m_rules; }

// Every change goes through `setRules`, which saves.
void FolderSyncPreferences::connectReactions() {}

// The new list has to be in `m_rules` before `save`, because `write` takes the rules from there.
void FolderSyncPreferences::setRules(std::vector<settings::FolderSyncRule> rules) {
    m_rules = std::move(rules);
    assign(m_rows, bridge::prefs::rule_rows(m_rules, settings::folder_sync_rule),
           &FolderSyncPreferences::folderSyncRulesChanged);
    save();
}

void FolderSyncPreferences::addFolderSyncRule(const QString& device_id, const QString& phone_folder,
                                              const QString& pc_folder, bool two_way) {
    const QUrl url(pc_folder);
    const QString pc = (url.isLocalFile() && !url.toLocalFile().isEmpty() ? url.toLocalFile() : pc_folder).trimmed();
    const auto phone = normal_phone_folder(phone_folder);
    const QString device = device_id.trimmed();
    // A phone folder of only slashes and dots normalizes to nothing, so "/" makes no rule. The
    // call then returns without telling the user.
    if (!phone || phone->isEmpty() || pc.isEmpty() || device.isEmpty()) return;
    auto rules = m_rules;
    // The mode is not compared: adding the same phone and folders again with another `two_way`
    // leaves the first rule as it was.
    for (const auto& r : rules)
        if (r.phone_id == device.toStdString() && r.phone_folder == phone->toStdString() &&
            r.pc_folder == pc.toStdString())
            return;
    rules.push_back(settings::FolderSyncRule{freshId("sync", rules), device.toStdString(), phone->toStdString(),
                                             pc.toStdString(), two_way ? "two_way" : "one_way_phone_to_pc", true});
    setRules(std::move(rules));
}

// The start of the whole path picks the place, in any letter case: "DCIM/Camera" gives "Phone
// Camera" under Pictures, while "Backup/Music" falls to Documents.
QString FolderSyncPreferences::suggestedSyncFolder(const QString& phone_folder) const {
    const auto phone = normal_phone_folder(phone_folder);
    if (!phone) return {};
    const QString lower = phone->toLower();
    auto place = QStandardPaths::DocumentsLocation;
    if (lower.startsWith(u"dcim") || lower.startsWith(u"pictures"))
        place = QStandardPaths::PicturesLocation;
    else if (lower.startsWith(u"music"))
        place = QStandardPaths::MusicLocation;
    else if (lower.startsWith(u"movies"))
        place = QStandardPaths::MoviesLocation;
    const QString base = QStandardPaths::writableLocation(place);
    if (base.isEmpty()) return {};
    // The normalized path has no slash at its end, so the last section is never empty.
    const QString last = phone->section(u'/', -1);
    return QDir(base).filePath(QStringLiteral("Phone ") + last);
}

QString FolderSyncPreferences::localFolder(const QString& url) const {
    return bridge::prefs::folder_from_url(url).value_or(QString());
}

void FolderSyncPreferences::removeFolderSyncRule(const QString& rule_id) {
    setRules(bridge::prefs::without_rule(m_rules, rule_id));
}

void FolderSyncPreferences::setFolderSyncRuleEnabled(const QString& rule_id, bool enabled) {
    setRules(bridge::prefs::with_rule_enabled(m_rules, rule_id, enabled));
}

void FolderSyncPreferences::syncFoldersNow() {
    const auto sync = qt::part_of<Feature>(qmlEngine(this), qml_part);
    auto* const app = context() ? &context()->app() : nullptr;
    if (!sync) {
        if (app != nullptr) app->toast(qt::appsupport::translate("Prefs", "Folder sync isn't part of this build."));
        return;
    }
    // The callback captures `app` and not `this`, so it does not need this object to be alive when
    // the pass ends.
    sync->sync_now([app](const SyncSummary& summary) {
        if (app == nullptr) return;
        app->toast(notice_text(summary, [](std::string_view where, std::string_view text) {
            return qt::appsupport::translate(where, text);
        }));
    });
}

}  // namespace vellumtide::desktop::folder_sync
