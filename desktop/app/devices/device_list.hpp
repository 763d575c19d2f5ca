#pragma once
// `DeviceList` as QML sees it: the paired devices in display order, one row each with its names, platform,
// link, battery and signal, power level, accent colour and screen outline. Rows are published one operation
// at a time (never a reset), so a view's delegates and scroll position survive a refresh.

#include "core_host/context.hpp"
#include "state/app_state.hpp"

#include "qt/sync_rows.hpp"
#include <QString>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <optional>
#include <vector>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

class DeviceList : public RowList<DeviceList> {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_ELEMENT
    QML_SINGLETON
    // Also signalled when a row's shown name changes without the count changing, so that bindings reading the
    // rows through the invokables (the main window's title) follow.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        DeviceIdRole = Qt::UserRole,
        NameRole,
        RawNameRole,
        HasNicknameRole,
        KindRole,
        OsRole,
        OsVersionRole,
        ModelRole,
        OnlineRole,
        PathRole,
        RttMsRole,
        BatteryRole,
        ChargingRole,
        BatteryPluggedRole,
        BatteryFullInRole,
        CellBarsRole,
        CellTypeRole,
        WifiBarsRole,
        PowerRole,
        LastSeenRole,
        PairedAtRole,
        AccentRole,
        ScreenRole,
        ReconnectRole,
    };

    /// One device as the list shows it: the state's entry, the name shown for it (nickname when not blank)
    /// and its screen outline (empty when it sent none).
    struct Row {
        state::DeviceEntry entry;
        QString name;
        bool has_nickname = false;
        QVariantMap screen;
        bool operator==(const Row&) const = default;
    };

    /// A list over nothing: empty until rows are set.
    explicit DeviceList(QObject* parent);
    /// Follows the paired devices of the context's core host, with the nicknames of its data folder's settings.
    explicit DeviceList(DesktopContext context, QObject* parent = nullptr);
    /// The engine's list, over the context it was handed (`give_part`); over nothing without one.
    static DeviceList* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] int count() const { return m_count; }
    /// Stores and signals on change; refreshes keep it at the number of rows.
    void setCount(int value);
    /// The first row whose device id text is exactly `device_id`; -1 when none.
    Q_INVOKABLE int rowOf(const QString& device_id) const;
    /// The device id text of `row`; empty for a row out of range.
    Q_INVOKABLE QString deviceIdAt(int row) const;
    /// The name shown for `row`; empty for a row out of range.
    Q_INVOKABLE QString deviceNameAt(int row) const;

    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// Publishes `rows`: removals, insertions and in-place changes of the rows that differ, then `count`.
    void setRows(std::vector<Row> rows);
    /// The row of one device entry with the nicknames of the settings.
    [[nodiscard]] static Row row_of(const state::DeviceEntry& entry, const std::map<std::string, std::string>& nicknames);
    /// The screen outline as the home page reads it: "v", "aspect", then "corners", "cutouts", "cutout_path"
    /// when present; a non-finite number as null.
    [[nodiscard]] static QVariantMap screen_map(const protocol::ScreenShape& shape);
    /// Copies the paired devices from the application state; on the GUI thread.
    static void refresh(DeviceList& list);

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
