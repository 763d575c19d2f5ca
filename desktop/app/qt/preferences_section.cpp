#include "qt/preferences_section.hpp"

#include "bridge/listeners.hpp"
#include "bridge/prefs.hpp"
#include "local_api/local_api.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"

#include <QDateTime>
#include <QQmlEngine>

#include <algorithm>
#include <vector>

namespace vellumtide::desktop::qt {

namespace {

std::optional<std::filesystem::path>& data_folder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

/// The record this process holds of the data folder's settings, which every save here keeps current.
std::shared_ptr<const settings::Live>& live_record() {
    static std::shared_ptr<const settings::Live> record;
    return record;
}

/// The sections that exist; all live on the GUI thread.
std::vector<PreferencesSection*>& live_sections() {
    static std::vector<PreferencesSection*> live;
    return live;
}

}  // namespace

void PreferencesSection::useDataFolder(std::filesystem::path folder, std::shared_ptr<const settings::Live> record) {
    if (folder.empty()) {
        data_folder().reset();
        live_record().reset();
        return;
    }
    if (!record || record->data_dir() != folder) record = std::make_shared<const settings::Live>(folder);
    data_folder() = std::move(folder);
    live_record() = std::move(record);
}

const std::optional<std::filesystem::path>& PreferencesSection::dataFolder() { return data_folder(); }

void PreferencesSection::reloadAll() {
    for (PreferencesSection* section : live_sections()) section->reloadFromSettings();
}

PreferencesSection::PreferencesSection(std::optional<DesktopContext> context, QObject* parent)
    : QObject(parent), m_context(std::move(context)) {}

PreferencesSection::~PreferencesSection() { std::erase(live_sections(), this); }

std::shared_ptr<const DesktopContext> PreferencesSection::handedContext(QJSEngine* js) {
    return part_of<const DesktopContext>(js, context_part);
}

void PreferencesSection::begin() {
    live_sections().push_back(this);
    m_loaded = data_folder() ? settings::load(*data_folder()) : settings::Settings{};
    fill(m_loaded);
    // Connected only now: filling the section reacts to nothing and saves nothing.
    connectReactions();
    // Other parts of the program write single fields (the core host's walkthrough mark, the palette's hotkey).
    if (m_context) {
        (void)bridge::listen(m_context->host, state::mask_settings, QtThreadHandle(this), [](QObject& object) {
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
    if (!data_folder() || !live_record()) return;
    // The record in memory, never the file: every save of this process reaches it, and reading it neither
    // touches the disk nor waits for a save.
    settings::Settings s = *live_record()->snapshot();
    // A change of this section still on its way to the file is not in the record yet: it stays as it is.
    const auto pending = bridge::prefs::unwritten(*data_folder(), m_touched, m_saved_generation);
    if (pending.any()) settings::copy_fields(toSettings(), s, pending);
    // What others wrote is now what this section knows of the file.
    m_loaded = s;
    takeUp(s);
}

void PreferencesSection::save() {
    if (!data_folder()) return;
    bridge::prefs::Snapshot snapshot{toSettings(), {}};
    m_touched |= settings::differing_fields(snapshot.record, m_loaded);
    snapshot.fields = m_touched;
    m_saved_generation = bridge::prefs::save_in_background(*data_folder(), std::move(snapshot));
    refreshLocalApi();
}

void PreferencesSection::saveNow() {
    if (!data_folder()) return;
    bridge::prefs::Snapshot snapshot{toSettings(), {}};
    m_touched |= settings::differing_fields(snapshot.record, m_loaded);
    snapshot.fields = m_touched;
    // A generation of its own, so a background save taken earlier never lands over this one.
    m_saved_generation = bridge::prefs::next_generation();
    bridge::prefs::save_settings(m_saved_generation, *data_folder(), snapshot);
    refreshLocalApi();
}

void PreferencesSection::refreshLocalApi() {
    // The server follows the saved switch and port, and writes its token file again when it went missing.
    if (const auto api = part_of<local_api::LocalApi>(qmlEngine(this), local_api::qml_part)) api->refresh_soon();
}

}  // namespace vellumtide::desktop::qt
