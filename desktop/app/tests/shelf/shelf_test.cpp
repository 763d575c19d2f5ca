// The shelf behind the panel: which phone it works with, what its items list from a real received folder,
// opening and closing (from the tray too), and drops that reach a real phone-role node over loopback QUIC.
#include "home/home_summary.hpp"
#include "shelf/shelf_items.hpp"

#include "clipboard/clipboard_controller.hpp"
#include "core_host/core_host.hpp"
#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/clipboard/clipboard_history.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include "bridge/app.hpp"
#include "shell/app_controller.hpp"
#include "shelf/shelf_controller.hpp"

#include "../qt_app.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <fstream>

namespace vellumtide::desktop::qt {
using shell::AppController;
namespace {

using namespace std::chrono_literals;
namespace ts = test_support;
namespace fs = std::filesystem;
using nlohmann::json;

// Tests the shelf from its parts upwards: the choice of a phone, the JSON of its items, the
// controller on a bare core host, and the controller beside a paired PC and phone node. The
// helpers give devices and files fixed numbers and times, so an expected result can be named
// exactly. Work that goes through the event loop or the nodes finishes later, so those tests call
// drain_events or process_until before they read a signal spy or a folder. Clipboard tests install
// the history on the PC node before they ask for its store.
protocol::DeviceId id_of(std::uint8_t n) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(n);
    return protocol::DeviceId(bytes);
}

state::DeviceEntry device(std::uint8_t n, bool connected) {
    state::DeviceEntry e;
    e.device = id_of(n);
    e.info.name = "Phone " + std::to_string(n);
    // Without this the link keeps its default value, which stands for a phone that is away.
    if (connected) e.link = core::node::LinkConnected{};
    return e;
}

struct PhoneCase {
    const char* name;
    std::vector<bool> connected;  // the device list, by link
    // Counts from 0, while the chosen device below counts from 1, so index 1 is device 2. It may
    // be negative or past the end of the list.
    int index;
    std::optional<std::uint8_t> chosen;  // which device (1-based), none for no phone
};

class ShelfPhoneChoice : public testing::TestWithParam<PhoneCase> {};

TEST_P(ShelfPhoneChoice, PicksTheConnectedDeviceAtTheIndexElseTheFirstConnectedElseTheIndexElseTheFirst) {
    const auto& c = GetParam();
    std::vector<state::DeviceEntry> devices;
    for (std::size_t i = 0; i < c.connected.size(); ++i)
        devices.push_back(device(static_cast<std::uint8_t>(i + 1), c.connected[i]));
    const auto phone = shelf::pick_shelf_phone(devices, c.index);
    // Both must agree on whether there is a phone before either optional is read.
    ASSERT_EQ(phone.has_value(), c.chosen.has_value());
    if (!c.chosen) return;
    EXPECT_EQ(phone->device, id_of(*c.chosen));
    EXPECT_EQ(phone->name, "Phone " + std::to_string(*c.chosen));
    // Turns the device number back into a position in the list: device 3 is connected[2].
    EXPECT_EQ(phone->connected, c.connected[*c.chosen - 1U]);
}

// A connected phone elsewhere in the list outranks an away one at the index: with only the third
// connected, index 0 gives device 3. The index counts again once none is connected, so index 1 of
// two away phones gives device 2. Index -4 is treated as 0 and gives device 1, and index 7 falls
// to the first connected phone or, without one, to device 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShelfPhoneChoice,
    testing::Values(PhoneCase{"NoDevices", {}, 0, std::nullopt},
                    PhoneCase{"ConnectedAtTheIndex", {true, true}, 1, 2},
                    PhoneCase{"AwayAtTheIndexGivesTheFirstConnected", {false, false, true}, 0, 3},
                    PhoneCase{"NoneConnectedGivesTheIndex", {false, false}, 1, 2},
                    PhoneCase{"NegativeCountsAsZero", {false, false}, -4, 1},
                    PhoneCase{"OutOfRangeGivesTheFirstConnected", {false, true}, 7, 2},
                    PhoneCase{"OutOfRangeNoneConnectedGivesTheFirst", {false, false}, 7, 1}),
    [](const auto& info) { return std::string(info.param.name); });

void write(const fs::path& path, std::string_view bytes, fs::file_time_type when) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    // The time is set after the stream has closed, since writing would change it again. Files made
    // in quick succession could otherwise tie, and the newest-first order would be left to chance.
    fs::last_write_time(path, when);
}

TEST(ShelfItems, WithoutAPhoneTheReceivedFolderGivesTheNewestPicturesAndFiles) {
    TempDir dir;
    const fs::path received = dir.path() / "received";
    // One clock reading serves all the files, so the gaps between them are exact.
    const auto now = fs::file_time_type::clock::now();
    // Newest first: the screenshot, a HEIC, the photo, then older files, a folder and a link.
    write(received / "Screenshot_0412.PNG", "png", now - 1min);
    write(received / "IMG_0001.heic", "heic", now - 2min);
    write(received / "beach.jpg", "jpeg", now - 3min);
    write(received / "older-beach.jpg", "jpeg", now - 4min);
    write(received / "notes.txt", "twelve bytes", now - 5min);
    write(received / "list.csv", "a,b", now - 6min);
    write(received / "oldest.pdf", "pdf", now - 7min);
    // The folder and the link would both show in the results if they were counted: the folder is
    // as new as this moment, and the link leads to a picture three minutes old, which would take a
    // place among the first five.
    fs::create_directories(received / "album");
    fs::create_symlink(received / "beach.jpg", received / "link.jpg");

    shelf::ShelfSources sources;
    sources.received_dir = received;
    // Only spaces and a line break, so there is text on the clipboard but nothing worth showing.
    sources.pc_clipboard_text = [] { return std::optional<std::string>("  \n "); };
    const json items = json::parse(shelf::shelf_items_json(0, sources));

    EXPECT_EQ(items["hasDevice"], false);
    EXPECT_EQ(items["deviceId"], "");
    EXPECT_EQ(items["deviceName"], "");
    EXPECT_EQ(items["online"], false);
    EXPECT_TRUE(items["currentClip"].is_null()) << "a blank clipboard is no clip";
    EXPECT_EQ(items["latestScreenshot"]["name"], "Screenshot_0412.PNG");
    EXPECT_EQ(items["latestScreenshot"]["localPath"], (received / "Screenshot_0412.PNG").string());
    // The expected address is built by Qt from the same path, so the test does not depend on how a
    // temporary folder's name is escaped.
    EXPECT_EQ(items["latestScreenshot"]["thumbUrl"],
              QUrl::fromLocalFile(QString::fromStdString((received / "Screenshot_0412.PNG").string())).toString()
                  .toStdString());
    EXPECT_EQ(items["latestPhoto"]["name"], "beach.jpg") << "a HEIC picture is never shown";

    std::vector<std::string> names;
    for (const auto& file : items["recentFiles"]) {
        names.push_back(file["name"]);
        // With no phone to name, each file gets the plain word "Phone".
        EXPECT_EQ(file["deviceName"], "Phone");
    }
    // Seven files qualify and the five newest are kept, so list.csv and oldest.pdf drop out. The
    // HEIC picture is listed here although it cannot be the latest photo.
    EXPECT_EQ(names, (std::vector<std::string>{"Screenshot_0412.PNG", "IMG_0001.heic", "beach.jpg",
                                               "older-beach.jpg", "notes.txt"}));
    EXPECT_EQ(items["recentFiles"][4]["size"], 12);
    // Compact, keys in order: the panel re-parses only on a real change.
    EXPECT_EQ(shelf::shelf_items_json(0, sources), items.dump());
    EXPECT_TRUE(shelf::shelf_items_json(0, sources).starts_with("{\"currentClip\":null,\"deviceId\":\"\","));
}

TEST(ShelfItems, TheClipboardTextIsTheClipWhenThereIsNoHistory) {
    TempDir dir;
    shelf::ShelfSources sources;
    // This folder is never made; a missing folder gives an empty list and no photo instead of an
    // error.
    sources.received_dir = dir.path() / "none";
    sources.pc_clipboard_text = [] { return std::optional<std::string>(" the address \n"); };
    const json items = json::parse(shelf::shelf_items_json(0, sources));
    // The text keeps its outer spaces and line break; they are ignored only when deciding whether
    // a clip is blank. The empty id marks a clip that comes from the clipboard and has no history
    // entry.
    EXPECT_EQ(items["currentClip"], (json{{"deviceName", "This PC"}, {"id", ""}, {"imageDataUrl", ""},
                                          {"kind", "text"}, {"localPath", ""}, {"text", " the address \n"}}));
    EXPECT_EQ(items["recentFiles"], json::array());
    EXPECT_TRUE(items["latestPhoto"].is_null());
}

TEST(ShelfItems, RecentFilesSkipRepeatsAnyCaseAndStopAtFive) {
    TempDir dir;
    // The caller owns both the set of what was seen and the list, and passes them to each call;
    // repeats are caught only while the same set is used.
    std::set<std::string> seen;
    json files = json::array();
    const auto now = fs::file_time_type::clock::now();
    write(dir.path() / "Report.txt", "a", now);
    write(dir.path() / "report.TXT", "b", now);
    shelf::add_recent_file(seen, files, dir.path() / "Report.txt", "Pixel");
    // Differs from the first file only in case, so it is dropped as a repeat. The missing file and
    // the folder that follow are passed over without an error.
    shelf::add_recent_file(seen, files, dir.path() / "report.TXT", "Pixel");
    shelf::add_recent_file(seen, files, dir.path() / "missing.txt", "Pixel");
    shelf::add_recent_file(seen, files, dir.path(), "Pixel");
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0], (json{{"deviceName", "Pixel"}, {"name", "Report.txt"},
                              {"path", (dir.path() / "Report.txt").string()}, {"size", 1}}));
    // Six more files on top of the one already listed would make seven, so the calls past the
    // limit must leave the list as it is.
    for (int i = 0; i < 6; ++i) {
        write(dir.path() / ("f" + std::to_string(i)), "x", now);
        shelf::add_recent_file(seen, files, dir.path() / ("f" + std::to_string(i)), "Pixel");
    }
    EXPECT_EQ(files.size(), shelf::max_recent_files);
}

// Values below 10,000,000,000 are taken as seconds and multiplied by 1000; from there on they are
// taken as milliseconds and left alone. That is why 9,999,999,999 grows and the next number does
// not.
TEST(ShelfItems, MediaTimesCompareInMilliseconds) {
    EXPECT_EQ(shelf::media_time_ms(1'700'000'000), 1'700'000'000'000);
    EXPECT_EQ(shelf::media_time_ms(9'999'999'999), 9'999'999'999'000);
    EXPECT_EQ(shelf::media_time_ms(10'000'000'000), 10'000'000'000);
    // Times 1000 this would be -9.3e18, below the smallest 64-bit value of about -9.22e18, so the
    // result stops at that limit instead of overflowing.
    EXPECT_EQ(shelf::media_time_ms(-9'300'000'000'000'000), std::numeric_limits<std::int64_t>::min());
}

/// A core host without a node or phones, for the notices the shelf's window is told.
class ShelfController : public testing::Test {
protected:
    void SetUp() override {
        application();
        auto host = bridge::app::linked(core_host::CoreHost::create(m_dir.path() / "host"));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
        // m_host.
        ASSERT_TRUE(host) << host.error();
        m_host = std::move(*host);
    }

    // Declared before the host so that it is destroyed after it: the host's folder lives inside
    // this one.
    TempDir m_dir;
    std::unique_ptr<core_host::CoreHost> m_host;
};

TEST_F(ShelfController, TogglingOpensWithItemsAndClosesEmptyAndClosingAClosedShelfEmitsNothing) {
    shelf::ShelfController controller{nullptr};
    // Lets events left from construction run before the spies are attached, so the counts below
    // belong to the test's own calls.
    drain_events();
    QSignalSpy open(&controller, &shelf::ShelfController::shelfOpenChanged);
    QSignalSpy items(&controller, &shelf::ShelfController::shelfItemsChanged);

    // Neither refreshing nor closing may emit anything while the shelf is closed.
    controller.refreshShelf();
    controller.closeShelf();
    EXPECT_EQ(open.count(), 0);
    EXPECT_EQ(items.count(), 0);

    controller.toggleShelf();
    EXPECT_TRUE(controller.shelfOpen());
    // The same state is offered twice, as the controller's property and through openFlag, and the
    // two must change together.
    EXPECT_TRUE(controller.openFlag().shelf_open_flag());
    ASSERT_TRUE(controller.shelfItems().contains(QStringLiteral("hasDevice")));
    EXPECT_EQ(controller.shelfItems()[QStringLiteral("hasDevice")], QVariant(false));
    EXPECT_EQ(items.count(), 1) << "the items are there before the window opens";

    controller.toggleShelf();
    EXPECT_FALSE(controller.shelfOpen());
    EXPECT_FALSE(controller.openFlag().shelf_open_flag());
    // Closing clears the items as well as the flag, which is why both signals have been seen twice
    // by the end: once for opening and once for closing.
    EXPECT_TRUE(controller.shelfItems().isEmpty());
    EXPECT_EQ(open.count(), 2);
    EXPECT_EQ(items.count(), 2);
}

TEST_F(ShelfController, TheTrayToggleReachesTheShelfInsteadOfANotice) {
    AppController controller{nullptr};
    shelf::ShelfController shelf{nullptr};
    // Tells the app controller where a shelf toggle goes; the tray command itself is handed only
    // the app controller's thread handle.
    controller.useShelf(&shelf);
    drain_events();
    QSignalSpy notices(&controller, &AppController::toast);
    m_host->app().handle_tray_command(QtThreadHandle(&controller), bridge::app::TrayCommand::ToggleShelf);
    // The command is queued for the controller's thread, so nothing has changed until the events
    // are run.
    drain_events();
    EXPECT_TRUE(shelf.shelfOpen());
    EXPECT_EQ(notices.count(), 0);
    m_host->app().handle_tray_command(QtThreadHandle(&controller), bridge::app::TrayCommand::ToggleShelf);
    drain_events();
    EXPECT_FALSE(shelf.shelfOpen());
}

TEST_F(ShelfController, ItemActionsSayWhatCouldNotBeDone) {
    AppController controller(DesktopContext::of(*m_host));
    shelf::ShelfController shelf(DesktopContext::of(*m_host));
    drain_events();
    QSignalSpy notices(&controller, &AppController::toast);
    shelf.dropToShelf({QStringLiteral("/tmp")}, QString());
    // A clip card made from the PC's own clipboard carries an empty id, so a blank id means that
    // the text is already where a copy would put it.
    shelf.activateShelfItem(QStringLiteral("clip"), QStringLiteral("copy"), QStringLiteral("  "));
    shelf.activateShelfItem(QStringLiteral("file"), QStringLiteral("reveal"), QStringLiteral("/no/such/file"));
    drain_events();
    // Fatal on purpose: the lines below read notices 0 to 2, and the spy must hold that many.
    ASSERT_EQ(notices.count(), 3);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("No phone is paired yet."));
    EXPECT_EQ(notices.at(1).at(0).toString(), QStringLiteral("Already on clipboard."));
    EXPECT_EQ(notices.at(2).at(0).toString(), QStringLiteral("That file is no longer in its saved location."));
}

/// The controller on a core host running a PC node, with a phone-role node that receives files.
class ShelfWithPhone : public testing::Test {
protected:
    void SetUp() override {
        application();
        auto host = bridge::app::linked(core_host::CoreHost::create(m_dir.path() / "host"));
        ASSERT_TRUE(host) << host.error();
        m_host = std::move(*host);
        ts::TestNodeOptions pc;
        // Switched on for both nodes, since one has to send the file and the other has to receive
        // it.
        pc.file_transfer = true;
        ts::TestNodeOptions phone;
        phone.file_transfer = true;
        // Both nodes are built on the host's runtime, which ties their lifetime to it; TearDown
        // depends on this.
        auto nodes = ts::paired_pc_and_phone(m_host->runtime(), pc, phone);
        ASSERT_TRUE(nodes) << nodes.error();
        m_nodes = std::move(*nodes);
        m_host->adopt(m_nodes.pc->handle(),
            {m_nodes.pc->events(), m_nodes.pc->clipboard(), &m_nodes.pc->clock(), m_nodes.pc->catch_up(),
             m_nodes.pc->pairing(), m_nodes.pc->records()});
        m_nodes.phone->node().start();
        m_nodes.pc->node().start();
    }
    void TearDown() override {
        // The nodes run on the host's runtime: they go first.
        m_nodes.phone.reset();
        // gtest calls TearDown even when SetUp stopped at an assertion, and resetting an empty
        // pointer does nothing, so a half-built fixture comes apart the same way.
        m_nodes.pc.reset();
        m_host.reset();
    }
    // Looks in the phone node's own data folder, so a file found here has really crossed the link
    // and is not the PC's copy.
    [[nodiscard]] fs::path phone_received() const {
        return m_nodes.phone->node().store().data_dir() / "received" / "Vellumtide";
    }

    TempDir m_dir;
    std::unique_ptr<core_host::CoreHost> m_host;
    ts::PcAndPhone m_nodes;
};

TEST_F(ShelfWithPhone, ADroppedFileUrlIsSentToThePhoneAsThatFile) {
    AppController controller(DesktopContext::of(*m_host));
    shelf::ShelfController shelf(DesktopContext::of(*m_host));
    controller.useShelf(&shelf);
    // The link comes up some time after the nodes start, and the drop needs a connected phone to
    // send to.
    ASSERT_TRUE(process_until([&] {
        const auto phone = shelf::shelf_phone(m_host.get(), 0);
        return phone && phone->connected;
    }));
    // The space in the name has to survive the way from path to URL, back to a path, and on to the
    // phone.
    const fs::path file = m_dir.path() / "out" / "boarding pass.pdf";
    write(file, "a boarding pass", fs::file_time_type::clock::now());
    QSignalSpy notices(&controller, &AppController::toast);

    const QString url = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
    // A blank entry and plain words surround the file's URL, and text is passed as well; the file
    // must still be picked out and sent.
    shelf.dropToShelf({QStringLiteral("  "), url, QStringLiteral("plain words")}, QStringLiteral("ignored"));
    ASSERT_TRUE(process_until([&] {
        std::error_code ec;
        // The overload with an error code returns false while the folder is not there yet, where
        // the other one could throw in the middle of the wait.
        return fs::exists(phone_received() / "boarding pass.pdf", ec);
    })) << (notices.isEmpty() ? "no notice" : notices.last().at(0).toString().toStdString());
    std::ifstream in(phone_received() / "boarding pass.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a boarding pass");
    // Checked before the first notice is read, because at(0) needs an entry.
    ASSERT_GE(notices.count(), 1);
    EXPECT_TRUE(notices.at(0).at(0).toString().startsWith(QStringLiteral("Sending to "))) << notices.at(0).at(0).toString().toStdString();
}

TEST_F(ShelfWithPhone, TheClipCardsCopyPutsTheClipOnThePcClipboardAsWhatItIs) {
    auto key = platform::windows::UserKeyProtector::open(m_dir.path() / "key");
    ASSERT_TRUE(key.has_value());
    // The store asked for below belongs to this history, so it is installed before anything is
    // added or a controller is made.
    core::clipboard::install_clipboard_history(m_nodes.pc->node().shared_from_this(), m_nodes.pc->records(),
                                          *m_nodes.pc->clipboard(), m_dir.path() / "history", *key);
    const auto store = m_nodes.pc->clipboard()->store();
    ASSERT_NE(store, nullptr);
    QImage picture(24, 16, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 120, 200, 255));
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer has to be open before the picture is saved into it, and && keeps that order.
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    const auto image = store->add_image(
        "image/png", std::span(reinterpret_cast<const std::uint8_t*>(png.constData()), static_cast<std::size_t>(png.size())),
        "Test Phone", true);
    const auto text = store->add_text("a clip of text", "Test Phone", true);
    ASSERT_TRUE(image && text);

    AppController controller(DesktopContext::of(*m_host));
    shelf::ShelfController shelf(DesktopContext::of(*m_host));
    controller.useShelf(&shelf);
    QSignalSpy notices(&controller, &AppController::toast);
    QClipboard* board = QGuiApplication::clipboard();
    const auto copy = [&](const std::string& id) {
        // The notice arrives later through the event loop. Comparing with the count from before
        // tells this copy's notice from that of an earlier one with the same words.
        const auto before = notices.count();
        shelf.activateShelfItem(QStringLiteral("clip"), QStringLiteral("copy"), QString::fromStdString(id));
        ASSERT_TRUE(process_until([&] { return notices.count() > before; }));
        EXPECT_EQ(notices.last().at(0).toString(), QStringLiteral("Copied to clipboard"));
    };
    // An ASSERT inside the lambda leaves only the lambda, so this wrapper is what stops the test
    // when a copy fails.
    ASSERT_NO_FATAL_FAILURE(copy(image->id));
    ASSERT_NE(board->mimeData(), nullptr);
    // Compares the encoded bytes and not just the picture: the clipboard must carry the PNG
    // exactly as it was stored.
    EXPECT_EQ(board->mimeData()->data(QStringLiteral("image/png")), png);
    ASSERT_NO_FATAL_FAILURE(copy(text->id));
    EXPECT_EQ(board->text(), QStringLiteral("a clip of text"));
    // Sending a clip gone from the history says that it is gone.
    const auto sent_before = notices.count();
    // The id has the form of a clip's id but was never added to the store, which stands in for one
    // that has been removed.
    shelf.sendClipboardHistory(QString::fromStdString(m_nodes.phone->id().to_string()), QStringLiteral("clip_99999998"));
    ASSERT_TRUE(process_until([&] { return notices.count() > sent_before; }));
    EXPECT_EQ(notices.last().at(0).toString(), QStringLiteral("That clip is no longer in clipboard history."));
    // A clip gone from the history says so, and the clipboard keeps what it held.
    const auto gone_before = notices.count();
    shelf.activateShelfItem(QStringLiteral("clip"), QStringLiteral("copy"), QStringLiteral("clip_99999999"));
    ASSERT_TRUE(process_until([&] { return notices.count() > gone_before; }));
    // Only the success message is ruled out here. The check after it shows that the failed copy
    // did not clear the board.
    EXPECT_NE(notices.last().at(0).toString(), QStringLiteral("Copied to clipboard"));
    EXPECT_EQ(board->text(), QStringLiteral("a clip of text"));
}

TEST_F(ShelfWithPhone, TheHistoryGivesTheInterfaceTheBeginningOfALongClip) {
    auto key = platform::windows::UserKeyProtector::open(m_dir.path() / "key");
    ASSERT_TRUE(key.has_value());
    core::clipboard::install_clipboard_history(m_nodes.pc->node().shared_from_this(), m_nodes.pc->records(),
                                          *m_nodes.pc->clipboard(), m_dir.path() / "history", *key);
    const auto store = m_nodes.pc->clipboard()->store();
    ASSERT_NE(store, nullptr);
    // A clip of half a megabyte whose 1,000th unit starts a character of two units, and a short one.
    const std::string long_clip = std::string(999, 'a') + "\xF0\x9F\x98\x80" + std::string(500'000, 'b');
    // Added first so that it becomes the second row, since the history lists the newest clip
    // first.
    ASSERT_TRUE(store->add_text(long_clip, "Test Phone", true));
    ASSERT_TRUE(store->add_text("short clip", "Test Phone", true));

    clipboard::ClipboardController controller(DesktopContext::of(*m_host));
    // The history is read off the GUI thread: its rows come with the change signal.
    QSignalSpy rows(&controller, &clipboard::ClipboardController::clipboardHistoryChanged);
    (void)controller.clipboardHistory();
    // The signal may already have come, and wait() notices only a later one, so the count is
    // looked at first.
    ASSERT_TRUE(rows.count() > 0 || rows.wait(10'000)) << "the history's rows never came";
    const auto listed = controller.clipboardHistory();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].toMap()["text"].toString(), QStringLiteral("short clip"));
    EXPECT_EQ(listed[1].toMap()["text"].toString(), QString(999, u'a') + QChar(0x2026))
        << "cut before the character it would split";
    // The whole clip stays for copying.
    const auto kept = store->entry(listed[1].toMap()["id"].toString().toStdString());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->text, long_clip);
}

TEST_F(ShelfWithPhone, TheClipNamesTheDeviceItCameFromAndAnImageClipGetsItsPreviewOnceMade) {
    auto key = platform::windows::UserKeyProtector::open(m_dir.path() / "key");
    ASSERT_TRUE(key.has_value());
    core::clipboard::install_clipboard_history(m_nodes.pc->node().shared_from_this(), m_nodes.pc->records(),
                                          *m_nodes.pc->clipboard(), m_dir.path() / "history", *key);
    const auto store = m_nodes.pc->clipboard()->store();
    ASSERT_NE(store, nullptr);
    shelf::ShelfSources sources;
    sources.host = m_host.get();
    sources.received_dir = m_dir.path() / "none";
    // Builds the items afresh on each call, so each use sees the history and the previews as they
    // are at that moment.
    const auto clip = [&] { return json::parse(shelf::shelf_items_json(0, sources))["currentClip"]; };

    ASSERT_TRUE(store->add_text("a clip of text", "Test Phone", true));
    // The host reaches its node a moment after it starts; until then the shelf shows this PC's clipboard.
    ASSERT_TRUE(process_until([&] { return clip()["deviceName"] == "Test Phone"; })) << clip().dump();
    EXPECT_EQ(clip()["imageDataUrl"], "") << "a text clip has no preview";

    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(qRgba(200, 20, 160, 255));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    const auto image = store->add_image(
        "image/png", std::span(reinterpret_cast<const std::uint8_t*>(png.constData()), static_cast<std::size_t>(png.size())),
        "Desk Phone", true);
    ASSERT_TRUE(image);
    // The image was added after the text, so it is now the current clip, and its kind and sender
    // show at once while the preview may still be empty.
    EXPECT_EQ(clip()["kind"], "image");
    EXPECT_EQ(clip()["deviceName"], "Desk Phone");
    // The first build asks the loader; a later one shows the preview it made.
    std::string preview;
    ASSERT_TRUE(process_until([&] {
        preview = clip()["imageDataUrl"].get<std::string>();
        return !preview.empty();
    })) << "the shelf never got the image clip's preview";
    ASSERT_TRUE(preview.starts_with("data:image/png;base64,")) << preview.substr(0, 40);
    QImage shown;
    // The prefix "data:image/png;base64," is 22 characters long, so the encoded picture starts at
    // position 22.
    ASSERT_TRUE(shown.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(preview.substr(22))), "PNG"));
    // At 64 by 48 the preview keeps the picture's own size.
    EXPECT_EQ(shown.size(), QSize(64, 48));
    // The picture has one colour throughout and PNG loses nothing, so one pixel can be compared
    // exactly.
    EXPECT_EQ(shown.pixel(10, 10), qRgba(200, 20, 160, 255));
}

TEST_F(ShelfWithPhone, RecentFilesAreWhatCameInWhereItWasSavedAndNeverWhatWasSentOut) {
    AppController controller(DesktopContext::of(*m_host));
    shelf::ShelfController shelf(DesktopContext::of(*m_host));
    controller.useShelf(&shelf);
    ASSERT_TRUE(process_until([&] {
        const auto phone = shelf::shelf_phone(m_host.get(), 0);
        return phone && phone->connected;
    }));
    // Sent out: a file of this PC, recorded in the timeline once the phone has it.
    const fs::path sent = m_dir.path() / "out" / "sent.pdf";
    write(sent, "went to the phone", fs::file_time_type::clock::now());
    shelf.dropToShelf({QUrl::fromLocalFile(QString::fromStdString(sent.string())).toString()}, QString());
    auto& store = m_nodes.pc->node().store();
    // Without this wait the list could be built before the send is on record, and the missing sent
    // file would prove nothing.
    ASSERT_TRUE(process_until([&] {
        const auto page = store.timeline_page(core::store::TimelineQuery{});
        return page && !page->empty();
    })) << "the send was never recorded";

    // Came in: saved under a new name beside an older file of the name the phone gave.
    shelf::ShelfSources sources;
    sources.host = m_host.get();
    sources.received_dir = m_dir.path() / "received";
    const auto now = fs::file_time_type::clock::now();
    // An hour older than the new one, so the order of the two is never in doubt.
    write(sources.received_dir / "report.pdf", "an older report", now - 1h);
    write(sources.received_dir / "report (1).pdf", "the new report", now);
    {
        auto& shared = m_host->shared();
        // The block ends the lock before the items are built below; only the change to the shared
        // state is made under it.
        std::lock_guard lock(shared.state_mutex);
        state::TransferEntry entry;
        entry.transfer.id = "in-1";
        entry.transfer.device = m_nodes.phone->id();
        entry.transfer.incoming = true;
        entry.transfer.state = state::TransferSnapshot::State::Done;
        // The phone's name for the file differs from the name it was saved under. Going by this
        // name would find the older report, so the list has to use saved_path.
        entry.transfer.names = {"report.pdf"};
        entry.transfer.saved_path = (sources.received_dir / "report (1).pdf").string();
        shared.state.transfers.push_back(entry);
    }
    const json items = json::parse(shelf::shelf_items_json(0, sources));
    std::vector<std::string> paths;
    for (const auto& file : items["recentFiles"]) paths.push_back(file["path"]);
    // The new report is known both from the transfer and from the folder but may appear only once.
    // The older one comes from the folder alone, and the sent file is absent although the timeline
    // has a record of it.
    EXPECT_EQ(paths, (std::vector<std::string>{(sources.received_dir / "report (1).pdf").string(),
                                               (sources.received_dir / "report.pdf").string()}));
}

}  // namespace
}  // namespace vellumtide::desktop::qt
