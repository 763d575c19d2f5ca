#include "bridge/preferences_section.hpp"

#include "bridge/listeners.hpp"
#include "bridge/prefs.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"

#include <QDateTime>
#include <QQmlEngine>

#include <algorithm>
#include <vector>

namespace vellumtide::desktop::bridge::prefs {

SettingsFolder::SettingsFolder(std::shared_ptr<settings::Store> store, std::shared_ptr<const settings::Live> record,
                               std::shared_ptr<bridge::prefs::Saver> saver)
    : m_path(store->data_dir()), m_record(std::move(record)), m_saver(std::move(saver)) {
    if (!m_record || m_record->store() != store) m_record = std::make_shared<const settings::Live>(store);
    if (!m_saver || m_saver->store() != store) m_saver = std::make_shared<bridge::prefs::Saver>(store);
}

void SettingsFolder::reloadAll() const {
    // A section's reload reaches no other section's life: the list does not change under the loop.
    for (PreferencesSection* section : m_sections) section->reloadFromSettings();
}

PreferencesSection::PreferencesSection(SectionSource source, QObject* parent)
    : QObject(parent),
      m_context(std::move(source.m_context)),
      m_folder(m_context ? m_context->settings_folder : std::move(source.m_folder)) {}

PreferencesSection::~PreferencesSection() {
    if (m_folder) std::erase(m_folder->m_sections, this);
}

std::optional<std::filesystem::path> PreferencesSection::dataFolder() const {
    if (!m_folder) return std::nullopt;
    return m_folder->path();
}

std::shared_ptr<bridge::prefs::Saver> PreferencesSection::saver() const {
    return m_folder ? m_folder->saver() : nullptr;
}

std::shared_ptr<const DesktopContext> PreferencesSection::handedContext(QJSEngine* js) {
    return qt::part_of<const DesktopContext>(js, qt::context_part);
}

std::shared_ptr<SettingsFolder> PreferencesSection::handedFolder(QJSEngine* js) {
    return qt::part_of<SettingsFolder>(js, settings_folder_part);
}

void PreferencesSection::begin() {
    if (m_folder) m_folder->m_sections.push_back(this);
    m_loaded = m_folder ? settings::load(m_folder->path()) : settings::Settings{};
    fill(m_loaded);
    // Connected only now: filling the section reacts to nothing and saves nothing.
    connectReactions();
    // Other parts of the program write single fields (the core host's walkthrough mark, the palette's hotkey).
    if (m_context) {
        (void)bridge::listen(m_context->state(), state::mask_settings, qt::QtThreadHandle(this), [](QObject& object) {
            static_cast<PreferencesSection&>(object).reloadFromSettings();
        });
    }
}

std::string PreferencesSection::freshId(std::string_view prefix, const std::set<std::string>& taken) {
    auto n = std::max<qint64>(QDateTime::currentMSecsSinceEpoch(), 0);
    for (;; ++n) {
        std::string id = std::string(prefix) + "-" + std::to_string(n);
        if (!taken.contains(id)) return id;
    }
}

void PreferencesSection::takeUp(const settings::Settings&) {}

settings::Settings PreferencesSection::toSettings() const {
    // Fields this section does not hold keep what the file held.
    settings::Settings s = m_loaded;
    write(s);
    return s;
}

void PreferencesSection::reloadFromSettings() {
    if (!m_folder) return;
    // The record in memory, never the file: every save of this process reaches it, and reading it neither
    // touches the disk nor waits for a save.
    settings::Settings s = *m_folder->record()->snapshot();
    // A change of this section still on its way to the file is not in the record yet: it stays as it is.
    const auto pending = m_folder->saver()->unwritten(m_touched, m_saved_generation);
    if (pending.any()) settings::copy_fields(toSettings(), s, pending);
    // What others wrote is now what this section knows of the file.
    m_loaded = s;
    takeUp(s);
}

void PreferencesSection::save() {
    const auto saves = saver();
    if (!saves) return;
    bridge::prefs::Snapshot snapshot{toSettings(), {}};
    m_touched |= settings::differing_fields(snapshot.record, m_loaded);
    snapshot.fields = m_touched;
    m_saved_generation = saves->save_in_background(std::move(snapshot));
    tellSaved();
}

void PreferencesSection::saveNow() {
    const auto saves = saver();
    if (!saves) return;
    bridge::prefs::Snapshot snapshot{toSettings(), {}};
    m_touched |= settings::differing_fields(snapshot.record, m_loaded);
    snapshot.fields = m_touched;
    // A generation of its own, so a background save taken earlier never lands over this one.
    m_saved_generation = saves->next_generation();
    saves->save_settings(m_saved_generation, snapshot);
    tellSaved();
}

void PreferencesSection::tellSaved() {
    const auto follower = qt::part_of<SettingsSaved>(qmlEngine(this), settings_saved_part);
    if (follower && follower->saved) follower->saved();
}

}  // namespace vellumtide::desktop::bridge::prefs
