#pragma once
// A screen reader's view of the program for tests: a private session bus the program joins with accessibility
// on, and the probe (a11y_probe.py) that finds or presses what shows there. Include it after gtest (Xlib's
// macros).

#include "program.hpp"
#include "session_bus.hpp"
#include "x_display.hpp"

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::desktop::test {

class ScreenReader {
public:
    /// Starts the bus in `folder`/bus with `folder`/run as the runtime folder, for programs shown on `display`.
    ScreenReader(fs::path folder, const PrivateDisplay& display) : m_folder(std::move(folder)) {
        const auto runtime = m_folder / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.string()};
        for (const auto& [name, value] : display.env()) env.push_back(name + "=" + value);
        m_bus = std::make_unique<SessionBus>(m_folder / "bus", env);
        m_env = std::move(env);
        m_env.push_back(m_bus->environment());
    }

    [[nodiscard]] const SessionBus& bus() const { return *m_bus; }

    /// What a program needs in its environment to be read: this bus, accessibility on.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> program_env() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", m_bus->address()}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
    }

    /// The showing object of `role` whose accessible name matches `name` (a regular expression), awaited for
    /// `seconds` (the probe's own long wait when not given: a short one suits a check that something went).
    [[nodiscard]] std::optional<Box> find(const std::string& role, const std::string& name,
                                          std::optional<double> seconds = std::nullopt) const {
        Program reader(m_folder, probe("find", role, name, seconds), m_env, "/usr/bin/python3");
        if (!reader.started() || reader.wait() != 0) return std::nullopt;
        Box box;
        std::istringstream line(reader.out());
        line >> box.x >> box.y >> box.width >> box.height;
        return box;
    }

    /// Presses the showing object of `role` named `name` as a screen reader does; false when none showed
    /// within `seconds`.
    [[nodiscard]] bool press(const std::string& role, const std::string& name,
                             std::optional<double> seconds = std::nullopt) const {
        Program reader(m_folder, probe("press", role, name, seconds), m_env, "/usr/bin/python3");
        return reader.started() && reader.wait() == 0;
    }

private:
    static std::vector<std::string> probe(const char* verb, const std::string& role, const std::string& name,
                                          std::optional<double> seconds) {
        std::vector<std::string> args{VELLUMTIDE_A11Y_PROBE, verb, role, name};
        if (seconds) args.push_back(std::to_string(*seconds));
        return args;
    }

    fs::path m_folder;
    std::unique_ptr<SessionBus> m_bus;
    std::vector<std::string> m_env;
};

}  // namespace vellumtide::desktop::test
