#pragma once
// `Preferences`: the desktop settings no feature's own section holds (the look, the language, start-up, battery
// alerts, recordings, the timeline, the local API, what this PC shares, OBS, the nicknames) as QML properties.
// The window, the island, the hotkeys, updates, the walkthrough, the clipboard, folder sync and automations have
// sections of their own (`WindowPreferences`, ...), saved the same way into the same record.

#include "bridge/preferences_section.hpp"

#include <QString>
#include <QtQml/qqml.h>
#include <QVariantList>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::startup {
class Management;
}

namespace vellumtide::desktop::shell {

/// One field per property, in the properties' order, and the two choices kept apart from what QML sees.
struct PreferencesState {
    QString theme = QStringLiteral("bloom");
    QString seed = QStringLiteral("wallpaper");
    QString colorMode = QStringLiteral("system");
    bool amoled = false;
    bool backdrop = true;
    bool combMotion = true;
    bool closeToTray = true;
    bool pauseMediaOnCall = true;
    bool muteWhileWatched = true;
    QString language;
    bool syncDnd = false;
    bool sendToMenu = true;
    bool startWithWindows = false;
    bool batteryAlerts = true;
    int batteryFullThreshold = 100;
    QString recordingsFolder;
    bool recordingsFolderIsDefault = true;
    QString recordingsFormat = QStringLiteral("m4a");
    int timelineRetentionDays = 90;
    bool localApiEnabled = false;
    int localApiPort = 53320;
    QString localApiTokenPath;
    bool openSharedFiles = false;
    bool streamPcAudioToPhone = false;
    bool sharePcStorage = false;
    bool forwardPcNotificationsToPhone = false;
    bool awayMode = false;
    bool startAtLogin = false;
    /// The recordings folder the user chose; none while the default one is used.
    std::optional<std::string> chosenRecordingsFolder;
    /// The user's start-at-login choice; none until one was made (the installed copy then starts with the session).
    std::optional<bool> startChoice;
};

class Preferences : public bridge::prefs::PreferencesSection {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    // ---- properties, in their fixed order (generated from one list; keep the order) ----
    Q_PROPERTY(QString theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(QString seed READ seed WRITE setSeed NOTIFY seedChanged)
    Q_PROPERTY(QString colorMode READ colorMode WRITE setColorMode NOTIFY colorModeChanged)
    Q_PROPERTY(bool amoled READ amoled WRITE setAmoled NOTIFY amoledChanged)
    Q_PROPERTY(bool backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)
    Q_PROPERTY(bool combMotion READ combMotion WRITE setCombMotion NOTIFY combMotionChanged)
    Q_PROPERTY(bool closeToTray READ closeToTray WRITE setCloseToTray NOTIFY closeToTrayChanged)
    Q_PROPERTY(bool pauseMediaOnCall READ pauseMediaOnCall WRITE setPauseMediaOnCall NOTIFY pauseMediaOnCallChanged)
    Q_PROPERTY(bool muteWhileWatched READ muteWhileWatched WRITE setMuteWhileWatched NOTIFY muteWhileWatchedChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool syncDnd READ syncDnd WRITE setSyncDnd NOTIFY syncDndChanged)
    Q_PROPERTY(bool sendToMenu READ sendToMenu WRITE setSendToMenu NOTIFY sendToMenuChanged)
    Q_PROPERTY(bool startWithWindows READ startWithWindows WRITE setStartWithWindows NOTIFY startWithWindowsChanged)
    Q_PROPERTY(bool batteryAlerts READ batteryAlerts WRITE setBatteryAlerts NOTIFY batteryAlertsChanged)
    Q_PROPERTY(int batteryFullThreshold READ batteryFullThreshold WRITE setBatteryFullThreshold NOTIFY batteryFullThresholdChanged)
    Q_PROPERTY(QString recordingsFolder READ recordingsFolder NOTIFY recordingsFolderChanged)
    Q_PROPERTY(bool recordingsFolderIsDefault READ recordingsFolderIsDefault NOTIFY recordingsFolderIsDefaultChanged)
    Q_PROPERTY(QString recordingsFormat READ recordingsFormat WRITE setRecordingsFormat NOTIFY recordingsFormatChanged)
    Q_PROPERTY(int timelineRetentionDays READ timelineRetentionDays WRITE setTimelineRetentionDays NOTIFY timelineRetentionDaysChanged)
    Q_PROPERTY(bool localApiEnabled READ localApiEnabled WRITE setLocalApiEnabled NOTIFY localApiEnabledChanged)
    Q_PROPERTY(int localApiPort READ localApiPort WRITE setLocalApiPort NOTIFY localApiPortChanged)
    Q_PROPERTY(QString localApiTokenPath READ localApiTokenPath NOTIFY localApiTokenPathChanged)
    Q_PROPERTY(bool openSharedFiles READ openSharedFiles WRITE setOpenSharedFiles NOTIFY openSharedFilesChanged)
    Q_PROPERTY(bool streamPcAudioToPhone READ streamPcAudioToPhone WRITE setStreamPcAudioToPhone NOTIFY streamPcAudioToPhoneChanged)
    Q_PROPERTY(bool sharePcStorage READ sharePcStorage WRITE setSharePcStorage NOTIFY sharePcStorageChanged)
    Q_PROPERTY(bool forwardPcNotificationsToPhone READ forwardPcNotificationsToPhone WRITE setForwardPcNotificationsToPhone NOTIFY forwardPcNotificationsToPhoneChanged)
    Q_PROPERTY(bool awayMode READ awayMode WRITE setAwayMode NOTIFY awayModeChanged)
    Q_PROPERTY(bool startAtLogin READ startAtLogin NOTIFY startAtLoginChanged)

public:
    /// The local API's port when the stored one is not a port.
    static constexpr int default_local_api_port = 53320;

    /// The values of the data folder's settings, over no core host: what the core holds is left alone.
    explicit Preferences(std::shared_ptr<bridge::prefs::SettingsFolder> folder, QObject* parent = nullptr);
    /// The same, telling the context's core host and node of the values they follow, and reading again what
    /// others write to the settings.
    explicit Preferences(DesktopContext context, QObject* parent = nullptr);
    /// The engine's object, over the context and the start-up management it was handed (`give_part`); over no
    /// core host without them.
    static Preferences* create(QQmlEngine* qml, QJSEngine* js);
    /// Keeps starting with the session in step with `startWithWindows` through `management`; without one the
    /// choice is only saved.
    void useLoginStart(std::shared_ptr<const startup::Management> management) { m_login_start = std::move(management); }

    [[nodiscard]] QString theme() const { return m_state.theme; }
    [[nodiscard]] QString seed() const { return m_state.seed; }
    [[nodiscard]] QString colorMode() const { return m_state.colorMode; }
    [[nodiscard]] bool amoled() const { return m_state.amoled; }
    [[nodiscard]] bool backdrop() const { return m_state.backdrop; }
    [[nodiscard]] bool combMotion() const { return m_state.combMotion; }
    [[nodiscard]] bool closeToTray() const { return m_state.closeToTray; }
    [[nodiscard]] bool pauseMediaOnCall() const { return m_state.pauseMediaOnCall; }
    [[nodiscard]] bool muteWhileWatched() const { return m_state.muteWhileWatched; }
    [[nodiscard]] QString language() const { return m_state.language; }
    [[nodiscard]] bool syncDnd() const { return m_state.syncDnd; }
    [[nodiscard]] bool sendToMenu() const { return m_state.sendToMenu; }
    [[nodiscard]] bool startWithWindows() const { return m_state.startWithWindows; }
    [[nodiscard]] bool batteryAlerts() const { return m_state.batteryAlerts; }
    [[nodiscard]] int batteryFullThreshold() const { return m_state.batteryFullThreshold; }
    [[nodiscard]] QString recordingsFolder() const { return m_state.recordingsFolder; }
    [[nodiscard]] bool recordingsFolderIsDefault() const { return m_state.recordingsFolderIsDefault; }
    [[nodiscard]] QString recordingsFormat() const { return m_state.recordingsFormat; }
    [[nodiscard]] int timelineRetentionDays() const { return m_state.timelineRetentionDays; }
    [[nodiscard]] bool localApiEnabled() const { return m_state.localApiEnabled; }
    [[nodiscard]] int localApiPort() const { return m_state.localApiPort; }
    [[nodiscard]] QString localApiTokenPath() const { return m_state.localApiTokenPath; }
    [[nodiscard]] bool openSharedFiles() const { return m_state.openSharedFiles; }
    [[nodiscard]] bool streamPcAudioToPhone() const { return m_state.streamPcAudioToPhone; }
    [[nodiscard]] bool sharePcStorage() const { return m_state.sharePcStorage; }
    [[nodiscard]] bool forwardPcNotificationsToPhone() const { return m_state.forwardPcNotificationsToPhone; }
    [[nodiscard]] bool awayMode() const { return m_state.awayMode; }
    [[nodiscard]] bool startAtLogin() const { return m_state.startAtLogin; }

    /// The offered interface languages as maps {code, name}; the system's choice is not listed.
    Q_INVOKABLE QVariantList languages() const;
    Q_INVOKABLE int obsPort() const;
    Q_INVOKABLE bool obsHasPassword() const;
    /// Keeps the stored port when `port` is outside 1024..65535; with `replace_password` a non-empty password
    /// is sealed with the user's data-protection key and stored as base64, an empty one removed.
    Q_INVOKABLE void saveObs(int port, const QString& password, bool replace_password);
    /// Reports how a connection test with OBS went, as a toast.
    Q_INVOKABLE void testObs();
    Q_INVOKABLE void chooseRecordingsFolder(const QString& url);
    Q_INVOKABLE void resetRecordingsFolder();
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
    void setPauseMediaOnCall(bool value) { assign(m_state.pauseMediaOnCall, std::move(value), &Preferences::pauseMediaOnCallChanged); }
    void setMuteWhileWatched(bool value) { assign(m_state.muteWhileWatched, std::move(value), &Preferences::muteWhileWatchedChanged); }
    void setLanguage(QString value) { assign(m_state.language, std::move(value), &Preferences::languageChanged); }
    void setSyncDnd(bool value) { assign(m_state.syncDnd, std::move(value), &Preferences::syncDndChanged); }
    void setSendToMenu(bool value) { assign(m_state.sendToMenu, std::move(value), &Preferences::sendToMenuChanged); }
    void setStartWithWindows(bool value) { assign(m_state.startWithWindows, std::move(value), &Preferences::startWithWindowsChanged); }
    void setBatteryAlerts(bool value) { assign(m_state.batteryAlerts, std::move(value), &Preferences::batteryAlertsChanged); }
    void setBatteryFullThreshold(int value) { assign(m_state.batteryFullThreshold, std::move(value), &Preferences::batteryFullThresholdChanged); }
    void setRecordingsFolder(QString value) { assign(m_state.recordingsFolder, std::move(value), &Preferences::recordingsFolderChanged); }
    void setRecordingsFolderIsDefault(bool value) { assign(m_state.recordingsFolderIsDefault, std::move(value), &Preferences::recordingsFolderIsDefaultChanged); }
    void setRecordingsFormat(QString value) { assign(m_state.recordingsFormat, std::move(value), &Preferences::recordingsFormatChanged); }
    void setTimelineRetentionDays(int value) { assign(m_state.timelineRetentionDays, std::move(value), &Preferences::timelineRetentionDaysChanged); }
    void setLocalApiEnabled(bool value) { assign(m_state.localApiEnabled, std::move(value), &Preferences::localApiEnabledChanged); }
    void setLocalApiPort(int value) { assign(m_state.localApiPort, std::move(value), &Preferences::localApiPortChanged); }
    void setLocalApiTokenPath(QString value) { assign(m_state.localApiTokenPath, std::move(value), &Preferences::localApiTokenPathChanged); }
    void setOpenSharedFiles(bool value) { assign(m_state.openSharedFiles, std::move(value), &Preferences::openSharedFilesChanged); }
    void setStreamPcAudioToPhone(bool value) { assign(m_state.streamPcAudioToPhone, std::move(value), &Preferences::streamPcAudioToPhoneChanged); }
    void setSharePcStorage(bool value) { assign(m_state.sharePcStorage, std::move(value), &Preferences::sharePcStorageChanged); }
    void setForwardPcNotificationsToPhone(bool value) { assign(m_state.forwardPcNotificationsToPhone, std::move(value), &Preferences::forwardPcNotificationsToPhoneChanged); }
    void setAwayMode(bool value) { assign(m_state.awayMode, std::move(value), &Preferences::awayModeChanged); }
    void setStartAtLogin(bool value) { assign(m_state.startAtLogin, std::move(value), &Preferences::startAtLoginChanged); }

Q_SIGNALS:
    void themeChanged();
    void seedChanged();
    void colorModeChanged();
    void amoledChanged();
    void backdropChanged();
    void combMotionChanged();
    void closeToTrayChanged();
    void pauseMediaOnCallChanged();
    void muteWhileWatchedChanged();
    void languageChanged();
    void syncDndChanged();
    void sendToMenuChanged();
    void startWithWindowsChanged();
    void batteryAlertsChanged();
    void batteryFullThresholdChanged();
    void recordingsFolderChanged();
    void recordingsFolderIsDefaultChanged();
    void recordingsFormatChanged();
    void timelineRetentionDaysChanged();
    void localApiEnabledChanged();
    void localApiPortChanged();
    void localApiTokenPathChanged();
    void openSharedFilesChanged();
    void streamPcAudioToPhoneChanged();
    void sharePcStorageChanged();
    void forwardPcNotificationsToPhoneChanged();
    void awayModeChanged();
    void startAtLoginChanged();

private:
    // What a save writes clamps and normalises as the file wants it (threshold 50..100, port 1..65535); the
    // theme and colour mode are taken up when others write them.
    void fill(const settings::Settings& loaded) override;
    void write(settings::Settings& record) const override;
    void connectReactions() override;
    void takeUp(const settings::Settings& record) override;

    PreferencesState m_state;
    // The values saved with the properties that no property holds.
    std::map<std::string, std::string> m_nicknames;
    std::uint16_t m_obs_port = 4455;
    std::optional<std::string> m_obs_password;
    std::shared_ptr<const startup::Management> m_login_start;
};

}  // namespace vellumtide::desktop::shell
