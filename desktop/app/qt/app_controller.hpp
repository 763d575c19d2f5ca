#pragma once
// The application controller as QML sees it: today what start-up and launch requests need (quit and
// come-forward requests, in-app toasts, launch tasks) and the state the theme and the application root read,
// at its defaults until the services behind it exist. The rest of its properties and invokables come with
// the bridge objects.

#include "context.hpp"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::shelf {
class ShelfController;
}
namespace vellumtide::desktop::guide {
class GuideController;
}
namespace vellumtide::desktop::prompts {
class PromptsController;
}
namespace vellumtide::desktop::wallpaper {
class ColorReader;
}
namespace vellumtide::desktop::notifications {
class Notifications;
}
namespace vellumtide::desktop::doctor {
class DoctorController;
}
namespace vellumtide::desktop::devices {
class DevicesController;
}
namespace vellumtide::desktop::home {
class HomeController;
}

namespace vellumtide::desktop::qt {

class AppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool startMinimized READ startMinimized CONSTANT)
    Q_PROPERTY(bool systemDark READ systemDark WRITE setSystemDark NOTIFY systemDarkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool powerSaver READ powerSaver WRITE setPowerSaver NOTIFY powerSaverChanged)
    Q_PROPERTY(QVariantMap wallpaperColors READ wallpaperColors WRITE setWallpaperColors NOTIFY wallpaperColorsChanged)
    Q_PROPERTY(QVariantList phoneColors READ phoneColors WRITE setPhoneColors NOTIFY phoneColorsChanged)
    Q_PROPERTY(bool laserActive READ laserActive WRITE setLaserActive NOTIFY laserActiveChanged)
    Q_PROPERTY(float laserX READ laserX WRITE setLaserX NOTIFY laserXChanged)
    Q_PROPERTY(float laserY READ laserY WRITE setLaserY NOTIFY laserYChanged)
    Q_PROPERTY(QString ringingFrom READ ringingFrom WRITE setRingingFrom NOTIFY ringingFromChanged)

public:
    /// A controller over nothing: no core host to follow or act on, as before the core has started.
    explicit AppController(QObject* parent = nullptr);
    /// `notices` copies the one-time codes of texts that have just arrived (none: never).
    explicit AppController(DesktopContext context, QObject* parent = nullptr,
                           std::shared_ptr<notifications::Notifications> notices = nullptr);
    /// The engine's controller, made over the context the engine was given (over nothing without one).
    static AppController* create(QQmlEngine* qml, QJSEngine* js);

    /// Handles one launch task on the GUI thread.
    void runLaunchTask(const QString& action);

    /// The program was started in the tray: its arguments hold "--minimized" or "--send-to".
    [[nodiscard]] bool startMinimized() const;
    [[nodiscard]] bool systemDark() const { return m_system_dark; }
    [[nodiscard]] bool reduceMotion() const { return m_reduce_motion; }
    [[nodiscard]] bool powerSaver() const { return m_power_saver; }
    /// The wallpaper's colour scheme; empty until known.
    [[nodiscard]] QVariantMap wallpaperColors() const { return m_wallpaper_colors; }
    /// The paired phones' colour choices, one map each; empty when none.
    [[nodiscard]] QVariantList phoneColors() const { return m_phone_colors; }
    [[nodiscard]] bool laserActive() const { return m_laser_active; }
    /// The laser's place as fractions of the screen's width and height; kept when the laser goes off.
    [[nodiscard]] float laserX() const { return m_laser_x; }
    [[nodiscard]] float laserY() const { return m_laser_y; }
    [[nodiscard]] QString ringingFrom() const { return m_ringing_from; }

    // Setters for the services that feed these values; each signals only a real change.
    void setSystemDark(bool dark);
    void setReduceMotion(bool reduce);
    void setPowerSaver(bool on);
    void setWallpaperColors(const QString& json);
    void setWallpaperColors(const QVariantMap& colors) {
        change(m_wallpaper_colors, colors, &AppController::wallpaperColorsChanged);
    }
    void setPhoneColors(const QString& json);
    void setPhoneColors(const QVariantList& colors) { change(m_phone_colors, colors, &AppController::phoneColorsChanged); }
    void setLaserActive(bool active) { change(m_laser_active, active, &AppController::laserActiveChanged); }
    void setLaserX(float x) { change(m_laser_x, x, &AppController::laserXChanged); }
    void setLaserY(float y) { change(m_laser_y, y, &AppController::laserYChanged); }
    void setRingingFrom(const QString& name) { change(m_ringing_from, name, &AppController::ringingFromChanged); }

    /// Gives memory back to the system once nothing is shown.
    Q_INVOKABLE void trimWorkingSet();
    /// Re-reads whether the system lets this program show toasts, and the battery saver.
    Q_INVOKABLE void refreshToastsEnabled();

Q_SIGNALS:
    void systemDarkChanged();
    void reduceMotionChanged();
    void powerSaverChanged();
    void wallpaperColorsChanged();
    void phoneColorsChanged();
    void laserActiveChanged();
    void laserXChanged();
    void laserYChanged();
    void ringingFromChanged();
    void quitRequested();
    void activateRequested();
    void toast(const QString& message);
    void toastWithAction(const QString& message, const QString& actionLabel);

private:
    /// The setter rule: a write that changes nothing signals nothing.
    template <typename T, typename U>
    void change(T& field, const U& value, void (AppController::*changed)()) {
        if (field == value) return;
        field = value;
        Q_EMIT(this->*changed)();
    }

    bool m_system_dark = false;
    bool m_reduce_motion = false;
    bool m_power_saver = false;
    QVariantMap m_wallpaper_colors;
    // Keeps the last picture's seed between readings; shared with the reading thread.
    std::shared_ptr<wallpaper::ColorReader> m_wallpaper_reader;
    QVariantList m_phone_colors;
    bool m_laser_active = false;
    float m_laser_x = 0;
    float m_laser_y = 0;
    QString m_ringing_from;

    // Each area below keeps its properties, invokables, signals and state together in its own block.

    // ---- core (app_controller.cpp, tray.cpp) ----
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY deviceIdChanged)
    Q_PROPERTY(bool hasDevices READ hasDevices WRITE setHasDevices NOTIFY hasDevicesChanged)
    Q_PROPERTY(int capsRevision READ capsRevision WRITE setCapsRevision NOTIFY capsRevisionChanged)
    Q_PROPERTY(int phoneTogglesRevision READ phoneTogglesRevision WRITE setPhoneTogglesRevision
                   NOTIFY phoneTogglesRevisionChanged)
    Q_PROPERTY(QString version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(QString wakeAdapter READ wakeAdapter WRITE setWakeAdapter NOTIFY wakeAdapterChanged)
    Q_PROPERTY(QString wakeState READ wakeState WRITE setWakeState NOTIFY wakeStateChanged)
    Q_PROPERTY(bool wakeWired READ wakeWired WRITE setWakeWired NOTIFY wakeWiredChanged)
    Q_PROPERTY(QString currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
    Q_PROPERTY(int currentDevice READ currentDevice WRITE setCurrentDevice NOTIFY currentDeviceChanged)
    Q_PROPERTY(QString pendingDial READ pendingDial WRITE setPendingDial NOTIFY pendingDialChanged)
public:
    ~AppController() override;

    [[nodiscard]] QString status() const { return m_core.status; }
    [[nodiscard]] QString error() const { return m_core.error; }
    [[nodiscard]] QString deviceName() const { return m_core.device_name; }
    [[nodiscard]] QString deviceId() const { return m_core.device_id; }
    [[nodiscard]] bool hasDevices() const { return m_core.has_devices; }
    [[nodiscard]] int capsRevision() const { return m_core.caps_revision; }
    [[nodiscard]] int phoneTogglesRevision() const { return m_core.phone_toggles_revision; }
    [[nodiscard]] QString version() const { return m_core.version; }
    [[nodiscard]] QString wakeAdapter() const { return m_core.wake_adapter; }
    [[nodiscard]] QString wakeState() const { return m_core.wake_state; }
    [[nodiscard]] bool wakeWired() const { return m_core.wake_wired; }
    [[nodiscard]] QString currentPage() const { return m_core.current_page; }
    [[nodiscard]] int currentDevice() const { return m_core.current_device; }
    [[nodiscard]] QString pendingDial() const { return m_core.pending_dial; }

    void setStatus(const QString& value);
    void setError(const QString& value);
    void setDeviceName(const QString& value);
    void setDeviceId(const QString& value);
    void setHasDevices(bool value);
    void setCapsRevision(int value);
    void setPhoneTogglesRevision(int value);
    void setVersion(const QString& value);
    void setWakeAdapter(const QString& value);
    void setWakeState(const QString& value);
    void setWakeWired(bool value);
    void setCurrentPage(const QString& value);
    void setCurrentDevice(int value);
    void setPendingDial(const QString& value);

    /// Emitters for work queued onto the GUI thread; the texts are copied.
    void emitToast(const QString& message) { Q_EMIT toast(message); }
    void emitToastWithAction(const QString& message, const QString& actionLabel) {
        Q_EMIT toastWithAction(message, actionLabel);
    }

    /// Runs the action of the last notice that offered one: undoes the queued sends it named; a clipboard
    /// suggestion is not part of this build and says so.
    Q_INVOKABLE void runClipSuggestion();

    /// The main refresh: the core's status, this PC, the paired phones and the tray from the application state.
    static void refreshMain(AppController& controller);
    /// A tray command whose feature lives behind the controller (palette, shelf, camera, copied link).
    void runTrayFeature(int command);
    /// Re-reads the system's appearance when the controller has a reader for it.
    void refreshAppearance();
    /// The tooltip last given to the tray icon; the tray itself (none when it could not be set up).
    [[nodiscard]] QString trayTooltip() const { return m_tray_tooltip; }
    [[nodiscard]] class Tray* tray() const { return m_tray.get(); }

Q_SIGNALS:
    void statusChanged();
    void errorChanged();
    void deviceNameChanged();
    void deviceIdChanged();
    void hasDevicesChanged();
    void capsRevisionChanged();
    void phoneTogglesRevisionChanged();
    void versionChanged();
    void wakeAdapterChanged();
    void wakeStateChanged();
    void wakeWiredChanged();
    void currentPageChanged();
    void currentDeviceChanged();
    void pendingDialChanged();
    void filePickerRequested();

private:
    void initialize();
    void makeTray();
    /// The context's core host; none for a controller over nothing.
    [[nodiscard]] core_host::CoreHost* contextHost() const { return m_context ? &m_context->host : nullptr; }

    std::optional<DesktopContext> m_context;
    std::shared_ptr<notifications::Notifications> m_notices;

    struct CoreState {
        QString status;
        QString error;
        QString device_name;
        QString device_id;
        bool has_devices = false;
        int caps_revision = 0;
        int phone_toggles_revision = 0;
        QString version;
        QString wake_adapter;
        QString wake_state;
        bool wake_wired = false;
        QString current_page;
        int current_device = 0;
        QString pending_dial;
    };
    CoreState m_core;
    std::unique_ptr<class Tray> m_tray;
    QString m_tray_tooltip = QStringLiteral("Vellumtide");
    std::uint64_t m_last_connected_count = 0;
    // ---- end core ----

    // ---- services (app_controller_services.cpp) ----
    Q_PROPERTY(bool toastsEnabled READ toastsEnabled WRITE setToastsEnabled NOTIFY toastsEnabledChanged)
public:
    [[nodiscard]] bool toastsEnabled() const { return m_services.toasts_enabled; }

    /// Re-reads the system's light or dark choice, animations and battery saver, and the wallpaper's colours.
    Q_INVOKABLE void refreshSystemAppearance();
    /// The primary screen's area without panels: {x, y, width, height}, or an empty map.
    Q_INVOKABLE QVariantMap workArea() const;
    /// The file URL of the logs folder in the data folder.
    Q_INVOKABLE QString logsUrl() const;
    /// The file URL of the user's home folder, where file pickers open.
    Q_INVOKABLE QString homeFolderUrl() const;

    /// Stores the wallpaper's colours when `generation` is still the newest reader's.
    void publishWallpaperColors(std::uint64_t generation, const QString& json);
    void setToastsEnabled(bool enabled);

Q_SIGNALS:
    void toastsEnabledChanged();

private:
    struct ServicesState {
        bool toasts_enabled = true;
    };
    ServicesState m_services;
    /// Listeners, first values and the appearance refresh; run once by the constructor.
    void initServices();
    void refreshPowerAndToasts();
    void refreshPhoneColors();
    // ---- end services ----

    // ---- devices (app_controller.cpp; the area itself is devices/devices_controller, QML's `Devices`) ----
public:
    /// The device area the tray, the palette and the prompts reach: the engine's `Devices`; none outside an engine.
    [[nodiscard]] devices::DevicesController* devices();
    /// Whether this build has the feature QML names (the shells' one table); false for a name it does not know.
    Q_INVOKABLE bool featureBuilt(const QString& name) const;

private:
    QPointer<devices::DevicesController> m_devices;
    // ---- end devices ----

    // ---- prompts (app_controller.cpp; the prompts themselves are prompts/prompts_controller, QML's
    // `Prompts`) ----
public:
    /// The prompts the tray and the launch tasks ask a photo or scan of: the engine's `Prompts`, which then
    /// follows this controller's selected phone; none outside an engine.
    [[nodiscard]] prompts::PromptsController* prompts();
private:
    QPointer<prompts::PromptsController> m_prompts;
    // ---- end prompts ----

    // ---- shell (app_controller_shell.cpp) ----
    // This PC's screen shared with a phone, for the title bar's sharing pill.
    Q_PROPERTY(bool pcMirrorActive READ pcMirrorActive WRITE setPcMirrorActive NOTIFY pcMirrorActiveChanged)
    Q_PROPERTY(QString pcMirrorDeviceName READ pcMirrorDeviceName WRITE setPcMirrorDeviceName NOTIFY pcMirrorDeviceNameChanged)
public:
    [[nodiscard]] bool pcMirrorActive() const { return m_shell.pc_mirror_active; }
    void setPcMirrorActive(bool active) { change(m_shell.pc_mirror_active, active, &AppController::pcMirrorActiveChanged); }
    void setPcMirrorDeviceName(const QString& name) {
        change(m_shell.pc_mirror_device_name, name, &AppController::pcMirrorDeviceNameChanged);
    }
    /// The name of the phone that views this PC's screen; empty while none does.
    [[nodiscard]] QString pcMirrorDeviceName() const { return m_shell.pc_mirror_device_name; }
    /// Copies whether and with whom this PC's screen is shared; on the GUI thread.
    static void refreshShell(AppController& controller);
Q_SIGNALS:
    void pcMirrorActiveChanged();
    void pcMirrorDeviceNameChanged();
private:
    struct ShellState {
        bool pc_mirror_active = false;
        QString pc_mirror_device_name;
    };
    ShellState m_shell;
    /// The shell's listener; run once by the constructor.
    void initShell();
    // ---- end shell ----

    // ---- palette (app_controller_palette.cpp) ----
    // The command palette: the overlay is shown while `commandPaletteOpen` holds; the catalogue, its ranking and
    // the results are the palette engine's, the commands an entry's id names are carried out here.
    Q_PROPERTY(bool commandPaletteOpen READ commandPaletteOpen WRITE setCommandPaletteOpen NOTIFY commandPaletteOpenChanged)
    Q_PROPERTY(QVariantList commandPaletteResults READ commandPaletteResults WRITE setCommandPaletteResults
                   NOTIFY commandPaletteResultsChanged)
    Q_PROPERTY(double commandPaletteOpenMs READ commandPaletteOpenMs WRITE setCommandPaletteOpenMs NOTIFY commandPaletteOpenMsChanged)
public:
    [[nodiscard]] bool commandPaletteOpen() const { return m_palette.open; }
    /// The ranked rows for the current query, one map each; empty when none.
    [[nodiscard]] QVariantList commandPaletteResults() const { return m_palette.results; }
    /// Milliseconds from the last opening until the overlay reported itself shown; 0 before the first.
    [[nodiscard]] double commandPaletteOpenMs() const { return m_palette.open_ms; }

    /// Builds the rows of the empty query, opens the overlay and brings the main window forward.
    Q_INVOKABLE void openCommandPalette();
    /// Drops the palette's entries and closes the overlay.
    Q_INVOKABLE void closeCommandPalette();
    Q_INVOKABLE void searchCommandPalette(const QString& query);
    /// Closes the palette and carries out the command `id` names; an id it does not know only closes it.
    Q_INVOKABLE void runCommandPalette(const QString& id);
    /// Measures how long the palette took to appear since it was opened, and publishes it.
    Q_INVOKABLE void noteCommandPaletteShown();

    void setCommandPaletteOpen(bool open);
    void setCommandPaletteResults(const QString& json);
    void setCommandPaletteResults(const QVariantList& rows) {
        change(m_palette.results, rows, &AppController::commandPaletteResultsChanged);
    }
    void setCommandPaletteOpenMs(double ms);
    /// On the palette's change notice: follows the engine's open flag and timing; a palette opened elsewhere
    /// gets the rows of the empty query.
    static void refreshPalette(AppController& controller);

Q_SIGNALS:
    void commandPaletteOpenChanged();
    void commandPaletteResultsChanged();
    void commandPaletteOpenMsChanged();
    /// The user asked to hand a document off to the selected phone: QML asks for the file.
    void handoffFilePickerRequested();

private:
    struct PaletteArea {
        bool open = false;
        QVariantList results;
        double open_ms = 0;
    };
    PaletteArea m_palette;
    void initPalette();
    // ---- end palette ----

    // ---- shelf (app_controller.cpp; the shelf itself is shelf/shelf_controller, QML's `Shelf`) ----
public:
    /// The shelf the tray, the palette and the shelf's hotkey toggle: the one given, else the engine's `Shelf`,
    /// which then follows this controller's selected phone; none without either.
    [[nodiscard]] shelf::ShelfController* shelf();
    /// Makes `given` the one this controller toggles, and has it follow this controller's selected phone.
    void useShelf(shelf::ShelfController* given);
private:
    QPointer<shelf::ShelfController> m_shelf;
    // ---- end shelf ----

    // ---- guide (app_controller.cpp; the guide itself is guide/guide_controller, QML's `Guide`) ----
public:
    /// The features guide the launch tasks open a document in or point with: the engine's `Guide`; none for a
    /// controller no engine made.
    [[nodiscard]] guide::GuideController* guide();
private:
    QPointer<guide::GuideController> m_guide;
    // ---- end guide ----

    // ---- island (app_controller_island.cpp) ----
public:
    /// Where nothing blends translucent windows (an X server without a compositing manager), clips `window` to
    /// the pill `shape` (window coordinates, ends rounded), so the desktop shows around it instead of black;
    /// where windows are blended, clears any clip. True when it clipped.
    Q_INVOKABLE bool shapeTranslucentWindow(QObject* window, const QRectF& shape);
Q_SIGNALS:
private:
    // ---- end island ----

    // ---- doctor (app_controller.cpp; the doctor itself is doctor/doctor_controller, QML's `Doctor`) ----
public:
    /// The doctor the palette and the network watch reach: the engine's `Doctor`; none outside an engine.
    [[nodiscard]] doctor::DoctorController* doctor();
private:
    QPointer<doctor::DoctorController> m_doctor;
    // ---- end doctor ----

    // ---- walkthrough (app_controller_walkthrough.cpp) ----
public:
    /// Puts `text` on the PC clipboard and says so in a toast (or that it couldn't); an empty text does nothing.
    Q_INVOKABLE void copyText(const QString& text);
Q_SIGNALS:
private:
    // ---- end walkthrough ----

    // ---- home (app_controller.cpp; the page's digest is home/home_controller, QML's `Home`) ----
public:
    /// The home page's object: the engine's `Home`; none outside an engine.
    [[nodiscard]] home::HomeController* home();
    /// A digest changed: the home page's revision goes up and an open shelf is rebuilt.
    void homeSummaryChanged();

private:
    QPointer<home::HomeController> m_home;
    // ---- end home ----

    // ---- messages (app_controller_messages.cpp) ----
public:
Q_SIGNALS:
private:
    /// Follows the phones' message changes and removals into the messages record.
    void initMessages();
    // ---- end messages ----
};

}  // namespace vellumtide::desktop::qt
