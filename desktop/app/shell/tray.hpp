#pragma once
// The notification-area icon with its menu, and the system's power notices, turned into tray commands for the
// application controller. The icon is Qt's system tray icon (an XEmbed or status-notifier host on Linux); the
// power notices come from logind's "PrepareForSleep" signal on the system bus when logind is there.

#include "bridge/app.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QtDBus/QDBusConnection>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vellumtide::desktop::hotkeys {
class Grabber;
class Keys;
}
namespace vellumtide::desktop::win::foreground {
class Foreground;
}

class QMenu;
class QAction;
class QEvent;
class QSystemTrayIcon;

namespace vellumtide::desktop::shell {

/// The sizes of the logo mark the tray icon holds, for hosts to pick the one that fits their slot.
inline constexpr std::uint32_t tray_icon_sizes[] = {16, 22, 24, 32, 48, 64};

/// What the program's tray is made with; the entry hands it to the engine under `tray_part`, for the
/// application controller that makes the tray.
struct TrayParts {
    /// The icon's pixels drawn ahead on a worker (`mark::render` of each of `tray_icon_sizes`, in that order), so
    /// that the tray does not draw them while the window is being made; empty: the tray draws its own.
    std::vector<std::vector<std::uint8_t>> pixels;
    /// The shortcut texts the tray's keys register; none: a record of the tray's own, holding no texts.
    std::shared_ptr<hotkeys::Keys> keys;
    /// The record of the window the user came from, which the tray samples; none: a record of the tray's own.
    std::shared_ptr<win::foreground::Foreground> foreground;

    /// The parts for one tray: the pixels move to it (a later tray draws its own), the rest is shared.
    [[nodiscard]] TrayParts take() { return TrayParts{std::exchange(pixels, {}), keys, foreground}; }
};
inline constexpr const char* tray_part = "vellumtide.tray";

/// Follows the PC's sleep: `resumed` runs on the GUI thread each time the system reports waking up.
class PowerWatch : public QObject {
    Q_OBJECT
public:
    /// Listens on `bus` (the system bus unless given).
    explicit PowerWatch(std::function<void()> resumed, QDBusConnection bus = QDBusConnection::systemBus(),
                        QObject* parent = nullptr);
    /// Listening on the system bus for logind's notices.
    [[nodiscard]] bool listening() const { return m_listening; }
    /// What a resume notice does; tests and other power sources call it.
    void notifyResumed();

public Q_SLOTS:
    void prepareForSleep(bool starting);

private:
    std::function<void()> m_resumed;
    bool m_listening = false;
};

class Tray : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(bridge::app::TrayCommand)>;

    /// The menu's entries in the order shown, with the command each gives; an empty label is a separator.
    struct Entry {
        QString label;
        bridge::app::TrayCommand command;
        bool needs_phone;
        /// False for a feature this build lacks: the entry says so and stays greyed.
        bool available = true;
    };
    [[nodiscard]] static std::vector<Entry> menu_entries();

    /// Sets the icon up (when the application has widgets), starts following the power notices and grabs the
    /// keys of `parts`. `handler` receives every command on the GUI thread.
    explicit Tray(Handler handler, TrayParts parts = {}, QObject* parent = nullptr);
    ~Tray() override;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    /// Whether the icon exists (false: no widget application, so no icon, menu or tooltip).
    [[nodiscard]] bool hasIcon() const { return m_icon != nullptr; }
    [[nodiscard]] QString tooltip() const { return m_tooltip; }
    void setTooltip(const QString& text);
    /// Greys the entries that need a phone while false.
    void setPhoneItemsEnabled(bool enabled);
    [[nodiscard]] QMenu* menu() const { return m_menu.get(); }
    [[nodiscard]] QSystemTrayIcon* icon() const { return m_icon.get(); }
    [[nodiscard]] PowerWatch& power() { return *m_power; }
    /// The system-wide shortcuts, whose presses reach the handler as the menu's commands.
    [[nodiscard]] hotkeys::Grabber& hotkeys() { return *m_hotkeys; }

protected:
    /// Opens the menu on a right-button double-click of the X11 tray icon, which Qt's icon ignores.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler m_handler;
    QString m_tooltip;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::vector<QAction*> m_phone_actions;
    std::unique_ptr<PowerWatch> m_power;
    std::unique_ptr<hotkeys::Grabber> m_hotkeys;
    std::shared_ptr<win::foreground::Foreground> m_foreground;
    /// Looks at the window in front each time it changes, so the one the user came from is known.
    std::unique_ptr<QSocketNotifier> m_sampler;
};

}  // namespace vellumtide::desktop::shell
