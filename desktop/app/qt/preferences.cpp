/*
 * Holds the application's settings as properties for QML and writes changes back to the data
 * folder. `useDataFolder` has to come first: construction loads the record, fills the properties
 * and only then connects the reactions. From there a changed property runs its reaction, which
 * applies the value where a service needs telling and calls `save` or `saveNow`. Both build a
 * whole record in `toSettings` but name the fields this object touched, so that other writers'
 * fields can be kept. Changes made elsewhere come back through `reloadFromSettings`.
 */
#include "qt/preferences.hpp"

#include "hotkeys/hotkey_text.hpp"

#include "clipboard/suggestion.hpp"
#include "clipboard/watcher.hpp"
#include "files/send_to.hpp"
#include "folder_sync/folder_sync.hpp"
#include "i18n.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "bridge/prefs.hpp"
#include "audio/sound.hpp"
#include "local_api/local_api.hpp"
#include "obs/obs_settings.hpp"
#include "recordings/received_recordings.hpp"
#include "threads.hpp"
#include "qt/engine_parts.hpp"
#include "logging.hpp"
#include "qt/appsupport.hpp"
#include "qt/store_writes.hpp"
#include "qt/thread_handle.hpp"
#include "startup.hpp"
#include "updater/service.hpp"
#include "updater/updater.hpp"

#include "vellumtide/core/node/requests/timeline_changes.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/windows/data_protection.hpp"
#include "vellumtide/windows/registry.hpp"

#include <QDateTime>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QDir>
#include <QStandardPaths>


#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace vellumtide::desktop::qt {

namespace {

namespace pw = platform::windows;

constexpr std::string_view log_target = "vellumtide_desktop::bridge::prefs";
constexpr std::string_view token_file_name = "api-token.json";
constexpr std::uint32_t timeline_max_entries = 5000;

// Unset means there is nowhere to load from or save to: objects then start from default settings,
// and both save methods return at once.
std::optional<std::filesystem::path>& data_folder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

/// The record this process holds of the data folder's settings, which every save here keeps current.
std::shared_ptr<const settings::Live>& live_record() {
    static std::shared_ptr<const settings::Live> record;
    return record;
}

/// The objects that exist; all live on the GUI thread.
std::vector<Preferences*>& live_preferences() {
    // `begin` adds an object and its destructor takes it out, which keeps `reloadAll` from calling
    // one that is gone.
    static std::vector<Preferences*> live;
    return live;
}

// None when no registry folder can be found; callers then leave the login entry alone and go by
// the stored choice.
std::optional<pw::Registry> user_registry() {
    auto folder = pw::default_registry_folder();
    if (!folder) return std::nullopt;
    return pw::Registry(*folder);
}

QString text(const std::string& s) { return QString::fromStdString(s); }

// Any value outside the named cases reads as "bloom", the same fallback `theme_of` uses, so the
// two agree in both directions.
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
    // Both names become Glass, so a property holding "blurry" is saved as glass.
    if (t == u"glass" || t == u"blurry") return settings::ThemeChoice::Glass;
    if (t == u"inkstone") return settings::ThemeChoice::Inkstone;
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

// Unknown text means System, matching the fallback of `mode_text`.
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

/// "nightly" or "stable" as the stored text names it after trimming; none for anything else.
std::optional<QString> channel_of(const QString& stored) {
    // " nightly " gives "nightly", while "Nightly" gives none because the case has to match.
    const QString t = stored.trimmed();
    if (t == u"nightly" || t == u"stable") return t;
    return std::nullopt;
}

// 30 becomes 50 and 120 becomes 100. The result also fits the 8-bit field it is saved in.
int clamp_threshold(int value) { return std::clamp(value, 50, 100); }
int clamp_step(int value) { return std::clamp(value, 0, 6); }
// 0, -1 and 70000 all become the default port, so the cast to 16 bits in `toSettings` can't wrap.
int port_or_default(int value) {
    return value >= 1 && value <= 65535 ? value : Preferences::default_local_api_port;
}

// Tries the documents folder, then the data folder, and last a relative path, so the answer is
// never empty.
QString default_recordings_folder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty()) return QDir(documents).filePath(QStringLiteral("Vellumtide Recordings"));
    if (data_folder()) return text((*data_folder() / "recordings").string());
    return QStringLiteral("recordings");
}

// The map keys are what QML reads from a row, so renaming one breaks the views without a compile
// error. `automationRules` is only this copy; the typed list in `m_automation_rules` is what gets
// saved.
QVariantList automation_rows(const std::vector<settings::AutomationRule>& rules) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(rules.size()));
    for (const auto& r : rules)
        list.append(QVariantMap{{QStringLiteral("id"), text(r.id)},
                                {QStringLiteral("name"), text(r.name)},
                                {QStringLiteral("enabled"), r.enabled},
                                {QStringLiteral("trigger"), text(r.trigger)},
                                {QStringLiteral("actionKind"), text(r.action_kind)},
                                {QStringLiteral("actionArg"), text(r.action_arg)}});
    return list;
}

// Built from `m_folder_sync_rules` whenever that list is replaced, like the automation rows.
QVariantList folder_rule_rows(const std::vector<settings::FolderSyncRule>& rules) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(rules.size()));
    for (const auto& r : rules)
        list.append(QVariantMap{{QStringLiteral("id"), text(r.id)},
                                {QStringLiteral("phoneId"), text(r.phone_id)},
                                {QStringLiteral("phoneFolder"), text(r.phone_folder)},
                                {QStringLiteral("pcFolder"), text(r.pc_folder)},
                                {QStringLiteral("mode"), text(r.mode)},
                                {QStringLiteral("enabled"), r.enabled}});
    return list;
}

/// The phone folder as folder sync takes it: parts trimmed, "" and "." dropped, none with a ".." part.
std::optional<QString> normal_phone_folder(const QString& folder) {
    // None means the path was refused. An accepted path may still come back empty, for instance
    // from ".", so callers that need a folder test for that too.
    const auto tidied = folder_sync::normalize_phone_folder(folder.toStdString());
    if (!tidied) return std::nullopt;
    return QString::fromStdString(*tidied);
}

/// A fresh rule id: `prefix`, "-" and the time in milliseconds, counted up past the ids in use.
template <typename Rule>
std::string fresh_id(std::string_view prefix, const std::vector<Rule>& rules) {
    std::set<std::string> taken;
    for (const auto& r : rules) taken.insert(r.id);
    // A clock set before 1970 counts from 0, so no minus sign enters the id. If
    // "sync-1700000000000" is taken, the next try is "sync-1700000000001"; two rules added in the
    // same millisecond therefore stay distinct.
    auto n = std::max<qint64>(QDateTime::currentMSecsSinceEpoch(), 0);
    for (;; ++n) {
        std::string id = std::string(prefix) + "-" + std::to_string(n);
        if (!taken.contains(id)) return id;
    }
}

}  // namespace

// An empty folder switches persistence off for objects created afterwards and for later saves.
// Call it before the first `Preferences` is made, since `begin` loads from this folder once.
void Preferences::useDataFolder(std::filesystem::path folder, std::shared_ptr<const settings::Live> record) {
    if (folder.empty()) {
        data_folder().reset();
        live_record().reset();
        return;
    }
    // A record of another folder would show the wrong settings on reload, so it is replaced. This
    // has to happen before `folder` is moved from.
    if (!record || record->data_dir() != folder) record = std::make_shared<const settings::Live>(folder);
    data_folder() = std::move(folder);
    live_record() = std::move(record);
}

Preferences::Preferences(QObject* parent) : QObject(parent) { begin(); }

Preferences::Preferences(DesktopContext context, QObject* parent, std::shared_ptr<hotkeys::Keys> hotkeys)
    : QObject(parent), m_hotkeys(std::move(hotkeys)) {
    // The context must be in place before `begin`, which uses it to listen for settings changed
    // elsewhere.
    m_context.emplace(std::move(context));
    begin();
}

Preferences* Preferences::create(QQmlEngine*, QJSEngine* js) {
    // Without a context the object still loads and saves settings, but it has no node and no
    // change listener, and reactions that need the host skip that part.
    if (const auto context = part_of<const DesktopContext>(js, context_part))
        return new Preferences(*context, nullptr, part_of<hotkeys::Keys>(js, hotkeys::qml_part));
    return new Preferences();
}

// The order matters: load, fill, connect, then the hotkeys. Connecting before `fill` would make
// loading look like a series of user changes and save each of them.
void Preferences::begin() {
    live_preferences().push_back(this);
    m_loaded = data_folder() ? settings::load(*data_folder()) : settings::Settings{};
    fill(m_loaded);
    if (data_folder()) recordings::configure(m_loaded);
    // Connected only now: filling the object reacts to nothing and saves nothing.
    connectReactions();
    configureHotkeys();
    // Other parts of the program write single fields (the core host's walkthrough mark, the palette's hotkey).
    if (m_context) {
        (void)bridge::listen(m_context->host, state::mask_settings, QtThreadHandle(this),
                             [](QObject& object) { static_cast<Preferences&>(object).reloadFromSettings(); });
    }
}

Preferences::~Preferences() { std::erase(live_preferences(), this); }

// Passes all four hotkeys together, so changing one hands over the other three again as they
// stand. Without a hotkeys part it does nothing.
void Preferences::configureHotkeys() const {
    if (!m_hotkeys) return;
    m_hotkeys->configure(m_state.continuityPhotoHotkey.toStdString(), m_state.continuityScanHotkey.toStdString(),
                         m_state.commandPaletteHotkey.toStdString(), m_state.shelfHotkey.toStdString());
}

// Must run on the GUI thread, where the objects live.
void Preferences::reloadAll() {
    for (Preferences* p : live_preferences()) p->reloadFromSettings();
}

// Goes through the setters for most fields and writes directly to those that have no property. A
// new setting needs a line here and one in `toSettings`; with only the second, the property's
// initial value would be saved over the stored one.
void Preferences::fill(const settings::Settings& s) {
    setTheme(theme_text(s.theme));
    setSeed(text(s.seed));
    setColorMode(mode_text(s.color_mode));
    setAmoled(s.amoled);
    setBackdrop(s.backdrop);
    setCombMotion(s.comb_motion);
    setCloseToTray(s.close_to_tray);
    setAutoClipboard(s.auto_clipboard);
    setClipboardHistory(s.clipboard_history);
    setSuggestClipboardActions(s.suggest_clipboard_actions);
    setAutoCopyOtp(s.auto_copy_otp);
    setPauseMediaOnCall(s.pause_media_on_call);
    setMuteWhileWatched(s.mute_while_watched);
    setLanguage(text(s.language));
    setSyncDnd(s.sync_dnd);
    setSendToMenu(s.send_to_menu);
    const auto registry = user_registry();
    const bool starts = registry ? startup::resolve_setting(s.start_with_windows, *registry)
                                 : s.start_with_windows.value_or(false);
    // The stored choice is kept apart from the switch's shown state. A choice that was never made
    // stays unset through later saves, until the switch is changed.
    m_state.startChoice = s.start_with_windows;
    setStartWithWindows(starts);
    setAutoUpdate(s.auto_update);
    setInstallUpdates(s.install_updates);
    setUpdateChannel(channel_of(text(s.update_channel)).value_or(QStringLiteral("stable")));
    setBatteryAlerts(s.battery_alerts);
    // Shown as it is used: a threshold outside 50..100 works as its nearest end.
    setBatteryFullThreshold(clamp_threshold(s.battery_full_threshold));
    // Keeps the choice itself, while the property below shows a usable path. The default path is
    // thus displayed without being written to the settings as if it had been chosen.
    m_state.chosenRecordingsFolder = s.recordings_folder;
    setRecordingsFolder(s.recordings_folder && !s.recordings_folder->empty() ? text(*s.recordings_folder)
                                                                             : default_recordings_folder());
    setRecordingsFolderIsDefault(!s.recordings_folder.has_value());
    setRecordingsFormat(format_text(s.recordings_format));
    // The stored number is unsigned and the property is an int: 4294967295 is shown as 2147483647
    // instead of turning negative.
    setTimelineRetentionDays(static_cast<int>(
        std::min<std::uint32_t>(s.timeline_retention_days, std::numeric_limits<std::int32_t>::max())));
    setContinuityPhotoHotkey(text(s.continuity_photo_hotkey));
    setContinuityScanHotkey(text(s.continuity_scan_hotkey));
    setCommandPaletteHotkey(text(s.command_palette_hotkey));
    setShelfHotkey(text(s.shelf_hotkey));
    setLocalApiEnabled(s.local_api_enabled);
    // Port 0 is no port: it reads as the default, which is what a save writes for it.
    setLocalApiPort(port_or_default(s.local_api_port));
    setLocalApiTokenPath(data_folder() ? text((*data_folder() / token_file_name).string()) : QString());
    setClipboardAutoCopyReceivedFiles(s.clipboard_auto_copy_received_files);
    setOpenSharedFiles(s.open_shared_files);
    setFlowFollowClipboard(s.flow_follow_clipboard);
    setVellumIsland(s.vellum_island);
    setVellumIslandCalls(s.vellum_island_calls);
    setVellumIslandTransfers(s.vellum_island_transfers);
    setVellumIslandMedia(s.vellum_island_media);
    setVellumIslandNotifications(s.vellum_island_notifications);
    setStreamPcAudioToPhone(s.stream_pc_audio_to_phone);
    setSharePcStorage(s.share_pc_storage);
    setForwardPcNotificationsToPhone(s.forward_pc_notifications_to_phone);
    setAwayMode(s.away_mode);
    setStartAtLogin(starts);
    setWalkthroughCompleted(s.walkthrough_completed);
    setWalkthroughStep(clamp_step(s.walkthrough_step));
    setWhatsNewDismissed(s.whats_new_dismissed);
    setHiveInviteDismissed(s.hive_invite_dismissed);
    // The typed list is set before its rows are built from it.
    m_folder_sync_rules = s.folder_sync_rules;
    assign(m_state.folderSyncRules, folder_rule_rows(m_folder_sync_rules), &Preferences::folderSyncRulesChanged);
    m_automation_rules = s.automation_rules;
    assign(m_state.automationRules, automation_rows(m_automation_rules), &Preferences::automationRulesChanged);
    m_nicknames = s.device_nicknames;
    // A stored port of 0 is replaced by 4455, and the next save writes that value.
    m_obs_port = s.obs_port == 0 ? std::uint16_t{4455} : s.obs_port;
    m_obs_password = s.obs_password;
    // The stored geometry is held apart from the window properties, and `toSettings` reads only
    // these copies. A window property that QML changes is therefore not saved until
    // `saveWindowGeometry` is called.
    m_stored_window_screen = s.window_screen;
    m_stored_window_x = s.window_x;
    m_stored_window_y = s.window_y;
    m_stored_window_width = s.window_width;
    m_stored_window_height = s.window_height;
    m_stored_window_maximized = s.window_maximized;
    setWindowScreen(text(s.window_screen.value_or(std::string())));
    setHasWindowPosition(s.window_x.has_value() && s.window_y.has_value());
    setWindowX(s.window_x.value_or(0));
    setWindowY(s.window_y.value_or(0));
    setWindowWidth(static_cast<int>(s.window_width));
    setWindowHeight(static_cast<int>(s.window_height));
    setWindowMaximized(s.window_maximized);
}

// Builds the full record without changing the object, so it can serve saving as well as the merge
// in `reloadFromSettings`. Values that QML may set freely are brought into range on the way out.
settings::Settings Preferences::toSettings() const {
    // Fields no property holds (the webcam's, the microphone's) keep what the file held.
    settings::Settings s = m_loaded;
    const PreferencesState& p = m_state;
    s.theme = theme_of(p.theme);
    s.seed = p.seed.toStdString();
    s.color_mode = mode_of(p.colorMode);
    s.amoled = p.amoled;
    s.backdrop = p.backdrop;
    s.comb_motion = p.combMotion;
    s.close_to_tray = p.closeToTray;
    s.auto_clipboard = p.autoClipboard;
    s.clipboard_history = p.clipboardHistory;
    s.suggest_clipboard_actions = p.suggestClipboardActions;
    s.auto_copy_otp = p.autoCopyOtp;
    s.pause_media_on_call = p.pauseMediaOnCall;
    s.language = p.language.toStdString();
    s.mute_while_watched = p.muteWhileWatched;
    s.sync_dnd = p.syncDnd;
    s.send_to_menu = p.sendToMenu;
    s.auto_update = p.autoUpdate;
    s.install_updates = p.installUpdates;
    s.update_channel = p.updateChannel.toStdString();
    s.battery_alerts = p.batteryAlerts;
    s.battery_full_threshold = static_cast<std::uint8_t>(clamp_threshold(p.batteryFullThreshold));
    s.device_nicknames = m_nicknames;
    // The choice, not the switch: an unset one is written back as unset.
    s.start_with_windows = p.startChoice;
    s.recordings_folder = p.chosenRecordingsFolder;
    s.recordings_format = settings::parse_recording_format(p.recordingsFormat.toStdString());
    // A negative number of days becomes 0; cast directly, -1 would become 4294967295.
    s.timeline_retention_days = static_cast<std::uint32_t>(std::max(p.timelineRetentionDays, 0));
    s.continuity_photo_hotkey = p.continuityPhotoHotkey.toStdString();
    s.continuity_scan_hotkey = p.continuityScanHotkey.toStdString();
    s.command_palette_hotkey = p.commandPaletteHotkey.toStdString();
    s.shelf_hotkey = p.shelfHotkey.toStdString();
    s.local_api_enabled = p.localApiEnabled;
    s.local_api_port = static_cast<std::uint16_t>(port_or_default(p.localApiPort));
    s.clipboard_auto_copy_received_files = p.clipboardAutoCopyReceivedFiles;
    s.open_shared_files = p.openSharedFiles;
    s.flow_follow_clipboard = p.flowFollowClipboard;
    s.folder_sync_rules = m_folder_sync_rules;
    s.vellum_island = p.vellumIsland;
    s.vellum_island_calls = p.vellumIslandCalls;
    s.vellum_island_transfers = p.vellumIslandTransfers;
    s.vellum_island_media = p.vellumIslandMedia;
    s.vellum_island_notifications = p.vellumIslandNotifications;
    s.automation_rules = m_automation_rules;
    s.stream_pc_audio_to_phone = p.streamPcAudioToPhone;
    s.share_pc_storage = p.sharePcStorage;
    s.forward_pc_notifications_to_phone = p.forwardPcNotificationsToPhone;
    s.away_mode = p.awayMode;
    s.walkthrough_completed = p.walkthroughCompleted;
    s.walkthrough_step = static_cast<std::uint8_t>(clamp_step(p.walkthroughStep));
    s.whats_new_dismissed = p.whatsNewDismissed;
    s.hive_invite_dismissed = p.hiveInviteDismissed;
    s.obs_port = m_obs_port;
    s.obs_password = m_obs_password;
    s.window_screen = m_stored_window_screen;
    s.window_x = m_stored_window_x;
    s.window_y = m_stored_window_y;
    s.window_width = m_stored_window_width;
    s.window_height = m_stored_window_height;
    s.window_maximized = m_stored_window_maximized;
    return s;
}

// Collects the record on the calling thread and leaves the writing to the background, so a
// reaction doesn't wait for the disk. The returned generation is what `reloadFromSettings` uses to
// tell whether this save is still on its way.
void Preferences::save() {
    if (!data_folder()) return;
    bridge::prefs::Snapshot snapshot{toSettings(), {}};
    // Added to the set, never replacing it. After a reload `m_loaded` can already contain a value
    // changed here, so the comparison alone would no longer name a field whose save is still
    // pending.
    m_touched |= settings::differing_fields(snapshot.record, m_loaded);
    snapshot.fields = m_touched;
    m_saved_generation = bridge::prefs::save_in_background(*data_folder(), std::move(snapshot));
    refreshLocalApi();
}

// For callers whose next step depends on the file being written, such as telling the device lists
// to refresh. It runs on the calling thread and should stay rare there.
void Preferences::saveNow() {
    if (!data_folder()) return;
    bridge::prefs::Snapshot snapshot{toSettings(), {}};
    m_touched |= settings::differing_fields(snapshot.record, m_loaded);
    snapshot.fields = m_touched;
    // A generation of its own, so a background save taken earlier never lands over this one.
    m_saved_generation = bridge::prefs::next_generation();
    bridge::prefs::save_settings(m_saved_generation, *data_folder(), snapshot);
    refreshLocalApi();
}

void Preferences::refreshLocalApi() {
    // The server follows the saved switch and port, and writes its token file again when it went missing.
    if (const auto api = part_of<local_api::LocalApi>(qmlEngine(this), local_api::qml_part)) api->refresh_soon();
}

// Called once, at the end of loading. Reactions fall into two groups: those that only save,
// because readers pick the value up from the saved record, and those that also pass it on to a
// running service.
void Preferences::connectReactions() {
    // The object is also the connection's context, so the reactions end with it and capturing
    // `this` is sound.
    const auto on = [this](auto signal, auto reaction) { connect(this, signal, this, reaction); };
    const auto save_only = [this] { save(); };
    for (auto signal : {&Preferences::themeChanged, &Preferences::seedChanged, &Preferences::colorModeChanged,
                        &Preferences::amoledChanged, &Preferences::backdropChanged, &Preferences::combMotionChanged,
                        &Preferences::closeToTrayChanged})
        on(signal, save_only);
    // The services below read the settings as this process last saved them (`settings::Live`), so the save is
    // what applies the value: clipboard, suggestions, one-time codes, media, do-not-disturb, updates,
    // battery alerts and their threshold, received files, sharing and notice forwarding.
    for (auto signal :
         {&Preferences::autoClipboardChanged, &Preferences::autoCopyOtpChanged,
          &Preferences::muteWhileWatchedChanged, &Preferences::pauseMediaOnCallChanged, &Preferences::syncDndChanged,
          &Preferences::batteryAlertsChanged, &Preferences::batteryFullThresholdChanged,
          &Preferences::clipboardAutoCopyReceivedFilesChanged, &Preferences::openSharedFilesChanged,
          &Preferences::flowFollowClipboardChanged, &Preferences::sharePcStorageChanged,
          &Preferences::forwardPcNotificationsToPhoneChanged})
        on(signal, save_only);
    // A recording that arrives while the save is still on its way takes the new format already.
    on(&Preferences::recordingsFormatChanged, [this] {
        recordings::set_format(settings::parse_recording_format(m_state.recordingsFormat.toStdString()));
        save();
    });
    // This PC's sound to a phone starts and stops with the switch at once.
    on(&Preferences::streamPcAudioToPhoneChanged, [this] {
        // The saving and the sound are separate steps: where no sound part exists, the switch is
        // still remembered.
        save();
        if (const auto sound = part_of<audio::Sound>(qmlEngine(this), audio::qml_part))
            sound->set_stream_enabled(m_state.streamPcAudioToPhone);
    });
    // The automatic updater reads its two flags at its next step.
    for (auto signal : {&Preferences::autoUpdateChanged, &Preferences::installUpdatesChanged}) {
        on(signal, [this] {
            save();
            updater::set_auto_flags(m_state.autoUpdate, m_state.installUpdates);
        });
    }
    // The file manager's entries are files of their own: switched at once.
    on(&Preferences::sendToMenuChanged, [this] {
        save();
        files::send_to::set_enabled(m_state.sendToMenu);
    });
    // The history's store keeps a switch of its own, which the next clip reads: set at once.
    on(&Preferences::clipboardHistoryChanged, [this] {
        save();
        // Needs the host; an object made without a context saves the switch and leaves the
        // history's own one as it is.
        if (m_context) clipboard::set_history_enabled(m_context->host, m_state.clipboardHistory);
    });
    on(&Preferences::suggestClipboardActionsChanged, [this] {
        save();
        clip_suggestion::set_suggest_actions(m_state.suggestClipboardActions);
    });
    on(&Preferences::languageChanged, [this] {
        // The translations change first, and the code is saved afterwards for the next start.
        i18n::install(m_state.language.toStdString());
        save();
    });
    on(&Preferences::updateChannelChanged, [this] {
        // Only the two channels are taken; any other text is left unsaved.
        if (!channel_of(m_state.updateChannel)) return;
        // The updater follows the new channel at once, and looks again when it changed.
        if (const auto channel = updater::parse_channel(m_state.updateChannel.toStdString()))
            updater::set_channel(*channel == updater::UpdateChannel::Nightly);
        save();
    });
    // Two properties stand for one setting. Turning `startWithWindows` on sets `startAtLogin`,
    // whose reaction sets `startWithWindows` again; this ends there only as long as a setter given
    // its present value emits nothing.
    on(&Preferences::startWithWindowsChanged, [this] {
        const bool on_login = m_state.startWithWindows;
        setStartAtLogin(on_login);
        // From here on the choice counts as made, and saves write it as true or false instead of
        // unset.
        m_state.startChoice = on_login;
        if (const auto registry = user_registry()) startup::set_enabled(*registry, on_login);
        save();
    });
    // Saves nothing itself: the other property's reaction does the registry entry and the save.
    on(&Preferences::startAtLoginChanged, [this] { setStartWithWindows(m_state.startAtLogin); });
    on(&Preferences::timelineRetentionDaysChanged, [this] {
        // Without a running node the new limit is only saved.
        if (auto node = m_context ? m_context->node() : nullptr) {
            // The limits prune the store at once: written off the GUI thread.
            const auto days = static_cast<std::uint32_t>(std::max(m_state.timelineRetentionDays, 0));
            // Through the node, so the timeline's views follow what the new limit pruned.
            write_off_gui<Preferences>(
                m_context->host, QtThreadHandle(this),
                [node = std::move(node), days] {
                    if (auto pruned = core::node::requests::set_timeline_limits(*node, days, timeline_max_entries);
                        !pruned)
                        logging::log(log_target, logging::Level::Warn, "can't apply the timeline's retention",
                                     {{"error", pruned.error().message()}});
                },
                [](Preferences&) {});
        }
        save();
    });
    for (auto signal : {&Preferences::continuityPhotoHotkeyChanged, &Preferences::continuityScanHotkeyChanged,
                        &Preferences::commandPaletteHotkeyChanged, &Preferences::shelfHotkeyChanged})
        on(signal, [this] {
            // Applied before the save, so the new key combination doesn't wait for the settings to
            // be written.
            configureHotkeys();
            save();
        });
    const auto local_api = [this] {
        // The path is worked out again on each change, and is empty while there is no data folder.
        setLocalApiTokenPath(data_folder() ? text((*data_folder() / token_file_name).string()) : QString());
        // Written at once: the local API reads its port and switch from the file.
        saveNow();
        save();
    };
    on(&Preferences::localApiEnabledChanged, local_api);
    on(&Preferences::localApiPortChanged, local_api);
    for (auto signal : {&Preferences::vellumIslandChanged, &Preferences::vellumIslandCallsChanged,
                        &Preferences::vellumIslandTransfersChanged, &Preferences::vellumIslandMediaChanged,
                        &Preferences::vellumIslandNotificationsChanged})
        on(signal, save_only);
    on(&Preferences::awayModeChanged, [this] {
        // The node is told directly, so the mode takes effect without waiting for the save.
        // Without a node the value is only stored.
        if (auto node = m_context ? m_context->node() : nullptr) node->set_away_mode(m_state.awayMode);
        save();
    });
    on(&Preferences::walkthroughCompletedChanged, save_only);
    on(&Preferences::walkthroughStepChanged, [this] {
        // A step of 9 is set back to 6, which runs this reaction a second time; that run finds 6
        // already in range and saves. An out-of-range step is thus never saved by its own change.
        const int clamped = clamp_step(m_state.walkthroughStep);
        if (clamped != m_state.walkthroughStep)
            setWalkthroughStep(clamped);  // its own reaction saves
        else
            save();
    });
    on(&Preferences::whatsNewDismissedChanged, save_only);
    on(&Preferences::hiveInviteDismissedChanged, save_only);
}

// Takes over what other parts of the program wrote, for the few properties they are expected to
// change while this object lives. Does nothing until `useDataFolder` has named a folder.
void Preferences::reloadFromSettings() {
    if (!data_folder() || !live_record()) return;
    // The record in memory, never the file: every save of this process reaches it, and reading it neither
    // touches the disk nor waits for a save.
    settings::Settings s = *live_record()->snapshot();
    // A change of this object still on its way to the file is not in the record yet: it stays as it is.
    const auto pending = bridge::prefs::unwritten(*data_folder(), m_touched, m_saved_generation);
    // Without this, a notice about someone else's field would set a property just changed here
    // back to its older saved value. The object's own pending fields are laid over the copy, and
    // the other fields come from the record.
    if (pending.any()) settings::copy_fields(toSettings(), s, pending);
    // What others wrote is now what this object knows of the file.
    m_loaded = s;
    // `m_loaded` has to be current before these setters run, because a value that differs fires
    // its reaction, and the save in it compares against `m_loaded`.
    setTheme(theme_text(s.theme));
    setColorMode(mode_text(s.color_mode));
    setWalkthroughStep(clamp_step(s.walkthrough_step));
    setWalkthroughCompleted(s.walkthrough_completed);
    setWhatsNewDismissed(s.whats_new_dismissed);
    setCommandPaletteHotkey(text(s.command_palette_hotkey));
}

// The setters save by themselves when a value changes; the last call also covers the case where
// both already had these values.
void Preferences::restartWalkthrough() {
    setWalkthroughStep(0);
    setWalkthroughCompleted(false);
    save();
}

// Names are written in their own language, so they can be recognised whatever language is active.
// The code is what the `language` property takes.
QVariantList Preferences::languages() const {
    const auto language = [](const char* code, const char* name) {
        return QVariantMap{{QStringLiteral("code"), QString::fromUtf8(code)}, {QStringLiteral("name"), QString::fromUtf8(name)}};
    };
    return {language("en", "English"), language("de", "Deutsch"), language("zh_CN", "简体中文"),
            language("tr", "Türkçe")};
}

// The one way window geometry reaches the file. Sizes are limited to the allowed range first, and
// the stored copies are set before the save, since `toSettings` reads those and not the
// properties.
void Preferences::saveWindowGeometry(const QString& screen, bool has_position, int x, int y, int width, int height,
                                     bool maximized) {
    const QString kept_screen = screen.trimmed();
    const int w = std::clamp(width, min_window_width, max_window_width);
    const int h = std::clamp(height, min_window_height, max_window_height);
    // A blank screen name is stored as no screen at all, so loading gives an empty name again.
    m_stored_window_screen = kept_screen.isEmpty() ? std::nullopt : std::optional(kept_screen.toStdString());
    // Both coordinates are stored or neither is, which is the condition `fill` uses for
    // `hasWindowPosition`.
    m_stored_window_x = has_position ? std::optional(x) : std::nullopt;
    m_stored_window_y = has_position ? std::optional(y) : std::nullopt;
    m_stored_window_width = static_cast<std::uint32_t>(w);
    m_stored_window_height = static_cast<std::uint32_t>(h);
    m_stored_window_maximized = maximized;
    setWindowScreen(kept_screen);
    setHasWindowPosition(has_position);
    // Without a position the x and y properties keep their last values, so readers have to look at
    // `hasWindowPosition` first.
    if (has_position) {
        setWindowX(x);
        setWindowY(y);
    }
    setWindowWidth(w);
    setWindowHeight(h);
    setWindowMaximized(maximized);
    saveNow();
}

int Preferences::obsPort() const { return m_obs_port; }

// Tells only that a password is stored; the sealed text itself is not handed to QML here.
bool Preferences::obsHasPassword() const { return m_obs_password.has_value(); }

// The port and the password change independently. A port outside 1024 to 65535, such as 80, is
// ignored and the earlier one stays, while the password is still handled and the rest saved.
void Preferences::saveObs(int port, const QString& password, bool replace_password) {
    if (port >= 1024 && port <= 65535) m_obs_port = static_cast<std::uint16_t>(port);
    // Without the flag the stored password is left alone, so a form can save a new port without
    // knowing it. With the flag, an empty password removes the stored one.
    if (replace_password) {
        // Cleared first: if sealing fails below, no password remains, rather than the old one
        // passing for the new.
        m_obs_password.reset();
        if (!password.isEmpty()) {
            // Never kept in clear: sealed with this user's key, so the settings file alone does not give it away.
            const QByteArray plain = password.toUtf8();
            const auto folder = pw::default_user_key_folder();
            auto protector = folder ? pw::UserKeyProtector::open(*folder)
                                    : std::expected<std::shared_ptr<const pw::UserKeyProtector>, platform::ProtectError>(
                                          std::unexpected(platform::ProtectError{"no key folder"}));
            // The sealed bytes are binary, and base64 makes them text for the settings' string
            // field. A missing key folder, a key that can't be opened and a failed sealing all end
            // in the one warning below.
            if (protector) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(plain.constData());
                if (auto sealed = (*protector)->protect({bytes, static_cast<std::size_t>(plain.size())}))
                    m_obs_password = platform::encoding::base64::encode(*sealed);
            }
            if (!m_obs_password) logging::log(log_target, logging::Level::Warn, "can't seal the OBS password");
        }
    }
    save();
}

// The thread gets its own copy of the folder and nothing of this object, so it may outlast the
// window that started it. The outcome, good or bad, is shown as a toast; only a failure to start
// the thread goes to the log.
void Preferences::testObs() {
    if (!data_folder()) return;
    // The exchange blocks for up to a few seconds: never on this thread.
    auto started = threads::spawn_named("obs-test", [folder = *data_folder()] {
        // The port or password just saved is the one tested.
        bridge::prefs::wait_for_saves();
        const auto tested = obs::request_with_settings(
            folder, "GetVersion", [](std::string_view context, std::string_view text) { return i18n::tr(context, text); });
        bridge::app::toast(tested ? appsupport::translate("Prefs", "Connected to OBS.") : tested.error());
    });
    if (!started) logging::log(log_target, logging::Level::Warn, "can't test the OBS connection", {{"error", started.error().message()}});
}

// A URL that names no folder changes nothing. The choice is stored before the save, which reads it
// from `m_state`, and recordings are given the folder directly without waiting for the file.
void Preferences::chooseRecordingsFolder(const QString& url) {
    const auto folder = bridge::prefs::folder_from_url(url);
    if (!folder) return;
    m_state.chosenRecordingsFolder = folder->toStdString();
    setRecordingsFolder(*folder);
    setRecordingsFolderIsDefault(false);
    recordings::set_folder(m_state.chosenRecordingsFolder);
    save();
}

// Removes the choice instead of storing the default path, so the folder goes on following whatever
// the default is at the next load.
void Preferences::resetRecordingsFolder() {
    m_state.chosenRecordingsFolder.reset();
    setRecordingsFolder(default_recordings_folder());
    setRecordingsFolderIsDefault(true);
    recordings::set_folder(std::nullopt);
    save();
}

// Trims and tidies the input, and returns without a word when a part is missing, the phone folder
// is refused or the same rule already exists. A new rule starts enabled.
void Preferences::addFolderSyncRule(const QString& device_id, const QString& phone_folder, const QString& pc_folder,
                                    bool two_way) {
    const QUrl url(pc_folder);
    const QString pc = (url.isLocalFile() && !url.toLocalFile().isEmpty() ? url.toLocalFile() : pc_folder).trimmed();
    const auto phone = normal_phone_folder(phone_folder);
    const QString device = device_id.trimmed();
    if (!phone || phone->isEmpty() || pc.isEmpty() || device.isEmpty()) return;
    auto rules = m_folder_sync_rules;
    // The direction is not compared: the same phone, phone folder and PC folder can't be added a
    // second time as a two-way rule.
    for (const auto& r : rules)
        if (r.phone_id == device.toStdString() && r.phone_folder == phone->toStdString() &&
            r.pc_folder == pc.toStdString())
            return;
    rules.push_back(settings::FolderSyncRule{fresh_id("sync", rules), device.toStdString(), phone->toStdString(),
                                             pc.toStdString(), two_way ? "two_way" : "one_way_phone_to_pc", true});
    setFolderSyncRules(std::move(rules));
}

// The start of the phone's path picks the local place and its last part the name: "DCIM/Camera"
// suggests "Phone Camera" in the pictures folder. Anything unrecognised goes to the documents
// folder. Only a path is returned; no folder is created.
QString Preferences::suggestedSyncFolder(const QString& phone_folder) const {
    const auto phone = normal_phone_folder(phone_folder);
    if (!phone) return {};
    const QString lower = phone->toLower();
    auto place = QStandardPaths::DocumentsLocation;
    if (lower.startsWith(u"dcim") || lower.startsWith(u"pictures"))
        place = QStandardPaths::PicturesLocation;
    else if (lower.startsWith(u"music"))
        place = QStandardPaths::MusicLocation;
    else if (lower.startsWith(u"movies"))
        place = QStandardPaths::MoviesLocation;
    const QString base = QStandardPaths::writableLocation(place);
    if (base.isEmpty()) return {};
    const QString last = phone->section(u'/', -1);
    return QDir(base).filePath(QStringLiteral("Phone ") + last);
}

// An empty string means the URL names no usable folder.
QString Preferences::localFolder(const QString& url) const {
    return bridge::prefs::folder_from_url(url).value_or(QString());
}

// Works on a copy and hands it to `setFolderSyncRules`, so the typed list, the rows and the file
// change together. An unknown id leaves the list as it was.
void Preferences::removeFolderSyncRule(const QString& rule_id) {
    auto rules = m_folder_sync_rules;
    std::erase_if(rules, [id = rule_id.toStdString()](const auto& r) { return r.id == id; });
    setFolderSyncRules(std::move(rules));
}

// An id that is no longer in the list, perhaps from a row removed meanwhile, changes no rule.
void Preferences::setFolderSyncRuleEnabled(const QString& rule_id, bool enabled) {
    auto rules = m_folder_sync_rules;
    const auto it = std::ranges::find(rules, rule_id.toStdString(), &settings::FolderSyncRule::id);
    if (it != rules.end()) it->enabled = enabled;
    setFolderSyncRules(std::move(rules));
}

void Preferences::syncFoldersNow() {
    const auto sync = part_of<folder_sync::Feature>(qmlEngine(this), folder_sync::qml_part);
    if (!sync) {
        bridge::app::toast(appsupport::translate("Prefs", "Folder sync isn't part of this build."));
        return;
    }
    // The callbacks capture nothing, so a sync that finishes after this object is gone can still
    // report its result.
    sync->sync_now([](const folder_sync::SyncSummary& summary) {
        bridge::app::toast(folder_sync::notice_text(summary, [](std::string_view where, std::string_view text) {
            return appsupport::translate(where, text);
        }));
    });
}

// The single path for changing the rules: it replaces the typed list, rebuilds the rows QML shows
// and saves. Setting `m_folder_sync_rules` alone would leave the views showing old rows.
void Preferences::setFolderSyncRules(std::vector<settings::FolderSyncRule> rules) {
    m_folder_sync_rules = std::move(rules);
    assign(m_state.folderSyncRules, folder_rule_rows(m_folder_sync_rules), &Preferences::folderSyncRulesChanged);
    save();
}

// Needs a trigger and an action; the parameter may be empty. Unlike folder rules, equal automation
// rules are not refused, and their ids keep them apart.
void Preferences::addAutomationRule(const QString& trigger, const QString& action, const QString& param) {
    const std::string t = trigger.trimmed().toStdString();
    const std::string a = action.trimmed().toStdString();
    if (t.empty() || a.empty()) return;
    auto rules = m_automation_rules;
    // The name is made from the two keys, so trigger "a" and action "b" give "a → b".
    rules.push_back(settings::AutomationRule{fresh_id("auto", rules), t + " \u2192 " + a, true, t, a,
                                             param.trimmed().toStdString()});
    setAutomationRules(std::move(rules));
}

void Preferences::removeAutomationRule(const QString& rule_id) {
    auto rules = m_automation_rules;
    std::erase_if(rules, [id = rule_id.toStdString()](const auto& r) { return r.id == id; });
    setAutomationRules(std::move(rules));
}

// Follows `setFolderSyncRuleEnabled`: an unknown id changes nothing in the list.
void Preferences::setAutomationRuleEnabled(const QString& rule_id, bool enabled) {
    auto rules = m_automation_rules;
    const auto it = std::ranges::find(rules, rule_id.toStdString(), &settings::AutomationRule::id);
    if (it != rules.end()) it->enabled = enabled;
    setAutomationRules(std::move(rules));
}

// Counterpart of `setFolderSyncRules`; the typed list has to be in place before the rows and the
// save, which both read it.
void Preferences::setAutomationRules(std::vector<settings::AutomationRule> rules) {
    m_automation_rules = std::move(rules);
    assign(m_state.automationRules, automation_rows(m_automation_rules), &Preferences::automationRulesChanged);
    save();
}

// An empty result means there is no nickname. A stored name of blanks only counts as none, while
// others are returned exactly as stored.
QString Preferences::nicknameOf(const QString& device_id) const {
    const auto it = m_nicknames.find(device_id.toStdString());
    if (it == m_nicknames.end() || QString::fromStdString(it->second).trimmed().isEmpty()) return {};
    return text(it->second);
}

// A blank name removes the entry, so "  " clears a nickname instead of storing an empty one.
void Preferences::setNickname(const QString& device_id, const QString& nickname) {
    const QString trimmed = nickname.trimmed();
    if (trimmed.isEmpty())
        m_nicknames.erase(device_id.toStdString());
    else
        m_nicknames[device_id.toStdString()] = trimmed.toStdString();
    // Written before the lists are told: they read the names from the file when they refresh.
    saveNow();
    // Without a context there is no host to tell, and the name is only saved.
    if (m_context) m_context->host.notify(state::mask_devices);
}

}  // namespace vellumtide::desktop::qt
