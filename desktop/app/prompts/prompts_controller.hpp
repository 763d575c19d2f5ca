#pragma once
// `Prompts` as QML sees it: what a phone asked of this PC (to control it, to see its screen) and the user's
// answers, a phone ringing this PC, whether and with whom this PC's screen is shared, the photo or scan a phone
// is asked for, and the prompt to paste a received picture.

#include "core_host/context.hpp"
#include "win/foreground.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>
#include <QVariantList>

#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::offers {
class Window;
}
namespace vellumtide::desktop::pc_mirror {
class PcMirror;
}
namespace vellumtide::desktop::continuity_camera {
class ContinuityCamera;
}

namespace vellumtide::desktop::prompts {

class PromptsController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Prompts)
    QML_SINGLETON
    // The phone whose remote input waits for the user's answer, and its name; the pending screen-sharing
    // request's phone and name; the prompt to paste a received picture. The program's to set and QML's to read;
    // an answer still grants nothing to a phone whose request is not pending.
    Q_PROPERTY(QString remotePromptDeviceId READ remotePromptDeviceId NOTIFY remotePromptDeviceIdChanged)
    Q_PROPERTY(QString remotePromptDeviceName READ remotePromptDeviceName NOTIFY remotePromptDeviceNameChanged)
    Q_PROPERTY(QString pcMirrorPromptDeviceId READ pcMirrorPromptDeviceId NOTIFY pcMirrorPromptDeviceIdChanged)
    Q_PROPERTY(QString pcMirrorPromptDeviceName READ pcMirrorPromptDeviceName NOTIFY pcMirrorPromptDeviceNameChanged)
    Q_PROPERTY(bool continuityPastePromptVisible READ continuityPastePromptVisible
                   NOTIFY continuityPastePromptVisibleChanged)
    Q_PROPERTY(QString continuityPastePromptTitle READ continuityPastePromptTitle
                   NOTIFY continuityPastePromptTitleChanged)
    Q_PROPERTY(QString continuityPastePromptBody READ continuityPastePromptBody NOTIFY continuityPastePromptBodyChanged)
    Q_PROPERTY(QString continuityPasteTargetName READ continuityPasteTargetName
                   NOTIFY continuityPasteTargetNameChanged)
    // A photo or scan from a phone's camera in progress (one the phone was asked for, not one that waits for
    // the phone to come back).
    Q_PROPERTY(bool continuityCameraBusy READ continuityCameraBusy NOTIFY continuityCameraChanged)
    Q_PROPERTY(QString continuityCameraStatus READ continuityCameraStatus NOTIFY continuityCameraChanged)
    Q_PROPERTY(QString continuityCameraMode READ continuityCameraMode NOTIFY continuityCameraChanged)
    // The name of the phone ringing this PC, empty while none does; this PC's screen shared with a phone, for
    // the title bar's sharing pill.
    Q_PROPERTY(QString ringingFrom READ ringingFrom NOTIFY ringingFromChanged)
    Q_PROPERTY(bool pcMirrorActive READ pcMirrorActive NOTIFY pcMirrorActiveChanged)
    Q_PROPERTY(QString pcMirrorDeviceName READ pcMirrorDeviceName
                   NOTIFY pcMirrorDeviceNameChanged)

public:
    /// An object over nothing: no prompts, and answers that do nothing.
    explicit PromptsController(QObject* parent);
    /// Follows the application state's prompts and `camera` from now on; the screen-sharing answers start and
    /// stop sessions on `pc_mirror`. Without one, what needs it does nothing. A capture and its paste go back to
    /// the window `foreground` last saw the user in (none: only copied).
    explicit PromptsController(DesktopContext context, std::shared_ptr<pc_mirror::PcMirror> pc_mirror = nullptr,
                               std::shared_ptr<continuity_camera::ContinuityCamera> camera = nullptr,
                               QObject* parent = nullptr,
                               std::shared_ptr<win::foreground::Foreground> foreground = nullptr);
    static PromptsController* create(QQmlEngine* qml, QJSEngine* js);

    /// Follows the main window's controller: its selected phone is the one a photo is asked of, and a toggle an
    /// answer switches on raises its toggles' revision. Without one given, the engine's `AppController` is
    /// looked up when first needed.
    void followFrame(offers::Window* frame);

    [[nodiscard]] QString remotePromptDeviceId() const { return m_remote_id; }
    [[nodiscard]] QString remotePromptDeviceName() const { return m_remote_name; }
    [[nodiscard]] QString pcMirrorPromptDeviceId() const { return m_pc_mirror_id; }
    [[nodiscard]] QString pcMirrorPromptDeviceName() const { return m_pc_mirror_name; }
    [[nodiscard]] bool continuityPastePromptVisible() const { return m_paste_visible; }
    [[nodiscard]] QString continuityPastePromptTitle() const { return m_paste_title; }
    [[nodiscard]] QString continuityPastePromptBody() const { return m_paste_body; }
    [[nodiscard]] QString continuityPasteTargetName() const { return m_paste_target; }
    [[nodiscard]] bool continuityCameraBusy() const { return m_camera_busy; }
    [[nodiscard]] QString continuityCameraStatus() const { return m_camera_status; }
    [[nodiscard]] QString continuityCameraMode() const { return m_camera_mode; }
    [[nodiscard]] QString ringingFrom() const { return m_ringing_from; }
    [[nodiscard]] bool pcMirrorActive() const { return m_sharing_active; }
    /// The name of the phone that views this PC's screen; empty while none does.
    [[nodiscard]] QString pcMirrorDeviceName() const { return m_sharing_name; }
    // Each signals only a real change.
    void setRemotePromptDeviceId(const QString& device);
    void setRemotePromptDeviceName(const QString& name);
    void setPcMirrorPromptDeviceId(const QString& device);
    void setPcMirrorPromptDeviceName(const QString& name);
    void setContinuityPastePromptVisible(bool visible);
    void setContinuityPastePromptTitle(const QString& title);
    void setContinuityPastePromptBody(const QString& body);
    void setContinuityPasteTargetName(const QString& name);
    void setRingingFrom(const QString& name);
    void setPcMirrorActive(bool active);
    void setPcMirrorDeviceName(const QString& name);

    // The user's answers to what a phone asked of this PC. A device argument is a device id's text form; one
    // that does not parse makes the screen-sharing answers do nothing.
    /// Switches the phone's "remote_input" toggle on, so its later requests are admitted, and closes the prompt.
    Q_INVOKABLE void allowRemoteInput(const QString& device);
    /// Closes the remote-input prompt; the phone stays refused and is not told.
    Q_INVOKABLE void dismissRemotePrompt();
    /// Lets the phone see this PC's screen for this run of the program and answers its pending request: the whole
    /// screen, or only the window `window` names (an id of `pcShareWindows`) when it is given.
    Q_INVOKABLE void allowPcMirrorOnce(const QString& device, const QString& window = QString());
    /// Lets the phone see this PC's screen from now on (its "pc_mirror" toggle) and answers its pending request,
    /// with the whole screen or the one window as above.
    Q_INVOKABLE void allowPcMirrorDevice(const QString& device, const QString& window = QString());
    /// The windows of other programs that could be shown instead of the whole screen, as the window manager lists
    /// them: {id, title} each, at most eight.
    Q_INVOKABLE QVariantList pcShareWindows() const;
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

Q_SIGNALS:
    void remotePromptDeviceIdChanged();
    void remotePromptDeviceNameChanged();
    void pcMirrorPromptDeviceIdChanged();
    void pcMirrorPromptDeviceNameChanged();
    void continuityPastePromptVisibleChanged();
    void continuityPastePromptTitleChanged();
    void continuityPastePromptBodyChanged();
    void continuityPasteTargetNameChanged();
    void continuityCameraChanged();
    void ringingFromChanged();
    void pcMirrorActiveChanged();
    void pcMirrorDeviceNameChanged();

private:
    /// The listener's refresh: the remote-input prompt's device from the application state, then the rest.
    static void refresh(PromptsController& controller);
    /// Copies the names, the screen-sharing request, the paste prompt and the camera; on the GUI thread.
    static void refreshPrompts(PromptsController& controller);
    /// Copies the ringing phone and whether and with whom this PC's screen is shared; on the GUI thread.
    static void refreshSharing(PromptsController& controller);
    [[nodiscard]] offers::Window* frame();
    [[nodiscard]] core_host::CoreHost* host() const { return m_context ? &m_context->host : nullptr; }

    /// The window the user came from, as last seen; none: not known.
    [[nodiscard]] std::optional<win::foreground::Target> rememberedTarget() const;

    std::optional<DesktopContext> m_context;
    std::shared_ptr<win::foreground::Foreground> m_foreground;
    std::shared_ptr<pc_mirror::PcMirror> m_pc_mirror;
    std::shared_ptr<continuity_camera::ContinuityCamera> m_camera;
    QPointer<QObject> m_frame;  // the window followed, as `offers::window_of` reads it
    QString m_remote_id;
    QString m_remote_name;
    QString m_pc_mirror_id;
    QString m_pc_mirror_name;
    bool m_paste_visible = false;
    QString m_paste_title;
    QString m_paste_body;
    QString m_paste_target;
    bool m_camera_busy = false;
    QString m_camera_status;
    QString m_camera_mode;
    QString m_ringing_from;
    bool m_sharing_active = false;
    QString m_sharing_name;
};

}  // namespace vellumtide::desktop::prompts
