/*
 * Shows the media players of the phones and of this PC to QML as list rows, and passes the user's
 * commands on to the media and mirror modules. Data flows in through refresh, run once by create
 * and again for the state changes in list_mask: it collects the rows, lets setRows publish them,
 * and then works out the artwork colours, the play-on-phone offer and the phone-sound switch.
 * These properties signal only when their value differs, while the revision moves each time.
 * Commands flow the other way and leave the rows alone, so their effect becomes visible through a
 * later refresh.
 */
#include "media/qt/media_list.hpp"

#include "mirror/mirror.hpp"

#include "bridge/listeners.hpp"
#include "media/media.hpp"
#include "qt/engine_parts.hpp"
#include "qt/json_values.hpp"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellumtide::desktop::qt {

namespace {

// The parts of the application state whose changes run refresh. If refresh comes to read another
// part, its mask belongs here, or the list will show old values until something else changes.
constexpr state::ChangeMask list_mask =
    state::mask_devices | state::mask_peer_caps | state::mask_media | state::mask_mirror | state::mask_pc_sharing;

/// "local" names this PC (the all-zero id); any other text is a phone's id.
bool device_matches(const media::PhoneEntry& row, const QString& device) {
    if (row.device == protocol::DeviceId()) return device == QLatin1String("local");
    return device == QString::fromStdString(row.device.to_string());
}

// Backs the can… roles: a button is offered only for an action the session itself lists.
bool offers(const protocol::MediaSession& session, std::string_view action) {
    return std::ranges::find(session.actions, action) != session.actions.end();
}

QString file_url(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
}

QString text_of(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

}  // namespace

MediaList::MediaList(QObject* parent) : RowList(parent) {}

MediaList::MediaList(DesktopContext context, std::shared_ptr<media::Media> module, QObject* parent)
    : MediaList(parent) {
    // The context and the module are stored before listening starts, so a refresh set off by the
    // listener finds both.
    m_context.emplace(std::move(context));
    m_module = std::move(module);
    (void)bridge::listen(m_context->state(), list_mask, QtThreadHandle(this), &refresh);
}

MediaList* MediaList::create(QQmlEngine*, QJSEngine* js) {
    if (const auto context = part_of<const DesktopContext>(js, context_part)) {
        auto* list = new MediaList(*context, part_of<media::Media>(js, media::qml_part));
        // The mirror is set after construction, and refresh treats a missing one as no phone
        // sound. The explicit refresh below fills the list at once instead of at the first state
        // change.
        list->m_mirror = part_of<mirror::Mirror>(js, mirror::qml_part);
        refresh(*list);
        return list;
    }
    return new MediaList(nullptr);
}

void MediaList::setActiveColors(const QString& json) {
    QVariantMap colors = json_map(json);
    // The parsed maps are compared, not the texts, so the same scheme written with other spacing
    // or key order sends no signal.
    if (colors == m_active_colors) return;
    m_active_colors = std::move(colors);
    Q_EMIT activeColorsChanged();
}

QHash<int, QByteArray> MediaList::roleNames() const {
    return {{DeviceIdRole, "deviceId"},     {PlayerIdRole, "playerId"},       {AppRole, "app"},
            {TitleRole, "title"},           {ArtistRole, "artist"},           {AlbumRole, "album"},
            {PlayingRole, "playing"},       {DurationRole, "duration"},       {PositionRole, "position"},
            {PositionAtRole, "positionAt"}, {ArtRole, "art"},                 {CanPlayRole, "canPlay"},
            {CanPauseRole, "canPause"},     {CanNextRole, "canNext"},         {CanPreviousRole, "canPrevious"},
            {CanSeekRole, "canSeek"}};
}

QVariant MediaList::value(const media::PhoneEntry& row, int role) const {
    const auto& s = row.session;
    switch (role) {
    case DeviceIdRole:
        // The same word that command and firstFor accept, so QML can hand a row's deviceId
        // straight back to them.
        return row.device == protocol::DeviceId() ? QStringLiteral("local")
                                                  : QString::fromStdString(row.device.to_string());
    case PlayerIdRole: return QString::fromStdString(s.id);
    case AppRole: return QString::fromStdString(s.app);
    case TitleRole: return text_of(s.title);
    case ArtistRole: return text_of(s.artist);
    case AlbumRole: return text_of(s.album);
    case PlayingRole: return s.playing;
    // -1 stands for unknown, because 0 is a real duration or position. Times go out as double, the
    // number type of QML's JavaScript, which holds whole values exactly up to 2^53.
    case DurationRole: return s.duration ? static_cast<double>(*s.duration) : -1.0;
    case PositionRole: return s.position ? static_cast<double>(*s.position) : -1.0;
    case PositionAtRole: return static_cast<double>(std::max<std::int64_t>(0, row.received_at));
    case ArtRole: return row.art ? file_url(*row.art) : QString();
    case CanPlayRole: return offers(s, "play");
    case CanPauseRole: return offers(s, "pause");
    case CanNextRole: return offers(s, "next");
    case CanPreviousRole: return offers(s, "previous");
    case CanSeekRole: return offers(s, "seek");
    default: return {};
    }
}

// The meaning of position depends on the action: milliseconds for "seek", percent for "volume",
// and for a phone's "mute" the present level. The actions that need a route of their own are
// handled before the name is looked up among the general ones.
void MediaList::command(const QString& device, const QString& player, const QString& action, double position) const {
    if (!m_module) return;
    if (device == QLatin1String("local")) {
        if (action == QLatin1String("play_on_phone")) {
            m_module->play_on_phone(player.toStdString());
            return;
        }
        // This PC's sound is its default output's, whichever player the row is.
        if (action == QLatin1String("volume")) {
            m_module->set_pc_sound(position);
            return;
        }
        if (action == QLatin1String("mute")) {
            // No value is the request to mute, as opposed to a level of 0.
            m_module->set_pc_sound(std::nullopt);
            return;
        }
        const auto chosen = core::media::action_of(action.toStdString());
        if (!chosen) return;
        const std::optional<std::uint64_t> at =
            *chosen == core::media::Action::Seek ? std::optional<std::uint64_t>(position > 0 ? static_cast<std::uint64_t>(position) : 0)
                                                 : std::nullopt;
        m_module->send_pc_command(player.toStdString(), *chosen, at);
        return;
    }
    // The id is trimmed and lower-cased before parsing, and text that is no device id ends the
    // command here.
    const auto phone = protocol::DeviceId::from_str(device.trimmed().toLower().toStdString());
    if (!phone) return;
    if (action == QLatin1String("volume") || action == QLatin1String("mute")) {
        // A phone has no mute of its own here: "mute" from a sounding phone is 0, from a silent one 50.
        double level = action == QLatin1String("mute") ? (position > 0 ? 0 : 50) : std::round(position);
        // The negated comparison also catches NaN, which fails every comparison. So NaN, -3 and
        // 0.4 (rounded to 0) all give 0, while 130 is held to 100 below; the cast to eight bits
        // therefore only meets 0 to 100.
        if (!(level >= 1)) level = 0;
        m_module->set_phone_volume(*phone, static_cast<std::uint8_t>(std::min(level, 100.0)));
        return;
    }
    const auto chosen = core::media::action_of(action.toStdString());
    if (!chosen) return;
    // Stays empty for actions other than seek. The largest 64-bit value rounds up to 2^64 as a
    // double, so the >= below catches each position too large to convert, which C++ leaves
    // undefined; 1500.7 becomes 1500.
    std::optional<std::uint64_t> at;
    if (*chosen == core::media::Action::Seek) {
        // NaN and anything below a millisecond seek to the start; the far end is the largest position.
        at = !(position > 0) ? 0
             : position >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                 ? std::numeric_limits<std::uint64_t>::max()
                 : static_cast<std::uint64_t>(position);
    }
    m_module->send_command(*phone, player.toStdString(), *chosen, at);
}

// With rows of phone A paused, phone B playing and A playing, asking for A gives 2, not 0. The
// index holds only until the rows change, which is why QML asks again on each revision.
int MediaList::firstFor(const QString& device) const {
    int first = -1;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (!device_matches(m_rows[i], device)) continue;
        if (m_rows[i].session.playing) return static_cast<int>(i);
        if (first < 0) first = static_cast<int>(i);
    }
    return first;
}

bool MediaList::isPlaying(int row) const {
    // The row may be -1 from firstFor or left over from a longer list, so both ends are checked
    // before indexing.
    return row >= 0 && static_cast<std::size_t>(row) < m_rows.size() && m_rows[static_cast<std::size_t>(row)].session.playing;
}

void MediaList::setPlayOnPhone(bool on) const {
    if (!m_module) return;
    if (!on) {
        m_module->stop_playing_on_phone();
        return;
    }
    // The module picks the player to continue; the list neither chooses one nor changes its own
    // state here.
    if (auto player = m_module->play_candidate()) {
        m_module->play_on_phone(std::move(*player));
        return;
    }
    // Nothing fits: as off, a phone still watching stops, and the switch goes back to what is true.
    m_module->stop_playing_on_phone();
}

void MediaList::setRows(std::vector<media::PhoneEntry> rows) {
    // Taken before the rows are synchronised, which changes the count. Rows are matched by device
    // and session id together, so equal session ids on two phones stay separate rows.
    const int before = count();
    (void)sync_rows(m_rows, std::move(rows), [](const media::PhoneEntry& e) { return std::pair(e.device, e.session.id); });
    if (count() != before) Q_EMIT countChanged();
    // The artwork of a playing player first, then any artwork.
    m_active_path.reset();
    // The first pass accepts only playing rows, the second any row. With a paused phone row with
    // artwork before a playing PC row with artwork, the PC's is chosen; if the playing row has
    // none, the phone's is.
    for (const bool need_playing : {true, false}) {
        for (const auto& row : m_rows) {
            if (row.art && (!need_playing || row.session.playing)) {
                m_active_path = row.art;
                break;
            }
        }
        if (m_active_path) break;
    }
    const QString art = m_active_path ? file_url(*m_active_path) : QString();
    if (art != m_active_art) {
        m_active_art = art;
        Q_EMIT activeArtChanged();
    }
    // Raised without a comparison and after the rows are in place, so a binding that runs on this
    // signal reads the new rows even when the count is the same.
    ++m_revision;
    Q_EMIT revisionChanged();
}

void MediaList::refresh(MediaList& list) {
    std::vector<media::PhoneEntry> rows;
    if (list.m_module) {
        rows = list.m_module->phone_rows();
        for (auto& row : list.m_module->pc_rows()) rows.push_back(std::move(row));
    }
    // Has to come before the colours are set further down, since it chooses the m_active_path they
    // are taken from.
    list.setRows(std::move(rows));
    const auto target = list.m_module ? list.m_module->play_target() : std::nullopt;
    const QString play_name = target ? QString::fromStdString(target->name) : QString();
    if (play_name != list.m_play_name) {
        list.m_play_name = play_name;
        Q_EMIT list.playOnPhoneNameChanged();
    }
    // A target exists only when there is a module, so testing it first also guards the call
    // through m_module.
    const bool can_play = target && list.m_module->play_candidate().has_value();
    if (can_play != list.m_can_play) {
        list.m_can_play = can_play;
        Q_EMIT list.canPlayOnPhoneChanged();
    }
    // A phone watching a player here is "watching" (and no longer asked); else asking for a minute after an offer.
    const QString play_state = !list.m_module                    ? QStringLiteral("off")
                               : list.m_module->watching()       ? QStringLiteral("watching")
                               : list.m_module->play_asking()    ? QStringLiteral("asking")
                                                                 : QStringLiteral("off");
    if (play_state != list.m_play_state) {
        list.m_play_state = play_state;
        Q_EMIT list.playOnPhoneStateChanged();
    }
    list.setActiveColors(list.m_module && list.m_active_path
                             ? QString::fromStdString(list.m_module->artwork_colors(*list.m_active_path))
                             : QString());
    // The phone-sound switch: the first connected phone that can share its sound, and where its sound is.
    QString name;
    std::optional<protocol::DeviceId> device;
    if (list.m_context && list.m_mirror) {
        auto& shared = list.m_context->state().shared();
        // The lock covers only the search. What is needed is copied out, and the signals are sent
        // after it is released, so QML handlers never run while the state is locked.
        std::lock_guard lock(shared.state_mutex);
        for (const auto& entry : shared.state.devices) {
            if (!std::holds_alternative<core::node::LinkConnected>(entry.link)) continue;
            // A connected phone that has not reported its capabilities, or reports sound sharing
            // as anything but available, is passed over, and the search goes on to the next.
            const auto caps = shared.state.peer_caps.find(entry.device);
            if (caps == shared.state.peer_caps.end()) continue;
            const auto feature = caps->second.find("mirroring.sound");
            if (feature == caps->second.end() || feature->second.kind != core::identity::FeatureState::Kind::Available)
                continue;
            device = entry.device;
            name = QString::fromStdString(shared.state.device_name(entry.device).value_or(entry.info.name));
            break;
        }
    }
    const auto sound = list.m_mirror ? list.m_mirror->phone_sound() : std::nullopt;
    // Any status other than Playing counts as still asking, so "off" means that no phone sound
    // exists at all.
    const QString state = !sound ? QStringLiteral("off")
                          : sound->status == mirror::PhoneSoundStatus::Playing ? QStringLiteral("playing")
                                                                                : QStringLiteral("asking");
    // Stored before the signals below, so a handler that calls setPhoneSound at once gets the
    // device that belongs to the new name.
    list.m_phone_sound_device = device;
    if (name != list.m_phone_sound_name) {
        list.m_phone_sound_name = name;
        Q_EMIT list.phoneSoundNameChanged();
    }
    if (state != list.m_phone_sound_state) {
        list.m_phone_sound_state = state;
        Q_EMIT list.phoneSoundStateChanged();
    }
}

void MediaList::setPhoneSound(bool on) {
    if (!m_mirror) return;
    if (!on) {
        // Stops the phone whose sound is running, not m_phone_sound_device: the first phone able
        // to share may have changed or disconnected since the start.
        if (const auto sound = m_mirror->phone_sound()) m_mirror->stop_phone_sound(sound->device);
        return;
    }
    // Uses the device and name found by the latest refresh; when no phone qualified, turning the
    // switch on does nothing.
    if (m_phone_sound_device) m_mirror->start_phone_sound(*m_phone_sound_device, m_phone_sound_name.toStdString());
}

}  // namespace vellumtide::desktop::qt
