#pragma once
// `Preferences`: every desktop setting as a QML property. Values come from the settings file of the data folder
// given at start-up (defaults without one); a change made through a property is applied to the running service
// that uses it and then saved in the background, newest snapshot last. Setters only compare and store: every
// further step is a reaction connected to the property's change signal once the object is filled.

#include "context.hpp"
#include "settings.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::hotkeys {
class Keys;
}

namespace vellumtide::desktop::qt {

/// One field per property, in the properties' order, and the two choices kept apart from what QML sees.
struct PreferencesState {
    QString theme = QStringLiteral("bloom");
    QString seed = QStringLiteral("wallpaper");
    QString colorMode = QStringLiteral("system");
    bool amoled = false;
    bool backdrop = true;
    bool combMotion = true;
    bool closeToTray = true;
    bool autoClipboard = true;
    bool clipboardHistory = true;
    bool suggestClipboardActions = true;
    bool autoCopyOtp = false;
    bool pauseMediaOnCall = true;
    bool muteWhileWatched = true;
    QString language;
    bool syncDnd = false;
    bool sendToMenu = true;
    bool startWithWindows = false;
    bool autoUpdate = true;
    bool installUpdates = true;
    QString updateChannel = QStringLiteral("stable");
    bool batteryAlerts = true;
    int batteryFullThreshold = 100;
    QString recordingsFolder;
    bool recordingsFolderIsDefault = true;
    QString recordingsFormat = QStringLiteral("m4a");
    int timelineRetentionDays = 90;
    QString continuityPhotoHotkey = QStringLiteral("Ctrl+Alt+C");
    QString continuityScanHotkey = QStringLiteral("Ctrl+Alt+D");
    QString commandPaletteHotkey = QStringLiteral("Ctrl+Alt+Space");
    QString shelfHotkey = QStringLiteral("Ctrl+Alt+S");
    bool localApiEnabled = false;
    int localApiPort = 53320;
    QString localApiTokenPath;
    bool clipboardAutoCopyReceivedFiles = true;
    bool openSharedFiles = false;
    bool flowFollowClipboard = true;
    bool vellumIsland = false;
    bool vellumIslandCalls = true;
    bool vellumIslandTransfers = true;
    bool vellumIslandMedia = true;
    bool vellumIslandNotifications = false;
    bool streamPcAudioToPhone = false;
    bool sharePcStorage = false;
    bool forwardPcNotificationsToPhone = false;
    bool awayMode = false;
    bool startAtLogin = false;
    bool walkthroughCompleted = false;
    int walkthroughStep = 0;
    bool whatsNewDismissed = false;
    bool hiveInviteDismissed = false;
    QVariantList folderSyncRules;
    QVariantList automationRules;
    QString windowScreen;
    bool hasWindowPosition = false;
    int windowX = 0;
    int windowY = 0;
    int windowWidth = 1120;
    int windowHeight = 740;
    bool windowMaximized = false;
    /// The recordings folder the user chose; none while the default one is used.
    std::optional<std::string> chosenRecordingsFolder;
    /// The user's start-at-login choice; none until one was made (the installed copy then starts with the session).
    std::optional<bool> startChoice;
};

class Preferences : public QObject {
    Q_OBJECT
    // ---- properties, in their fixed order (generated from one list; keep the order) ----
    Q_PROPERTY(QString theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(QString seed READ seed WRITE setSeed NOTIFY seedChanged)
    Q_PROPERTY(QString colorMode READ colorMode WRITE setColorMode NOTIFY colorModeChanged)
    Q_PROPERTY(bool amoled READ amoled WRITE setAmoled NOTIFY amoledChanged)
    Q_PROPERTY(bool backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)
    Q_PROPERTY(bool combMotion READ combMotion WRITE setCombMotion NOTIFY combMotionChanged)
    Q_PROPERTY(bool closeToTray READ closeToTray WRITE setCloseToTray NOTIFY closeToTrayChanged)
    Q_PROPERTY(bool autoClipboard READ autoClipboard WRITE setAutoClipboard NOTIFY autoClipboardChanged)
    Q_PROPERTY(bool clipboardHistory READ clipboardHistory WRITE setClipboardHistory NOTIFY clipboardHistoryChanged)
    Q_PROPERTY(bool suggestClipboardActions READ suggestClipboardActions WRITE setSuggestClipboardActions NOTIFY suggestClipboardActionsChanged)
    Q_PROPERTY(bool autoCopyOtp READ autoCopyOtp WRITE setAutoCopyOtp NOTIFY autoCopyOtpChanged)
    Q_PROPERTY(bool pauseMediaOnCall READ pauseMediaOnCall WRITE setPauseMediaOnCall NOTIFY pauseMediaOnCallChanged)
    Q_PROPERTY(bool muteWhileWatched READ muteWhileWatched WRITE setMuteWhileWatched NOTIFY muteWhileWatchedChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool syncDnd READ syncDnd WRITE setSyncDnd NOTIFY syncDndChanged)
    Q_PROPERTY(bool sendToMenu READ sendToMenu WRITE setSendToMenu NOTIFY sendToMenuChanged)
    Q_PROPERTY(bool startWithWindows READ startWithWindows WRITE setStartWithWindows NOTIFY startWithWindowsChanged)
    Q_PROPERTY(bool autoUpdate READ autoUpdate WRITE setAutoUpdate NOTIFY autoUpdateChanged)
    Q_PROPERTY(bool installUpdates READ installUpdates WRITE setInstallUpdates NOTIFY installUpdatesChanged)
    Q_PROPERTY(QString updateChannel READ updateChannel WRITE setUpdateChannel NOTIFY updateChannelChanged)
    Q_PROPERTY(bool batteryAlerts READ batteryAlerts WRITE setBatteryAlerts NOTIFY batteryAlertsChanged)
    Q_PROPERTY(int batteryFullThreshold READ batteryFullThreshold WRITE setBatteryFullThreshold NOTIFY batteryFullThresholdChanged)
    Q_PROPERTY(QString recordingsFolder READ recordingsFolder WRITE setRecordingsFolder NOTIFY recordingsFolderChanged)
    Q_PROPERTY(bool recordingsFolderIsDefault READ recordingsFolderIsDefault WRITE setRecordingsFolderIsDefault NOTIFY recordingsFolderIsDefaultChanged)
    Q_PROPERTY(QString recordingsFormat READ recordingsFormat WRITE setRecordingsFormat NOTIFY recordingsFormatChanged)
    Q_PROPERTY(int timelineRetentionDays READ timelineRetentionDays WRITE setTimelineRetentionDays NOTIFY timelineRetentionDaysChanged)
    Q_PROPERTY(QString continuityPhotoHotkey READ continuityPhotoHotkey WRITE setContinuityPhotoHotkey NOTIFY continuityPhotoHotkeyChanged)
    Q_PROPERTY(QString continuityScanHotkey READ continuityScanHotkey WRITE setContinuityScanHotkey NOTIFY continuityScanHotkeyChanged)
    Q_PROPERTY(QString commandPaletteHotkey READ commandPaletteHotkey WRITE setCommandPaletteHotkey NOTIFY commandPaletteHotkeyChanged)
    Q_PROPERTY(QString shelfHotkey READ shelfHotkey WRITE setShelfHotkey NOTIFY shelfHotkeyChanged)
    Q_PROPERTY(bool localApiEnabled READ localApiEnabled WRITE setLocalApiEnabled NOTIFY localApiEnabledChanged)
    Q_PROPERTY(int localApiPort READ localApiPort WRITE setLocalApiPort NOTIFY localApiPortChanged)
    Q_PROPERTY(QString localApiTokenPath READ localApiTokenPath WRITE setLocalApiTokenPath NOTIFY localApiTokenPathChanged)
    Q_PROPERTY(bool clipboardAutoCopyReceivedFiles READ clipboardAutoCopyReceivedFiles WRITE setClipboardAutoCopyReceivedFiles NOTIFY clipboardAutoCopyReceivedFilesChanged)
    Q_PROPERTY(bool openSharedFiles READ openSharedFiles WRITE setOpenSharedFiles NOTIFY openSharedFilesChanged)
    Q_PROPERTY(bool flowFollowClipboard READ flowFollowClipboard WRITE setFlowFollowClipboard NOTIFY flowFollowClipboardChanged)
    Q_PROPERTY(bool vellumIsland READ vellumIsland WRITE setVellumIsland NOTIFY vellumIslandChanged)
    Q_PROPERTY(bool vellumIslandCalls READ vellumIslandCalls WRITE setVellumIslandCalls NOTIFY vellumIslandCallsChanged)
    Q_PROPERTY(bool vellumIslandTransfers READ vellumIslandTransfers WRITE setVellumIslandTransfers NOTIFY vellumIslandTransfersChanged)
    Q_PROPERTY(bool vellumIslandMedia READ vellumIslandMedia WRITE setVellumIslandMedia NOTIFY vellumIslandMediaChanged)
    Q_PROPERTY(bool vellumIslandNotifications READ vellumIslandNotifications WRITE setVellumIslandNotifications NOTIFY vellumIslandNotificationsChanged)
    Q_PROPERTY(bool streamPcAudioToPhone READ streamPcAudioToPhone WRITE setStreamPcAudioToPhone NOTIFY streamPcAudioToPhoneChanged)
    Q_PROPERTY(bool sharePcStorage READ sharePcStorage WRITE setSharePcStorage NOTIFY sharePcStorageChanged)
    Q_PROPERTY(bool forwardPcNotificationsToPhone READ forwardPcNotificationsToPhone WRITE setForwardPcNotificationsToPhone NOTIFY forwardPcNotificationsToPhoneChanged)
    Q_PROPERTY(bool awayMode READ awayMode WRITE setAwayMode NOTIFY awayModeChanged)
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY startAtLoginChanged)
    Q_PROPERTY(bool walkthroughCompleted READ walkthroughCompleted WRITE setWalkthroughCompleted NOTIFY walkthroughCompletedChanged)
    Q_PROPERTY(int walkthroughStep READ walkthroughStep WRITE setWalkthroughStep NOTIFY walkthroughStepChanged)
    Q_PROPERTY(bool whatsNewDismissed READ whatsNewDismissed WRITE setWhatsNewDismissed NOTIFY whatsNewDismissedChanged)
    Q_PROPERTY(bool hiveInviteDismissed READ hiveInviteDismissed WRITE setHiveInviteDismissed NOTIFY hiveInviteDismissedChanged)
    Q_PROPERTY(QVariantList folderSyncRules READ folderSyncRules NOTIFY folderSyncRulesChanged)
    Q_PROPERTY(QVariantList automationRules READ automationRules NOTIFY automationRulesChanged)
    Q_PROPERTY(QString windowScreen READ windowScreen WRITE setWindowScreen NOTIFY windowScreenChanged)
    Q_PROPERTY(bool hasWindowPosition READ hasWindowPosition WRITE setHasWindowPosition NOTIFY hasWindowPositionChanged)
    Q_PROPERTY(int windowX READ windowX WRITE setWindowX NOTIFY windowXChanged)
    Q_PROPERTY(int windowY READ windowY WRITE setWindowY NOTIFY windowYChanged)
    Q_PROPERTY(int windowWidth READ windowWidth WRITE setWindowWidth NOTIFY windowWidthChanged)
    Q_PROPERTY(int windowHeight READ windowHeight WRITE setWindowHeight NOTIFY windowHeightChanged)
    Q_PROPERTY(bool windowMaximized READ windowMaximized WRITE setWindowMaximized NOTIFY windowMaximizedChanged)

public:
    /// Limits of a stored window size, in device-independent pixels.
    static constexpr int min_window_width = 320;
    static constexpr int max_window_width = 7680;
    static constexpr int min_window_height = 240;
    static constexpr int max_window_height = 4320;
    /// The local API's port when the stored one is not a port.
    static constexpr int default_local_api_port = 53320;

    /// The data folder whose settings file later-made objects read and write; called once at start-up,
    /// on the GUI thread, before the QML engine exists. Without it, or given an empty path, the values live
    /// in memory only.
    /// `record` is the process's record of the folder's settings (`settings::Live`); one is made when none
    /// is given.
    static void useDataFolder(std::filesystem::path folder, std::shared_ptr<const settings::Live> record = nullptr);

    /// The values of the data folder's settings, over no core host: what the core holds is left alone.
    explicit Preferences(QObject* parent = nullptr);
    /// The same, telling the context's core host and node of the values they follow, and reading again what
    /// others write to the settings.
    explicit Preferences(DesktopContext context, QObject* parent = nullptr,
                         std::shared_ptr<hotkeys::Keys> hotkeys = nullptr);
    /// The engine's object, over the context it was handed (`give_part`); over no core host without one.
    static Preferences* create(QQmlEngine* qml, QJSEngine* js);
    ~Preferences() override;

    /// `reloadFromSettings` of every live object, at once; on the GUI thread. For the moment the core is
    /// reported running: what the core wrote to the settings before that is then already taken up.
    static void reloadAll();

    [[nodiscard]] QString theme() const { return m_state.theme; }
    [[nodiscard]] QString seed() const { return m_state.seed; }
    [[nodiscard]] QString colorMode() const { return m_state.colorMode; }
    [[nodiscard]] bool amoled() const { return m_state.amoled; }
    [[nodiscard]] bool backdrop() const { return m_state.backdrop; }
    [[nodiscard]] bool combMotion() const { return m_state.combMotion; }
    [[nodiscard]] bool closeToTray() const { return m_state.closeToTray; }
    [[nodiscard]] bool autoClipboard() const { return m_state.autoClipboard; }
    [[nodiscard]] bool clipboardHistory() const { return m_state.clipboardHistory; }
    [[nodiscard]] bool suggestClipboardActions() const { return m_state.suggestClipboardActions; }
    [[nodiscard]] bool autoCopyOtp() const { return m_state.autoCopyOtp; }
    [[nodiscard]] bool pauseMediaOnCall() const { return m_state.pauseMediaOnCall; }
    [[nodiscard]] bool muteWhileWatched() const { return m_state.muteWhileWatched; }
    [[nodiscard]] QString language() const { return m_state.language; }
    [[nodiscard]] bool syncDnd() const { return m_state.syncDnd; }
    [[nodiscard]] bool sendToMenu() const { return m_state.sendToMenu; }
    [[nodiscard]] bool startWithWindows() const { return m_state.startWithWindows; }
    [[nodiscard]] bool autoUpdate() const { return m_state.autoUpdate; }
    [[nodiscard]] bool installUpdates() const { return m_state.installUpdates; }
    [[nodiscard]] QString updateChannel() const { return m_state.updateChannel; }
    [[nodiscard]] bool batteryAlerts() const { return m_state.batteryAlerts; }
    [[nodiscard]] int batteryFullThreshold() const { return m_state.batteryFullThreshold; }
    [[nodiscard]] QString recordingsFolder() const { return m_state.recordingsFolder; }
    [[nodiscard]] bool recordingsFolderIsDefault() const { return m_state.recordingsFolderIsDefault; }
    [[nodiscard]] QString recordingsFormat() const { return m_state.recordingsFormat; }
    [[nodiscard]] int timelineRetentionDays() const { return m_state.timelineRetentionDays; }
    [[nodiscard]] QString continuityPhotoHotkey() const { return m_state.continuityPhotoHotkey; }
    [[nodiscard]] QString continuityScanHotkey() const { return m_state.continuityScanHotkey; }
    [[nodiscard]] QString commandPaletteHotkey() const { return m_state.commandPaletteHotkey; }
    [[nodiscard]] QString shelfHotkey() const { return m_state.shelfHotkey; }
    [[nodiscard]] bool localApiEnabled() const { return m_state.localApiEnabled; }
    [[nodiscard]] int localApiPort() const { return m_state.localApiPort; }
    [[nodiscard]] QString localApiTokenPath() const { return m_state.localApiTokenPath; }
    [[nodiscard]] bool clipboardAutoCopyReceivedFiles() const { return m_state.clipboardAutoCopyReceivedFiles; }
    [[nodiscard]] bool openSharedFiles() const { return m_state.openSharedFiles; }
    [[nodiscard]] bool flowFollowClipboard() const { return m_state.flowFollowClipboard; }
    [[nodiscard]] bool vellumIsland() const { return m_state.vellumIsland; }
    [[nodiscard]] bool vellumIslandCalls() const { return m_state.vellumIslandCalls; }
    [[nodiscard]] bool vellumIslandTransfers() const { return m_state.vellumIslandTransfers; }
    [[nodiscard]] bool vellumIslandMedia() const { return m_state.vellumIslandMedia; }
    [[nodiscard]] bool vellumIslandNotifications() const { return m_state.vellumIslandNotifications; }
    [[nodiscard]] bool streamPcAudioToPhone() const { return m_state.streamPcAudioToPhone; }
    [[nodiscard]] bool sharePcStorage() const { return m_state.sharePcStorage; }
    [[nodiscard]] bool forwardPcNotificationsToPhone() const { return m_state.forwardPcNotificationsToPhone; }
    [[nodiscard]] bool awayMode() const { return m_state.awayMode; }
    [[nodiscard]] bool startAtLogin() const { return m_state.startAtLogin; }
    [[nodiscard]] bool walkthroughCompleted() const { return m_state.walkthroughCompleted; }
    [[nodiscard]] int walkthroughStep() const { return m_state.walkthroughStep; }
    [[nodiscard]] bool whatsNewDismissed() const { return m_state.whatsNewDismissed; }
    [[nodiscard]] bool hiveInviteDismissed() const { return m_state.hiveInviteDismissed; }
    /// The folder-sync rules: maps {id, phoneId, phoneFolder, pcFolder, mode, enabled}.
    [[nodiscard]] QVariantList folderSyncRules() const { return m_state.folderSyncRules; }
    /// The automation rules: maps {id, name, enabled, trigger, actionKind, actionArg}.
    [[nodiscard]] QVariantList automationRules() const { return m_state.automationRules; }
    [[nodiscard]] QString windowScreen() const { return m_state.windowScreen; }
    [[nodiscard]] bool hasWindowPosition() const { return m_state.hasWindowPosition; }
    [[nodiscard]] int windowX() const { return m_state.windowX; }
    [[nodiscard]] int windowY() const { return m_state.windowY; }
    [[nodiscard]] int windowWidth() const { return m_state.windowWidth; }
    [[nodiscard]] int windowHeight() const { return m_state.windowHeight; }
    [[nodiscard]] bool windowMaximized() const { return m_state.windowMaximized; }

    [[nodiscard]] const PreferencesState& state() const { return m_state; }
    /// The whole settings record as these properties and the values kept beside them make it: what a save
    /// writes. Clamps and normalises as the file wants it (threshold 50..100, step 0..6, port 1..65535).
    [[nodiscard]] settings::Settings toSettings() const;

    /// Takes up what another part of the program wrote to the settings file (theme, colour mode, walkthrough,
    /// what's-new mark, the palette's hotkey); the refresh of the settings listener.
    void reloadFromSettings();

    /// Shows the walkthrough again from its first step.
    Q_INVOKABLE void restartWalkthrough();
    /// The offered interface languages as maps {code, name}; the system's choice is not listed.
    Q_INVOKABLE QVariantList languages() const;
    /// Remembers the main window's normal geometry (position relative to its screen) and maximised flag,
    /// the size clamped to the stored limits; a blank screen name is kept as none. Written at once.
    Q_INVOKABLE void saveWindowGeometry(const QString& screen, bool has_position, int x, int y, int width, int height,
                                        bool maximized);
    Q_INVOKABLE int obsPort() const;
    Q_INVOKABLE bool obsHasPassword() const;
    /// Keeps the stored port when `port` is outside 1024..65535; with `replace_password` a non-empty password
    /// is sealed with the user's data-protection key and stored as base64, an empty one removed.
    Q_INVOKABLE void saveObs(int port, const QString& password, bool replace_password);
    /// Reports how a connection test with OBS went, as a toast.
    Q_INVOKABLE void testObs();
    Q_INVOKABLE void chooseRecordingsFolder(const QString& url);
    Q_INVOKABLE void resetRecordingsFolder();
    /// Adds an enabled rule unless a folder is empty, the phone folder climbs with "..", or the same rule exists.
    Q_INVOKABLE void addFolderSyncRule(const QString& device_id, const QString& phone_folder, const QString& pc_folder,
                                       bool two_way);
    /// The PC folder proposed for a phone folder ("Phone " and its last part, under Pictures, Music, Videos
    /// or Documents); empty for a phone folder that climbs with "..".
    Q_INVOKABLE QString suggestedSyncFolder(const QString& phone_folder) const;
    /// The local path of a folder dialog's URL; empty when blank.
    Q_INVOKABLE QString localFolder(const QString& url) const;
    Q_INVOKABLE void removeFolderSyncRule(const QString& rule_id);
    Q_INVOKABLE void setFolderSyncRuleEnabled(const QString& rule_id, bool enabled);
    /// Starts one folder sync pass; its outcome comes as a toast.
    Q_INVOKABLE void syncFoldersNow();
    /// Appends an enabled rule running `action` (with `param`) when `trigger` fires; nothing when either is blank.
    Q_INVOKABLE void addAutomationRule(const QString& trigger, const QString& action, const QString& param);
    Q_INVOKABLE void removeAutomationRule(const QString& rule_id);
    Q_INVOKABLE void setAutomationRuleEnabled(const QString& rule_id, bool enabled);
    /// The device's nickname; empty when it has none or only blanks.
    Q_INVOKABLE QString nicknameOf(const QString& device_id) const;
    /// Stores the trimmed nickname, or removes it when blank; every device name is shown again.
    Q_INVOKABLE void setNickname(const QString& device_id, const QString& nickname);

public Q_SLOTS:
    void setTheme(QString value) { assign(m_state.theme, std::move(value), &Preferences::themeChanged); }
    void setSeed(QString value) { assign(m_state.seed, std::move(value), &Preferences::seedChanged); }
    void setColorMode(QString value) { assign(m_state.colorMode, std::move(value), &Preferences::colorModeChanged); }
    void setAmoled(bool value) { assign(m_state.amoled, std::move(value), &Preferences::amoledChanged); }
    void setBackdrop(bool value) { assign(m_state.backdrop, std::move(value), &Preferences::backdropChanged); }
    void setCombMotion(bool value) { assign(m_state.combMotion, std::move(value), &Preferences::combMotionChanged); }
    void setCloseToTray(bool value) { assign(m_state.closeToTray, std::move(value), &Preferences::closeToTrayChanged); }
    void setAutoClipboard(bool value) { assign(m_state.autoClipboard, std::move(value), &Preferences::autoClipboardChanged); }
    void setClipboardHistory(bool value) { assign(m_state.clipboardHistory, std::move(value), &Preferences::clipboardHistoryChanged); }
    void setSuggestClipboardActions(bool value) { assign(m_state.suggestClipboardActions, std::move(value), &Preferences::suggestClipboardActionsChanged); }
    void setAutoCopyOtp(bool value) { assign(m_state.autoCopyOtp, std::move(value), &Preferences::autoCopyOtpChanged); }
    void setPauseMediaOnCall(bool value) { assign(m_state.pauseMediaOnCall, std::move(value), &Preferences::pauseMediaOnCallChanged); }
    void setMuteWhileWatched(bool value) { assign(m_state.muteWhileWatched, std::move(value), &Preferences::muteWhileWatchedChanged); }
    void setLanguage(QString value) { assign(m_state.language, std::move(value), &Preferences::languageChanged); }
    void setSyncDnd(bool value) { assign(m_state.syncDnd, std::move(value), &Preferences::syncDndChanged); }
    void setSendToMenu(bool value) { assign(m_state.sendToMenu, std::move(value), &Preferences::sendToMenuChanged); }
    void setStartWithWindows(bool value) { assign(m_state.startWithWindows, std::move(value), &Preferences::startWithWindowsChanged); }
    void setAutoUpdate(bool value) { assign(m_state.autoUpdate, std::move(value), &Preferences::autoUpdateChanged); }
    void setInstallUpdates(bool value) { assign(m_state.installUpdates, std::move(value), &Preferences::installUpdatesChanged); }
    void setUpdateChannel(QString value) { assign(m_state.updateChannel, std::move(value), &Preferences::updateChannelChanged); }
    void setBatteryAlerts(bool value) { assign(m_state.batteryAlerts, std::move(value), &Preferences::batteryAlertsChanged); }
    void setBatteryFullThreshold(int value) { assign(m_state.batteryFullThreshold, std::move(value), &Preferences::batteryFullThresholdChanged); }
    void setRecordingsFolder(QString value) { assign(m_state.recordingsFolder, std::move(value), &Preferences::recordingsFolderChanged); }
    void setRecordingsFolderIsDefault(bool value) { assign(m_state.recordingsFolderIsDefault, std::move(value), &Preferences::recordingsFolderIsDefaultChanged); }
    void setRecordingsFormat(QString value) { assign(m_state.recordingsFormat, std::move(value), &Preferences::recordingsFormatChanged); }
    void setTimelineRetentionDays(int value) { assign(m_state.timelineRetentionDays, std::move(value), &Preferences::timelineRetentionDaysChanged); }
    void setContinuityPhotoHotkey(QString value) { assign(m_state.continuityPhotoHotkey, std::move(value), &Preferences::continuityPhotoHotkeyChanged); }
    void setContinuityScanHotkey(QString value) { assign(m_state.continuityScanHotkey, std::move(value), &Preferences::continuityScanHotkeyChanged); }
    void setCommandPaletteHotkey(QString value) { assign(m_state.commandPaletteHotkey, std::move(value), &Preferences::commandPaletteHotkeyChanged); }
    void setShelfHotkey(QString value) { assign(m_state.shelfHotkey, std::move(value), &Preferences::shelfHotkeyChanged); }
    void setLocalApiEnabled(bool value) { assign(m_state.localApiEnabled, std::move(value), &Preferences::localApiEnabledChanged); }
    void setLocalApiPort(int value) { assign(m_state.localApiPort, std::move(value), &Preferences::localApiPortChanged); }
    void setLocalApiTokenPath(QString value) { assign(m_state.localApiTokenPath, std::move(value), &Preferences::localApiTokenPathChanged); }
    void setClipboardAutoCopyReceivedFiles(bool value) { assign(m_state.clipboardAutoCopyReceivedFiles, std::move(value), &Preferences::clipboardAutoCopyReceivedFilesChanged); }
    void setOpenSharedFiles(bool value) { assign(m_state.openSharedFiles, std::move(value), &Preferences::openSharedFilesChanged); }
    void setFlowFollowClipboard(bool value) { assign(m_state.flowFollowClipboard, std::move(value), &Preferences::flowFollowClipboardChanged); }
    void setVellumIsland(bool value) { assign(m_state.vellumIsland, std::move(value), &Preferences::vellumIslandChanged); }
    void setVellumIslandCalls(bool value) { assign(m_state.vellumIslandCalls, std::move(value), &Preferences::vellumIslandCallsChanged); }
    void setVellumIslandTransfers(bool value) { assign(m_state.vellumIslandTransfers, std::move(value), &Preferences::vellumIslandTransfersChanged); }
    void setVellumIslandMedia(bool value) { assign(m_state.vellumIslandMedia, std::move(value), &Preferences::vellumIslandMediaChanged); }
    void setVellumIslandNotifications(bool value) { assign(m_state.vellumIslandNotifications, std::move(value), &Preferences::vellumIslandNotificationsChanged); }
    void setStreamPcAudioToPhone(bool value) { assign(m_state.streamPcAudioToPhone, std::move(value), &Preferences::streamPcAudioToPhoneChanged); }
    void setSharePcStorage(bool value) { assign(m_state.sharePcStorage, std::move(value), &Preferences::sharePcStorageChanged); }
    void setForwardPcNotificationsToPhone(bool value) { assign(m_state.forwardPcNotificationsToPhone, std::move(value), &Preferences::forwardPcNotificationsToPhoneChanged); }
    void setAwayMode(bool value) { assign(m_state.awayMode, std::move(value), &Preferences::awayModeChanged); }
    void setStartAtLogin(bool value) { assign(m_state.startAtLogin, std::move(value), &Preferences::startAtLoginChanged); }
    void setWalkthroughCompleted(bool value) { assign(m_state.walkthroughCompleted, std::move(value), &Preferences::walkthroughCompletedChanged); }
    void setWalkthroughStep(int value) { assign(m_state.walkthroughStep, std::move(value), &Preferences::walkthroughStepChanged); }
    void setWhatsNewDismissed(bool value) { assign(m_state.whatsNewDismissed, std::move(value), &Preferences::whatsNewDismissedChanged); }
    void setHiveInviteDismissed(bool value) { assign(m_state.hiveInviteDismissed, std::move(value), &Preferences::hiveInviteDismissedChanged); }
    void setWindowScreen(QString value) { assign(m_state.windowScreen, std::move(value), &Preferences::windowScreenChanged); }
    void setHasWindowPosition(bool value) { assign(m_state.hasWindowPosition, std::move(value), &Preferences::hasWindowPositionChanged); }
    void setWindowX(int value) { assign(m_state.windowX, std::move(value), &Preferences::windowXChanged); }
    void setWindowY(int value) { assign(m_state.windowY, std::move(value), &Preferences::windowYChanged); }
    void setWindowWidth(int value) { assign(m_state.windowWidth, std::move(value), &Preferences::windowWidthChanged); }
    void setWindowHeight(int value) { assign(m_state.windowHeight, std::move(value), &Preferences::windowHeightChanged); }
    void setWindowMaximized(bool value) { assign(m_state.windowMaximized, std::move(value), &Preferences::windowMaximizedChanged); }

Q_SIGNALS:
    void themeChanged();
    void seedChanged();
    void colorModeChanged();
    void amoledChanged();
    void backdropChanged();
    void combMotionChanged();
    void closeToTrayChanged();
    void autoClipboardChanged();
    void clipboardHistoryChanged();
    void suggestClipboardActionsChanged();
    void autoCopyOtpChanged();
    void pauseMediaOnCallChanged();
    void muteWhileWatchedChanged();
    void languageChanged();
    void syncDndChanged();
    void sendToMenuChanged();
    void startWithWindowsChanged();
    void autoUpdateChanged();
    void installUpdatesChanged();
    void updateChannelChanged();
    void batteryAlertsChanged();
    void batteryFullThresholdChanged();
    void recordingsFolderChanged();
    void recordingsFolderIsDefaultChanged();
    void recordingsFormatChanged();
    void timelineRetentionDaysChanged();
    void continuityPhotoHotkeyChanged();
    void continuityScanHotkeyChanged();
    void commandPaletteHotkeyChanged();
    void shelfHotkeyChanged();
    void localApiEnabledChanged();
    void localApiPortChanged();
    void localApiTokenPathChanged();
    void clipboardAutoCopyReceivedFilesChanged();
    void openSharedFilesChanged();
    void flowFollowClipboardChanged();
    void vellumIslandChanged();
    void vellumIslandCallsChanged();
    void vellumIslandTransfersChanged();
    void vellumIslandMediaChanged();
    void vellumIslandNotificationsChanged();
    void streamPcAudioToPhoneChanged();
    void sharePcStorageChanged();
    void forwardPcNotificationsToPhoneChanged();
    void awayModeChanged();
    void startAtLoginChanged();
    void walkthroughCompletedChanged();
    void walkthroughStepChanged();
    void whatsNewDismissedChanged();
    void hiveInviteDismissedChanged();
    void folderSyncRulesChanged();
    void automationRulesChanged();
    void windowScreenChanged();
    void hasWindowPositionChanged();
    void windowXChanged();
    void windowYChanged();
    void windowWidthChanged();
    void windowHeightChanged();
    void windowMaximizedChanged();

private:
    /// Reads the settings and starts following them; from the constructors.
    void begin();
    template <typename T, typename Signal>
    void assign(T& field, T value, Signal signal) {
        if (field == value) return;
        field = std::move(value);
        Q_EMIT(this->*signal)();
    }
    void fill(const settings::Settings& loaded);
    /// Hands the four hotkey texts to the system-wide shortcuts.
    void configureHotkeys() const;
    void connectReactions();
    /// Snapshots the record and saves it in the background.
    void save();
    /// Snapshots the record and writes it before returning.
    void saveNow();
    /// Has the local API follow what was saved (on the core's pool).
    void refreshLocalApi();
    void setAutomationRules(std::vector<settings::AutomationRule> rules);
    void setFolderSyncRules(std::vector<settings::FolderSyncRule> rules);

    std::optional<DesktopContext> m_context;
    // The shortcut texts the tray's keys register; none in a test that gives none.
    std::shared_ptr<hotkeys::Keys> m_hotkeys;
    PreferencesState m_state;
    // The values saved with the properties that no property holds.
    std::vector<settings::AutomationRule> m_automation_rules;
    std::vector<settings::FolderSyncRule> m_folder_sync_rules;
    std::map<std::string, std::string> m_nicknames;
    std::uint16_t m_obs_port = 4455;
    std::optional<std::string> m_obs_password;
    // The main window's geometry as saved; QML may write the window properties without touching it.
    std::optional<std::string> m_stored_window_screen;
    std::optional<std::int32_t> m_stored_window_x;
    std::optional<std::int32_t> m_stored_window_y;
    std::uint32_t m_stored_window_width = 1120;
    std::uint32_t m_stored_window_height = 740;
    bool m_stored_window_maximized = false;
    // The record as last read from the file, and the fields this object has changed since: a save writes only
    // those, so what others write to the other fields stays.
    settings::Settings m_loaded;
    settings::FieldSet m_touched;
    /// The generation of this object's last save, which holds every field of `m_touched`.
    std::uint64_t m_saved_generation = 0;
};

}  // namespace vellumtide::desktop::qt
