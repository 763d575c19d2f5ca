#pragma once
// `WindowPreferences`: where the main window was left, as the settings keep it (its screen, its normal
// geometry relative to that screen, whether it was maximised). `WindowPlacement` reads it and stores into it.

#include "bridge/preferences_section.hpp"

#include <QString>
#include <QtQml/qqml.h>

#include <cstdint>
#include <optional>
#include <string>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::shell {

class WindowPreferences : public bridge::prefs::PreferencesSection {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString windowScreen READ windowScreen NOTIFY windowScreenChanged)
    Q_PROPERTY(bool hasWindowPosition READ hasWindowPosition NOTIFY hasWindowPositionChanged)
    Q_PROPERTY(int windowX READ windowX NOTIFY windowXChanged)
    Q_PROPERTY(int windowY READ windowY NOTIFY windowYChanged)
    Q_PROPERTY(int windowWidth READ windowWidth NOTIFY windowWidthChanged)
    Q_PROPERTY(int windowHeight READ windowHeight NOTIFY windowHeightChanged)
    Q_PROPERTY(bool windowMaximized READ windowMaximized NOTIFY windowMaximizedChanged)

public:
    /// Limits of a stored window size, in device-independent pixels.
    static constexpr int min_window_width = 320;
    static constexpr int max_window_width = 7680;
    static constexpr int min_window_height = 240;
    static constexpr int max_window_height = 4320;

    /// The geometry stored in the data folder's settings, over no core host. Over the program's context: reading
    /// again what others write to the settings.
    explicit WindowPreferences(bridge::prefs::SectionSource source, QObject* parent = nullptr);
    static WindowPreferences* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] QString windowScreen() const { return m_screen; }
    [[nodiscard]] bool hasWindowPosition() const { return m_has_position; }
    [[nodiscard]] int windowX() const { return m_x; }
    [[nodiscard]] int windowY() const { return m_y; }
    [[nodiscard]] int windowWidth() const { return m_width; }
    [[nodiscard]] int windowHeight() const { return m_height; }
    [[nodiscard]] bool windowMaximized() const { return m_maximized; }

    /// Remembers the main window's normal geometry (position relative to its screen) and maximised flag,
    /// the size clamped to the stored limits; a blank screen name is kept as none. Written at once.
    Q_INVOKABLE void saveWindowGeometry(const QString& screen, bool has_position, int x, int y, int width, int height,
                                        bool maximized);

public Q_SLOTS:
    void setWindowScreen(QString value) { assign(m_screen, std::move(value), &WindowPreferences::windowScreenChanged); }
    void setHasWindowPosition(bool value) { assign(m_has_position, value, &WindowPreferences::hasWindowPositionChanged); }
    void setWindowX(int value) { assign(m_x, value, &WindowPreferences::windowXChanged); }
    void setWindowY(int value) { assign(m_y, value, &WindowPreferences::windowYChanged); }
    void setWindowWidth(int value) { assign(m_width, value, &WindowPreferences::windowWidthChanged); }
    void setWindowHeight(int value) { assign(m_height, value, &WindowPreferences::windowHeightChanged); }
    void setWindowMaximized(bool value) { assign(m_maximized, value, &WindowPreferences::windowMaximizedChanged); }

Q_SIGNALS:
    void windowScreenChanged();
    void hasWindowPositionChanged();
    void windowXChanged();
    void windowYChanged();
    void windowWidthChanged();
    void windowHeightChanged();
    void windowMaximizedChanged();

private:
    void fill(const settings::Settings& loaded) override;
    void write(settings::Settings& record) const override;
    void connectReactions() override;

    QString m_screen;
    bool m_has_position = false;
    int m_x = 0;
    int m_y = 0;
    int m_width = 1120;
    int m_height = 740;
    bool m_maximized = false;
    // The geometry as saved; QML may write the properties without touching it.
    std::optional<std::string> m_stored_screen;
    std::optional<std::int32_t> m_stored_x;
    std::optional<std::int32_t> m_stored_y;
    std::uint32_t m_stored_width = 1120;
    std::uint32_t m_stored_height = 740;
    bool m_stored_maximized = false;
};

}  // namespace vellumtide::desktop::shell
