#pragma once
// What the features offer the shells that show them to the user: the palette's commands, the rows the settings
// page, the title bar and the welcome card show, the actions automation rules name, the tray's entries and the
// launch tasks. Each feature folder hands in its `FeatureOffers` (`<feature>::offers()`); a feature this build
// lacks hands in none, so every shell shows what it would have offered in its unavailable state.

#include "offers/tray_command.hpp"

#include <cstdint>

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

class QString;

namespace vellumtide::desktop::automations {
class Actions;
struct ActionError;
}  // namespace vellumtide::desktop::automations
namespace vellumtide::desktop::palette {
struct PaletteRun;
}
namespace vellumtide::desktop::command_palette {
struct PaletteEntry;  // palette/entry.hpp
struct RowContext;    // palette/catalogue.hpp
enum class RowPlace : std::uint8_t;
}  // namespace vellumtide::desktop::command_palette
namespace vellumtide::desktop::offers {

class Window;  // offers/window.hpp

/// A palette command by its id: a whole id ("action:pair") or the part before its argument ("action:ring:",
/// "toggle:"), as `command_palette::stem` names it. `run` carries out a command of that id as the palette closes
/// (GUI thread), and fills in what the palette shows afterwards. A whole id's command brings its own `row`
/// (where it stands, and what it shows made from the program's state; the id is the command's), and so does an
/// action on a phone (`command_palette::OnPhone`), for the primary phone and the others; a command without a
/// `make` gets its rows from the catalogue, which knows the lists they come from.
struct PaletteRow {
    command_palette::RowPlace place{};
    int order = 0;
    command_palette::PaletteEntry (*make)(const command_palette::RowContext& context) = nullptr;
    command_palette::PaletteEntry (*make_other)(const command_palette::RowContext& context) = nullptr;
};
struct PaletteCommand {
    std::string_view id;
    void (*run)(const palette::PaletteRun& run) = nullptr;
    PaletteRow row = {};
};

/// A feature's palette row and the id of the command it lists.
struct OfferedPaletteRow {
    std::string_view id;
    const PaletteRow* row = nullptr;
};

/// A row shown for the feature, by the name QML asks `featureBuilt` with. `available`, when set, says whether
/// this session can offer what is built (a display to grab keys on, say); unset, the row is always available.
struct Row {
    std::string_view name;
    bool (*available)() = nullptr;
};

/// An action automation rules name by `kind`, and what it asks of the PC's actions with the rule's argument.
struct AutomationAction {
    std::string_view kind;
    std::expected<void, automations::ActionError> (*run)(automations::Actions& actions, std::string_view arg);
};

/// An entry of the tray's menu the feature runs, and what it does on the window (GUI thread).
/// Without `run` the command is carried out before it reaches the window (finding a phone reads the host).
struct TrayEntry {
    TrayCommand command;
    void (*run)(Window& window) = nullptr;
};

/// A launch task (`--task`, the jump list) by its action; with `argument` set, the action is a prefix and the
/// rest of the task is its argument ("learn-more:" + a guide document). `run` carries it out on the window (GUI
/// thread), given that argument (empty for a task without one).
struct LaunchTask {
    std::string_view action;
    bool argument = false;
    void (*run)(Window& window, const QString& argument) = nullptr;
};

/// Everything one feature offers; `feature` names it in the log and in the "not supported" notice.
struct FeatureOffers {
    std::string_view feature;
    std::vector<PaletteCommand> palette = {};
    std::vector<Row> rows = {};
    std::vector<AutomationAction> automations = {};
    std::vector<TrayEntry> tray = {};
    std::vector<LaunchTask> launch_tasks = {};
};

/// The offers of the features a build has, as the shells read them. Filled once at start-up, then only read
/// (from any thread).
class Registry {
public:
    Registry() = default;
    explicit Registry(std::vector<FeatureOffers> features) : m_features(std::move(features)) {}

    [[nodiscard]] const std::vector<FeatureOffers>& features() const { return m_features; }

    /// The palette command `id` as the feature offering it registered it; none when no feature does.
    [[nodiscard]] const PaletteCommand* palette_command(std::string_view id) const {
        for (const auto& feature : m_features)
            for (const auto& command : feature.palette)
                if (command.id == id) return &command;
        return nullptr;
    }
    /// The palette rows the features bring for their commands, in the features' order.
    [[nodiscard]] std::vector<OfferedPaletteRow> palette_rows() const {
        std::vector<OfferedPaletteRow> rows;
        for (const auto& feature : m_features)
            for (const auto& command : feature.palette)
                if (command.row.make != nullptr) rows.push_back({command.id, &command.row});
        return rows;
    }
    /// Whether a feature offers the row `name` and this session can show it available.
    [[nodiscard]] bool row_available(std::string_view name) const {
        for (const auto& feature : m_features)
            for (const auto& row : feature.rows)
                if (row.name == name) return row.available == nullptr || row.available();
        return false;
    }
    /// The automation action of this kind; none when no feature offers it.
    [[nodiscard]] const AutomationAction* automation(std::string_view kind) const {
        for (const auto& feature : m_features)
            for (const auto& action : feature.automations)
                if (action.kind == kind) return &action;
        return nullptr;
    }
    /// The entry of a feature that offers this tray command; none when no feature does.
    [[nodiscard]] const TrayEntry* tray_entry(TrayCommand command) const {
        for (const auto& feature : m_features)
            for (const auto& entry : feature.tray)
                if (entry.command == command) return &entry;
        return nullptr;
    }
    [[nodiscard]] bool tray_offered(TrayCommand command) const { return tray_entry(command) != nullptr; }
    /// The launch task `task` asks for: the one of that exact action, or the one whose action prefixes it and
    /// takes an argument; none when no feature offers it.
    [[nodiscard]] const LaunchTask* launch_task(std::string_view task) const {
        for (const auto& feature : m_features)
            for (const auto& offered : feature.launch_tasks)
                if (offered.argument ? task.starts_with(offered.action) : task == offered.action) return &offered;
        return nullptr;
    }

private:
    std::vector<FeatureOffers> m_features;
};

}  // namespace vellumtide::desktop::offers
