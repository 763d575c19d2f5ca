#pragma once
// `NotificationHistory` as QML sees it: the phones' notifications that went away in the last day while history
// was on, newest removal first, one read-only row each; an app whose rule hides it is left out.

#include "state.hpp"

#include "qt/sync_rows.hpp"
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vellumtide::desktop::qt {

class NotificationHistory : public RowModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)

public:
    enum Role {
        DeviceIdRole = Qt::UserRole,
        DeviceNameRole,
        AppRole,
        AppNameRole,
        TitleRole,
        TextRole,
        SubRole,
        WhenRole,
        RemovedAtRole,
        IconUrlRole,
    };

    struct Row {
        state::HistoryEntry entry;
        QString device_name;
        QString icon_url;
        bool operator==(const Row&) const = default;
    };

    explicit NotificationHistory(QObject* parent = nullptr);

    [[nodiscard]] int count() const { return m_count; }
    void setCount(int value);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// The rows of the state's history in its order, without the apps set to "hidden".
    [[nodiscard]] static std::vector<Row> rows_of(const state::AppState& state);
    /// Publishes `rows` one operation at a time, then `count`.
    void setRows(std::vector<Row> rows);
    /// Copies the history from the application state; on the GUI thread.
    static void refresh(NotificationHistory& history);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Row> m_rows;
    int m_count = 0;
};

}  // namespace vellumtide::desktop::qt
