#pragma once
// `Retention` as QML sees it: the storage settings' figures of what the program keeps on this PC, and the
// clean-ups behind their buttons. The figures are read off the GUI thread again after every clean-up and
// whenever the retained data changes (change 0x2000).

#include "core_host/context.hpp"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::messages {
class Conversations;
}

namespace vellumtide::desktop::photos {
class PhotoBrowser;
}  // namespace vellumtide::desktop::photos

namespace vellumtide::desktop::retention {

class RetentionController : public QObject {
    Q_OBJECT
    // QML's `Retention`, a singleton each engine makes once, through `create`: the class has no default
    // constructor.
    QML_NAMED_ELEMENT(Retention)
    QML_SINGLETON
    Q_PROPERTY(QVariantMap dataRetentionSummary READ dataRetentionSummary
               NOTIFY dataRetentionSummaryChanged)

public:
    /// An object over nothing: no figures, and clean-ups that do nothing.
    explicit RetentionController(QObject* parent);
    /// Counts and clears the cached texts of `conversations`.
    RetentionController(DesktopContext context, std::shared_ptr<messages::Conversations> conversations,
                        QObject* parent = nullptr);
    /// The engine's object, over the context and the conversations it was handed (`give_part`; conversations of
    /// its own when it was handed none); over nothing without a context.
    static RetentionController* create(QQmlEngine* qml, QJSEngine* js);

    /// What the program keeps stored, one figure per key (`to_map`); empty until first computed.
    [[nodiscard]] QVariantMap dataRetentionSummary() const { return m_summary; }
    void setDataRetentionSummary(const QVariantMap& summary);

    /// Reads the figures again on the core's blocking pool.
    Q_INVOKABLE void refreshDataRetention();
    // Each clean-up runs off the GUI thread, then reads the figures again; a part that failed says so in
    // `toast`, and clearing everything says when it is done.
    Q_INVOKABLE void clearNotificationHistory();
    Q_INVOKABLE void clearMessageCache();
    Q_INVOKABLE void clearPhotoThumbnails();
    Q_INVOKABLE void clearReceivedFileHistory();
    Q_INVOKABLE void clearEverything();

Q_SIGNALS:
    void dataRetentionSummaryChanged();
    /// A text for the window's in-app notice.
    void toast(const QString& message);

private:
    std::optional<DesktopContext> m_context;
    std::shared_ptr<messages::Conversations> m_conversations;  // set with the context
    // The photos page's record, told when its cached files are cleared; none: no page to tell.
    std::shared_ptr<photos::PhotoBrowser> m_photos;
    QVariantMap m_summary;
};

}  // namespace vellumtide::desktop::retention
