#pragma once
// `WindowPlacement`: where the main window opens and how it remembers its place across runs and screens. It
// keeps the window's normal (un-maximised) geometry as a position relative to its screen's top-left corner,
// restores it fitted into the screen it was left on (or the first screen), and stores it in the preferences
// once the window has been still for a moment, and again whenever asked (closing, quitting).

#include "qt/native_window.hpp"
#include "shell/window_preferences.hpp"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QScreen;

namespace vellumtide::desktop::shell {

class WindowPlacement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(vellumtide::desktop::qt::NativeWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(vellumtide::desktop::shell::WindowPreferences* preferences READ preferences WRITE setPreferences NOTIFY
                   preferencesChanged)
    /// The size the window takes before its first restore: the stored one, at least the window's minimum.
    Q_PROPERTY(int normalWidth READ normalWidth NOTIFY normalSizeChanged)
    Q_PROPERTY(int normalHeight READ normalHeight NOTIFY normalSizeChanged)

public:
    /// The size of a window that has none stored.
    static constexpr int default_width = 1120;
    static constexpr int default_height = 740;
    /// How long after the restore's show the geometry is put right once more (the window system may have
    /// moved the window meanwhile), and until then nothing is stored.
    static constexpr int settle_ms = 180;
    /// How long the window must be still before its geometry is stored.
    static constexpr int save_delay_ms = 250;

    /// The stored normal geometry fitted into `screen` (its size at least `minimum` where the screen holds it,
    /// at most the screen), as a position relative to the screen's corner: the stored position kept inside
    /// the screen when there is one, else centred.
    [[nodiscard]] static QRect fitted(QSize stored, bool has_position, QPoint position, QSize screen, QSize minimum);
    /// The name a screen is remembered by: maker, model and serial number where the system gives them.
    [[nodiscard]] static QString screenKey(const QScreen* screen);

    explicit WindowPlacement(QObject* parent = nullptr);

    [[nodiscard]] qt::NativeWindow* window() const { return m_window.data(); }
    [[nodiscard]] shell::WindowPreferences* preferences() const { return m_preferences.data(); }
    [[nodiscard]] int normalWidth() const;
    [[nodiscard]] int normalHeight() const;
    void setWindow(qt::NativeWindow* window);
    void setPreferences(shell::WindowPreferences* preferences);

    /// Puts the window where it was left (maximised again if it was) and brings it to the front.
    Q_INVOKABLE void restoreAndBringToFront();
    /// Stores the window's normal geometry and whether it is maximised.
    Q_INVOKABLE void save();

Q_SIGNALS:
    void windowChanged();
    void preferencesChanged();
    void normalSizeChanged();
    /// The restore's last correction is done: from here on a change of geometry comes from elsewhere (a
    /// person or the window system) and is kept and stored.
    void placed();

private:
    void moved();
    void settle();
    [[nodiscard]] QSize storedSize() const;
    [[nodiscard]] QScreen* findScreen(const QString& key) const;
    [[nodiscard]] QScreen* firstScreen() const;
    [[nodiscard]] QScreen* currentScreen() const;
    [[nodiscard]] QSize screenSize(const QScreen* screen) const;

    QPointer<qt::NativeWindow> m_window;
    QPointer<shell::WindowPreferences> m_preferences;
    QList<QMetaObject::Connection> m_window_connections;
    QTimer m_settle_timer;
    QTimer m_save_timer;
    // Set by the first restore; until then the size follows what is stored.
    bool m_has_normal = false;
    bool m_restoring = true;
    QString m_normal_screen;
    bool m_has_normal_position = false;
    QRect m_normal;
};

}  // namespace vellumtide::desktop::shell
