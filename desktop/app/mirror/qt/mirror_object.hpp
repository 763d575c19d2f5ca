#pragma once
// `Mirror` as QML sees it: the open mirror windows (one row each, with its phase and the stream its picture
// shows under) and what a window does: open a phone's screen, close a window, and send a click, a scroll, a
// key or typed text to the phone, with coordinates as fractions of the phone's picture.

#include "core_host/context.hpp"
#include "mirror/mirror.hpp"

#include <QObject>
#include <QtQml/qqml.h>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

class MirrorObject : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Mirror)
    QML_SINGLETON
    /// One map per window: key, deviceId (and device), window (and session), name, title, pkg, icon, app, phase
    /// ("asking", "showing", "ended"), reason, canControl, canScreenOff, stayAwake, screenOff, notice, stream,
    /// width and height of the phone's picture (0 before its stream tells), and for an app window placed before
    /// savedX, savedY (null when not), savedWidth and savedHeight (0 when not).
    Q_PROPERTY(QVariantList windows READ windows NOTIFY windowsChanged)
    /// The apps of the phone last asked for (`loadApps`), in display order: maps {pkg, label, icon (a file URL
    /// or empty)}; `appsState` "loading", "ready", "failed" or empty before the phone was asked; `appsError` the
    /// text to show when it failed.
    Q_PROPERTY(QVariantList apps READ apps NOTIFY appsChanged)
    /// The apps of that phone last opened here, newest first: at most 6, each one of `apps`.
    Q_PROPERTY(QVariantList recentApps READ recentApps NOTIFY appsChanged)
    Q_PROPERTY(QString appsDevice READ appsDevice NOTIFY appsChanged)
    Q_PROPERTY(QString appsState READ appsState NOTIFY appsChanged)
    Q_PROPERTY(QString appsError READ appsError NOTIFY appsChanged)
    /// Whether mirroring works in this program (false for an object over nothing).
    Q_PROPERTY(bool available READ available CONSTANT)
    /// True while the phones' mirrored sound stays on the phones; false plays it here.
    Q_PROPERTY(bool muted READ muted NOTIFY mutedChanged)
    /// The phone the PC keyboard types on outside its windows (its device id), empty while it is this PC's.
    Q_PROPERTY(QString keyboardDevice READ keyboardDevice NOTIFY keyboardDeviceChanged)

public:
    explicit MirrorObject(QObject* parent);
    MirrorObject(DesktopContext context, std::shared_ptr<mirror::Mirror> feature, QObject* parent = nullptr);
    static MirrorObject* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] const QVariantList& windows() const { return m_windows; }
    [[nodiscard]] bool available() const { return m_feature != nullptr; }
    [[nodiscard]] const QVariantList& apps() const { return m_apps; }
    [[nodiscard]] const QVariantList& recentApps() const { return m_recent_apps; }
    [[nodiscard]] const QString& appsDevice() const { return m_apps_device; }
    [[nodiscard]] const QString& appsState() const { return m_apps_state; }
    [[nodiscard]] const QString& appsError() const { return m_apps_error; }

    /// Opens the phone's whole screen in its window.
    Q_INVOKABLE void start(const QString& deviceId);
    /// Shows the phone's apps in `apps` (its saved list at once, when there is one) and asks it for them.
    Q_INVOKABLE void loadApps(const QString& deviceId);
    /// Opens one of the phone's apps in a window of its own; nothing for a package name that is not one.
    Q_INVOKABLE void startApp(const QString& deviceId, const QString& pkg, const QString& label);
    /// Keeps the window's phone awake while mirrored (or not), and turns its own screen off (or on again).
    Q_INVOKABLE void setStayAwake(const QString& key, bool on);
    Q_INVOKABLE void setScreenOff(const QString& key, bool on);
    /// An ended window asks the phone again ("Try again", "Open again").
    Q_INVOKABLE void reopen(const QString& key);
    /// An app window's place and size once a move or resize settled, kept for the next time it opens.
    Q_INVOKABLE void saveGeometry(const QString& key, int x, int y, int width, int height);
    /// Closes the window of `key`: the phone stops sharing.
    Q_INVOKABLE void stop(const QString& key);
    /// A touch at (x, y), fractions of the picture: `action` is "down", "move" or "up".
    Q_INVOKABLE void touch(const QString& key, const QString& action, double x, double y);
    /// A scroll at (x, y) by (dx, dy) wheel notches, positive down and right.
    Q_INVOKABLE void scroll(const QString& key, double x, double y, double dx, double dy);
    /// One of the phone's named keys ("back", "home", "recents", "enter"...).
    Q_INVOKABLE void pressKey(const QString& key, const QString& name);
    /// Text typed into the window, in pieces of at most 4,096 bytes.
    Q_INVOKABLE void typeText(const QString& key, const QString& text);
    /// The window's picture area changed size, in window pixels (app windows only).
    Q_INVOKABLE void resize(const QString& key, int width, int height);

    /// The mouse entered a window; it left one (the window it entered stays the one input goes to).
    Q_INVOKABLE void enterWindow(const QString& key);
    Q_INVOKABLE void leaveWindow();
    /// A window took focus, or a drag entered it: with the setting on, the PC clipboard's text goes to its phone.
    Q_INVOKABLE void syncClipboardOnFocus(const QString& key);
    /// Asks the phone to let this PC drive it.
    Q_INVOKABLE void requestControl(const QString& key);
    /// Types the PC clipboard's text into the window.
    Q_INVOKABLE void paste(const QString& key);
    /// Lends the PC keyboard to the phone, or takes it back when it has it; takes it back from any phone.
    Q_INVOKABLE void toggleKeyboard(const QString& deviceId);
    Q_INVOKABLE void stopKeyboard();
    /// Keys, text and the clipboard's text typed on the lent keyboard; nothing unless the phone has it.
    Q_INVOKABLE void keyboardPress(const QString& deviceId, const QString& name);
    Q_INVOKABLE void keyboardText(const QString& deviceId, const QString& text);
    Q_INVOKABLE void keyboardPaste(const QString& deviceId);
    /// Files dropped on a window (texts or URLs): a first element that is a window key names the window.
    Q_INVOKABLE void dropFiles(const QVariantList& items);

    [[nodiscard]] const QString& keyboardDevice() const { return m_keyboard_device; }
    [[nodiscard]] bool muted() const { return m_muted; }
    /// Starts recording the window to an MP4 file in Downloads/Vellumtide, or stops and saves it.
    Q_INVOKABLE void toggleRecording(const QString& key);
    /// Saves the window's current picture as a PNG file in Downloads/Vellumtide.
    Q_INVOKABLE void screenshotFile(const QString& key);
    /// Moves the phones' mirrored sound between the phones and this PC.
    Q_INVOKABLE void toggleSound();
    /// Copies the window's current picture to the clipboard as a PNG.
    Q_INVOKABLE void screenshotClipboard(const QString& key);

    /// Copies the feature's windows in; on the GUI thread.
    static void refresh(MirrorObject& object);
    static void refresh_apps(MirrorObject& object);

Q_SIGNALS:
    void windowsChanged();
    void appsChanged();
    void mutedChanged();
    void keyboardDeviceChanged();

private:
    [[nodiscard]] std::optional<mirror::WindowKey> key_of(const QString& key) const;

    std::optional<DesktopContext> m_context;
    std::shared_ptr<mirror::Mirror> m_feature;
    QVariantList m_windows;
    QVariantList m_apps;
    QVariantList m_recent_apps;
    QString m_apps_device;
    QString m_apps_state;
    QString m_apps_error;
    bool m_muted = false;
    QString m_keyboard_device;
};

}  // namespace vellumtide::desktop::qt
