#include "shell/tray.hpp"

#include "base/logging.hpp"
#include "base/mark.hpp"
#include "qt/appsupport.hpp"
#include "shell/program_registry.hpp"
#include "hotkeys/x11_hotkeys.hpp"
#include "hotkeys/x11_windows.hpp"
#include "win/foreground.hpp"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <iterator>
#include <utility>

namespace vellumtide::desktop::shell {

namespace appsupport = qt::appsupport;
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::tray";
using bridge::app::TrayCommand;

/// The logo mark at the usual tray sizes: the pixels drawn ahead when they were given, else drawn here.
QIcon tray_icon(std::vector<std::vector<std::uint8_t>> pixels) {
    if (pixels.size() != std::size(tray_icon_sizes)) {
        pixels.clear();
        for (const std::uint32_t size : tray_icon_sizes) pixels.push_back(mark::drawn(size));
    }
    QIcon icon;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const auto side = static_cast<int>(tray_icon_sizes[i]);
        if (pixels[i].size() != static_cast<std::size_t>(side) * side * 4) continue;
        const QImage image(pixels[i].data(), side, side, side * 4, QImage::Format_RGBA8888);
        icon.addPixmap(QPixmap::fromImage(image.copy()));
    }
    return icon;
}

TrayCommand command_of(hotkeys::Slot slot) {
    switch (slot) {
    case hotkeys::Slot::Photo: return TrayCommand::TakePhoto;
    case hotkeys::Slot::Scan: return TrayCommand::ScanDocument;
    case hotkeys::Slot::Palette: return TrayCommand::CommandPalette;
    case hotkeys::Slot::Shelf: return TrayCommand::ToggleShelf;
    }
    return TrayCommand::Open;
}

QString tr_app(std::string_view text) { return QString::fromStdString(appsupport::translate("App", text)); }

}  // namespace

PowerWatch::PowerWatch(std::function<void()> resumed, QDBusConnection bus, QObject* parent)
    : QObject(parent), m_resumed(std::move(resumed)) {
    // Only logind itself may say the PC slept: the match names its bus name, which only it can own.
    m_listening = bus.isConnected() &&
                  bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                              SLOT(prepareForSleep(bool)));
    logging::log(log_target, logging::Level::Info,
                 m_listening ? "following sleep and wake" : "waking from sleep isn't followed: no system bus");
}

void PowerWatch::prepareForSleep(bool starting) {
    // The same signal goes out before sleeping (true) and after waking (false).
    if (!starting) notifyResumed();
}

void PowerWatch::notifyResumed() {
    if (m_resumed) m_resumed();
}

std::vector<Tray::Entry> Tray::menu_entries() {
    // The tray's own entries stay; a feature's entry is greyed unless the feature runs it.
    const auto& offered = shell::program_registry();
    const auto feature = [&](QString label, TrayCommand command, bool needs_phone) {
        return Entry{std::move(label), command, needs_phone, offered.tray_offered(command)};
    };
    return {
        feature(tr_app("Take photo with phone"), TrayCommand::TakePhoto, true),
        feature(tr_app("Scan document with phone"), TrayCommand::ScanDocument, true),
        {QString(), TrayCommand::Open, false},
        {tr_app("Open Vellumtide"), TrayCommand::Open, false},
        feature(tr_app("Command palette"), TrayCommand::CommandPalette, false),
        feature(tr_app("Toggle Shelf"), TrayCommand::ToggleShelf, false),
        feature(tr_app("Find my phone"), TrayCommand::FindPhone, true),
        feature(tr_app("Open copied link on phone"), TrayCommand::OpenCopiedLink, true),
        {QString(), TrayCommand::Open, false},
        {tr_app("Quit Vellumtide"), TrayCommand::Quit, false},
    };
}

Tray::Tray(Handler handler, TrayParts parts, QObject* parent)
    : QObject(parent),
      m_handler(std::move(handler)),
      m_foreground(parts.foreground ? std::move(parts.foreground) : std::make_shared<win::foreground::Foreground>()) {
    m_tooltip = QStringLiteral("Vellumtide");
    m_power = std::make_unique<PowerWatch>([this] { m_handler(TrayCommand::ResumedFromSleep); });
    // The keys live as long as the tray: its commands are what they give.
    // The window the user came from: where another program's windows can be read, looked at on a timer, on
    // each key press and before the menu opens.
    if (auto reader = hotkeys::x11_window_reader(static_cast<std::uint32_t>(QCoreApplication::applicationPid()))) {
        m_foreground->set_reader(reader);
        // Looked at when the window manager names another active window, never on a timer: an idle tray wakes
        // for nothing. Without one the looks on a key press, before the menu and on each use still find it.
        if (const int fd = reader->change_fd(); fd >= 0) {
            m_sampler = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            connect(m_sampler.get(), &QSocketNotifier::activated, this, [this, reader] {
                if (reader->take_changes()) m_foreground->sample();
            });
        }
    }
    auto keys = parts.keys ? std::move(parts.keys) : std::make_shared<hotkeys::Keys>();
    m_hotkeys = std::make_unique<hotkeys::Grabber>(std::move(keys), [this](hotkeys::Slot slot) {
        const auto target = m_foreground->remembered_target();
        logging::log("vellumtide_desktop::hotkeys", logging::Level::Debug, "the window in front",
                     {{"title", target ? target->title : std::string()}});
        m_handler(command_of(slot));
    });

    // Menus and tray icons are widgets: a program without a widget application shows none.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        logging::log(log_target, logging::Level::Warn, "no tray icon", {{"error", "no widget application"}});
        return;
    }
    m_menu = std::make_unique<QMenu>();
    for (const Entry& entry : menu_entries()) {
        if (entry.label.isEmpty()) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(entry.label);
        if (!entry.available) {
            action->setEnabled(false);
            action->setToolTip(tr_app("Not available on this PC"));
            continue;
        }
        const TrayCommand command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] { m_handler(command); });
        if (entry.needs_phone) m_phone_actions.push_back(action);
    }
    m_icon = std::make_unique<QSystemTrayIcon>(tray_icon(std::move(parts.pixels)));
    m_icon->setToolTip(m_tooltip);
    m_icon->setContextMenu(m_menu.get());
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] { m_foreground->sample(); });
    // The X11 icon is a widget Qt makes whenever a tray host takes it, so its events are read on the application.
    QCoreApplication::instance()->installEventFilter(this);
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) m_handler(TrayCommand::Open);
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        logging::log(log_target, logging::Level::Info, "no tray host yet; the icon shows when one starts");
    m_icon->show();
    QStringList shown;
    for (const QAction* action : m_menu->actions())
        shown << (action->isSeparator() ? QStringLiteral("-")
                                        : action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (unavailable)")));
    logging::log(log_target, logging::Level::Info, "tray icon set up",
                 {{"menu", shown.join(QLatin1Char('|')).toStdString()}});
}

Tray::~Tray() {
    m_hotkeys.reset();
    m_sampler.reset();
    m_foreground->set_reader(nullptr);
    // The icon goes before its menu.
    if (m_icon) m_icon->hide();
    m_icon.reset();
    m_menu.reset();
}

bool Tray::eventFilter(QObject* watched, QEvent* event) {
    // Qt takes a right-button press that comes within the double-click time of the one before it for a
    // double-click, and the X11 icon opens its menu on a press only: a right-click soon after one that opened the
    // menu (an entry picked, the window opened) would open none. Such a second click opens it as the first did.
    if (event->type() != QEvent::MouseButtonDblClick || !m_menu || !watched->inherits("QSystemTrayIconSys"))
        return QObject::eventFilter(watched, event);
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    if (mouse->button() != Qt::RightButton) return QObject::eventFilter(watched, event);
    m_menu->popup(mouse->globalPosition().toPoint());
    return true;
}

void Tray::setTooltip(const QString& text) {
    if (text == m_tooltip) return;
    m_tooltip = text;
    if (m_icon) m_icon->setToolTip(text);
}

void Tray::setPhoneItemsEnabled(bool enabled) {
    for (QAction* action : m_phone_actions) action->setEnabled(enabled);
}

}  // namespace vellumtide::desktop::shell
