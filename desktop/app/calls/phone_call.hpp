#pragma once
// `PhoneCall` as QML sees it: the call shown on the call cards (of any phone, a ringing one first), its controls,
// and the calls page's phone: its call log, contacts and SIMs as lists of maps with their load states, and the
// dialler. The rows carry their times, days, lengths, hues and number keys already written. Every property but `device` is rebuilt from the calls state on each calls or capabilities change;
// the invokables return at once and their outcome comes back through that rebuild or as an in-app notice.
// They reach the phone through the context the object is made with; made over nothing (a QML test's engine),
// it only shows what it is told.

#include "core_host/context.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqml.h>

#include <memory>
#include <optional>
#include <string>

class QQmlEngine;
class QJSEngine;

namespace vellumtide::desktop::calls {
struct CallsState;
class CallsRecord;
class HandsFree;
}

namespace vellumtide::desktop::qt {

class PhoneCall : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY deviceChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(bool ringing READ ringing NOTIFY ringingChanged)
    Q_PROPERTY(QString caller READ caller NOTIFY callerChanged)
    Q_PROPERTY(QString number READ number NOTIFY numberChanged)
    Q_PROPERTY(double since READ since NOTIFY sinceChanged)
    Q_PROPERTY(bool canEnd READ canEnd NOTIFY canEndChanged)
    Q_PROPERTY(bool controls READ controls NOTIFY controlsChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY mutedChanged)
    Q_PROPERTY(bool speaker READ speaker NOTIFY speakerChanged)
    Q_PROPERTY(bool held READ held NOTIFY heldChanged)
    Q_PROPERTY(bool canHold READ canHold NOTIFY canHoldChanged)
    Q_PROPERTY(QString logStatus READ logStatus NOTIFY logStatusChanged)
    /// Newest first: {id, number, name, photo, direction, date, duration, durationText, time, day, dayNumber, hue};
    /// `hue` is the name's, -1 for a row without one.
    Q_PROPERTY(QVariantList callLog READ callLog NOTIFY callLogChanged)
    Q_PROPERTY(bool moreLog READ moreLog NOTIFY moreLogChanged)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY loadingOlderChanged)
    /// Moves each time an older page is answered or fails: the list at its end checks again then.
    Q_PROPERTY(int olderAnswered READ olderAnswered NOTIFY olderAnsweredChanged)
    Q_PROPERTY(QString contactsStatus READ contactsStatus NOTIFY contactsStatusChanged)
    /// {id, name, numbers: [{number, label, key}], photo, starred, hue}.
    Q_PROPERTY(QVariantList contacts READ contacts NOTIFY contactsChanged)
    Q_PROPERTY(bool canDial READ canDial NOTIFY canDialChanged)
    Q_PROPERTY(bool dialing READ dialing NOTIFY dialingChanged)
    /// {id, label}; empty unless the phone has two SIMs or more.
    Q_PROPERTY(QVariantList sims READ sims NOTIFY simsChanged)
    Q_PROPERTY(QString sim READ sim NOTIFY simChanged)
    Q_PROPERTY(bool hfpAvailable READ hfpAvailable NOTIFY hfpAvailableChanged)
    Q_PROPERTY(bool hfpConnected READ hfpConnected NOTIFY hfpConnectedChanged)
    Q_PROPERTY(QString hfpDetail READ hfpDetail NOTIFY hfpDetailChanged)

public:
    /// Over nothing: shows what it is told and acts on nothing.
    explicit PhoneCall(QObject* parent);
    /// Follows the calls page's record `calls` and the capabilities of the context's core host.
    PhoneCall(DesktopContext context, std::shared_ptr<calls::CallsRecord> calls, QObject* parent = nullptr);
    /// The engine's object, over the context and the calls page's record it was handed (`give_part`; a record of
    /// its own when it was handed none); over nothing without a context.
    static PhoneCall* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] QString device() const { return m_device; }
    /// Stores the text and rebuilds the view when it changed; it does not select the calls page's phone.
    void setDevice(const QString& device);

    [[nodiscard]] bool active() const { return m_active; }
    void setActive(const bool& value);
    [[nodiscard]] bool ringing() const { return m_ringing; }
    void setRinging(const bool& value);
    [[nodiscard]] QString caller() const { return m_caller; }
    void setCaller(const QString& value);
    [[nodiscard]] QString number() const { return m_number; }
    void setNumber(const QString& value);
    [[nodiscard]] double since() const { return m_since; }
    void setSince(const double& value);
    [[nodiscard]] bool canEnd() const { return m_canEnd; }
    void setCanEnd(const bool& value);
    [[nodiscard]] bool controls() const { return m_controls; }
    void setControls(const bool& value);
    [[nodiscard]] bool muted() const { return m_muted; }
    void setMuted(const bool& value);
    [[nodiscard]] bool speaker() const { return m_speaker; }
    void setSpeaker(const bool& value);
    [[nodiscard]] bool held() const { return m_held; }
    void setHeld(const bool& value);
    [[nodiscard]] bool canHold() const { return m_canHold; }
    void setCanHold(const bool& value);
    [[nodiscard]] QString logStatus() const { return m_logStatus; }
    void setLogStatus(const QString& value);
    [[nodiscard]] QVariantList callLog() const { return m_callLog; }
    void setCallLog(const QVariantList& value);
    [[nodiscard]] bool moreLog() const { return m_moreLog; }
    void setMoreLog(const bool& value);
    [[nodiscard]] bool loadingOlder() const { return m_loadingOlder; }
    void setLoadingOlder(const bool& value);
    [[nodiscard]] int olderAnswered() const { return m_olderAnswered; }
    void setOlderAnswered(int value);
    [[nodiscard]] QString contactsStatus() const { return m_contactsStatus; }
    void setContactsStatus(const QString& value);
    [[nodiscard]] QVariantList contacts() const { return m_contacts; }
    void setContacts(const QVariantList& value);
    [[nodiscard]] bool canDial() const { return m_canDial; }
    void setCanDial(const bool& value);
    [[nodiscard]] bool dialing() const { return m_dialing; }
    void setDialing(const bool& value);
    [[nodiscard]] QVariantList sims() const { return m_sims; }
    void setSims(const QVariantList& value);
    [[nodiscard]] QString sim() const { return m_sim; }
    void setSim(const QString& value);
    [[nodiscard]] bool hfpAvailable() const { return m_hfpAvailable; }
    void setHfpAvailable(const bool& value);
    [[nodiscard]] bool hfpConnected() const { return m_hfpConnected; }
    void setHfpConnected(const bool& value);
    [[nodiscard]] QString hfpDetail() const { return m_hfpDetail; }
    void setHfpDetail(const QString& value);

    Q_INVOKABLE void open(const QString& device);
    Q_INVOKABLE void ensureContacts(const QString& device);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void loadOlder();
    /// The user moved the list: lets a failed older page be asked for again.
    Q_INVOKABLE void retryOlder();
    Q_INVOKABLE void dial(const QString& number);
    Q_INVOKABLE void chooseSim(const QString& sim);
    Q_INVOKABLE void copy(const QString& text);
    Q_INVOKABLE void answer();
    Q_INVOKABLE void end();
    Q_INVOKABLE void setMute(bool on);
    Q_INVOKABLE void setSpeakerOn(bool on);
    Q_INVOKABLE void setHold(bool on);
    /// One keypad tone: exactly one of 0-9, '*' and '#'; anything else sends nothing.
    Q_INVOKABLE void press(const QString& key);
    Q_INVOKABLE void volume(bool up);
    Q_INVOKABLE void connectPcAudio();
    Q_INVOKABLE void openBluetoothSettings();
    /// The form two numbers are matched by (a contact's `key`): the last nine digits of `number`.
    Q_INVOKABLE QString numberKey(const QString& number) const;

    /// Rebuilds every property but `device` from the calls state.
    static void sync_view(PhoneCall& call);

Q_SIGNALS:
    void deviceChanged();
    void activeChanged();
    void ringingChanged();
    void callerChanged();
    void numberChanged();
    void sinceChanged();
    void canEndChanged();
    void controlsChanged();
    void mutedChanged();
    void speakerChanged();
    void heldChanged();
    void canHoldChanged();
    void logStatusChanged();
    void callLogChanged();
    void moreLogChanged();
    void loadingOlderChanged();
    void olderAnsweredChanged();
    void contactsStatusChanged();
    void contactsChanged();
    void canDialChanged();
    void dialingChanged();
    void simsChanged();
    void simChanged();
    void hfpAvailableChanged();
    void hfpConnectedChanged();
    void hfpDetailChanged();

private:
    [[nodiscard]] core_host::CoreHost* context_host() const { return m_context ? &m_context->host : nullptr; }

    std::optional<DesktopContext> m_context;
    std::shared_ptr<calls::CallsRecord> m_calls;  // set with the context
    QString m_device;
    bool m_active = false;
    bool m_ringing = false;
    QString m_caller;
    QString m_number;
    double m_since = 0;
    bool m_canEnd = false;
    bool m_controls = false;
    bool m_muted = false;
    bool m_speaker = false;
    bool m_held = false;
    bool m_canHold = false;
    QString m_logStatus = QStringLiteral("idle");
    QVariantList m_callLog;
    bool m_moreLog = false;
    bool m_loadingOlder = false;
    int m_olderAnswered = 0;
    QString m_contactsStatus = QStringLiteral("idle");
    QVariantList m_contacts;
    bool m_canDial = false;
    bool m_dialing = false;
    QVariantList m_sims;
    QString m_sim;
    bool m_hfpAvailable = false;
    bool m_hfpConnected = false;
    QString m_hfpDetail;
    /// The PC's Bluetooth call audio link, for the phone whose id is `m_hfp_phone`.
    calls::HandsFree* m_hands_free = nullptr;
    QString m_hfp_phone;
    /// The phone and id of the call shown, which the call controls act on.
    std::optional<std::pair<std::string, std::string>> m_target;
};

/// The calls page's rows of a calls state, their times written as seen at `now_ms`.
struct CallsRows {
    QVariantList log;
    QVariantList contacts;
};
/// A call-log row without a name or photo of its own takes those of the first contact listing its number.
[[nodiscard]] CallsRows calls_rows(const calls::CallsState& state, qint64 now_ms);

}  // namespace vellumtide::desktop::qt
