#include "updater/update_preferences.hpp"

#include "qt/engine_parts.hpp"
#include "updater/update_service.hpp"
#include "updater/updater.hpp"
#include "updater/version.hpp"

#include <optional>
#include <utility>

namespace vellumtide::desktop::updater {
namespace {

/// "nightly" or "stable" as the stored text names it after trimming; none for anything else.
std::optional<QString> channel_of(const QString& stored) {
    const QString t = stored.trimmed();
    if (t == u"nightly" || t == u"stable") return t;
    return std::nullopt;
}

}  // namespace

UpdatePreferences::UpdatePreferences(bridge::prefs::SectionSource source, QObject* parent)
    : PreferencesSection(std::move(source), parent) {
    begin();
}

UpdatePreferences* UpdatePreferences::create(QQmlEngine*, QJSEngine* js) { return made<UpdatePreferences>(js); }

void UpdatePreferences::fill(const settings::Settings& s) {
    setAutoUpdate(s.auto_update);
    setInstallUpdates(s.install_updates);
    setUpdateChannel(channel_of(QString::fromStdString(s.update_channel)).value_or(QStringLiteral("stable")));
}

void UpdatePreferences::write(settings::Settings& s) const {
    s.auto_update = m_auto_update;
    s.install_updates = m_install_updates;
    s.update_channel = m_channel.toStdString();
}

void UpdatePreferences::connectReactions() {
    // The automatic updater reads its two flags at its next step.
    for (auto signal : {&UpdatePreferences::autoUpdateChanged, &UpdatePreferences::installUpdatesChanged}) {
        on(signal, [this] {
            save();
            if (const auto updates = qt::part_of<Updater>(qmlEngine(this), qml_part))
                updates->set_auto_flags(m_auto_update, m_install_updates);
        });
    }
    on(&UpdatePreferences::updateChannelChanged, [this] {
        // Only the two channels are taken; any other text is left unsaved.
        if (!channel_of(m_channel)) return;
        // The updater follows the new channel at once, and looks again when it changed.
        const auto updates = qt::part_of<Updater>(qmlEngine(this), qml_part);
        if (const auto channel = parse_channel(m_channel.toStdString()); channel && updates)
            updates->set_channel(*channel == UpdateChannel::Nightly);
        save();
    });
}

}  // namespace vellumtide::desktop::updater
