#pragma once
// The lists of the messages page as QML models: `MessageRows` holds rows of named fields (conversations, or
// the open conversation's messages) keyed by their "id", and a refresh changes them one operation at a time,
// so a new message adds one row and the view keeps its delegates and its place. `ConversationSearch` shows the
// rows of a conversation list whose text holds what was typed, in the list's order.

#include "qt/sync_rows.hpp"

#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vellumtide::desktop::qt {

class MessageRows : public RowModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The messages object owns its lists.")
    Q_PROPERTY(int count READ count NOTIFY revisionChanged)
    /// Moves once each refresh that changed the rows has been applied.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    /// True while a refresh's rows go in: a view at its top then is the list's doing, not the reader's.
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)

public:
    /// Each row's fields reach a delegate as its `row` property.
    enum Role { RowRole = Qt::UserRole };

    using RowModel::RowModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(m_rows.size()); }
    [[nodiscard]] int revision() const { return m_revision; }
    [[nodiscard]] bool syncing() const { return m_syncing; }

    /// Row `at`'s fields; empty out of range.
    Q_INVOKABLE QVariantMap get(int at) const;
    /// The place of the row with this id; -1 when none has it.
    Q_INVOKABLE int indexOf(const QString& id) const;
    /// Publishes `rows` (maps with an "id"): rows that did not change stay as they are.
    Q_INVOKABLE void setRows(const QVariantList& rows);

Q_SIGNALS:
    void revisionChanged();
    void syncingChanged();

private:
    struct Row {
        /// The id; a later row with an id already taken gets it with its count, so each key names one row.
        QString key;
        QVariantMap fields;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> m_rows;
    int m_revision = 0;
    bool m_syncing = false;
};

class ConversationSearch : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MessageRows* rows READ rows WRITE setRows NOTIFY rowsChanged)
    /// What was typed; blank shows every row.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit ConversationSearch(QObject* parent = nullptr);

    [[nodiscard]] MessageRows* rows() const { return m_rows; }
    [[nodiscard]] QString query() const { return m_query; }
    [[nodiscard]] int count() const { return rowCount(); }
    void setRows(MessageRows* rows);
    void setQuery(const QString& query);

    /// Shown row `at`'s fields; empty out of range.
    Q_INVOKABLE QVariantMap get(int at) const;
    /// What the search looks in: title, numbers, app name ("SMS" for texts), latest sender and snippet.
    [[nodiscard]] static QString searched_text(const QVariantMap& conversation);

Q_SIGNALS:
    void rowsChanged();
    void queryChanged();
    void countChanged();

protected:
    [[nodiscard]] bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    QPointer<MessageRows> m_rows;
    QString m_query;
    QString m_needle;
};

}  // namespace vellumtide::desktop::qt
