#pragma once
// The application controller as QML sees it: today what start-up and launch requests need (quit and
// come-forward requests, in-app toasts, launch tasks) and the state the theme and the application root read,
// at its defaults until the services behind it exist. The rest of its properties and invokables come with
// the bridge objects.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vellumtide::desktop::qt {

class AppController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool startMinimized READ startMinimized CONSTANT)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY systemDarkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool powerSaver READ powerSaver NOTIFY powerSaverChanged)
    Q_PROPERTY(QString wallpaperColors READ wallpaperColors NOTIFY wallpaperColorsChanged)
    Q_PROPERTY(QString phoneColors READ phoneColors NOTIFY phoneColorsChanged)
    Q_PROPERTY(bool shelfOpen READ shelfOpen NOTIFY shelfOpenChanged)
    Q_PROPERTY(bool laserActive READ laserActive NOTIFY laserActiveChanged)
    Q_PROPERTY(QString ringingFrom READ ringingFrom NOTIFY ringingFromChanged)
    Q_PROPERTY(QString remotePromptDeviceId READ remotePromptDeviceId NOTIFY remotePromptDeviceIdChanged)

public:
    explicit AppController(QObject* parent = nullptr);

    /// Handles one launch task on the GUI thread.
    void runLaunchTask(const QString& action);

    /// The program was started in the tray: its arguments hold "--minimized" or "--send-to".
    [[nodiscard]] bool startMinimized() const;
    [[nodiscard]] bool systemDark() const { return m_system_dark; }
    [[nodiscard]] bool reduceMotion() const { return m_reduce_motion; }
    [[nodiscard]] bool powerSaver() const { return m_power_saver; }
    /// JSON text of the wallpaper's colour scheme; empty until known.
    [[nodiscard]] QString wallpaperColors() const { return m_wallpaper_colors; }
    /// JSON text of the paired phones' colour choices; empty when none.
    [[nodiscard]] QString phoneColors() const { return m_phone_colors; }
    [[nodiscard]] bool shelfOpen() const { return m_shelf_open; }
    [[nodiscard]] bool laserActive() const { return m_laser_active; }
    [[nodiscard]] QString ringingFrom() const { return m_ringing_from; }
    [[nodiscard]] QString remotePromptDeviceId() const { return m_remote_prompt_device_id; }

    // Setters for the services that feed these values; each signals only a real change.
    void setSystemDark(bool dark);
    void setReduceMotion(bool reduce);
    void setPowerSaver(bool on);
    void setWallpaperColors(const QString& json);
    void setPhoneColors(const QString& json);
    void setShelfOpen(bool open);

    /// Gives memory back to the system once nothing is shown.
    Q_INVOKABLE void trimWorkingSet();
    /// Re-reads whether the system lets this program show toasts; toasts are kept by the stand-in here.
    Q_INVOKABLE void refreshToastsEnabled() {}

signals:
    void systemDarkChanged();
    void reduceMotionChanged();
    void powerSaverChanged();
    void wallpaperColorsChanged();
    void phoneColorsChanged();
    void shelfOpenChanged();
    void laserActiveChanged();
    void ringingFromChanged();
    void remotePromptDeviceIdChanged();
    void quitRequested();
    void activateRequested();
    void toast(const QString& message);
    void toastWithAction(const QString& message, const QString& actionLabel);

private:
    bool m_system_dark = false;
    bool m_reduce_motion = false;
    bool m_power_saver = false;
    QString m_wallpaper_colors;
    QString m_phone_colors;
    bool m_shelf_open = false;
    bool m_laser_active = false;
    QString m_ringing_from;
    QString m_remote_prompt_device_id;

    // Each area below keeps its properties, invokables, signals and state together in its own block.

    // ---- core (app_controller.cpp, tray.cpp) ----
public:
signals:
private:
    // ---- end core ----

    // ---- services (app_controller_services.cpp) ----
public:
signals:
private:
    // ---- end services ----

    // ---- devices (app_controller_devices.cpp) ----
public:
signals:
private:
    // ---- end devices ----

    // ---- prompts (app_controller_prompts.cpp) ----
public:
    // The user's answers to what a phone asked of this PC. A device argument is a device id's text form; one
    // that does not parse makes the screen-sharing answers do nothing.
    /// Switches the phone's "remote_input" toggle on, so its later requests are admitted, and closes the prompt.
    Q_INVOKABLE void allowRemoteInput(const QString& device);
    /// Closes the remote-input prompt; the phone stays refused and is not told.
    Q_INVOKABLE void dismissRemotePrompt();
    /// Lets the phone see this PC's screen for this run of the program and answers its pending request.
    Q_INVOKABLE void allowPcMirrorOnce(const QString& device);
    /// Lets the phone see this PC's screen from now on (its "pc_mirror" toggle) and answers its pending request.
    Q_INVOKABLE void allowPcMirrorDevice(const QString& device);
    /// Drops the pending screen-sharing request; the phone's request simply gets no session.
    Q_INVOKABLE void dismissPcMirrorPrompt();
    /// Ends sharing this PC's screen and tells the phone.
    Q_INVOKABLE void stopPcMirror();
    /// Asks the selected phone for a "photo" or a document "scan" to paste into the window the user came from.
    Q_INVOKABLE void startContinuityCamera(const QString& mode);
    /// Cancels the pending photo or scan and tells the phone.
    Q_INVOKABLE void cancelContinuityCamera();
    /// Closes the paste prompt and pastes the received picture into the remembered window, or says how to.
    Q_INVOKABLE void confirmContinuityPaste();
    /// Closes the paste prompt; nothing is pasted.
    Q_INVOKABLE void dismissContinuityPaste();
signals:
private:
    // ---- end prompts ----
};

}  // namespace vellumtide::desktop::qt
