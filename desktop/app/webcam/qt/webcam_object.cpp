/*
 * Copies the webcam feature's state into the fields QML reads and passes a screen's choices on to
 * the feature. The calls return no result: what they change comes back through the state listener,
 * which runs `refresh` for webcam, device and capability changes. `refresh` reads the feature,
 * fills the fields and signals once they agree. An object made without a feature keeps its default
 * fields, and its calls do nothing.
 */
#include "webcam/qt/webcam_object.hpp"

#include "bridge/listeners.hpp"
#include "qt/engine_parts.hpp"

#include <QCoreApplication>

namespace vellumtide::desktop::qt {

namespace {

QString phase_text(webcam::Phase phase) {
    switch (phase) {
    case webcam::Phase::Idle: return QStringLiteral("idle");
    case webcam::Phase::Asking: return QStringLiteral("asking");
    case webcam::Phase::Streaming: return QStringLiteral("streaming");
    case webcam::Phase::Ended: return QStringLiteral("ended");
    }
    return QStringLiteral("idle");
}

// Text that isn't an id gives nothing. `start` passes that on, so the feature falls back to the
// selected phone, while `selectPhone` ignores the call.
std::optional<protocol::DeviceId> device_of(const QString& text) {
    auto parsed = protocol::DeviceId::from_str(text.toStdString());
    if (!parsed) return std::nullopt;
    return *parsed;
}

}  // namespace

WebcamObject::WebcamObject(QObject* parent) : QObject(parent) {}

WebcamObject::WebcamObject(DesktopContext context, std::shared_ptr<webcam::Webcam> feature, QObject* parent)
    : QObject(parent), m_feature(std::move(feature)) {
    m_context.emplace(std::move(context));
    // Without a feature there is nothing to listen for, and `available` stays false.
    if (!m_feature) return;
    (void)bridge::listen(m_context->state(), state::mask_webcam | state::mask_devices | state::mask_peer_caps,
                         QtThreadHandle(this), &refresh);
    // The listener reports later changes only, so the fields are filled once here.
    refresh(*this);
}

WebcamObject* WebcamObject::create(QQmlEngine*, QJSEngine* js) {
    const auto context = part_of<const DesktopContext>(js, context_part);
    auto feature = part_of<webcam::Webcam>(js, webcam::qml_part);
    // Both parts are needed. With either missing, QML still gets an object, one over nothing, so
    // its bindings read defaults instead of failing.
    if (context && feature) return new WebcamObject(*context, std::move(feature));
    return new WebcamObject(nullptr);
}

void WebcamObject::refresh(WebcamObject& object) {
    if (!object.m_feature) return;
    auto& feature = *object.m_feature;
    const auto status = feature.status();
    const auto selected = feature.selected_phone();
    const QString selected_text = selected ? QString::fromStdString(selected->to_string()) : QString();
    const QString selected_name = selected ? QString::fromStdString(feature.phone_name(selected)) : QString();
    QString text;
    // The line of status is built from the phase: asking and streaming name the phone, ended shows
    // the feature's message, and idle leaves it empty.
    if (status.phase == webcam::Phase::Asking || status.phase == webcam::Phase::Streaming) {
        auto name = QString::fromStdString(feature.phone_name(status.device));
        if (name.isEmpty()) name = QCoreApplication::translate("Webcam", "phone");
        if (status.phase == webcam::Phase::Asking) {
            text = QCoreApplication::translate("Webcam", "Starting camera on %1…").arg(name);
        } else {
            text = QCoreApplication::translate("Webcam", "Streaming %1 × %2 · %3 fps from %4")
                       .arg(status.width)
                       .arg(status.height)
                       .arg(status.fps)
                       .arg(name);
        }
    } else if (status.phase == webcam::Phase::Ended) {
        text = QString::fromStdString(status.message);
    }
    const QString camera = feature.front_camera() ? QStringLiteral("front") : QStringLiteral("back");
    // Compared before `m_camera` is overwritten below. The field starts empty, so the first
    // refresh signals the camera as well.
    const bool camera_changed = camera != object.m_camera;
    object.m_addon_registered = feature.addon_registered();
    object.m_addon_busy = feature.addon_busy();
    object.m_camera_published = feature.camera_published();
    object.m_addon_problem = QString::fromStdString(feature.addon_problem());
    object.m_selected = selected_text;
    object.m_selected_name = selected_name;
    object.m_height = static_cast<int>(feature.height());
    object.m_uhd = feature.uhd();
    object.m_camera = camera;
    object.m_mirror = feature.mirror();
    object.m_phase = phase_text(status.phase);
    object.m_active = status.device && (status.phase == webcam::Phase::Asking || status.phase == webcam::Phase::Streaming)
                          ? QString::fromStdString(status.device->to_string())
                          : QString();
    object.m_status = text;
    // Sent after the last field is set, so a handler that reads several properties sees values
    // from one refresh.
    Q_EMIT object.changed();
    if (camera_changed) Q_EMIT object.cameraChanged();
}

void WebcamObject::setCamera(const QString& camera) {
    if (!m_feature) return;
    m_feature->set_camera(camera.toStdString());
    // The fields follow at once instead of waiting for the listener. The feature doesn't notify
    // when the side stays the same, and it turns text other than "front" into "back", which this
    // reads back.
    refresh(*this);
}

void WebcamObject::start(const QString& device) {
    if (m_feature) m_feature->start(device_of(device));
}

void WebcamObject::stop() {
    if (m_feature) m_feature->stop();
}

void WebcamObject::setupAddon() {
    if (m_feature) m_feature->run_addon(true);
}

void WebcamObject::removeAddon() {
    if (m_feature) m_feature->run_addon(false);
}

void WebcamObject::selectPhone(const QString& device) {
    const auto id = device_of(device);
    if (m_feature && id) m_feature->select_phone(*id);
}

void WebcamObject::setResolution(int height) {
    if (m_feature) m_feature->set_resolution(height);
}

void WebcamObject::setMirrorImage(bool on) {
    if (m_feature) m_feature->set_mirror(on);
}

void WebcamObject::setPreviewVisible(const QString& owner, bool active) {
    if (!m_feature) return;
    // Each owner has its own bit in the feature, so one screen hiding its preview doesn't end the
    // other's. Other names are ignored.
    if (owner == QStringLiteral("home")) m_feature->set_preview_visible(webcam::preview_home, active);
    else if (owner == QStringLiteral("settings")) m_feature->set_preview_visible(webcam::preview_settings, active);
}

}  // namespace vellumtide::desktop::qt
