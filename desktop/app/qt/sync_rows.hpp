#pragma once
// Publishing a new row list into a list model one operation at a time: rows whose key is gone are removed
// (last first), then each new row is kept, changed in place, moved up to its place (and changed there), or
// inserted at its place. The model is never reset and a kept row is never removed and put back, so views keep
// their delegates (and what a person typed into them) and scroll position, and a refresh that finds nothing
// new emits nothing. Answers how many rows it removed, moved, changed or inserted. With a budget it stops once
// it made that many, and a later call with the same wanted rows goes on where it stopped.

#include <QAbstractListModel>
#include <QVariant>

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
    std::size_t sync_rows(std::vector<Row>& rows, std::vector<Row> wanted, KeyOf key_of,
                          std::size_t budget = static_cast<std::size_t>(-1)) {
        std::size_t operations = 0;
        for (std::size_t i = rows.size(); i-- > 0 && operations < budget;) {
            const auto key = key_of(rows[i]);
            if (std::ranges::any_of(wanted, [&](const Row& w) { return key_of(w) == key; })) continue;
            beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
            endRemoveRows();
            ++operations;
        }
        for (std::size_t j = 0; j < wanted.size() && operations < budget; ++j) {
            const auto key = key_of(wanted[j]);
            const int at = static_cast<int>(j);
            if (j < rows.size() && key_of(rows[j]) == key) {
                if (!(rows[j] == wanted[j])) {
                    rows[j] = std::move(wanted[j]);
                    Q_EMIT dataChanged(index(at), index(at));
                    ++operations;
                }
                continue;
            }
            auto later = std::ranges::find_if(rows.begin() + static_cast<std::ptrdiff_t>(std::min(j, rows.size())),
                                              rows.end(), [&](const Row& r) { return key_of(r) == key; });
            if (later != rows.end()) {
                const auto from = later - rows.begin();
                beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, at);
                std::rotate(rows.begin() + static_cast<std::ptrdiff_t>(j), later, later + 1);
                endMoveRows();
                ++operations;
                if (operations < budget && !(rows[j] == wanted[j])) {
                    rows[j] = std::move(wanted[j]);
                    Q_EMIT dataChanged(index(at), index(at));
                    ++operations;
                }
                continue;
            }
            beginInsertRows({}, at, at);
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(std::min(j, rows.size())), std::move(wanted[j]));
            endInsertRows();
            ++operations;
        }
        return operations;
    }
};

/// A flat list model over the rows `Derived` keeps in `m_rows`: its count, and each row's value for a role as
/// `Derived::value(row, role)` gives it; an index of no row reads as nothing. `Derived` befriends it.
template <typename Derived>
class RowList : public RowModel {
public:
    using RowModel::RowModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(self().m_rows.size());
    }
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
        const auto& rows = self().m_rows;
        if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows.size()) return {};
        return self().value(rows[static_cast<std::size_t>(index.row())], role);
    }

private:
    [[nodiscard]] const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace vellumtide::desktop::qt
