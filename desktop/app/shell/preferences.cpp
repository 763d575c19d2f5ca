/*
 * Translates the stored settings record into in-memory properties and back, and passes changes on
 * to the parts of the program they affect. fill takes a record into the properties, write puts the
 * current state into a record, and connectReactions ties each change signal to a save, with a
 * direct call to a running service where the saved file alone would act too late. Nicknames and
 * the OBS port and password are held in members and travel through the same fill and write. A
 * setting must therefore be handled in both directions, or a save would not carry its new value.
 */
#include "shell/preferences.hpp"

#include "files/send_to.hpp"
#include "base/i18n.hpp"

#include "bridge/app.hpp"
#include "bridge/prefs.hpp"
#include "audio/sound.hpp"
#include "obs/obs_settings.hpp"
#include "recordings/received_recordings.hpp"
#include "base/threads.hpp"
#include "qt/engine_parts.hpp"
#include "base/logging.hpp"
#include "qt/appsupport.hpp"
#include "qt/store_writes.hpp"
#include "qt/thread_handle.hpp"
#include "base/autostart.hpp"

#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/windows/data_protection.hpp"
#include "vellumtide/windows/registry.hpp"

#include <QDir>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <limits>
#include <utility>

namespace vellumtide::desktop::shell {

namespace appsupport = qt::appsupport;
using qt::QtThreadHandle;
using qt::part_of;
using bridge::prefs::SettingsFolder;
using qt::write_off_gui;

namespace {

namespace pw = platform::windows;

constexpr std::string_view log_target = "vellumtide_desktop::bridge::prefs";
constexpr std::string_view token_file_name = "api-token.json";
constexpr std::uint32_t timeline_max_entries = core_host::timeline_entry_limit;

// Gives none when there is no registry folder. fill then falls back to the stored choice, and the
// login-start reaction leaves the registry alone.
std::optional<pw::Registry> user_registry() {
    auto folder = pw::default_registry_folder();
    if (!folder) return std::nullopt;
    return pw::Registry(*folder);
}

QString text(const std::string& s) { return QString::fromStdString(s); }

// The default theme breaks out to the shared return, so a value outside the enumerators also gets
// a valid name. With no default label, a compiler that checks switches can point out a newly added
// theme.
QString theme_text(settings::ThemeChoice theme) {
    switch (theme) {
    case settings::ThemeChoice::Hive: return QStringLiteral("hive");
    case settings::ThemeChoice::Glass: return QStringLiteral("glass");
    case settings::ThemeChoice::Inkstone: return QStringLiteral("inkstone");
    case settings::ThemeChoice::Bloom: break;
    }
    return QStringLiteral("bloom");
}

/// The theme as a save reads the property: exact names only, "blurry" being the old name of glass.
settings::ThemeChoice theme_of(const QString& t) {
    if (t == u"hive") return settings::ThemeChoice::Hive;
    // Reading accepts both names but theme_text writes only "glass", so the old name disappears
    // once the value has gone through a save and a load.
    if (t == u"glass" || t == u"blurry") return settings::ThemeChoice::Glass;
    if (t == u"inkstone") return settings::ThemeChoice::Inkstone;
    // Any other text, the empty string included, falls back to the default instead of failing the
    // save.
    return settings::ThemeChoice::Bloom;
}

QString mode_text(settings::ColorMode mode) {
    switch (mode) {
    case settings::ColorMode::Light: return QStringLiteral("light");
    case settings::ColorMode::Dark: return QStringLiteral("dark");
    case settings::ColorMode::System: break;
    }
    return QStringLiteral("system");
}

// The inverse of mode_text; an unknown name follows the system.
settings::ColorMode mode_of(const QString& t) {
    if (t == u"light") return settings::ColorMode::Light;
    if (t == u"dark") return settings::ColorMode::Dark;
    return settings::ColorMode::System;
}

QString format_text(settings::RecordingFormat format) {
    switch (format) {
    case settings::RecordingFormat::Mp3: return QStringLiteral("mp3");
    case settings::RecordingFormat::Wav: return QStringLiteral("wav");
    case settings::RecordingFormat::Flac: return QStringLiteral("flac");
    case settings::RecordingFormat::M4a: break;
    }
    return QStringLiteral("m4a");
}

// Shared by fill and write so that the value shown and the value saved agree: 30 becomes 50, 120
// becomes 100 and 80 stays.
int clamp_threshold(int value) { return std::clamp(value, 50, 100); }
// An unusable port is replaced rather than moved to the nearest end: both 0 and 70000 give the
// default, not 1 or 65535.
int port_or_default(int value) {
    return value >= 1 && value <= 65535 ? value : Preferences::default_local_api_port;
}

/// The local API's token file in the data folder; none without one.
QString token_path(const std::optional<std::filesystem::path>& folder) {
    return folder ? text((*folder / token_file_name).string()) : QString();
}

// Tries the user's documents folder, then the data folder, and last a relative path, so the result
// is never empty.
QString default_recordings_folder(const std::optional<std::filesystem::path>& folder) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty()) return QDir(documents).filePath(QStringLiteral("Vellumtide Recordings"));
    if (folder) return text((*folder / "recordings").string());
    return QStringLiteral("recordings");
}

}  // namespace

Preferences::Preferences(std::shared_ptr<SettingsFolder> folder, QObject* parent)
    : PreferencesSection(std::move(folder), parent) {
    // Called from the constructor body, where this class's own members are already constructed and
    // virtual calls reach its overrides. Neither holds while the base constructor runs.
    begin();
}

Preferences::Preferences(DesktopContext context, QObject* parent) : PreferencesSection(std::move(context), parent) {
    begin();
}

Preferences* Preferences::create(QQmlEngine*, QJSEngine* js) {
    auto* prefs = made<Preferences>(js);
    // The constructors take no login service, so it is handed over only once the object exists.
    // The reaction to startWithWindows therefore checks m_login_start before using it.
    prefs->useLoginStart(part_of<const startup::Management>(js, startup::qml_part));
    // New recordings take the folder and format just loaded.
    if (const auto choices = part_of<recordings::Choices>(js, recordings::qml_part); choices && prefs->dataFolder())
        choices->configure(prefs->loaded());
    return prefs;
}

void Preferences::fill(const settings::Settings& s) {
    setTheme(theme_text(s.theme));
    setSeed(text(s.seed));
    setColorMode(mode_text(s.color_mode));
    setAmoled(s.amoled);
    setBackdrop(s.backdrop);
    setCombMotion(s.comb_motion);
    setCloseToTray(s.close_to_tray);
    setPauseMediaOnCall(s.pause_media_on_call);
    setMuteWhileWatched(s.mute_while_watched);
    setLanguage(text(s.language));
    setSyncDnd(s.sync_dnd);
    setSendToMenu(s.send_to_menu);
    const auto registry = user_registry();
    // What is shown is the resolved state, worked out from the stored choice and the registry
    // together. Without a registry, a choice never made reads as off.
    const bool starts = registry ? startup::resolve_setting(s.start_with_windows, *registry)
                                 : s.start_with_windows.value_or(false);
    // The stored choice stays optional and separate from the resolved switch. write saves this
    // one, so a user who never decided is not recorded as having chosen whatever the registry
    // happened to say.
    m_state.startChoice = s.start_with_windows;
    setStartWithWindows(starts);
    setBatteryAlerts(s.battery_alerts);
    // Shown as it is used: a threshold outside 50..100 works as its nearest end.
    setBatteryFullThreshold(clamp_threshold(s.battery_full_threshold));
    // The choice is kept apart from the path shown. While none is made, write stores none instead
    // of today's default path, and the default can still follow the documents folder if that
    // moves.
    m_state.chosenRecordingsFolder = s.recordings_folder;
    setRecordingsFolder(s.recordings_folder && !s.recordings_folder->empty() ? text(*s.recordings_folder)
                                                                             : default_recordings_folder(dataFolder()));
    setRecordingsFolderIsDefault(!s.recordings_folder.has_value());
    setRecordingsFormat(format_text(s.recordings_format));
    // The record holds an unsigned 32-bit count and the property a signed int. Capping first means
    // 3000000000 shows as 2147483647 and not as a negative number.
    setTimelineRetentionDays(static_cast<int>(
        std::min<std::uint32_t>(s.timeline_retention_days, std::numeric_limits<std::int32_t>::max())));
    setLocalApiEnabled(s.local_api_enabled);
    // Port 0 is no port: it reads as the default, which is what a save writes for it.
    setLocalApiPort(port_or_default(s.local_api_port));
    setLocalApiTokenPath(token_path(dataFolder()));
    setOpenSharedFiles(s.open_shared_files);
    setStreamPcAudioToPhone(s.stream_pc_audio_to_phone);
    setSharePcStorage(s.share_pc_storage);
    setForwardPcNotificationsToPhone(s.forward_pc_notifications_to_phone);
    setAwayMode(s.away_mode);
    setStartAtLogin(starts);
    m_nicknames = s.device_nicknames;
    // A stored port of 0 is replaced by 4455. Because write copies m_obs_port back, the next save
    // puts 4455 into the record.
    m_obs_port = s.obs_port == 0 ? std::uint16_t{4455} : s.obs_port;
    m_obs_password = s.obs_password;
    // Outside an engine (while the object is being made) `create` hands the loaded record over instead.
    const auto choices = part_of<recordings::Choices>(qmlEngine(this), recordings::qml_part);
    if (choices && dataFolder()) choices->configure(s);
}

// Only the fields named here are replaced. Others, such as those that belong to other sections,
// keep what the caller's record already holds.
void Preferences::write(settings::Settings& s) const {
    const PreferencesState& p = m_state;
    s.theme = theme_of(p.theme);
    s.seed = p.seed.toStdString();
    s.color_mode = mode_of(p.colorMode);
    s.amoled = p.amoled;
    s.backdrop = p.backdrop;
    s.comb_motion = p.combMotion;
    s.close_to_tray = p.closeToTray;
    s.pause_media_on_call = p.pauseMediaOnCall;
    s.language = p.language.toStdString();
    s.mute_while_watched = p.muteWhileWatched;
    s.sync_dnd = p.syncDnd;
    s.send_to_menu = p.sendToMenu;
    s.battery_alerts = p.batteryAlerts;
    // Clamped before narrowing to eight bits, as a bare cast would wrap: 300 would become 44,
    // where the clamp gives 100.
    s.battery_full_threshold = static_cast<std::uint8_t>(clamp_threshold(p.batteryFullThreshold));
    s.device_nicknames = m_nicknames;
    // The user's choice, not the resolved startWithWindows property, which may only mirror the
    // registry.
    s.start_with_windows = p.startChoice;
    s.recordings_folder = p.chosenRecordingsFolder;
    s.recordings_format = settings::parse_recording_format(p.recordingsFormat.toStdString());
    // A negative count becomes 0. Cast directly, -5 would turn into 4294967291 days.
    s.timeline_retention_days = static_cast<std::uint32_t>(std::max(p.timelineRetentionDays, 0));
    s.local_api_enabled = p.localApiEnabled;
    // The range check must come before the cast, which would otherwise turn 70000 into 4464, a
    // port nobody entered.
    s.local_api_port = static_cast<std::uint16_t>(port_or_default(p.localApiPort));
    s.open_shared_files = p.openSharedFiles;
    s.stream_pc_audio_to_phone = p.streamPcAudioToPhone;
    s.share_pc_storage = p.sharePcStorage;
    s.forward_pc_notifications_to_phone = p.forwardPcNotificationsToPhone;
    s.away_mode = p.awayMode;
    s.obs_port = m_obs_port;
    s.obs_password = m_obs_password;
}

void Preferences::connectReactions() {
    // For settings that need nothing beyond the save. A property that must also reach a running
    // service gets a reaction of its own below.
    const auto save_only = [this] { save(); };
    for (auto signal : {&Preferences::themeChanged, &Preferences::seedChanged, &Preferences::colorModeChanged,
                        &Preferences::amoledChanged, &Preferences::backdropChanged, &Preferences::combMotionChanged,
                        &Preferences::closeToTrayChanged})
        on(signal, save_only);
    // The services below read the settings as this process last saved them (`settings::Live`), so the save is
    // what applies the value: media, do-not-disturb, battery alerts and their threshold, opening shared files,
    // sharing and notice forwarding.
    for (auto signal :
         {&Preferences::muteWhileWatchedChanged, &Preferences::pauseMediaOnCallChanged, &Preferences::syncDndChanged,
          &Preferences::batteryAlertsChanged, &Preferences::batteryFullThresholdChanged,
          &Preferences::openSharedFilesChanged, &Preferences::sharePcStorageChanged,
          &Preferences::forwardPcNotificationsToPhoneChanged})
        on(signal, save_only);
    // A recording that arrives while the save is still on its way takes the new format already.
    on(&Preferences::recordingsFormatChanged, [this] {
        // The recordings part can be absent, for instance outside an engine; the format is then
        // only saved. The other reactions treat their services the same way.
        if (const auto choices = part_of<recordings::Choices>(qmlEngine(this), recordings::qml_part))
            choices->set_format(settings::parse_recording_format(m_state.recordingsFormat.toStdString()));
        save();
    });
    // This PC's sound to a phone starts and stops with the switch at once.
    on(&Preferences::streamPcAudioToPhoneChanged, [this] {
        save();
        if (const auto sound = part_of<audio::Sound>(qmlEngine(this), audio::qml_part))
            sound->set_stream_enabled(m_state.streamPcAudioToPhone);
    });
    // The file manager's entries are files of their own: switched at once.
    on(&Preferences::sendToMenuChanged, [this] {
        save();
        if (const auto send_to = part_of<files::send_to::Service>(qmlEngine(this), files::send_to::qml_part))
            send_to->set_enabled(m_state.sendToMenu);
    });
    on(&Preferences::languageChanged, [this] {
        i18n::install(m_state.language.toStdString());
        save();
    });
    on(&Preferences::startWithWindowsChanged, [this] {
        const bool on_login = m_state.startWithWindows;
        // Both properties show one switch and each reaction sets the other. The exchange ends only
        // because a setter given the value it already holds sends no signal, so these setters must
        // keep that check.
        setStartAtLogin(on_login);
        // From here on the choice is explicit: it is saved as true or false and is no longer
        // unset.
        m_state.startChoice = on_login;
        // The registry entry is what the login start works from, so it is changed along with the
        // saved choice. Without a registry or a login service, the choice is still saved.
        if (const auto registry = user_registry(); registry && m_login_start)
            m_login_start->set_enabled(*registry, on_login);
        save();
    });
    on(&Preferences::startAtLoginChanged, [this] { setStartWithWindows(m_state.startAtLogin); });
    on(&Preferences::timelineRetentionDaysChanged, [this] {
        // With no context or no node, the new limit is only saved. The day count is copied before
        // the work leaves this thread, because m_state belongs to the GUI thread and may change
        // meanwhile.
        if (auto node = context() ? context()->client<core::requests::NodeClient>() : nullptr) {
            // The limits prune the store at once: written off the GUI thread.
            const auto days = static_cast<std::uint32_t>(std::max(m_state.timelineRetentionDays, 0));
            // Through the node, so the timeline's views follow what the new limit pruned.
            write_off_gui<Preferences>(
                context()->host, QtThreadHandle(this),
                [node = std::move(node), days] {
                    // The node takes both limits in one call, so the fixed entry limit goes along
                    // with the days. A failure is only logged.
                    if (auto pruned = node->set_timeline_limits(days, timeline_max_entries);
                        !pruned)
                        logging::log(log_target, logging::Level::Warn, "can't apply the timeline's retention",
                                     {{"error", pruned.error().message()}});
                },
                [](Preferences&) {});
        }
        // Does not wait for the pruning, so the chosen retention is saved even if the node turns
        // it down.
        save();
    });
    const auto local_api = [this] {
        setLocalApiTokenPath(token_path(dataFolder()));
        // Written at once, and only once: the local API reads its port and switch from the file, and each save
        // asks it to follow.
        saveNow();
    };
    on(&Preferences::localApiEnabledChanged, local_api);
    on(&Preferences::localApiPortChanged, local_api);
    // The running node is told directly as well, so the mode does not depend on the file being
    // read again.
    on(&Preferences::awayModeChanged, [this] {
        if (auto node = context() ? context()->client<core::requests::NodeClient>() : nullptr)
            node->set_away_mode(m_state.awayMode);
        save();
    });
}

// The walkthrough's marks and the palette's hotkey, which others write too, are taken up by their own sections.
void Preferences::takeUp(const settings::Settings& s) {
    // Only the theme and the colour mode are adopted from the given record. The other properties
    // keep their present values, so a change to them that is not yet saved is not overwritten.
    setTheme(theme_text(s.theme));
    setColorMode(mode_text(s.color_mode));
}

QVariantList Preferences::languages() const {
    const auto language = [](const char* code, const char* name) {
        return QVariantMap{{QStringLiteral("code"), QString::fromUtf8(code)}, {QStringLiteral("name"), QString::fromUtf8(name)}};
    };
    // Each name is written in its own language and not translated, so users can find theirs
    // whatever language is active.
    return {language("en", "English"), language("de", "Deutsch"), language("zh_CN", "简体中文"),
            language("tr", "Türkçe")};
}

int Preferences::obsPort() const { return m_obs_port; }

// Tells only whether a password is stored; the sealed text itself is not handed out.
bool Preferences::obsHasPassword() const { return m_obs_password.has_value(); }

void Preferences::saveObs(int port, const QString& password, bool replace_password) {
    // A port outside 1024..65535 is ignored and the previous one stays: entering 80 while 4455 is
    // set keeps 4455. The password and the save below are still dealt with.
    if (port >= 1024 && port <= 65535) m_obs_port = static_cast<std::uint16_t>(port);
    if (replace_password) {
        // Cleared before anything else, so an empty password with replace_password set removes the
        // stored one. If sealing fails, none is left, rather than an old password the user meant
        // to replace. With replace_password false the stored one is untouched.
        m_obs_password.reset();
        if (!password.isEmpty()) {
            // Never kept in clear: sealed with this user's key, so the settings file alone does not give it away.
            const QByteArray plain = password.toUtf8();
            const auto folder = pw::default_user_key_folder();
            // A missing key folder is turned into the same error type that open returns, so both
            // failures take the one path below and end in the same warning.
            auto protector = folder ? pw::UserKeyProtector::open(*folder)
                                    : std::expected<std::shared_ptr<const pw::UserKeyProtector>, platform::ProtectError>(
                                          std::unexpected(platform::ProtectError{"no key folder"}));
            if (protector) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.constData());
                // The sealed bytes are binary and the setting is a string, so they are stored as
                // base64.
                if (auto sealed = (*protector)->protect({bytes, static_cast<std::size_t>(plain.size())}))
                    m_obs_password = platform::encoding::base64::encode(*sealed);
            }
            if (!m_obs_password) logging::log(log_target, logging::Level::Warn, "can't seal the OBS password");
        }
    }
    save();
}

void Preferences::testObs() {
    // The test reads its port and password from the settings in this folder, so without one there
    // is nothing to test.
    if (!dataFolder()) return;
    // The exchange blocks for up to a few seconds: never on this thread.
    auto* const app = context() ? &context()->app() : nullptr;
    // The thread gets its own copy of the folder and the saver and does not capture this, so it
    // does not touch the object's members if the object goes away during the exchange.
    auto started = threads::spawn_named("obs-test", [folder = *dataFolder(), saves = saver(), app] {
        // The port or password just saved is the one tested.
        saves->wait_for_saves();
        const auto tested = obs::request_with_settings(
            folder, "GetVersion", [](std::string_view context, std::string_view text) { return i18n::tr(context, text); });
        // Success shows a translated text, failure the message carried by the error. Without a
        // context there is nowhere to show either.
        if (app != nullptr) app->toast(tested ? appsupport::translate("Prefs", "Connected to OBS.") : tested.error().message);
    });
    if (!started) logging::log(log_target, logging::Level::Warn, "can't test the OBS connection", {{"error", started.error().message()}});
}

void Preferences::chooseRecordingsFolder(const QString& url) {
    const auto folder = bridge::prefs::folder_from_url(url);
    // A URL that gives no folder changes nothing, and the earlier choice stays in force.
    if (!folder) return;
    // The stored choice, the path shown and the default flag have to change together. write reads
    // only the first, so setting the path alone would be lost on the next load.
    m_state.chosenRecordingsFolder = folder->toStdString();
    setRecordingsFolder(*folder);
    setRecordingsFolderIsDefault(false);
    if (const auto choices = part_of<recordings::Choices>(qmlEngine(this), recordings::qml_part))
        choices->set_folder(m_state.chosenRecordingsFolder);
    save();
}

void Preferences::resetRecordingsFolder() {
    // Back to no choice at all, which is what gets saved; the default path set below is only for
    // display.
    m_state.chosenRecordingsFolder.reset();
    setRecordingsFolder(default_recordings_folder(dataFolder()));
    setRecordingsFolderIsDefault(true);
    if (const auto choices = part_of<recordings::Choices>(qmlEngine(this), recordings::qml_part))
        choices->set_folder(std::nullopt);
    save();
}

QString Preferences::nicknameOf(const QString& device_id) const {
    const auto it = m_nicknames.find(device_id.toStdString());
    // A stored name made only of spaces counts as no nickname. Any other name is returned as
    // stored, without trimming.
    if (it == m_nicknames.end() || QString::fromStdString(it->second).trimmed().isEmpty()) return {};
    return text(it->second);
}

void Preferences::setNickname(const QString& device_id, const QString& nickname) {
    const QString trimmed = nickname.trimmed();
    // A blank nickname removes the entry instead of storing an empty one, so clearing the field
    // brings back the absence of a nickname.
    if (trimmed.isEmpty())
        m_nicknames.erase(device_id.toStdString());
    else
        m_nicknames[device_id.toStdString()] = trimmed.toStdString();
    // Written before the lists are told: they read the names from the file when they refresh.
    saveNow();
    // Without a context there is no host to notify, but the name has already been saved.
    if (context()) context()->host.notify(state::mask_devices);
}

}  // namespace vellumtide::desktop::shell
