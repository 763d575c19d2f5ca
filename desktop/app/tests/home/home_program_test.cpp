// The home page of the real program on a private X server with a phone paired: the phone's battery as it
// reports it, a folder sent from the file manager's "Send to" entry and a file dragged from another program
// arriving whole, a send that waits in the queue while the phone is away, and two phones side by side. A screen
// reader's view of the window (AT-SPI over a private session bus) finds what to press.

#include "files/send_to.hpp"
#include "vellumtide/core/transfer/events.hpp"
#include "base/settings.hpp"
#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/crypto/blake3.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include "notification_server.hpp"
#include "picture.hpp"
#include "paired_display.hpp"
#include "file_drag.hpp"
#include "screen_reader.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

void write_file(const fs::path& path, std::size_t size, char seed) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(4096, seed);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(seed + i * 7);
    for (std::size_t done = 0; done < size; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
}

std::string digest_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto d = platform::crypto::blake3(
        platform::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string hex;
    for (const auto b : d) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
}

/// Every regular file below `root` by its path relative to it, with its BLAKE3 digest.
std::map<std::string, std::string> digests(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = digest_of(it->path());
    return out;
}

/// A case either starts a run of its own (`own_run`, then `start`: for the cases that change how the program
/// starts, or restart it) or takes the run that the cases starting alike hand on to each other (`shared_run`),
/// which it finds on its home page at its first size; such a case reads the logs from where it took the run over.
class HomeProgram : public test::PairedOnDisplay {
protected:
    /// What a case that starts a run of its own adds to the program's environment.
    std::vector<std::pair<std::string, std::string>> m_more_env;

    /// The run kept between the cases that start alike, with its screen reader.
    struct SharedRun {
        test::KeptRun run;
        std::unique_ptr<test::ScreenReader> reader;
        /// On the reader's bus before the program starts, so the program's toasts come to it.
        std::unique_ptr<test::NotificationServer> toasts;

        ~SharedRun() {
            // The program goes before the reader's bus.
            run.end();
        }
    };
    static inline std::unique_ptr<SharedRun> s_run;
    static void TearDownTestSuite() { s_run.reset(); }

    void SetUp() override {}

    void TearDown() override {
        if (!m_shared) {
            PairedOnDisplay::TearDown();
            return;
        }
        if (!s_run) return;
        if (m_reader) s_run->reader = std::move(m_reader);
        if (!hand_back(s_run->run, m_display, m_paired)) s_run.reset();
    }

    /// This case's own run, on its own folder: made here, started by `start`.
    void own_run() { ASSERT_NO_FATAL_FAILURE(set_up_in(m_dir.path())); }

    /// The shared run, started here when no case left one, else taken over at its first window size and back on
    /// its home page, awaited.
    void shared_run() {
        m_shared = true;
        if (!s_run) {
            s_run = std::make_unique<SharedRun>();
            m_folder = s_run->run.dir.path();
            ASSERT_NO_FATAL_FAILURE(set_up_in(m_folder));
            (void)test::qt_application();
            s_run->toasts = std::make_unique<test::NotificationServer>(m_reader->bus().address(),
                                                                       QStringList{"actions", "body"});
            ASSERT_TRUE(s_run->toasts->registered());
            ASSERT_NO_FATAL_FAILURE(start());
            s_run->run.window = m_main;
            s_run->run.first = window_box();
            ASSERT_TRUE(logged("page shown: home")) << qml_log();
            return;
        }
        m_folder = s_run->run.dir.path();
        m_main = s_run->run.window;
        ASSERT_NO_FATAL_FAILURE(take_over(s_run->run, m_display, m_paired));
        m_reader = std::move(s_run->reader);
        ASSERT_TRUE(m_reader) << "the run kept no screen reader";
        ASSERT_TRUE(m_display->resize_drawn(m_main, s_run->run.first.width, s_run->run.first.height,
                                            m_paired->data() / "logs" / "qml.log"));
        const std::string text = qml_log();
        const auto last = text.rfind("page shown: ");
        // A press on the page shown logs nothing.
        if (last == std::string::npos || text.compare(last, 16, "page shown: home") != 0) {
            const auto from = text.size();
            ASSERT_TRUE(press("page tab", "^Home$")) << text;
            ASSERT_TRUE(eventually([&] { return qml_log().find("page shown: home", from) != std::string::npos; }))
                << qml_log();
        }
        // What the earlier cases logged is theirs.
        m_mark = test::LogMark(*m_paired);
    }

    /// What the program wrote to `file`, one of its logs, since this case began.
    [[nodiscard]] std::string since(const fs::path& file) const { return m_mark.since(file); }

    /// The program's logs and its standard error since this case began.
    [[nodiscard]] std::string log() const { return m_mark.log(*m_paired); }

    /// The program on a private session bus with accessibility on, so the probe reads what it shows.
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_reader = std::make_unique<test::ScreenReader>(m_folder, *m_display);
        auto env = m_reader->program_env();
        // Toasts shown are logged at debug, where this reads the send toast's.
        env.emplace_back("VELLUMTIDE_LOG", "info,vellumtide_desktop::toast=debug");
        env.insert(env.end(), m_more_env.begin(), m_more_env.end());
        return env;
    }

    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        options.file_transfer = true;
        // It takes this PC's clipboard: the Send clipboard tile is usable.
        options.capabilities = {"clip.write"};
        return options;
    }

    /// The phone reports its battery.
    void battery(std::uint8_t level, bool charging) {
        auto session = m_paired->phone().node().session(m_paired->pc());
        ASSERT_TRUE(session);
        protocol::PhoneStatus status;
        status.level = level;
        status.charging = charging;
        status.wifi_bars = 3;
        const auto sent = m_paired->runtime().block_on(session->send(core::catch_up::battery_message(status)));
        ASSERT_TRUE(sent) << sent.error().message();
    }

    [[nodiscard]] test::Box window_box() const { return m_display->geometry(m_main); }

    /// A second start handing files to the running program, as the file manager's entry does; its exit code.
    std::optional<int> send_to(const std::vector<fs::path>& paths) {
        std::vector<std::string> args{"--data-dir", m_paired->data().string(), "--send-to",
                                      m_paired->phone().id().to_string()};
        for (const auto& p : paths) args.push_back(p.string());
        Program second(m_dir.path(), args, {});
        return second.wait();
    }

    /// A second start handing the launch task `task` to the running program, without the screen reader's
    /// environment (as `send_to`); its exit code.
    std::optional<int> hand_task(const std::string& task) {
        Program second(m_dir.path(), {"--data-dir", m_paired->data().string(), "--task", task}, {});
        return second.wait();
    }

    [[nodiscard]] fs::path phone_received() const {
        return m_paired->phone().restart_options().data_dir / "received" / "Vellumtide";
    }

    [[nodiscard]] std::string qml_log() const { return since(m_paired->data() / "logs" / "qml.log"); }
    /// Whether the home page shows `what` ("Test Phone of 1"): the last such line of the run's QML log says so,
    /// however long before this case it came.
    [[nodiscard]] bool home_shows(const std::string& what) const {
        const std::string line = "home shows: " + what + " (";
        return eventually([&] {
            const auto text = read_all(m_paired->data() / "logs" / "qml.log");
            const auto last = text.rfind("home shows: ");
            return last != std::string::npos && text.compare(last, line.size(), line) == 0;
        });
    }
    [[nodiscard]] bool logged(const std::string& line) const {
        return eventually([&] { return qml_log().find(line) != std::string::npos; });
    }

    std::optional<test::Box> find(const std::string& role, const std::string& name) { return m_reader->find(role, name); }
    bool press(const std::string& role, const std::string& name) { return m_reader->press(role, name); }

    /// Saves the window's picture once it differs from `before` and is drawn (a window mapped a moment ago is
    /// still black); the picture.
    QImage shot_after(const QImage& before, const std::string& name) {
        QImage now;
        const auto drawn = [](const QImage& picture) {
            return !picture.isNull() && picture.pixel(picture.width() / 2, picture.height() / 2) != qRgb(0, 0, 0);
        };
        EXPECT_TRUE(eventually([&] {
            now = m_display->settled_capture(window_box());
            return drawn(now) && now != before;
        })) << name;
        EXPECT_TRUE(test::PrivateDisplay::save(now, name));
        return now;
    }

    /// Drags `what` (a path or a web link) onto the middle of the window and lets go once the page shows it
    /// would take it. A drop whose items the page could not read from the drag's source (a source too slow to
    /// answer on a loaded machine) is dragged again.
    void drop_on_page(const std::string& what) {
        const auto count = [&](const std::string& line) {
            std::size_t n = 0;
            const std::string log = qml_log();
            for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
            return n;
        };
        const std::string over_line = "drag over the home page: true";
        const std::string taken_line = "drop taken on the home page: ";
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::size_t before = count(over_line);
            const std::size_t taken = count(taken_line);
            const auto box = window_box();
            const auto dropped = test::drag_file(*m_display, m_dir.path(), what, box.x + box.width / 2,
                                                 box.y + box.height / 2, [&] { return count(over_line) > before; });
            ASSERT_TRUE(dropped) << what << ": " << dropped.error() << "\n" << qml_log();
            ASSERT_NE((*dropped)->out().find("dropped copy"), std::string::npos) << what << ": " << (*dropped)->out();
            ASSERT_TRUE(eventually([&] { return count(taken_line) > taken; })) << qml_log();
            const std::string log = qml_log();
            if (log.compare(log.rfind(taken_line) + taken_line.size(), 7, "0 items") != 0) return;
        }
        FAIL() << "the page never read the dropped items: " << qml_log();
    }

    /// How often `line` is in the QML log.
    [[nodiscard]] std::size_t occurrences(const std::string& line) const {
        std::size_t n = 0;
        const std::string text = qml_log();
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }

    /// The words that follow `prefix` in the QML log, each with the number of lines naming it.
    [[nodiscard]] std::map<std::string, std::size_t> row_ids(const std::string& prefix) const {
        std::map<std::string, std::size_t> out;
        const std::string text = qml_log();
        for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
            const auto from = at + prefix.size();
            const auto end = text.find_first_of(" \n", from);
            ++out[text.substr(from, end == std::string::npos ? std::string::npos : end - from)];
        }
        return out;
    }

    [[nodiscard]] bool noticed(const std::string& text) const {
        return eventually([&] { return log().find("in-app notice text=\"" + text + "\"") != std::string::npos; });
    }

    std::unique_ptr<test::ScreenReader> m_reader;
    /// The folder of the run: this case's own, or the shared run's.
    fs::path m_folder = m_dir.path();
    /// Set when the case takes the shared run.
    bool m_shared = false;
    /// Where each log (by its file name) and the standard error stood as this case took the shared run over.
    test::LogMark m_mark;
};

/// The cases that take the run handed on between them: a suite of their own, so they run beside the cases that
/// start runs of their own instead of after them, and their run does not idle beside each of those.
class HomeSharedRun : public HomeProgram {};

/// `count` empty files in a new folder `folder`.
void fill_folder(const fs::path& folder, std::size_t count) {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < count; ++i) std::ofstream(folder / ("f" + std::to_string(i)));
}

TEST_F(HomeProgram, ASendThatGoesNowhereSaysWhyInTheFileManagersToastAndThePageTakesNoDrop) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    set_toggle("files", false);
    ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
    (void)test::qt_application();
    test::NotificationServer server(m_reader->bus().address(), {"actions", "body"});
    ASSERT_TRUE(server.registered());
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(logged("home shows: Test Phone of 1")) << qml_log();
    // A phone with files off takes no drop once connected: drags pass over the page (the notices of a drop are
    // in the test of dragging below).
    ASSERT_TRUE(logged("home page takes drops for Test Phone: false")) << qml_log();
    const fs::path empty = m_dir.path() / "outbox" / "empty";
    fs::create_directories(empty);
    const fs::path crowded = m_dir.path() / "outbox" / "crowded";
    fill_folder(crowded, 5001);
    const fs::path file = m_dir.path() / "outbox" / "notes.txt";
    write_file(file, 1000, 'n');

    // Handed over by the file manager's entry: the same outcomes in its toast.
    struct Handed {
        fs::path path;
        std::string body;
    };
    const Handed handed[] = {
        {empty, "There's nothing to send in there."},
        {crowded, "That's too many files to send at once."},
        {file, "Files are turned off for this device. Turn them on in Vellumtide."},
    };
    for (const auto& h : handed) {
        const auto sent = send_to({h.path});
        ASSERT_TRUE(sent);
        EXPECT_EQ(*sent, 0);
        std::optional<test::Shown> shown;
        EXPECT_TRUE(eventually([&] {
            shown = server.find("Couldn't send to Test Phone");
            return shown && shown->body == h.body;
        })) << h.path << ": " << (shown ? shown->body : "no toast") << "; " << log();
    }
    EXPECT_FALSE(fs::exists(phone_received() / "notes.txt")) << "a refused send reached the phone";
    // Until the phone has connected its files may still be queued; connected, it takes none.
    const auto shown = qml_log();
    const auto last = shown.rfind("home page takes drops for Test Phone: ");
    ASSERT_NE(last, std::string::npos) << shown;
    EXPECT_EQ(shown.compare(last, 43, "home page takes drops for Test Phone: false"), 0)
        << "the page takes drops for a phone with files off; " << shown;
}

TEST_F(HomeSharedRun, ShowsThePhoneFollowsItsBatteryAndLeavesItsFileManagerEntryAsTheInstallerWroteIt) {
    shared_run();
    if (HasFatalFailure()) return;
    battery(64, false);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(find("label", "64%")) << "the card does not read the level the phone reported; " << log();
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "home-one-phone"));

    battery(23, true);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(find("label", "23% · Charging")) << "a new level, charging, did not reach the card";
    EXPECT_TRUE(m_reader->absent("label", "64%")) << "the card still reads the old level";
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "home-battery-23-charging"));

    // "Send clipboard" on the quick actions with nothing copied says so.
    const auto tile = find("push button", "^Send clipboard$");
    ASSERT_TRUE(tile) << log();
    ASSERT_EQ(m_display->click_at(tile->centre_x(), tile->centre_y()), 0);
    EXPECT_TRUE(eventually([&] { return log().find("There's no text, image, or file on the clipboard.") != std::string::npos; })) << log();

    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"}), 0);
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "home-one-phone-min"));

    // The file manager offers the phone: its entry, written here as the installer writes it for the folder's
    // phones, starts the program with the phone's id and the files.
    const auto folder = files::send_to::applications_folder();
    ASSERT_TRUE(folder);
    const auto entry = *folder / (std::string(files::send_to::entry_prefix) +
                                  m_paired->phone().id().to_string().substr(0, 16) + ".desktop");
    {
        Program registering(m_dir.path(), {"--register-send-to", "--data-dir", m_paired->data().string()}, {});
        ASSERT_EQ(registering.wait(), 0) << registering.err();
    }
    ASSERT_TRUE(fs::exists(entry)) << entry;
    const auto entry_text = [&] {
        std::ifstream in(entry);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string text = entry_text();
    EXPECT_NE(text.find(" --send-to " + m_paired->phone().id().to_string() + " %F\n"), std::string::npos) << text;

    // The entries are the default data folder's: this run, on a folder of its own, leaves them as they are
    // when its switch goes off and on again.
    ASSERT_TRUE(press("page tab", "Settings")) << qml_log();
    ASSERT_TRUE(logged("page shown: settings")) << qml_log();
    ASSERT_TRUE(press("page tab", "Files & Sync")) << qml_log();
    ASSERT_TRUE(logged("settings section shown: files_sync")) << qml_log();
    const auto toggle = find("check box", "File manager Send to");
    ASSERT_TRUE(toggle) << "no switch for the Send to entries";
    const auto saves = count(read_all(m_paired->data() / "desktop-settings.json"), "\"sendToMenu\": false");
    ASSERT_EQ(m_display->click_at(toggle->centre_x(), toggle->centre_y()), 0);
    ASSERT_TRUE(eventually([&] {
        return count(read_all(m_paired->data() / "desktop-settings.json"), "\"sendToMenu\": false") > saves;
    })) << "the switch was not saved off; " << log();
    ASSERT_EQ(m_display->click_at(toggle->centre_x(), toggle->centre_y()), 0);
    ASSERT_TRUE(eventually([&] {
        return read_all(m_paired->data() / "desktop-settings.json").find("\"sendToMenu\": false") == std::string::npos;
    })) << "the switch was not saved on again; " << log();
    EXPECT_EQ(entry_text(), text) << "a second data folder's run changed the entry";
}

TEST_F(HomeSharedRun, OnceStartUpSettlesWithThePhoneConnectedTheFreeHeapIsHandedBack) {
    shared_run();
    if (HasFatalFailure()) return;
    // The window drawn and the phone in, the state goes quiet: the trim for the phone is logged, once. It can
    // come while an earlier case of the shared run still goes, so the whole run's log is read.
    const auto whole_log = [&] { return test::LogMark().log(*m_paired); };
    const auto trims_for_phone = [&] {
        std::size_t n = 0;
        std::istringstream lines(whole_log());
        for (std::string line; std::getline(lines, line);)
            if (line.find("start-up heap handed back") != std::string::npos &&
                line.find("first phone\"") != std::string::npos)
                ++n;
        return n;
    };
    EXPECT_TRUE(eventually([&] { return trims_for_phone() > 0; })) << whole_log();
    EXPECT_EQ(trims_for_phone(), 1u) << whole_log();
}

TEST_F(HomeSharedRun, AFolderSentFromTheFileManagerArrivesWholeAndShowsDone) {
    shared_run();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(s_run->toasts) << "the run has no notification server";
    s_run->toasts->forget();
    const fs::path folder = m_dir.path() / "outbox" / "holiday";
    write_file(folder / "notes.txt", 12'000, 'a');
    write_file(folder / "photos" / "beach.jpg", 3 * 1024 * 1024 + 17, 'b');
    const auto sent = send_to({folder});
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 0);

    const auto arrived = phone_received() / "holiday";
    const auto want = digests(folder);
    EXPECT_TRUE(eventually([&] { return digests(arrived) == want; }))
        << "the phone did not receive the folder whole; " << log();
    // The toast as the desktop's notification server shows it: the folder by its name, in place of its progress.
    std::optional<test::Shown> done;
    ASSERT_TRUE(eventually([&] { return (done = s_run->toasts->find("Sent to Test Phone")).has_value(); }))
        << "no send toast; " << log();
    EXPECT_EQ(done->body, "holiday");
    EXPECT_NE(done->replaces, 0U) << "the outcome did not take the progress toast's place";
    // Before it, the progress: the folder, how much of its 3.2 MB went, and the server's value.
    const auto shown = s_run->toasts->shown();
    const auto progress = std::ranges::find_if(shown, [](const test::Shown& s) {
        return s.summary == "holiday" && s.body.find("Test Phone…\n") != std::string::npos &&
               s.body.ends_with(" of 3.2 MB") && s.hints.contains("value");
    });
    EXPECT_NE(progress, shown.end()) << "no progress toast for the folder";
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "home-transfer-done"));
}

TEST_F(HomeProgram, WhileThePhoneIsAwayASendWaitsInTheQueueAndGoesWhenItIsBack) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    // The program runs, the phone does not dial it yet.
    const auto started = m_paired->start_program();
    ASSERT_TRUE(started) << started.error();
    m_main = m_display->await_window("Vellumtide");
    ASSERT_NE(m_main, 0U) << log();
    const fs::path file = m_dir.path() / "outbox" / "report.pdf";
    const fs::path second = m_dir.path() / "outbox" / "slides.pdf";
    write_file(file, 200'000, 'r');
    write_file(second, 3 * 1024 * 1024, 's');
    const auto before = m_display->settled_capture(window_box());
    for (const auto& path : {file, second}) {
        const auto sent = send_to({path});
        ASSERT_TRUE(sent);
        EXPECT_EQ(*sent, 0);
    }
    const std::string made = "send queue row made: ";
    ASSERT_TRUE(eventually([&] { return row_ids(made).size() == 2; })) << "the queue card has no row for each send; "
                                                                          << qml_log();
    QImage queued;
    EXPECT_TRUE(eventually([&] { return (queued = m_display->settled_capture(window_box())) != before; }))
        << "the queued send did not show; " << log();
    EXPECT_TRUE(test::PrivateDisplay::save(queued, "home-send-queue-offline"));
    EXPECT_FALSE(fs::exists(phone_received() / "report.pdf"));

    // Resized to the smallest size the window reports it while the size changes, and settles again.
    const std::size_t on = occurrences("main window resizing: true");
    const std::size_t off = occurrences("main window resizing: false");
    ASSERT_EQ(m_display->xdotool({"windowsize", "--sync", std::to_string(m_main), "880", "600"}), 0);
    EXPECT_TRUE(eventually([&] { return occurrences("main window resizing: true") > on; })) << qml_log();
    EXPECT_TRUE(eventually([&] { return occurrences("main window resizing: false") > off; })) << qml_log();
    EXPECT_TRUE(logged("window drawn at 880x600")) << qml_log();
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "home-send-queue-offline-min"));

    const auto connected = m_paired->connect(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ASSERT_TRUE(connected) << connected.error() << ": " << log();
    EXPECT_TRUE(eventually([&] { return fs::exists(phone_received() / "report.pdf") &&
                                        digest_of(phone_received() / "report.pdf") == digest_of(file) &&
                                        fs::exists(phone_received() / "slides.pdf") &&
                                        digest_of(phone_received() / "slides.pdf") == digest_of(second); }))
        << "the queued sends were not delivered when the phone came back; " << log();
    // The queue changed with every step of the sends; the rows that stayed were edited, never made again.
    for (const auto& [id, times] : row_ids(made)) EXPECT_EQ(times, 1U) << id << "\n" << qml_log();
}

TEST_F(HomeSharedRun, AFileDraggedFromAnotherProgramGoesToThePhoneWhole) {
    shared_run();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(home_shows("Test Phone of 1")) << qml_log();
    const fs::path file = m_dir.path() / "outbox" / "Trip plan.pdf";
    write_file(file, 700'000, 't');

    // Pressed on the file, carried over the page until it shows where the file would go, let go there.
    const auto box = window_box();
    const auto dropped = test::drag_file(
        *m_display, m_dir.path(), file, box.x + box.width / 2, box.y + box.height / 2,
        [&] { return qml_log().find("drag over the home page: true") != std::string::npos; },
        [&] {
            // Where the file goes, and how to have a document open on arrival instead.
            EXPECT_TRUE(find("label", "Drop to send to Test Phone"));
            EXPECT_TRUE(find("label", "Hold Shift while dropping a document to open it on arrival"));
            EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "home-program-drop-over"));
        });
    ASSERT_TRUE(dropped) << dropped.error() << "\n" << qml_log();
    EXPECT_NE((*dropped)->out().find("dropped copy"), std::string::npos) << (*dropped)->out();

    const auto arrived = phone_received() / "Trip plan.pdf";
    EXPECT_TRUE(eventually([&] { return fs::exists(arrived) && digest_of(arrived) == digest_of(file); }))
        << "the dropped file did not reach the phone whole; " << log();
    // This send's row, told by its size (700,000 bytes) from the row of an earlier case's send.
    EXPECT_TRUE(find("label", "^Sent to Test Phone · 684 KB$")) << "the transfers card did not show the send done";
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "home-program-drop-sent"));

    // One document dropped with Shift held is handed off: the phone is asked to open it as it arrives. Shift is
    // let go whatever happens, or it stays down on the display for what follows.
    auto phone_events = m_paired->phone().node().subscribe();
    const fs::path agenda = m_dir.path() / "outbox" / "Agenda.pdf";
    write_file(agenda, 20'000, 'a');
    struct ShiftUp {
        const test::PrivateDisplay& display;
        ~ShiftUp() { (void)display.xdotool({"keyup", "shift"}); }
    } shift_up{*m_display};
    const auto over = qml_log().size();
    const auto handed = test::drag_file(
        *m_display, m_dir.path(), agenda, box.x + box.width / 2, box.y + box.height / 2,
        [&] { return qml_log().find("drag over the home page: true", over) != std::string::npos; },
        [&] { ASSERT_EQ(m_display->xdotool({"keydown", "shift"}), 0); });
    ASSERT_TRUE(handed) << handed.error() << "\n" << qml_log();
    // The source's drag may end before the page has handled the drop, which reads Shift as it does: let go
    // only once the page took it.
    EXPECT_TRUE(eventually([&] { return qml_log().find("drop taken on the home page: ", over) != std::string::npos; }))
        << qml_log();
    ASSERT_EQ(m_display->xdotool({"keyup", "shift"}), 0);
    EXPECT_NE((*handed)->out().find("dropped copy"), std::string::npos) << "a Shift drop moved the file away";
    const auto offered = ts::next_event(
        m_paired->runtime(), phone_events,
        [](const core::node::NodeEvent& e) {
            const auto* t = core::node::event_as<core::transfer::TransferUpdated>(e);
            return t != nullptr && t->transfer.incoming &&
                   std::ranges::find(t->transfer.names, "Agenda.pdf") != t->transfer.names.end();
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(offered) << "the phone was offered nothing; " << log();
    EXPECT_TRUE(core::node::event_as<core::transfer::TransferUpdated>(*offered)->transfer.open_on_arrival)
        << "a Shift drop of one document went as a plain send";
    EXPECT_TRUE(eventually([&] {
        return fs::exists(phone_received() / "Agenda.pdf") && digest_of(phone_received() / "Agenda.pdf") == digest_of(agenda);
    })) << log();
    EXPECT_TRUE(fs::exists(agenda)) << "the source lost its file";

    // What a drop brings that cannot be sent is said on the page: one notice per outcome.
    const fs::path crowded = m_dir.path() / "outbox" / "crowded";
    fill_folder(crowded, 5001);
    struct Drop {
        std::string what;
        std::string notice;
    };
    const Drop drops[] = {
        {"https://example.org/page", "There's nothing to send in there."},
        {crowded.string(), "That's too many files to send at once."},
    };
    for (const auto& d : drops) {
        drop_on_page(d.what);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(noticed(d.notice)) << d.what << "; " << log() << stacks(m_paired->program().pid());
    }
}

TEST_F(HomeProgram, AfterARestartTheSendIsStillListedAndThePhoneWasLastSeenWhenTheProgramStopped) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
    start();
    if (HasFatalFailure()) return;
    const fs::path file = m_dir.path() / "outbox" / "minutes.pdf";
    write_file(file, 50'000, 'm');
    const auto sent = send_to({file});
    ASSERT_TRUE(sent);
    EXPECT_TRUE(eventually([&] { return fs::exists(phone_received() / "minutes.pdf"); })) << log();
    ASSERT_TRUE(find("label", "Sent to Test Phone · .*")) << "the transfers card did not show the send done";

    // Marked long gone while the phone is still connected: the program's stop must say when it last saw it.
    {
        auto store = core::store::Store::open(m_paired->data());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->set_last_seen_time(phone_id(), 1).has_value());
    }
    const auto before_quit = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_EQ(m_paired->quit(), std::optional<int>(0));
    ASSERT_TRUE(m_paired->program().wait()) << log();
    m_paired->stop_phone();
    {
        auto store = core::store::Store::open(m_paired->data());
        ASSERT_TRUE(store);
        const auto peer = store->peer(phone_id());
        ASSERT_TRUE(peer && *peer);
        ASSERT_TRUE((*peer)->last_seen);
        EXPECT_GE(*(*peer)->last_seen, before_quit) << "the phone reads as last seen before the program stopped";
    }

    // Started again with the phone away: the transfers card still lists the send.
    const auto restarted = m_paired->start_program();
    ASSERT_TRUE(restarted) << restarted.error();
    m_main = m_display->await_window("Vellumtide");
    ASSERT_NE(m_main, 0U) << log();
    EXPECT_TRUE(find("label", "Sent to Test Phone · .*")) << "the send of the earlier run is not listed";
    // The hero card says since when the phone is away, from the time the program last saw it.
    EXPECT_TRUE(find("push button", "^Offline · (just now|[0-9]+ min ago)$")) << qml_log();
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "home-offline-since"));
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_paired->data() / "logs" / "qml.log"));
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "home-offline-since-min"));
}

TEST_F(HomeProgram, AfterACrashThePhoneConnectedUntilThenReadsAsSeenJustBefore) {
    // Written as seen every 200 ms while connected rather than every minute, so the case need not sit it out.
    m_more_env = {{"VELLUMTIDE_SEEN_REFRESH_MS", "200"}};
    ASSERT_NO_FATAL_FAILURE(own_run());
    start();
    if (HasFatalFailure()) return;
    // As if its session had begun long ago: a run killed now must not leave that as when the phone was last seen.
    {
        auto store = core::store::Store::open(m_paired->data());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->set_last_seen_time(phone_id(), 1).has_value());
    }
    const auto marked = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const auto seen = [&]() -> std::int64_t {
        auto store = core::store::Store::open(m_paired->data());
        if (!store) return 0;
        const auto peer = store->peer(phone_id());
        return peer && *peer && (*peer)->last_seen ? *(*peer)->last_seen : 0;
    };
    EXPECT_TRUE(eventually([&] { return seen() >= marked; })) << "the connected phone was not written as seen";
    // Killed as a crash ends it: nothing of the program's stop runs.
    m_paired->program().stop();
    m_paired->stop_phone();
    const auto restarted = m_paired->start_program();
    ASSERT_TRUE(restarted) << restarted.error();
    m_main = m_display->await_window("Vellumtide");
    ASSERT_NE(m_main, 0U) << log();
    EXPECT_TRUE(find("push button", "^Offline · just now$")) << qml_log();
}

TEST_F(HomeSharedRun, TheHeroCardDisconnectsThePhoneAndReconnectsItWhenAsked) {
    shared_run();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(press("push button", "Disconnect")) << "no Disconnect on the hero card; " << qml_log();
    EXPECT_TRUE(eventually([&] { return !m_paired->phone().node().session(m_paired->pc()); }))
        << "the phone is still connected; " << log();
    ASSERT_TRUE(find("push button", "Not reconnecting")) << "the connection chip does not say so";
    EXPECT_TRUE(test::PrivateDisplay::save(m_display->settled_capture(window_box()), "home-not-reconnecting"));
    {
        auto store = core::store::Store::open(m_paired->data());
        ASSERT_TRUE(store);
        const auto on = store->peer_toggle(phone_id(), "reconnect");
        ASSERT_TRUE(on && *on);
        EXPECT_FALSE(**on) << "the program would dial the phone again";
    }

    ASSERT_TRUE(press("push button", "Reconnect")) << "no Reconnect on the hero card; " << qml_log();
    const auto connected = m_paired->connect(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ASSERT_TRUE(connected) << connected.error() << ": " << log();
    EXPECT_TRUE(find("push button", "Disconnect")) << "the hero card did not come back to the connected phone";
}

// A "Show me" of the features guide that points at the home page frames the page for a moment, at the normal and at
// the smallest window size: the frame is an outline along the page's edges, which goes again by itself.
TEST_F(HomeSharedRun, AShowMeForTheHomePageFramesThePageUntilItGoesByItself) {
    shared_run();
    if (HasFatalFailure()) return;
    const auto count = [&](const std::string& line) {
        std::size_t n = 0;
        const std::string text = qml_log();
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    // The window with the frame drawn, and without it once it went: the frame's picture is taken again when the
    // frame went before it was taken (the window clears it two seconds after the task).
    const auto framed = [&](const std::string& name) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // A task for the target still set would change nothing: the last frame goes first.
            EXPECT_TRUE(eventually([&] { return count("home highlight gone") == count("home highlight shown: "); }));
            const auto shown = count("home highlight shown: home:notifications");
            const auto gone = count("home highlight gone");
            EXPECT_EQ(hand_task("show-me:home:notifications"), std::optional<int>(0));
            EXPECT_TRUE(eventually([&] { return count("home highlight shown: home:notifications") > shown; })) << qml_log();
            const QImage with = m_display->settled_capture(window_box());
            if (count("home highlight gone") > gone) continue;
            EXPECT_TRUE(eventually([&] { return count("home highlight gone") > gone; })) << "the frame stayed";
            const QImage without = m_display->settled_capture(window_box());
            EXPECT_TRUE(test::PrivateDisplay::save(with, name));
            return std::pair{with, without};
        }
        ADD_FAILURE() << "the frame never stayed long enough to be seen: " << qml_log();
        return std::pair{QImage(), QImage()};
    };
    // The pixels that differ between the two pictures: an outline reaching across most of the window, and little
    // else.
    const auto outline = [](const QImage& with, const QImage& without) {
        ASSERT_FALSE(with.isNull());
        ASSERT_EQ(with.size(), without.size());
        QRect bounds;
        long differing = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if (with.pixel(x, y) != without.pixel(x, y)) {
                    ++differing;
                    bounds |= QRect(x, y, 1, 1);
                }
        EXPECT_GT(bounds.width(), with.width() * 3 / 5) << "the frame does not span the page";
        EXPECT_GT(bounds.height(), with.height() * 3 / 5) << "the frame does not span the page";
        // Two pixels wide around the page, with the rounded corners' blending: far below a tenth of the window.
        EXPECT_LT(differing, static_cast<long>(with.width()) * with.height() / 10) << "more than an outline changed";
    };
    const auto [normal, normal_after] = framed("home-highlight");
    outline(normal, normal_after);
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_paired->data() / "logs" / "qml.log"));
    const auto [small, small_after] = framed("home-highlight-min");
    outline(small, small_after);
}

// After setup the page offers the features guide once, then the new theme once: each banner goes for good with
// its answer, and "Try Hive" switches the theme.
TEST_F(HomeProgram, TheBannersComeOneAfterTheOtherAndEachAnswerIsKept) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
    m_paired->banners_seen = false;
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(find("label", "New: Features guide")) << "no What's new banner; " << qml_log();
    EXPECT_FALSE(m_reader->absent("push button", "Open features guide"));
    const auto first = shot_after(QImage(), "home-program-whats-new");
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_paired->data() / "logs" / "qml.log"));
    (void)shot_after(first, "home-program-whats-new-min");

    ASSERT_TRUE(press("push button", "Dismiss")) << qml_log();
    ASSERT_TRUE(logged("home banners: hive invitation")) << qml_log();
    ASSERT_TRUE(find("label", "Try Hive, the new theme")) << "the invitation did not follow; " << qml_log();
    EXPECT_TRUE(m_reader->absent("label", "New: Features guide"));
    (void)shot_after(QImage(), "home-program-hive-invite-min");

    ASSERT_TRUE(press("push button", "Try Hive")) << qml_log();
    ASSERT_TRUE(logged("home banners: -")) << qml_log();
    EXPECT_TRUE(m_reader->absent("label", "Try Hive, the new theme"));
    EXPECT_TRUE(eventually([&] {
        const auto saved = settings::load(m_paired->data());
        return saved.theme == settings::ThemeChoice::Hive && saved.whats_new_dismissed && saved.hive_invite_dismissed;
    })) << "the answers were not saved";
}

// The shared clipboard history in its sheet, from the Send clipboard tile's corner: a link offers to open on the
// phone, every clip to go to it; the word "image" finds the picture; the first Escape empties the search and the
// second closes the sheet.
TEST_F(HomeSharedRun, TheClipboardHistorySheetSearchesTheClipsAndActsOnEach) {
    shared_run();
    if (HasFatalFailure()) return;
    for (const std::string text : {"Shopping: eggs, milk, bread", "https://example.org/tickets/42"}) {
        const auto sent = m_paired->runtime().block_on(core::requests::send_clipboard_text(
            m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), text, {}, {}));
        ASSERT_TRUE(sent.has_value()) << sent.error().message();
    }
    const QByteArray png = test::png_of(40, 30, QColor(200, 120, 40));
    const auto image = m_paired->runtime().block_on(core::requests::send_clipboard_image(
        m_paired->phone().handle(), m_paired->phone().records(), m_paired->pc(), "image/png",
        std::vector<std::uint8_t>(png.begin(), png.end())));
    ASSERT_TRUE(image.has_value()) << image.error().message();

    ASSERT_TRUE(press("push button", "^Clipboard history$")) << "no corner action on Send clipboard; " << qml_log();
    ASSERT_TRUE(logged("clipboard history sheet shown")) << qml_log();
    ASSERT_TRUE(find("label", "^Last 50 shared clips\\.$")) << qml_log();
    const auto count = [&](const std::string& name) {
        const auto shown = m_reader->boxes("push button", name);
        return shown ? static_cast<int>(shown->size()) : -1;
    };
    // The list follows the history while the sheet is open: the three clips, each with its way to the phone.
    ASSERT_TRUE(eventually([&] { return count("^Send to phone$") == 3; })) << count("^Send to phone$") << " rows";
    EXPECT_EQ(count("^Open on phone$"), 1) << "only the link opens on the phone";
    (void)shot_after(QImage(), "home-clipboard-sheet");

    ASSERT_EQ(m_display->xdotool({"type", "--delay", "20", "IMAGE"}), 0);
    EXPECT_TRUE(eventually([&] { return count("^Send to phone$") == 1; })) << "the search did not leave the picture";
    ASSERT_EQ(m_display->xdotool({"type", "--delay", "20", "zqx"}), 0);
    ASSERT_TRUE(logged("clipboard history: nothing matches shown")) << qml_log();
    EXPECT_TRUE(find("label", "^Nothing matches “IMAGEzqx”\\.$"));
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_paired->data() / "logs" / "qml.log"));
    (void)shot_after(QImage(), "home-clipboard-sheet-nothing-min");
    ASSERT_EQ(m_display->xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(logged("history search cleared")) << qml_log();
    EXPECT_TRUE(eventually([&] { return count("^Send to phone$") == 3; }));
    EXPECT_EQ(qml_log().find("clipboard history sheet closed"), std::string::npos) << "the first Escape closed it";
    ASSERT_EQ(m_display->xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(logged("clipboard history sheet closed")) << qml_log();

    // Open on phone closes the sheet and asks the phone, whose answer comes back as a notice (this test phone
    // opens no links, and says so).
    ASSERT_TRUE(press("push button", "^Clipboard history$")) << qml_log();
    ASSERT_TRUE(press("push button", "^Open on phone$")) << qml_log();
    EXPECT_TRUE(noticed("Couldn't send it. The device answered in a way this PC didn't understand. Updating the app on both may help.")) << log();
    EXPECT_EQ(qml_log().find("ReferenceError"), std::string::npos) << qml_log();
}

TEST_F(HomeProgram, TwoPhonesGetAChipEachAndAChipShowsItsPhone) {
    ASSERT_NO_FATAL_FAILURE(own_run());
    ASSERT_FALSE(m_reader->bus().address().empty()) << m_reader->bus().log();
    ts::TestNodeOptions options;
    auto device = ts::device_of(ts::Role::Phone);
    device.name = "Work Phone On Loan";
    device.model = "Pretend Fold";
    options.device = device;
    auto second = m_paired->pair_another(options);
    ASSERT_TRUE(second) << second.error();
    start();
    if (HasFatalFailure()) return;
    const auto connected = m_paired->connect(**second, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ASSERT_TRUE(connected) << connected.error() << ": " << log();
    ASSERT_TRUE(logged("home shows: Test Phone of 2")) << qml_log();
    const auto first = shot_after(QImage(), "home-program-two-phones");

    const auto short_name = find("label", "^Test Phone$");
    ASSERT_TRUE(short_name) << qml_log();
    ASSERT_TRUE(press("push button", "^Work Phone On Loan$")) << "no chip for the second phone; " << qml_log();
    ASSERT_TRUE(logged("home shows: Work Phone On Loan of 2")) << qml_log();
    // A name of more than 14 characters starts smaller than one of 10.
    const auto long_name = find("label", "^Work Phone On Loan$");
    ASSERT_TRUE(long_name) << qml_log();
    EXPECT_LT(long_name->height, short_name->height);
    const auto shown = shot_after(first, "home-program-two-phones-second");
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_paired->data() / "logs" / "qml.log"));
    (void)shot_after(shown, "home-program-two-phones-min");
    (*second)->stop();
}

}  // namespace
}  // namespace vellumtide::desktop
