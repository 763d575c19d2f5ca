#pragma once
// The application controller as QML sees it: today only what start-up and launch requests need (quit and
// come-forward requests, in-app toasts, launch tasks). The rest of its properties and invokables come with
// the bridge objects.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vellumtide::desktop::qt {

class AppController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit AppController(QObject* parent = nullptr);

    /// Handles one launch task on the GUI thread.
    void runLaunchTask(const QString& action);

signals:
    void quitRequested();
    void activateRequested();
    void toast(const QString& message);
};

}  // namespace vellumtide::desktop::qt
