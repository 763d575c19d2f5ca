// The built program's first-run walkthrough and features guide on a private X server, driven with xdotool as a
// person would: a fresh data folder opens the walkthrough, Alt+Right and Alt+Left walk its seven steps (each
// kept in the settings file), Escape ends it on the home page; with a phone paired, the guide's "Read the full
// guide" link opens the handbook reader. Pictures of every step and of the guide, at the normal and the
// minimum window size, go to the screenshot folder.
#include <gtest/gtest.h>

#include "paired_program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"

#include <QImage>

#include "paired_display.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

using test::Box;
using test::PrivateDisplay;

constexpr int rail_width = 80;

bool near(QRgb a, QRgb b, int within = 6) {
    return std::abs(qRed(a) - qRed(b)) <= within && std::abs(qGreen(a) - qGreen(b)) <= within &&
           std::abs(qBlue(a) - qBlue(b)) <= within;
}

/// The smallest box holding every pixel of `colour` in `area` of `picture`; none when there is none.
std::optional<Box> bounds_of(const QImage& picture, QRgb colour, const Box& area) {
    int left = area.x + area.width, top = area.y + area.height, right = -1, bottom = -1;
    for (int y = area.y; y < area.y + area.height && y < picture.height(); ++y)
        for (int x = area.x; x < area.x + area.width && x < picture.width(); ++x)
            if (near(picture.pixel(x, y), colour, 2)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return std::nullopt;
    return Box{left, top, right - left + 1, bottom - top + 1};
}

class WalkthroughOnScreen : public testing::Test {
protected:
    /// The program started with a phone paired, shared by the cases that need one: a case leaves it with the
    /// phone and on whatever page, and the next puts the window back to its first size. The cases read the
    /// program's logs by what was logged since they began, or by what no case before them logs.
    static inline std::unique_ptr<test::KeptRun> s_phone_world;
    static void TearDownTestSuite() { s_phone_world.reset(); }

    void TearDown() override {
        if (m_borrowed) {
            s_phone_world->display = std::move(m_display);
            s_phone_world->paired = std::move(m_paired);
            return;
        }
        if (m_paired) m_paired->stop_phone();
    }

    /// The private X server of this case, with the program's folders in `folder`.
    void make_display(const fs::path& folder) {
        m_display = std::make_unique<PrivateDisplay>(folder / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        auto env = m_display->env();
        // This machine's addresses are public or loopback, for which the pairing step would wait five seconds
        // each time it shows before making its code with loopback alone: the code it shows at once.
        env.emplace_back("VELLUMTIDE_PAIRING_ADDRESS_WAIT_MS", "0");
        m_paired = std::make_unique<PairedProgram>(folder, env);
    }
    void make_display() { make_display(m_dir.path()); }

    /// Starts the program, with a phone paired and connected first when `with_phone`, and awaits its window
    /// drawn and holding the keyboard. With a phone the program of an earlier case goes on, if one ran.
    void start(bool with_phone) {
        if (with_phone) {
            ASSERT_NO_FATAL_FAILURE(borrow_phone_world());
            return;
        }
        ASSERT_NO_FATAL_FAILURE(make_display());
        ASSERT_NO_FATAL_FAILURE(start_program(false));
    }

    void start_program(bool with_phone) {
        if (with_phone) {
            const auto paired = m_paired->pair();
            ASSERT_TRUE(paired) << paired.error();
        }
        const auto started = m_paired->start_program();
        ASSERT_TRUE(started) << started.error();
        if (with_phone) {
            const auto connected = m_paired->connect(limit);
            ASSERT_TRUE(connected) << connected.error() << "\n" << log();
        }
        m_window = m_display->await_window("Vellumtide");
        ASSERT_NE(m_window, 0u) << "the main window shows\n" << log();
        ASSERT_TRUE(eventually([&] {
            const QImage picture = m_display->capture(m_display->geometry(m_window));
            return !picture.isNull() && qGray(picture.pixel(4, picture.height() - 4)) > 0;
        })) << "the window draws";
        ASSERT_EQ(m_display->focus(m_window), 0);
    }

    /// Takes the shared program with a phone, started here when no case started it, back at its first size.
    void borrow_phone_world() {
        if (!s_phone_world) {
            auto world = std::make_unique<test::KeptRun>();
            ASSERT_NO_FATAL_FAILURE(make_display(world->dir.path()));
            ASSERT_NO_FATAL_FAILURE(start_program(true));
            world->window = m_window;
            world->first = m_display->geometry(m_window);
            world->display = std::move(m_display);
            world->paired = std::move(m_paired);
            s_phone_world = std::move(world);
        }
        ASSERT_TRUE(s_phone_world->display && s_phone_world->paired) << "an earlier case kept the program";
        m_display = std::move(s_phone_world->display);
        m_paired = std::move(s_phone_world->paired);
        m_borrowed = true;
        m_window = s_phone_world->window;
        ASSERT_TRUE(m_paired->running()) << "the program ended in an earlier case\n" << log();
        const Box first = s_phone_world->first;
        ASSERT_NO_FATAL_FAILURE(resize(first.width, first.height));
        ASSERT_EQ(m_display->focus(m_window), 0);
    }

    [[nodiscard]] std::string log() const { return read_all(m_paired->data() / "logs" / "vellumtide.log"); }
    [[nodiscard]] std::string qml_log() const { return read_all(m_paired->data() / "logs" / "qml.log"); }
    [[nodiscard]] std::size_t shown(std::string_view line) const { return count(qml_log(), line); }
    [[nodiscard]] std::string settings() const { return read_all(m_paired->data() / "desktop-settings.json"); }

    /// Sizes the window and awaits its first picture at that size; `data` is the program's folder when it is not
    /// the paired one.
    void resize(int width, int height, const std::filesystem::path& data = {}) {
        const auto qml = (data.empty() ? m_paired->data() : data) / "logs" / "qml.log";
        ASSERT_TRUE(m_display->resize_drawn(m_window, width, height, qml)) << m_display->geometry(m_window);
    }

    /// The window's picture once two pictures in a row agree (animations have settled).
    [[nodiscard]] QImage settled() const { return m_display->settled_capture(m_display->geometry(m_window)); }

    /// Presses `keys` (xdotool's names) and awaits the walkthrough's report of `step` once more than before.
    void press_to_step(const std::string& keys, int step) {
        const std::string line = "walkthrough step: " + std::to_string(step);
        const auto before = shown(line);
        ASSERT_EQ(m_display->xdotool({"key", keys}), 0);
        ASSERT_TRUE(eventually([&] { return shown(line) > before; })) << keys << " to step " << step << "\n"
                                                                      << qml_log();
    }

    /// Awaits the settings file holding `text`.
    [[nodiscard]] bool saved(const std::string& text) const {
        return eventually([&] { return settings().find(text) != std::string::npos; });
    }

    /// Shows the guide page by its rail entry (seventh under the mark, at this window height) unless it shows.
    void open_guide() {
        const std::string log = qml_log();
        const auto last = log.rfind("page shown: ");
        if (last != std::string::npos && log.compare(last, 17, "page shown: guide") == 0) return;
        const Box box = m_display->geometry(m_window);
        const double squeeze = std::max(0, 628 - box.height);
        const double top_gap = 31 - std::min(19.0, squeeze);
        const double spacing = std::max(0.0, 6 - std::max(0.0, squeeze - 19) / 7);
        const int y = static_cast<int>(7 + 38 + top_gap + 6 * (56 + spacing)) + 17;
        ASSERT_EQ(m_display->click_at(box.x + 40, box.y + y), 0);
        const auto before = count(log, "page shown: guide");
        ASSERT_TRUE(eventually([&] { return shown("page shown: guide") > before; })) << qml_log();
    }

    /// Where the guide's "Read the full guide ›" link lies in `picture`: the one text in the primary colour (that
    /// of the rail's mark, along its top edge clear of the icon) in the top band of the page area's right half
    /// (the walkthrough button beside it is tonal).
    static std::optional<Box> guide_link(const QImage& picture) {
        return bounds_of(picture, picture.pixel(40, 9), Box{picture.width() / 2, 52, picture.width() / 2 - 8, 80});
    }

    TempDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<PairedProgram> m_paired;
    Window m_window = 0;
    bool m_borrowed = false;
};

TEST_F(WalkthroughOnScreen, AltArrowsWalkTheStepsAndEscapeEndsOnTheHomePage) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_TRUE(eventually([&] { return shown("walkthrough shown") >= 1; })) << qml_log();
    EXPECT_TRUE(PrivateDisplay::save(settled(), "walkthrough-1120x740-step1"));

    // Forward through every step; each is kept in the settings file as it is reached.
    for (int step = 1; step <= 6; ++step) {
        ASSERT_NO_FATAL_FAILURE(press_to_step("alt+Right", step));
        EXPECT_TRUE(saved("\"walkthroughStep\": " + std::to_string(step))) << settings();
        EXPECT_TRUE(PrivateDisplay::save(settled(), "walkthrough-1120x740-step" + std::to_string(step + 1)));
    }

    // At the smallest size, back through every step to the first.
    ASSERT_NO_FATAL_FAILURE(resize(880, 600));
    EXPECT_TRUE(PrivateDisplay::save(settled(), "walkthrough-880x600-step7"));
    for (int step = 5; step >= 0; --step) {
        ASSERT_NO_FATAL_FAILURE(press_to_step("alt+Left", step));
        EXPECT_TRUE(PrivateDisplay::save(settled(), "walkthrough-880x600-step" + std::to_string(step + 1)));
    }
    EXPECT_TRUE(saved("\"walkthroughStep\": 0")) << settings();
    EXPECT_EQ(shown("page shown:"), 0u) << "no page exists behind the walkthrough";

    // Alt+Left on the first step stays there; Escape then ends the walkthrough on the home page.
    const auto steps_before = shown("walkthrough step:");
    ASSERT_EQ(m_display->xdotool({"key", "alt+Left"}), 0);
    ASSERT_EQ(m_display->xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(eventually([&] { return shown("page shown: home") >= 1; })) << qml_log();
    EXPECT_EQ(shown("walkthrough step:"), steps_before) << "no step before the first";
    EXPECT_TRUE(saved("\"walkthroughCompleted\": true")) << "the next start shows the pages\n" << settings();
    EXPECT_EQ(qml_log().find("Error"), std::string::npos) << qml_log();
}

TEST_F(WalkthroughOnScreen, TheGuidesLinkOpensTheHandbookReader) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_TRUE(eventually([&] { return shown("page shown: home") >= 1; })) << qml_log();

    for (const auto& [width, height] : {std::pair{1120, 740}, std::pair{880, 600}}) {
        ASSERT_NO_FATAL_FAILURE(resize(width, height));
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const Box box = m_display->geometry(m_window);
        ASSERT_NO_FATAL_FAILURE(open_guide());
        // The page is drawn a moment after it was made.
        QImage guide;
        ASSERT_TRUE(eventually([&] {
            guide = settled();
            return guide_link(guide).has_value();
        })) << "the link shows\n" << qml_log();
        EXPECT_TRUE(PrivateDisplay::save(guide, "guide-" + size));
        const auto link = guide_link(guide);
        const auto before = shown("handbook shown:");
        ASSERT_EQ(m_display->click_at(box.x + link->centre_x(), box.y + link->centre_y()), 0);
        ASSERT_TRUE(eventually([&] { return shown("handbook shown:") > before; })) << qml_log();
        EXPECT_TRUE(PrivateDisplay::save(settled(), "guide-" + size + "-handbook"));
        const auto closed = shown("handbook closed");
        ASSERT_EQ(m_display->xdotool({"key", "Escape"}), 0);
        EXPECT_TRUE(eventually([&] { return shown("handbook closed") > closed; })) << "Escape closes the reader";
    }
    EXPECT_EQ(qml_log().find("Error"), std::string::npos) << qml_log();
}

TEST_F(WalkthroughOnScreen, AShowMeTaskClosesTheOpenHandbookSoTheGuideDoesNotBringItBack) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_TRUE(eventually([&] { return shown("page shown: home") >= 1; })) << qml_log();
    const auto opened = shown("handbook shown:");
    ASSERT_EQ(m_paired->hand_task("learn-more:doctor"), 0);
    ASSERT_TRUE(eventually([&] { return shown("handbook shown:") > opened; })) << qml_log();

    const auto closed = shown("handbook closed");
    const auto settings_shown = shown("page shown: settings");
    ASSERT_EQ(m_paired->hand_task("show-me:settings:connection"), 0);
    EXPECT_TRUE(eventually([&] { return shown("handbook closed") > closed; })) << "the document closes\n" << qml_log();
    ASSERT_TRUE(eventually([&] { return shown("page shown: settings") > settings_shown; })) << qml_log();

    // Back on the guide, nothing is open any more.
    const auto reopened = shown("handbook shown:");
    const auto guide_shown = shown("page shown: guide");
    ASSERT_EQ(m_paired->hand_task("open-guide"), 0);
    ASSERT_TRUE(eventually([&] { return shown("page shown: guide") > guide_shown; })) << qml_log();
    (void)settled();
    EXPECT_EQ(shown("handbook shown:"), reopened) << qml_log();
}

TEST_F(WalkthroughOnScreen, TheSendFilesTaskOpensTheFilePickerForThePhone) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_TRUE(eventually([&] { return shown("page shown: home") >= 1; })) << qml_log();
    const auto opened = shown("file picker shown");
    const auto closed = shown("file picker closed");
    ASSERT_EQ(m_paired->hand_task("send-files"), 0);
    ASSERT_TRUE(eventually([&] { return shown("file picker shown") > opened; })) << "the picker shows\n" << qml_log();
    EXPECT_TRUE(PrivateDisplay::save(settled(), "send-files-task-picker"));
    ASSERT_EQ(m_display->xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(eventually([&] { return shown("file picker closed") > closed; })) << "Escape closes it\n" << qml_log();
}

TEST_F(WalkthroughOnScreen, ThePalettesHandOffCommandOpensTheHandOffPickerForThePhone) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_TRUE(eventually([&] { return shown("page shown: home") >= 1; })) << qml_log();
    const auto palettes = count(log(), "command palette shown");
    const auto opened = shown("hand-off picker shown");
    const auto closed = shown("hand-off picker closed");
    ASSERT_EQ(m_display->focus(m_window), 0);
    ASSERT_EQ(m_display->xdotool({"key", "ctrl+k"}), 0);
    ASSERT_TRUE(eventually([&] { return count(log(), "command palette shown") > palettes; })) << log();
    ASSERT_EQ(m_display->xdotool({"type", "hand off document"}), 0);
    ASSERT_EQ(m_display->xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(eventually([&] { return shown("hand-off picker shown") > opened; })) << "the picker shows\n" << qml_log();
    EXPECT_EQ(log().find("feature isn't part of this build"), std::string::npos) << log();
    EXPECT_TRUE(PrivateDisplay::save(settled(), "palette-hand-off-picker"));
    ASSERT_EQ(m_display->xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(eventually([&] { return shown("hand-off picker closed") > closed; })) << "Escape closes it\n" << qml_log();
}

TEST_F(WalkthroughOnScreen, AWalkthroughReopenedFromTheGuideSetsThePairedPhonesSwitches) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_TRUE(eventually([&] { return shown("page shown: home") >= 1; })) << qml_log();
    EXPECT_EQ(shown("walkthrough shown"), 0u) << "a phone paired before the first start skips the walkthrough";
    ASSERT_NO_FATAL_FAILURE(open_guide());

    // "Setup walkthrough" stands 12 px right of the link.
    std::optional<Box> link;
    ASSERT_TRUE(eventually([&] {
        link = guide_link(settled());
        return link.has_value();
    })) << "the guide shows its link\n" << qml_log();
    const Box box = m_display->geometry(m_window);
    ASSERT_EQ(m_display->click_at(box.x + link->x + link->width + 12 + 40, box.y + link->centre_y()), 0);
    ASSERT_TRUE(eventually([&] { return shown("walkthrough shown") >= 1; })) << qml_log();
    EXPECT_TRUE(saved("\"walkthroughCompleted\": false")) << settings();
    EXPECT_TRUE(PrivateDisplay::save(settled(), "walkthrough-1120x740-step1-paired"));
    ASSERT_EQ(m_display->focus(m_window), 0);
    for (int step = 1; step <= 4; ++step) ASSERT_NO_FATAL_FAILURE(press_to_step("alt+Right", step));
    EXPECT_TRUE(PrivateDisplay::save(settled(), "walkthrough-1120x740-step5-paired"));

    // The switches take Tab after "Skip setup": six on by default, then "Screen mirroring", off until turned on.
    auto pc_mirror = [&]() -> std::optional<bool> {
        auto store = core::store::Store::open(m_paired->data());
        if (!store) return std::nullopt;
        auto value = store->peer_toggle(m_paired->phone().id(), "pc_mirror");
        return value ? *value : std::nullopt;
    };
    EXPECT_NE(pc_mirror(), std::optional<bool>(true));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(m_display->xdotool({"key", "Tab"}), 0);
    ASSERT_EQ(m_display->xdotool({"key", "space"}), 0);
    EXPECT_TRUE(eventually([&] { return pc_mirror() == std::optional<bool>(true); }))
        << "the phone's screen-mirroring toggle is stored on";
    ASSERT_NO_FATAL_FAILURE(resize(880, 600));
    EXPECT_TRUE(PrivateDisplay::save(settled(), "walkthrough-880x600-step5-paired"));
    EXPECT_EQ(qml_log().find("Error"), std::string::npos) << qml_log();
}

TEST_F(WalkthroughOnScreen, AFreshStartPairsAScriptedPhoneFromThePairingStep) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_TRUE(eventually([&] { return shown("walkthrough shown") >= 1; })) << qml_log();
    for (int step = 1; step <= 3; ++step) ASSERT_NO_FATAL_FAILURE(press_to_step("alt+Right", step));

    test_support::PhoneProcess phone(m_dir.path() / "phone");
    ASSERT_TRUE(phone.started()) << phone.transcript();
    const auto ports = core::node::load_ports(m_paired->data());
    ASSERT_TRUE(ports.has_value());
    ASSERT_TRUE(phone.command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)).has_value()) << phone.transcript();

    // The step's QR code, read from a picture of the window by the phone.
    const auto picture = m_dir.path() / "walkthrough-qr.png";
    ASSERT_TRUE(eventually([&] {
        const QImage shot = settled();
        if (!shot.save(QString::fromStdString(picture.string()))) return false;
        return phone.command("pair-link " + picture.string()).has_value();
    })) << "the pairing step shows a code the phone reads\n" << phone.transcript() << qml_log();
    (void)PrivateDisplay::save(QImage(QString::fromStdString(picture.string())), "walkthrough-1120x740-step4-code");
    ASSERT_TRUE(phone.await("paired").has_value()) << phone.transcript() << log();

    // The program keeps the phone, names it in its log, and the step says it is paired.
    EXPECT_TRUE(eventually([&] {
        auto store = core::store::Store::open(m_paired->data());
        if (!store) return false;
        auto id = protocol::DeviceId::from_str(phone.id());
        if (!id) return false;
        auto record = store->peer(*id);
        return record && record->has_value();
    })) << "the store holds the phone\n" << log();
    EXPECT_TRUE(eventually([&] { return log().find("paired with a phone name=\"Scripted Phone\"") != std::string::npos; }))
        << log();
    EXPECT_TRUE(PrivateDisplay::save(settled(), "walkthrough-1120x740-step4-paired"));
    ASSERT_NO_FATAL_FAILURE(press_to_step("alt+Right", 4));
    EXPECT_TRUE(PrivateDisplay::save(settled(), "walkthrough-1120x740-step5-switches"));
    EXPECT_EQ(shown("page shown:"), 0u) << "pairing leaves the walkthrough on screen";
    EXPECT_EQ(qml_log().find("Error"), std::string::npos) << qml_log();
}

TEST_F(WalkthroughOnScreen, ACoreThatCannotStartLeavesTheWelcomePageWithItsReason) {
    ASSERT_NO_FATAL_FAILURE(make_display());
    // A folder where the database file belongs: the core cannot open its store.
    const auto data = m_dir.path() / "failing";
    std::filesystem::create_directories(data / "vellumtide.db");
    const auto run = m_dir.path() / "failing-run";
    std::filesystem::create_directories(run);
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + (run / "config").string(), "XDG_RUNTIME_DIR=" + (run / "xdg").string(),
                                 "XDG_DATA_HOME=" + (run / "share").string(), "HOME=" + (run / "home").string(),
                                 "VELLUMTIDE_NO_ADB=1"};
    for (const auto& [name, value] : m_display->env()) env.push_back(name + "=" + value);
    Program program(run, {"--data-dir", data.string()}, env);
    ASSERT_TRUE(program.started());
    m_window = m_display->await_window("Vellumtide");
    ASSERT_NE(m_window, 0u) << "the main window shows\n" << program.err();
    const auto qml = [&] { return read_all(data / "logs" / "qml.log"); };
    ASSERT_TRUE(eventually([&] {
        const QImage picture = m_display->capture(m_display->geometry(m_window));
        return !picture.isNull() && qGray(picture.pixel(4, picture.height() - 4)) > 0;
    })) << "the window draws";
    const auto logged = [&] { return read_all(data / "logs" / "vellumtide.log"); };
    ASSERT_TRUE(eventually([&] { return logged().find("core failed to start") != std::string::npos; }, 30s))
        << logged() << program.err();
    for (const auto& [width, height] : {std::pair{1120, 740}, std::pair{880, 600}}) {
        ASSERT_NO_FATAL_FAILURE(resize(width, height, data));
        const QImage picture = settled();
        EXPECT_TRUE(PrivateDisplay::save(picture, "welcome-program-" + std::to_string(width) + "x" +
                                                      std::to_string(height) + "-failed"));
        // The tonal "Open the logs folder" button stands in the middle column, under the heading.
        int tinted_rows = 0;
        const QRgb surface = picture.pixel(width / 2, 8);
        for (int y = height / 2; y < height; ++y)
            if (!near(picture.pixel(width / 2 - 60, y), surface, 10) && !near(picture.pixel(width / 2 + 60, y), surface, 10))
                ++tinted_rows;
        EXPECT_GE(tinted_rows, 20) << "a button under the heading";
    }
    EXPECT_EQ(count(qml(), "walkthrough shown"), 0u);
    EXPECT_EQ(count(qml(), "page shown:"), 0u) << "the welcome page stays";
}

}  // namespace
}  // namespace vellumtide::desktop
