/*
 * Mirrors the sound feature's state into fields that QML reads and passes the user's actions on to
 * that feature. Apart from the loudness, an action writes no field itself: its effect appears when
 * a change notice calls show. That method gathers every value in locals, which begin as the answer
 * for no sound feature, then stores them one by one and emits a signal for each that differs.
 */
#include "audio/qt/phone_mic_object.hpp"

#include "audio/sound.hpp"
#include "bridge/listeners.hpp"
#include "core_host/core_host.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "state/app_state.hpp"

#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"


namespace vellumtide::desktop::qt {

namespace {

// Device and capability changes count as well as the feed's own, because show picks a phone from
// the live sessions and their stored capabilities.
constexpr core_host::ChangeMask mic_mask = state::mask_phone_mic | state::mask_devices | state::mask_peer_caps;

// True only when the field changed. The new value is in place before the caller emits, so a
// handler reads it, and an equal value emits nothing.
template <typename T>
bool store(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

PhoneMic::PhoneMic(QObject* parent) : QObject(parent) {}

PhoneMic::PhoneMic(DesktopContext context, std::shared_ptr<audio::Sound> sound, QObject* parent)
    : QObject(parent), m_sound(std::move(sound)) {
    m_context.emplace(std::move(context));
    (void)bridge::listen(m_context->state(), mic_mask, QtThreadHandle(this),
                         [](QObject& object) { static_cast<PhoneMic&>(object).show(); });
    refresh();
}

PhoneMic* PhoneMic::create(QQmlEngine*, QJSEngine* js) {
    const auto context = part_of<const DesktopContext>(js, context_part);
    auto sound = part_of<audio::Sound>(js, audio::qml_part);
    // With either part absent the object is made over neither, so available is false and show
    // keeps to its defaults.
    if (context && sound) return new PhoneMic(*context, std::move(sound));
    return new PhoneMic(nullptr);
}

void PhoneMic::start(const QString& device) {
    if (!m_sound) return;
    const auto id = protocol::DeviceId::from_str(device.toStdString());
    if (!id) return;
    m_sound->mic_start(*id);
}

void PhoneMic::stop() {
    if (m_sound) m_sound->mic_stop();
}

void PhoneMic::chooseOutput(const QString& id) {
    if (m_sound) m_sound->choose_output(id.toStdString());
}

void PhoneMic::setLoudness(int percent) {
    if (!m_sound) return;
    m_sound->set_loudness(percent);
    // The new gain is known at once. The slider counts its next key press from it: waiting for the change's
    // notice, keys pressed faster than it came would count from the old gain and undo one another.
    if (store(m_gain, static_cast<int>(m_sound->gain()))) Q_EMIT gainChanged();
}

void PhoneMic::refresh() {
    // The listing comes back as a change notice; until then the row shows the last one.
    if (m_sound && m_context) m_sound->read_outputs();
    show();
}

void PhoneMic::show() {
    QString phase = QStringLiteral("off");
    QString device;
    QString device_name;
    std::vector<OutputList::Row> outputs;
    QString output;
    QString output_name;
    bool cable = false;
    int gain = 0;
    bool server_running = true;
    if (m_sound && m_context) {
        server_running = m_sound->server_running().value_or(true);
        const auto now = m_sound->mic_phase();
        phase = text(std::string(audio::phase_text(now.kind)));
        auto node = m_context->client<core::requests::NodeClient>();
        std::optional<protocol::DeviceId> phone;
        // A feed that isn't off names its own phone, whatever else is connected; the search below
        // runs only when this leaves none.
        if (now.kind != audio::MicPhaseKind::Off) phone = now.device;
        if (!phone && node) {
            // The first connected phone that streams its microphone, else the first connected one.
            std::optional<protocol::DeviceId> first;
            for (const auto& session : node->live_sessions()) {
                const auto peer = session->peer();
                if (!first) first = peer;
                auto record = m_context->host.store().peer(peer);
                // The lookup's result and the record inside it can each be empty, so both are
                // checked. A phone skipped here can still be used through first.
                if (record && *record && (*record)->caps.contains("mic.stream")) {
                    phone = peer;
                    break;
                }
            }
            if (!phone) phone = first;
        }
        if (phone) {
            device = text(phone->to_string());
            if (node) device_name = text(node->device_name(*phone));
        }
        const auto listed = m_sound->outputs();
        for (const auto& o : listed) outputs.push_back({text(o.id), text(o.name)});
        // The stored choice is matched against the current listing. Without a result the output
        // and its name stay empty and cable stays false.
        if (const auto chosen = audio::resolve_output(listed, m_sound->chosen_output())) {
            output = text(*chosen);
            for (const auto& o : listed)
                if (o.id == *chosen) output_name = text(o.name);
            cable = audio::is_virtual_cable(output_name.toStdString());
        }
        gain = static_cast<int>(m_sound->gain());
    }
    if (store(m_server_running, server_running)) Q_EMIT serverRunningChanged();
    if (store(m_phase, phase)) Q_EMIT phaseChanged();
    if (store(m_device, device)) Q_EMIT deviceChanged();
    if (store(m_device_name, device_name)) Q_EMIT deviceNameChanged();
    // The rows go in before the output is announced, so a handler of outputChanged that looks up
    // the chosen id searches the new listing.
    m_outputs->set(std::move(outputs));
    if (store(m_output, output)) Q_EMIT outputChanged();
    if (store(m_output_name, output_name)) Q_EMIT outputNameChanged();
    if (store(m_cable, cable)) Q_EMIT cableChanged();
    if (store(m_gain, gain)) Q_EMIT gainChanged();
    // Both limits start at 0 and are filled by the first show, with or without a sound feature.
    if (store(m_min_gain, static_cast<int>(audio::min_mic_gain))) Q_EMIT minGainChanged();
    if (store(m_max_gain, static_cast<int>(audio::max_mic_gain))) Q_EMIT maxGainChanged();
}

}  // namespace vellumtide::desktop::qt
