#pragma once
// This PC's sound outputs as a list for QML: one row per output, its id and its name, the default first.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtQml/qqml.h>

#include <utility>
#include <vector>

namespace vellumtide::desktop::qt {

class OutputList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("PhoneMic.outputs lists this PC's outputs")

public:
    enum Role { OutputIdRole = Qt::UserRole + 1, NameRole };
    struct Row {
        QString id;
        QString name;
        bool operator==(const Row&) const = default;
    };

    explicit OutputList(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// Takes a new listing; the rows are made again only when it differs. True when it did.
    bool set(std::vector<Row> rows);

private:
    std::vector<Row> m_rows;
};

}  // namespace vellumtide::desktop::qt
