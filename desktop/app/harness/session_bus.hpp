#pragma once
// A private D-Bus session bus for a test: its own dbus-daemon, killed with the test (the program fixture's
// death signal), so notification servers, media players and the program under test meet on it alone.

#include "program.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {

class SessionBus {
public:
    /// Starts the daemon, `env` ("NAME=value") added to what it and the services it starts see; `address()` is
    /// empty when it did not start or never printed its address.
    explicit SessionBus(const fs::path& folder, std::vector<std::string> env = {}) {
        fs::create_directories(folder);
        m_daemon = std::make_unique<Program>(
            // Its socket in the test's folder: the session configuration's one in /tmp outlived a killed daemon.
            folder,
            std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--print-address=1",
                                     "--address=unix:dir=" + folder.string()},
            std::move(env), "dbus-daemon");
        if (!m_daemon->started()) return;
        (void)eventually([&] {
            const auto text = m_daemon->out();
            const auto end = text.find('\n');
            if (end != std::string::npos) m_address = text.substr(0, end);
            return !m_address.empty() || m_daemon->poll().has_value();
        });
    }

    [[nodiscard]] const std::string& address() const { return m_address; }
    /// The environment entry that puts a child process (or this one, through `setenv`) on this bus.
    [[nodiscard]] std::string environment() const { return "DBUS_SESSION_BUS_ADDRESS=" + m_address; }
    [[nodiscard]] std::string log() const { return m_daemon ? m_daemon->err() : std::string(); }

private:
    std::unique_ptr<Program> m_daemon;
    std::string m_address;
};

}  // namespace vellumtide::desktop::test
