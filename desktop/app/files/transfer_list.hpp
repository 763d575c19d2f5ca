#pragma once
// `TransferList` as QML sees it: one row per file transfer the application state keeps (newest first), in
// either direction, the offline send queue as a list of maps, and the counts the island and the home page read.
// Rows are updated in place, so a view's delegate of a transfer lives as long as the transfer and sees its
// status change; the counts are set after the rows, so by the time `active` drops every ended transfer has
// already shown its final status. The invokables return at once: their outcome reaches the list through the
// next refresh.

#include "core_host/context.hpp"
#include "qt/sync_rows.hpp"
#include "state/app_state.hpp"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqml.h>

#include <filesystem>
#include <optional>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

class TransferList : public RowList<TransferList> {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int active READ active NOTIFY activeChanged)
    Q_PROPERTY(QVariantList sendQueue READ sendQueue NOTIFY sendQueueChanged)
    Q_PROPERTY(int waitingCount READ waitingCount NOTIFY waitingCountChanged)
    Q_PROPERTY(int queueCount READ queueCount NOTIFY queueCountChanged)
    Q_PROPERTY(bool hasFailedOrExpiredQueue READ hasFailedOrExpiredQueue NOTIFY hasFailedOrExpiredQueueChanged)

public:
    enum Role {
        TransferIdRole = Qt::UserRole,
        DeviceIdRole,
        DeviceNameRole,
        IncomingRole,
        RecordingRole,
        TitleRole,
        FileCountRole,
        TotalRole,
        DoneRole,
        ProgressRole,
        RateRole,
        StatusRole,
        ReasonRole,
        SavedPathRole,
    };

    struct Row {
        state::TransferEntry entry;
        QString device_name;
        bool operator==(const Row&) const = default;
    };

    /// A list over nothing: empty, and its commands do nothing.
    explicit TransferList(QObject* parent);
    /// Listens to the context's core host for its transfers and send queue.
    explicit TransferList(DesktopContext context, QObject* parent = nullptr);
    /// The engine's list, over the context it was handed (`give_part`); over nothing without one.
    static TransferList* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return m_count; }
    /// Rows that are requested, waiting, running or paused.
    [[nodiscard]] int active() const { return m_active; }
    [[nodiscard]] QVariantList sendQueue() const { return m_send_queue; }
    /// Queued sends still waiting for their phone or being sent.
    [[nodiscard]] int waitingCount() const { return m_waiting; }
    [[nodiscard]] int queueCount() const { return m_queue; }
    [[nodiscard]] bool hasFailedOrExpiredQueue() const { return m_failed_or_expired; }
    void setCount(int value);
    void setActive(int value);
    void setSendQueue(const QVariantList& value);
    void setWaitingCount(int value);
    void setQueueCount(int value);
    void setHasFailedOrExpiredQueue(bool value);

    /// Sends the local files among `urls` (other URLs are skipped) to the paired device `device`; nothing for
    /// text that is not a device id or when no local file is left.
    Q_INVOKABLE void send(const QString& device, const QStringList& urls);
    /// The same as a handoff: one loose document is opened on arrival.
    Q_INVOKABLE void sendHandoff(const QString& device, const QStringList& urls);
    /// Sends what a drop carried, as `send` does, and says how many items it carried. The drop's list is
    /// taken whole here: each read of a drop's items from script asks the drag's source again, and a source slow
    /// to answer gives none the next time.
    Q_INVOKABLE int sendDropped(const QString& device, const QList<QUrl>& urls);
    /// Accepts the incoming offer with that id that waits for the user; nothing for any other id.
    Q_INVOKABLE void accept(const QString& id);
    /// Cancels the transfer, held offer or queued send with that id on the core runtime.
    Q_INVOKABLE void cancel(const QString& id);
    Q_INVOKABLE void pause(const QString& id);
    Q_INVOKABLE void resume(const QString& id);
    /// Opens, or shows in the file manager, what a finished incoming transfer saved; nothing otherwise.
    Q_INVOKABLE void open(const QString& id);
    Q_INVOKABLE void showInFolder(const QString& id);
    /// Removes the finished transfers from the list.
    Q_INVOKABLE void clearFinished();
    Q_INVOKABLE void cancelQueueItem(const QString& id);
    /// Every waiting queued send of that device; of every device for text that is not a device id.
    Q_INVOKABLE void cancelAllQueued(const QString& device);
    /// A failed or expired queued send tried again; a refusal is shown as a toast.
    Q_INVOKABLE void retryQueueItem(const QString& id);
    /// Removes the queued sends that ended (failed or expired) from the queue.
    Q_INVOKABLE void clearFinishedQueue();

    /// Makes the rows and properties those of `transfers` and `queue` (the rows' device names given); GUI thread.
    void publish(std::vector<Row> rows, const std::vector<core::store::QueuedSendInfo>& queue);
    /// `publish` without device names.
    void sync(const std::vector<state::TransferEntry>& transfers, const std::vector<core::store::QueuedSendInfo>& queue);

    /// The local files among `urls`, in order: file URLs and plain absolute paths; others skipped.
    [[nodiscard]] static std::vector<std::filesystem::path> local_paths(const QStringList& urls);
    /// The send queue as the cards read it, a map per send; `live` ids are those of listed transfers, `name_of` the state's device name.
    [[nodiscard]] static QVariantList queue_rows(
        const std::vector<core::store::QueuedSendInfo>& queue, const std::vector<Row>& rows,
        const std::function<std::optional<std::string>(const protocol::DeviceId&)>& name_of);
    /// The row title of a transfer: empty without files, the name of one file, else the first name, " and ", the
    /// number of the others and " more".
    [[nodiscard]] static QString title_of(const std::vector<std::string>& names);
    /// "requested", "waiting", "running", "paused", "done", "failed" or "cancelled".
    [[nodiscard]] static QString status_text(state::TransferSnapshot::State state);

Q_SIGNALS:
    void countChanged();
    void activeChanged();
    void sendQueueChanged();
    void waitingCountChanged();
    void queueCountChanged();
    void hasFailedOrExpiredQueueChanged();

private:
    static void refresh(TransferList& list);
    void send_as(const QString& device, const QStringList& urls, bool handoff);
    [[nodiscard]] const Row* find(const QString& id) const;

    std::optional<DesktopContext> m_context;
    friend RowList;
    /// The value of `row` for `role`; none for a role it does not know.
    [[nodiscard]] QVariant value(const Row& row, int role) const;
    std::vector<Row> m_rows;
    int m_count = 0;
    int m_active = 0;
    /// Runs once the last transfer has ended and none began for a moment: a file's blocks were read and sent on
    /// the pool's threads, whose heaps keep the freed blocks (about the file's size) until they are handed back.
    QTimer m_heap_return;
    QVariantList m_send_queue;
    int m_waiting = 0;
    int m_queue = 0;
    bool m_failed_or_expired = false;
};

}  // namespace vellumtide::desktop::qt
