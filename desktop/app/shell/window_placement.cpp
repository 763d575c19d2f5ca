#include "shell/window_placement.hpp"

#include "qt/native_window.hpp"
#include "shell/window_preferences.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

#include <algorithm>

namespace vellumtide::desktop::shell {

using qt::NativeWindow;
namespace {

QPoint origin(const QScreen* screen) { return screen != nullptr ? screen->geometry().topLeft() : QPoint(); }

}  // namespace

QRect WindowPlacement::fitted(QSize stored, bool has_position, QPoint position, QSize screen, QSize minimum) {
    const int desired_w = std::max(minimum.width(), stored.width() > 0 ? stored.width() : default_width);
    const int desired_h = std::max(minimum.height(), stored.height() > 0 ? stored.height() : default_height);
    const int w = std::max(std::min(minimum.width(), screen.width()), std::min(desired_w, screen.width()));
    const int h = std::max(std::min(minimum.height(), screen.height()), std::min(desired_h, screen.height()));
    if (has_position)
        return {std::min(std::max(position.x(), 0), std::max(0, screen.width() - w)),
                std::min(std::max(position.y(), 0), std::max(0, screen.height() - h)), w, h};
    // Centred, a spare odd pixel to the right and below.
    return {std::max(0, (screen.width() - w + 1) / 2), std::max(0, (screen.height() - h + 1) / 2), w, h};
}

QString WindowPlacement::screenKey(const QScreen* screen) {
    if (screen == nullptr) return {};
    QStringList parts;
    for (const QString& part : {screen->manufacturer(), screen->model(), screen->serialNumber()})
        if (!part.isEmpty()) parts.append(part);
    return parts.isEmpty() ? screen->name() : parts.join(QLatin1Char(':'));
}

WindowPlacement::WindowPlacement(QObject* parent) : QObject(parent) {
    m_settle_timer.setSingleShot(true);
    m_settle_timer.setInterval(settle_ms);
    connect(&m_settle_timer, &QTimer::timeout, this, &WindowPlacement::settle);
    m_save_timer.setSingleShot(true);
    m_save_timer.setInterval(save_delay_ms);
    connect(&m_save_timer, &QTimer::timeout, this, &WindowPlacement::save);
}

void WindowPlacement::setWindow(NativeWindow* window) {
    if (window == m_window.data()) return;
    for (const auto& c : m_window_connections) disconnect(c);
    m_window_connections.clear();
    m_window = window;
    if (window != nullptr) {
        m_window_connections = {
            connect(window, &QWindow::xChanged, this, &WindowPlacement::moved),
            connect(window, &QWindow::yChanged, this, &WindowPlacement::moved),
            connect(window, &QWindow::widthChanged, this, &WindowPlacement::moved),
            connect(window, &QWindow::heightChanged, this, &WindowPlacement::moved),
            // A move that lands where the window was last reported while its own request (the restore's) is
            // under way changes no property, yet it is where the window now is.
            connect(window, &NativeWindow::geometryReported, this, &WindowPlacement::moved),
            connect(window, &QWindow::visibilityChanged, this,
                    [this](QWindow::Visibility v) {
                        if (v == QWindow::Windowed || v == QWindow::Maximized) moved();
                    }),
            connect(window, &QWindow::minimumWidthChanged, this,
                    [this] {
                        if (!m_has_normal) Q_EMIT normalSizeChanged();
                    }),
            connect(window, &QWindow::minimumHeightChanged, this,
                    [this] {
                        if (!m_has_normal) Q_EMIT normalSizeChanged();
                    }),
        };
    }
    Q_EMIT windowChanged();
    if (!m_has_normal) Q_EMIT normalSizeChanged();
}

void WindowPlacement::setPreferences(shell::WindowPreferences* preferences) {
    if (preferences == m_preferences.data()) return;
    if (m_preferences) disconnect(m_preferences.data(), nullptr, this, nullptr);
    m_preferences = preferences;
    if (preferences != nullptr) {
        const auto follow = [this] {
            if (!m_has_normal) Q_EMIT normalSizeChanged();
        };
        connect(preferences, &shell::WindowPreferences::windowWidthChanged, this, follow);
        connect(preferences, &shell::WindowPreferences::windowHeightChanged, this, follow);
    }
    Q_EMIT preferencesChanged();
    if (!m_has_normal) Q_EMIT normalSizeChanged();
}

QSize WindowPlacement::storedSize() const {
    const QSize stored = m_preferences ? QSize(m_preferences->windowWidth(), m_preferences->windowHeight()) : QSize();
    const QSize minimum = m_window ? m_window->minimumSize() : QSize();
    return {std::max(minimum.width(), stored.width() > 0 ? stored.width() : default_width),
            std::max(minimum.height(), stored.height() > 0 ? stored.height() : default_height)};
}

int WindowPlacement::normalWidth() const { return m_has_normal ? m_normal.width() : storedSize().width(); }
int WindowPlacement::normalHeight() const { return m_has_normal ? m_normal.height() : storedSize().height(); }

QScreen* WindowPlacement::findScreen(const QString& key) const {
    if (key.isEmpty()) return nullptr;
    for (QScreen* screen : QGuiApplication::screens())
        if (screenKey(screen) == key || screen->name() == key) return screen;
    return nullptr;
}

QScreen* WindowPlacement::firstScreen() const {
    const auto screens = QGuiApplication::screens();
    if (!screens.isEmpty()) return screens.first();
    return m_window ? m_window->screen() : nullptr;
}

QSize WindowPlacement::screenSize(const QScreen* screen) const {
    const QScreen* own = m_window ? m_window->screen() : nullptr;
    const auto side = [&](int (QRect::*of)() const, int fallback) {
        if (screen != nullptr && (screen->geometry().*of)() > 0) return (screen->geometry().*of)();
        if (own != nullptr && (own->geometry().*of)() > 0) return (own->geometry().*of)();
        return fallback;
    };
    return {side(&QRect::width, 1920), side(&QRect::height, 1080)};
}

QScreen* WindowPlacement::currentScreen() const {
    const QPoint centre(m_window->x() + (m_window->width() + 1) / 2, m_window->y() + (m_window->height() + 1) / 2);
    for (QScreen* screen : QGuiApplication::screens())
        if (QRect(origin(screen), screenSize(screen)).contains(centre)) return screen;
    return m_window->screen() != nullptr ? m_window->screen() : firstScreen();
}

void WindowPlacement::restoreAndBringToFront() {
    if (!m_window || !m_preferences) return;
    m_restoring = true;
    QScreen* saved = findScreen(m_preferences->windowScreen());
    QScreen* target = saved != nullptr ? saved : firstScreen();
    const QPoint corner = origin(target);
    const QRect place = fitted({m_preferences->windowWidth(), m_preferences->windowHeight()},
                               saved != nullptr && m_preferences->hasWindowPosition(),
                               {m_preferences->windowX(), m_preferences->windowY()}, screenSize(target),
                               m_window->minimumSize());
    const QString key = screenKey(target);
    m_normal_screen = key.isEmpty() ? m_preferences->windowScreen() : key;
    m_has_normal_position = true;
    const bool size_changed = !m_has_normal || m_normal.size() != place.size();
    m_normal = place;
    m_has_normal = true;
    if (size_changed) Q_EMIT normalSizeChanged();
    const auto apply = [&] {
        m_window->setWidth(place.width());
        m_window->setHeight(place.height());
        m_window->setX(corner.x() + place.x());
        m_window->setY(corner.y() + place.y());
    };
    apply();
    m_window->bringToFront();
    apply();
    if (m_preferences->windowMaximized()) m_window->showMaximized();
    m_settle_timer.start();
}

void WindowPlacement::settle() {
    if (m_window && m_preferences && !m_preferences->windowMaximized() &&
        m_window->visibility() == QWindow::Windowed) {
        QScreen* found = findScreen(m_normal_screen);
        const QPoint want = origin(found != nullptr ? found : firstScreen()) + m_normal.topLeft();
        if (m_window->width() != m_normal.width()) m_window->setWidth(m_normal.width());
        if (m_window->height() != m_normal.height()) m_window->setHeight(m_normal.height());
        if (m_window->x() != want.x()) m_window->setX(want.x());
        if (m_window->y() != want.y()) m_window->setY(want.y());
    }
    m_restoring = false;
    Q_EMIT placed();
}

void WindowPlacement::moved() {
    if (m_window && m_window->isVisible() && !m_restoring) m_save_timer.start();
}

void WindowPlacement::save() {
    m_save_timer.stop();
    if (!m_window || !m_preferences) return;
    if (!m_has_normal) {
        // Never restored: what is stored stays.
        m_normal_screen = m_preferences->windowScreen();
        m_has_normal_position = m_preferences->hasWindowPosition();
        m_normal = QRect(QPoint(m_preferences->windowX(), m_preferences->windowY()), storedSize());
        m_has_normal = true;
    }
    if (m_window->isVisible() && !m_restoring) {
        QScreen* screen = currentScreen();
        if (const QString key = screenKey(screen); !key.isEmpty()) m_normal_screen = key;
        const QSize minimum = m_window->minimumSize();
        if (m_window->visibility() == QWindow::Windowed && m_window->width() >= minimum.width() &&
            m_window->height() >= minimum.height()) {
            const QSize before = m_normal.size();
            m_normal = QRect(m_window->position() - origin(screen), m_window->size().expandedTo(minimum));
            m_has_normal_position = true;
            if (m_normal.size() != before) Q_EMIT normalSizeChanged();
        }
    }
    m_preferences->saveWindowGeometry(m_normal_screen, m_has_normal_position, m_normal.x(), m_normal.y(),
                                      m_normal.width(), m_normal.height(),
                                      m_window->visibility() == QWindow::Maximized);
}

}  // namespace vellumtide::desktop::shell
