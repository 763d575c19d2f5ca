#pragma once
// The application controller as QML sees it: today what start-up and launch requests need (quit and
// come-forward requests, in-app toasts, launch tasks) and the state the theme and the application root read,
// at its defaults until the services behind it exist. The rest of its properties and invokables come with
// the bridge objects.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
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
    // What a paired phone can do and its switches, actions on one phone, this PC's Wi-Fi networks and the
    // phones' hotspots. `device` arguments are a device id's text; one that does not parse does nothing.
    Q_PROPERTY(int togglesRevision READ togglesRevision NOTIFY togglesRevisionChanged)

public:
    /// Rises by one (wrapping) after every device-toggle change, refused ones too: QML reads the toggles again.
    [[nodiscard]] int togglesRevision() const { return m_toggles_revision; }
    void bumpTogglesRevision();

    /// {"state": "available" | "partial" | "locked" | "unsupported" | "unknown", ...} for one feature key.
    Q_INVOKABLE QVariantMap featureState(const QString& device, const QString& feature) const;
    /// [{"name", "on"}] in the node's order; empty without a node or for a device that is not paired.
    Q_INVOKABLE QVariantList deviceToggles(const QString& device) const;
    Q_INVOKABLE void setDeviceToggle(const QString& device, const QString& name, bool on);
    /// The phone's last reported quick settings as a JSON object; empty when none is known.
    Q_INVOKABLE QString phoneToggles(const QString& device) const;
    /// Shows the change at once and sends it; a refusal puts the phone's last report back and emits
    /// `phoneToggleFailed`.
    Q_INVOKABLE void setPhoneToggle(const QString& device, const QString& id, const QString& value);
    Q_INVOKABLE void setReconnect(const QString& device, bool on);

    Q_INVOKABLE void ring(const QString& device, bool on);
    Q_INVOKABLE void stopRinging();
    Q_INVOKABLE void syncNow();
    Q_INVOKABLE void unpair(const QString& device);
    Q_INVOKABLE void openLinkOnPhone(const QString& device, const QString& text);
    Q_INVOKABLE void openPhoneStorage(const QString& device);
    /// JSON array of the Wi-Fi network names saved on this PC.
    Q_INVOKABLE QString wifiNetworks() const;
    Q_INVOKABLE QString hotspotNetwork(const QString& device) const;
    /// Remembers the network the phone's hotspot broadcasts; a blank name forgets it.
    Q_INVOKABLE void setHotspotNetwork(const QString& device, const QString& network);
    Q_INVOKABLE void toggleLocalsend(bool enabled);
    Q_INVOKABLE void refreshLocalsend();

signals:
    void togglesRevisionChanged();
    void phoneToggleFailed(const QString& device, const QString& id);

private:
    int m_toggles_revision = 0;
    // ---- end devices ----

    // ---- prompts (app_controller_prompts.cpp) ----
public:
signals:
private:
    // ---- end prompts ----
};

}  // namespace vellumtide::desktop::qt
