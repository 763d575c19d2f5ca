#pragma once
// The feature object the application root reads before its feature exists, at its empty value: `Mirror` (the
// open mirroring windows). Its feature fills it in.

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
