#pragma once
// `Preferences` as QML sees it: the appearance settings the theme reads, the main window's life-cycle
// switches and its remembered geometry. Values come from the settings file of the data folder given at
// start-up (defaults without one) and every change is written back to it. The other settings join this
// object with the preferences page.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <filesystem>

namespace vellumtide::desktop::qt {

class Preferences : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(QString colorMode READ colorMode WRITE setColorMode NOTIFY colorModeChanged)
    Q_PROPERTY(QString seed READ seed WRITE setSeed NOTIFY seedChanged)
    Q_PROPERTY(bool amoled READ amoled WRITE setAmoled NOTIFY amoledChanged)
    Q_PROPERTY(bool combMotion READ combMotion WRITE setCombMotion NOTIFY combMotionChanged)
    Q_PROPERTY(bool backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)
    Q_PROPERTY(bool closeToTray READ closeToTray WRITE setCloseToTray NOTIFY closeToTrayChanged)
    Q_PROPERTY(bool vellumIsland READ vellumIsland WRITE setVellumIsland NOTIFY vellumIslandChanged)
    Q_PROPERTY(bool vellumIslandCalls READ vellumIslandCalls WRITE setVellumIslandCalls NOTIFY vellumIslandCallsChanged)
    Q_PROPERTY(bool vellumIslandTransfers READ vellumIslandTransfers WRITE setVellumIslandTransfers
                   NOTIFY vellumIslandTransfersChanged)
    Q_PROPERTY(bool vellumIslandMedia READ vellumIslandMedia WRITE setVellumIslandMedia NOTIFY vellumIslandMediaChanged)
    Q_PROPERTY(bool vellumIslandNotifications READ vellumIslandNotifications WRITE setVellumIslandNotifications
                   NOTIFY vellumIslandNotificationsChanged)
    Q_PROPERTY(QString windowScreen READ windowScreen NOTIFY windowGeometryChanged)
    Q_PROPERTY(bool hasWindowPosition READ hasWindowPosition NOTIFY windowGeometryChanged)
    Q_PROPERTY(int windowX READ windowX NOTIFY windowGeometryChanged)
    Q_PROPERTY(int windowY READ windowY NOTIFY windowGeometryChanged)
    Q_PROPERTY(int windowWidth READ windowWidth NOTIFY windowGeometryChanged)
    Q_PROPERTY(int windowHeight READ windowHeight NOTIFY windowGeometryChanged)
    Q_PROPERTY(bool windowMaximized READ windowMaximized NOTIFY windowGeometryChanged)
    Q_PROPERTY(bool walkthroughCompleted READ walkthroughCompleted WRITE setWalkthroughCompleted
                   NOTIFY walkthroughCompletedChanged)
    Q_PROPERTY(QString commandPaletteHotkey READ commandPaletteHotkey NOTIFY commandPaletteHotkeyChanged)

public:
    /// Limits of a stored window size, in device-independent pixels.
    static constexpr int min_window_width = 320;
    static constexpr int max_window_width = 7680;
    static constexpr int min_window_height = 240;
    static constexpr int max_window_height = 4320;

    /// The data folder whose settings file later-made objects read and write; called once at start-up,
    /// on the GUI thread, before the QML engine exists. Without it, or given an empty path, the values live
    /// in memory only.
    static void useDataFolder(std::filesystem::path folder);

    explicit Preferences(QObject* parent = nullptr);

    [[nodiscard]] QString theme() const { return m_theme; }
    [[nodiscard]] QString colorMode() const { return m_color_mode; }
    [[nodiscard]] QString seed() const { return m_seed; }
    [[nodiscard]] bool amoled() const { return m_amoled; }
    [[nodiscard]] bool combMotion() const { return m_comb_motion; }
    [[nodiscard]] bool backdrop() const { return m_backdrop; }
    [[nodiscard]] bool closeToTray() const { return m_close_to_tray; }
    [[nodiscard]] bool vellumIsland() const { return m_vellum_island; }
    [[nodiscard]] bool vellumIslandCalls() const { return m_vellum_island_calls; }
    [[nodiscard]] bool vellumIslandTransfers() const { return m_vellum_island_transfers; }
    [[nodiscard]] bool vellumIslandMedia() const { return m_vellum_island_media; }
    [[nodiscard]] bool vellumIslandNotifications() const { return m_vellum_island_notifications; }
    [[nodiscard]] QString windowScreen() const { return m_window_screen; }
    [[nodiscard]] bool hasWindowPosition() const { return m_has_window_position; }
    [[nodiscard]] int windowX() const { return m_window_x; }
    [[nodiscard]] int windowY() const { return m_window_y; }
    [[nodiscard]] int windowWidth() const { return m_window_width; }
    [[nodiscard]] int windowHeight() const { return m_window_height; }
    [[nodiscard]] bool windowMaximized() const { return m_window_maximized; }
    /// The first-run walkthrough was finished (or skipped because a phone was already paired).
    [[nodiscard]] bool walkthroughCompleted() const { return m_walkthrough_completed; }
    /// The global hotkey of the command palette, as the settings file holds it.
    [[nodiscard]] QString commandPaletteHotkey() const { return m_command_palette_hotkey; }

    /// Stores the theme choice read leniently: trimmed, case ignored, "blurry" as "glass", else "bloom".
    void setTheme(const QString& theme);
    /// Stores "light", "dark" or, for anything else, "system".
    void setColorMode(const QString& mode);
    void setSeed(const QString& seed);
    void setAmoled(bool on);
    void setCombMotion(bool on);
    void setBackdrop(bool on);
    void setCloseToTray(bool on);
    void setVellumIsland(bool on);
    void setVellumIslandCalls(bool on);
    void setVellumIslandTransfers(bool on);
    void setVellumIslandMedia(bool on);
    void setVellumIslandNotifications(bool on);
    void setWalkthroughCompleted(bool done);

    /// Shows the walkthrough again from its first step.
    Q_INVOKABLE void restartWalkthrough();
    /// Takes up what another part of the program wrote to the settings file (the walkthrough's mark, the
    /// palette's hotkey); the refresh of the settings listener.
    void reloadFromSettings();

    /// Remembers the main window's normal geometry (position relative to its screen) and maximised flag,
    /// the size clamped to the stored limits; a blank screen name is kept as none.
    Q_INVOKABLE void saveWindowGeometry(const QString& screen, bool hasPosition, int x, int y, int width, int height,
                                        bool maximized);

Q_SIGNALS:
    void themeChanged();
    void colorModeChanged();
    void seedChanged();
    void amoledChanged();
    void combMotionChanged();
    void backdropChanged();
    void closeToTrayChanged();
    void vellumIslandChanged();
    void vellumIslandCallsChanged();
    void vellumIslandTransfersChanged();
    void vellumIslandMediaChanged();
    void vellumIslandNotificationsChanged();
    void windowGeometryChanged();
    void walkthroughCompletedChanged();
    void commandPaletteHotkeyChanged();

private:
    QString m_theme = QStringLiteral("bloom");
    QString m_color_mode = QStringLiteral("system");
    QString m_seed = QStringLiteral("wallpaper");
    bool m_amoled = false;
    bool m_comb_motion = true;
    bool m_backdrop = true;
    bool m_close_to_tray = true;
    bool m_vellum_island = false;
    bool m_vellum_island_calls = true;
    bool m_vellum_island_transfers = true;
    bool m_vellum_island_media = true;
    bool m_vellum_island_notifications = false;
    QString m_window_screen;
    bool m_has_window_position = false;
    int m_window_x = 0;
    int m_window_y = 0;
    int m_window_width = 1120;
    int m_window_height = 740;
    bool m_window_maximized = false;
    bool m_walkthrough_completed = false;
    QString m_command_palette_hotkey = QStringLiteral("Ctrl+Alt+Space");
};

}  // namespace vellumtide::desktop::qt
