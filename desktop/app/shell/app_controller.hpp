#pragma once
// The application controller as QML sees it: what start-up and launch requests need (quit and come-forward
// requests, in-app toasts, launch tasks), the core's status and the main window's page and phone, at their
// defaults until the services behind them exist. Each feature's own state is its own object's in the engine.

#include "core_host/context.hpp"
#include "bridge/app_window.hpp"

#include "vellumtide/protocol/device_id.hpp"

#include <QObject>
#include <QtQml/qqml.h>
#include <QPointer>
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

namespace vellumtide::desktop::shelf { class ShelfController; }
namespace vellumtide::desktop::guide { class GuideController; }
namespace vellumtide::desktop::prompts { class PromptsController; }
namespace vellumtide::desktop::doctor { class DoctorController; }
namespace vellumtide::desktop::devices { class DevicesController; }
namespace vellumtide::desktop::home { class HomeController; }

namespace vellumtide::desktop::shell {

class AppController : public QObject, public bridge::app::AppWindow {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool startMinimized READ startMinimized CONSTANT)

public:
    /// A controller over nothing: no core host to follow or act on, as before the core has started.
    explicit AppController(QObject* parent);
    explicit AppController(DesktopContext context, QObject* parent = nullptr);
    /// The engine's controller, made over the context the engine was given (over nothing without one).
    static AppController* create(QQmlEngine* qml, QJSEngine* js);

    /// Handles one launch task on the GUI thread: the feature offering it carries it out; an unknown one is logged.
    void runLaunchTask(const QString& action) override;
    // The window the offers' handlers act on (offers/window.hpp says what each does).
    [[nodiscard]] std::optional<protocol::DeviceId> connectedPhoneOrNotice() override;
    void openPage(const QString& page) override;
    void activate() override { Q_EMIT activateRequested(); }
    void requestFilePicker() override { Q_EMIT filePickerRequested(); }
    [[nodiscard]] core_host::CoreHost* coreHost() const override { return contextHost(); }

    /// The program was started in the tray: its arguments hold "--minimized" or "--send-to".
    [[nodiscard]] bool startMinimized() const;

    /// Gives memory back to the system once nothing is shown.
    Q_INVOKABLE void trimWorkingSet();
    /// Gives back what pages left behind once the window settled on another: the engine's garbage and unused
    /// components, Qt's pixmap cache and the heap's free pages (off the GUI thread). The shown page keeps its data.
    Q_INVOKABLE void releaseLeftPages();

Q_SIGNALS:
    void quitRequested();
    void activateRequested();
    void toast(const QString& message);
    void toastWithAction(const QString& message, const QString& actionLabel);

private:
    // Each area below keeps its properties, invokables, signals and state together in its own block.

    // ---- core (app_controller.cpp, tray.cpp) ----
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY deviceIdChanged)
    Q_PROPERTY(bool hasDevices READ hasDevices NOTIFY hasDevicesChanged)
    Q_PROPERTY(int capsRevision READ capsRevision NOTIFY capsRevisionChanged)
    Q_PROPERTY(int phoneTogglesRevision READ phoneTogglesRevision
                   NOTIFY phoneTogglesRevisionChanged)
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
    [[nodiscard]] QString currentPage() const { return m_core.current_page; }
    [[nodiscard]] int currentDevice() const override { return m_core.current_device; }
    [[nodiscard]] QString pendingDial() const { return m_core.pending_dial; }

    void setStatus(const QString& value);
    void setError(const QString& value);
    void setDeviceName(const QString& value);
    void setDeviceId(const QString& value);
    void setHasDevices(bool value);
    void setCapsRevision(int value);
    void setPhoneTogglesRevision(int value);
    void setCurrentPage(const QString& value) override;
    void setCurrentDevice(int value) override;
    void setPendingDial(const QString& value) override;

    /// Emitters for work queued onto the GUI thread; the texts are copied.
    void emitToast(const QString& message) override { Q_EMIT toast(message); }
    void emitQuitRequested() override { Q_EMIT quitRequested(); }
    void emitToastWithAction(const QString& message, const QString& actionLabel) override {
        Q_EMIT toastWithAction(message, actionLabel);
    }

    /// Runs the action of the last notice that offered one: undoes the queued sends it named; a clipboard
    /// suggestion is not part of this build and says so.
    Q_INVOKABLE void runClipSuggestion();

    /// The main refresh: the core's status, this PC, the paired phones and the tray from the application state.
    static void refreshMain(AppController& controller);
    /// A tray command whose feature lives behind the controller (palette, shelf, camera, copied link).
    void runTrayFeature(int command) override;
    /// Has the engine's `Appearance` re-read the system's appearance; nothing outside an engine.
    void refreshAppearance() override;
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
    void currentPageChanged();
    void currentDeviceChanged();
    void pendingDialChanged();
    void filePickerRequested();

private:
    void initialize();
    void makeTray();
    /// The context's core host; none for a controller over nothing.
    [[nodiscard]] core_host::CoreHost* contextHost() const { return m_context ? &m_context->host : nullptr; }
    [[nodiscard]] bridge::app::AppLink* contextApp() const { return m_context ? &m_context->app() : nullptr; }

    std::optional<DesktopContext> m_context;

    struct CoreState {
        QString status;
        QString error;
        QString device_name;
        QString device_id;
        bool has_devices = false;
        int caps_revision = 0;
        int phone_toggles_revision = 0;
        QString current_page;
        int current_device = 0;
        QString pending_dial;
    };
    CoreState m_core;
    std::unique_ptr<class Tray> m_tray;
    QString m_tray_tooltip = QStringLiteral("Vellumtide");
    std::uint64_t m_last_connected_count = 0;
    // ---- end core ----

    // ---- devices (app_controller.cpp; the area itself is devices/devices_controller, QML's `Devices`) ----
public:
    /// The device area the tray, the palette and the prompts reach: the engine's `Devices`; none outside an engine.
    [[nodiscard]] devices::DevicesController* devices() override;
    /// Whether a feature of this build offers the row QML names and can show it now; false for an unknown name.
    Q_INVOKABLE bool featureBuilt(const QString& name) const;

private:
    QPointer<devices::DevicesController> m_devices;
    // ---- end devices ----

    // ---- prompts (app_controller.cpp; the prompts themselves are prompts/prompts_controller, QML's
    // `Prompts`) ----
public:
    /// The prompts the tray and the launch tasks ask a photo or scan of: the engine's `Prompts`, which then
    /// follows this controller's selected phone; none outside an engine.
    [[nodiscard]] prompts::PromptsController* prompts() override;
private:
    QPointer<prompts::PromptsController> m_prompts;
    // ---- end prompts ----

    // ---- palette (app_controller.cpp; the palette itself is palette/palette_controller, QML's `Commands`) ----
public:
    /// The command palette the tray and the palette's hotkey open: the engine's `Commands`; none outside an engine.
    [[nodiscard]] shell::PaletteController* palette() override;
    [[nodiscard]] command_palette::ProgramPalette* programPalette() override;
private:
    QPointer<shell::PaletteController> m_palette;
    // ---- end palette ----

    // ---- shelf (app_controller.cpp; the shelf itself is shelf/shelf_controller, QML's `Shelf`) ----
public:
    /// The shelf the tray, the palette and the shelf's hotkey toggle: the one given, else the engine's `Shelf`,
    /// which then follows this controller's selected phone; none without either.
    [[nodiscard]] shelf::ShelfController* shelf() override;
    /// Makes `given` the one this controller toggles, and has it follow this controller's selected phone.
    void useShelf(shelf::ShelfController* given);
private:
    QPointer<shelf::ShelfController> m_shelf;
    // ---- end shelf ----

    // ---- guide (app_controller.cpp; the guide itself is guide/guide_controller, QML's `Guide`) ----
public:
    /// The features guide the launch tasks open a document in or point with: the engine's `Guide`; none for a
    /// controller no engine made.
    [[nodiscard]] guide::GuideController* guide() override;
private:
    QPointer<guide::GuideController> m_guide;
    // ---- end guide ----

    // ---- doctor (app_controller.cpp; the doctor itself is doctor/doctor_controller, QML's `Doctor`) ----
public:
    /// The doctor the palette and the network watch reach: the engine's `Doctor`; none outside an engine.
    [[nodiscard]] doctor::DoctorController* doctor();
private:
    QPointer<doctor::DoctorController> m_doctor;
    // ---- end doctor ----

    // ---- home (app_controller.cpp; the page's digest is home/home_controller, QML's `Home`) ----
public:
    /// The home page's object: the engine's `Home`; none outside an engine.
    [[nodiscard]] home::HomeController* home();
    /// A digest changed: the home page's revision goes up and an open shelf is rebuilt.
    void homeSummaryChanged() override;

private:
    QPointer<home::HomeController> m_home;
    // ---- end home ----
};

}  // namespace vellumtide::desktop::shell
