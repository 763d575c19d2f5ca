/*
 * Exercises sending against a real store in a temporary folder: expanding picked paths into items,
 * queueing a send, preparing requested photos, and checking and opening queued files at delivery.
 * Most tests share a fixture that opens the store, saves one paired phone and then builds a host
 * that logs its callbacks. A send is judged from both sides, by the rows it leaves in the store
 * and by the exact order of the logged callbacks. Items built by the fixture exist on disk from
 * the start, so a test that needs a missing, changed or swapped file has to arrange that itself.
 */
#include "vellumtide/core/transfer/send.hpp"

#include "transfer/recording_events.hpp"
#include "transfer/temp_folder.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/transfer/files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::core::transfer {
namespace {

namespace fs = std::filesystem;
using protocol::DeviceId;
using testing::read_file;
using testing::RecordingEvents;
using testing::TempFolder;
using testing::write_file;

// Fills the whole id with one byte, so different seeds give different ids. The fixture pairs
// device(7); device(9) serves as a peer the store has no record of.
DeviceId device(std::uint8_t seed) {
    DeviceId::Bytes bytes{};
    bytes.fill(seed);
    return DeviceId(bytes);
}

// Takes the expected digest from the external b3sum tool, so the hashes under test are compared
// with a separate program. Returns an empty string if the pipe can't be opened.
std::string b3sum_of(const fs::path& path) {
    const std::string command = "b3sum --no-names '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::array<char, 128> out{};
    std::string text;
    while (std::fgets(out.data(), out.size(), pipe) != nullptr) text += out.data();
    // pclose waits for the command and returns its status, so a missing tool shows up here and not
    // just as a puzzling digest mismatch. It is EXPECT because ASSERT can't be used in a function
    // that returns a value.
    EXPECT_EQ(::pclose(pipe), 0) << "b3sum must be installed (scripts/setup)";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Joins folder and name, so folder "Pick/m" with name "x.txt" becomes "Pick/m/x.txt" and a loose
// file stays a bare name. Item order is kept, since the order is part of what gets compared.
std::vector<std::string> relative(const std::vector<SendItem>& items) {
    std::vector<std::string> out;
    for (const SendItem& item : items) out.push_back((item.folder ? *item.folder + "/" : "") + item.name);
    return out;
}

// --- expanding picked paths -------------------------------------------------------------------------

TEST(ExpandPaths, WalksFoldersInByteOrderAndSkipsLinksAndEmptyFolders) {
    TempFolder root;
    const fs::path pick = root.path() / "Pick";
    // "Z.txt" tells byte order from alphabetical order: 'Z' is 0x5A and 'a' is 0x61, so it must
    // come first, where an order that ignores case would put it last.
    for (const char* name : {"b.txt", "Z.txt", "a.txt", "m/x.txt"}) write_file(pick / name, name);
    fs::create_directories(pick / "e");
    // Links are tried in three places: to a file and to a folder inside the walk, and below as a
    // path picked directly. Following any of them would list a target twice.
    fs::create_symlink(pick / "a.txt", pick / "link");
    fs::create_directory_symlink(pick / "m", pick / "mlink");
    write_file(root.path() / "loose.pdf", "pdf");
    fs::create_symlink(root.path() / "loose.pdf", root.path() / "picked-link");

    const std::vector<fs::path> picked{pick, root.path() / "picked-link", root.path() / "loose.pdf"};
    auto items = expand_paths(picked);
    ASSERT_TRUE(items) << items.error();
    // "loose.pdf" appears once although the picks reach it twice, because the picked link yields
    // nothing and the file itself yields the item.
    EXPECT_EQ(relative(*items),
              (std::vector<std::string>{"Pick/Z.txt", "Pick/a.txt", "Pick/b.txt", "Pick/m/x.txt", "loose.pdf"}));
    EXPECT_EQ(items->back().path, root.path() / "loose.pdf");
    EXPECT_EQ(items->at(3).path, pick / "m" / "x.txt");
}

TEST(ExpandPaths, AllowsThirtyTwoFolderNamesAndRefusesAFolderDeeper) {
    TempFolder root;
    fs::path deepest = root.path() / "Top";
    // "Top" plus 31 levels of "d" makes 32 folder names, the deepest chain allowed. Joined into
    // one string they hold 31 slashes, which is the count checked below.
    for (int level = 0; level < 31; ++level) deepest /= "d";
    write_file(deepest / "f.txt", "x");
    const std::vector<fs::path> picked{root.path() / "Top"};
    auto items = expand_paths(picked);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(std::count(items->front().folder->begin(), items->front().folder->end(), '/'), 31);

    // This 33rd folder contains no file, yet the whole expansion is refused. The depth limit
    // therefore applies to folders as they are walked, not just to files that were found.
    fs::create_directories(deepest / "empty-but-too-deep");
    EXPECT_EQ(expand_paths(picked), std::unexpected(RequestError::too_large()));
}

TEST(ExpandPaths, StopsBeyondFiveThousandItemsAndReportsAMissingPath) {
    TempFolder root;
    // Zero-length files still count as items. Exactly 5000 of them pass, and the single file added
    // afterwards turns the result into an error, not a shortened list.
    for (int i = 0; i < 5000; ++i) write_file(root.path() / "many" / std::to_string(i), "");
    const std::vector<fs::path> picked{root.path() / "many"};
    ASSERT_EQ(expand_paths(picked).value().size(), 5000u);
    write_file(root.path() / "many" / "one-more", "");
    EXPECT_EQ(expand_paths(picked), std::unexpected(RequestError::too_large()));

    const std::vector<fs::path> missing{root.path() / "gone.txt"};
    auto failed = expand_paths(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), RequestError::Kind::Io);
}

// --- a user's send into the queue, against a real store ---------------------------------------------

class RecordingHost final : public SendHost {
public:
    // Passing *this before the host is fully built is fine here, because the Events constructor
    // just stores the reference and calls nothing on it.
    explicit RecordingHost(store::Store& store) : m_store(store), m_events(*this) {}
    store::Store& store() override { return m_store; }
    void register_outgoing_transfer(const DeviceId& peer, std::string_view id,
                                    platform::runtime::CancellationToken) override {
        calls.push_back("register " + std::string(id));
        registered_peer = peer;
    }
    TransferEvents& events() override { return m_events; }
    void wake_send_queue() override { calls.push_back("wake"); }
    // A fixed clock keeps results independent of when the tests run.
    std::int64_t now_ms() override { return 1'800'000'000'000; }

    std::vector<std::string> calls;
    std::optional<DeviceId> registered_peer;
    // Holds copies of the reported transfers, so a test can inspect them after the send has
    // returned.
    std::vector<Transfer> updates;

private:
    class Events final : public TransferEvents {
    public:
        explicit Events(RecordingHost& host) : m_host(host) {}
        void transfer_updated(const Transfer& transfer) override {
            m_host.calls.push_back("transfer " + transfer.id);
            m_host.updates.push_back(transfer);
        }
        void send_queue_changed() override { m_host.calls.push_back("queue"); }
        // Progress isn't logged, so an empty or matching call list says nothing about progress
        // reports.
        void set_send_progress(std::string_view, std::uint64_t, std::uint32_t) override {}

    private:
        RecordingHost& m_host;
    };
    store::Store& m_store;
    Events m_events;
};

class SendEntry : public ::testing::Test {
public:
    // The order matters: the folder must exist before the store opens in it, the peer must be
    // saved before a send to it can be accepted, and the host needs a live store to refer to. A
    // failed ASSERT here makes the test body be skipped.
    void SetUp() override {
        fs::create_directories(root.path() / "data");
        auto opened = store::Store::open(root.path() / "data");
        ASSERT_TRUE(opened) << opened.error();
        store.emplace(std::move(*opened));
        protocol::DeviceInfo info;
        info.name = "Pixel";
        info.kind = protocol::DeviceKind::Phone;
        info.os = "android";
        info.os_ver = "15";
        ASSERT_TRUE(store->save_peer(phone, info, 1));
        // Built in place because the host's event sink refers back to the host; a copied host
        // would have a sink that still logs into the original.
        host.emplace(*store);
    }

    // Writes below "files", apart from the store's "data" folder. The default content is 7 bytes
    // long, which is where the sizes of 7 in the expected values come from.
    fs::path file(const std::string& relative, std::string_view content = "content") {
        write_file(root.path() / "files" / relative, content);
        return root.path() / "files" / relative;
    }
    // The folder isn't derived from the path: item("DCIM/one.jpg") is a loose file named
    // "one.jpg", while item("Trip/x.jpg", "Trip") lies in a folder. Calling this also creates the
    // file.
    SendItem item(const std::string& relative, std::optional<std::string> folder = std::nullopt) {
        return SendItem{fs::path(relative).filename().string(), std::move(folder), file(relative)};
    }
    std::vector<store::QueuedSendInfo> rows() { return store->send_queue_items().value(); }

    // Members are destroyed in reverse order, so the host goes before the store it refers to, and
    // the store before the folder it was opened in. Keep this order when adding members.
    TempFolder root;
    // Shares its name with the namespace. "store::" still reaches the namespace, because a name
    // before "::" is looked up without regard to variables.
    std::optional<store::Store> store;
    std::optional<RecordingHost> host;
    const DeviceId phone = device(7);
};

TEST_F(SendEntry, QueuesOneRowRegistersAnnouncesAndWakesInThatOrder) {
    std::vector<SendItem> items{item("a.txt"), item("Trip/x.jpg", "Trip"), item("b.txt"),
                                item("Trip/day1/y.jpg", "Trip/day1")};
    auto id = send_items(*host, phone, items, false);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(id->size(), 24u);
    // Comparing the whole list also catches an extra or repeated callback, not just a wrong order.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"register " + *id, "queue", "transfer " + *id, "wake"}));
    EXPECT_EQ(host->registered_peer, phone);

    const Transfer& record = host->updates.at(0);
    // There is one entry per item, in item order and without merging repeats. A file in a folder
    // appears as its top folder, so "Trip/day1" also becomes "Trip".
    EXPECT_EQ(record.names, (std::vector<std::string>{"a.txt", "Trip", "b.txt", "Trip"}));
    EXPECT_EQ(record.files_total, 4u);
    EXPECT_EQ(record.bytes_total, 4 * std::string("content").size());
    EXPECT_EQ(record.state, TransferState::of(TransferState::Kind::Waiting));
    EXPECT_FALSE(record.incoming);

    auto row = store->queued_send(*id).value().value();
    EXPECT_EQ(row.info.peer, phone);
    // Two of the four files are loose, but having some in a folder makes the whole send a folder
    // payload that carries all four.
    auto* folder = std::get_if<store::FolderPayload>(&row.payload);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->root_name, "Trip");
    ASSERT_EQ(folder->files.size(), 4u);
    struct stat info {};
    // The expected time is read from the file after the send, which works because nothing touches
    // the file in between.
    ASSERT_EQ(::stat(items[1].path.c_str(), &info), 0);
    EXPECT_EQ(folder->files[1], (store::QueuedFileSpec{items[1].path, "x.jpg", "Trip", 7, mtime_ms(info), false}));
}

// Separates what the caller asked for from what results: open_on_arrival is the request, opens is
// what the transfer record must say. They differ in the cases where a handoff falls back to an
// ordinary send.
struct KindCase {
    std::string name;
    std::vector<std::pair<std::string, std::optional<std::string>>> files;  // relative path, folder
    bool open_on_arrival;
    store::QueueKind kind;
    bool opens;
};

// SendEntry already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SendKinds : public SendEntry, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SendKinds, ChoosesThePayload) {
    std::vector<SendItem> items;
    for (const auto& [relative, folder] : GetParam().files) items.push_back(item(relative, folder));
    auto id = send_items(*host, phone, items, GetParam().open_on_arrival);
    ASSERT_TRUE(id) << id.error();
    auto queued = rows();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].kind, GetParam().kind);
    EXPECT_EQ(host->updates.at(0).open_on_arrival, GetParam().opens);
}

// The handoff that succeeds has one loose file of a known kind. Each fallback case breaks one of
// those conditions, and the send still goes through as Files or Folder with opening turned off.
// The second case shows that a PDF alone isn't enough without the request.
INSTANTIATE_TEST_SUITE_P(
    Payloads, SendKinds,
    ::testing::Values(
        KindCase{"handoff_document", {{"report.pdf", std::nullopt}}, true, store::QueueKind::HandoffDocument, true},
        KindCase{"same_file_plainly", {{"report.pdf", std::nullopt}}, false, store::QueueKind::Files, false},
        KindCase{"handoff_of_a_file_in_a_folder", {{"Pics/a.png", "Pics"}}, true, store::QueueKind::Folder, false},
        KindCase{"handoff_of_two_files",
                 {{"a.pdf", std::nullopt}, {"b.pdf", std::nullopt}},
                 true,
                 store::QueueKind::Files,
                 false},
        KindCase{"handoff_of_an_unknown_kind", {{"tool.exe", std::nullopt}}, true, store::QueueKind::Files, false}),
    [](const auto& info) { return info.param.name; });

// With folder_send set, a folder payload is requested even when no file lies in a folder.
struct FolderNameCase {
    std::string name;
    std::vector<std::pair<std::string, std::optional<std::string>>> files;  // relative path, folder
    bool folder_send;
    std::string root;
};

class FolderNames : public SendEntry, public ::testing::WithParamInterface<FolderNameCase> {};

// A folder send is named by the first folder any of its files lies in, cut to its top folder.
TEST_P(FolderNames, NameTheFolderSend) {
    std::vector<SendItem> items;
    for (const auto& [relative, folder] : GetParam().files) items.push_back(item(relative, folder));
    auto id = send_items(*host, phone, items, SendOptions{.folder = GetParam().folder_send});
    ASSERT_TRUE(id) << id.error();
    auto row = store->queued_send(*id).value().value();
    auto* folder = std::get_if<store::FolderPayload>(&row.payload);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->root_name, GetParam().root);
}

// In the first case "a.txt" has no folder and is passed over, "Photos/2024" is cut to "Photos",
// and the later "Other" has no effect. With no folder to take a name from, the root falls back to
// "Folder".
INSTANTIATE_TEST_SUITE_P(
    Roots, FolderNames,
    ::testing::Values(
        FolderNameCase{"top_of_the_first_nested_folder",
                       {{"a.txt", std::nullopt}, {"Photos/2024/a.jpg", "Photos/2024"}, {"Other/b.jpg", "Other"}},
                       false,
                       "Photos"},
        FolderNameCase{"loose_files_sent_as_a_folder", {{"a.txt", std::nullopt}, {"b.txt", std::nullopt}}, true,
                       "Folder"}),
    [](const auto& info) { return info.param.name; });

// A recording is one loose file: none, two, or one in a folder is refused before anything is queued.
TEST_F(SendEntry, ARecordingIsOneLooseFile) {
    // The files behind these items really exist, so the refusals come from the number and
    // placement of the items and not from a failed open.
    const std::vector<std::vector<SendItem>> refused{{}, {item("a.m4a"), item("b.m4a")}, {item("Voice/c.m4a", "Voice")}};
    for (const auto& items : refused) {
        EXPECT_EQ(send_items(*host, phone, items, SendOptions{.recording = true}),
                  std::unexpected(RequestError::protocol("send between 1 and 5000 files")))
            << items.size() << " files";
    }
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(host->calls.empty());
    auto id = send_items(*host, phone, {item("voice.m4a")}, SendOptions{.recording = true});
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(rows().at(0).kind, store::QueueKind::Recording);
}

// The arrange step may change the fixture, the items or the target just before the send. For an Io
// error just the kind of the expected value is compared, so its message text doesn't matter.
struct RefusalCase {
    std::string name;
    std::function<void(SendEntry&, std::vector<SendItem>&, DeviceId&)> arrange;
    RequestError expected;
};

class SendRefusals : public SendEntry, public ::testing::WithParamInterface<RefusalCase> {};

// Whatever refuses a send leaves nothing behind: no row, no live transfer, no event.
TEST_P(SendRefusals, LeaveNothingBehind) {
    std::vector<SendItem> items{item("a.txt")};
    DeviceId target = phone;
    GetParam().arrange(*this, items, target);
    // Counted after arranging, since the full-queue case puts 200 rows in the store itself.
    // Comparing with zero would fail there.
    const auto rows_before = rows().size();
    auto id = send_items(*host, target, items, false);
    ASSERT_FALSE(id);
    if (GetParam().expected.kind() == RequestError::Kind::Io) {
        EXPECT_EQ(id.error().kind(), RequestError::Kind::Io);
    } else {
        EXPECT_EQ(id.error(), GetParam().expected);
    }
    EXPECT_EQ(rows().size(), rows_before);
    // The arrange steps write to the store directly and bypass the host, so anything logged here
    // would come from the refused send.
    EXPECT_TRUE(host->calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendRefusals,
    ::testing::Values(
        RefusalCase{"no_items", [](auto&, auto& items, auto&) { items.clear(); },
                    RequestError::protocol("send between 1 and 5000 files")},
        RefusalCase{"five_thousand_and_one",
                    [](auto&, auto& items, auto&) {
                        const SendItem first = items.front();
                        // One more than the limit. The copies all name the same existing file, so
                        // the count is the one thing wrong with them.
                        items.resize(5001, first);
                    },
                    RequestError::protocol("send between 1 and 5000 files")},
        RefusalCase{"not_paired", [](auto&, auto&, auto& target) { target = device(9); }, RequestError::not_paired()},
        RefusalCase{"files_toggle_off",
                    [](auto& t, auto&, auto& target) { ASSERT_TRUE(t.store->set_peer_toggle(target, "files", false)); },
                    RequestError::denied()},
        RefusalCase{"bad_folder", [](auto&, auto& items, auto&) { items.front().folder = "A//B"; },
                    RequestError::protocol("invalid folder name")},
        RefusalCase{"file_gone", [](auto&, auto& items, auto&) { fs::remove(items.front().path); },
                    RequestError::io("")},
        RefusalCase{"offer_over_one_frame",
                    [](auto&, auto& items, auto&) {
                        // Each name is valid; 5000 of them with their sizes and digests overflow one frame.
                        const SendItem first = items.front();
                        // 5000 is still an allowed count, so the send gets past that check. The
                        // names alone then take more than 5000 × 200 = 1,000,000 bytes.
                        items.resize(5000, first);
                        for (std::size_t i = 0; i < items.size(); ++i)
                            items[i].name = std::to_string(i) + std::string(200, 'n');
                    },
                    RequestError::too_large()},
        RefusalCase{
            "queue_full",
            [](auto& t, auto&, auto& target) {
                const fs::path small = t.file("small.txt", "s");
                // Fills the queue through the store, without going through send_items. Counting
                // from 1000 keeps the ids distinct and equally long: 9 + 4 + 8 = 21 characters.
                for (int i = 0; i < 200; ++i) {
                    store::QueuedFileSpec spec{small, "small.txt", std::nullopt, 1, 0, false};
                    const std::string id = "queuedrow" + std::to_string(1000 + i) + "abcdefgh";
                    // A failing ASSERT leaves just this lambda; the test body would carry on with
                    // a partly filled queue.
                    ASSERT_TRUE(t.store->enqueue_send(id, target, store::FilesPayload{{spec}}, std::nullopt, 1));
                }
            },
            RequestError::other("Queue is full (200 items waiting). Send or clear existing queued items first.")}),
    [](const auto& info) { return info.param.name; });

// A pipe picked by the user would hold a plain open until something writes to it: the send must refuse it as an
// unreadable item at once. Bounded so a blocked open fails the test instead of hanging the run.
TEST_F(SendEntry, PickedPipeIsRefusedWithoutWaitingForAWriter) {
    const fs::path pipe = root.path() / "files" / "pipe";
    fs::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The readable file comes first, so the refusal at the second item must also leave nothing
    // queued for the first.
    std::vector<SendItem> items{item("a.txt"), SendItem{"pipe", std::nullopt, pipe}};
    // The result travels through a promise so that the main thread can wait with a time limit,
    // which a plain join doesn't offer.
    std::promise<std::expected<std::string, RequestError>> done;
    auto result = done.get_future();
    std::thread sending([&] { done.set_value(send_items(*host, phone, items, false)); });
    const bool returned = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Opening a pipe for reading blocks until a writer appears. A non-blocking open for writing
    // succeeds if a reader is waiting and fails at once if none is, so this rescue can't hang.
    // Closing it again gives the reader end of file.
    if (!returned) {
        // Releases the blocked open so the thread can be joined.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    // Must run on every path: destroying a thread that is still joinable ends the process, and the
    // thread uses local variables by reference.
    sending.join();
    EXPECT_TRUE(returned) << "send_items blocked on a pipe";
    auto id = result.get();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), RequestError::Kind::Io);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(host->calls.empty());
}

// --- requested photos -------------------------------------------------------------------------------

TEST_F(SendEntry, RequestedPhotosAreHashedAndKeptOpen) {
    std::vector<SendItem> items{item("DCIM/one.jpg"), item("DCIM/two.jpg"),
                                item("Camera/2024/three.jpg", "Camera/2024")};
    // Replaces the 7 bytes written by item(), so the total expected below is 300,000 + 2 × 7 =
    // 300,014. The digest has to be taken after this write and before the file is removed.
    write_file(items[0].path, std::string(300'000, 'p'));
    const std::string digest = b3sum_of(items[0].path);
    auto prepared = prepare_requested_photos(*store, phone, items);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->id.size(), 24u);
    EXPECT_EQ(prepared->record.id, prepared->id);
    EXPECT_EQ(prepared->record.bytes_total, 300'000u + 2 * 7);
    ASSERT_EQ(prepared->prepared.files.size(), 3u);
    EXPECT_EQ(prepared->prepared.files[0].blake3, digest);
    EXPECT_EQ(prepared->prepared.detail, "Folder · 3 files");
    // One path per line: loose files by their full path, and files in a folder by their top
    // folder, hence "Camera" and not "Camera/2024".
    EXPECT_EQ(prepared->prepared.target, items[0].path.string() + "\n" + items[1].path.string() + "\n" +
                                             (root.path() / "files" / "Camera").string());

    // The open handle outlives the file's name, as the attempts read through it.
    fs::remove(items[0].path);
    std::array<char, 4> head{};
    // pread takes an explicit offset, so the check doesn't depend on where hashing left the file
    // position. The four bytes have no terminator, which is why the string below is given a
    // length.
    EXPECT_EQ(::pread(prepared->prepared.files[0].file->get(), head.data(), head.size(), 0), 4);
    EXPECT_EQ(std::string(head.data(), 4), "pppp");
}

TEST_F(SendEntry, RequestedPhotosRefusals) {
    EXPECT_EQ(prepare_requested_photos(*store, device(9), {item("a.jpg")}),
              std::unexpected(RequestError::not_paired()));
    std::vector<SendItem> many(5001, item("a.jpg"));
    EXPECT_EQ(prepare_requested_photos(*store, phone, many),
              std::unexpected(RequestError::protocol("send between 1 and 5000 files")));
    SendItem gone = item("gone.jpg");
    fs::remove(gone.path);
    auto failed = prepare_requested_photos(*store, phone, {item("a.jpg"), gone});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), RequestError::Kind::Io);
    // The toggle stays off in the store for the rest of the test, so this case has to come last;
    // the earlier ones need file sharing on to reach their own refusals.
    ASSERT_TRUE(store->set_peer_toggle(phone, "files", false));
    EXPECT_EQ(prepare_requested_photos(*store, phone, {item("a.jpg")}), std::unexpected(RequestError::denied()));
}

// --- a queued row at delivery -----------------------------------------------------------------------

TEST_F(SendEntry, QueuedFilesAreCheckedAgainstWhatWasQueued) {
    auto id = send_items(*host, phone, {item("a.txt"), item("report.pdf")}, false);
    ASSERT_TRUE(id);
    // The first value() unwraps the store's result and the second the optional row, so a store
    // error or a missing row throws and fails the test.
    auto delivery = queued_delivery(store->queued_send(*id).value().value().payload);
    ASSERT_TRUE(delivery);
    EXPECT_EQ(check_queued_files(*store, phone, *delivery), std::nullopt);

    const fs::path report = root.path() / "files" / "report.pdf";
    // A shift of one millisecond with unchanged content is enough to count as modified. The first
    // file still passes, and the message names the one that changed.
    fs::last_write_time(report, fs::last_write_time(report) + std::chrono::milliseconds(1));
    EXPECT_EQ(check_queued_files(*store, phone, *delivery),
              FailReason::other("File was modified before sending: report.pdf"));
    fs::remove(report);
    EXPECT_EQ(check_queued_files(*store, phone, *delivery),
              FailReason::other("File was deleted before sending: report.pdf"));
    // Opening finds the missing file by itself and gives the same reason as the check, so it
    // doesn't rely on the check having run just before.
    EXPECT_EQ(open_queued_files(*delivery).error(), FailReason::other("File was deleted before sending: report.pdf"));
}

// A queued file swapped for a pipe before delivery: refused at once, never waited on.
TEST_F(SendEntry, AQueuedFileSwappedForAPipeIsRefusedWithoutWaiting) {
    auto id = send_items(*host, phone, {item("a.txt")}, false);
    ASSERT_TRUE(id);
    auto delivery = queued_delivery(store->queued_send(*id).value().value().payload);
    ASSERT_TRUE(delivery);
    const fs::path path = root.path() / "files" / "a.txt";
    // The path stays the same and now names a pipe. Because something still exists there, the
    // expected reason is "modified" and not "deleted".
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::promise<std::expected<PreparedFiles, FailReason>> done;
    auto result = done.get_future();
    std::thread opening([&] { done.set_value(open_queued_files(*delivery)); });
    const bool returned = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // Releases the blocked open so the thread can be joined.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    opening.join();
    EXPECT_TRUE(returned) << "opening the queued files blocked on a pipe";
    auto opened = result.get();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), FailReason::other("File was modified before sending: a.txt"));
}

TEST_F(SendEntry, QueuedRecordingNeedsItsOwnToggle) {
    struct stat info {};
    const fs::path voice = file("voice.m4a");
    ASSERT_EQ(::stat(voice.c_str(), &info), 0);
    // The payload is built by hand, without a queued row. Its size and time must match the file,
    // or the check below would report a modified file before the toggles could be told apart.
    store::RecordingPayload payload{
        store::QueuedFileSpec{voice, "voice.m4a", std::nullopt, 7, mtime_ms(info), false},
        {store::RecordingMarker{1500, "start"}, store::RecordingMarker{9000, std::nullopt}}};
    auto delivery = queued_delivery(payload);
    ASSERT_TRUE(delivery);
    // Turning off "files" must not stop a recording; turning off "recordings" further down does,
    // with a Denied reason.
    ASSERT_TRUE(store->set_peer_toggle(phone, "files", false));
    EXPECT_EQ(check_queued_files(*store, phone, *delivery), std::nullopt);
    ASSERT_TRUE(store->set_peer_toggle(phone, "recordings", false));
    EXPECT_EQ(check_queued_files(*store, phone, *delivery),
              (FailReason{FailReason::Kind::Denied, "File sharing is disabled for this device"}));

    // The final argument is the number of bytes already delivered, which the record must carry
    // over as bytes_done.
    const Transfer record = queued_record(*delivery, "row-id-0123456789ab", phone, 3);
    EXPECT_TRUE(record.recording);
    EXPECT_EQ(record.markers.size(), 2u);
    EXPECT_EQ(record.bytes_done, 3u);
    auto prepared = open_queued_files(*delivery);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->detail, "Voice recording · 2 markers");
}

TEST_F(SendEntry, QueuedFilesOpenWithDigestsAndStagedCopiesNameNoSource) {
    const fs::path doc = file("Docs/report.pdf", std::string(200'000, 'r'));
    const fs::path copy = file("staging/copy.txt", "staged");
    // Mixes a file in a folder with a loose staged copy, marked by the last field. Both specs
    // carry a time of 0 and still open, so this test doesn't cover the comparison of times.
    store::FolderPayload payload{"Docs",
                                 {store::QueuedFileSpec{doc, "report.pdf", "Docs", 200'000, 0, false},
                                  store::QueuedFileSpec{copy, "copy.txt", std::nullopt, 6, 0, true}}};
    auto delivery = queued_delivery(payload);
    ASSERT_TRUE(delivery);
    // The sizes come back in payload order, one per file.
    EXPECT_EQ(queued_sizes(*delivery), (std::vector<std::uint64_t>{200'000, 6}));
    auto prepared = open_queued_files(*delivery);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->files.size(), 2u);
    EXPECT_EQ(prepared->files[0].blake3, b3sum_of(doc));
    EXPECT_EQ(prepared->files[0].folder, "Docs");
    // Just the folder is named: the staged copy adds no line, so its path under "staging" doesn't
    // show up in the target.
    EXPECT_EQ(prepared->target, (root.path() / "files" / "Docs").string());

    store::HandoffDocumentPayload handoff{store::QueuedFileSpec{doc, "report.pdf", std::nullopt, 200'000, 0, false},
                                          std::nullopt};
    auto opened = open_queued_files(queued_delivery(handoff).value());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->detail, "Handoff document");
    // A link has no files to deliver, so there is no delivery to build. Callers must test the
    // result before using it.
    EXPECT_EQ(queued_delivery(store::LinkPayload{"https://example.org", std::nullopt}), std::nullopt);
}

}  // namespace
}  // namespace vellumtide::core::transfer
