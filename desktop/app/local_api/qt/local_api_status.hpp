#pragma once
// `LocalApiStatus` as QML sees it: whether the local automation API listens, on which port, and why it could
// not start, for the settings page's row. Follows the program's `LocalApi`; over nothing it reads as off.

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

#include <memory>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::local_api {
class LocalApi;
struct Status;
}  // namespace vellumtide::desktop::local_api

namespace vellumtide::desktop::qt {

class LocalApiStatus : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_SINGLETON
    QML_ELEMENT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool listening READ listening NOTIFY changed)
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(int failedPort READ failedPort NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    explicit LocalApiStatus(std::shared_ptr<local_api::LocalApi> api, QObject* parent = nullptr);
    ~LocalApiStatus() override;

    /// The engine's object, over the server it was handed (`give_part`); over nothing without.
    static LocalApiStatus* create(QQmlEngine* qml, QJSEngine* js);

    /// Whether this program has a server to follow.
    [[nodiscard]] bool available() const { return m_api != nullptr; }
    [[nodiscard]] bool listening() const { return m_listening; }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] int failedPort() const { return m_failed_port; }
    [[nodiscard]] QString error() const { return m_error; }

Q_SIGNALS:
    void changed();

private:
    void show(const local_api::Status& status);

    std::shared_ptr<local_api::LocalApi> m_api;
    bool m_listening = false;
    int m_port = 0;
    int m_failed_port = 0;
    QString m_error;
};

}  // namespace vellumtide::desktop::qt
