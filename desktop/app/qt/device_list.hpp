#pragma once
// `DeviceList` as QML sees it: the paired devices in display order, each with its id and the name shown for
// it (the user's nickname when one is set, else the device's own name). The main window reads the current
// device through it; the device rows' other details join it with the home page.

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vellumtide::desktop::qt {

class DeviceList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Also signalled when a row's id or name changes without the count changing, so that bindings reading the
    // rows through the invokables follow.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { DeviceIdRole = Qt::UserRole + 1, NameRole, OnlineRole };

    struct Row {
        QString id;
        QString name;
        bool online = false;  // a live session with the phone
        bool operator==(const Row&) const = default;
    };

    explicit DeviceList(QObject* parent = nullptr);

    [[nodiscard]] int count() const { return static_cast<int>(m_rows.size()); }
    /// The device id text of `row`; empty for a row out of range.
    Q_INVOKABLE QString deviceIdAt(int row) const;
    /// The name shown for `row`; empty for a row out of range.
    Q_INVOKABLE QString deviceNameAt(int row) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// Replaces the rows; signals only a real change.
    void setRows(std::vector<Row> rows);
    /// Copies the paired devices from the application state; on the GUI thread.
    static void refresh(DeviceList& list);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Row> m_rows;
};

}  // namespace vellumtide::desktop::qt
