/*
 * Keeps the rows in one vector that QML reads by role; set is the only way to change them and
 * swaps the whole vector inside a model reset.
 */
#include "audio/qt/output_list.hpp"

namespace vellumtide::desktop::qt {

OutputList::OutputList(QObject* parent) : QAbstractListModel(parent) {}

int OutputList::rowCount(const QModelIndex& parent) const {
    // A valid parent means a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant OutputList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= m_rows.size()) return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case OutputIdRole: return row.id;
        case NameRole: return row.name;
        default: return {};
    }
}

QHash<int, QByteArray> OutputList::roleNames() const {
    return {{OutputIdRole, QByteArrayLiteral("outputId")}, {NameRole, QByteArrayLiteral("name")}};
}

bool OutputList::set(std::vector<Row> rows) {
    // Order counts too: the same outputs in another order still reset the model.
    if (rows == m_rows) return false;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    return true;
}

}  // namespace vellumtide::desktop::qt
