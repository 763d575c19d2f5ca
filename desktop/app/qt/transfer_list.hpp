#pragma once
// `TransferList` as QML sees it: one row per file transfer the application state keeps (newest first), in
// either direction, with the counts the island and the home page read. Rows are updated in place, so a view's
// delegate of a transfer lives as long as the transfer and sees its status change; the counts are set after
// the rows, so by the time `active` drops every ended transfer has already shown its final status.

#include "state.hpp"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vellumtide::desktop::qt {

class TransferList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int active READ active NOTIFY activeChanged)
    Q_PROPERTY(int waitingCount READ waitingCount NOTIFY waitingCountChanged)
    Q_PROPERTY(int queueCount READ queueCount NOTIFY queueCountChanged)

public:
    enum Role {
        TransferIdRole = Qt::UserRole,
        DeviceIdRole,
        IncomingRole,
        TitleRole,
        FileCountRole,
        TotalRole,
        DoneRole,
        ProgressRole,
        RateRole,
        StatusRole,
    };

    /// Listens to the core host's transfers and send queue when there is one; empty otherwise.
    explicit TransferList(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(m_rows.size()); }
    /// Rows that are requested, waiting, running or paused.
    [[nodiscard]] int active() const { return m_active; }
    /// Queued sends still waiting for their phone or being sent.
    [[nodiscard]] int waitingCount() const { return m_waiting; }
    [[nodiscard]] int queueCount() const { return m_queue; }

    /// Cancels the transfer, held offer or queued send with that id on the core runtime; the list shows the
    /// outcome when the core reports it. Nothing without a node.
    Q_INVOKABLE void cancel(const QString& id);

    /// Makes the rows and counts those of `transfers` and `queue`: rows of a transfer already listed are
    /// changed in place, new ones inserted at their place, gone ones removed; then the counts, each signalled
    /// on change. GUI thread.
    void sync(const std::vector<state::TransferEntry>& transfers, const std::vector<core::store::QueuedSendInfo>& queue);

    /// The row title of a transfer: empty without files, the name of one file, else the first name, " and ", the
    /// number of the others and " more".
    [[nodiscard]] static QString title_of(const std::vector<std::string>& names);
    /// "requested", "waiting", "running", "paused", "done", "failed" or "cancelled".
    [[nodiscard]] static QString status_text(state::TransferSnapshot::State state);

Q_SIGNALS:
    void countChanged();
    void activeChanged();
    void waitingCountChanged();
    void queueCountChanged();

private:
    static void refresh(TransferList& list);

    std::vector<state::TransferEntry> m_rows;
    int m_active = 0;
    int m_waiting = 0;
    int m_queue = 0;
};

}  // namespace vellumtide::desktop::qt
