#include "core_host/core_host.hpp"
#include "files/send_to.hpp"

#include "built_locale.hpp"
#include "base/os_text.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

namespace vellumtide::desktop::files::send_to {
namespace {

namespace fs = std::filesystem;

protocol::DeviceId id_of(std::uint8_t seed) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(seed);
    return protocol::DeviceId(bytes);
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
}

TEST(SendToEntries, OneEntryPerPhoneStartingTheProgramWithItsIdAndTheFiles) {
    TempDir dir;
    const auto folder = dir.path() / "applications";
    ASSERT_EQ(apply_entries(folder, {{id_of(1), "Pixel"}, {id_of(2), "Tab"}}, "/opt/vt/vellumtide-desktop"), 2u);
    ASSERT_EQ(names_in(folder).size(), 2u);
    const auto text = read(folder / (std::string(entry_prefix) + id_of(1).to_string().substr(0, 16) + ".desktop"));
    EXPECT_NE(text.find("Exec=\"/opt/vt/vellumtide-desktop\" --send-to " + id_of(1).to_string() + " %F\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("MimeType=application/octet-stream;inode/directory;\n"), std::string::npos);
    EXPECT_NE(text.find("Name=Send to Pixel\n"), std::string::npos);
    // The same list again writes nothing.
    EXPECT_EQ(apply_entries(folder, {{id_of(1), "Pixel"}, {id_of(2), "Tab"}}, "/opt/vt/vellumtide-desktop"), 0u);
}

TEST(SendToEntries, AnUnpairedPhoneLosesItsEntryAndOtherFilesStay) {
    TempDir dir;
    const auto folder = dir.path() / "applications";
    ASSERT_TRUE(apply_entries(folder, {{id_of(1), "Pixel"}, {id_of(2), "Tab"}}, "/bin/vt").has_value());
    std::ofstream(folder / "editor.desktop") << "[Desktop Entry]\nExec=editor %F\n";
    // A file that only looks like ours by name is someone else's.
    std::ofstream(folder / "vellumtide-send-to-lookalike.desktop") << "[Desktop Entry]\n";
    ASSERT_TRUE(apply_entries(folder, {{id_of(2), "Tab"}}, "/bin/vt").has_value());
    auto expected = std::vector<std::string>{"editor.desktop", "vellumtide-send-to-lookalike.desktop",
                                             std::string(entry_prefix) + id_of(2).to_string().substr(0, 16) + ".desktop"};
    std::ranges::sort(expected);
    EXPECT_EQ(names_in(folder), expected);
}

TEST(SendToEntries, AFileWhereTheFolderBelongsIsUnwritable) {
    TempDir dir;
    const auto folder = dir.path() / "applications";
    std::ofstream(folder) << "in the way";
    const auto written = apply_entries(folder, {{id_of(1), "Pixel"}}, "/bin/vt");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, EntriesError::Kind::Unwritable);
    EXPECT_TRUE(written.error().message.starts_with("can't make " + folder.string() + ": "))
        << written.error().message;
}

// The phone names itself: a name with a line break must not add an `Exec` line of its own to the entry, and
// quotes or dollar signs in the program's path must not break out of its argument.
TEST(SendToEntries, HostileNamesAndPathsStayInsideTheirValues) {
    const auto text = entry_text({id_of(3), "Pixel\nExec=/bin/evil %F\r\x01"}, "/opt/a \"b\" $c/vt");
    std::size_t exec_lines = 0;
    std::size_t pos = 0;
    while ((pos = text.find("\nExec=", pos)) != std::string::npos) {
        ++exec_lines;
        ++pos;
    }
    EXPECT_EQ(exec_lines, 1u) << text;
    EXPECT_NE(text.find("Name=Send to Pixel Exec=/bin/evil %F  \n"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(Exec="/opt/a \\"b\\" \\$c/vt" --send-to )"), std::string::npos) << text;
}

// A send's failure says why, in the device's name: a receiver that refused the files is not a transfer that
// broke off.
TEST(SendToToasts, AFailedSendSaysWhy) {
    struct Case {
        const char* reason;
        const char* body;
    };
    const Case cases[] = {
        {"denied", "Laptop doesn't accept files from this PC."},
        {"unreachable", "Couldn't reach Laptop."},
        {"noSpace", "Laptop is out of space."},
        {"integrity", "File failed integrity check; partial file kept to resume."},
        {"interrupted", "The transfer didn't go through."},
        {"other", "The transfer didn't go through."},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.reason, "Laptop"), c.body) << c.reason;
}

TEST(SendToToasts, SizesAndItemsReadAsThePersonExpects) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1000, "1.0 KB"},
        {1500, "1.5 KB"},
        {9'949, "9.9 KB"},
        {15'000, "15 KB"},
        {999'999, "1000 KB"},  // the unit is chosen before rounding
        {2'900'000, "2.9 MB"},
        {2'500'000'000, "2.5 GB"},
        {5'000'000'000'000'000, "5000 TB"},
        {UINT64_MAX, "18446744 TB"},
    };
    for (const auto& c : sizes) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;

    const std::vector<std::string> one{"f1.bin"};
    const std::vector<std::string> three{"f1.bin", "f2.bin", "f3.bin"};
    const std::vector<std::string> two{"photos", "notes.txt"};
    EXPECT_EQ(item_text(one, 1), "f1.bin");
    EXPECT_EQ(item_text(one, 40), "f1.bin");  // a folder of 40 files
    EXPECT_EQ(item_text(three, 3), "3 files");
    EXPECT_EQ(item_text(two, 13), "2 items");
    EXPECT_EQ(item_text({}, 0), "0 files");
}

namespace pw = platform::windows;

state::TransferSnapshot sending(std::string id, state::TransferSnapshot::State s, std::uint64_t done,
                                std::uint64_t total) {
    state::TransferSnapshot t;
    t.id = std::move(id);
    t.state = s;
    t.names = {"f1.bin", "f2.bin", "f3.bin"};
    t.files_total = 3;
    t.bytes_done = done;
    t.bytes_total = total;
    return t;
}

/// The toast shown now under the sends' group and `key`.
std::optional<pw::ToastRequest> on_screen(const pw::Toasts& toasts, const std::string& key) {
    for (const auto& t : toasts.shown())
        if (t.group == toast_group && t.key == key) return t;
    return std::nullopt;
}

// One send's toast from its first progress to its outcome, on the program's own toast record: the progress
// names what goes, how much of it and where; updates come at most twice a second unless the status changes.
TEST(SendToToasts, ASendShowsItsProgressThenItsOutcomeInOneToast) {
    using S = state::TransferSnapshot::State;
    pw::Toasts toasts;
    SendToasts sends;
    const auto t0 = SendToasts::Clock::time_point{} + std::chrono::hours(1);
    const auto at = [&](S s, std::uint64_t done, std::uint64_t total) {
        return [=] { return SendToasts::Found{sending("tx-1", s, done, total), std::nullopt}; };
    };
    sends.track(toasts, "tx-1", "Test Phone", at(S::Requested, 0, 4'000'000), t0);
    auto shown = on_screen(toasts, "tx-1");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "3 files");
    EXPECT_EQ(shown->body, "");
    EXPECT_EQ(shown->attribution, "Vellumtide");
    EXPECT_EQ(shown->buttons, (std::vector<pw::ToastButton>{{"cancel", "Cancel"}}));
    ASSERT_TRUE(shown->progress);
    EXPECT_EQ(*shown->progress, (pw::ToastProgress{0.0, "0 bytes of 4.0 MB", "Waiting for Test Phone…"}));

    const auto follow = [&](const state::TransferSnapshot& t, SendToasts::Clock::duration after) {
        return sends.follow(toasts, [&](const std::vector<std::string>&) { return std::vector{t}; }, t0 + after);
    };
    using std::chrono::milliseconds;
    // A new status shows at once, however soon.
    EXPECT_TRUE(follow(sending("tx-1", S::Running, 1'500'000, 4'000'000), milliseconds(100)));
    EXPECT_EQ(on_screen(toasts, "tx-1")->progress,
              (pw::ToastProgress{0.375, "1.5 MB of 4.0 MB", "Sending to Test Phone…"}));
    // The same status 0.2 s later waits; half a second after the last update it shows.
    EXPECT_TRUE(follow(sending("tx-1", S::Running, 2'000'000, 4'000'000), milliseconds(300)));
    EXPECT_EQ(on_screen(toasts, "tx-1")->progress->label, "1.5 MB of 4.0 MB");
    // What was held back is due half a second after the last update, whether or not another event comes.
    EXPECT_EQ(sends.due(), t0 + milliseconds(600));
    EXPECT_TRUE(follow(sending("tx-1", S::Running, 2'100'000, 4'000'000), milliseconds(600)));
    EXPECT_EQ(sends.due(), std::nullopt);
    EXPECT_EQ(on_screen(toasts, "tx-1")->progress->label, "2.1 MB of 4.0 MB");
    // A phone that went away.
    EXPECT_TRUE(follow(sending("tx-1", S::Waiting, 2'100'000, 4'000'000), milliseconds(700)));
    EXPECT_EQ(on_screen(toasts, "tx-1")->progress->status, "Test Phone is offline. Will send when it's back.");

    EXPECT_FALSE(follow(sending("tx-1", S::Done, 4'000'000, 4'000'000), milliseconds(800)));
    shown = on_screen(toasts, "tx-1");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "Sent to Test Phone");
    EXPECT_EQ(shown->body, "3 files");
    EXPECT_FALSE(shown->progress);
    EXPECT_TRUE(shown->buttons.empty());
    EXPECT_TRUE(sends.held().empty());
    EXPECT_EQ(toasts.shown().size(), 1U) << "the outcome took the progress toast's place";
}

TEST(SendToToasts, EndingsOfferedBeforeAnyProgressAndSendsNotHeld) {
    using S = state::TransferSnapshot::State;
    pw::Toasts toasts;
    SendToasts sends;
    const auto none = [] { return SendToasts::Found{}; };
    const auto follow = [&](const state::TransferSnapshot& t) {
        return sends.follow(toasts, [&](const std::vector<std::string>&) { return std::vector{t}; });
    };
    // Queued while the phone is away: the offline notice with the queue row's title.
    sends.track(toasts, "tx-q", "Test Phone", [] { return SendToasts::Found{std::nullopt, "report.pdf"}; });
    auto shown = on_screen(toasts, "tx-q");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "Test Phone is offline. Will send when it's back.");
    EXPECT_EQ(shown->body, "report.pdf");
    EXPECT_EQ(shown->buttons.size(), 1U);

    // Nothing known yet: nothing shown until the first event; a send of no size has a bar without a value.
    sends.track(toasts, "tx-0", "Test Phone", none);
    EXPECT_FALSE(on_screen(toasts, "tx-0"));
    EXPECT_TRUE(follow(sending("tx-0", S::Running, 0, 0)));
    ASSERT_TRUE(on_screen(toasts, "tx-0"));
    EXPECT_EQ(on_screen(toasts, "tx-0")->progress, (pw::ToastProgress{std::nullopt, "0 bytes of 0 bytes",
                                                                      "Sending to Test Phone…"}));
    auto full = sending("tx-0", S::Failed, 0, 0);
    full.reason = "noSpace";
    (void)follow(full);
    EXPECT_EQ(on_screen(toasts, "tx-0")->title, "Couldn't send 3 files");
    EXPECT_EQ(on_screen(toasts, "tx-0")->body, "Test Phone is out of space.");

    // Cancelled: the toast goes and the send is no longer held.
    (void)follow(sending("tx-q", S::Cancelled, 0, 10));
    EXPECT_FALSE(on_screen(toasts, "tx-q"));
    EXPECT_TRUE(sends.held().empty());

    // A transfer that was never held (one started from the transfer list) gets no toast.
    const auto before = toasts.shown().size();
    sends.track(toasts, "tx-x", "Test Phone", none);
    (void)follow(sending("tx-other", S::Running, 5, 10));
    (void)follow(sending("tx-other", S::Done, 10, 10));
    EXPECT_EQ(toasts.shown().size(), before);
}

TEST(SendToToasts, AFailureTakesThePlaceOfTheLastWithItsTitle) {
    pw::Toasts toasts;
    show_failure_toast(toasts, "Couldn't send to Pixel", "first");
    show_failure_toast(toasts, "Couldn't send to Tab", "other phone");
    show_failure_toast(toasts, "Couldn't send to Pixel", "second");
    const auto shown = toasts.shown();
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[0].key, "failed-Couldn't send to Pixel");
    EXPECT_EQ(shown[0].body, "second");
    EXPECT_EQ(shown[0].group, "sends");
    EXPECT_EQ(shown[1].body, "other phone");
}

// A task notice names its phone as a person types it: an id's start or a name in any case and script, under the
// user's locale (here a Turkish one, where "I" does not lower to "i").
TEST(TaskNotifyPhones, ANameMatchesInAnyCaseWhateverTheLocale) {
    // The Unicode case tables load once, on first use: loaded while LOCPATH names the test's folder, glibc's
    // newlocale leaks its search path.
    (void)lower("Ä");
    const TempDir folder;
    const BuiltLocale turkish(folder.path() / "locales", "tr_TR.UTF-8");
    ASSERT_TRUE(turkish.in_force()) << "localedef could not build tr_TR.UTF-8";
    ASSERT_EQ(lowered_at_run_time('I'), 'I');  // the locale really is in force
    const std::vector<Device> paired = {
        {id_of(1), "Pixel"}, {id_of(2), "Ärger Tab"}, {id_of(3), "Tab Two"}, {id_of(4), "ΣΟΦΙΑ"}};
    std::string id_head = id_of(3).to_string().substr(0, 6);
    std::string id_head_upper = id_head;
    for (char& c : id_head_upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const struct {
        std::string_view name;
        std::string wanted;
        std::vector<protocol::DeviceId> phones;
    } cases[] = {
        {"capitals with I", "PIXEL", {id_of(1)}},
        {"padded", "  Pixel \t", {id_of(1)}},
        {"letter beyond ASCII", "ärger tab", {id_of(2)}},
        {"part of one name", "ÄRGER", {id_of(2)}},
        {"Greek", "σοφια", {id_of(4)}},
        {"part of two names", "tab", {}},
        {"id head", id_head, {id_of(3)}},
        {"id head in capitals", id_head_upper, {id_of(3)}},
        {"no phone", "laptop", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(named_phones(paired, c.wanted), c.phones) << c.name;
}

}  // namespace
}  // namespace vellumtide::desktop::files::send_to
