#pragma once
// A system service as a python3-dbusmock template stands in for it, on a private bus a test names: started,
// awaited until its name is on that bus, and asked through the bus. The stand-in ends with this object.

#include "program.hpp"

#include <gtest/gtest.h>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::test {

/// One call on `connection`; an error reply fails the test when `required` and gives none either way.
inline std::optional<QDBusMessage> bus_call(const QDBusConnection& connection, const QString& service,
                                            const QString& path, const QString& interface, const QString& method,
                                            const QVariantList& args, bool required = true) {
    auto message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    const QDBusMessage reply = QDBusConnection(connection).call(message);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (required) ADD_FAILURE() << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return std::nullopt;
    }
    return reply;
}

class DbusMock {
public:
    /// Starts the template `name` ("networkmanager", "bluez5") as the system service of the bus at `address`,
    /// with its output in files under `folder`.
    DbusMock(const fs::path& folder, std::string_view name, const std::string& address)
        : m_process(std::make_unique<Program>(
              folder, std::vector<std::string>{"-m", "dbusmock", "--system", "--template", std::string(name)},
              std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + address}, "/usr/bin/python3")) {}

    /// Awaits `service` on `connection`'s bus: a failure, with the stand-in's own words, when it ended first
    /// (python3-dbusmock missing, a template it lacks).
    [[nodiscard]] testing::AssertionResult ready(const QDBusConnection& connection, const QString& service) {
        if (!m_process->started()) return testing::AssertionFailure() << "python3 could not be started";
        const auto registered = [&] {
            return QDBusConnection(connection).interface()->isServiceRegistered(service).value();
        };
        if (!eventually([&] { return registered() || m_process->poll().has_value(); }) || !registered())
            return testing::AssertionFailure()
                   << "python3-dbusmock is missing (it is in the list of Debian packages)\n" << m_process->err();
        return testing::AssertionSuccess();
    }

    [[nodiscard]] std::string err() const { return m_process->err(); }

private:
    std::unique_ptr<Program> m_process;
};

}  // namespace vellumtide::desktop::test
