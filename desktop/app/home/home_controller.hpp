#pragma once
// `Home` as QML sees it: the home digest of a phone (unread messages, missed calls, newest photo) with the revision
// that tells the page to read it again, the phone the page shows, and this PC's clipboard sent to a phone, over
// the program's context.

#include "core_host/context.hpp"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::home {

class HomeController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Home)
    QML_SINGLETON
    /// Raised whenever a phone's home digest changes; the page then reads `homeSummary` again.
    Q_PROPERTY(int homeSummaryRevision READ homeSummaryRevision NOTIFY homeSummaryRevisionChanged)

public:
    /// An object over nothing: no digests, and actions that do nothing.
    explicit HomeController(QObject* parent);
    explicit HomeController(DesktopContext context, QObject* parent = nullptr);
    static HomeController* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] int homeSummaryRevision() const { return m_revision; }
    void setHomeSummaryRevision(int revision);
    /// A digest changed: the revision goes up, wrapping.
    void bumpHomeSummaryRevision();

    /// Sends this PC's clipboard text to the device's clipboard (queued while it is away); an empty clipboard
    /// or a refusal is said in a notice. A text that is not a device id does nothing.
    Q_INVOKABLE void sendPcClipboard(const QString& device);
    /// The phone's digest {callsReady, missedCaller, missedCalls, photoDate, photoId, photoIsScreenshot,
    /// photoIsVideo, photoName, photoReady, photoThumb, smsReady, unreadMessages, unreadSender}; empty for a text
    /// that is no device id or a phone without one.
    Q_INVOKABLE QVariantMap homeSummary(const QString& device) const;
    /// Names the phone the home page shows; "" while it is hidden.
    Q_INVOKABLE void watchHomeSummary(const QString& device);

Q_SIGNALS:
    void homeSummaryRevisionChanged();

private:
    std::optional<DesktopContext> m_context;
    int m_revision = 0;
};

}  // namespace vellumtide::desktop::home
