#include "mirror/qt/mirror_object.hpp"

#include "bridge/listeners.hpp"
#include "qt/engine_parts.hpp"

#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <map>

namespace vellumtide::desktop::qt {

namespace {

QString phase_text(mirror::Phase phase) {
    switch (phase) {
    case mirror::Phase::Asking: return QStringLiteral("asking");
    case mirror::Phase::Showing: return QStringLiteral("showing");
    case mirror::Phase::Ended: return QStringLiteral("ended");
    }
    return QStringLiteral("ended");
}

/// A fraction of the picture, or none for one outside it (or not a number).
std::optional<float> fraction(double value) {
    if (!std::isfinite(value) || value < 0.0 || value > 1.0) return std::nullopt;
    return static_cast<float>(value);
}

}  // namespace

MirrorObject::MirrorObject(QObject* parent) : QObject(parent) {}

MirrorObject::MirrorObject(DesktopContext context, std::shared_ptr<mirror::Mirror> feature, QObject* parent)
    : QObject(parent), m_feature(std::move(feature)) {
    m_context.emplace(std::move(context));
    if (m_feature) (void)bridge::listen(m_context->host, state::mask_mirror | state::mask_devices, QtThreadHandle(this), &refresh);
}

MirrorObject* MirrorObject::create(QQmlEngine*, QJSEngine* js) {
    const auto context = part_of<const DesktopContext>(js, context_part);
    auto feature = part_of<mirror::Mirror>(js, mirror::qml_part);
    if (context && feature) return new MirrorObject(*context, std::move(feature));
    return new MirrorObject();
}

void MirrorObject::refresh(MirrorObject& object) {
    if (!object.m_feature) return;
    std::map<std::string, std::string> names;
    {
        auto& shared = object.m_context->host.shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& device : shared.state.devices) names[device.device.to_string()] = device.info.name;
    }
    QVariantList rows;
    for (const auto& row : object.m_feature->windows()) {
        QVariantMap map;
        const auto id = row.key.device.to_string();
        const auto name = names.contains(id) ? names[id] : std::string("Phone");
        map.insert(QStringLiteral("key"), QString::fromStdString(row.key.text()));
        map.insert(QStringLiteral("deviceId"), QString::fromStdString(row.key.device.to_string()));
        map.insert(QStringLiteral("window"), static_cast<qulonglong>(row.key.window));
        map.insert(QStringLiteral("title"), QString::fromStdString(row.entry.label.value_or(name)));
        map.insert(QStringLiteral("phase"), phase_text(row.entry.phase));
        map.insert(QStringLiteral("reason"), QString::fromStdString(row.entry.reason.value_or(std::string())));
        map.insert(QStringLiteral("stream"), QString::fromStdString(row.key.text()));
        map.insert(QStringLiteral("width"), static_cast<int>(row.width));
        map.insert(QStringLiteral("height"), static_cast<int>(row.height));
        // Recording, sound and the transient notice of the window.
        const auto started = object.m_feature->recorder().started_ms(row.key);
        map.insert(QStringLiteral("recording"), started.has_value());
        map.insert(QStringLiteral("recordingStartedMs"), static_cast<qlonglong>(started.value_or(0)));
        map.insert(QStringLiteral("sound"), object.m_feature->has_sound(row.key.device));
        map.insert(QStringLiteral("screenOff"), object.m_feature->screen_off(row.key.device));
        map.insert(QStringLiteral("stayAwake"), object.m_feature->stay_awake(row.key.device));
        map.insert(QStringLiteral("notice"), QString::fromStdString(object.m_feature->notice(row.key).value_or(std::string())));
        rows.push_back(map);
    }
    if (const bool muted = object.m_feature->sound_muted(); muted != object.m_muted) {
        object.m_muted = muted;
        Q_EMIT object.mutedChanged();
    }
    if (rows == object.m_windows) return;
    object.m_windows = std::move(rows);
    Q_EMIT object.windowsChanged();
}

std::optional<mirror::WindowKey> MirrorObject::key_of(const QString& key) const {
    if (!m_feature) return std::nullopt;
    return mirror::parse_window_key(key.toStdString());
}

void MirrorObject::start(const QString& deviceId) {
    if (!m_feature) return;
    const auto phone = protocol::DeviceId::from_str(deviceId.trimmed().toLower().toStdString());
    if (phone) m_feature->start(*phone);
}

void MirrorObject::stop(const QString& key) {
    if (const auto k = key_of(key)) m_feature->stop(*k);
}

void MirrorObject::touch(const QString& key, const QString& action, double x, double y) {
    const auto k = key_of(key);
    const auto fx = fraction(x), fy = fraction(y);
    if (!k || !fx || !fy) return;
    protocol::MirrorInput::Touch touch;
    if (action == QLatin1String("down")) {
        touch.action = protocol::MirrorInput::TouchAction::Down;
    } else if (action == QLatin1String("move")) {
        touch.action = protocol::MirrorInput::TouchAction::Move;
    } else if (action == QLatin1String("up")) {
        touch.action = protocol::MirrorInput::TouchAction::Up;
    } else {
        return;
    }
    touch.x = *fx;
    touch.y = *fy;
    m_feature->send_input(*k, protocol::MirrorInput{touch});
}

void MirrorObject::scroll(const QString& key, double x, double y, double dx, double dy) {
    const auto k = key_of(key);
    const auto fx = fraction(x), fy = fraction(y);
    if (!k || !fx || !fy || !std::isfinite(dx) || !std::isfinite(dy)) return;
    protocol::MirrorInput::Scroll scroll{*fx, *fy, static_cast<float>(std::clamp(dx, -100.0, 100.0)),
                                         static_cast<float>(std::clamp(dy, -100.0, 100.0))};
    m_feature->send_input(*k, protocol::MirrorInput{scroll});
}

void MirrorObject::pressKey(const QString& key, const QString& name) {
    const auto k = key_of(key);
    if (!k) return;
    protocol::MirrorInput input{protocol::MirrorInput::Key{name.toStdString()}};
    if (input.is_valid()) m_feature->send_input(*k, std::move(input));
}

void MirrorObject::typeText(const QString& key, const QString& text) {
    const auto k = key_of(key);
    if (!k) return;
    for (auto& piece : mirror::text_pieces(text.toStdString())) {
        m_feature->send_input(*k, protocol::MirrorInput{protocol::MirrorInput::Text{std::move(piece)}});
    }
}

void MirrorObject::resize(const QString& key, int width, int height) {
    const auto k = key_of(key);
    if (!k || width <= 0 || height <= 0) return;
    m_feature->resize(*k, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

void MirrorObject::toggleRecording(const QString& key) {
    if (const auto k = key_of(key)) m_feature->toggle_recording(*k);
}

void MirrorObject::screenshotFile(const QString& key) {
    if (const auto k = key_of(key)) m_feature->screenshot_file(*k);
}

void MirrorObject::screenshotClipboard(const QString& key) {
    if (const auto k = key_of(key)) m_feature->screenshot_clipboard(*k);
}

void MirrorObject::setScreenOff(const QString& key, bool on) {
    if (const auto k = key_of(key)) m_feature->set_screen_off(*k, on);
}

void MirrorObject::setStayAwake(const QString& key, bool on) {
    if (const auto k = key_of(key)) m_feature->set_stay_awake(*k, on);
}

void MirrorObject::toggleSound() {
    if (m_feature) m_feature->toggle_sound();
}

}  // namespace vellumtide::desktop::qt
