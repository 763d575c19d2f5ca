#pragma once
// One section of the desktop settings as QML properties (`Preferences`, `WindowPreferences`, ...). Every section
// reads the settings file of the data folder given at start-up (defaults without one) and saves the fields it
// holds: a change made through a property is applied to the running service that uses it and then saved in the
// background, newest snapshot last. Setters only compare and store: every further step is a reaction connected
// to the property's change signal once the section is filled.

#include "bridge/prefs.hpp"
#include "core_host/context.hpp"
#include "base/settings.hpp"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QJSEngine;

namespace vellumtide::desktop::bridge::prefs {

class PreferencesSection;

/// The name an engine without a program context is handed a settings folder under (a test's engine).
inline constexpr const char* settings_folder_part = "vellumtide.settings_folder";

/// What follows the saved settings beyond the sections themselves (the local API's switch and port), told after
/// every save; the program hands it to the engine under `settings_saved_part`, none in a test that gives none.
struct SettingsSaved {
    std::function<void()> saved;
};
inline constexpr const char* settings_saved_part = "vellumtide.settings_saved";

/// The data folder whose settings file the sections of one program read and write: the process's record of the
/// folder's settings (`settings::Live`), which every save here keeps current, the folder's saves, and the
/// sections that live over it. Made once at start-up (the program's context holds it), or by a test; used on the
/// GUI thread.
class SettingsFolder {
public:
    /// One record and one saver over `store` are made when none over it is given.
    explicit SettingsFolder(std::shared_ptr<settings::Store> store,
                            std::shared_ptr<const settings::Live> record = nullptr,
                            std::shared_ptr<Saver> saver = nullptr);
    SettingsFolder(const SettingsFolder&) = delete;
    SettingsFolder& operator=(const SettingsFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] const std::shared_ptr<const settings::Live>& record() const { return m_record; }
    [[nodiscard]] const std::shared_ptr<Saver>& saver() const { return m_saver; }

    /// `reloadFromSettings` of every live section over this folder, at once. For the moment the core is
    /// reported running: what the core wrote to the settings before that is then already taken up.
    void reloadAll() const;

private:
    friend class PreferencesSection;

    std::filesystem::path m_path;
    std::shared_ptr<const settings::Live> m_record;
    std::shared_ptr<Saver> m_saver;
    std::vector<PreferencesSection*> m_sections;
};

/// What a section lives over: the program's context (its settings folder and core host), a settings folder and
/// no core host (a test's section), or nothing, the values then living in memory only. Made implicitly from
/// any of them, so that one constructor of a section serves all three.
class SectionSource {
public:
    SectionSource() = default;
    SectionSource(std::nullptr_t) {}
    SectionSource(std::shared_ptr<SettingsFolder> folder) : m_folder(std::move(folder)) {}
    SectionSource(DesktopContext context) : m_context(std::move(context)) {}

private:
    friend class PreferencesSection;

    std::optional<DesktopContext> m_context;
    std::shared_ptr<SettingsFolder> m_folder;
};

class PreferencesSection : public QObject {
    Q_OBJECT

public:
    ~PreferencesSection() override;

    /// The whole settings record as this section's properties and the values kept beside them make it over the
    /// record as last read: what a save writes. Clamps and normalises as the file wants it.
    [[nodiscard]] settings::Settings toSettings() const;
    /// Takes up what another part of the program wrote to the settings file (each section names the fields it
    /// follows); the refresh of the settings listener.
    void reloadFromSettings();

protected:
    /// Over what `source` names: a context's settings folder (none: the values live in memory only), or a folder.
    PreferencesSection(SectionSource source, QObject* parent);

    /// The engine's section, over the context it was handed (`give_part`); without one, over no core host and the
    /// settings folder the engine was handed alone, if any.
    template <typename Section>
    [[nodiscard]] static Section* made(QJSEngine* js) {
        if (const auto context = handedContext(js)) return new Section(*context);
        return new Section(handedFolder(js));
    }
    [[nodiscard]] static std::shared_ptr<SettingsFolder> handedFolder(QJSEngine* js);

    /// Reads the settings, fills the section and starts following them; from the most derived constructor.
    void begin();
    /// Sets the properties from the record read at start.
    virtual void fill(const settings::Settings& loaded) = 0;
    /// Puts the section's fields into `record`.
    virtual void write(settings::Settings& record) const = 0;
    /// Connects each property's change signal to what applies and saves it.
    virtual void connectReactions() = 0;
    /// Takes up the fields others write (`reloadFromSettings`); none by default.
    virtual void takeUp(const settings::Settings& record);

    template <typename T, typename Section>
    void assign(T& field, T value, void (Section::*signal)()) {
        if (field == value) return;
        field = std::move(value);
        Q_EMIT(static_cast<Section*>(this)->*signal)();
    }
    template <typename Section, typename Reaction>
    void on(void (Section::*signal)(), Reaction reaction) {
        connect(static_cast<Section*>(this), signal, this, std::move(reaction));
    }

    /// Snapshots the record and saves it in the background.
    void save();
    /// Snapshots the record and writes it before returning.
    void saveNow();

    /// A fresh rule id: `prefix`, "-" and the time in milliseconds, counted up past the ids `rules` use.
    template <typename Rule>
    [[nodiscard]] static std::string freshId(std::string_view prefix, const std::vector<Rule>& rules) {
        std::set<std::string> taken;
        for (const auto& r : rules) taken.insert(r.id);
        return freshId(prefix, taken);
    }
    [[nodiscard]] static std::string freshId(std::string_view prefix, const std::set<std::string>& taken);

    [[nodiscard]] const std::optional<DesktopContext>& context() const { return m_context; }
    /// The data folder the section reads and writes; none while the values live in memory only.
    [[nodiscard]] std::optional<std::filesystem::path> dataFolder() const;
    /// The folder's saves; none while the values live in memory only.
    [[nodiscard]] std::shared_ptr<Saver> saver() const;
    /// The record as last read from the file.
    [[nodiscard]] const settings::Settings& loaded() const { return m_loaded; }

private:
    [[nodiscard]] static std::shared_ptr<const DesktopContext> handedContext(QJSEngine* js);
    /// Tells what follows the saved settings (`SettingsSaved`) that a save was made.
    void tellSaved();

    std::optional<DesktopContext> m_context;
    std::shared_ptr<SettingsFolder> m_folder;
    // The record as last read from the file, and the fields this section has changed since: a save writes only
    // those, so what others write to the other fields stays.
    settings::Settings m_loaded;
    settings::FieldSet m_touched;
    /// The generation of this section's last save, which holds every field of `m_touched`.
    std::uint64_t m_saved_generation = 0;
};

}  // namespace vellumtide::desktop::bridge::prefs
