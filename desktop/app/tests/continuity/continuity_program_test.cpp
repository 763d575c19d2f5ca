// A photo or scan taken on the phone for this PC, in the real program on a private X server with the scripted
// phone: the photos page asks the phone, the phone sends the picture back on a stream of its own, the picture is
// saved, put on the clipboard and pasted (Ctrl+V) into the window the user worked in before; a window that went
// away meanwhile leaves the picture on the clipboard with a prompt, one minimised meanwhile is shown again for
// the paste; a request in progress shows and can be called off; captures the PC did not ask for, or that break
// the rules, are refused with their errors: a phone whose photos switch is off (the ask is kept), one that
// stalls past the time limit (shortened here through the program's environment); one let in that then breaks
// off ends on the page by itself. What follows the picture on
// its stream is not read; each capture is on the timeline. One program start serves every case, in order.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "phone_stage.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

using test::PrivateDisplay;

/// How long the program gives a phone to deliver a picture here, shortened from its minute.
constexpr auto capture_limit = std::chrono::seconds(5);

/// A window of another program (this test's process), as a notes app would be: titled, with its process id,
/// taking the focus, recording the keys it gets.
class NotesWindow {
public:
    NotesWindow(const std::string& display, const char* title) : m_display(XOpenDisplay(display.c_str())) {
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 40, 40, 320, 200, 0, 0, 0xffffff);
        XStoreName(m_display, m_window, title);
        const unsigned long pid = static_cast<unsigned long>(::getpid());
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(m_display, m_window, &hints);
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
    }
    ~NotesWindow() {
        if (m_display) XCloseDisplay(m_display);
    }
    NotesWindow(const NotesWindow&) = delete;
    NotesWindow& operator=(const NotesWindow&) = delete;

    [[nodiscard]] bool shown() {
        pump();
        return m_mapped;
    }
    void focus() {
        XRaiseWindow(m_display, m_window);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    void close() {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }
    /// Minimised as a window manager leaves a window: unmapped, its WM_STATE iconic.
    void minimise() {
        const Atom state = XInternAtom(m_display, "WM_STATE", False);
        const unsigned long iconic[2] = {3, 0};
        XChangeProperty(m_display, m_window, state, state, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(iconic), 2);
        XUnmapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    [[nodiscard]] bool has_focus() const {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focused, &revert);
        return focused == m_window;
    }
    /// Ctrl+V presses that reached the window so far.
    [[nodiscard]] int pastes() {
        pump();
        return m_pastes;
    }
    [[nodiscard]] Window id() const { return m_window; }

private:
    void pump() {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MapNotify) m_mapped = true;
            if (event.type == UnmapNotify) m_mapped = false;
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
            if (event.type == KeyPress) {
                KeySym keysym = NoSymbol;
                char bytes[16];
                (void)XLookupString(&event.xkey, bytes, sizeof bytes, &keysym, nullptr);
                if ((keysym == XK_v || keysym == XK_V) && (event.xkey.state & ControlMask)) ++m_pastes;
            }
        }
    }
    Display* m_display = nullptr;
    Window m_window = 0;
    bool m_mapped = false;
    int m_pastes = 0;
};

struct Shared : test::PhoneStage {
    fs::path picture;  // a PNG the phone sends back
    std::string picture_bytes;
};

Shared* s = nullptr;

std::string log() { return s->log(); }

/// The files named `name` the program saved (under its own folders, never the phone's).
std::vector<fs::path> saved(const std::string& name) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(s->program->data().parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file() && it->path().filename() == name) found.push_back(it->path());
    }
    return found;
}

/// What the clipboard holds as `type`, read with xclip on the test's display.
std::string clipboard(const std::string& type) {
    const auto file = s->dir.path() / "clipboard.out";
    const std::string command = "DISPLAY=" + s->display->name() + " timeout 10 xclip -selection clipboard -t " + type +
                                " -o > '" + file.string() + "' 2>/dev/null";
    (void)std::system(command.c_str());
    return read_all(file);
}

/// The request id of the phone's latest "camera.capture.request", and its mode.
std::pair<std::string, std::string> last_request() {
    static const std::regex pattern(R"re("request_id": ?"([^"]+)".*"mode": ?"([a-z]+)")re");
    std::pair<std::string, std::string> found;
    for (const auto& line : s->phone->lines()) {
        std::smatch match;
        if (line.starts_with("recv camera.capture.request") && std::regex_search(line, match, pattern))
            found = {match[1].str(), match[2].str()};
    }
    return found;
}

/// Asks the phone through the photos page's `button`, the phone sending nothing yet; the new request's id, or
/// empty.
std::string ask(const char* button) {
    if (!s->phone->command("capture-with none")) return {};
    const auto before = last_request().first;
    if (!s->reader->press("push button", button)) return {};
    if (!eventually([&] { return !last_request().first.empty() && last_request().first != before; })) return {};
    return last_request().first;
}

/// The photo timeline entry titled `title` in the program's store.
std::optional<core::store::TimelineEntry> timeline_entry(const std::string& title) {
    auto store = core::store::Store::open(s->program->data());
    if (!store) return std::nullopt;
    core::store::TimelineQuery query;
    query.kind = core::store::TimelineKind::Photo;
    auto page = store->timeline_page(query);
    if (!page) return std::nullopt;
    for (auto& entry : *page) {
        if (entry.title == title) return std::move(entry);
    }
    return std::nullopt;
}

/// The phone's "photos" switch as the program stored it; none when unset or unreadable.
std::optional<bool> photos_switch() {
    auto store = core::store::Store::open(s->program->data());
    const auto phone = protocol::DeviceId::from_str(s->phone->id());
    if (!store || !phone) return std::nullopt;
    auto stored = store->peer_toggle(*phone, "photos");
    return stored ? *stored : std::nullopt;
}

class ContinuityOnDisplay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s = new Shared();
        ASSERT_NO_FATAL_FAILURE(test::open_stage(
            *s, {.env = {{"VELLUMTIDE_CAPTURE_LIMIT_MS",
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(capture_limit).count())}},
                 .caps = "device.battery"}));
        // A 64 x 48 red picture.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(220, 30, 30));
        QByteArray png;
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
        s->picture = s->dir.path() / "capture.png";
        std::ofstream(s->picture, std::ios::binary).write(png.constData(), png.size());
        s->picture_bytes = png.toStdString();
        ASSERT_TRUE(s->reader->press("page tab", "^Photos$")) << log();
        ASSERT_TRUE(s->reader->find("push button", "^Take photo$")) << log();
    }

    static void TearDownTestSuite() {
        if (s == nullptr) return;
        s->close();
        delete s;
        s = nullptr;
    }

    void SetUp() override {
        if (s == nullptr || !s->program || !s->program->running()) GTEST_SKIP() << "the program did not start";
    }
};

TEST_F(ContinuityOnDisplay, APhotoFromThePhoneIsSavedCopiedAndPastedIntoTheWindowTheUserCameFrom) {
    NotesWindow notes(s->display->name(), "Shopping notes");
    ASSERT_TRUE(eventually([&] { return notes.shown(); }));
    notes.focus();
    ASSERT_TRUE(s->phone->command("capture-with " + s->picture.string() + " image/png"));
    // The page's button is pressed through the screen reader: the notes window keeps the focus, as it would
    // for the tray menu or a hotkey.
    ASSERT_TRUE(s->reader->press("push button", "^Take photo$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "camera.capture.request")) << s->phone->transcript();
    EXPECT_EQ(last_request().second, "photo");
    EXPECT_TRUE(last_request().first.starts_with("cc-")) << last_request().first;
    const auto reply = s->phone->await("capture-reply");
    ASSERT_TRUE(reply) << s->phone->transcript();
    EXPECT_TRUE(reply->starts_with("capture-reply ok")) << *reply;

    // Saved under the default name, on the clipboard as it came, pasted with Ctrl+V into the notes window.
    std::vector<fs::path> files;
    ASSERT_TRUE(eventually([&] { return !(files = saved("Photo.png")).empty(); })) << log();
    EXPECT_EQ(read_all(files[0]), s->picture_bytes);
    ASSERT_TRUE(eventually([&] { return notes.pastes() == 1; })) << log();
    EXPECT_TRUE(notes.has_focus());
    EXPECT_EQ(clipboard("image/png"), s->picture_bytes);
    EXPECT_TRUE(eventually([] { return log().find("continuity capture received") != std::string::npos; })) << log();
    // On the timeline as a photo from the phone, pointing at the saved file.
    const auto entry = timeline_entry("Photo.png");
    ASSERT_TRUE(entry) << log();
    EXPECT_EQ(entry->detail, "Continuity Camera \u00b7 Photo");
    EXPECT_EQ(entry->target, files[0].string());
    EXPECT_EQ(entry->size_bytes, s->picture_bytes.size());
    EXPECT_TRUE(entry->incoming);
    EXPECT_EQ(entry->device_id.to_string(), s->phone->id());
    EXPECT_EQ(entry->device_name, "Scripted Phone");
    // Nothing is pending any more: the buttons are back.
    EXPECT_TRUE(s->reader->find("push button", "^Take photo$")) << log();
}

TEST_F(ContinuityOnDisplay, ARequestInProgressShowsOnThePhotosPageAndCanBeCalledOff) {
    ASSERT_TRUE(s->phone->command("capture-with none"));
    ASSERT_TRUE(s->reader->press("push button", "^Scan document$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "camera.capture.request")) << s->phone->transcript();
    ASSERT_EQ(last_request().second, "scan");
    // While the phone is asked the page offers Cancel in place of the buttons (the status beside it is in the
    // screenshot).
    ASSERT_TRUE(s->reader->find("push button", "^Cancel$")) << log();
    EXPECT_TRUE(s->reader->absent("push button", "^Scan document$")) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "continuity-pending"));
    const auto normal = s->display->geometry(s->main);
    ASSERT_TRUE(s->display->resize(s->main, 880, 600));
    ASSERT_TRUE(s->reader->find("push button", "^Cancel$")) << log();
    test::expect_nothing_cut_off(*s->reader, s->display->geometry(s->main), "the pending capture at the smallest size");
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "continuity-pending-min"));
    ASSERT_TRUE(s->display->resize(s->main, normal.width, normal.height));

    const auto id = last_request().first;
    ASSERT_TRUE(s->reader->press("push button", "^Cancel$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "camera.capture.cancel")) << s->phone->transcript();
    bool told = false;
    for (const auto& line : s->phone->lines())
        if (line.starts_with("recv camera.capture.cancel") && line.find(id) != std::string::npos &&
            line.find("\"cancelled\"") != std::string::npos)
            told = true;
    EXPECT_TRUE(told) << s->phone->transcript();
    EXPECT_TRUE(s->reader->find("push button", "^Scan document$")) << log();
    // The cancelled id is no longer taken in.
    ASSERT_TRUE(s->phone->command("capture-send " + id + " scan " + s->picture.string() + " image/png"));
    const auto reply = s->phone->await("capture-reply");
    ASSERT_TRUE(reply) << s->phone->transcript();
    EXPECT_NE(reply->find("no capture was asked for"), std::string::npos) << *reply;
}

TEST_F(ContinuityOnDisplay, WhenTheWindowWentAwayThePictureWaitsOnTheClipboardWithAPrompt) {
    auto draft = std::make_unique<NotesWindow>(s->display->name(), "Draft letter");
    ASSERT_TRUE(eventually([&] { return draft->shown(); }));
    draft->focus();
    ASSERT_TRUE(s->phone->command("capture-with none"));
    const auto before = last_request().first;
    ASSERT_TRUE(s->reader->press("push button", "^Scan document$")) << log();
    ASSERT_TRUE(eventually([&] { return !last_request().first.empty() && last_request().first != before; }))
        << s->phone->transcript();
    const auto id = last_request().first;
    draft->close();
    draft.reset();
    // A scan with a name of the phone's own, a path in it.
    ASSERT_TRUE(s->phone->command("capture-send " + id + " scan " + s->picture.string() + " image/png ../receipts/Receipt.png"));
    const auto reply = s->phone->await("capture-reply");
    ASSERT_TRUE(reply) << s->phone->transcript();
    EXPECT_TRUE(reply->starts_with("capture-reply ok")) << *reply;
    std::vector<fs::path> files;
    ASSERT_TRUE(eventually([&] { return !(files = saved("Receipt.png")).empty(); })) << log();
    EXPECT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].parent_path().filename(), "Vellumtide") << files[0];
    // The prompt's sheet (its title and the window's name are in the screenshot): paste, or keep it there.
    ASSERT_TRUE(s->reader->find("push button", "^Paste into active window$")) << log();
    EXPECT_TRUE(s->reader->find("push button", "^Keep on clipboard$")) << log();
    EXPECT_EQ(clipboard("image/png"), s->picture_bytes);
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "continuity-paste-prompt"));
    const auto normal = s->display->geometry(s->main);
    ASSERT_TRUE(s->display->resize(s->main, 880, 600));
    ASSERT_TRUE(s->reader->find("push button", "^Paste into active window$")) << log();
    test::expect_nothing_cut_off(*s->reader, s->display->geometry(s->main), "the paste prompt at the smallest size");
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "continuity-paste-prompt-min"));
    ASSERT_TRUE(s->display->resize(s->main, normal.width, normal.height));
    // The user goes to another window and asks for the paste from the prompt.
    NotesWindow letter(s->display->name(), "Letter");
    ASSERT_TRUE(eventually([&] { return letter.shown(); }));
    letter.focus();
    ASSERT_TRUE(s->reader->press("push button", "^Paste into active window$")) << log();
    EXPECT_TRUE(eventually([&] { return letter.pastes() == 1; })) << log();
    EXPECT_TRUE(eventually([] { return s->reader->absent("push button", "^Paste into active window$"); })) << log();
}

TEST_F(ContinuityOnDisplay, CapturesTheRulesDoNotAdmitAreRefusedWithTheirErrors) {
    struct Case {
        std::string name;
        std::string command;  // after "capture-send "
        std::string error;
    };
    const std::string file = s->picture.string();
    const std::vector<Case> cases = {
        {"never asked", "cc-1-999 photo " + file + " image/png", "no capture was asked for"},
        {"a type that is not a picture", "cc-1-999 photo " + file + " image/gif", "unsupported continuity camera format"},
        {"a mode there is none of", "cc-1-999 video " + file + " image/png", "invalid continuity camera metadata"},
        {"an id with a control character", std::string("cc-1\x7f photo ") + file + " image/png", "invalid request_id"},
    };
    // Sizes past the bounds are refused before a byte is held.
    const std::vector<Case> sized = {
        {"an empty picture", "0 cc-1-999 photo " + file + " image/png", "invalid continuity camera size"},
        {"one byte past 32 MiB", "33554433 cc-1-999 photo " + file + " image/png", "invalid continuity camera size"},
    };
    for (const auto& c : sized) {
        ASSERT_TRUE(s->phone->command("capture-send-sized " + c.command)) << c.name;
        const auto reply = s->phone->await("capture-reply");
        ASSERT_TRUE(reply) << c.name << s->phone->transcript();
        EXPECT_NE(reply->find(c.error), std::string::npos) << c.name << ": " << *reply;
    }
    // An asked capture whose stream ends before the bytes it announced: refused, and its id is used up.
    ASSERT_TRUE(s->phone->command("capture-with none"));
    const auto before = last_request().first;
    ASSERT_TRUE(s->reader->press("push button", "^Take photo$")) << log();
    ASSERT_TRUE(eventually([&] { return last_request().first != before; })) << s->phone->transcript();
    const auto id = last_request().first;
    for (const auto* expected : {"continuity camera stream ended early", "no capture was asked for"}) {
        ASSERT_TRUE(s->phone->command("capture-send-sized 1000000 " + id + " photo " + file + " image/png"));
        const auto reply = s->phone->await("capture-reply");
        ASSERT_TRUE(reply) << s->phone->transcript();
        EXPECT_NE(reply->find(expected), std::string::npos) << *reply;
    }
    // The page stops waiting for the photo whose stream broke off.
    EXPECT_TRUE(s->reader->find("push button", "^Take photo$")) << log();
    for (const auto& c : cases) {
        ASSERT_TRUE(s->phone->command("capture-send " + c.command)) << c.name;
        const auto reply = s->phone->await("capture-reply");
        ASSERT_TRUE(reply) << c.name << s->phone->transcript();
        EXPECT_NE(reply->find(c.error), std::string::npos) << c.name << ": " << *reply;
    }
    // None of them was saved or put on the timeline, and none that was never asked for touched the page.
    EXPECT_TRUE(saved("Photo (2).png").empty());
    EXPECT_FALSE(timeline_entry("Photo (2).png"));
    EXPECT_TRUE(s->reader->absent("push button", "^Cancel$")) << log();
}

TEST_F(ContinuityOnDisplay, ACaptureThatBreaksOffAfterItWasLetInEndsOnThePage) {
    // The phone answers the page's own request, but its stream ends long before the picture it announced.
    ASSERT_TRUE(s->phone->command("capture-with-sized 1000000 " + s->picture.string() + " image/png Broken.png"));
    const auto before = last_request().first;
    ASSERT_TRUE(s->reader->press("push button", "^Scan document$")) << log();
    ASSERT_TRUE(eventually([&] { return last_request().first != before; })) << s->phone->transcript();
    const auto reply = s->phone->await("capture-reply");
    ASSERT_TRUE(reply) << s->phone->transcript();
    EXPECT_NE(reply->find("continuity camera stream ended early"), std::string::npos) << *reply;
    // The page is told: it says so, and offers the buttons again instead of waiting until Cancel.
    EXPECT_TRUE(s->reader->find("alert", "^Camera capture cancelled on Scripted Phone\\.$")) << log();
    ASSERT_TRUE(s->reader->find("push button", "^Scan document$")) << log();
    EXPECT_TRUE(s->reader->absent("push button", "^Cancel$")) << log();
    EXPECT_NE(log().find("continuity capture ended"), std::string::npos) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "continuity-failed"));
    const auto normal = s->display->geometry(s->main);
    ASSERT_TRUE(s->display->resize(s->main, 880, 600));
    ASSERT_TRUE(s->reader->find("push button", "^Scan$|^Scan document$")) << log();
    test::expect_nothing_cut_off(*s->reader, s->display->geometry(s->main), "the ended capture at the smallest size");
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "continuity-failed-min"));
    ASSERT_TRUE(s->display->resize(s->main, normal.width, normal.height));
    EXPECT_TRUE(saved("Broken.png").empty());
    EXPECT_FALSE(timeline_entry("Broken.png"));
    ASSERT_TRUE(s->phone->command("capture-with none"));
}

TEST_F(ContinuityOnDisplay, WhatFollowsThePictureOnItsStreamIsNotRead) {
    NotesWindow notes(s->display->name(), "Shelf notes");
    ASSERT_TRUE(eventually([&] { return notes.shown(); }));
    notes.focus();
    const auto id = ask("^Scan document$");
    ASSERT_FALSE(id.empty()) << s->phone->transcript() << log();
    // The picture, and after it bytes that are no part of it.
    const auto tailed = s->dir.path() / "tailed.png";
    std::ofstream(tailed, std::ios::binary) << s->picture_bytes << std::string(3000, 'x');
    ASSERT_TRUE(s->phone->command("capture-send-sized " + std::to_string(s->picture_bytes.size()) + " " + id +
                                  " scan " + tailed.string() + " image/png Shelf.png"));
    const auto reply = s->phone->await("capture-reply");
    ASSERT_TRUE(reply) << s->phone->transcript();
    EXPECT_TRUE(reply->starts_with("capture-reply ok")) << *reply;
    std::vector<fs::path> files;
    ASSERT_TRUE(eventually([&] { return !(files = saved("Shelf.png")).empty(); })) << log();
    EXPECT_EQ(read_all(files[0]), s->picture_bytes);
    EXPECT_TRUE(eventually([&] { return notes.pastes() == 1; })) << log();
    EXPECT_EQ(clipboard("image/png"), s->picture_bytes);
    const auto entry = timeline_entry("Shelf.png");
    ASSERT_TRUE(entry) << log();
    EXPECT_EQ(entry->detail, "Continuity Camera \u00b7 Document scan");
    EXPECT_EQ(entry->size_bytes, s->picture_bytes.size());
    // The home page's activity card lists it.
    ASSERT_TRUE(s->reader->press("page tab", "^Home$")) << log();
    EXPECT_TRUE(s->reader->find("push button", "Shelf\\.png")) << log();
    ASSERT_TRUE(s->reader->press("page tab", "^Photos$")) << log();
}

TEST_F(ContinuityOnDisplay, APhoneThatStallsIsToldItsTimeRanOut) {
    const auto id = ask("^Take photo$");
    ASSERT_FALSE(id.empty()) << s->phone->transcript() << log();
    // Less than it announced, and the stream left open.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(s->phone->command("capture-send-held " + std::to_string(s->picture_bytes.size() + 1000) + " " + id +
                                  " photo " + s->picture.string() + " image/png Stalled.png"));
    const auto reply = s->phone->await("capture-reply");
    ASSERT_TRUE(reply) << s->phone->transcript();
    EXPECT_NE(reply->find("continuity camera transfer timed out"), std::string::npos) << *reply;
    EXPECT_GE(std::chrono::steady_clock::now() - started, capture_limit);
    // It was let in before it stalled: its id is used up, and nothing of it was kept.
    ASSERT_TRUE(s->phone->command("capture-send " + id + " photo " + s->picture.string() + " image/png Stalled.png"));
    const auto again = s->phone->await("capture-reply");
    ASSERT_TRUE(again) << s->phone->transcript();
    EXPECT_NE(again->find("no capture was asked for"), std::string::npos) << *again;
    EXPECT_TRUE(saved("Stalled.png").empty());
    EXPECT_FALSE(timeline_entry("Stalled.png"));
    // The page was told when the time ran out.
    EXPECT_TRUE(s->reader->find("push button", "^Take photo$")) << log();
    EXPECT_TRUE(s->reader->absent("push button", "^Cancel$")) << log();
}

TEST_F(ContinuityOnDisplay, WithThePhonesPhotosSwitchOffACaptureIsRefusedAndItsAskKept) {
    NotesWindow notes(s->display->name(), "Switch notes");
    ASSERT_TRUE(eventually([&] { return notes.shown(); }));
    notes.focus();
    const auto id = ask("^Take photo$");
    ASSERT_FALSE(id.empty()) << s->phone->transcript() << log();
    ASSERT_TRUE(s->reader->press("page tab", "^Settings$")) << log();
    ASSERT_TRUE(s->reader->press("page tab", "^Devices$")) << log();
    ASSERT_TRUE(s->reader->press("check box", "^Photos$")) << log();
    ASSERT_TRUE(eventually([] { return photos_switch() == false; })) << log();
    ASSERT_TRUE(s->phone->command("capture-send " + id + " photo " + s->picture.string() + " image/png Switch.png"));
    const auto refused = s->phone->await("capture-reply");
    ASSERT_TRUE(refused) << s->phone->transcript();
    EXPECT_NE(refused->find("photos sharing is turned off"), std::string::npos) << *refused;
    EXPECT_TRUE(saved("Switch.png").empty());
    // Back on, the same capture is taken in: the ask was kept.
    ASSERT_TRUE(s->reader->press("check box", "^Photos$")) << log();
    ASSERT_TRUE(eventually([] { return photos_switch() == true; })) << log();
    ASSERT_TRUE(s->phone->command("capture-send " + id + " photo " + s->picture.string() + " image/png Switch.png"));
    const auto taken = s->phone->await("capture-reply");
    ASSERT_TRUE(taken) << s->phone->transcript();
    EXPECT_TRUE(taken->starts_with("capture-reply ok")) << *taken;
    EXPECT_TRUE(eventually([] { return !saved("Switch.png").empty(); })) << log();
    EXPECT_TRUE(eventually([&] { return notes.pastes() == 1; })) << log();
    ASSERT_TRUE(s->reader->press("page tab", "^Photos$")) << log();
}

TEST_F(ContinuityOnDisplay, AWindowMinimisedMeanwhileIsShownAgainForThePaste) {
    NotesWindow notes(s->display->name(), "Minimised notes");
    ASSERT_TRUE(eventually([&] { return notes.shown(); }));
    notes.focus();
    const auto id = ask("^Take photo$");
    ASSERT_FALSE(id.empty()) << s->phone->transcript() << log();
    notes.minimise();
    ASSERT_TRUE(eventually([&] { return !notes.shown(); }));
    ASSERT_TRUE(s->phone->command("capture-send " + id + " photo " + s->picture.string() + " image/png Minimised.png"));
    const auto reply = s->phone->await("capture-reply");
    ASSERT_TRUE(reply) << s->phone->transcript();
    EXPECT_TRUE(reply->starts_with("capture-reply ok")) << *reply;
    ASSERT_TRUE(eventually([&] { return notes.pastes() == 1; })) << log();
    EXPECT_TRUE(notes.shown());
    EXPECT_TRUE(notes.has_focus());
}

}  // namespace
}  // namespace vellumtide::desktop
