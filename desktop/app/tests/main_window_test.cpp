// The built program's main window on a private X server with a phone-role node paired beforehand, driven
// with xdotool as a person would: each entry of the navigation rail loads its page, and a remote-input
// request from the phone shows as a sheet whose "Allow" lets the phone's next input request in. Pictures of
// every page and of the sheet, at the normal and at the minimum window size, go to the screenshot folder.
#include <gtest/gtest.h>

#include "paired_program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/protocol/message.hpp"

#include <QImage>

#include "paired_display.hpp"
#include "screen_reader.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

using test::Box;
using test::KeptRun;
using test::PrivateDisplay;
using test::ScreenReader;

/// The rail's layout as the window draws it: the first entry's top and the step between entries, which give
/// way below 628 px of window height.
struct RailLayout {
    double first_top = 0;
    double step = 0;
};

RailLayout rail_layout(int window_height) {
    const double squeeze = std::max(0, 628 - window_height);
    const double top_gap = 31 - std::min(19.0, squeeze);
    const double spacing = std::max(0.0, 6 - std::max(0.0, squeeze - 19) / 7);
    return {7 + 38 + top_gap, 56 + spacing};
}

/// "Pair a new device", "Commands" and the title bar's three.
constexpr std::size_t window_buttons = 5;

const std::vector<std::string> rail_ids = {"home", "messages", "calls", "photos", "apps", "deck", "guide", "settings"};

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 && std::abs(qBlue(a) - qBlue(b)) <= 6;
}

/// The longest horizontal run of `colour` in the `width`-wide column centred in `picture`: a filled button's
/// body (text of that colour gives only short runs); none when there is none.
std::optional<Box> find_filled(const QImage& picture, QRgb colour, int width) {
    const int left = std::max(0, picture.width() / 2 - width / 2);
    const int right = std::min(picture.width(), picture.width() / 2 + width / 2);
    std::optional<Box> best;
    for (int y = 0; y < picture.height(); ++y) {
        int run = 0;
        for (int x = left; x <= right; ++x) {
            if (x < right && near(picture.pixel(x, y), colour)) {
                ++run;
                continue;
            }
            if (run > 0 && (!best || run > best->width)) best = Box{x - run, y, run, 1};
            run = 0;
        }
    }
    return best;
}

class MainWindowOnScreen : public testing::Test {
protected:
    /// The program started with a phone paired, shared by the cases that need one: the second of them takes over
    /// the first one's program, back at its first size. A case that failed leaves nothing to the next, which
    /// then starts its own.
    static inline std::unique_ptr<KeptRun> s_phone_world;
    /// The shared program's screen reader, which reads where its controls lie.
    static inline std::unique_ptr<ScreenReader> s_reader;
    static void TearDownTestSuite() {
        s_phone_world.reset();
        s_reader.reset();
    }

    /// The private X server of this case, with the program's folders in `folder`; the program joins a screen
    /// reader's bus when `reader` is given.
    void make_display(const fs::path& folder, std::unique_ptr<ScreenReader>* reader = nullptr) {
        m_display = std::make_unique<PrivateDisplay>(folder / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        auto env = m_display->env();
        if (reader) {
            // In the program's folder, whose runtime folder the program shares with the reader's bus.
            *reader = std::make_unique<ScreenReader>(folder, *m_display);
            const auto read = (*reader)->program_env();
            env.insert(env.end(), read.begin(), read.end());
        }
        m_paired = std::make_unique<PairedProgram>(folder, env);
    }

    /// Starts the program, with the phone paired and connected first when `with_phone`, and awaits its window
    /// drawn.
    void start(bool with_phone) {
        if (!m_paired) {
            ASSERT_NO_FATAL_FAILURE(make_display(m_dir.path()));
        }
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
        // Drawn: the window's surface covers the server's black.
        ASSERT_TRUE(eventually([&] {
            const QImage picture = m_display->capture(m_display->geometry(m_window));
            return !picture.isNull() && qGray(picture.pixel(4, picture.height() - 4)) > 0;
        })) << "the window draws";
    }

    /// Starts the program with the phone paired: a first start that finds a phone already paired skips the
    /// walkthrough and opens on the home page. A program that an earlier case left is taken over (see
    /// `s_phone_world`), back on its home page.
    void start_paired() {
        if (s_phone_world) {
            ASSERT_NO_FATAL_FAILURE(borrow_phone_world());
        } else {
            // Held from the start, so that a start that fails ends its programs before their folder goes.
            s_phone_world = std::make_unique<KeptRun>();
            m_borrowed = true;
            ASSERT_NO_FATAL_FAILURE(make_display(s_phone_world->dir.path(), &s_reader));
            ASSERT_NO_FATAL_FAILURE(start(true));
            s_phone_world->window = m_window;
            s_phone_world->first = m_display->geometry(m_window);
            ASSERT_TRUE(eventually([&] { return shown("page shown: home") >= 1; })) << qml_log();
        }
        ASSERT_TRUE(eventually([&] {
            const QImage picture = m_display->capture(m_display->geometry(m_window));
            return picture.pixel(40, 9) != picture.pixel(40, 60);
        })) << "the window draws its rail";
    }

    /// Takes the shared program back to its first size and to the home page, each awaited; the case reads the
    /// logs from here on.
    void borrow_phone_world() {
        m_window = s_phone_world->window;
        m_borrowed = true;
        ASSERT_NO_FATAL_FAILURE(take_over(*s_phone_world, m_display, m_paired));
        const Box first = s_phone_world->first;
        ASSERT_NO_FATAL_FAILURE(resize(first.width, first.height));
        const auto before = shown("page shown: home");
        const Box box = m_display->geometry(m_window);
        ASSERT_EQ(m_display->click_at(box.x + 40, box.y + static_cast<int>(rail_layout(box.height).first_top) + 17), 0);
        // Home again, or home already (a click on the page shown logs nothing): the last page logged is home.
        ASSERT_TRUE(eventually([&] {
            const std::string text = full_qml_log();
            const auto last = text.rfind("page shown: ");
            return shown("page shown: home") > before ||
                   (last != std::string::npos && text.compare(last, 16, "page shown: home") == 0);
        })) << full_qml_log();
        m_log_from = full_qml_log().size();
    }

    void TearDown() override {
        if (m_borrowed && s_phone_world) {
            if (!hand_back(*s_phone_world, m_display, m_paired)) {
                s_phone_world.reset();
                s_reader.reset();
            }
            return;
        }
        if (m_paired) m_paired->stop_phone();
    }

    [[nodiscard]] std::string log() const { return read_all(m_paired->data() / "logs" / "vellumtide.log"); }
    /// What the program logged of its pages since this case began.
    [[nodiscard]] std::string qml_log() const { return full_qml_log().substr(std::min(m_log_from, full_qml_log().size())); }
    /// What the program logged of its pages since it started.
    [[nodiscard]] std::string full_qml_log() const { return read_all(m_paired->data() / "logs" / "qml.log"); }
    [[nodiscard]] std::size_t shown(std::string_view line) const { return count(qml_log(), line); }

    /// Sizes the window and awaits the size.
    void resize(int width, int height) {
        ASSERT_TRUE(m_display->resize_drawn(m_window, width, height, m_paired->data() / "logs" / "qml.log")) << m_display->geometry(m_window);
    }

    /// The window's picture once two pictures in a row agree (animations have settled).
    [[nodiscard]] QImage settled() const { return m_display->settled_capture(m_display->geometry(m_window)); }

    /// Asks the PC from the phone whether it may send input; the reply's type, or "error: <message>".
    [[nodiscard]] std::string remote_check() {
        auto session = m_paired->phone().node().session(m_paired->pc());
        if (!session) return "offline";
        auto reply = m_paired->runtime().block_on(session->request(protocol::Message{"remote.check"}, 10s));
        if (!reply) return "failed: " + reply.error().message();
        if (reply->t == "error" && reply->b) {
            auto body = protocol::ErrorBody::decode(*reply->b);
            return "error: " + (body ? body->msg.value_or("") : std::string());
        }
        return reply->t;
    }

    /// Clicks each rail entry and awaits its page; a picture of each goes to the screenshot folder. With
    /// `whole_across`, every control of each page in view must lie across the window (nothing cut off at a side).
    void visit_each_page(const std::string& size, bool whole_across = false) {
        const Box box = m_display->geometry(m_window);
        const RailLayout rail = rail_layout(box.height);
        // Home is shown already: it comes last, from the settings page.
        std::vector<std::string> order(rail_ids.begin() + 1, rail_ids.end());
        order.push_back("home");
        for (const auto& id : order) {
            const auto index = static_cast<int>(std::ranges::find(rail_ids, id) - rail_ids.begin());
            const std::string line = "page shown: " + id;
            const auto before = shown(line);
            const int y = box.y + static_cast<int>(rail.first_top + index * rail.step) + 17;
            ASSERT_EQ(m_display->click_at(box.x + 40, y), 0);
            ASSERT_TRUE(eventually([&] { return shown(line) > before; })) << id << "\n" << qml_log();
            EXPECT_TRUE(PrivateDisplay::save(settled(), "main-window-" + size + "-" + id)) << id;
            if (whole_across) {
                ASSERT_NE(s_reader, nullptr);
                // The window's own five buttons show on every page: a read with fewer caught the tree rebuilding.
                ASSERT_TRUE(eventually([&] {
                    const auto shown = s_reader->boxes(test::control_roles, ".*");
                    return shown && shown->size() >= window_buttons;
                })) << size << " " << id;
                test::expect_nothing_cut_off(*s_reader, m_display->geometry(m_window), size + " " + id, window_buttons);
            }
        }
    }

    TempDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<PairedProgram> m_paired;
    Window m_window = 0;
    bool m_borrowed = false;
    std::size_t m_log_from = 0;
};

TEST_F(MainWindowOnScreen, AFirstStartWithoutAPhoneGoesOnFromTheWalkthrough) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_TRUE(eventually([&] { return shown("walkthrough shown") >= 1; })) << qml_log();
    const QImage walkthrough = settled();
    EXPECT_TRUE(PrivateDisplay::save(walkthrough, "main-window-1120x740-walkthrough"));
    EXPECT_EQ(shown("page shown:"), 0u) << "no page exists behind the walkthrough";
    // A handler whose signal went (the object it listened to lost the property) is dead code the engine names.
    EXPECT_EQ(full_qml_log().find("no signal of the target matches"), std::string::npos) << full_qml_log();
    // Escape skips the walkthrough, as its "Skip setup" button does.
    ASSERT_EQ(m_display->focus(m_window), 0);
    ASSERT_EQ(m_display->xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(eventually([&] { return shown("page shown: home") >= 1; })) << qml_log();
    EXPECT_TRUE(eventually([&] {
        return read_all(m_paired->data() / "desktop-settings.json").find(R"("walkthroughCompleted": true)") !=
               std::string::npos;
    })) << "the walkthrough is marked done for the next start";
    // Home without a phone: the card that leads to pairing, at the normal and the minimum size.
    ASSERT_TRUE(eventually([&] { return shown("home shows: - of 0") >= 1; })) << qml_log();
    EXPECT_TRUE(PrivateDisplay::save(settled(), "home-program-no-phone"));
    ASSERT_NO_FATAL_FAILURE(resize(880, 600));
    EXPECT_TRUE(PrivateDisplay::save(settled(), "home-program-no-phone-min"));
}

TEST_F(MainWindowOnScreen, EachRailEntryLoadsItsPageAtTheNormalAndTheMinimumSize) {
    ASSERT_NO_FATAL_FAILURE(start_paired());
    const Box box = m_display->geometry(m_window);
    EXPECT_EQ(box.width, 1120);
    EXPECT_EQ(box.height, 740);
    ASSERT_NO_FATAL_FAILURE(visit_each_page("1120x740"));
    ASSERT_NO_FATAL_FAILURE(resize(880, 600));
    ASSERT_NO_FATAL_FAILURE(visit_each_page("880x600", true));
    // Several pages offer a file or folder picker, none was asked for: the dialogs' libraries were never loaded.
    const std::string maps = read_all("/proc/" + std::to_string(m_paired->program().pid()) + "/maps");
    ASSERT_NE(maps.find("libQt6Quick.so"), std::string::npos) << "the program's own maps";
    EXPECT_EQ(maps.find("libQt6QuickDialogs2"), std::string::npos) << maps;
    EXPECT_EQ(full_qml_log().find("Error"), std::string::npos) << full_qml_log();
    EXPECT_EQ(full_qml_log().find("no signal of the target matches"), std::string::npos) << full_qml_log();
}

TEST_F(MainWindowOnScreen, ARemoteInputRequestIsAllowedInItsSheet) {
    ASSERT_NO_FATAL_FAILURE(start_paired());
    // The filled button of the sheet has the colour of the rail's mark (its top edge, clear of the icon).
    const QRgb primary = settled().pixel(40, 9);

    EXPECT_EQ(remote_check(), "error: remote input is turned off for this device");
    ASSERT_TRUE(eventually([&] { return shown("prompt shown: remotePromptSheet") >= 1; })) << qml_log();
    for (const auto& [width, height] : {std::pair{880, 600}, std::pair{1120, 740}}) {
        ASSERT_NO_FATAL_FAILURE(resize(width, height));
        EXPECT_TRUE(PrivateDisplay::save(settled(), "main-window-" + std::to_string(width) + "x" +
                                                         std::to_string(height) + "-remote-prompt"));
    }

    const Box now = m_display->geometry(m_window);
    const auto allow = find_filled(settled(), primary, 420);
    ASSERT_TRUE(allow.has_value()) << "the sheet shows its filled Allow button of colour " << std::hex << primary;
    EXPECT_GT(allow->width, 40);
    EXPECT_LT(allow->width, 160) << "one button, not a filled area";
    ASSERT_EQ(m_display->click_at(now.x + allow->centre_x(), now.y + allow->centre_y()), 0);

    std::string answer;
    EXPECT_TRUE(eventually([&] {
        answer = remote_check();
        return answer == "ok";
    })) << "the phone's next request is admitted; last answer: " << answer << "\n" << log();
    EXPECT_EQ(shown("prompt shown: remotePromptSheet"), 1u) << "the admitted phone is not asked again";
}

}  // namespace
}  // namespace vellumtide::desktop
