// The real program follows the desktop's own appearance while its window shows: a desktop portal and a power
// profiles daemon of the test's own (tests/appearance/desktop_services.py) on a private bus that stands in for
// both the session and the system bus switch dark mode, animations and the power saver, and the window turns
// dark and light again without a restart; the desktop's accent colour tints the window while the wallpaper gives
// no colour and leaves it when taken back; the Hive comb's row in Settings says the comb stands still while
// animations are off or the power saver is on; Qt's own file picker, opened from the deck editor, is dark with the
// window. Pictures of it light and dark, at the normal and at the minimum
// size, go to the screenshot folder.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "program.hpp"
#include "screen_reader.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

using test::PrivateDisplay;
using test::Box;
using test::ScreenReader;

/// The mean lightness (0-255) of a picture, sampled on a grid.
int lightness(const QImage& picture) {
    if (picture.isNull()) return -1;
    long long sum = 0;
    long long count = 0;
    for (int y = 0; y < picture.height(); y += 7) {
        for (int x = 0; x < picture.width(); x += 7) {
            sum += QColor(picture.pixel(x, y)).lightness();
            ++count;
        }
    }
    return count == 0 ? -1 : static_cast<int>(sum / count);
}

class AppearanceProgram : public testing::Test {
protected:
    void SetUp() override {
        m_display = std::make_unique<PrivateDisplay>(m_dir.path() / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        const fs::path run = m_dir.path() / "run";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(data());
        m_env = {"XDG_CONFIG_HOME=" + (m_dir.path() / "config").string(), "XDG_RUNTIME_DIR=" + run.string(),
                 "XDG_DATA_HOME=" + (m_dir.path() / "share").string(), "HOME=" + (m_dir.path() / "home").string(),
                 "VELLUMTIDE_NO_ADB=1"};
        for (const auto& [n, v] : m_display->env()) m_env.push_back(n + "=" + v);
        // One private bus for the portal, the power profiles daemon and the screen reader that reads the window.
        m_reader = std::make_unique<ScreenReader>(m_dir.path() / "reader", *m_display);
        ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
        for (const auto& [n, v] : m_reader->program_env()) m_env.push_back(n + "=" + v);
        m_env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + m_reader->bus().address());
        // GNOME's settings as their defaults, whose wallpaper picture this PC lacks: no colours from a wallpaper.
        m_env.push_back("GSETTINGS_BACKEND=memory");

        m_commands = m_dir.path() / "desktop-commands";
        ASSERT_EQ(::mkfifo(m_commands.c_str(), 0600), 0);
        m_services = std::make_unique<Program>(
            m_dir.path(), std::vector<std::string>{VELLUMTIDE_DESKTOP_SERVICES, m_commands.string()}, m_env,
            "/usr/bin/python3");
        ASSERT_TRUE(m_services->started());
        ASSERT_TRUE(eventually([&] {
            return m_services->out().find("ready") != std::string::npos || m_services->poll().has_value();
        }));
        ASSERT_NE(m_services->out().find("ready"), std::string::npos)
            << "the stand-in portal did not start (python3-gi):\n" << m_services->err();
        // Read and write, so the open never waits for the reader.
        m_writer = ::open(m_commands.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_writer, 0);
    }

    /// Starts the program with these settings and awaits its window.
    void start(const std::string& settings) {
        std::ofstream(data() / "desktop-settings.json") << settings;
        m_program = std::make_unique<Program>(
            m_dir.path(), std::vector<std::string>{"--data-dir", data().string()}, m_env, VELLUMTIDE_DESKTOP_EXE);
        ASSERT_TRUE(m_program->started());
        m_window = m_display->await_window("Vellumtide");
        ASSERT_NE(m_window, 0u) << log() << m_program->err();
    }

    /// The logo tile's colour beside its glyph, in the window's top left corner: the theme's accent.
    [[nodiscard]] QColor logo() const { return m_display->capture(m_display->geometry(m_window)).pixelColor(25, 26); }
    void TearDown() override {
        if (m_writer >= 0) ::close(m_writer);
    }

    [[nodiscard]] fs::path data() const { return m_dir.path() / "data"; }
    [[nodiscard]] std::string log() const { return read_all(data() / "logs" / "vellumtide.log"); }

    /// One change of the stand-in desktop, awaited until it has sent its signal.
    void desktop(const std::string& command) {
        const auto done = [&] {
            std::size_t n = 0;
            const auto out = m_services->out();
            for (std::size_t at = 0; (at = out.find("done", at)) != std::string::npos; ++at) ++n;
            return n;
        };
        const std::size_t before = done();
        const std::string line = command + "\n";
        ASSERT_EQ(::write(m_writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ASSERT_TRUE(eventually([&] { return done() > before; })) << m_services->err();
    }

    /// The program's last word on the desktop's values is these, each "on" or "off".
    [[nodiscard]] bool follows(const std::string& dark, const std::string& motion, const std::string& saver) const {
        const std::string said = "desktop appearance dark=" + dark + " reduce_motion=" + motion + " power_saver=" + saver;
        return eventually([&] {
            const auto text = log();
            const auto last = text.rfind("desktop appearance ");
            return last != std::string::npos && text.compare(last, said.size(), said) == 0;
        });
    }

    void save(const std::string& name) {
        EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(m_display->geometry(m_window)), name));
    }

    /// Whether the window's picture changes on its own: two pictures in a row differ.
    [[nodiscard]] bool window_moves() const {
        const Box box = m_display->geometry(m_window);
        return eventually([&] { return m_display->capture(box) != m_display->capture(box); });
    }
    /// Whether the window's picture stands still: every picture alike for the harness's settling span.
    [[nodiscard]] bool window_still() const {
        const Box box = m_display->geometry(m_window);
        QImage last = m_display->capture(box);
        auto since = std::chrono::steady_clock::now();
        return eventually([&] {
            QImage now = m_display->capture(box);
            const auto at = std::chrono::steady_clock::now();
            if (now == last) return at - since >= PrivateDisplay::settle_span;
            last = std::move(now);
            since = at;
            return false;
        });
    }

    TempDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<ScreenReader> m_reader;
    std::vector<std::string> m_env;
    fs::path m_commands;
    std::unique_ptr<Program> m_services;
    int m_writer = -1;
    std::unique_ptr<Program> m_program;
    Window m_window = 0;
};

TEST_F(AppearanceProgram, TheWindowFollowsTheDesktopsDarkModeAnimationsAndPowerSaverLive) {
    ASSERT_NO_FATAL_FAILURE(
        start(R"({"walkthroughCompleted": true, "whatsNewDismissed": true, "hiveInviteDismissed": true})"));
    const fs::path qml_log = data() / "logs" / "qml.log";
    const auto window_lightness = [&] { return lightness(m_display->capture(m_display->geometry(m_window))); };

    // The desktop prefers nothing, animations on, a balanced profile: the program reads all three at start.
    ASSERT_TRUE(follows("off", "off", "off")) << log();
    ASSERT_TRUE(eventually([&] { return window_lightness() > 150; })) << window_lightness();
    save("appearance-light");
    ASSERT_TRUE(m_display->resize_drawn(m_window, 880, 600, qml_log));
    save("appearance-light-min");

    desktop("color-scheme 1");
    EXPECT_TRUE(follows("on", "off", "off")) << log() << m_program->err();
    EXPECT_TRUE(eventually([&] { return window_lightness() < 100; })) << window_lightness();
    save("appearance-dark-min");
    ASSERT_TRUE(m_display->resize_drawn(m_window, 1120, 760, qml_log));
    save("appearance-dark");

    desktop("enable-animations false");
    EXPECT_TRUE(follows("on", "on", "off")) << log();
    desktop("profile power-saver");
    EXPECT_TRUE(follows("on", "on", "on")) << log();

    // Back to light, animations and a balanced profile, still in the same run.
    desktop("color-scheme 2");
    desktop("enable-animations true");
    desktop("profile balanced");
    EXPECT_TRUE(follows("off", "off", "off")) << log();
    EXPECT_TRUE(eventually([&] { return window_lightness() > 150; })) << window_lightness();

    // No wallpaper here: the desktop's accent colour is the seed, and once the desktop has none the theme's own
    // warm seed comes back rather than the last accent staying.
    const auto warm = [&] {
        const QColor c = logo();
        return c.red() > c.green() + 30 && c.red() > c.blue() + 30;
    };
    EXPECT_TRUE(eventually(warm)) << "the logo tile is " << logo().name().toStdString();
    desktop("accent-color 0.1 0.7 0.2");
    EXPECT_TRUE(eventually([&] {
        const QColor c = logo();
        return c.green() > c.red() + 30 && c.green() > c.blue() + 30;
    })) << "the logo tile is " << logo().name().toStdString() << "\n" << log();
    save("appearance-accent");
    desktop("accent-color -1 -1 -1");
    EXPECT_TRUE(eventually(warm)) << "the logo tile is " << logo().name().toStdString();
    EXPECT_FALSE(m_program->poll().has_value()) << m_program->err();
}

TEST_F(AppearanceProgram, TheHiveCombStandsStillWhileAnimationsAreOffOrThePowerSaverIsOn) {
    ASSERT_NO_FATAL_FAILURE(start(R"({"walkthroughCompleted": true, "whatsNewDismissed": true,)"
                                  R"( "hiveInviteDismissed": true, "theme": "hive"})"));
    ASSERT_TRUE(m_reader->press("page tab", "^Settings$")) << log();
    // The Appearance section opens first; its comb row tells what the window's comb does now.
    const std::string moving = "^The honeycomb breathes and pulses\\.$";
    const std::string still_animations = "^Still while animations are off in system settings\\.$";
    const std::string still_saver = "^Still while energy saver is on\\.$";
    ASSERT_TRUE(m_reader->find("label", moving)) << log();
    EXPECT_TRUE(window_moves()) << "the comb does not move";
    EXPECT_TRUE(PrivateDisplay::save(m_display->capture(m_display->geometry(m_window)), "appearance-comb-moving"));

    desktop("enable-animations false");
    EXPECT_TRUE(m_reader->find("label", still_animations)) << log();
    EXPECT_TRUE(m_reader->absent("label", moving));
    EXPECT_TRUE(window_still()) << "the comb moves while animations are off";
    save("appearance-comb-still-animations");
    ASSERT_TRUE(m_display->resize_drawn(m_window, 880, 600, data() / "logs" / "qml.log"));
    save("appearance-comb-still-animations-min");

    desktop("enable-animations true");
    EXPECT_TRUE(m_reader->find("label", moving)) << log();
    EXPECT_TRUE(window_moves()) << "the comb stays still once animations are on";
    desktop("profile power-saver");
    EXPECT_TRUE(m_reader->find("label", still_saver)) << log();
    EXPECT_TRUE(m_reader->absent("label", moving));
    EXPECT_TRUE(window_still()) << "the comb moves while the power saver is on";
    save("appearance-comb-still-saver-min");
    desktop("profile balanced");
    EXPECT_TRUE(m_reader->find("label", moving)) << log();
    EXPECT_TRUE(window_moves()) << "the comb stays still once the power saver is off";
    EXPECT_FALSE(m_program->poll().has_value()) << m_program->err();
}

TEST_F(AppearanceProgram, QtsOwnFilePickerIsDarkInADarkWindow) {
    desktop("color-scheme 1");
    ASSERT_NO_FATAL_FAILURE(
        start(R"({"walkthroughCompleted": true, "whatsNewDismissed": true, "hiveInviteDismissed": true})"));
    ASSERT_TRUE(m_reader->press("page tab", "^Deck$", 20)) << log();
    ASSERT_TRUE(m_reader->press("push button", "^Add tile$", 20)) << log();
    ASSERT_TRUE(m_reader->press("push button", "^Launch application.*", 20)) << log();
    ASSERT_TRUE(m_reader->press("push button", "^Browse…$", 20)) << log();
    const auto title = m_reader->find("label", "^Choose an application or shortcut$", 20);
    ASSERT_TRUE(title) << log();
    // The picker's list, under its title and path bar: its paper is the theme's dark one, not Qt's light grey.
    const Box box = m_display->geometry(m_window);
    const auto list = [&] {
        return QColor(m_display->capture(box).pixel(title->centre_x() - box.x, title->y + title->height + 80 - box.y))
            .lightness();
    };
    EXPECT_TRUE(eventually([&] { return list() < 100; })) << "the picker's list is " << list();
    save("appearance-dark-file-picker");
    ASSERT_TRUE(m_display->resize_drawn(m_window, 880, 600, data() / "logs" / "qml.log"));
    save("appearance-dark-file-picker-min");
}

}  // namespace
}  // namespace vellumtide::desktop
