#pragma once
// A desktop notification server for tests, on a private session bus: it records every Notify and
// CloseNotification and plays the user (a button, a typed reply, a dismissal) by emitting the server's signals.
// It runs on a thread of its own so that the test's waits never block its answers.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {

struct Shown {
    unsigned id = 0;
    unsigned replaces = 0;
    std::string app_name;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label...
    QVariantMap hints;
};

class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    /// `capabilities`: what GetCapabilities answers ("body-markup", "inline-reply"...).
    NotificationServer(const std::string& bus_address, QStringList capabilities)
        : m_capabilities(std::move(capabilities)),
          // A connection name of its own: Qt hands out the connection already open under a name, whatever bus
          // it is on, and two servers may run at once on two buses.
          m_name(QStringLiteral("test-server-%1").arg(next_number())),
          m_bus(QDBusConnection::connectToBus(QString::fromStdString(bus_address), m_name)) {
        moveToThread(&m_thread);
        m_thread.start();
        m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots);
        m_registered = m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NotificationServer() override {
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus(m_name);
    }

    [[nodiscard]] bool registered() const { return m_registered && m_bus.isConnected(); }

    [[nodiscard]] std::vector<Shown> shown() const {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }
    [[nodiscard]] std::vector<unsigned> closed_by_program() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    /// The last Notify whose summary is `summary`.
    [[nodiscard]] std::optional<Shown> find(const std::string& summary) const {
        std::lock_guard lock(m_mutex);
        for (auto it = m_shown.rbegin(); it != m_shown.rend(); ++it)
            if (it->summary == summary) return *it;
        return std::nullopt;
    }

    /// Forgets what was shown and closed so far, for a test that hands the server on to the next; ids go on
    /// counting, so an old toast is never taken for a new one.
    void forget() {
        std::lock_guard lock(m_mutex);
        m_shown.clear();
        m_closed.clear();
    }

    void invoke(unsigned id, const std::string& action) {
        emit_signal("ActionInvoked", {id, QString::fromStdString(action)});
    }
    void reply(unsigned id, const std::string& text) {
        emit_signal("NotificationReplied", {id, QString::fromStdString(text)});
    }
    /// The user closed it (reason 2).
    void dismiss(unsigned id) { emit_signal("NotificationClosed", {id, 2U}); }

public Q_SLOTS:
    QStringList GetCapabilities() { return m_capabilities; }
    QString GetServerInformation(QString& vendor, QString& version, QString& spec) {
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        spec = QStringLiteral("1.2");
        return QStringLiteral("test-server");
    }
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        (void)timeout;
        std::lock_guard lock(m_mutex);
        Shown s;
        s.id = replaces_id != 0 ? replaces_id : ++m_next;
        s.replaces = replaces_id;
        s.app_name = app_name.toStdString();
        s.icon = app_icon.toStdString();
        s.summary = summary.toStdString();
        s.body = body.toStdString();
        for (const auto& a : actions) s.actions.push_back(a.toStdString());
        s.hints = hints;
        m_shown.push_back(s);
        return s.id;
    }
    void CloseNotification(uint id) {
        {
            std::lock_guard lock(m_mutex);
            m_closed.push_back(id);
        }
        emit_signal("NotificationClosed", {id, 3U});
    }

private:
    void emit_signal(const char* name, const QVariantList& args) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                 QStringLiteral("org.freedesktop.Notifications"),
                                                 QString::fromLatin1(name));
        signal.setArguments(args);
        m_bus.send(signal);
    }

    static int next_number() {
        static std::atomic<int> made{0};
        return ++made;
    }

    QStringList m_capabilities;
    QString m_name;
    QDBusConnection m_bus;
    bool m_registered = false;
    QThread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Shown> m_shown;
    std::vector<unsigned> m_closed;
    unsigned m_next = 0;
};

/// The process's Qt application, which the bus needs; made once.
inline QCoreApplication& qt_application() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

/// The notification server of a run of the program that a suite's cases share: there before the program shows its
/// first toast, since the bus would otherwise start the machine's own, which keeps the name for the rest of the
/// run. Made again when a new run brings a new bus.
class RunNotificationServer {
public:
    explicit RunNotificationServer(QStringList capabilities) : m_capabilities(std::move(capabilities)) {}

    /// The server on `bus_address`: the one made for it, or a new one.
    NotificationServer& on(const std::string& bus_address) {
        if (!m_server || m_bus != bus_address) {
            (void)qt_application();
            m_server = std::make_unique<NotificationServer>(bus_address, m_capabilities);
            m_bus = bus_address;
        }
        return *m_server;
    }
    /// For the suite's TearDownTestSuite: the server goes before the run's bus.
    void reset() { m_server.reset(); }

    NotificationServer* operator->() const { return m_server.get(); }
    NotificationServer& operator*() const { return *m_server; }

private:
    QStringList m_capabilities;
    std::unique_ptr<NotificationServer> m_server;
    std::string m_bus;
};

}  // namespace vellumtide::desktop::test
