/*
 * Keeps the main window's geometry twice: as properties that QML reads, and as m_stored_ values
 * that go back into the settings record. fill loads both copies from a record, and
 * saveWindowGeometry sets both and then asks for a save. write reads the stored copy alone, so a
 * property changed through its setter never reaches the settings by itself.
 */
#include "shell/window_preferences.hpp"

#include <algorithm>
#include <utility>

namespace vellumtide::desktop::shell {

WindowPreferences::WindowPreferences(bridge::prefs::SectionSource source, QObject* parent)
    : PreferencesSection(std::move(source), parent) {
    begin();
}

WindowPreferences* WindowPreferences::create(QQmlEngine*, QJSEngine* js) { return made<WindowPreferences>(js); }

void WindowPreferences::fill(const settings::Settings& s) {
    m_stored_screen = s.window_screen;
    m_stored_x = s.window_x;
    m_stored_y = s.window_y;
    m_stored_width = s.window_width;
    m_stored_height = s.window_height;
    m_stored_maximized = s.window_maximized;
    setWindowScreen(QString::fromStdString(s.window_screen.value_or(std::string())));
    // A position counts only when both coordinates are there. With just one, the property is
    // false, yet write still puts that one back unchanged.
    setHasWindowPosition(s.window_x.has_value() && s.window_y.has_value());
    setWindowX(s.window_x.value_or(0));
    setWindowY(s.window_y.value_or(0));
    setWindowWidth(static_cast<int>(s.window_width));
    setWindowHeight(static_cast<int>(s.window_height));
    setWindowMaximized(s.window_maximized);
}

void WindowPreferences::write(settings::Settings& s) const {
    s.window_screen = m_stored_screen;
    s.window_x = m_stored_x;
    s.window_y = m_stored_y;
    s.window_width = m_stored_width;
    s.window_height = m_stored_height;
    s.window_maximized = m_stored_maximized;
}

// The properties follow the window; only `saveWindowGeometry` stores.
void WindowPreferences::connectReactions() {}

void WindowPreferences::saveWindowGeometry(const QString& screen, bool has_position, int x, int y, int width,
                                           int height, bool maximized) {
    const QString kept_screen = screen.trimmed();
    // A width of 100 becomes 320 and one of 9000 becomes 7680. The lower limits are positive, so
    // the casts to unsigned below cannot wrap.
    const int w = std::clamp(width, min_window_width, max_window_width);
    const int h = std::clamp(height, min_window_height, max_window_height);
    m_stored_screen = kept_screen.isEmpty() ? std::nullopt : std::optional(kept_screen.toStdString());
    m_stored_x = has_position ? std::optional(x) : std::nullopt;
    m_stored_y = has_position ? std::optional(y) : std::nullopt;
    m_stored_width = static_cast<std::uint32_t>(w);
    m_stored_height = static_cast<std::uint32_t>(h);
    m_stored_maximized = maximized;
    setWindowScreen(kept_screen);
    setHasWindowPosition(has_position);
    // Without a position windowX and windowY keep their earlier values, so readers must check
    // hasWindowPosition first.
    if (has_position) {
        setWindowX(x);
        setWindowY(y);
    }
    setWindowWidth(w);
    setWindowHeight(h);
    setWindowMaximized(maximized);
    saveNow();
}

}  // namespace vellumtide::desktop::shell
