// A phone's screen in a window of the real program on a private X server, with the scripted phone program
// sharing its screen (x264): the home page's Mirror tile opens a window whose picture is the phone's pattern
// (its coloured quarters and its frame number, read off the screen), at the window's normal and minimum size;
// a click in the picture reaches the phone as a touch at the same place of its screen; a phone that withholds
// control gets a banner saying how to give it, with a way to ask the phone, and the notice just above it; the
// toolbar floats in the top right corner a moment after the pointer came in, near the top edge and while a
// recording runs with its clock; closing the window stops the phone's stream. One program start serves every
// case, in order; a case that needs the window and finds none (run alone) opens it first.

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "phone_stage.hpp"
#include "process_status.hpp"
#include "private_modes.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace vellumtide::desktop {
namespace {

using test::PrivateDisplay;
using test_support::PhoneProcess;

// The phone's picture, which fills the window.
constexpr int phone_width = 360;
constexpr int phone_height = 640;

struct Shared : test::PhoneStage {
    Window mirror = 0;
};

Shared* s = nullptr;

std::string log() { return s->log(); }

Window mirror_window_now() { return test::mirror_window_now(*s->display); }

/// The window of the phone's app whose title starts with `label`, as the screen has it now; 0 for none.
Window app_window_now(const std::string& label) {
    for (const auto& top : s->display->top_levels())
        if (top.title.starts_with(label + " ") && top.title.ends_with("Scripted Phone")) return top.window;
    return 0;
}

/// The app windows' saved file in the data folder, as it is now.
std::string saved_windows_text() { return read_all(s->program->data() / "app-windows.json"); }

/// That window once it shows; 0 when none shows within the wait.
Window await_mirror_window() {
    Window found = 0;
    (void)eventually([&] { return (found = mirror_window_now()) != 0; });
    return found;
}

/// Where the phone's picture lies on the screen: the whole window, the picture fitted and centred.
test::Box picture_box(Window of = 0) {
    const auto window = s->display->geometry(of != 0 ? of : s->mirror);
    const double area_w = window.width;
    const double area_h = window.height;
    const double scale = std::min(area_w / phone_width, area_h / phone_height);
    const int w = static_cast<int>(std::lround(phone_width * scale));
    const int h = static_cast<int>(std::lround(phone_height * scale));
    return {window.x + static_cast<int>((area_w - w) / 2), window.y + static_cast<int>((area_h - h) / 2),
            w, h};
}

/// The screen point at fractions (fx, fy) of the picture.
std::pair<int, int> at(const test::Box& picture, double fx, double fy) {
    return {picture.x + static_cast<int>(fx * picture.width), picture.y + static_cast<int>(fy * picture.height)};
}

using test::near;

/// The four quarters show the phone's red, green, blue and yellow.
bool shows_pattern(const QImage& shot, const test::Box& picture) {
    const auto colour = [&](double fx, double fy) {
        return shot.pixelColor(static_cast<int>(fx * picture.width), static_cast<int>(fy * picture.height));
    };
    // Either side of the middle too, so a picture drawn at another scale or place does not pass.
    return near(colour(0.25, 0.2), 220, 40, 40) && near(colour(0.75, 0.2), 40, 200, 60) &&
           near(colour(0.25, 0.75), 40, 60, 220) && near(colour(0.75, 0.75), 230, 210, 40) &&
           near(colour(0.45, 0.05), 220, 40, 40) && near(colour(0.55, 0.05), 40, 200, 60) &&
           near(colour(0.45, 0.83), 40, 60, 220) && near(colour(0.55, 0.83), 230, 210, 40);
}

/// The frame number the bottom band's 16 blocks spell, most significant first; none when a block is neither
/// black nor white.
std::optional<unsigned> frame_number(const QImage& shot, const test::Box& picture) {
    unsigned n = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const QColor c = shot.pixelColor(static_cast<int>((bit + 0.5) * picture.width / 16),
                                         static_cast<int>(0.94 * picture.height));
        const int level = (c.red() + c.green() + c.blue()) / 3;
        if (level > 60 && level < 190) return std::nullopt;
        n = (n << 1) | (level >= 190 ? 1u : 0u);
    }
    return n;
}

/// The phone's report of the PC's messages of `type`, their bodies as JSON.
std::vector<nlohmann::json> phone_got(const std::string& type) {
    std::vector<nlohmann::json> out;
    const std::string head = "recv " + type + " ";
    for (const auto& line : s->phone->lines()) {
        if (line.rfind(head, 0) != 0) continue;
        // A request's line names its id before the body.
        auto rest = line.substr(head.size());
        if (rest.starts_with("id=")) rest = rest.substr(std::min(rest.size(), rest.find(' ') + 1));
        auto body = nlohmann::json::parse(rest, nullptr, false);
        if (!body.is_discarded()) out.push_back(std::move(body));
    }
    return out;
}

/// The window of the phone's whole screen showing its picture: the one the case before left open, else one opened
/// here from the home page's Mirror tile, as the first case opens it, so that a case run alone starts as it does
/// in the suite.
void open_mirror() {
    if (s->mirror != 0 && mirror_window_now() == s->mirror) return;
    ASSERT_TRUE(s->reader->press("push button", "^Mirror screen$")) << log();
    ASSERT_TRUE(s->phone->await("mirror-started")) << s->phone->transcript();
    s->mirror = await_mirror_window();
    ASSERT_NE(s->mirror, 0U) << log();
    ASSERT_TRUE(eventually([] { return shows_pattern(s->display->capture(picture_box()), picture_box()); })) << log();
}

class MirrorOnDisplay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s = new Shared();
        // A phone that shares its screen, takes input and paces by the PC's acknowledgements.
        // Stored under the name its hello gives: the main window reads the phone's name for the apps page's title
        // when its device list first holds the phone, and a loaded machine can list the phone as stored before the
        // hello renames it, a rename that title would never show.
        ASSERT_NO_FATAL_FAILURE(test::open_stage(*s, {.phone_name = "Scripted Phone",
                              .caps = "mirror.capture mirror.input mirror.pace mirror.virtual_display notify.mirror device.battery clip.write",
                              .phone_commands = {"mirror-size " + std::to_string(phone_width) + " " +
                                                 std::to_string(phone_height)},
                              // PC copies are not sent by themselves: what reaches the phone is the focus's send.
                              .before_start = [](const fs::path& data) {
                                  std::ofstream(data / "desktop-settings.json") << R"({"autoClipboard": false})";
                              }}));
    }

    static void TearDownTestSuite() {
        if (s == nullptr) return;
        s->close();
        delete s;
        s = nullptr;
    }

    void SetUp() override {
        if (s == nullptr || !s->program) GTEST_SKIP() << "the program did not start";
        // The restart case begins with the program that the case before it quit.
        const bool restart = std::string_view(testing::UnitTest::GetInstance()->current_test_info()->name())
                                 .starts_with("AfterARestart");
        if (!restart && !s->program->running()) GTEST_SKIP() << "the program did not start";
    }
};

TEST_F(MirrorOnDisplay, TheMirrorTileOpensAWindowShowingThePhonesPicture) {
    ASSERT_TRUE(s->reader->press("push button", "^Mirror screen$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.start")) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("mirror-started", "360 640 0")) << s->phone->transcript();
    s->mirror = await_mirror_window();
    std::string titles;
    for (const auto& top : s->display->top_levels()) titles += "[" + top.title + "] ";
    ASSERT_NE(s->mirror, 0U) << titles << log();

    // The window takes the phone's shape, and its picture is the phone's.
    QImage shot;
    test::Box picture;
    ASSERT_TRUE(eventually([&] {
        picture = picture_box();
        shot = s->display->capture(picture);
        return shows_pattern(shot, picture);
    })) << log();
    const auto window = s->display->geometry(s->mirror);
    EXPECT_EQ(window.width, phone_width) << window.height;
    EXPECT_EQ(window.height, phone_height);

    // The picture moves on: the frame number read off the screen grows.
    std::optional<unsigned> first;
    ASSERT_TRUE(eventually([&] { return (first = frame_number(s->display->capture(picture_box()), picture_box())).has_value(); }));
    std::optional<unsigned> later;
    ASSERT_TRUE(eventually([&] {
        later = frame_number(s->display->capture(picture_box()), picture_box());
        return later && *later > *first;
    })) << *first;
    ASSERT_TRUE(shows_pattern(s->display->capture(picture_box()), picture_box()));
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->mirror)), "mirror-window"));

    // At the smallest size the picture is letterboxed, still the phone's.
    ASSERT_TRUE(s->display->resize(s->mirror, 240, 240));
    ASSERT_TRUE(eventually([&] {
        const auto box = picture_box();
        const auto shot = s->display->capture(box);
        return shows_pattern(shot, box) && frame_number(shot, box).has_value();
    })) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->mirror)), "mirror-window-minimum"));
    ASSERT_TRUE(s->display->resize(s->mirror, phone_width, phone_height));
}

TEST_F(MirrorOnDisplay, AClickInThePictureReachesThePhoneWhereItWasMade) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    ASSERT_TRUE(eventually([&] { return shows_pattern(s->display->capture(picture_box()), picture_box()); }));
    const auto picture = picture_box();
    const auto [px, py] = at(picture, 0.5, 0.25);
    ASSERT_EQ(s->display->click_at(px, py), 0);
    ASSERT_TRUE(s->phone->await("recv", "\"action\":\"up\"")) << s->phone->transcript();
    std::optional<nlohmann::json> down;
    for (const auto& body : phone_got("mirror.input"))
        if (body.value("type", "") == "touch" && body.value("action", "") == "down") down = body;
    ASSERT_TRUE(down) << s->phone->transcript();
    // On the phone's own 360 x 640 screen, the click lands where it was made in the window.
    EXPECT_NEAR(down->at("x").get<double>() * phone_width, 0.5 * phone_width, 2.0);
    EXPECT_NEAR(down->at("y").get<double>() * phone_height, 0.25 * phone_height, 2.0);
    EXPECT_FALSE(down->contains("session"));

    // The right button is the phone's Back.
    ASSERT_EQ(s->display->click_at(px, py, 3), 0);
    ASSERT_TRUE(s->phone->await("recv", "\"key\":\"back\"")) << s->phone->transcript();

    // Typed in the window: text as text, keys with a phone meaning by name; Ctrl+Alt over a digit is a shortcut
    // and types nothing; Ctrl+S saves a screenshot.
    const auto typed = [] {
        std::string text;
        for (const auto& body : phone_got("mirror.input"))
            if (body.value("type", "") == "text" && !body.contains("session")) text += body.value("text", "");
        return text;
    };
    const auto pressed = [](const std::string& key) {
        std::size_t n = 0;
        for (const auto& body : phone_got("mirror.input"))
            if (body.value("key", "") == key && !body.contains("session")) ++n;
        return n;
    };
    ASSERT_EQ(s->display->focus(s->mirror), 0);
    ASSERT_EQ(s->display->xdotool({"type", "hi"}), 0);
    ASSERT_EQ(s->display->xdotool({"key", "ctrl+alt+2", "BackSpace"}), 0);
    ASSERT_TRUE(eventually([&] { return pressed("backspace") == 1; })) << s->phone->transcript() << log();
    EXPECT_EQ(typed(), "hi");
    ASSERT_EQ(s->display->xdotool({"key", "ctrl+s"}), 0);
    EXPECT_TRUE(s->reader->find("label", "^Saved Screenshot .*\\.png$")) << log();
}

/// What this PC's clipboard holds now, as another program reads it.
std::string pc_clipboard() {
    const std::string command = "DISPLAY=" + s->display->name() + " xclip -o -selection clipboard 2>/dev/null";
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

std::size_t phone_count(const std::string& type) { return phone_got(type).size(); }

TEST_F(MirrorOnDisplay, TheWindowTakingFocusHandsThePhoneThePcClipboardOnce) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    // Another program copied two lines; it holds the clipboard while the case runs.
    const auto copied = s->dir.path() / "copied.txt";
    std::ofstream(copied) << "from the PC\r\nsecond line";
    Program owner(s->dir.path(), {"-selection", "clipboard", "-quiet", copied.string()},
                  {"DISPLAY=" + s->display->name()}, "/usr/bin/xclip");
    ASSERT_TRUE(eventually([] { return pc_clipboard() == "from the PC\r\nsecond line"; }));
    const auto before = phone_count("clip.set");
    ASSERT_EQ(s->display->focus(s->main), 0);
    ASSERT_EQ(s->display->focus(s->mirror), 0);
    ASSERT_TRUE(eventually([&] { return phone_count("clip.set") == before + 1; })) << s->phone->transcript() << log();
    EXPECT_EQ(phone_got("clip.set").back().value("text", ""), "from the PC\r\nsecond line");
    // Focus going and coming back with the same text sends nothing more: a key sent after it arrives alone.
    ASSERT_EQ(s->display->focus(s->main), 0);
    ASSERT_EQ(s->display->focus(s->mirror), 0);
    ASSERT_EQ(s->display->xdotool({"key", "Tab"}), 0);
    ASSERT_TRUE(s->phone->await("recv", "\"key\":\"tab\"")) << s->phone->transcript();
    EXPECT_EQ(phone_count("clip.set"), before + 1) << s->phone->transcript();

    // A file from the phone is put on the clipboard as a copied file: this PC's paths are nothing for the phone.
    const auto sent = s->dir.path() / "holiday.txt";
    std::ofstream(sent) << "a postcard";
    const auto copied_before = count(log(), "received files copied");
    ASSERT_TRUE(s->phone->command("send-file " + sent.string())) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("files-sent")) << s->phone->transcript() << log();
    ASSERT_TRUE(eventually([&] { return count(log(), "received files copied") > copied_before; })) << log();
    ASSERT_TRUE(eventually([] { return pc_clipboard().find("holiday.txt") != std::string::npos; })) << pc_clipboard();
    ASSERT_EQ(s->display->focus(s->main), 0);
    ASSERT_EQ(s->display->focus(s->mirror), 0);
    ASSERT_EQ(s->display->xdotool({"key", "Tab"}), 0);
    ASSERT_TRUE(s->phone->await("recv", "\"key\":\"tab\"")) << s->phone->transcript();
    EXPECT_EQ(phone_count("clip.set"), before + 1) << s->phone->transcript();
}

TEST_F(MirrorOnDisplay, TheKeyboardTypesOnThePhoneFromItsHomeAndComesBackWithEscape) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    const auto keys_sent = [](const std::string& key) {
        std::size_t n = 0;
        for (const auto& body : phone_got("mirror.input"))
            if (body.value("key", "") == key && body.value("session", 0) == 0) ++n;
        return n;
    };
    ASSERT_EQ(s->display->focus(s->main), 0);
    ASSERT_TRUE(s->reader->press("push button", "^Start$")) << log();
    ASSERT_TRUE(eventually([&] { return keys_sent("keyboard_on") == 1; })) << s->phone->transcript();
    ASSERT_TRUE(s->reader->find("push button", "^Stop$").has_value()) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "mirror-type-on-phone"));
    const auto normal = s->display->geometry(s->main);
    ASSERT_TRUE(s->display->resize_drawn(s->main, 880, 600, s->program->data() / "logs" / "qml.log"));
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "mirror-type-on-phone-minimum"));
    ASSERT_TRUE(s->display->resize_drawn(s->main, normal.width, normal.height, s->program->data() / "logs" / "qml.log"));

    // What is typed in the pad goes to the phone's screen, keys by name (after what an earlier case typed).
    std::size_t earlier = 0;
    for (const auto& body : phone_got("mirror.input"))
        if (body.value("type", "") == "text" && body.value("session", 0) == 0) ++earlier;
    ASSERT_EQ(s->display->focus(s->main), 0);
    ASSERT_EQ(s->display->xdotool({"type", "ok"}), 0);
    ASSERT_EQ(s->display->xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(eventually([&] { return keys_sent("enter") >= 1; })) << s->phone->transcript() << log();
    std::string typed;
    std::size_t seen = 0;
    for (const auto& body : phone_got("mirror.input"))
        if (body.value("type", "") == "text" && body.value("session", 0) == 0 && ++seen > earlier)
            typed += body.value("text", "");
    EXPECT_EQ(typed, "ok");
    // Escape gives the keyboard back.
    ASSERT_EQ(s->display->xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(eventually([&] { return keys_sent("keyboard_off") == 1; })) << s->phone->transcript();
    EXPECT_TRUE(s->reader->find("push button", "^Start$").has_value()) << log();
}

/// The phone's capabilities as its hello gave them, less `left_out`, announced anew.
bool announce_caps_without(const std::string& left_out) {
    std::string list;
    for (const char* cap : {"mirror.capture", "mirror.input", "mirror.pace", "mirror.virtual_display", "notify.mirror",
                            "device.battery", "clip.write"}) {
        if (cap == left_out) continue;
        list += std::string(list.empty() ? "" : ",") + "\"" + cap + "\"";
    }
    return s->phone->command("send hello.update {\"caps\":[" + list + "]}").has_value();
}

/// `inner` lies wholly inside `outer`.
bool inside(const test::Box& inner, const test::Box& outer) {
    return inner.x >= outer.x - 1 && inner.y >= outer.y - 1 && inner.x + inner.width <= outer.x + outer.width + 1 &&
           inner.y + inner.height <= outer.y + outer.height + 1;
}

TEST_F(MirrorOnDisplay, WithoutControlTheWindowSaysHowToGetItAndAsksThePhone) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    ASSERT_TRUE(eventually([&] { return shows_pattern(s->display->capture(picture_box()), picture_box()); })) << log();
    const auto hint = "^To control the phone, turn on Control from your PC in Vellumtide's settings on the phone\\.$";
    // Control is not offered while the phone still takes this PC's input.
    EXPECT_TRUE(s->reader->absent("label|static", hint)) << log();
    // The phone stops taking input from this PC: the banner says how to turn it back on.
    ASSERT_TRUE(announce_caps_without("mirror.input")) << s->phone->transcript();
    const auto banner = s->reader->find("label|static", hint);
    ASSERT_TRUE(banner) << log();
    const auto window = s->display->geometry(s->mirror);
    EXPECT_TRUE(inside(*banner, window)) << banner->x << "," << banner->y << " " << banner->width << "x" << banner->height;
    // It lies along the window's bottom, over the picture.
    EXPECT_GT(banner->y, window.y + window.height / 2);
    const auto notify = s->reader->find("push button", "^Notify phone$");
    ASSERT_TRUE(notify) << log();
    EXPECT_TRUE(s->reader->find("push button", "^Hide$")) << log();
    // Locking is a key on the phone, so it is not offered without control.
    EXPECT_TRUE(s->reader->absent("push button", "^Lock phone$")) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(window), "mirror-hint-banner"));

    // Notify phone asks the phone to offer control with a touch in the middle, and says what to do there.
    const auto asks = [] {
        std::size_t n = 0;
        for (const auto& body : phone_got("mirror.input"))
            if (body.value("type", "") == "touch" && body.value("action", "") == "up" &&
                std::abs(body.value("x", 0.0) - 0.5) < 0.001 && std::abs(body.value("y", 0.0) - 0.5) < 0.001)
                ++n;
        return n;
    };
    const auto downs = [] {
        std::size_t n = 0;
        for (const auto& body : phone_got("mirror.input"))
            if (body.value("type", "") == "touch" && body.value("action", "") == "down") ++n;
        return n;
    };
    const auto asked_before = asks();
    const auto downs_before = downs();
    ASSERT_TRUE(s->reader->press("push button", "^Notify phone$")) << log();
    ASSERT_TRUE(eventually([&] { return asks() == asked_before + 1; })) << s->phone->transcript();
    // The word shows in the pill just above the banner, near the window's bottom.
    const auto pill = s->reader->find("label|static", "^On your phone, tap Allow / turn on Control from your PC in Vellumtide$");
    ASSERT_TRUE(pill) << log();
    const auto banner_now = s->reader->find("label|static", hint, 5.0);
    ASSERT_TRUE(banner_now) << log();
    EXPECT_LT(pill->y + pill->height, banner_now->y) << pill->y << "+" << pill->height << " over " << banner_now->y;
    EXPECT_GT(pill->y, window.y + window.height / 2) << pill->y;
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(window), "mirror-notice-over-banner"));

    // Hidden, it stays away until a press on the picture needs control: that brings it back and asks again,
    // and no touch of the press itself reaches the phone.
    ASSERT_TRUE(s->reader->press("push button", "^Hide$")) << log();
    ASSERT_TRUE(eventually([&] { return s->reader->absent("label|static", hint); })) << log();
    const auto [px, py] = at(picture_box(), 0.3, 0.3);
    ASSERT_EQ(s->display->click_at(px, py), 0);
    ASSERT_TRUE(s->reader->find("label|static", hint)) << log();
    ASSERT_TRUE(eventually([&] { return asks() == asked_before + 2; })) << s->phone->transcript();
    EXPECT_EQ(downs(), downs_before) << s->phone->transcript();

    // At the smallest size the banner and its buttons still fit in the window.
    ASSERT_TRUE(s->display->resize(s->mirror, 240, 240));
    const auto small = s->display->geometry(s->mirror);
    const auto describe = [](const std::optional<test::Box>& b) {
        return b ? std::to_string(b->x) + "," + std::to_string(b->y) + " " + std::to_string(b->width) + "x" +
                       std::to_string(b->height)
                 : std::string("not shown");
    };
    const auto small_banner = s->reader->find("label|static", hint, 5.0);
    const auto small_notify = s->reader->find("push button", "^Notify phone$", 5.0);
    const auto small_hide = s->reader->find("push button", "^Hide$", 5.0);
    const auto where = "in " + describe(small) + ": banner " + describe(small_banner) + ", Notify phone " +
                       describe(small_notify) + ", Hide " + describe(small_hide);
    EXPECT_TRUE(small_banner && inside(*small_banner, small)) << where;
    EXPECT_TRUE(small_notify && inside(*small_notify, small)) << where;
    EXPECT_TRUE(small_hide && inside(*small_hide, small)) << where;
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(small), "mirror-hint-banner-minimum"));
    ASSERT_TRUE(s->display->resize(s->mirror, phone_width, phone_height));

    // Control given again: the banner goes, and a click is a touch once more.
    ASSERT_TRUE(announce_caps_without("")) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] { return s->reader->absent("label|static", hint); })) << log();
    ASSERT_TRUE(s->reader->find("push button", "^Lock phone$")) << log();
    ASSERT_TRUE(eventually([&] { return shows_pattern(s->display->capture(picture_box()), picture_box()); })) << log();
    const auto [qx, qy] = at(picture_box(), 0.3, 0.3);
    ASSERT_EQ(s->display->click_at(qx, qy), 0);
    EXPECT_TRUE(eventually([&] { return downs() == downs_before + 1; })) << s->phone->transcript();
}

/// How often the program's log holds `line`.
std::size_t logged(const std::string& line) { return count(log(), line); }

/// Whether the toolbar's dark pill is drawn in the window's top right corner now, where the phone's green
/// quarter shows through when it is not.
enum class Corner { toolbar, picture, other };
Corner top_right_corner() {
    const auto window = s->display->geometry(s->mirror);
    const auto shot = s->display->capture(window);
    if (shot.isNull()) return Corner::other;
    // Inside the pill's rounded right end, 12 px in from the window's edges, half way down its 40 px.
    const QColor c = shot.pixelColor(window.width - 15, 32);
    // Faded out wholly: alike the picture beside the pill, not merely greenish.
    const QColor beside = shot.pixelColor(window.width - 4, 32);
    const auto alike = std::abs(c.red() - beside.red()) + std::abs(c.green() - beside.green()) + std::abs(c.blue() - beside.blue()) <= 12;
    if (near(c, 40, 200, 60) && alike) return Corner::picture;
    return c.red() < 40 && c.green() < 100 && c.blue() < 40 ? Corner::toolbar : Corner::other;
}

/// Moves the pointer away from the mirror window.
bool pointer_away() { return s->display->pointer_away_from(s->mirror); }

TEST_F(MirrorOnDisplay, TheToolbarFloatsInTheCornerWhileThePointerIsNearIt) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    ASSERT_TRUE(eventually([&] { return shows_pattern(s->display->capture(picture_box()), picture_box()); })) << log();
    // The pointer comes into the picture below the top strip: the toolbar shows for a moment, then fades.
    ASSERT_TRUE(pointer_away());
    const auto shown_before = logged("mirror toolbar shows: yes");
    const auto hidden_before = logged("mirror toolbar shows: no");
    const auto [mx, my] = at(picture_box(), 0.5, 0.6);
    ASSERT_EQ(s->display->xdotool_at(mx, my), 0);
    ASSERT_TRUE(eventually([&] { return logged("mirror toolbar shows: yes") > shown_before; })) << log();
    ASSERT_TRUE(eventually([&] { return logged("mirror toolbar shows: no") > hidden_before; })) << log();
    EXPECT_TRUE(eventually([] { return top_right_corner() == Corner::picture; })) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->mirror)), "mirror-toolbar-hidden"));

    // Near the top edge it comes back, with the buttons this phone offers: control is given here, so Lock.
    const auto window = s->display->geometry(s->mirror);
    ASSERT_EQ(s->display->xdotool_at(window.x + window.width / 3, window.y + 20), 0);
    ASSERT_TRUE(eventually([&] { return logged("mirror toolbar shows: yes") > shown_before + 1; })) << log();
    EXPECT_TRUE(eventually([] { return top_right_corner() == Corner::toolbar; })) << log();
    for (const auto* name : {"^Copy screenshot \\(Ctrl\\+Shift\\+C\\)$", "^Save screenshot \\(Ctrl\\+S\\)$",
                             "^Record video \\(Ctrl\\+R\\)$", "^Keep phone awake while mirroring$", "^Lock phone$"}) {
        const auto button = s->reader->find("push button", name);
        EXPECT_TRUE(button && inside(*button, window) && button->y < window.y + 56) << name;
    }
    // This phone neither turns its screen off while mirrored nor sends its sound.
    EXPECT_TRUE(s->reader->absent("push button", "^Turn phone screen off while mirroring$")) << log();
    EXPECT_TRUE(s->reader->absent("push button", "^Play the sound on the phone$")) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(window), "mirror-toolbar"));
    ASSERT_TRUE(s->display->resize(s->mirror, 240, 240));
    const auto small = s->display->geometry(s->mirror);
    ASSERT_EQ(s->display->xdotool_at(small.x + small.width / 3, small.y + 20), 0);
    EXPECT_TRUE(eventually([&] {
        const auto lock = s->reader->find("push button", "^Lock phone$", 5.0);
        const auto copy = s->reader->find("push button", "^Copy screenshot \\(Ctrl\\+Shift\\+C\\)$", 5.0);
        return lock && copy && inside(*lock, s->display->geometry(s->mirror)) && inside(*copy, s->display->geometry(s->mirror));
    })) << log();
    EXPECT_TRUE(eventually([] { return top_right_corner() == Corner::toolbar; })) << log();
    // The picture moves: taken as it is, not once it holds still.
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->mirror)), "mirror-toolbar-minimum"));
    ASSERT_TRUE(s->display->resize(s->mirror, phone_width, phone_height));

    // Leaving the window lets it fade at once, the wake time long over.
    const auto hidden_now = logged("mirror toolbar shows: no");
    ASSERT_TRUE(pointer_away());
    ASSERT_TRUE(eventually([&] { return logged("mirror toolbar shows: no") > hidden_now; })) << log();
    EXPECT_TRUE(eventually([] { return top_right_corner() == Corner::picture; })) << log();
}

/// The recording clock's text as a screen reader reads it, "MM:SS"; empty when none shows.
std::string recording_clock() {
    const auto found = s->reader->boxes("label|static", "^[0-9]{2,}:[0-9]{2}$");
    if (!found || found->empty()) return "";
    const auto& what = found->front().what;
    return what.substr(what.rfind(' ') + 1);
}

/// The clock's seconds, or -1 when it does not show.
int clock_seconds() {
    const auto text = recording_clock();
    const auto colon = text.find(':');
    if (colon == std::string::npos) return -1;
    return std::stoi(text.substr(0, colon)) * 60 + std::stoi(text.substr(colon + 1));
}

TEST_F(MirrorOnDisplay, WhileRecordingTheToolbarStaysWithItsClockRunning) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    ASSERT_TRUE(pointer_away());
    ASSERT_TRUE(eventually([] { return top_right_corner() == Corner::picture; })) << log();
    EXPECT_EQ(clock_seconds(), -1) << recording_clock();
    // Ctrl+R in the window records; with the pointer away, the toolbar shows the stop button and the clock.
    ASSERT_EQ(s->display->focus(s->mirror), 0);
    const auto saved_before = logged("mirror recording saved");
    ASSERT_EQ(s->display->xdotool({"key", "--clearmodifiers", "ctrl+r"}), 0);
    ASSERT_TRUE(s->reader->find("push button", "^Stop recording \\(Ctrl\\+R\\)$")) << log();
    EXPECT_TRUE(eventually([] { return top_right_corner() == Corner::toolbar; })) << log();
    int first = -1;
    ASSERT_TRUE(eventually([&] { return (first = clock_seconds()) >= 1; })) << recording_clock() << log();
    EXPECT_LT(first, 10) << recording_clock();
    ASSERT_TRUE(eventually([&] { return clock_seconds() > first; })) << recording_clock() << log();
    const auto window = s->display->geometry(s->mirror);
    const auto clock = s->reader->find("label|static", "^00:[0-9]{2}$", 5.0);
    EXPECT_TRUE(clock && inside(*clock, window) && clock->y < window.y + 56) << recording_clock();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(window), "mirror-toolbar-recording"));

    // Stopped, the clock goes and so does the toolbar.
    const auto hidden_before = logged("mirror toolbar shows: no");
    ASSERT_EQ(s->display->xdotool({"key", "--clearmodifiers", "ctrl+r"}), 0);
    ASSERT_TRUE(s->reader->find("push button", "^Record video \\(Ctrl\\+R\\)$")) << log();
    ASSERT_TRUE(eventually([&] { return logged("mirror toolbar shows: no") > hidden_before; })) << log();
    EXPECT_EQ(clock_seconds(), -1) << recording_clock();
    EXPECT_TRUE(eventually([] { return top_right_corner() == Corner::picture; })) << log();
    EXPECT_TRUE(eventually([&] { return logged("mirror recording saved") > saved_before; })) << log();
}

TEST_F(MirrorOnDisplay, TheRecordButtonStaysPutSoASecondClickOnItStopsTheRecording) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    const auto saved_before = logged("mirror recording saved");
    const auto record = s->reader->find("push button", "^Record video \\(Ctrl\\+R\\)$");
    ASSERT_TRUE(record) << log();
    // The pointer goes to the button first, so the toolbar shows under it.
    ASSERT_EQ(s->display->xdotool({"mousemove", std::to_string(record->centre_x()), std::to_string(record->centre_y())}), 0);
    ASSERT_TRUE(eventually([] { return top_right_corner() == Corner::toolbar; })) << log();
    ASSERT_EQ(s->display->click_at(record->centre_x(), record->centre_y()), 0);
    // Once the clock shows, the stop button is where the record button was: the clock came in beside it.
    ASSERT_TRUE(s->reader->find("label|static", "^00:[0-9]{2}$")) << recording_clock();
    const auto stop = s->reader->find("push button", "^Stop recording \\(Ctrl\\+R\\)$");
    ASSERT_TRUE(stop) << log();
    EXPECT_EQ(stop->centre_x(), record->centre_x());
    EXPECT_EQ(stop->centre_y(), record->centre_y());
    ASSERT_EQ(s->display->click_at(record->centre_x(), record->centre_y()), 0);
    ASSERT_TRUE(s->reader->find("push button", "^Record video \\(Ctrl\\+R\\)$")) << log();
    EXPECT_TRUE(eventually([&] { return logged("mirror recording saved") > saved_before; })) << log();
    ASSERT_TRUE(pointer_away());
}

TEST_F(MirrorOnDisplay, ClosingTheWindowStopsTheStreamOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    const auto stops = [] {
        const auto lines = s->phone->lines();
        return std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.starts_with("mirror-stopped "); });
    };
    const auto stops_before = stops();
    // The window's decoding said what it decodes with (no GPU decoding here, so software), and what its pictures
    // cost once ten seconds had passed.
    EXPECT_NE(log().find("no GPU video decoding; decoding in software"), std::string::npos) << log();
    EXPECT_NE(log().find("mirror decoder ready gpu=no codec=h264"), std::string::npos) << log();
    EXPECT_TRUE(eventually([] { return log().find("mirroring fps=") != std::string::npos; })) << log();
    s->display->request_close(s->mirror);
    ASSERT_TRUE(s->phone->await("recv", "mirror.stop")) << s->phone->transcript();
    // The stream's end can reach the phone before the stop message does, so its report may already be taken.
    if (stops() == stops_before) (void)s->phone->await("mirror-stopped");
    EXPECT_GT(stops(), stops_before) << s->phone->transcript();
    // The window is gone, and a second start would be a new window.
    EXPECT_TRUE(eventually([&] { return mirror_window_now() == 0; })) << log();
}

// An 8 x 8 red PNG, the mail app's icon.
constexpr const char* mail_icon =
    "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGO4o6GBFTEMLQkAe3tLAfuiUfAAAAAASUVORK5CYII=";

/// The phone gains the power level that opens apps on displays of their own (its hello said less).
bool elevate_phone() { return s->phone->command(R"(send hello.update {"power":"elevated"})").has_value(); }

/// Types into the apps search field showing in the main window, replacing what it held.
bool search_apps(const std::string& text) {
    if (s->display->focus(s->main) != 0) return false;
    const auto box = s->reader->find("text", "^Search apps$");
    if (!box || s->display->click_at(box->centre_x(), box->centre_y()) != 0) return false;
    return s->display->xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"}) == 0 &&
           (text.empty() || s->display->xdotool({"type", "--delay", "20", text}) == 0);
}

TEST_F(MirrorOnDisplay, TheAppsPageOpensOneAppInAWindowOfItsOwn) {
    // The phone lists three apps, one of which has no valid package name and never shows.
    ASSERT_TRUE(s->phone->command(std::string("answer mirror.apps mirror.apps {\"apps\":[") +
                                  R"({"pkg":"org.example.mail","label":"Mail","icon":"base64:)" + mail_icon + R"("},)" +
                                  R"({"pkg":"calculator","label":"Calc"},{"pkg":"org.example.chat","label":"chat"}]})"));
    // Without the power level for it the page says what to set up, and asks the phone nothing.
    ASSERT_TRUE(s->reader->press("page tab", "^Apps$")) << log();
    ASSERT_TRUE(s->reader->find("label|static",
                                "^Set up Wireless debugging in Vellumtide on the phone to open its apps here\\.$"))
        << log();
    EXPECT_TRUE(s->reader->find("label|static", "^Open Scripted Phone's apps here$")) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "apps-page-locked"));
    EXPECT_TRUE(phone_got("mirror.apps").empty());
    // Once the phone has it, the page turns to the list and asks for it.
    ASSERT_TRUE(elevate_phone()) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("recv", "mirror.apps")) << s->phone->transcript();
    ASSERT_TRUE(s->reader->find("push button", "^chat$")) << log();
    EXPECT_TRUE(s->reader->absent("push button", "^Calc$"));
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->main)), "mirror-apps-page"));
    // The search field has the keys: a query with blanks around it and capitals in it finds the mail app
    // alone, one that matches nothing says so, and Enter opens the first match.
    ASSERT_TRUE(search_apps("zzz")) << log();
    ASSERT_TRUE(s->reader->find("label|static", "^No apps match\\.$")) << log();
    ASSERT_TRUE(search_apps("  MAI ")) << log();
    ASSERT_TRUE(eventually([&] { return s->reader->absent("push button", "^chat$"); })) << log();
    ASSERT_TRUE(s->reader->find("push button", "^Mail$")) << log();
    ASSERT_EQ(s->display->xdotool({"key", "--clearmodifiers", "Return"}), 0);
    // The list the phone gave is kept for the next visit, without its icons.
    const auto phone_id = s->phone->id();
    EXPECT_EQ(read_all(s->program->data() / "cache" / "apps" / (phone_id + ".json")),
              R"([{"pkg":"org.example.chat","label":"chat"},{"pkg":"org.example.mail","label":"Mail"}])");

    ASSERT_TRUE(s->phone->await("recv", "\"app\":\"org.example.mail\"")) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("mirror-started", "360 640 1")) << s->phone->transcript();
    Window app = 0;
    ASSERT_TRUE(eventually([&] { return (app = app_window_now("Mail")) != 0; })) << log();
    ASSERT_TRUE(eventually([&] { return shows_pattern(s->display->capture(picture_box(app)), picture_box(app)); }))
        << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(app)), "mirror-app-window"));
    // On the page the app is marked open, and with the search cleared it also leads the recent row.
    ASSERT_TRUE(search_apps("")) << log();
    ASSERT_TRUE(eventually([&] {
        const auto open = s->reader->boxes("push button", "^Mail, open$");
        return open && open->size() == 2;
    })) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "apps-page-recent"));
    // The app is the phone's most recent, saved at once.
    EXPECT_NE(saved_windows_text().find("\"recent\": {\n    \"" + phone_id + "\": [\n      \"org.example.mail\"\n    ]"),
              std::string::npos)
        << saved_windows_text();

    // A click reaches the phone as input of the app's own session.
    const auto [px, py] = at(picture_box(app), 0.25, 0.75);
    ASSERT_EQ(s->display->click_at(px, py), 0);
    ASSERT_TRUE(s->phone->await("recv", "\"action\":\"up\"")) << s->phone->transcript();
    const auto inputs = phone_got("mirror.input");
    ASSERT_FALSE(inputs.empty());
    const auto& up = inputs.back();
    EXPECT_EQ(up.value("session", 0), 1) << up.dump();
    EXPECT_NEAR(up.at("x").get<double>(), 0.25, 0.01);
    EXPECT_NEAR(up.at("y").get<double>(), 0.75, 0.01);

    // At the smallest size the phone is asked for a display of the window's shape, and the place is kept.
    ASSERT_TRUE(s->display->resize(app, 240, 240));
    ASSERT_TRUE(s->phone->await("recv", "\"width\":480,\"height\":480")) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] {
        const auto box = picture_box(app);
        return shows_pattern(s->display->capture(box), box);
    })) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(app)), "mirror-app-window-minimum"));
    nlohmann::json saved;
    ASSERT_TRUE(eventually([&] {
        saved = nlohmann::json::parse(saved_windows_text(), nullptr, false);
        return !saved.is_discarded() && saved["geometry"].contains(phone_id + "/org.example.mail") &&
               saved["geometry"][phone_id + "/org.example.mail"]["width"] == 240;
    })) << saved_windows_text();
    const auto& place = saved["geometry"][phone_id + "/org.example.mail"];
    EXPECT_EQ(saved_windows_text(),
              "{\n  \"geometry\": {\n    \"" + phone_id + "/org.example.mail\": {\n      \"x\": " +
                  std::to_string(place["x"].get<int>()) + ",\n      \"y\": " + std::to_string(place["y"].get<int>()) +
                  ",\n      \"width\": 240,\n      \"height\": 240\n    }\n  },\n  \"recent\": {\n    \"" +
                  phone_id + "\": [\n      \"org.example.mail\"\n    ]\n  }\n}");

    // Closing it stops only the app's session.
    s->display->request_close(app);
    ASSERT_TRUE(s->phone->await("mirror-stopped")) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] {
        for (const auto& body : phone_got("mirror.stop"))
            if (body.value("session", 0) == 1) return true;
        return false;
    })) << s->phone->transcript();
    EXPECT_TRUE(eventually([&] { return app_window_now("Mail") == 0; })) << log();

    // The home page's mirror tile opens the apps sheet: recent apps first, typing searches, Enter opens.
    ASSERT_TRUE(s->reader->press("page tab", "^Home$")) << log();
    ASSERT_TRUE(s->reader->press("push button", "^Open an app$")) << log();
    ASSERT_TRUE(s->reader->find("heading|label|static", "^Open an app from Scripted Phone$")) << log();
    ASSERT_TRUE(eventually([&] {
        const auto mail = s->reader->boxes("push button", "^Mail$");
        return mail && mail->size() == 2;
    })) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "apps-sheet"));
    const auto normal = s->display->geometry(s->main);
    ASSERT_TRUE(s->display->resize(s->main, 880, 600));
    ASSERT_TRUE(s->reader->find("push button", "^chat$")) << log();
    test::expect_nothing_cut_off(*s->reader, s->display->geometry(s->main), "apps sheet at the smallest size");
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "apps-sheet-min"));
    ASSERT_TRUE(s->display->resize(s->main, normal.width, normal.height));
    ASSERT_TRUE(search_apps("cha")) << log();
    ASSERT_TRUE(eventually([&] { return s->reader->absent("push button", "^Mail$"); })) << log();
    ASSERT_EQ(s->display->xdotool({"key", "--clearmodifiers", "Return"}), 0);
    ASSERT_TRUE(s->phone->await("recv", "\"app\":\"org.example.chat\"")) << s->phone->transcript();
    Window chat = 0;
    ASSERT_TRUE(eventually([&] { return (chat = app_window_now("chat")) != 0; })) << log();
    // The sheet closed with the start.
    EXPECT_TRUE(eventually([&] { return s->reader->absent("heading|label|static", "^Open an app from"); })) << log();
    s->display->request_close(chat);
    EXPECT_TRUE(eventually([&] { return app_window_now("chat") == 0; })) << log();
}

/// The PC's messages of `type` to the app window of `session`, their bodies.
std::vector<nlohmann::json> phone_got_for(const std::string& type, int session) {
    auto all = phone_got(type);
    std::erase_if(all, [&](const nlohmann::json& body) { return body.value("session", 0) != session; });
    return all;
}

/// The window's class as the desktop reads it (instance and class), and the first pixel of its icon (ARGB).
struct Identity {
    std::string instance, klass;
    std::optional<unsigned long> icon_pixel;
};
Identity identity_of(Window window) {
    Identity out;
    Display* x = XOpenDisplay(s->display->name().c_str());
    if (x == nullptr) return out;
    XClassHint hint{};
    if (XGetClassHint(x, window, &hint) != 0) {
        out.instance = hint.res_name ? hint.res_name : "";
        out.klass = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_ICON", False), 0, 3, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success && data != nullptr) {
        if (format == 32 && items == 3) out.icon_pixel = reinterpret_cast<unsigned long*>(data)[2];
        XFree(data);
    }
    XCloseDisplay(x);
    return out;
}

TEST_F(MirrorOnDisplay, AnAppWindowOpenedAgainGivesThePhoneItsSizeAndChoicesAndIsItsOwnToTheDesktop) {
    // The mail app opens again where its window was left, 240 x 240: the phone's display for it takes that
    // size without the window being touched.
    ASSERT_TRUE(s->reader->press("page tab", "^Apps$")) << log();
    ASSERT_TRUE(search_apps("Mail")) << log();
    ASSERT_TRUE(eventually([&] { return s->reader->absent("push button", "^chat$"); })) << log();
    ASSERT_EQ(s->display->xdotool({"key", "--clearmodifiers", "Return"}), 0);
    ASSERT_TRUE(s->phone->await("recv", "\"app\":\"org.example.mail\"")) << s->phone->transcript();
    const auto started = s->phone->await("mirror-started", "360 640 ");
    ASSERT_TRUE(started) << s->phone->transcript();
    const int session = std::stoi(started->substr(started->rfind(' ') + 1));
    ASSERT_GT(session, 0);
    Window app = 0;
    ASSERT_TRUE(eventually([&] { return (app = app_window_now("Mail")) != 0; })) << log();
    ASSERT_TRUE(eventually([&] {
        for (const auto& body : phone_got_for("mirror.resize", session))
            if (body.value("width", 0) == 480 && body.value("height", 0) == 480) return true;
        return false;
    })) << s->phone->transcript();
    // The window is the app's to the desktop: a class of its own (the program's windows keep theirs) and the
    // app's red icon.
    const std::string expected = "Vellumtide.App." + s->phone->id().substr(0, 8) + ".org.example.mail";
    Identity own;
    EXPECT_TRUE(eventually([&] { return (own = identity_of(app)).klass == expected && own.icon_pixel.has_value(); }))
        << own.instance << " / " << own.klass;
    EXPECT_EQ(own.instance, expected);
    EXPECT_NE(identity_of(s->main).klass, expected);
    ASSERT_TRUE(own.icon_pixel.has_value());
    EXPECT_GT((*own.icon_pixel >> 16) & 0xff, 180U) << std::hex << *own.icon_pixel;
    EXPECT_LT((*own.icon_pixel >> 8) & 0xff, 80U) << std::hex << *own.icon_pixel;

    // Kept awake for this phone, then the phone ends the app's session.
    const auto powers = phone_got("mirror.power").size();
    ASSERT_TRUE(s->reader->press("push button", "^Keep phone awake while mirroring$")) << log();
    ASSERT_TRUE(eventually([&] { return phone_got("mirror.power").size() == powers + 1; })) << s->phone->transcript();
    EXPECT_EQ(phone_got("mirror.power").back().value("stay_awake", false), true);
    ASSERT_TRUE(s->phone->command("request mirror.stop {\"session\":" + std::to_string(session) + "}"));
    ASSERT_TRUE(s->reader->find("push button", "^Open again$")) << log();
    const auto resizes = phone_got_for("mirror.resize", session).size();

    // Open again: the phone hears the window's size and the choice again, as the app shows.
    ASSERT_TRUE(s->reader->press("push button", "^Open again$")) << log();
    ASSERT_TRUE(eventually([&] { return phone_got_for("mirror.resize", session).size() > resizes; }))
        << s->phone->transcript();
    const auto again = phone_got_for("mirror.resize", session).back();
    EXPECT_EQ(again.value("width", 0), 480) << again.dump();
    EXPECT_EQ(again.value("height", 0), 480) << again.dump();
    ASSERT_TRUE(eventually([&] { return phone_got("mirror.power").size() == powers + 2; })) << s->phone->transcript();
    EXPECT_EQ(phone_got("mirror.power").back().dump(), R"({"screen_off":false,"stay_awake":true})");

    // Ended again, and made larger while it stays closed: opened again however long after, the phone's new
    // display for the app takes the size the window has now.
    ASSERT_TRUE(s->phone->command("request mirror.stop {\"session\":" + std::to_string(session) + "}"));
    ASSERT_TRUE(s->reader->find("push button", "^Open again$")) << log();
    ASSERT_TRUE(s->display->resize(app, 300, 300));
    const auto mail_width = [&](int width) {
        auto saved = nlohmann::json::parse(saved_windows_text(), nullptr, false);
        const auto key = s->phone->id() + "/org.example.mail";
        return !saved.is_discarded() && saved["geometry"].contains(key) && saved["geometry"][key]["width"] == width &&
               saved["geometry"][key]["height"] == width;
    };
    // The new size is kept: the window has taken it and its timers have run, all while it was closed.
    ASSERT_TRUE(eventually([&] { return mail_width(300); })) << saved_windows_text();
    const auto resized = phone_got_for("mirror.resize", session).size();
    ASSERT_TRUE(s->reader->press("push button", "^Open again$")) << log();
    ASSERT_TRUE(eventually([&] { return phone_got_for("mirror.resize", session).size() > resized; }))
        << s->phone->transcript();
    const auto larger = phone_got_for("mirror.resize", session).back();
    EXPECT_EQ(larger.value("width", 0), 600) << larger.dump();
    EXPECT_EQ(larger.value("height", 0), 600) << larger.dump();
    ASSERT_TRUE(eventually([&] { return phone_got("mirror.power").size() == powers + 3; })) << s->phone->transcript();

    // Back as it was for the cases after: the smallest size kept, the phone may sleep, and the window is closed.
    ASSERT_TRUE(s->display->resize(app, 240, 240));
    ASSERT_TRUE(eventually([&] { return mail_width(240); })) << saved_windows_text();
    ASSERT_TRUE(s->reader->press("push button", "^Phone stays awake while mirroring \\(turn off\\)$")) << log();
    ASSERT_TRUE(eventually([&] { return phone_got("mirror.power").size() == powers + 4; })) << s->phone->transcript();
    s->display->request_close(app);
    EXPECT_TRUE(eventually([&] { return app_window_now("Mail") == 0; })) << log();
    ASSERT_TRUE(s->reader->press("page tab", "^Home$")) << log();
}

/// How many of the program's threads carry `name` (the system's name of each, as /proc lists them).
int threads_named(const std::string& name) {
    int count = 0;
    const fs::path tasks = "/proc/" + std::to_string(s->program->program().pid()) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) ++count;
    }
    return count;
}

/// The frame number showing in `window` now, read as the picture's pattern shows it; none while it does not.
std::optional<unsigned> showing_frame(Window window) {
    const auto box = picture_box(window);
    const auto shot = s->display->capture(box);
    if (!shows_pattern(shot, box)) return std::nullopt;
    return frame_number(shot, box);
}

TEST_F(MirrorOnDisplay, TheScreenAndAnAppWindowDecodeTogetherOnTheProgramsOneDecodingThread) {
    ASSERT_TRUE(s->reader->press("page tab", "^Home$")) << log();
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    ASSERT_TRUE(s->reader->press("page tab", "^Apps$")) << log();
    ASSERT_TRUE(search_apps("Mail")) << log();
    ASSERT_TRUE(eventually([&] { return s->reader->absent("push button", "^chat$"); })) << log();
    ASSERT_EQ(s->display->xdotool({"key", "--clearmodifiers", "Return"}), 0);
    ASSERT_TRUE(s->phone->await("recv", "\"app\":\"org.example.mail\"")) << s->phone->transcript();
    Window app = 0;
    ASSERT_TRUE(eventually([&] { return (app = app_window_now("Mail")) != 0; })) << log();
    ASSERT_NE(mirror_window_now(), 0U) << log();
    // Side by side and above the main window, so the screen shows each whole. The program puts an app's window back
    // where it was left once its first picture comes, which can be after this move: the move is made until it holds.
    const auto place = [](Window window, int x) {
        return eventually([&] {
                   return s->display->xdotool({"windowmove", std::to_string(window), std::to_string(x), "0"}) == 0 &&
                          std::abs(s->display->geometry(window).x - x) < 40;
               }) &&
               s->display->focus(window) == 0;
    };
    ASSERT_TRUE(place(s->mirror, 0)) << log();
    ASSERT_TRUE(place(app, phone_width + 40)) << log();
    // A first picture coming only now still puts the app's window back: a window found off its place is moved again.
    const auto kept = [](Window window, int x) {
        if (std::abs(s->display->geometry(window).x - x) < 40) return true;
        (void)s->display->xdotool({"windowmove", std::to_string(window), std::to_string(x), "0"});
        (void)s->display->focus(window);
        return false;
    };
    const auto both_kept = [&] {
        const bool screen = kept(s->mirror, 0);
        return kept(app, phone_width + 40) && screen;
    };

    // Both windows' pictures move on at once: each window's frame number grows while the other's stream runs.
    std::optional<unsigned> screen_first, app_first;
    ASSERT_TRUE(eventually([&] {
        if (!both_kept()) return false;
        screen_first = showing_frame(s->mirror);
        app_first = showing_frame(app);
        return screen_first && app_first;
    })) << log();
    ASSERT_TRUE(eventually([&] {
        if (!both_kept()) return false;
        const auto screen = showing_frame(s->mirror);
        const auto in_app = showing_frame(app);
        return screen && in_app && *screen > *screen_first && *in_app > *app_first;
    })) << log();
    // One thread of the program decodes both.
    EXPECT_EQ(threads_named("mirror-decoder"), 1) << log();

    // Both closed, as the cases after start their own streams.
    s->display->request_close(app);
    s->display->request_close(s->mirror);
    EXPECT_TRUE(eventually([&] { return app_window_now("Mail") == 0 && mirror_window_now() == 0; })) << log();
    ASSERT_TRUE(s->reader->press("page tab", "^Home$")) << log();
}

TEST_F(MirrorOnDisplay, ABrokenPictureAsksForAKeyFrameAndThePictureComesBack) {
    // The next stream garbles its 10th picture after a key frame; key frames come every two seconds anyway,
    // so the request is what shows the recovery: the phone is asked, and makes its next picture a key frame.
    ASSERT_TRUE(s->phone->command("mirror-corrupt 10"));
    ASSERT_TRUE(s->reader->press("push button", "^Mirror screen$")) << log();
    ASSERT_TRUE(s->phone->await("mirror-started")) << s->phone->transcript();
    s->mirror = await_mirror_window();
    ASSERT_NE(s->mirror, 0U) << log();
    ASSERT_TRUE(s->phone->await("mirror-corrupted")) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("recv", "mirror.keyframe")) << s->phone->transcript() << log();
    ASSERT_TRUE(s->phone->await("mirror-keyframe")) << s->phone->transcript();
    // The picture is whole again and moving.
    std::optional<unsigned> first;
    ASSERT_TRUE(eventually([&] {
        const auto box = picture_box();
        const auto shot = s->display->capture(box);
        return shows_pattern(shot, box) && (first = frame_number(shot, box)).has_value();
    })) << log();
    ASSERT_TRUE(eventually([&] {
        const auto box = picture_box();
        const auto later = frame_number(s->display->capture(box), box);
        return later && *later > *first;
    }));
}

/// The program's peak resident memory so far, in KiB.
std::uint64_t peak_kib() { return status_kib(s->program->program().pid(), "VmHWM"); }

TEST_F(MirrorOnDisplay, PicturesLargerThanTheStreamsFormatEndItWithoutSpendingMemory) {
    // The phone's format says 360 x 640, but each of its pictures claims 16000 x 16000 in its own headers:
    // decoded, one would take hundreds of megabytes before its colours were converted.
    ASSERT_TRUE(s->reader->press("page tab", "^Home$")) << log();
    // A window of its own: no earlier stream of the phone's screen is running when this one starts.
    if (s->mirror != 0 && mirror_window_now() == s->mirror) {
        s->display->request_close(s->mirror);
        ASSERT_TRUE(eventually([] { return mirror_window_now() == 0; })) << log();
        ASSERT_TRUE(s->phone->await("mirror-stopped")) << s->phone->transcript();
    }
    const auto peak_before = peak_kib();
    ASSERT_GT(peak_before, 0U);
    const auto stops = [] {
        const auto lines = s->phone->lines();
        return std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.starts_with("mirror-stopped "); });
    };
    const auto stops_before = stops();
    ASSERT_TRUE(s->phone->command("mirror-oversize 16000 16000"));
    ASSERT_TRUE(s->reader->press("push button", "^Mirror screen$")) << log();
    ASSERT_TRUE(s->phone->await("mirror-oversized", "16000 16000")) << s->phone->transcript();
    s->mirror = await_mirror_window();
    ASSERT_NE(s->mirror, 0U) << log();
    ASSERT_TRUE(eventually([] {
        return log().find("a phone sent a video format this PC can't show format=360\u00d7640") != std::string::npos;
    })) << s->phone->transcript() << log();
    EXPECT_NE(log().find("pictures of 16000\u00d716000"), std::string::npos) << log();
    // The stream ends on both sides, and the window says why.
    ASSERT_TRUE(eventually([&] { return stops() > stops_before; })) << s->phone->transcript();
    ASSERT_TRUE(s->reader->find("heading|label|static", "^The phone's video didn't match its screen size\\.$")) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->mirror)), "mirror-oversized-pictures"));
    // No such picture was made room for: one alone is 16000 x 16000 x 1.5 bytes (366 MiB).
    // The kernel sums a process's resident pages from counts each processor keeps and hands in now and then, so
    // two readings may stray by a few MiB either way; a peak far lower than before means another process was
    // read: say so rather than wrap the difference.
    const auto peak_after = peak_kib();
    constexpr std::uint64_t reading_slack_kib = 16 * 1024;
    ASSERT_GE(peak_after + reading_slack_kib, peak_before) << "program " << s->program->program().pid() << "\n" << log();
    const auto growth = peak_after > peak_before ? peak_after - peak_before : 0;
    RecordProperty("peak_growth_kib", std::to_string(growth));
    EXPECT_LT(growth, 128U * 1024) << peak_before << " KiB before";
    // Trying again with a phone that keeps to its format shows its picture.
    ASSERT_TRUE(s->reader->press("push button", "^Try again$")) << log();
    ASSERT_TRUE(eventually([&] { return shows_pattern(s->display->capture(picture_box()), picture_box()); })) << log();
}

TEST_F(MirrorOnDisplay, WhenThePhoneStopsSharingTheWindowSaysSoAndOffersToTryAgain) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    ASSERT_TRUE(eventually([&] { return shows_pattern(s->display->capture(picture_box()), picture_box()); })) << log();
    // The phone ends its own share: this PC ends the stream it receives and the window's picture gives way.
    ASSERT_TRUE(s->phone->command(R"(request mirror.stop {"session":0})"));
    const auto sent = s->phone->await("sent", "mirror.stop");
    ASSERT_TRUE(sent) << s->phone->transcript();
    const auto re = " re=" + sent->substr(sent->find("id=") + 3) + " ";
    ASSERT_TRUE(eventually([&] {
        for (const auto& line : s->phone->lines())
            if (line.starts_with("recv ok") && line.find(re) != std::string::npos) return true;
        return false;
    })) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("mirror-stopped")) << s->phone->transcript();
    ASSERT_TRUE(s->reader->find("heading|label|static", "^Mirroring stopped$")) << log();
    EXPECT_TRUE(s->reader->find("heading|label|static", "^The phone stopped sharing its screen\\.$")) << log();
    EXPECT_TRUE(s->reader->find("push button", "^Try again$")) << log();
    EXPECT_TRUE(s->reader->find("image", "^Screen mirroring$")) << log();
    EXPECT_FALSE(shows_pattern(s->display->settled_capture(picture_box()), picture_box()));
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->mirror)), "mirror-stopped-by-phone"));
    EXPECT_EQ(mirror_window_now(), s->mirror) << "the window stays, with its card";
    // Trying again asks the phone anew and the picture comes back in the same window; the phone turned
    // meanwhile, and the window takes the picture's new shape.
    ASSERT_TRUE(s->phone->command("mirror-size " + std::to_string(phone_height) + " " + std::to_string(phone_width)));
    ASSERT_TRUE(s->reader->press("push button", "^Try again$")) << log();
    ASSERT_TRUE(s->phone->await("mirror-started", "640 360 0")) << s->phone->transcript();
    const auto turned = [&] {
        const auto g = s->display->geometry(s->mirror);
        const double shape = static_cast<double>(g.width) / std::max(1, g.height);
        return std::abs(shape - static_cast<double>(phone_height) / phone_width) < 0.05;
    };
    EXPECT_TRUE(eventually(turned)) << s->display->geometry(s->mirror).width << "x" << s->display->geometry(s->mirror).height;
    // The turned picture fills the window: green at the top right, blue at the bottom left.
    const auto shows_turned = [&] {
        const auto g = s->display->geometry(s->mirror);
        const test::Box area{g.x, g.y, g.width, g.height};
        const auto shot = s->display->capture(area);
        return !shot.isNull() && near(shot.pixelColor(area.width * 3 / 4, area.height / 5), 40, 200, 60) &&
               near(shot.pixelColor(area.width / 4, area.height * 4 / 5), 40, 60, 220);
    };
    EXPECT_TRUE(eventually(shows_turned)) << log();
    // The picture moves: taken as it is, not once it holds still.
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->mirror)), "mirror-turned"));
    ASSERT_TRUE(s->phone->command("mirror-size " + std::to_string(phone_width) + " " + std::to_string(phone_height)));
}

TEST_F(MirrorOnDisplay, ThisPcListsNoAppsOfItsOwnToAPhone) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    // Resizing, sound and power of this PC's screen are taken without an answer, even asked with an id; one
    // whose body is broken fails as such. They are read before the app list is, so its answer comes after theirs.
    for (const char* request : {R"(request mirror.resize {"session":1,"width":400,"height":300})",
                                R"(request mirror.sound {"on":true})",
                                R"(request mirror.power {"stay_awake":true,"screen_off":false})",
                                R"(request mirror.resize {"session":1})"})
        ASSERT_TRUE(s->phone->command(request)) << request;
    ASSERT_TRUE(s->phone->command("request mirror.apps {}"));
    ASSERT_TRUE(s->phone->await("recv", "this device doesn't open apps in windows")) << s->phone->transcript();
    for (const auto& line : s->phone->lines())
        EXPECT_EQ(line.find("unknown message type mirror."), std::string::npos) << line;
    EXPECT_TRUE(eventually([] {
        return log().find("failed to handle message") != std::string::npos && log().find("mirror.resize: ") != std::string::npos;
    })) << log();
    // A phone asking to view this PC without saying how large a picture it takes is not answered either.
    ASSERT_TRUE(s->phone->command(R"(request mirror.start {"max_size":640,"bitrate":1000000})"));
    const auto sent = s->phone->await("sent", "mirror.start");
    ASSERT_TRUE(sent) << s->phone->transcript();
    EXPECT_TRUE(eventually([] { return log().find("mirror.start: ") != std::string::npos; })) << log();
    const auto re = " re=" + sent->substr(sent->find("id=") + 3) + " ";
    for (const auto& line : s->phone->lines()) EXPECT_EQ(line.find(re), std::string::npos) << line;
}

TEST_F(MirrorOnDisplay, WhenThePhoneGoesAwayItsAppWindowsSaySoAsItsScreenDoes) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    ASSERT_TRUE(s->reader->press("page tab", "^Apps$")) << log();
    ASSERT_TRUE(search_apps("Mail")) << log();
    ASSERT_TRUE(eventually([&] { return s->reader->absent("push button", "^chat$"); })) << log();
    ASSERT_EQ(s->display->xdotool({"key", "--clearmodifiers", "Return"}), 0);
    ASSERT_TRUE(s->phone->await("recv", "\"app\":\"org.example.mail\"")) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("mirror-started", "360 640 ")) << s->phone->transcript();
    Window app = 0;
    ASSERT_TRUE(eventually([&] { return (app = app_window_now("Mail")) != 0; })) << log();
    ASSERT_TRUE(eventually([&] { return shows_pattern(s->display->capture(picture_box(app)), picture_box(app)); }))
        << log();

    // The phone leaves: both windows say it is not connected, each with its way back.
    ASSERT_TRUE(s->phone->command("disconnect"));
    ASSERT_TRUE(s->phone->await("disconnected")) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] {
        const auto said = s->reader->boxes("heading|label|static", "^The phone isn't connected\\.$");
        return said && said->size() == 2;
    })) << log();
    EXPECT_TRUE(s->reader->find("push button", "^Open again$")) << log();
    EXPECT_TRUE(s->reader->find("push button", "^Try again$")) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(app)), "mirror-app-window-phone-gone"));

    // Back, and the cases after find the phone connected, on the home page, with no window of it open.
    ASSERT_TRUE(s->phone->command("connect " + s->pc)) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("connected")) << s->phone->transcript();
    s->display->request_close(app);
    s->display->request_close(s->mirror);
    EXPECT_TRUE(eventually([&] { return app_window_now("Mail") == 0 && mirror_window_now() == 0; })) << log();
    s->mirror = 0;
    ASSERT_TRUE(s->reader->press("page tab", "^Home$")) << log();
}

TEST_F(MirrorOnDisplay, QuittingWithAWindowOpenEndsTheProgramCleanly) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    ASSERT_EQ(s->program->quit(), 0);
    const auto code = s->program->program().wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << log();
}

TEST_F(MirrorOnDisplay, AfterARestartTheAppsListAndTheAppsPlaceComeBack) {
    // The previous case quit the program; the next one starts on the same folder. Run alone, the case quits it
    // here and leaves in the folder what the apps page's case checks the program wrote: its list of the phone's
    // apps. The mail app's window place and recent row are written here either way.
    if (s->program->running()) {
        ASSERT_EQ(s->program->quit(), 0);
        ASSERT_TRUE(s->program->program().wait().has_value());
        const auto phone_id = s->phone->id();
        fs::create_directories(s->program->data() / "cache" / "apps");
        std::ofstream(s->program->data() / "cache" / "apps" / (phone_id + ".json"))
            << R"([{"pkg":"org.example.chat","label":"chat"},{"pkg":"org.example.mail","label":"Mail"}])";
        // As the program left them: the modes checked at the end are the program's, not this test's.
        for (const auto& made : {s->program->data() / "cache", s->program->data() / "cache" / "apps"})
            fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(s->program->data() / "cache" / "apps" / (phone_id + ".json"),
                        fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    // The mail window was left with only 70 px of it on the screen, less than a title bar's reach: it comes back
    // moved in at the right edge, at the height it was left at.
    const auto phone_id = s->phone->id();
    std::ofstream(s->program->data() / "app-windows.json")
        << "{\n  \"geometry\": {\n    \"" + phone_id +
               "/org.example.mail\": {\n      \"x\": 1850,\n      \"y\": 100,\n      \"width\": 240,\n      "
               "\"height\": 240\n    }\n  },\n  \"recent\": {\n    \"" +
               phone_id + "\": [\n      \"org.example.mail\"\n    ]\n  }\n}";
    fs::permissions(s->program->data() / "app-windows.json", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    ASSERT_TRUE(s->program->start_program()) << log();
    s->main = s->display->await_window("Vellumtide");
    ASSERT_NE(s->main, 0U) << log();
    ASSERT_TRUE(s->phone->await("disconnected")) << s->phone->transcript();
    const auto ports = core::node::load_ports(s->program->data());
    ASSERT_TRUE(ports);
    // The phone says nothing of its apps this time: what the page shows is the list kept from last time.
    ASSERT_TRUE(s->phone->command("answer mirror.apps none"));
    ASSERT_TRUE(s->phone->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)));
    // Its hello names the power level that opens apps in windows this time.
    ASSERT_TRUE(s->phone->command("power elevated")) << s->phone->transcript();
    ASSERT_TRUE(s->phone->command("connect " + s->pc)) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("connected")) << s->phone->transcript();
    ASSERT_TRUE(s->reader->press("page tab", "^Apps$")) << log();
    ASSERT_TRUE(s->reader->find("push button", "^chat$")) << log();
    ASSERT_TRUE(s->reader->press("push button", "^Mail$")) << log();
    ASSERT_TRUE(s->phone->await("mirror-started", "360 640 1")) << s->phone->transcript();
    Window app = 0;
    ASSERT_TRUE(eventually([&] { return (app = app_window_now("Mail")) != 0; })) << log();
    // It opens at the size it was left at, not the phone's shape, as far in as its title bar needs.
    ASSERT_TRUE(eventually([&] {
        const auto box = s->display->geometry(app);
        return box.width == 240 && box.height == 240 && box.x == PrivateDisplay::width - 240 && box.y == 100;
    })) << s->display->geometry(app).x << "," << s->display->geometry(app).y << " "
        << s->display->geometry(app).width << "x" << s->display->geometry(app).height << "\n" << log();
    ASSERT_TRUE(eventually([&] { return shows_pattern(s->display->capture(picture_box(app)), picture_box(app)); }))
        << log();
    ASSERT_EQ(s->program->quit(), 0);
    const auto code = s->program->program().wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << log();
    // What the two runs kept (the phone's apps and icons, the app windows' places, the log, the store) is the
    // user's alone, each folder and each file on its own.
    EXPECT_EQ(test::wider_than_private(s->program->data()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vellumtide::desktop
