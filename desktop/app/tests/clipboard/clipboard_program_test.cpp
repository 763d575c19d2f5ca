// The PC clipboard of the real program on a private X server, against another X client (xclip) and a paired
// phone-role node: copies made on the PC reach the phone once, and what the phone sends reads back unchanged.

#include "vellumtide/core/clipboard/history.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"
#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/core/deck/deck_actions.hpp"
#include "vellumtide/windows/data_protection.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "paired_display.hpp"
#include "screen_reader.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

/// The phone's side: every clip the PC puts on its clipboard, and every link it has the phone open, in order.
class PhoneClipboard final : public core::session::ClipboardWriter, public core::session::DeckPcActions {
public:
    std::expected<void, std::string> open_link(const protocol::DeviceId&, std::string url) override {
        std::lock_guard lock(m_mutex);
        m_links.push_back(std::move(url));
        return {};
    }
    [[nodiscard]] std::vector<std::string> links() {
        std::lock_guard lock(m_mutex);
        return m_links;
    }
    std::expected<void, std::string> write_clipboard_text(std::string text, std::optional<std::string>,
                                                          std::optional<std::string>) override {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(std::move(text));
        return {};
    }
    std::expected<void, std::string> write_clipboard_image(std::string_view mime,
                                                           std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(m_mutex);
        m_images.emplace_back(std::string(mime), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return {};
    }
    [[nodiscard]] std::vector<std::string> texts() {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    [[nodiscard]] std::vector<std::pair<std::string, std::vector<std::uint8_t>>> images() {
        std::lock_guard lock(m_mutex);
        return m_images;
    }
    /// What earlier cases had sent is theirs.
    void forget() {
        std::lock_guard lock(m_mutex);
        m_texts.clear();
        m_images.clear();
        m_links.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> m_images;
    std::vector<std::string> m_links;
};

std::vector<std::uint8_t> png_bytes(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgba(x * 7, y * 5, (x ^ y) & 0xff, 200));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {out.begin(), out.end()};
}

void write_bytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// A case either starts a run of its own (`own_run`, then `start_drawn`: for the cases that change how the
/// program starts or need its history empty) or takes the run that the cases starting alike hand on to each
/// other (`shared_run`), with the phone's records of earlier cases forgotten; such a case reads the logs from
/// where it took the run over.
class ClipboardProgram : public test::PairedOnDisplay {
protected:
    /// The run kept between the cases that start alike, with the phone's side of it.
    struct SharedRun {
        test::KeptRun run;
        std::shared_ptr<PhoneClipboard> phone;
    };
    static inline std::unique_ptr<SharedRun> s_run;
    static void TearDownTestSuite() { s_run.reset(); }

    void SetUp() override {}

    void TearDown() override {
        // The X clients that own the clipboard go with the case, not with the run.
        m_owners.clear();
        if (!m_shared) {
            PairedOnDisplay::TearDown();
            return;
        }
        if (s_run && !hand_back(s_run->run, m_display, m_paired)) s_run.reset();
    }

    /// This case's own run, on its own folder: made here, started by `start_drawn`.
    void own_run() { ASSERT_NO_FATAL_FAILURE(set_up_in(m_dir.path())); }

    /// The shared run, started and drawn here when no case left one, else taken over with the phone's records
    /// forgotten.
    void shared_run() {
        m_shared = true;
        if (!s_run) {
            s_run = std::make_unique<SharedRun>();
            s_run->phone = m_phone;
            ASSERT_NO_FATAL_FAILURE(set_up_in(s_run->run.dir.path()));
            ASSERT_NO_FATAL_FAILURE(start_drawn());
            s_run->run.window = m_main;
            return;
        }
        m_main = s_run->run.window;
        m_phone = s_run->phone;
        ASSERT_NO_FATAL_FAILURE(take_over(s_run->run, m_display, m_paired));
        m_phone->forget();
        // What the earlier cases logged is theirs.
        m_mark = test::LogMark(*m_paired);
    }

    /// What the program wrote to `file`, one of its logs, since this case began.
    [[nodiscard]] std::string since(const fs::path& file) const { return m_mark.since(file); }

    /// The program's logs and its standard error since this case began.
    [[nodiscard]] std::string log() const { return m_mark.log(*m_paired); }

    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        // A phone that takes clipboard text and images from the PC.
        options.capabilities = {"clip.write", "clip.image", "link.open"};
        options.action_parts = core::session::parts_of<core::session::ClipboardWriter, core::session::DeckPcActions>(m_phone);
        return options;
    }

    /// Started, with its first frame drawn: until then a loaded machine's GUI thread is busy drawing it, and a
    /// phone's clip waits on that thread longer than the program lets a phone wait.
    void start_drawn() {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(eventually([&] { return log().find("interface loaded") != std::string::npos; })) << log();
        ASSERT_TRUE(eventually([&] { return log().find("window drawn at") != std::string::npos; })) << log();
    }

    [[nodiscard]] std::vector<std::string> xenv() const {
        std::vector<std::string> out;
        for (const auto& [k, v] : m_display->env()) out.push_back(k + "=" + v);
        return out;
    }

    /// Another X client owns the clipboard with `file`'s bytes as `type`; it serves them until it loses the
    /// selection (it runs in the foreground and is stopped with the test).
    /// Returns once the new xclip owns the clipboard: copies made one after the other are owned in that order.
    /// `taken_back`: the program may take the clipboard back at once (it puts rich formats back), which ends xclip.
    void xclip_set(const fs::path& file, const std::string& type = "UTF8_STRING", bool taken_back = false) {
        Display* x = m_display->x();
        const Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
        const Window before = XGetSelectionOwner(x, clipboard);
        m_owners.push_back(std::make_unique<Program>(
            m_dir.path(), std::vector<std::string>{"-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()},
            xenv(), "xclip"));
        ASSERT_TRUE(m_owners.back()->started()) << "xclip is missing (Debian package xclip)";
        ASSERT_TRUE(eventually([&] {
            const Window owner = XGetSelectionOwner(x, clipboard);
            return (owner != None && owner != before) || m_owners.back()->poll().has_value();
        })) << "xclip never took the clipboard";
        ASSERT_TRUE(taken_back || !m_owners.back()->poll().has_value()) << "xclip ended: " << m_owners.back()->err();
    }

    void copy_text(const std::string& text, bool taken_back = false) {
        const auto file = m_dir.path() / ("copy-" + std::to_string(++m_copies));
        write_bytes(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        xclip_set(file, "UTF8_STRING", taken_back);
    }

    /// What another X client reads from the clipboard as `type`.
    std::string xclip_get(const std::string& type) {
        Program reader(m_dir.path(), {"-selection", "clipboard", "-t", type, "-o"}, xenv(), "xclip");
        EXPECT_TRUE(reader.started());
        EXPECT_EQ(reader.wait(), 0) << reader.err();
        return reader.out();
    }

    /// The program's clipboard history as its sealed file holds it now, opened with this user's key.
    std::vector<core::clipboard::ClipEntry> history() {
        const auto folder = platform::windows::default_user_key_folder();
        if (!folder) return {};
        auto key = platform::windows::UserKeyProtector::open(*folder);
        if (!key) return {};
        return core::clipboard::ClipboardHistory::load(m_paired->data(), *key)->search();
    }

    [[nodiscard]] bool recorded(const std::string& text, bool incoming) {
        return std::ranges::any_of(history(), [&](const core::clipboard::ClipEntry& e) {
            return e.text == text && e.incoming == incoming;
        });
    }

    /// What the phone got, the warm-up copies left out.
    [[nodiscard]] std::vector<std::string> phone_texts() {
        auto texts = m_phone->texts();
        std::erase_if(texts, [](const std::string& t) { return t.starts_with("warm up "); });
        return texts;
    }

    /// Copies made before the program knows what the phone takes are not sent (nor sent later, when they would
    /// be stale): copies follow one another, each once the program has read the one before, until one arrives.
    void await_phone_takes_copies() {
        for (int n = 0; n < 500; ++n) {
            copy_text("warm up " + std::to_string(n));
            ASSERT_TRUE(eventually([&] {
                return (m_owners.back()->out() + m_owners.back()->err()).find("request number 2") != std::string::npos;
            })) << log();
            if (m_phone->texts().size() > phone_texts().size()) return;
        }
        FAIL() << "no copy reached the phone; " << log();
    }

    [[nodiscard]] std::size_t count(const std::string& text) {
        const auto texts = phone_texts();
        return static_cast<std::size_t>(std::ranges::count(texts, text));
    }

    std::shared_ptr<PhoneClipboard> m_phone = std::make_shared<PhoneClipboard>();
    std::vector<std::unique_ptr<Program>> m_owners;
    int m_copies = 0;
    /// Set when the case takes the shared run.
    bool m_shared = false;
    test::LogMark m_mark;
};

TEST_F(ClipboardProgram, APcCopyReachesThePhoneOnceAndNotAgainForTheSameContent) {
    ASSERT_NO_FATAL_FAILURE(shared_run());
    ASSERT_NO_FATAL_FAILURE(await_phone_takes_copies());
    const std::string first = "Grüße from the PC, line one\nline two";
    copy_text(first);
    EXPECT_TRUE(eventually([&] { return count(first) == 1; })) << "the phone never got the copy; " << log();

    // The same text copied again by another program: not sent again. The next, different copy is the event
    // that shows the second one was looked at and passed over.
    copy_text(first);
    // Blanks alone are not a copy to send.
    copy_text(" \n\t ");
    copy_text("second copy");
    EXPECT_TRUE(eventually([&] { return count("second copy") == 1; })) << log();
    // What the phone took is in the history as sent from this PC.
    EXPECT_TRUE(eventually([&] { return recorded("second copy", false); })) << log();
    // A, B, then A again: A goes a second time.
    copy_text(first);
    EXPECT_TRUE(eventually([&] { return count(first) == 2; })) << log();
    EXPECT_EQ(phone_texts(), (std::vector<std::string>{first, "second copy", first}));

    // A copied picture goes as PNG, byte for byte.
    const auto png = png_bytes(37, 21);
    const auto file = m_dir.path() / "copied.png";
    write_bytes(file, png);
    xclip_set(file, "image/png");
    ASSERT_TRUE(eventually([&] { return !m_phone->images().empty(); })) << log();
    EXPECT_EQ(m_phone->images().front().first, "image/png");
    EXPECT_TRUE(m_phone->images().front().second == png);
    // Nothing of a clip reaches the log.
    EXPECT_EQ(log().find("second copy"), std::string::npos);
}

// A second start shares a link and some text: the running program has the phone open the link and puts the text
// on the phone's clipboard.
TEST_F(ClipboardProgram, ALinkAndTextSharedFromASecondStartReachThePhone) {
    ASSERT_NO_FATAL_FAILURE(shared_run());
    Program second(m_dir.path(),
                   {"--data-dir", m_paired->data().string(), "--share", "https://example.org/shared", "Shared words"},
                   {});
    ASSERT_EQ(second.wait(), 0) << second.err();
    EXPECT_TRUE(eventually([&] {
        const auto texts = m_phone->texts();
        return std::ranges::find(texts, "Shared words") != texts.end();
    })) << log();
    EXPECT_TRUE(eventually([&] {
        const auto links = m_phone->links();
        return std::ranges::find(links, "https://example.org/shared") != links.end();
    })) << log();
    EXPECT_NE(log().find("share handed to a phone"), std::string::npos) << log();
}

TEST_F(ClipboardProgram, WithAutomaticSendingOffACopyStaysOnThePc) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    {
        std::ofstream settings(m_paired->data() / "desktop-settings.json");
        settings << R"({"autoClipboard":false})";
    }
    ASSERT_NO_FATAL_FAILURE(start_drawn());
    copy_text("stays here");
    // A round trip over the same session after it: a send started by the copy would have gone before.
    const auto sent = m_paired->runtime().block_on(core::requests::send_clipboard_text(
        m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), "from the phone", {}, {}));
    ASSERT_TRUE(sent.has_value()) << sent.error().message() << "\n" << log();
    EXPECT_TRUE(eventually([&] { return xclip_get("UTF8_STRING") == "from the phone"; }));
    EXPECT_TRUE(m_phone->texts().empty());
    // Nothing would use the copy, so the program never fetched it: xclip, gone once the phone's clip took the
    // clipboard over, still waited for its first request.
    ASSERT_TRUE(eventually([&] { return m_owners.front()->poll().has_value(); })) << log();
    EXPECT_EQ((m_owners.front()->out() + m_owners.front()->err()).find("request number 2"), std::string::npos)
        << m_owners.front()->out() << m_owners.front()->err() << log();
}

TEST_F(ClipboardProgram, WhatThePhoneSendsReadsBackUnchangedAndIsNotEchoed) {
    ASSERT_NO_FATAL_FAILURE(shared_run());
    const std::string text = "from the phone: ünïcödé ✓ \t tabs";
    const auto sent = m_paired->runtime().block_on(core::requests::send_clipboard_text(
        m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), text, {}, {}));
    ASSERT_TRUE(sent.has_value()) << sent.error().message() << "\n" << log();
    EXPECT_EQ(xclip_get("UTF8_STRING"), text);
    // Recorded as received, in a sealed file: the text does not stand in it.
    EXPECT_TRUE(eventually([&] { return recorded(text, true); })) << log();
    EXPECT_EQ(read_all(m_paired->data() / core::clipboard::history_file_name).find("from the phone"), std::string::npos);

    // A one-time code reaches the PC clipboard but neither the history nor the log.
    const std::string code_text = "Your verification code is 482913.";
    const auto code_sent = m_paired->runtime().block_on(core::requests::send_clipboard_text(
        m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), code_text, {}, {}));
    ASSERT_TRUE(code_sent.has_value()) << code_sent.error().message();
    EXPECT_EQ(xclip_get("UTF8_STRING"), code_text);
    EXPECT_FALSE(recorded(code_text, true));
    EXPECT_EQ(log().find("482913"), std::string::npos);

    const auto png = png_bytes(64, 48);
    const auto image = m_paired->runtime().block_on(core::requests::send_clipboard_image(
        m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), "image/png", png));
    ASSERT_TRUE(image.has_value()) << image.error().message() << "\n" << log();
    const auto back = xclip_get("image/png");
    EXPECT_TRUE(eventually([&] {
        const auto entries = history();
        return std::ranges::any_of(entries, [](const auto& e) { return e.kind == core::clipboard::ClipEntryKind::Image; });
    })) << log();
    EXPECT_TRUE(std::vector<std::uint8_t>(back.begin(), back.end()) == png) << "read back " << back.size() << " bytes";

    // A picture that is not what its type says is refused, and the clipboard keeps the last one.
    std::vector<std::uint8_t> junk(300, 0x42);
    const auto refused = m_paired->runtime().block_on(core::requests::send_clipboard_image(
        m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), "image/png", junk));
    EXPECT_FALSE(refused.has_value());
    const auto still = xclip_get("image/png");
    EXPECT_TRUE(std::vector<std::uint8_t>(still.begin(), still.end()) == png);

    // The program's own writes are not sent back to the phone, nor when another program takes the same text
    // over, as a clipboard manager does; a later PC copy is sent.
    ASSERT_NO_FATAL_FAILURE(await_phone_takes_copies());
    const std::string taken_over = "the phone's clip, taken over";
    const auto again = m_paired->runtime().block_on(core::requests::send_clipboard_text(
        m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), taken_over, {}, {}));
    ASSERT_TRUE(again.has_value()) << again.error().message() << "\n" << log();
    copy_text(xclip_get("UTF8_STRING"));
    copy_text("after the phone");
    EXPECT_TRUE(eventually([&] { return count("after the phone") == 1; })) << log();
    EXPECT_TRUE(m_phone->images().empty());
    EXPECT_EQ(phone_texts(), std::vector<std::string>{"after the phone"});
    // Still in the history as the phone's.
    EXPECT_TRUE(recorded(taken_over, true)) << log();

    // Rich text from the phone taken over at once as plain text by another program (a clipboard manager) gets
    // its HTML and RTF back, and is not sent to the phone; a later copy is.
    const std::string rich = "the phone's rich clip";
    const auto rich_sent = m_paired->runtime().block_on(
        core::requests::send_clipboard_text(m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(),
                                            rich, std::string("<b>rich</b> clip"), std::string("{\\rtf1 rich}")));
    ASSERT_TRUE(rich_sent.has_value()) << rich_sent.error().message() << "\n" << log();
    copy_text(rich, true);
    EXPECT_TRUE(eventually([&] { return xclip_get("text/html").find("<b>rich</b> clip") != std::string::npos; }))
        << log();
    EXPECT_NE(xclip_get("text/rtf").find("{\\rtf1 rich}"), std::string::npos);
    EXPECT_EQ(xclip_get("UTF8_STRING"), rich);
    copy_text("after the rich clip");
    EXPECT_TRUE(eventually([&] { return count("after the rich clip") == 1; })) << log();
    EXPECT_EQ(phone_texts(), (std::vector<std::string>{"after the phone", "after the rich clip"}));
}

// A phone sending clip after clip of half a megabyte, more than the history keeps: every one is written to the PC
// clipboard and answered so, the history keeps each whole in a sealed file of its own and lists its first lines,
// and once the burst settles the program hands back the memory it left free.
TEST_F(ClipboardProgram, AFloodOfLongClipsIsWrittenWholeAndTheHistoryListsTheirFirstLines) {
    ASSERT_NO_FATAL_FAILURE(shared_run());
    const auto long_clip = [](int n) {
        std::string text;
        for (int line = 0; text.size() < 500'000; ++line)
            text += "clip " + std::to_string(n) + " line " + std::to_string(line) + " \u00e9t\u00e9 from the phone\n";
        return text;
    };
    const int clips = static_cast<int>(core::clipboard::max_entries) + 10;
    std::string last;
    for (int i = 0; i < clips; ++i) {
        last = long_clip(i);
        const auto sent = m_paired->runtime().block_on(core::requests::send_clipboard_text(
            m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), last, {}, {}));
        ASSERT_TRUE(sent.has_value()) << "clip " << i << ": " << sent.error().message() << "\n" << log();
    }
    EXPECT_EQ(xclip_get("UTF8_STRING"), last);
    std::vector<core::clipboard::ClipEntry> listed;
    EXPECT_TRUE(eventually([&] {
        listed = history();
        return listed.size() == core::clipboard::max_entries && listed.front().text.starts_with("clip " + std::to_string(clips - 1) + " ");
    })) << log();
    for (const auto& e : listed) {
        EXPECT_TRUE(e.cut) << e.id;
        EXPECT_LE(e.text.size(), core::clipboard::head_bytes) << e.id;
    }
    // The history file stays small however long the clips; each clip has its own sealed file, and those of the
    // clips the history no longer keeps are gone.
    EXPECT_LT(fs::file_size(m_paired->data() / core::clipboard::history_file_name), 256u * 1024u);
    const auto texts = m_paired->data() / core::clipboard::texts_folder_name;
    EXPECT_EQ(std::distance(fs::directory_iterator(texts), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(core::clipboard::max_entries));
    EXPECT_EQ(read_all(texts / (listed.front().id + ".enc")).find("from the phone"), std::string::npos);
    EXPECT_EQ(log().find("can't write the clipboard"), std::string::npos) << log();
    EXPECT_TRUE(eventually([&] { return log().find("memory handed back after a clipboard burst") != std::string::npos; }))
        << log();
}

TEST_F(ClipboardProgram, TheHomePageShowsTheHistoryOfClips) {
    // Its own run: the rows clicked below are those of an empty history's first three.
    ASSERT_NO_FATAL_FAILURE(own_run());
    ASSERT_NO_FATAL_FAILURE(start_drawn());
    const auto box = m_display->geometry(m_main);
    // Scrolled to the end of the page, where the history card sits below the phone's home.
    const auto scrolled = [&] {
        EXPECT_EQ(m_display->xdotool_at(box.x + box.width / 2, box.y + box.height / 2, {"click", "--repeat", "15", "5"}), 0);
        return m_display->settled_capture(m_display->geometry(m_main));
    };
    const auto before = scrolled();
    for (const std::string text : {"Shopping: eggs, milk, bread", "https://example.org/tickets/42"}) {
        const auto sent = m_paired->runtime().block_on(core::requests::send_clipboard_text(
            m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), text, {}, {}));
        ASSERT_TRUE(sent.has_value()) << sent.error().message();
    }
    const auto image = m_paired->runtime().block_on(core::requests::send_clipboard_image(
        m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), "image/png", png_bytes(120, 80)));
    ASSERT_TRUE(image.has_value()) << image.error().message();
    ASSERT_TRUE(eventually([&] { return history().size() == 3; })) << log();
    QImage shown;
    EXPECT_TRUE(eventually([&] { return (shown = scrolled()) != before; })) << "the card did not show; " << log();
    EXPECT_TRUE(test::PrivateDisplay::save(shown, "home-clipboard-history"));
    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"}), 0);
    EXPECT_TRUE(test::PrivateDisplay::save(scrolled(), "home-clipboard-history-min"));

    // The row buttons at the minimum size, as the picture above shows them: copy, pin, delete at the right.
    const auto small = m_display->geometry(m_main);
    const auto click = [&](int x, int y) { ASSERT_EQ(m_display->click_at(small.x + x, small.y + y), 0); };
    click(751, 472);  // copy the link back to the PC clipboard
    EXPECT_TRUE(eventually([&] { return xclip_get("UTF8_STRING") == "https://example.org/tickets/42"; })) << log();
    // The top row's face: the picture's thumbnail until the pinned clip takes its place.
    const test::Box top_face{small.x + 118, small.y + 394, 40, 40};
    const auto picture_face = m_display->capture(top_face);
    click(787, 532);  // pin the shopping list: it moves to the top
    EXPECT_TRUE(eventually([&] {
        const auto entries = history();
        return !entries.empty() && entries.front().text == "Shopping: eggs, milk, bread" && entries.front().pinned;
    })) << log();
    // The history is written before the page shows it: the delete below aims at the top row, so it waits for
    // the page to have moved the pinned clip there.
    EXPECT_TRUE(eventually([&] { return m_display->capture(top_face) != picture_face; }))
        << "the pinned clip never moved to the top; " << log();
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(small), "home-clipboard-history-pinned"));
    click(823, 412);  // delete it
    EXPECT_TRUE(eventually([&] { return history().size() == 2; })) << log();
    EXPECT_FALSE(recorded("Shopping: eggs, milk, bread", true));
    // The copy was the program's own write: no phone got it back.
    EXPECT_TRUE(m_phone->texts().empty());
}

/// "Send clipboard" on the home page reads the clipboard itself and says what became of it.
class ExplicitSend : public ClipboardProgram {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(own_run()); }

    /// A screen reader finds the tile wherever the page lays it out.
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_reader = std::make_unique<test::ScreenReader>(m_dir.path() / "reader", *m_display);
        return m_reader->program_env();
    }

    void start_without_automatic_sending() {
        {
            std::ofstream settings(m_paired->data() / "desktop-settings.json");
            settings << R"({"autoClipboard":false})";
        }
        ASSERT_NO_FATAL_FAILURE(start_drawn());
        const auto tile = m_reader->find("push button", "^Send clipboard$");
        ASSERT_TRUE(tile) << log();
        m_tile = *tile;
    }

    /// Another X client owns the clipboard with `bytes` as `type`; then the home page's "Send clipboard" tile
    /// is clicked and its notice awaited.
    void send_after_copying(const std::string& bytes, const std::string& type, const std::string& notice) {
        const auto file = m_dir.path() / ("copy-" + std::to_string(++m_copies));
        write_bytes(file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        xclip_set(file, type);
        const auto seen = notices(notice);
        ASSERT_EQ(m_display->click_at(m_tile.centre_x(), m_tile.centre_y()), 0);
        EXPECT_TRUE(eventually([&] { return notices(notice) > seen; })) << "no notice \"" << notice << "\"; " << log();
    }

    [[nodiscard]] std::size_t notices(const std::string& text) {
        const auto all = log();
        const std::string line = "in-app notice text=\"" + text + "\"";
        std::size_t n = 0;
        for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
        return n;
    }

    std::unique_ptr<test::ScreenReader> m_reader;
    test::Box m_tile;
};

TEST_F(ExplicitSend, EachKindOfClipboardGetsItsNotice) {
    ASSERT_NO_FATAL_FAILURE(start_without_automatic_sending());
    // Marked private by the program that copied it: refused, and the phone gets nothing.
    ASSERT_NO_FATAL_FAILURE(send_after_copying("secret", "x-kde-passwordManagerHint",
                                               "What you copied is marked private by its app, so it wasn't sent."));
    // Copied files go as a transfer; a copied path that is gone, alone, leaves nothing to send.
    const auto copied = m_dir.path() / "copied file.txt";
    {
        std::ofstream(copied) << "a file copied in the file manager";
    }
    ASSERT_NO_FATAL_FAILURE(send_after_copying("file://" + copied.string() + "\r\n", "text/uri-list",
                                               "Sending copied files to Test Phone\u2026"));
    ASSERT_NO_FATAL_FAILURE(send_after_copying("file://" + (m_dir.path() / "gone.txt").string() + "\r\n",
                                               "text/uri-list", "There's no text, image, or file on the clipboard."));
    // Text reaches the phone's clipboard, and the notice names the phone. It waits in the queue behind the copied
    // file until that transfer ends, which on a busy machine can be after the notice: awaited.
    ASSERT_NO_FATAL_FAILURE(send_after_copying("sent by hand", "UTF8_STRING", "Sent to Test Phone."));
    EXPECT_TRUE(eventually([&] { return !m_phone->texts().empty(); })) << log();
    EXPECT_EQ(m_phone->texts(), std::vector<std::string>{"sent by hand"});
    // A picture goes as PNG.
    const auto png = png_bytes(30, 20);
    ASSERT_NO_FATAL_FAILURE(send_after_copying(std::string(png.begin(), png.end()), "image/png", "Sent to Test Phone."));
    EXPECT_TRUE(eventually([&] { return !m_phone->images().empty(); })) << log();
    ASSERT_EQ(m_phone->images().size(), 1U);
    EXPECT_TRUE(m_phone->images().front().second == png);
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(m_display->geometry(m_main)), "send-clipboard-sent"));
}

TEST_F(ExplicitSend, AClipboardTurnedOffForThePhoneIsSaidSo) {
    ASSERT_NO_FATAL_FAILURE(set_toggle("clipboard", false));
    ASSERT_NO_FATAL_FAILURE(start_without_automatic_sending());
    // The tile says so itself: its lock names the switch that is off, and a click on it sends nothing.
    EXPECT_TRUE(m_reader->find("push button", "^Off$")) << log();
    copy_text("not for that phone");
    ASSERT_EQ(m_display->click_at(m_tile.centre_x(), m_tile.centre_y()), 0);
    EXPECT_TRUE(m_phone->texts().empty());
}

/// The PC clipboard follows the user to the phone they point with, once per move of the focus, and again once
/// the phone was away.
TEST_F(ExplicitSend, ThePcClipboardFollowsToThePhoneThatPointsAtThisPc) {
    ASSERT_NO_FATAL_FAILURE(set_toggle("remote_input", true));
    ASSERT_NO_FATAL_FAILURE(start_without_automatic_sending());
    copy_text("follows the user");
    const auto point = [&] {
        protocol::cbor::Writer w;
        w.map(4).key("type").text("laser").key("on").boolean(true).key("x").float64(0.5).key("y").float64(0.5);
        const auto answer = request("remote.input", w.take());
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(answer->t, "ok");
    };
    // With automatic sending off the copy is not even read when it is made: the phone's pointing reads and
    // sends it.
    ASSERT_NO_FATAL_FAILURE(point());
    EXPECT_TRUE(eventually([&] { return count("follows the user") == 1; })) << log();
    // Pointing again from the same phone sends nothing more; the next send is the explicit one, after it.
    ASSERT_NO_FATAL_FAILURE(point());
    ASSERT_NO_FATAL_FAILURE(send_after_copying("by hand", "UTF8_STRING", "Sent to Test Phone."));
    EXPECT_EQ(phone_texts(), (std::vector<std::string>{"follows the user", "by hand"}));

    // The phone goes away and comes back: it is no longer the one the user works with, so pointing from it
    // sends the clipboard again.
    const auto restarted = m_paired->restart_phone();
    ASSERT_TRUE(restarted.has_value()) << restarted.error();
    ASSERT_TRUE(eventually([&] { return log().find("disconnected peer=") != std::string::npos; })) << log();
    const auto back = m_paired->connect(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ASSERT_TRUE(back.has_value()) << back.error() << ": " << log();
    ASSERT_NO_FATAL_FAILURE(point());
    EXPECT_TRUE(eventually([&] { return count("by hand") == 2; })) << log();
    EXPECT_EQ(phone_texts(), (std::vector<std::string>{"follows the user", "by hand", "by hand"}));
}

}  // namespace
}  // namespace vellumtide::desktop
