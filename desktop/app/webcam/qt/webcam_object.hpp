#pragma once
// `Webcam` as QML sees it: the phone the webcam uses, the choices it is asked with (camera side, height,
// mirroring), the session's phase and its line of status, and what a screen does: start, stop, choose and say
// whether it shows a preview of the camera's picture.

#include "core_host/context.hpp"
#include "webcam/webcam.hpp"

#include <QtQml/qqml.h>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

class WebcamObject : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Webcam)
    QML_SINGLETON
    /// Whether the webcam works in this program (false for an object over nothing).
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool addonRegistered READ addonRegistered NOTIFY changed)
    Q_PROPERTY(bool addonBusy READ addonBusy NOTIFY changed)
    /// Whether the camera is on a PipeWire server now, for every program that opens PipeWire cameras.
    Q_PROPERTY(bool cameraPublished READ cameraPublished NOTIFY changed)
    /// Why the last set-up or removal of the add-on failed; empty when it did not.
    Q_PROPERTY(QString addonProblem READ addonProblem NOTIFY changed)
    Q_PROPERTY(QString selectedPhone READ selectedPhone NOTIFY changed)
    Q_PROPERTY(QString selectedPhoneName READ selectedPhoneName NOTIFY changed)
    Q_PROPERTY(int height READ height NOTIFY changed)
    Q_PROPERTY(bool uhd READ uhd NOTIFY changed)
    Q_PROPERTY(QString camera READ camera WRITE setCamera NOTIFY cameraChanged)
    Q_PROPERTY(bool mirror READ mirror NOTIFY changed)
    /// "idle", "asking", "streaming" or "ended".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString activeDevice READ activeDevice NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    /// The frame store's stream a preview shows.
    Q_PROPERTY(QString previewStream READ previewStream CONSTANT)

public:
    explicit WebcamObject(QObject* parent);
    WebcamObject(DesktopContext context, std::shared_ptr<webcam::Webcam> feature, QObject* parent = nullptr);
    static WebcamObject* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] bool available() const { return m_feature != nullptr; }
    [[nodiscard]] bool addonRegistered() const { return m_addon_registered; }
    [[nodiscard]] bool addonBusy() const { return m_addon_busy; }
    [[nodiscard]] bool cameraPublished() const { return m_camera_published; }
    [[nodiscard]] const QString& addonProblem() const { return m_addon_problem; }
    [[nodiscard]] const QString& selectedPhone() const { return m_selected; }
    [[nodiscard]] const QString& selectedPhoneName() const { return m_selected_name; }
    [[nodiscard]] int height() const { return m_height; }
    [[nodiscard]] bool uhd() const { return m_uhd; }
    [[nodiscard]] const QString& camera() const { return m_camera; }
    void setCamera(const QString& camera);
    [[nodiscard]] bool mirror() const { return m_mirror; }
    [[nodiscard]] const QString& phase() const { return m_phase; }
    [[nodiscard]] const QString& activeDevice() const { return m_active; }
    [[nodiscard]] const QString& statusText() const { return m_status; }
    [[nodiscard]] QString previewStream() const { return QString::fromLatin1(webcam::preview_stream); }

    /// Starts the webcam with the phone of `device`, or with the selected phone for any text that is no id.
    Q_INVOKABLE void start(const QString& device);
    Q_INVOKABLE void stop();
    /// Registers (or removes) the virtual camera with a second run of the program.
    Q_INVOKABLE void setupAddon();
    Q_INVOKABLE void removeAddon();
    Q_INVOKABLE void selectPhone(const QString& device);
    /// 2160 or 1080; anything else is 720.
    Q_INVOKABLE void setResolution(int height);
    Q_INVOKABLE void setMirrorImage(bool on);
    /// `owner` is "home" or "settings", exactly.
    Q_INVOKABLE void setPreviewVisible(const QString& owner, bool active);

    /// Copies the feature's state in; on the GUI thread.
    static void refresh(WebcamObject& object);

Q_SIGNALS:
    void changed();
    void cameraChanged();

private:
    std::optional<DesktopContext> m_context;
    std::shared_ptr<webcam::Webcam> m_feature;
    bool m_addon_registered = false;
    bool m_addon_busy = false;
    bool m_camera_published = false;
    QString m_addon_problem;
    QString m_selected;
    QString m_selected_name;
    int m_height = 0;
    bool m_uhd = false;
    QString m_camera;
    bool m_mirror = false;
    QString m_phase;
    QString m_active;
    QString m_status;
};

}  // namespace vellumtide::desktop::qt
