#pragma once
// The feature objects the application root, the theme and the island read before their features exist, each at
// its empty value: `MediaList` (the now-playing artwork's colours; no players) and `Mirror` (the open
// mirroring windows). Their features fill them in.

#include "qt/json_values.hpp"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace vellumtide::desktop::qt {

/// The players of the phones and of this PC, one row each; none until the media feature lists them.
class MediaList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantMap activeColors READ activeColors NOTIFY activeColorsChanged)

public:
    explicit MediaList(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    [[nodiscard]] int rowCount(const QModelIndex& = QModelIndex()) const override { return 0; }
    [[nodiscard]] QVariant data(const QModelIndex&, int) const override { return {}; }
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override {
        return {{Qt::UserRole, "deviceId"},     {Qt::UserRole + 1, "playerId"},   {Qt::UserRole + 2, "app"},
                {Qt::UserRole + 3, "title"},    {Qt::UserRole + 4, "artist"},     {Qt::UserRole + 5, "art"},
                {Qt::UserRole + 6, "playing"},  {Qt::UserRole + 7, "canPlay"},    {Qt::UserRole + 8, "canPause"},
                {Qt::UserRole + 9, "canNext"},  {Qt::UserRole + 10, "canPrevious"}, {Qt::UserRole + 11, "duration"},
                {Qt::UserRole + 12, "position"}};
    }
    /// The now-playing artwork's colour scheme; empty when nothing plays.
    [[nodiscard]] QVariantMap activeColors() const { return m_active_colors; }
    /// Takes the scheme as the media feature writes it, JSON text.
    void setActiveColors(const QString& json) {
        QVariantMap colors = json_map(json);
        if (colors == m_active_colors) return;
        m_active_colors = std::move(colors);
        Q_EMIT activeColorsChanged();
    }

Q_SIGNALS:
    void activeColorsChanged();

private:
    QVariantMap m_active_colors;
};

class Mirror : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList windows READ windows NOTIFY windowsChanged)

public:
    explicit Mirror(QObject* parent = nullptr) : QObject(parent) {}
    /// The mirroring windows to show, one map each with its `key`.
    [[nodiscard]] QVariantList windows() const { return m_windows; }

Q_SIGNALS:
    void windowsChanged();

private:
    QVariantList m_windows;
};

}  // namespace vellumtide::desktop::qt
