#pragma once
// The feature objects the application root and the theme read before their models exist: `MediaList` (the
// now-playing artwork's colours) and `Mirror` (the open mirroring windows), each at its empty value.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vellumtide::desktop::qt {

class MediaList : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString activeColors READ activeColors NOTIFY activeColorsChanged)

public:
    explicit MediaList(QObject* parent = nullptr) : QObject(parent) {}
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

}  // namespace vellumtide::desktop::qt
