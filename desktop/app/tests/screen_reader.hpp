#pragma once
// A screen reader's view of the program for tests: a private session bus the program joins with accessibility
// on, and the probe (a11y_probe.py) that finds or presses what shows there. Include it after gtest (Xlib's
// macros).

#include "probe_server.hpp"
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
        m_probe = std::make_unique<ProbeServer>(m_folder, m_env);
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
        return m_probe->ask("find", role, name, seconds.value_or(probe_wait));
    }

    /// Presses the showing object of `role` named `name` as a screen reader does; false when none showed
    /// within `seconds`.
    [[nodiscard]] bool press(const std::string& role, const std::string& name,
                             std::optional<double> seconds = std::nullopt) const {
        return m_probe->ask("press", role, name, seconds.value_or(probe_wait)).has_value();
    }

    /// Whether no object of `role` whose name matches `name` shows in one read of the tree as it stands: a check
    /// that something went, made once what took its place has shown, so no time is waited out. False as well
    /// when the tree could not be read.
    [[nodiscard]] bool absent(const std::string& role, const std::string& name) const {
        return m_probe->answer_to("absent", role, name, 0) == "absent";
    }

    /// A showing object's box and its "role: name".
    struct Shown {
        Box box;
        std::string what;
    };
    /// Every showing object whose role and name match the two regular expressions, in one read of the tree as it
    /// stands; none when the tree could not be read.
    [[nodiscard]] std::optional<std::vector<Shown>> boxes(const std::string& role, const std::string& name) const {
        const auto answer = m_probe->answer_to("boxes", role, name, 0);
        if (!answer || !answer->starts_with("boxes")) return std::nullopt;
        std::vector<Shown> found;
        std::istringstream entries(*answer);
        std::string entry;
        std::getline(entries, entry, '\t');  // "boxes"
        while (std::getline(entries, entry, '\t')) {
            std::istringstream fields(entry);
            Shown shown;
            char comma = 0;
            if (!(fields >> shown.box.x >> comma >> shown.box.y >> comma >> shown.box.width >> comma >>
                  shown.box.height >> comma))
                return std::nullopt;
            std::getline(fields, shown.what);
            found.push_back(std::move(shown));
        }
        return found;
    }

private:
    /// The probe's own wait when a look names none.
    static constexpr double probe_wait = 240;

    fs::path m_folder;
    std::unique_ptr<SessionBus> m_bus;
    std::vector<std::string> m_env;
    std::unique_ptr<ProbeServer> m_probe;
};

// What a screen reader finds of the controls and texts: boxes of these roles.
inline const std::string control_roles = "push button|check box|toggle button|radio button|label|static|text|entry|slider";

/// Each control or text of the part of the window now showing lies wholly across it: nothing runs past its left
/// or right edge. Boxes above or below the window belong to the scrolled-away part of a section. At least
/// `at_least` of them must show, so that a read of a tree not yet built passes nothing.
inline void expect_nothing_cut_off(const ScreenReader& reader, const Box& window, const std::string& where,
                                   std::size_t at_least = 6) {
    const auto shown = reader.boxes(control_roles, ".*");
    ASSERT_TRUE(shown.has_value()) << where << ": the tree could not be read";
    EXPECT_GE(shown->size(), at_least) << where << ": " << [&] {
        std::string all;
        if (const auto any = reader.boxes(".*", ".*"))
            for (const auto& [box, what] : *any) all += what + "; ";
        return all;
    }();
    for (const auto& [box, what] : *shown) {
        if (box.width <= 0 || box.height <= 0) continue;
        if (box.y + box.height <= window.y || box.y >= window.y + window.height) continue;
        EXPECT_TRUE(box.x >= window.x - 1 && box.x + box.width <= window.x + window.width + 1)
            << where << ": " << what << " at " << box.x << "," << box.y << " " << box.width << "x" << box.height
            << " runs past the window at " << window.x << "," << window.y << " " << window.width << "x"
            << window.height;
    }
}

/// The screen a test's program shows on: a private X server in `folder`/x and a screen reader's bus in `folder`;
/// `env` takes what the program needs of both. A failure is the caller's fatal failure.
inline void open_screen(const fs::path& folder, std::unique_ptr<PrivateDisplay>& display,
                        std::unique_ptr<ScreenReader>& reader, std::vector<std::pair<std::string, std::string>>& env) {
    display = std::make_unique<PrivateDisplay>(folder / "x");
    ASSERT_TRUE(display->started()) << display->error();
    reader = std::make_unique<ScreenReader>(folder, *display);
    ASSERT_FALSE(reader->bus().address().empty()) << reader->bus().log();
    env = display->env();
    for (auto& e : reader->program_env()) env.push_back(std::move(e));
}

}  // namespace vellumtide::desktop::test
