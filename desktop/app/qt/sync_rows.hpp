#pragma once
// Publishing a new row list into a list model one operation at a time: rows whose key is gone are removed
// (last first), then each new row is kept, changed in place, or inserted at its place (a row that moved is
// removed where it stood and inserted anew). The model is never reset, so views keep their delegates and
// scroll position, and a refresh that finds nothing new emits nothing.

#include <QAbstractListModel>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace vellumtide::desktop::qt {

class RowModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    template <typename Row, typename KeyOf>
    void sync_rows(std::vector<Row>& rows, std::vector<Row> wanted, KeyOf key_of) {
        for (std::size_t i = rows.size(); i-- > 0;) {
            const auto key = key_of(rows[i]);
            if (std::ranges::any_of(wanted, [&](const Row& w) { return key_of(w) == key; })) continue;
            beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
            endRemoveRows();
        }
        for (std::size_t j = 0; j < wanted.size(); ++j) {
            const auto key = key_of(wanted[j]);
            const int at = static_cast<int>(j);
            if (j < rows.size() && key_of(rows[j]) == key) {
                if (!(rows[j] == wanted[j])) {
                    rows[j] = std::move(wanted[j]);
                    Q_EMIT dataChanged(index(at), index(at));
                }
                continue;
            }
            for (std::size_t k = j + 1; k < rows.size(); ++k) {
                if (!(key_of(rows[k]) == key)) continue;
                beginRemoveRows({}, static_cast<int>(k), static_cast<int>(k));
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(k));
                endRemoveRows();
                break;
            }
            beginInsertRows({}, at, at);
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(std::min(j, rows.size())), std::move(wanted[j]));
            endInsertRows();
        }
    }
};

}  // namespace vellumtide::desktop::qt
