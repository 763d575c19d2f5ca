// The action offered for a phone's clip, in the real program on a private X server and a private session bus:
// the system toast's button and the window's toast chip each run it through the desktop's opener (a recorder
// on PATH here), a second click runs it again, and a one-time code is offered nothing.

#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include "notification_server.hpp"
#include "paired_display.hpp"
#include "screen_reader.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;

class ClipSuggestionProgram : public test::PairedOnDisplay {
protected:
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_reader = std::make_unique<test::ScreenReader>(m_dir.path(), *m_display);
        // The desktop's opener: a recorder that writes each address it is given on a line of its own.
        const auto bin = m_dir.path() / "bin";
        fs::create_directories(bin);
        m_opened = m_dir.path() / "opened";
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << m_opened.string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        auto env = m_reader->program_env();
        const char* path = std::getenv("PATH");
        env.emplace_back("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        return env;
    }

    void start_with_server() {
        ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
        (void)test::qt_application();
        m_server = std::make_unique<test::NotificationServer>(m_reader->bus().address(), QStringList{QStringLiteral("actions")});
        ASSERT_TRUE(m_server->registered());
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(eventually([&] { return log().find("interface loaded") != std::string::npos; })) << log();
        // A loaded machine's GUI thread is busy with the first frame for a while; a phone's clip waits on it.
        ASSERT_TRUE(eventually([&] { return log().find("window drawn at") != std::string::npos; })) << log();
    }

    void phone_copies(const std::string& text) {
        const auto sent = paired().runtime().block_on(core::requests::send_clipboard_text(
            paired().phone().handle(), paired().phone().records(), paired().pc(), text, {}, {}));
        ASSERT_TRUE(sent.has_value()) << sent.error().message() << "\n" << log();
    }

    /// The clipboard suggestion toasts shown so far, oldest first.
    [[nodiscard]] std::vector<test::Shown> suggestion_toasts() const {
        std::vector<test::Shown> out;
        for (auto& shown : m_server->shown())
            if (shown.summary.starts_with("Copied from ")) out.push_back(std::move(shown));
        return out;
    }

    /// The next suggestion toast after the first `seen`, awaited.
    test::Shown next_toast(std::size_t seen) {
        std::vector<test::Shown> toasts;
        EXPECT_TRUE(eventually([&] { return (toasts = suggestion_toasts()).size() > seen; }))
            << "no clipboard toast; " << log();
        return toasts.size() > seen ? toasts[seen] : test::Shown{};
    }

    [[nodiscard]] std::vector<std::string> opened() const {
        std::ifstream in(m_opened);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    bool await_opened(std::size_t count) {
        return eventually([&] { return opened().size() >= count; });
    }

    /// Presses the window's toast chip named `label` as a screen reader does; false when none showed.
    bool press_chip(const std::string& label, bool press = true) {
        return press ? m_reader->press("push button", label, 15) : m_reader->find("push button", label, 15).has_value();
    }

    std::unique_ptr<test::ScreenReader> m_reader;
    std::unique_ptr<test::NotificationServer> m_server;
    fs::path m_opened;
};

TEST_F(ClipSuggestionProgram, APhonesClipOffersItsActionAndEachClickRunsIt) {
    ASSERT_NO_FATAL_FAILURE(start_with_server());

    // A link: the toast's button is "Open"; pressing it opens the link as it came.
    const std::string link = "https://example.org/tickets/42?seat=7";
    ASSERT_NO_FATAL_FAILURE(phone_copies(link));
    const auto first = next_toast(0);
    EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "Open", "a:clip_action", "Open"}));
    m_server->invoke(first.id, "a:clip_action");
    ASSERT_TRUE(await_opened(1)) << log();
    EXPECT_EQ(opened(), std::vector<std::string>{link});

    // The window's own toast offers the same action; running it again opens the link again. A toast hides after
    // a while, so a press that found none waits for the next copy's toast.
    bool pressed = press_chip("Open");
    for (int attempt = 0; attempt < 4 && !pressed; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(phone_copies(link));
        pressed = press_chip("Open");
    }
    ASSERT_TRUE(pressed) << "the window's toast never showed its Open chip; " << log();
    ASSERT_TRUE(await_opened(2)) << log();
    EXPECT_EQ(opened(), (std::vector<std::string>{link, link}));

    // A one-time code gets no suggestion; the e-mail address copied after it does, and opens as mailto:.
    const auto seen = suggestion_toasts().size();
    ASSERT_NO_FATAL_FAILURE(phone_copies("Your verification code is 482913"));
    ASSERT_NO_FATAL_FAILURE(phone_copies("  ana.lopez@example.org "));
    const auto mail = next_toast(seen);
    EXPECT_EQ(mail.actions, (std::vector<std::string>{"default", "Open", "a:clip_action", "Email"}));
    EXPECT_EQ(suggestion_toasts().size(), seen + 1) << "the code was offered an action";
    m_server->invoke(mail.id, "a:clip_action");
    ASSERT_TRUE(await_opened(3)) << log();
    EXPECT_EQ(opened().back(), "mailto:ana.lopez@example.org");

    // An address without a maps app registered opens the web map search; a tracking number its web search.
    ASSERT_NO_FATAL_FAILURE(phone_copies("221b Baker St, London NW1 6XE"));
    const auto place = next_toast(seen + 1);
    EXPECT_EQ(place.actions, (std::vector<std::string>{"default", "Open", "a:clip_action", "Open in Maps"}));
    m_server->invoke(place.id, "a:clip_action");
    ASSERT_TRUE(await_opened(4)) << log();
    EXPECT_EQ(opened().back(), "https://www.google.com/maps/search/?api=1&query=221b%20Baker%20St%2C%20London%20NW1%206XE");
    ASSERT_NO_FATAL_FAILURE(phone_copies("1Z 999 AA1 01 2345 6784"));
    const auto parcel = next_toast(seen + 2);
    EXPECT_EQ(parcel.actions, (std::vector<std::string>{"default", "Open", "a:clip_action", "Track"}));
    m_server->invoke(parcel.id, "a:clip_action");
    ASSERT_TRUE(await_opened(5)) << log();
    EXPECT_EQ(opened().back(), "https://www.google.com/search?q=1Z%20999%20AA1%2001%202345%206784");

    // A phone number opens nothing: it fills the calls page, where the user dials.
    ASSERT_NO_FATAL_FAILURE(phone_copies("+44 20 7946 0958"));
    const auto number = next_toast(seen + 3);
    EXPECT_EQ(number.actions, (std::vector<std::string>{"default", "Open", "a:clip_action", "Call"}));
    m_server->invoke(number.id, "a:clip_action");
    EXPECT_TRUE(eventually([&] { return log().find("page shown: calls") != std::string::npos; })) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(display().settled_capture(display().geometry(main_window())),
                                           "clip-suggestion-call"));
    EXPECT_EQ(opened().size(), 5U);

    // Nothing of a clip reaches the log. The phone number is looked for whole (as copied or as digits): four of its
    // digits alone can be part of a port or an address in the log.
    for (const auto* secret : {"tickets/42", "482913", "ana.lopez", "Baker", "7946 0958", "79460958"})
        EXPECT_EQ(log().find(secret), std::string::npos) << secret;
}

TEST_F(ClipSuggestionProgram, TheToastAndItsChipShowAtBothSizes) {
    ASSERT_NO_FATAL_FAILURE(start_with_server());
    // A copy, then the window's toast as soon as its chip shows; another copy when it hid before it was found.
    const auto shown = [&] {
        QImage picture;
        for (int attempt = 0; attempt < 5 && picture.isNull(); ++attempt) {
            phone_copies("www.example.org/menu");
            if (press_chip("Open", false)) picture = display().capture(display().geometry(main_window()));
        }
        return picture;
    };
    const auto normal = shown();
    ASSERT_FALSE(normal.isNull()) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(normal, "clip-suggestion-toast"));
    ASSERT_EQ(display().xdotool({"windowsize", "--sync", std::to_string(main_window()), "880", "600"}), 0);
    const auto small = shown();
    ASSERT_FALSE(small.isNull()) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(small, "clip-suggestion-toast-min"));
}

}  // namespace
}  // namespace vellumtide::desktop
