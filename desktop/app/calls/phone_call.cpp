/*
 * Gives QML a phone's calls as properties and turns its button presses into call actions. A change
 * to the calls or to peer capabilities runs sync_view, which reads the shared CallsRecord, sets
 * the properties from it and remembers the call on show in m_target for the control methods.
 * Loading and dialling go through the same record and need a host. Beside this, a HandsFree object
 * follows the phone sync_view picks, and its changed signal fills the hfp properties.
 */
#include "calls/phone_call.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "calls/call_tables.hpp"
#include "calls/hands_free.hpp"
#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "messages/conversation_store.hpp"
#include "qt/engine_parts.hpp"
#include "qt/format.hpp"
#include "qt/thread_handle.hpp"
#include "state/app_state.hpp"
#include "qt/store_value.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QUrl>
#include <QVariantMap>

#include <cmath>
#include <filesystem>
#include <map>

namespace vellumtide::desktop::qt {

namespace {

namespace requests = core::requests;
using protocol::DeviceId;

// Empty and malformed ids both give nullopt, which callers treat as no phone selected.
std::optional<DeviceId> parse_device(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    auto id = DeviceId::from_str(text.toStdString());
    return id ? std::optional(*id) : std::nullopt;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

/// A cached photo file as the URL QML loads; empty without one.
QString photo_url(const std::map<std::string, std::filesystem::path>& photos, const std::string& id) {
    auto found = photos.find(id);
    return found == photos.end() ? QString() : QUrl::fromLocalFile(QString::fromStdString(found->second.string())).toString();
}

}  // namespace

// Builds the QML rows in two passes: contacts first, filling an index by number key, then the call
// log, which looks names and photos up in that index. Nothing is written back to the state.
CallsRows calls_rows(const calls::CallsState& state, qint64 now_ms) {
    CallsRows rows;
    // A number's contact: the first contact listing it gives the name and photo of its call-log rows.
    struct Match {
        std::string name;
        QString photo;
    };
    std::map<std::string, Match> by_number;
    for (const auto& contact : state.contacts) {
        QVariantList numbers;
        const QString photo = photo_url(state.contact_photos, contact.id);
        for (const auto& n : contact.numbers) {
            const auto key = messages::number_key(n.number);
            numbers.append(QVariantMap{{"number", q(n.number)}, {"label", q(n.label.value_or(""))}, {"key", q(key)}});
            // try_emplace keeps an existing entry, so if two contacts list the same number, the
            // one earlier in state.contacts names its calls. Numbers without a key stay out, or
            // unrelated ones would share the empty key.
            if (!key.empty()) by_number.try_emplace(key, Match{contact.name, photo});
        }
        const QString name = q(contact.name);
        rows.contacts.append(QVariantMap{{"id", q(contact.id)},
                                         {"name", name},
                                         {"numbers", numbers},
                                         {"photo", photo},
                                         {"starred", contact.starred},
                                         {"hue", name_hue(name)}});
    }
    for (const auto& entry : state.log) {
        const auto key = messages::number_key(entry.number);
        // An entry with no usable number must not be looked up, so it goes straight to "not
        // found".
        const auto found = key.empty() ? by_number.end() : by_number.find(key);
        // The pointer stays good for the whole iteration because by_number is not changed after
        // the first loop.
        const Match* match = found == by_number.end() ? nullptr : &found->second;
        // The name sent with the log entry wins; a missing or blank one falls back to the
        // contact's. If that is blank too, the row's name is empty and its hue is -1.
        std::string name = entry.name && !calls::blank(*entry.name) ? *entry.name : std::string();
        if (name.empty() && match != nullptr && !calls::blank(match->name)) name = match->name;
        // The photo is chosen apart from the name: a row can show its own logged name with the
        // matching contact's photo.
        QString photo = photo_url(state.log_photos, entry.id);
        if (photo.isEmpty() && match != nullptr) photo = match->photo;
        const QString shown_name = q(name);
        rows.log.append(QVariantMap{{"id", q(entry.id)},
                                    {"number", q(entry.number)},
                                    {"name", shown_name},
                                    {"photo", photo},
                                    {"direction", q(entry.direction)},
                                    {"date", static_cast<qint64>(entry.date)},
                                    {"duration", static_cast<qint64>(entry.duration)},
                                    {"durationText", call_duration(entry.duration)},
                                    {"time", short_time(entry.date, now_ms)},
                                    {"day", day_label(entry.date, now_ms)},
                                    {"dayNumber", day_number(entry.date)},
                                    {"hue", shown_name.isEmpty() ? -1.0 : name_hue(shown_name)}});
    }
    return rows;
}

// HandsFree is made as a child of this object, so Qt deletes it along with its parent. This
// constructor sets neither a context nor a record.
PhoneCall::PhoneCall(QObject* parent) : QObject(parent), m_hands_free(new calls::HandsFree(this)) {
    QObject::connect(m_hands_free, &calls::HandsFree::changed, this, [this] {
        const auto& status = m_hands_free->status();
        setHfpAvailable(status.available);
        setHfpConnected(status.connected);
        setHfpDetail(status.detail);
    });
}

// Delegates first, so the hands-free signal is connected before the listener can lead to sync_view
// and its follow() call.
PhoneCall::PhoneCall(DesktopContext context, std::shared_ptr<calls::CallsRecord> calls, QObject* parent)
    : PhoneCall(parent) {
    m_context.emplace(std::move(context));
    m_calls = std::move(calls);
    (void)bridge::listen<PhoneCall>(m_context->host, state::mask_calls | state::mask_peer_caps, QtThreadHandle(this),
                                    &PhoneCall::sync_view);
}

PhoneCall* PhoneCall::create(QQmlEngine*, QJSEngine* js) {
    const auto context = part_of<const DesktopContext>(js, context_part);
    // Without a context the object still exists for QML to bind to, but its properties keep their
    // defaults and its phone actions do nothing.
    if (!context) return new PhoneCall(nullptr);
    auto record = part_of<calls::CallsRecord>(js, calls::qml_part);
    // The engine's shared record is preferred, so other users of that part see the same calls; a
    // private one is made when the engine holds none.
    if (!record) record = std::make_shared<calls::CallsRecord>(context->data_dir);
    return new PhoneCall(*context, std::move(record));
}

void PhoneCall::setDevice(const QString& device) {
    // Stops here for the same device, so a QML binding that writes the value back causes no second
    // sync.
    if (device == m_device) return;
    m_device = device;
    Q_EMIT deviceChanged();
    sync_view(*this);
}

void PhoneCall::setActive(const bool& value) { qt::store(m_active, value, this, &PhoneCall::activeChanged); }

void PhoneCall::setRinging(const bool& value) { qt::store(m_ringing, value, this, &PhoneCall::ringingChanged); }

void PhoneCall::setCaller(const QString& value) { qt::store(m_caller, value, this, &PhoneCall::callerChanged); }

void PhoneCall::setNumber(const QString& value) { qt::store(m_number, value, this, &PhoneCall::numberChanged); }

void PhoneCall::setSince(const double& value) {
    // A NaN never equals itself, so it always counts as a change.
    if (value == m_since) return;
    m_since = value;
    Q_EMIT sinceChanged();
}

void PhoneCall::setCanEnd(const bool& value) { qt::store(m_canEnd, value, this, &PhoneCall::canEndChanged); }

void PhoneCall::setControls(const bool& value) { qt::store(m_controls, value, this, &PhoneCall::controlsChanged); }

void PhoneCall::setMuted(const bool& value) { qt::store(m_muted, value, this, &PhoneCall::mutedChanged); }

void PhoneCall::setSpeaker(const bool& value) { qt::store(m_speaker, value, this, &PhoneCall::speakerChanged); }

void PhoneCall::setHeld(const bool& value) { qt::store(m_held, value, this, &PhoneCall::heldChanged); }

void PhoneCall::setCanHold(const bool& value) { qt::store(m_canHold, value, this, &PhoneCall::canHoldChanged); }

void PhoneCall::setLogStatus(const QString& value) {
    qt::store(m_logStatus, value, this, &PhoneCall::logStatusChanged);
}

void PhoneCall::setCallLog(const QVariantList& value) {
    qt::store(m_callLog, value, this, &PhoneCall::callLogChanged);
}

void PhoneCall::setMoreLog(const bool& value) { qt::store(m_moreLog, value, this, &PhoneCall::moreLogChanged); }

void PhoneCall::setOlderAnswered(int value) {
    qt::store(m_olderAnswered, value, this, &PhoneCall::olderAnsweredChanged);
}

void PhoneCall::setLoadingOlder(const bool& value) {
    qt::store(m_loadingOlder, value, this, &PhoneCall::loadingOlderChanged);
}

void PhoneCall::setContactsStatus(const QString& value) {
    qt::store(m_contactsStatus, value, this, &PhoneCall::contactsStatusChanged);
}

void PhoneCall::setContacts(const QVariantList& value) {
    qt::store(m_contacts, value, this, &PhoneCall::contactsChanged);
}

void PhoneCall::setCanDial(const bool& value) { qt::store(m_canDial, value, this, &PhoneCall::canDialChanged); }

void PhoneCall::setDialing(const bool& value) { qt::store(m_dialing, value, this, &PhoneCall::dialingChanged); }

void PhoneCall::setSims(const QVariantList& value) { qt::store(m_sims, value, this, &PhoneCall::simsChanged); }

void PhoneCall::setSim(const QString& value) { qt::store(m_sim, value, this, &PhoneCall::simChanged); }

void PhoneCall::setHfpAvailable(const bool& value) {
    qt::store(m_hfpAvailable, value, this, &PhoneCall::hfpAvailableChanged);
}

void PhoneCall::setHfpConnected(const bool& value) {
    qt::store(m_hfpConnected, value, this, &PhoneCall::hfpConnectedChanged);
}

void PhoneCall::setHfpDetail(const QString& value) {
    qt::store(m_hfpDetail, value, this, &PhoneCall::hfpDetailChanged);
}

// Recomputes the whole view from the current state, so it can be run at any time and as often as
// needed. Each value is set whether or not a call is showing, which clears what an ended call left
// behind.
void PhoneCall::sync_view(PhoneCall& call) {
    auto* host = call.context_host();
    // Must come before m_calls is used, as the record is null in an object made without a context.
    if (host == nullptr) return;
    const auto selected = parse_device(call.m_device);
    const auto shown = call.m_calls->tables().current(selected);
    const QString unknown = QCoreApplication::translate("Calls", "Unknown caller");
    if (shown) {
        // The control methods act on this pair, so a button press reaches the call the user sees,
        // even if its phone is not the selected one.
        call.m_target = std::pair(shown->phone.to_string(), shown->call.id);
        const auto& c = shown->call;
        const bool named = c.name && !calls::blank(*c.name);
        // A blank name counts as none; caller_text then picks the words, with the translated
        // "Unknown caller" handed in for it to use.
        call.setCaller(named ? q(*c.name) : q(calls::caller_text(c, unknown.toStdString())));
        // The number is filled in beside a name and left empty otherwise, since the caller line
        // then already holds the text for the call.
        call.setNumber(named && c.number && !calls::blank(*c.number) ? q(*c.number) : QString());
        call.setSince(c.since ? static_cast<double>(*c.since) : 0.0);
    } else {
        call.m_target.reset();
        call.setCaller({});
        call.setNumber({});
        call.setSince(0.0);
    }
    // Ending concerns the call on show, so its phone comes first here. For dialling, below, the
    // selected phone comes first. With phone A selected and a call showing on phone B, canEnd asks
    // about B and canDial about A.
    const std::optional<DeviceId> end_phone = shown ? std::optional(shown->phone) : selected;
    call.setCanEnd(end_phone && calls::feature_available(*host, *end_phone, "calls.control"));
    const std::optional<DeviceId> dial_phone = selected ? selected : (shown ? std::optional(shown->phone) : std::nullopt);
    call.setCanDial(dial_phone && calls::dial_available(*host, *dial_phone));
    // A call without controls gives nullopt, which makes controls and the four flags after it
    // false.
    const auto controls = shown ? shown->call.controls : std::nullopt;
    call.setControls(controls.has_value());
    call.setMuted(controls && controls->muted);
    call.setSpeaker(controls && controls->speaker);
    call.setHeld(controls && controls->held);
    call.setCanHold(controls && controls->can_hold);
    call.setRinging(shown && shown->ringing);
    // Set after the call's other fields, so a handler of activeChanged finds the caller, number
    // and controls already up to date.
    call.setActive(shown.has_value());

    QVariantList sims;
    QString sim;
    calls::CallsState copy;
    // Copied out so that building rows and emitting signals happen outside the with() callback;
    // QML handlers may call back into methods that use with() themselves.
    call.m_calls->with([&](calls::CallsState& s) { copy = s; });
    auto rows = calls_rows(copy, QDateTime::currentMSecsSinceEpoch());
    // A choice needs at least two SIMs. With one or none, both the list and the chosen id stay
    // empty.
    if (copy.sims.sims.size() >= 2) {
        for (const auto& s : copy.sims.sims) sims.append(QVariantMap{{"id", q(s.id)}, {"label", q(s.label)}});
        if (copy.selected) {
            // The stored choice is checked against the SIMs the phone has now, and an empty id
            // means none is in effect.
            auto chosen = calls::effective_sim(call.m_calls->sim_choices().chosen(*copy.selected), copy.sims);
            sim = q(chosen.value_or(""));
        }
    }
    call.setLogStatus(q(std::string(calls::status_word(copy.log_status))));
    call.setCallLog(rows.log);
    call.setMoreLog(copy.more_log);
    call.setLoadingOlder(copy.loading_older);
    // Only how it changes matters to the list, so wrapping around is harmless.
    call.setOlderAnswered(static_cast<int>(copy.older_answered & 0x7fff'ffffU));
    call.setContactsStatus(q(std::string(calls::status_word(copy.contacts_status))));
    call.setContacts(rows.contacts);
    call.setDialing(copy.dialing);
    call.setSims(sims);
    call.setSim(sim);

    // The Bluetooth call audio link follows the calls page's phone, else the phone whose call shows.
    const auto audio_phone = selected ? selected : (shown ? std::optional(shown->phone) : std::nullopt);
    const QString audio_id = audio_phone ? q(audio_phone->to_string()) : QString();
    // follow() reads the Bluetooth tree again, and this function runs on each change to the calls,
    // so it is called only when the phone differs from the last one.
    if (audio_id != call.m_hfp_phone) {
        call.m_hfp_phone = audio_id;
        QString name;
        QStringList names;
        if (audio_phone) {
            auto& shared = host->shared();
            // Guards the device list while the names are copied. The lock ends with this block,
            // before follow() is called.
            std::lock_guard lock(shared.state_mutex);
            for (const auto& entry : shared.state.devices) {
                if (entry.device != *audio_phone) continue;
                name = q(shared.state.device_name(entry.device).value_or(entry.info.name));
                // Both the name shown on this PC and the phone's own name are offered, because
                // Bluetooth may know a renamed phone by either. They can be equal, which does no
                // harm.
                names << name << q(entry.info.name);
                break;
            }
        }
        // With no phone to follow, the names are empty, which moves the link off the previous
        // phone.
        call.m_hands_free->follow(name, names);
    }
}

// Sets m_device itself instead of calling setDevice, so the view is synced once, after the record
// has opened the phone, and not also before it.
void PhoneCall::open(const QString& device) {
    if (device != m_device) {
        m_device = device;
        Q_EMIT deviceChanged();
    }
    auto* host = context_host();
    if (auto phone = parse_device(device); phone && host != nullptr) m_calls->open(*host, *phone, true);
    sync_view(*this);
}

// Leaves the selected device and the view alone: the record is asked about this phone, but the
// page does not move to it.
void PhoneCall::ensureContacts(const QString& device) {
    auto* host = context_host();
    if (auto phone = parse_device(device); phone && host != nullptr) m_calls->open(*host, *phone, false);
}

void PhoneCall::refresh() {
    auto* host = context_host();
    if (host == nullptr) return;
    // No date is given, so this does not page back from the oldest entry as loadOlder does.
    m_calls->load_call_log(*host, std::nullopt);
    m_calls->fetch_contacts(*host);
    m_calls->load_sims(*host);
}

// Asks for the page of calls before the oldest one held. A list may call this repeatedly while
// scrolling, so repeats are turned down until the running load is over.
void PhoneCall::loadOlder() {
    auto* host = context_host();
    if (host == nullptr) return;
    std::optional<std::int64_t> before;
    std::string_view held_back;
    // The check and the mark are made in one callback, so a second request finds loading_older set
    // and stops. After a failed page, older_failed holds requests back until retryOlder clears it.
    m_calls->with([&](calls::CallsState& s) {
        // Only with an oldest entry to page from: marking a load with nothing to fetch would never be cleared.
        held_back = s.loading_older  ? "a page is loading"
                    : s.older_failed ? "the last page failed"
                    : !s.more_log    ? "no more calls"
                    : s.log.empty()  ? "no calls"
                                     : "";
        if (!held_back.empty()) return;
        s.loading_older = true;
        // The last log entry is the oldest. With entries dated 300, 200 and 100, the next page is
        // asked for with before = 100.
        before = s.log.back().date;
    });
    // Once per page: what a list that stopped loading asked last.
    if (!before) {
        // An unset date means the callback returned early, so held_back holds the reason.
        logging::log("vellumtide_desktop::calls", logging::Level::Debug, "older calls not asked for",
                     {{"reason", std::string(held_back)}});
        return;
    }
    logging::log("vellumtide_desktop::calls", logging::Level::Info, "asking for older calls",
                 {{"before", std::to_string(*before)}});
    // Tells listeners of the loading_older mark made above, so the view can show the load before
    // its answer arrives.
    host->notify(state::mask_calls);
    m_calls->load_call_log(*host, before);
}

// Only lifts the hold; the next loadOlder does the loading. It needs no host, so it checks m_calls
// itself.
void PhoneCall::retryOlder() {
    if (m_calls) m_calls->with([](calls::CallsState& s) { s.older_failed = false; });
}

void PhoneCall::dial(const QString& number) {
    auto* host = context_host();
    if (auto phone = parse_device(m_device); phone && host != nullptr) m_calls->dial(*host, *phone, number.toStdString());
}

void PhoneCall::chooseSim(const QString& sim) {
    auto* host = context_host();
    auto phone = parse_device(m_device);
    if (!phone || host == nullptr) return;
    (void)m_calls->sim_choices().choose(*phone, sim.toStdString());
    // The choice is stored outside the view's properties, so listeners must be told before
    // sync_view reads it back into sim.
    host->notify(state::mask_calls);
}

void PhoneCall::copy(const QString& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

namespace {

// Drops the action when no call is on show, as after a call that ended just before the press. The
// phone id is kept as text in the target and parsed again here.
void send_control(core_host::CoreHost* host, const std::optional<std::pair<std::string, std::string>>& target,
                  requests::CallAction action) {
    if (!target || host == nullptr) return;
    auto phone = DeviceId::from_str(target->first);
    if (!phone) return;
    calls::control(*host, *phone, target->second, action);
}

}  // namespace

void PhoneCall::answer() { send_control(context_host(), m_target, requests::CallAction::answer()); }
// Turning away a ringing call and ending a running one send the same action.
void PhoneCall::end() { send_control(context_host(), m_target, requests::CallAction::decline()); }
void PhoneCall::setMute(bool on) { send_control(context_host(), m_target, requests::CallAction::mute(on)); }
void PhoneCall::setSpeakerOn(bool on) { send_control(context_host(), m_target, requests::CallAction::speaker(on)); }
void PhoneCall::setHold(bool on) { send_control(context_host(), m_target, requests::CallAction::hold(on)); }
void PhoneCall::volume(bool up) { send_control(context_host(), m_target, requests::CallAction::volume(up)); }

// Takes one dial-pad key: a digit, * or #. The tone goes out as its character code, so "5" is sent
// as 53, while "12", "+" and an empty string are ignored.
void PhoneCall::press(const QString& key) {
    if (key.size() != 1) return;
    const QChar c = key.front();
    if (!((c >= u'0' && c <= u'9') || c == u'*' || c == u'#')) return;
    send_control(context_host(), m_target, requests::CallAction::dtmf(c.unicode()));
}

void PhoneCall::connectPcAudio() {
    // Makes sure HandsFree follows the phone now selected or in a call before it is asked to
    // connect.
    sync_view(*this);
    m_hands_free->connect_audio();
}

// The same key that calls_rows puts on each contact number, so QML can match typed numbers with
// contacts however they are written.
QString PhoneCall::numberKey(const QString& number) const { return q(messages::number_key(number.toStdString())); }

void PhoneCall::openBluetoothSettings() {
    // The desktop's own Bluetooth settings, whichever of the usual ones this PC has.
    struct Settings {
        const char* program;
        const char* argument;
    };
    // Tried in this order until one starts. A program that is not installed, or is found but fails
    // to start, gives way to the next.
    for (const auto& [program, argument] : {Settings{"gnome-control-center", "bluetooth"}, Settings{"blueman-manager", nullptr},
                                            Settings{"systemsettings", "kcm_bluetooth"}, Settings{"blueberry", nullptr}}) {
        const auto path = QStandardPaths::findExecutable(QString::fromLatin1(program));
        if (path.isEmpty()) continue;
        // A null argument must become an empty list, as the program would otherwise be passed an
        // empty argument.
        const QStringList args = argument != nullptr ? QStringList{QString::fromLatin1(argument)} : QStringList{};
        if (QProcess::startDetached(path, args)) return;
    }
    // Reached when none of the four could be started; the user sees nothing, so the log holds the
    // only trace.
    logging::log("vellumtide_desktop::calls", logging::Level::Warn, "can't open the Bluetooth settings");
}

}  // namespace vellumtide::desktop::qt
