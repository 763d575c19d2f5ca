#pragma once
// `Messages` as QML sees it: the followed phone's conversations, the open conversation's messages, the
// composer's recipient and attachment, and the loading and sending flags. Lists cross as lists of maps.
// The object keeps no data of its own: each refresh builds the view from the messages record and sets only
// the properties that differ. Its actions reach the phone through the context it is made with; made over
// nothing (a QML test's engine), it only shows what it is told.

#include "core_host/context.hpp"
#include "messages/conversation_store.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqml.h>

#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace vellumtide::desktop::qt {

class Messages : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString device READ device NOTIFY deviceChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    /// How the open conversation's newest page went, in the words of `status`.
    Q_PROPERTY(QString threadStatus READ threadStatus NOTIFY threadStatusChanged)
    Q_PROPERTY(QVariantList threads READ threads NOTIFY threadsChanged)
    Q_PROPERTY(QString thread READ thread NOTIFY threadChanged)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(bool more READ more NOTIFY moreChanged)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY loadingOlderChanged)
    /// Moves each time an older page is answered or fails: the view at its top checks again then.
    Q_PROPERTY(int olderAnswered READ olderAnswered NOTIFY olderAnsweredChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(QString composeTo READ composeTo NOTIFY composeToChanged)
    Q_PROPERTY(QString composeName READ composeName NOTIFY composeNameChanged)
    Q_PROPERTY(QString appFilter READ appFilter NOTIFY appFilterChanged)
    Q_PROPERTY(QVariantList availableApps READ availableApps NOTIFY availableAppsChanged)
    Q_PROPERTY(bool hasChatThreads READ hasChatThreads NOTIFY hasChatThreadsChanged)
    Q_PROPERTY(bool currentIsChat READ currentIsChat NOTIFY currentIsChatChanged)
    Q_PROPERTY(QString currentAppName READ currentAppName NOTIFY currentAppNameChanged)
    Q_PROPERTY(bool currentCanReply READ currentCanReply NOTIFY currentCanReplyChanged)
    Q_PROPERTY(bool currentIsGroup READ currentIsGroup NOTIFY currentIsGroupChanged)
    Q_PROPERTY(bool hasAttachment READ hasAttachment NOTIFY hasAttachmentChanged)
    Q_PROPERTY(QString attachmentPreview READ attachmentPreview NOTIFY attachmentPreviewChanged)
    Q_PROPERTY(QString attachmentName READ attachmentName NOTIFY attachmentNameChanged)
    Q_PROPERTY(QString attachmentSize READ attachmentSize NOTIFY attachmentSizeChanged)
    Q_PROPERTY(QString attachmentError READ attachmentError NOTIFY attachmentErrorChanged)

public:
    /// Over nothing: takes the current view once and acts on nothing.
    explicit Messages(QObject* parent);
    /// Registers with the context's core host and takes the current view at once; acts through `conversations`.
    Messages(DesktopContext context, std::shared_ptr<messages::Conversations> conversations,
             QObject* parent = nullptr);
    /// The engine's object, over the context and the conversations it was handed (`give_part`; conversations of
    /// its own when it was handed none); over nothing without a context.
    static Messages* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] QString device() const { return m_device; }
    [[nodiscard]] QString status() const { return m_status; }
    [[nodiscard]] QString threadStatus() const { return m_threadStatus; }
    [[nodiscard]] QVariantList threads() const { return m_threads; }
    [[nodiscard]] QString thread() const { return m_thread; }
    [[nodiscard]] QVariantList messages() const { return m_messages; }
    [[nodiscard]] bool more() const { return m_more; }
    [[nodiscard]] bool loadingOlder() const { return m_loadingOlder; }
    [[nodiscard]] int olderAnswered() const { return m_olderAnswered; }
    [[nodiscard]] bool sending() const { return m_sending; }
    [[nodiscard]] QString composeTo() const { return m_composeTo; }
    [[nodiscard]] QString composeName() const { return m_composeName; }
    [[nodiscard]] QString appFilter() const { return m_appFilter; }
    [[nodiscard]] QVariantList availableApps() const { return m_availableApps; }
    [[nodiscard]] bool hasChatThreads() const { return m_hasChatThreads; }
    [[nodiscard]] bool currentIsChat() const { return m_currentIsChat; }
    [[nodiscard]] QString currentAppName() const { return m_currentAppName; }
    [[nodiscard]] bool currentCanReply() const { return m_currentCanReply; }
    [[nodiscard]] bool currentIsGroup() const { return m_currentIsGroup; }
    [[nodiscard]] bool hasAttachment() const { return m_hasAttachment; }
    [[nodiscard]] QString attachmentPreview() const { return m_attachmentPreview; }
    [[nodiscard]] QString attachmentName() const { return m_attachmentName; }
    [[nodiscard]] QString attachmentSize() const { return m_attachmentSize; }
    [[nodiscard]] QString attachmentError() const { return m_attachmentError; }

    void setDevice(const QString& value);
    void setStatus(const QString& value);
    void setThreadStatus(const QString& value);
    void setThreads(const QVariantList& value);
    void setThread(const QString& value);
    void setMessages(const QVariantList& value);
    void setMore(bool value);
    void setLoadingOlder(bool value);
    void setOlderAnswered(int value);
    void setSending(bool value);
    void setComposeTo(const QString& value);
    void setComposeName(const QString& value);
    void setAppFilter(const QString& value);
    void setAvailableApps(const QVariantList& value);
    void setHasChatThreads(bool value);
    void setCurrentIsChat(bool value);
    void setCurrentAppName(const QString& value);
    void setCurrentCanReply(bool value);
    void setCurrentIsGroup(bool value);
    void setHasAttachment(bool value);
    void setAttachmentPreview(const QString& value);
    void setAttachmentName(const QString& value);
    void setAttachmentSize(const QString& value);
    void setAttachmentError(const QString& value);

    /// Follows the phone (id text); other text does nothing.
    Q_INVOKABLE void open(const QString& device);
    Q_INVOKABLE void openThread(const QString& thread);
    Q_INVOKABLE void startChat(const QString& device, const QString& number, const QString& name);
    Q_INVOKABLE void closeThread();
    /// Asks for the page before `shownOldest`, the oldest message id the view holds.
    Q_INVOKABLE void loadOlder(const QString& shownOldest);
    /// The reader moved the view: lets a failed older page be asked for again.
    Q_INVOKABLE void retryOlder();
    /// Sends in the open conversation: refused with a toast when it is not listed or is a group.
    Q_INVOKABLE void send(const QString& body);
    /// Sends to the recipients typed, separated by commas or semicolons.
    Q_INVOKABLE void sendTo(const QString& to, const QString& body);
    /// Sends a text that failed again, in the place of its failed copy (message id "local:…").
    Q_INVOKABLE void retry(const QString& id);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void copy(const QString& text);
    Q_INVOKABLE void filterByApp(const QString& app);
    Q_INVOKABLE void deleteChatThread(const QString& thread);
    /// Takes a path or file URL as the attachment; false when it was refused or unreadable.
    Q_INVOKABLE bool attachFile(const QString& pathOrUrl);
    Q_INVOKABLE bool pasteClipboardImage();
    Q_INVOKABLE void clearAttachment();

    /// Builds the view and publishes what changed; GUI thread.
    static void refresh_from_state(Messages& object);
    /// The MIME type of a file's content by its first bytes, else by its name's extension; empty when neither.
    [[nodiscard]] static QString mime_of(const QByteArray& head, const QString& name);

Q_SIGNALS:
    void deviceChanged();
    void statusChanged();
    void threadStatusChanged();
    void threadsChanged();
    void threadChanged();
    void messagesChanged();
    void moreChanged();
    void loadingOlderChanged();
    void olderAnsweredChanged();
    void sendingChanged();
    void composeToChanged();
    void composeNameChanged();
    void appFilterChanged();
    void availableAppsChanged();
    void hasChatThreadsChanged();
    void currentIsChatChanged();
    void currentAppNameChanged();
    void currentCanReplyChanged();
    void currentIsGroupChanged();
    void hasAttachmentChanged();
    void attachmentPreviewChanged();
    void attachmentNameChanged();
    void attachmentSizeChanged();
    void attachmentErrorChanged();

private:
    void publish(const messages::MessagesView& view);
    [[nodiscard]] core_host::CoreHost* host() const { return m_context ? &m_context->host : nullptr; }

    std::optional<DesktopContext> m_context;
    /// The conversations the view is built from; over nothing, empty ones of its own.
    std::shared_ptr<messages::Conversations> m_conversations;

    std::optional<messages::MessagesView> m_view;
    QString m_device;
    QString m_status = QStringLiteral("idle");
    QString m_threadStatus = QStringLiteral("idle");
    QVariantList m_threads;
    QString m_thread;
    QVariantList m_messages;
    bool m_more = false;
    bool m_loadingOlder = false;
    int m_olderAnswered = 0;
    bool m_sending = false;
    QString m_composeTo;
    QString m_composeName;
    QString m_appFilter;
    QVariantList m_availableApps;
    bool m_hasChatThreads = false;
    bool m_currentIsChat = false;
    QString m_currentAppName;
    bool m_currentCanReply = false;
    bool m_currentIsGroup = false;
    bool m_hasAttachment = false;
    QString m_attachmentPreview;
    QString m_attachmentName;
    QString m_attachmentSize;
    QString m_attachmentError;
};

}  // namespace vellumtide::desktop::qt
