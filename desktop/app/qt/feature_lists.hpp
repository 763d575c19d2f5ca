#pragma once
// The feature objects the application root, the theme and the island read before their features exist, each at
// its empty value: `MediaList` (the now-playing artwork's colours; no players), `Mirror` (the open mirroring
// windows), and `PhoneCall` (no call). Their features fill them in.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vellumtide::desktop::qt {

/// The players of the phones and of this PC, one row each; none until the media feature lists them.
class MediaList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString activeColors READ activeColors NOTIFY activeColorsChanged)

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
    /// JSON text of the now-playing artwork's colour scheme; empty when nothing plays.
    [[nodiscard]] QString activeColors() const { return m_active_colors; }
    void setActiveColors(const QString& json) {
        if (json == m_active_colors) return;
        m_active_colors = json;
        Q_EMIT activeColorsChanged();
    }

Q_SIGNALS:
    void activeColorsChanged();

private:
    QString m_active_colors;
};

class Mirror : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString windows READ windows NOTIFY windowsChanged)

public:
    explicit Mirror(QObject* parent = nullptr) : QObject(parent) {}
    /// JSON array of the mirroring windows to show, each with its `key`.
    [[nodiscard]] QString windows() const { return m_windows; }

Q_SIGNALS:
    void windowsChanged();

private:
    QString m_windows = QStringLiteral("[]");
};

/// The phone call shown on this PC; never active until calls are part of the program.
class PhoneCall : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool active READ active CONSTANT)
    Q_PROPERTY(bool ringing READ ringing CONSTANT)
    Q_PROPERTY(bool held READ held CONSTANT)
    Q_PROPERTY(bool muted READ muted CONSTANT)
    Q_PROPERTY(bool canEnd READ canEnd CONSTANT)
    Q_PROPERTY(bool controls READ controls CONSTANT)
    Q_PROPERTY(QString caller READ caller CONSTANT)
    Q_PROPERTY(QString number READ number CONSTANT)

public:
    explicit PhoneCall(QObject* parent = nullptr) : QObject(parent) {}
    [[nodiscard]] bool active() const { return false; }
    [[nodiscard]] bool ringing() const { return false; }
    [[nodiscard]] bool held() const { return false; }
    [[nodiscard]] bool muted() const { return false; }
    [[nodiscard]] bool canEnd() const { return false; }
    [[nodiscard]] bool controls() const { return false; }
    [[nodiscard]] QString caller() const { return {}; }
    [[nodiscard]] QString number() const { return {}; }
};

}  // namespace vellumtide::desktop::qt
