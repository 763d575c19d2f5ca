#include "qt/preferences.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "logging.hpp"
#include "qt/thread_handle.hpp"
#include "settings.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace vellumtide::desktop::qt {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::prefs";

std::optional<std::filesystem::path>& data_folder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

QString theme_text(settings::ThemeChoice theme) {
    switch (theme) {
    case settings::ThemeChoice::Hive: return QStringLiteral("hive");
    case settings::ThemeChoice::Glass: return QStringLiteral("glass");
    case settings::ThemeChoice::Inkstone: return QStringLiteral("inkstone");
    case settings::ThemeChoice::Bloom: break;
    }
    return QStringLiteral("bloom");
}

settings::ThemeChoice theme_of(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == u"hive") return settings::ThemeChoice::Hive;
    if (t == u"glass" || t == u"blurry") return settings::ThemeChoice::Glass;
    if (t == u"inkstone") return settings::ThemeChoice::Inkstone;
    return settings::ThemeChoice::Bloom;
}

QString mode_text(settings::ColorMode mode) {
    switch (mode) {
    case settings::ColorMode::Light: return QStringLiteral("light");
    case settings::ColorMode::Dark: return QStringLiteral("dark");
    case settings::ColorMode::System: break;
    }
    return QStringLiteral("system");
}

settings::ColorMode mode_of(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == u"light") return settings::ColorMode::Light;
    if (t == u"dark") return settings::ColorMode::Dark;
    return settings::ColorMode::System;
}

/// Writes one change to the settings file when a data folder was given; a failure is logged, the value
/// stays in memory.
void persist(const std::function<void(settings::Settings&)>& change) {
    if (!data_folder()) return;
    if (auto saved = settings::Writer(*data_folder()).update(change); !saved)
        logging::log(log_target, logging::Level::Warn, "can't save settings", {{"error", saved.error()}});
}

template <typename T>
bool store(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

void Preferences::useDataFolder(std::filesystem::path folder) {
    if (folder.empty())
        data_folder().reset();
    else
        data_folder() = std::move(folder);
}

Preferences::Preferences(QObject* parent) : QObject(parent) {
    if (!data_folder()) return;
    const settings::Settings s = settings::Writer(*data_folder()).load();
    m_theme = theme_text(s.theme);
    m_color_mode = mode_text(s.color_mode);
    m_seed = QString::fromStdString(s.seed);
    m_amoled = s.amoled;
    m_comb_motion = s.comb_motion;
    m_backdrop = s.backdrop;
    m_close_to_tray = s.close_to_tray;
    m_vellum_island = s.vellum_island;
    m_vellum_island_calls = s.vellum_island_calls;
    m_vellum_island_transfers = s.vellum_island_transfers;
    m_vellum_island_media = s.vellum_island_media;
    m_vellum_island_notifications = s.vellum_island_notifications;
    m_window_screen = QString::fromStdString(s.window_screen.value_or(std::string()));
    m_has_window_position = s.window_x.has_value() && s.window_y.has_value();
    m_window_x = s.window_x.value_or(0);
    m_window_y = s.window_y.value_or(0);
    m_window_width = static_cast<int>(s.window_width);
    m_window_height = static_cast<int>(s.window_height);
    m_window_maximized = s.window_maximized;
    m_walkthrough_completed = s.walkthrough_completed;
    m_command_palette_hotkey = QString::fromStdString(s.command_palette_hotkey);
    // The core host marks the walkthrough done in the file when it starts with a phone already paired, which
    // may be after this object read it.
    if (auto* host = bridge::app::host()) {
        (void)bridge::listen(*host, state::mask_settings, QtThreadHandle(this),
                             [](QObject& object) { static_cast<Preferences&>(object).reloadFromSettings(); });
    }
}

void Preferences::reloadFromSettings() {
    if (!data_folder()) return;
    const settings::Settings s = settings::Writer(*data_folder()).load();
    if (store(m_walkthrough_completed, s.walkthrough_completed)) Q_EMIT walkthroughCompletedChanged();
    if (store(m_command_palette_hotkey, QString::fromStdString(s.command_palette_hotkey)))
        Q_EMIT commandPaletteHotkeyChanged();
}

void Preferences::setWalkthroughCompleted(bool done) {
    if (!store(m_walkthrough_completed, done)) return;
    persist([done](settings::Settings& s) { s.walkthrough_completed = done; });
    Q_EMIT walkthroughCompletedChanged();
}

void Preferences::restartWalkthrough() {
    const bool changed = store(m_walkthrough_completed, false);
    persist([](settings::Settings& s) {
        s.walkthrough_completed = false;
        s.walkthrough_step = 0;
    });
    if (changed) Q_EMIT walkthroughCompletedChanged();
}

void Preferences::setTheme(const QString& theme) {
    const auto choice = theme_of(theme);
    if (!store(m_theme, theme_text(choice))) return;
    persist([choice](settings::Settings& s) { s.theme = choice; });
    Q_EMIT themeChanged();
}

void Preferences::setColorMode(const QString& mode) {
    const auto choice = mode_of(mode);
    if (!store(m_color_mode, mode_text(choice))) return;
    persist([choice](settings::Settings& s) { s.color_mode = choice; });
    Q_EMIT colorModeChanged();
}

void Preferences::setSeed(const QString& seed) {
    if (!store(m_seed, seed)) return;
    persist([text = seed.toStdString()](settings::Settings& s) { s.seed = text; });
    Q_EMIT seedChanged();
}

void Preferences::setAmoled(bool on) {
    if (!store(m_amoled, on)) return;
    persist([on](settings::Settings& s) { s.amoled = on; });
    Q_EMIT amoledChanged();
}

void Preferences::setCombMotion(bool on) {
    if (!store(m_comb_motion, on)) return;
    persist([on](settings::Settings& s) { s.comb_motion = on; });
    Q_EMIT combMotionChanged();
}

void Preferences::setBackdrop(bool on) {
    if (!store(m_backdrop, on)) return;
    persist([on](settings::Settings& s) { s.backdrop = on; });
    Q_EMIT backdropChanged();
}

void Preferences::setCloseToTray(bool on) {
    if (!store(m_close_to_tray, on)) return;
    persist([on](settings::Settings& s) { s.close_to_tray = on; });
    Q_EMIT closeToTrayChanged();
}

void Preferences::setVellumIsland(bool on) {
    if (!store(m_vellum_island, on)) return;
    persist([on](settings::Settings& s) { s.vellum_island = on; });
    Q_EMIT vellumIslandChanged();
}

void Preferences::setVellumIslandCalls(bool on) {
    if (!store(m_vellum_island_calls, on)) return;
    persist([on](settings::Settings& s) { s.vellum_island_calls = on; });
    Q_EMIT vellumIslandCallsChanged();
}

void Preferences::setVellumIslandTransfers(bool on) {
    if (!store(m_vellum_island_transfers, on)) return;
    persist([on](settings::Settings& s) { s.vellum_island_transfers = on; });
    Q_EMIT vellumIslandTransfersChanged();
}

void Preferences::setVellumIslandMedia(bool on) {
    if (!store(m_vellum_island_media, on)) return;
    persist([on](settings::Settings& s) { s.vellum_island_media = on; });
    Q_EMIT vellumIslandMediaChanged();
}

void Preferences::setVellumIslandNotifications(bool on) {
    if (!store(m_vellum_island_notifications, on)) return;
    persist([on](settings::Settings& s) { s.vellum_island_notifications = on; });
    Q_EMIT vellumIslandNotificationsChanged();
}

void Preferences::saveWindowGeometry(const QString& screen, bool hasPosition, int x, int y, int width, int height,
                                     bool maximized) {
    const QString kept_screen = screen.trimmed().isEmpty() ? QString() : screen;
    const int w = std::clamp(width, min_window_width, max_window_width);
    const int h = std::clamp(height, min_window_height, max_window_height);
    bool changed = store(m_window_screen, kept_screen);
    changed = store(m_has_window_position, hasPosition) || changed;
    changed = store(m_window_x, hasPosition ? x : 0) || changed;
    changed = store(m_window_y, hasPosition ? y : 0) || changed;
    changed = store(m_window_width, w) || changed;
    changed = store(m_window_height, h) || changed;
    changed = store(m_window_maximized, maximized) || changed;
    if (!changed) return;
    persist([=](settings::Settings& s) {
        s.window_screen = kept_screen.isEmpty() ? std::nullopt : std::optional(kept_screen.toStdString());
        s.window_x = hasPosition ? std::optional(x) : std::nullopt;
        s.window_y = hasPosition ? std::optional(y) : std::nullopt;
        s.window_width = static_cast<std::uint32_t>(w);
        s.window_height = static_cast<std::uint32_t>(h);
        s.window_maximized = maximized;
    });
    Q_EMIT windowGeometryChanged();
}

}  // namespace vellumtide::desktop::qt
