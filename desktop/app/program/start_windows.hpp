#pragma once
// The program's window side: the Qt application, the interface's engine and what outlives them until the
// shutdown, which ends them in order.

#include "program/start.hpp"

#include "ble_beacon/ble_beacon.hpp"
#include "bridge/prefs.hpp"
#include "clipboard/watcher.hpp"
#include "qt/appsupport.hpp"
#include "qt/gl_warm_up.hpp"
#include "win/desktop_notifications.hpp"

#include "vellumtide/windows/named_objects.hpp"

#include <QApplication>
#include <QQmlApplicationEngine>

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace vellumtide::desktop::program {

/// What `run` made before the core that only the window side uses.
struct Early {
    int argc;
    char** argv;
    std::future<std::vector<std::vector<std::uint8_t>>>& icon_pixels;
    std::future<void>& font_configuration;
    std::future<std::vector<std::vector<std::uint8_t>>>& tray_pixels;
    const std::shared_ptr<const platform::windows::NamedEvent>& activation;
    const std::shared_ptr<launch::HandledFiles>& handled;
};

/// The window side's parts, in the order they are made. Kept in place: the application holds on to `qt_argc`.
struct Windows {
    std::unique_ptr<qt::appsupport::MessageHandler> messages;
    int qt_argc = 0;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::shared_ptr<clipboard::HistorySwitch> history_switch;
    std::shared_ptr<win::toast::DesktopNotifications> desktop_toasts;
    std::shared_ptr<bridge::prefs::Saver> preference_saves;
    std::unique_ptr<ble_beacon::Beacon> beacon;
};

/// The application, the engine with its parts, the clipboard's followers, the desktop's notifications and the
/// window's load; the clipboard history and the beacon start here.
void start_windows(const Launch& given, Parts& parts, Windows& windows, platform::windows::Toasts& toasts, Early& early);
/// Ends what the program started, in order, once the event loop has returned `loop_result`.
void shut_down(const Launch& given, int loop_result, Parts& parts, Windows& windows, platform::windows::Toasts& toasts);

}  // namespace vellumtide::desktop::program
