#pragma once
// One section of the desktop settings as QML properties (`Preferences`, `WindowPreferences`, ...). Every section
// reads the settings file of the data folder given at start-up (defaults without one) and saves the fields it
// holds: a change made through a property is applied to the running service that uses it and then saved in the
// background, newest snapshot last. Setters only compare and store: every further step is a reaction connected
// to the property's change signal once the section is filled.

#include "bridge/prefs.hpp"
#include "context.hpp"
#include "settings.hpp"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QJSEngine;

namespace vellumtide::desktop::qt {

class PreferencesSection : public QObject {
    Q_OBJECT

public:
    /// The settings store of the data folder whose file later-made sections read and write; called once at
    /// start-up, on the GUI thread, before the QML engine exists. Without it, or given none, the values live
    /// in memory only.
    /// `record` is the process's record of the folder's settings (`settings::Live`) and `saver` the folder's
    /// saves, both over `store`; one of each is made when none over it is given.
    static void useDataFolder(std::shared_ptr<settings::Store> store,
                              std::shared_ptr<const settings::Live> record = nullptr,
                              std::shared_ptr<bridge::prefs::Saver> saver = nullptr);
    /// `reloadFromSettings` of every live section, at once; on the GUI thread. For the moment the core is
    /// reported running: what the core wrote to the settings before that is then already taken up.
    static void reloadAll();
    /// The data folder given at start-up; none while the values live in memory only.
    [[nodiscard]] static const std::optional<std::filesystem::path>& dataFolder();
    /// The saves of the data folder given at start-up; none while the values live in memory only.
    [[nodiscard]] static std::shared_ptr<bridge::prefs::Saver> saver();

    ~PreferencesSection() override;

    /// The whole settings record as this section's properties and the values kept beside them make it over the
    /// record as last read: what a save writes. Clamps and normalises as the file wants it.
    [[nodiscard]] settings::Settings toSettings() const;
    /// Takes up what another part of the program wrote to the settings file (each section names the fields it
    /// follows); the refresh of the settings listener.
    void reloadFromSettings();

protected:
    explicit PreferencesSection(std::optional<DesktopContext> context, QObject* parent);

    /// The engine's section, over the context it was handed (`give_part`); over no core host without one.
    template <typename Section>
    [[nodiscard]] static Section* made(QJSEngine* js) {
        if (const auto context = handedContext(js)) return new Section(*context);
        return new Section();
    }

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
    /// The record as last read from the file.
    [[nodiscard]] const settings::Settings& loaded() const { return m_loaded; }

private:
    [[nodiscard]] static std::shared_ptr<const DesktopContext> handedContext(QJSEngine* js);
    /// Has the local API follow what was saved (on the core's pool).
    void refreshLocalApi();

    std::optional<DesktopContext> m_context;
    // The record as last read from the file, and the fields this section has changed since: a save writes only
    // those, so what others write to the other fields stays.
    settings::Settings m_loaded;
    settings::FieldSet m_touched;
    /// The generation of this section's last save, which holds every field of `m_touched`.
    std::uint64_t m_saved_generation = 0;
};

}  // namespace vellumtide::desktop::qt
