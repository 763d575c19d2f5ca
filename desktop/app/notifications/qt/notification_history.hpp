#pragma once
// `NotificationHistory` as QML sees it: the phones' notifications that went away in the last day while history
// was on, newest removal first, one read-only row each; an app whose rule hides it is left out.

#include "core_host/context.hpp"
#include "state/app_state.hpp"

#include "qt/sync_rows.hpp"
#include <QString>
#include <QtQml/qqml.h>

#include <optional>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

class NotificationHistory : public RowList<NotificationHistory> {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count NOTIFY countChanged)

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

    /// A history over nothing: it shows what `setRows` gives it.
    explicit NotificationHistory(QObject* parent);
    /// The history of the context's core host.
    explicit NotificationHistory(DesktopContext context, QObject* parent = nullptr);
    /// The engine's history, over the context it was handed (`give_part`); over nothing without.
    static NotificationHistory* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] int count() const { return m_count; }
    void setCount(int value);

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
    std::optional<DesktopContext> m_context;
    friend RowList;
    /// The value of `row` for `role`; none for a role it does not know.
    [[nodiscard]] QVariant value(const Row& row, int role) const;
    std::vector<Row> m_rows;
    int m_count = 0;
};

}  // namespace vellumtide::desktop::qt
