// The transfer list's rows and counts from the application state.

#include "qt/transfer_list.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "core_host.hpp"
#include "qt/thread_handle.hpp"

#include "vellumtide/core/node/send_queue.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace vellumtide::desktop::qt {
namespace {

/// Transfers, paired devices (a forgotten phone's transfers go), the send queue.
constexpr core_host::ChangeMask transfers_mask = state::mask_devices | state::mask_transfers | state::mask_send_queue;

// Held at the int maximum instead of wrapping negative, since the model's properties and roles
// carry int.
int capped(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

// Done, Failed and Cancelled are the states left out; a paused transfer still counts as active.
bool is_active(state::TransferSnapshot::State s) {
    using State = state::TransferSnapshot::State;
    return s == State::Requested || s == State::Waiting || s == State::Running || s == State::Paused;
}

// Both arguments are taken by value so that the coroutine frame owns them: it can run after
// `cancel` has returned, when a reference into that call would dangle. A failure is only logged,
// and the rows stay as they are.
boost::asio::awaitable<void> cancel_task(std::shared_ptr<core::node::Node> node, std::string id) {
    const auto cancelled = core::node::cancel_queued_send(*node, id);
    if (!cancelled) spdlog::warn("can't cancel a transfer id={} error=\"{}\"", id, cancelled.error().message());
    co_return;
}

}  // namespace

// Without a host nothing is registered and the list stays empty. The handle follows this object's
// destroyed signal, so a closure posted through it is dropped unrun once the list is gone.
TransferList::TransferList(QObject* parent) : QAbstractListModel(parent) {
    if (auto* host = bridge::app::host()) (void)bridge::listen(*host, transfers_mask, QtThreadHandle(this), &refresh);
}

// Takes a snapshot of the state and hands it to `sync`. With no host the rows stay as they are.
void TransferList::refresh(TransferList& list) {
    auto* host = bridge::app::host();
    if (host == nullptr) return;
    std::vector<state::TransferEntry> transfers;
    std::vector<core::store::QueuedSendInfo> queue;
    {
        // The lock covers only the two copies. `sync` emits model signals that run view code at
        // once, and holding the state mutex through that would stall the threads that write the
        // state, or deadlock if a slot took the mutex too.
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        transfers = shared.state.transfers;
        queue = shared.state.send_queue;
    }
    list.sync(transfers, queue);
}

void TransferList::sync(const std::vector<state::TransferEntry>& transfers,
                        const std::vector<core::store::QueuedSendInfo>& queue) {
    // Compared again after all row changes, so one row removed and one inserted in the same pass
    // give no countChanged.
    const int before = count();
    const auto listed = [&](const std::string& id) {
        return std::ranges::any_of(transfers, [&](const state::TransferEntry& e) { return e.transfer.id == id; });
    };
    // Walks from the back so that an erase shifts only rows already looked at. With rows A, B, C
    // and only B still listed, C goes at 2, B is kept at 1, and A goes at 0.
    for (std::size_t i = m_rows.size(); i-- > 0;) {
        if (listed(m_rows[i].transfer.id)) continue;
        beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
        m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(i));
        endRemoveRows();
    }
    // Before step i, rows 0 to i-1 already match the first i transfers. With rows A, B and wanted
    // N, A, B, the N is inserted at 0, after which A and B match at 1 and 2 untouched.
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        const auto& wanted = transfers[i];
        const int row = static_cast<int>(i);
        if (i < m_rows.size() && m_rows[i].transfer.id == wanted.transfer.id) {
            // An unchanged entry sends no signal, so a view does not rebind delegates for nothing.
            if (!(m_rows[i] == wanted)) {
                m_rows[i] = wanted;
                Q_EMIT dataChanged(index(row), index(row));
            }
            continue;
        }
        // Listed further down (the order changed): taken out here and put in at its new place.
        const auto later = std::ranges::find(m_rows.begin() + static_cast<std::ptrdiff_t>(std::min(i, m_rows.size())),
                                             m_rows.end(), wanted.transfer.id,
                                             [](const state::TransferEntry& e) { return e.transfer.id; });
        // The match lies beyond row i, because row i itself was just found to differ; taking it
        // out leaves the finished rows and the insert position alone. Rows A, B, C wanted as C, A,
        // B remove C at 2 and insert it at 0.
        if (later != m_rows.end()) {
            const int from = static_cast<int>(later - m_rows.begin());
            beginRemoveRows({}, from, from);
            m_rows.erase(later);
            endRemoveRows();
        }
        // The position is at most the current row count, as the i rows before it are in place. The
        // begin and end calls must bracket the change to the vector, or views lose track of their
        // indexes.
        beginInsertRows({}, row, row);
        m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(i), wanted);
        endInsertRows();
    }

    // Active is counted from the finished rows, the other two from the queue, which has no rows in
    // this model.
    const int active = capped(static_cast<std::size_t>(
        std::ranges::count_if(m_rows, [](const state::TransferEntry& e) { return is_active(e.transfer.state); })));
    using SendState = core::store::SendStatus::State;
    // Queued sends in other states are left out here but still count in `queued`, so this number
    // never exceeds that one.
    const int waiting = capped(static_cast<std::size_t>(std::ranges::count_if(queue, [](const auto& send) {
        return send.status.state == SendState::Waiting || send.status.state == SendState::Sending;
    })));
    const int queued = capped(queue.size());
    if (count() != before) Q_EMIT countChanged();
    // Each member is set before its signal, so a handler reading that property gets the new value.
    // The counts further down are still the old ones at that moment.
    if (active != m_active) {
        m_active = active;
        Q_EMIT activeChanged();
    }
    if (waiting != m_waiting) {
        m_waiting = waiting;
        Q_EMIT waitingCountChanged();
    }
    if (queued != m_queue) {
        m_queue = queued;
        Q_EMIT queueCountChanged();
    }
}

// A flat list: only the invisible root has rows, so a valid parent answers zero.
int TransferList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant TransferList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= m_rows.size()) return {};
    const auto& entry = m_rows[static_cast<std::size_t>(index.row())];
    const auto& t = entry.transfer;
    switch (role) {
    case TransferIdRole: return QString::fromStdString(t.id);
    case DeviceIdRole: return QString::fromStdString(t.device.to_string());
    case IncomingRole: return t.incoming;
    case TitleRole: return title_of(t.names);
    case FileCountRole: return capped(t.names.size());
    // Byte counts go out as double, the number type of QML; an int would overflow from 2 GiB on.
    case TotalRole: return static_cast<double>(t.bytes_total);
    case DoneRole: return static_cast<double>(t.bytes_done);
    case ProgressRole:
        // A transfer with no bytes shows as complete, which also avoids dividing zero by zero.
        // Otherwise 512 of 2048 bytes gives 0.25.
        return t.bytes_total == 0 ? 1.0 : static_cast<double>(t.bytes_done) / static_cast<double>(t.bytes_total);
    case RateRole: return entry.rate;
    case StatusRole: return status_text(t.state);
    default: return {};
    }
}

QHash<int, QByteArray> TransferList::roleNames() const {
    return {{TransferIdRole, "transferId"}, {DeviceIdRole, "deviceId"}, {IncomingRole, "incoming"},
            {TitleRole, "title"},           {FileCountRole, "fileCount"}, {TotalRole, "total"},
            {DoneRole, "done"},             {ProgressRole, "progress"},   {RateRole, "rate"},
            {StatusRole, "status"}};
}

void TransferList::cancel(const QString& id) {
    auto node = core_host::try_node();
    if (!node || id.isEmpty()) return;
    // The node pointer moves into the task, which keeps the node alive until the cancel has run.
    core_host::spawn(cancel_task(std::move(node), id.toStdString()));
}

QString TransferList::title_of(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    const QString first = QString::fromStdString(names.front());
    if (names.size() == 1) return first;
    // Three names starting with "a.pdf" give "a.pdf and 2 more".
    return first + QStringLiteral(" and ") + QString::number(names.size() - 1) + QStringLiteral(" more");
}

QString TransferList::status_text(state::TransferSnapshot::State state) {
    using State = state::TransferSnapshot::State;
    // No default case, so a compiler can warn when a new state has no text; a value outside the
    // enum falls through to the empty string.
    switch (state) {
    case State::Requested: return QStringLiteral("requested");
    case State::Waiting: return QStringLiteral("waiting");
    case State::Running: return QStringLiteral("running");
    case State::Paused: return QStringLiteral("paused");
    case State::Done: return QStringLiteral("done");
    case State::Failed: return QStringLiteral("failed");
    case State::Cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

}  // namespace vellumtide::desktop::qt
