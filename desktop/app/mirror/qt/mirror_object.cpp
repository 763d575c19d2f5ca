/*
 * Puts the mirroring feature before QML. State travels one way: a notification runs refresh, which
 * rebuilds the window rows and the app lists as QVariant values, compares them with the members
 * and signals the ones that differ. Commands travel the other way: a method parses the window key
 * or device id it got as text, drops what doesn't parse and calls the feature. An object without a
 * feature ignores its calls. App lists belong to one phone at a time, the one last named to
 * loadApps.
 */
#include "mirror/qt/mirror_object.hpp"

#include "bridge/listeners.hpp"
#include "clipboard/focus.hpp"
#include "notifications/notification_images.hpp"
#include "qt/engine_parts.hpp"

#include "vellumtide/protocol/messages/text.hpp"

#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <map>

namespace vellumtide::desktop::qt {

namespace {

/// The row of recent apps holds this many; the saved list keeps more for the palette.
constexpr qsizetype recent_apps_shown = 6;

QString phase_text(mirror::Phase phase) {
    switch (phase) {
    case mirror::Phase::Asking: return QStringLiteral("asking");
    case mirror::Phase::Showing: return QStringLiteral("showing");
    case mirror::Phase::Ended: return QStringLiteral("ended");
    }
    // Reached by a value outside the enumeration; the switch has no default, so a compiler can
    // warn when a new phase is not handled.
    return QStringLiteral("ended");
}

/// A fraction of the picture, or none for one outside it (or not a number).
std::optional<float> fraction(double value) {
    // Both edges belong to the picture: 0.0 and 1.0 pass, 1.01 and -0.01 don't.
    if (!std::isfinite(value) || value < 0.0 || value > 1.0) return std::nullopt;
    return static_cast<float>(value);
}

}  // namespace

MirrorObject::MirrorObject(QObject* parent) : QObject(parent) {}

MirrorObject::MirrorObject(DesktopContext context, std::shared_ptr<mirror::Mirror> feature, QObject* parent)
    : QObject(parent), m_feature(std::move(feature)) {
    // Must come before listen, which takes the state from this context.
    m_context.emplace(std::move(context));
    if (m_feature) (void)bridge::listen(m_context->state(), state::mask_mirror | state::mask_devices | state::mask_peer_caps, QtThreadHandle(this), &refresh);
}

// Never returns null: when the context or the feature is missing, QML gets an object whose methods
// do nothing.
MirrorObject* MirrorObject::create(QQmlEngine*, QJSEngine* js) {
    const auto context = part_of<const DesktopContext>(js, context_part);
    auto feature = part_of<mirror::Mirror>(js, mirror::qml_part);
    if (context && feature) return new MirrorObject(*context, std::move(feature));
    return new MirrorObject(nullptr);
}

// Works in two steps. It first copies names and abilities out of the shared state under its mutex,
// then asks the feature for its windows with the mutex released, so the two are never entangled.
// Each property is signalled only when its value changed, which lets this run on any of the
// notifications listened to.
void MirrorObject::refresh(MirrorObject& object) {
    if (!object.m_feature) return;
    struct Phone {
        std::string name;
        bool control = false;
        bool app_windows = false;
    };
    std::map<std::string, Phone> phones;
    {
        auto& shared = object.m_context->state().shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& device : shared.state.devices) {
            Phone phone;
            phone.name = device.info.name;
            // A phone whose abilities are not known yet keeps both flags false.
            if (const auto caps = shared.state.peer_caps.find(device.device); caps != shared.state.peer_caps.end()) {
                // True for the Available kind alone; a feature that is absent from the map or in
                // another state counts as not available.
                const auto available = [&](const char* name) {
                    const auto found = caps->second.find(name);
                    return found != caps->second.end() &&
                           found->second.kind == core::identity::FeatureState::Kind::Available;
                };
                phone.control = available("mirroring.control");
                phone.app_windows = available("mirroring.app_windows");
            }
            phones[device.device.to_string()] = std::move(phone);
        }
    }
    QVariantList rows;
    for (const auto& row : object.m_feature->windows()) {
        QVariantMap map;
        const auto id = row.key.device.to_string();
        const auto known = phones.find(id);
        // A window can outlive its phone's place in the device list; its row is then still shown,
        // with an empty name and no abilities.
        const Phone phone = known != phones.end() ? known->second : Phone{};
        const auto pkg = QString::fromStdString(row.entry.pkg.value_or(std::string()));
        map.insert(QStringLiteral("key"), QString::fromStdString(row.key.text()));
        map.insert(QStringLiteral("deviceId"), QString::fromStdString(id));
        // Some values go out under two names: deviceId and device, window and session, key and
        // stream. Change both of a pair together.
        map.insert(QStringLiteral("device"), QString::fromStdString(id));
        map.insert(QStringLiteral("window"), static_cast<qulonglong>(row.key.window));
        map.insert(QStringLiteral("session"), static_cast<qulonglong>(row.key.window));
        map.insert(QStringLiteral("name"), QString::fromStdString(phone.name));
        // The app's label comes first, then the phone's name, then the word "Phone".
        map.insert(QStringLiteral("title"), QString::fromStdString(row.entry.label.value_or(
                                               phone.name.empty() ? std::string("Phone") : phone.name)));
        map.insert(QStringLiteral("app"), row.entry.label.has_value());
        map.insert(QStringLiteral("pkg"), pkg);
        QString icon;
        if (!pkg.isEmpty()) {
            if (auto file = notification_images::lookup_icon(object.m_context->data_dir, pkg.toStdString()))
                icon = QUrl::fromLocalFile(QString::fromStdString(file->string())).toString();
        }
        map.insert(QStringLiteral("icon"), icon);
        map.insert(QStringLiteral("phase"), phase_text(row.entry.phase));
        map.insert(QStringLiteral("reason"), QString::fromStdString(row.entry.reason.value_or(std::string())));
        // Window 0 is the phone's own screen and needs mirroring.control; any other number is an
        // app window and needs mirroring.app_windows.
        map.insert(QStringLiteral("canControl"), row.key.window == 0 ? phone.control : phone.app_windows);
        map.insert(QStringLiteral("canScreenOff"), phone.app_windows);
        map.insert(QStringLiteral("stayAwake"), row.stay_awake);
        map.insert(QStringLiteral("screenOff"), row.screen_off);
        map.insert(QStringLiteral("notice"), QString::fromStdString(row.notice));
        map.insert(QStringLiteral("stream"), QString::fromStdString(row.key.text()));
        map.insert(QStringLiteral("width"), static_cast<int>(row.width));
        map.insert(QStringLiteral("height"), static_cast<int>(row.height));
        // A position of 0 is a real one, so a missing position is sent as null. A missing size can
        // be sent as 0.
        map.insert(QStringLiteral("savedX"), row.saved ? QVariant(row.saved->x) : QVariant::fromValue(nullptr));
        map.insert(QStringLiteral("savedY"), row.saved ? QVariant(row.saved->y) : QVariant::fromValue(nullptr));
        map.insert(QStringLiteral("savedWidth"), row.saved ? static_cast<qulonglong>(row.saved->width) : 0ULL);
        map.insert(QStringLiteral("savedHeight"), row.saved ? static_cast<qulonglong>(row.saved->height) : 0ULL);
        // Recording and sound of the window.
        const auto started = object.m_feature->recorder().started_ms(row.key);
        map.insert(QStringLiteral("recording"), started.has_value());
        // 0 when nothing is being recorded; "recording" tells the two cases apart.
        map.insert(QStringLiteral("recordingStartedMs"), static_cast<qlonglong>(started.value_or(0)));
        map.insert(QStringLiteral("sound"), object.m_feature->has_sound(row.key.device));
        rows.push_back(map);
    }
    const auto keyboard = object.m_feature->keyboard_device();
    if (const auto text = keyboard ? QString::fromStdString(keyboard->to_string()) : QString();
        text != object.m_keyboard_device) {
        object.m_keyboard_device = text;
        Q_EMIT object.keyboardDeviceChanged();
    }
    if (const bool muted = object.m_feature->sound_muted(); muted != object.m_muted) {
        object.m_muted = muted;
        Q_EMIT object.mutedChanged();
    }
    // The list is compared and replaced as a whole, so one changed value in one row renews every
    // row.
    if (rows != object.m_windows) {
        object.m_windows = std::move(rows);
        Q_EMIT object.windowsChanged();
    }
    refresh_apps(object);
}

// Builds the app values for the phone in m_apps_device from the feature's state. When that id
// doesn't parse or the feature has no state for the phone, lists and texts stay empty. Needs
// m_feature, which both callers check first.
void MirrorObject::refresh_apps(MirrorObject& object) {
    QVariantList apps;
    QVariantList recent;
    QString state;
    QString error;
    if (const auto phone = protocol::DeviceId::from_str(object.m_apps_device.toStdString())) {
        if (const auto now = object.m_feature->apps_state(*phone)) {
            if (std::holds_alternative<mirror::AppsLoading>(*now)) {
                state = QStringLiteral("loading");
            } else if (const auto* loaded = std::get_if<mirror::AppsLoaded>(&*now)) {
                state = QStringLiteral("ready");
                for (const auto& app : loaded->apps) {
                    apps.push_back(QVariantMap{
                        {QStringLiteral("pkg"), QString::fromStdString(app.pkg)},
                        {QStringLiteral("label"), QString::fromStdString(app.label)},
                        {QStringLiteral("icon"), app.icon ? QUrl::fromLocalFile(QString::fromStdString(app.icon->string()))
                                                               .toString()
                                                         : QString()}});
                }
                // Only apps the phone still lists: an app removed since it was opened is not offered.
                for (const auto& pkg : object.m_feature->recent_apps(*phone)) {
                    // Counts the apps found, not those looked at: with eight recent apps of which
                    // two are gone from the phone, the other six are still shown.
                    if (recent.size() >= recent_apps_shown) break;
                    const auto found = std::ranges::find_if(apps, [&](const QVariant& app) {
                        return app.toMap().value(QStringLiteral("pkg")).toString().toStdString() == pkg;
                    });
                    if (found != apps.end()) recent.push_back(*found);
                }
            } else if (const auto* failed = std::get_if<mirror::AppsFailed>(&*now)) {
                state = QStringLiteral("failed");
                error = QString::fromStdString(failed->text);
            }
        }
    }
    // The four values share one signal, so they are compared together and stored together before
    // it is sent.
    if (apps == object.m_apps && recent == object.m_recent_apps && state == object.m_apps_state &&
        error == object.m_apps_error)
        return;
    object.m_apps = std::move(apps);
    object.m_recent_apps = std::move(recent);
    object.m_apps_state = std::move(state);
    object.m_apps_error = std::move(error);
    Q_EMIT object.appsChanged();
}

// Chooses the phone the app lists are for, shows what is already known of it and then asks for a
// fresh list. The id is trimmed, lower-cased and written back by DeviceId, so two spellings of one
// id don't count as a change.
void MirrorObject::loadApps(const QString& deviceId) {
    if (!m_feature) return;
    const auto phone = protocol::DeviceId::from_str(deviceId.trimmed().toLower().toStdString());
    if (!phone) return;
    const auto id = QString::fromStdString(phone->to_string());
    if (id != m_apps_device) {
        m_apps_device = id;
        refresh_apps(*this);
        // Needed when both phones have the same values, for example none: refresh_apps then sees
        // no difference and sends nothing, though m_apps_device changed.
        Q_EMIT appsChanged();
    }
    // Runs for an unchanged phone too, so calling again renews its list.
    m_feature->refresh_apps(*phone);
}

void MirrorObject::startApp(const QString& deviceId, const QString& pkg, const QString& label) {
    if (!m_feature) return;
    const auto phone = protocol::DeviceId::from_str(deviceId.trimmed().toLower().toStdString());
    // The name comes from QML as free text and must be a valid package name before a start is
    // asked for.
    if (!phone || !protocol::messages::is_valid_package_name(pkg.toStdString())) return;
    m_feature->start_app(*phone, pkg.toStdString(), label.toStdString());
}

void MirrorObject::setStayAwake(const QString& key, bool on) {
    if (const auto k = key_of(key)) m_feature->set_power(*k, mirror::Mirror::PowerOption::StayAwake, on);
}

void MirrorObject::setScreenOff(const QString& key, bool on) {
    if (const auto k = key_of(key)) m_feature->set_power(*k, mirror::Mirror::PowerOption::ScreenOff, on);
}

void MirrorObject::reopen(const QString& key) {
    if (const auto k = key_of(key)) m_feature->reopen(*k);
}

void MirrorObject::saveGeometry(const QString& key, int x, int y, int width, int height) {
    const auto k = key_of(key);
    // Tested before the casts below, where a width of -1 would become 4294967295. The position may
    // be negative, as on a screen left of the main one.
    if (!k || width < 0 || height < 0) return;
    m_feature->save_geometry(*k, x, y, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

// Also the check for a missing feature: a caller that gets a key may use m_feature without testing
// it.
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
    // Points are fractions of the picture, so they don't depend on the window's size; x = 0.5 is
    // the middle whether it is 300 or 900 wide. If either one is out of range the whole event is
    // dropped.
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
        // An unknown action sends nothing; without this return, the default action of Touch would
        // go to the phone.
        return;
    }
    touch.x = *fx;
    touch.y = *fy;
    m_feature->send_input(*k, protocol::MirrorInput{touch});
}

void MirrorObject::scroll(const QString& key, double x, double y, double dx, double dy) {
    const auto k = key_of(key);
    const auto fx = fraction(x), fy = fraction(y);
    // Infinity and NaN must be stopped here, as std::clamp would let a NaN through.
    if (!k || !fx || !fy || !std::isfinite(dx) || !std::isfinite(dy)) return;
    // A step of 250 is sent as 100 and one of -250 as -100.
    protocol::MirrorInput::Scroll scroll{*fx, *fy, static_cast<float>(std::clamp(dx, -100.0, 100.0)),
                                         static_cast<float>(std::clamp(dy, -100.0, 100.0))};
    m_feature->send_input(*k, protocol::MirrorInput{scroll});
}

void MirrorObject::pressKey(const QString& key, const QString& name) {
    const auto k = key_of(key);
    if (!k) return;
    protocol::MirrorInput input{protocol::MirrorInput::Key{name.toStdString()}};
    // The check is made on the finished input, so a key name the protocol doesn't accept is
    // dropped here.
    if (input.is_valid()) m_feature->send_input(*k, std::move(input));
}

void MirrorObject::typeText(const QString& key, const QString& text) {
    const auto k = key_of(key);
    if (!k) return;
    // The pieces are sent in order, one input for each, so a long text arrives as several inputs.
    for (auto& piece : mirror::text_pieces(text.toStdString())) {
        m_feature->send_input(*k, protocol::MirrorInput{protocol::MirrorInput::Text{std::move(piece)}});
    }
}

void MirrorObject::resize(const QString& key, int width, int height) {
    const auto k = key_of(key);
    // Zero is refused here, unlike in saveGeometry, because a picture can't have an empty side.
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

namespace {
// Reads ids as the methods above do, trimmed and lower-cased, so " AB12 " and "ab12" are treated
// alike.
std::optional<protocol::DeviceId> device_of(const QString& text) {
    auto parsed = protocol::DeviceId::from_str(text.trimmed().toLower().toStdString());
    if (!parsed) return std::nullopt;
    return *parsed;
}
}  // namespace

void MirrorObject::enterWindow(const QString& key) {
    const auto k = key_of(key);
    if (!k) return;
    m_feature->enter_window(*k);
    // The phone the user works with: the PC clipboard follows it there when the setting says so.
    if (m_context && m_context->clipboard_focus) m_context->clipboard_focus->focus_device(k->device);
}

// Ends what enterWindow began for the clipboard. The device handed back is not needed, so it is
// dropped on purpose.
void MirrorObject::leaveWindow() {
    if (m_feature && m_context && m_context->clipboard_focus) (void)m_context->clipboard_focus->take_focused_device();
}

void MirrorObject::syncClipboardOnFocus(const QString& key) {
    const auto k = key_of(key);
    if (!k) return;
    m_feature->enter_window(*k);
    const auto& follow = m_feature->services().follow_clipboard;
    // The setting is a function that may be unset; it is asked on each call, so a change of the
    // setting counts from the next focus on.
    if (follow && follow()) m_feature->sync_clipboard_on_focus(k->device);
}

void MirrorObject::requestControl(const QString& key) {
    if (const auto k = key_of(key)) m_feature->request_control(*k);
}

// Types the clipboard's text into the window through typeText, so it is split into pieces the same
// way. An unset clipboard function or an empty result does nothing.
void MirrorObject::paste(const QString& key) {
    const auto k = key_of(key);
    if (!k || !m_feature->services().clipboard_text) return;
    const auto clip = m_feature->services().clipboard_text(true);
    if (clip) typeText(key, QString::fromStdString(clip->text));
}

void MirrorObject::toggleKeyboard(const QString& deviceId) {
    if (!m_feature) return;
    if (const auto phone = device_of(deviceId)) m_feature->toggle_keyboard_device(*phone);
}

void MirrorObject::stopKeyboard() {
    if (m_feature) m_feature->set_keyboard_device(std::nullopt);
}

void MirrorObject::keyboardPress(const QString& deviceId, const QString& name) {
    if (!m_feature) return;
    // Built only to check the name; the feature is given the name itself.
    protocol::MirrorInput input{protocol::MirrorInput::Key{name.toStdString()}};
    if (const auto phone = device_of(deviceId); phone && input.is_valid()) m_feature->keyboard_press(*phone, name.toStdString());
}

void MirrorObject::keyboardText(const QString& deviceId, const QString& text) {
    if (!m_feature) return;
    if (const auto phone = device_of(deviceId)) m_feature->keyboard_text(*phone, text.toStdString());
}

void MirrorObject::keyboardPaste(const QString& deviceId) {
    if (!m_feature || !m_feature->services().clipboard_text) return;
    const auto phone = device_of(deviceId);
    // Typing must be on for this very phone. It is tested before the clipboard is read, so a paste
    // meant for another phone doesn't touch it.
    if (!phone || m_feature->keyboard_device() != phone) return;
    if (const auto clip = m_feature->services().clipboard_text(true)) m_feature->keyboard_text(*phone, clip->text);
}

// Sorts a drop into an optional window key, accepted as the first item only, and the paths of the
// files. Without a key the feature gets no target and has to choose the phone itself.
void MirrorObject::dropFiles(const QVariantList& items) {
    if (!m_feature) return;
    std::optional<mirror::WindowKey> target;
    std::vector<std::filesystem::path> paths;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QVariant& item = items[i];
        QString text;
        QUrl url;
        // The exact type is tested as well because a QString also converts to QUrl; strings belong
        // in the branch below.
        if (item.canConvert<QUrl>() && item.metaType() == QMetaType::fromType<QUrl>()) {
            url = item.toUrl();
            text = url.toString();
        } else if (item.canConvert<QString>()) {
            text = item.toString();
            url = QUrl(text);
        }
        text = text.trimmed();
        if (text.isEmpty()) continue;
        // The first item is a key only if it is no file URL, names nothing on disk and parses as a
        // key. A file whose name looks like a key is thus still taken as a file.
        if (i == 0 && !text.startsWith(QLatin1String("file:"))) {
            std::error_code ec;
            // With `ec` the call doesn't throw; a path that can't be examined counts as not
            // existing.
            if (!std::filesystem::exists(text.toStdString(), ec)) {
                if (auto key = mirror::parse_window_key(text.toStdString())) {
                    target = key;
                    continue;
                }
            }
        }
        std::string path;
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
            path = url.toLocalFile().toStdString();
        } else {
            path = text.toStdString();
        }
        paths.emplace_back(path);
    }
    m_feature->drop_files(target, std::move(paths));
}

void MirrorObject::toggleSound() {
    if (m_feature) m_feature->toggle_sound();
}

}  // namespace vellumtide::desktop::qt
