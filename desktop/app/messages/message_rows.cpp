/*
 * Keeps rows of named fields under unique keys and offers them to QML views, along with a filter
 * model that shows the rows whose text contains a typed query. A refresh enters through setRows,
 * which derives a key for each row and lets sync_rows bring the held rows in line with the new
 * ones. The filter reads fields straight from that list by source row, so its list pointer and its
 * source model must name the same object.
 */
#include "messages/message_rows.hpp"

#include <QHash>
#include <QLocale>

#include <algorithm>

namespace vellumtide::desktop::qt {

int MessageRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant MessageRows::data(const QModelIndex& index, int role) const {
    if (role != RowRole || !index.isValid() || index.row() >= count()) return {};
    return m_rows[static_cast<std::size_t>(index.row())].fields;
}

QHash<int, QByteArray> MessageRows::roleNames() const { return {{RowRole, "row"}}; }

QVariantMap MessageRows::get(int at) const {
    if (at < 0 || at >= count()) return {};
    return m_rows[static_cast<std::size_t>(at)].fields;
}

int MessageRows::indexOf(const QString& id) const {
    const auto found = std::ranges::find(m_rows, id, &Row::key);
    return found == m_rows.end() ? -1 : static_cast<int>(found - m_rows.begin());
}

void MessageRows::setRows(const QVariantList& rows) {
    std::vector<Row> wanted;
    wanted.reserve(static_cast<std::size_t>(rows.size()));
    // Counts how often each id has come up in this refresh: ids a, b, a give the keys a, b and a
    // followed by a null character and 1. Rows without an id share the empty one and are numbered
    // the same way.
    QHash<QString, int> taken;
    for (const auto& row : rows) {
        auto fields = row.toMap();
        auto key = fields.value(QStringLiteral("id")).toString();
        // A phone may send two messages with one id; both show, as separate rows.
        if (const int before = taken[key]++; before > 0) key += QChar(0) + QString::number(before);
        wanted.push_back({std::move(key), std::move(fields)});
    }
    // An identical refresh ends here, so neither the revision nor the syncing flag moves.
    if (wanted == m_rows) return;
    m_syncing = true;
    Q_EMIT syncingChanged();
    (void)sync_rows(m_rows, std::move(wanted), [](const Row& r) -> const QString& { return r.key; });
    m_syncing = false;
    Q_EMIT syncingChanged();
    ++m_revision;
    Q_EMIT revisionChanged();
}

ConversationSearch::ConversationSearch(QObject* parent) : QSortFilterProxyModel(parent) {
    for (const auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(this, changed, this, &ConversationSearch::countChanged);
    }
    connect(this, &QAbstractItemModel::modelReset, this, &ConversationSearch::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &ConversationSearch::countChanged);
}

void ConversationSearch::setRows(MessageRows* rows) {
    if (m_rows == rows) return;
    // Set before the source model, because filterAcceptsRow reads through m_rows and would
    // otherwise test the previous list's rows.
    m_rows = rows;
    setSourceModel(rows);
    Q_EMIT rowsChanged();
}

void ConversationSearch::setQuery(const QString& query) {
    if (m_query == query) return;
    m_query = query;
    // Lowercased with the same locale as searched_text, since contains is case-sensitive. A query
    // of spaces gives an empty needle, which accepts every row.
    m_needle = QLocale().toLower(query.trimmed());
    invalidateFilter();
    Q_EMIT queryChanged();
}

QVariantMap ConversationSearch::get(int at) const {
    if (m_rows == nullptr || at < 0 || at >= rowCount()) return {};
    // Positions here count shown rows: if only source rows 2 and 5 pass the filter, 1 maps to 5.
    return m_rows->get(mapToSource(index(at, 0)).row());
}

QString ConversationSearch::searched_text(const QVariantMap& c) {
    const auto field = [&](const char* name) { return c.value(QLatin1String(name)).toString(); };
    return QLocale().toLower(field("title") + u' ' + field("addresses") + u' ' + field("appName") + u' ' +
                             field("lastSender") + u' ' + field("snippet"));
}

bool ConversationSearch::filterAcceptsRow(int source_row, const QModelIndex&) const {
    if (m_needle.isEmpty() || m_rows == nullptr) return true;
    return searched_text(m_rows->get(source_row)).contains(m_needle);
}

}  // namespace vellumtide::desktop::qt
