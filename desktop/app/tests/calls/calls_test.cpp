// The calls module's rules: which SIM a call goes out with, the SIM choice file, how a page of the call log is
// folded into what is held, the caller's text, which call the card shows, and the photo files of call-log rows
// and contacts.

#include "calls/call_tables.hpp"
#include "bridge/app.hpp"
#include "image/image_cache.hpp"
#include "home/home_summary.hpp"
#include "calls/media_pause.hpp"

#include "core_host/core_host.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <fstream>

namespace vellumtide::desktop::calls {
namespace {

namespace requests = core::requests;
namespace telephony = core::telephony;

// Fills the whole identifier with one byte, so equal numbers give equal ids and different numbers
// give different phones.
protocol::DeviceId id(std::uint8_t n) {
    protocol::DeviceId::Bytes b{};
    b.fill(n);
    return protocol::DeviceId(b);
}

// `name` becomes the suffix of the test's name, so it has to be unique in its table and hold
// nothing but letters, digits and underscores. An empty `chosen` means the user picked nothing; an
// empty `expected` means the call names no SIM.
struct SimCase {
    const char* name;
    std::optional<std::string> chosen;
    protocol::SimList list;
    std::optional<std::string> expected;
};

class EffectiveSim : public testing::TestWithParam<SimCase> {};

TEST_P(EffectiveSim, Picks) { EXPECT_EQ(effective_sim(GetParam().chosen, GetParam().list), GetParam().expected); }

const protocol::SimList two{{{"a", "Work"}, {"b", "Home"}}, std::nullopt};
// The default is the second SIM on purpose: falling back to the default gives "b" and falling back
// to the first listed gives "a", so the two rules can't be mistaken for each other.
const protocol::SimList two_with_default{{{"a", "Work"}, {"b", "Home"}}, "b"};

// The order of preference runs from the chosen SIM, if listed, to the default and then to the
// first. "z" is in neither list, so it gives "b" where a default exists and "a" where none does.
// With fewer than two SIMs there is nothing to pick, and even a listed choice yields no value.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectiveSim,
    testing::ValuesIn(std::vector<SimCase>{
        {"NoSimsNoneWhateverWasChosen", "a", {}, std::nullopt},
        {"OneSimNoneWhateverWasChosen", "a", {{{"a", "Only"}}, "a"}, std::nullopt},
        {"ChosenAndListed", "b", two, "b"},
        {"ChosenNoLongerListedTakesTheDefault", "z", two_with_default, "b"},
        {"ChosenNoLongerListedWithoutDefaultTakesTheFirst", "z", two, "a"},
        {"NothingChosenTakesTheDefault", std::nullopt, two_with_default, "b"},
        {"ComparedByteForByte", "A", two, "a"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimChoicesFile, ChoicesSurviveANewReaderAndOtherPhonesStay) {
    TempDir dir;
    const auto file = dir.path() / "call-sims.json";
    {
        // The inner scope destroys this reader before the next one opens the file, so the values
        // checked below come from disk and not from its memory.
        SimChoices choices(file);
        EXPECT_TRUE(choices.choose(id(1), "a"));
        EXPECT_TRUE(choices.choose(id(2), "x"));
        // A second choice for the same phone replaces the first: phone 1 goes from "a" to "b"
        // while phone 2 keeps "x".
        EXPECT_TRUE(choices.choose(id(1), "b"));
    }
    SimChoices again(file);
    EXPECT_EQ(again.chosen(id(1)), "b");
    EXPECT_EQ(again.chosen(id(2)), "x");
    EXPECT_EQ(again.chosen(id(3)), std::nullopt);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find(' '), std::string::npos) << "compact: " << text;
    // No sibling with the .tmp suffix may remain once the choices have been written.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "call-sims.json.tmp"));
}

struct PeerMapCase {
    const char* name;
    std::string text;
    std::size_t entries;
};

class PeerMapFile : public testing::TestWithParam<PeerMapCase> {};

// Checks how many entries were read, not what they hold.
TEST_P(PeerMapFile, Reads) {
    TempDir dir;
    const auto file = dir.path() / "map.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(file) << GetParam().text;
    EXPECT_EQ(load_peer_map(file).size(), GetParam().entries);
}

// A key that is no device id costs just its own entry, but a value of the wrong type discards the
// whole map. Text that doesn't parse, or parses to something other than an object, gives an empty
// map and not an error.
INSTANTIATE_TEST_SUITE_P(
    Table, PeerMapFile,
    testing::ValuesIn(std::vector<PeerMapCase>{
        {"ValidMember", "{\"" + id(1).to_string() + "\":\"a\"}", 1},
        {"MalformedNameSkippedOtherKept", "{\"nope\":\"a\",\"" + id(1).to_string() + "\":\"b\"}", 1},
        {"ValueNotAStringEmptiesAll", "{\"" + id(1).to_string() + "\":3}", 0},
        {"NotAnObject", "[1,2]", 0},
        {"NotJson", "{", 0},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimChoicesFile, MissingFileIsNoChoice) {
    TempDir dir;
    SimChoices choices(dir.path() / "absent.json");
    EXPECT_EQ(choices.chosen(id(1)), std::nullopt);
}

// Rows run newest first, one date unit apart: entries(1000, 3, "h") gives h0, h1 and h2 dated
// 1000, 999 and 998. Different prefixes keep the ids of held rows and page rows apart, so what a
// merge drops is decided by date.
std::vector<requests::CallLogEntry> entries(std::int64_t newest, std::size_t count, std::string prefix) {
    std::vector<requests::CallLogEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
        requests::CallLogEntry e;
        e.id = prefix + std::to_string(i);
        // The index is cast first because mixing it with a signed date would turn the subtraction
        // unsigned.
        e.date = newest - static_cast<std::int64_t>(i);
        out.push_back(std::move(e));
    }
    return out;
}

struct MergeCase {
    const char* name;
    std::size_t held;          // entries held, dated 1000 down
    bool more_before;
    std::int64_t page_newest;  // the page's newest date
    std::size_t page;          // its size
    // False folds in a refresh of the newest rows; true adds a page from further back.
    bool older;
    std::size_t expect_size;
    bool expect_more;
};

class MergeLog : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeLog, Folds) {
    const auto& c = GetParam();
    CallsState s;
    s.log = entries(1000, c.held, "h");
    s.more_log = c.more_before;
    merge_log(s, entries(c.page_newest, c.page, "p"), c.older);
    EXPECT_EQ(s.log.size(), c.expect_size);
    EXPECT_EQ(s.more_log, c.expect_more);
    // Dates must not rise from one row to the next after a refresh. Older pages are left out
    // because they are appended as they come: in OlderPageRepeatsAreKept a row dated 1000 follows
    // one dated 951. Starting at 1 also keeps an empty log from being indexed.
    for (std::size_t i = 1; i < s.log.size() && !c.older; ++i) EXPECT_GE(s.log[i - 1].date, s.log[i].date);
}

// A page of 50 counts as full and means more may follow; 49 means the end was reached. That holds
// for a first or an older page, while a short refresh says nothing about the far end: ten rows
// dated 1010..1001 are all newer than the 100 held, so none is replaced and the flag stays as it
// was.
INSTANTIATE_TEST_SUITE_P(
    Table, MergeLog,
    testing::ValuesIn(std::vector<MergeCase>{
        {"FirstPageOf50HasMore", 0, false, 1000, 50, false, 50, true},
        {"FirstPageOf49HasNoMore", 0, false, 1000, 49, false, 49, false},
        {"EmptyRefreshKeepsEverything", 120, true, 0, 0, false, 120, true},
        // 100 held dated 1000..901; a page of 50 dated 1010..961 replaces those at or after 961.
        {"RefreshReplacesTheNewestPart", 100, true, 1010, 50, false, 50 + 60, true},
        {"ShortRefreshKeepsMoreAsItWas", 100, false, 1010, 10, false, 10 + 100, false},
        {"OlderPageAppends", 50, true, 950, 49, true, 99, false},
        {"OlderPageRepeatsAreKept", 50, true, 1000, 50, true, 100, true},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The home page's digest counts the missed calls of every page read, not only of the newest one.
TEST(TakeLogPage, TheDigestCountsTheMissedCallsOfTheWholeLogHeld) {
    const auto phone = id(7);
    // Marks the last, and so oldest, rows of the page as missed: page(950, 50, 2, "old") marks
    // old49 and old48, dated 901 and 902. `missed` must not exceed `count`, or the index would
    // wrap around.
    const auto page = [](std::int64_t newest, std::size_t count, std::size_t missed, const std::string& prefix) {
        auto rows = entries(newest, count, prefix);
        for (std::size_t i = 0; i < missed; ++i) {
            rows[count - 1 - i].direction = "missed";
            rows[count - 1 - i].number = prefix + "-caller";
        }
        return rows;
    };
    TempDir dir;
    auto host = bridge::app::linked(core_host::CoreHost::create(dir.path()));
    ASSERT_TRUE(host.has_value()) << host.error();
    CallsState s;
    take_log_page(**host, s, phone, page(1000, 50, 1, "new"), false);
    // Asserted, not just expected, because the next line dereferences the entry.
    ASSERT_TRUE(home::home_feed_entry(**host, phone));
    EXPECT_EQ(home::home_feed_entry(**host, phone)->missed_calls, 1U);
    take_log_page(**host, s, phone, page(950, 50, 2, "old"), true);
    // One missed call from the first page plus two from the older one. The caller stays the first
    // page's, whose missed row is dated 951, against 902 for the newer of the older page's two.
    EXPECT_EQ(home::home_feed_entry(**host, phone)->missed_calls, 3U);
    EXPECT_EQ(home::home_feed_entry(**host, phone)->missed_caller, "new-caller")
        << "the newest missed call names it";
}

TEST(CallerText, NameThenNumberThenUnknown) {
    protocol::CallState call;
    // A fresh call has neither name nor number, so the caller's own fallback text comes back.
    EXPECT_EQ(caller_text(call, "Unknown caller"), "Unknown caller");
    call.number = "+1";
    // A name of nothing but spaces counts as no name, so the number is shown. Blankness is tested
    // without trimming what is returned, as the padded name below shows.
    call.name = "   ";
    EXPECT_EQ(caller_text(call, "Unknown caller"), "+1");
    call.name = " Ada ";
    EXPECT_EQ(caller_text(call, "Unknown caller"), " Ada ") << "kept as received";
}

TEST(CallTables, ARingingCallOfAnyPhoneWinsOverAnActiveOne) {
    CallTables t;
    protocol::CallState active;
    active.id = "a1";
    active.state = "active";
    protocol::CallState ringing;
    ringing.id = "r1";
    ringing.state = "ringing";
    (void)t.set_active(id(1), active);
    ASSERT_TRUE(t.current(id(1)));
    EXPECT_EQ(t.current(id(1))->call.id, "a1");
    EXPECT_FALSE(t.current(id(1))->ringing);
    (void)t.set_ringing(id(2), ringing);
    // Asked about phone 1, yet the answer is phone 2's call; the result carries its own phone so
    // that the card can tell whose call it shows.
    const auto shown = t.current(id(1));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->call.id, "r1");
    EXPECT_EQ(shown->phone, id(2));
    EXPECT_TRUE(shown->ringing);
    // Clearing hands back the id of the call that was ringing, and the active call, untouched
    // underneath, shows again even when no phone is given.
    EXPECT_EQ(t.clear_ringing(id(2)), "r1");
    EXPECT_EQ(t.current(std::nullopt)->call.id, "a1");
    // Being in a call is tracked apart from the active table: phone 1 already has an active call
    // here, yet entering still reports a change. Entering is true once per phone, whereas leaving
    // is true just when the last phone has left.
    EXPECT_TRUE(t.enter_call(id(1)));
    EXPECT_FALSE(t.enter_call(id(1)));
    EXPECT_TRUE(t.enter_call(id(2)));
    EXPECT_FALSE(t.leave_call(id(1))) << "another phone is still in a call";
    EXPECT_TRUE(t.leave_call(id(2)));
}

TEST(FollowedPhone, ALostSessionSettlesTheStatusesAndUnpairingForgetsThePhone) {
    TempDir dir;
    auto host = bridge::app::linked(core_host::CoreHost::create(dir.path()));
    ASSERT_TRUE(host.has_value());
    const auto calls = std::make_shared<CallsRecord>(dir.path());
    // Both lists are loading, but contacts has a record and the log has none. That difference
    // decides how each settles when the session is lost: to Ready with something held, to Offline
    // with nothing.
    calls->with([](CallsState& s) {
        s.selected = id(7);
        s.generation = 5;
        s.log_status = LoadStatus::Loading;
        s.contacts.push_back(telephony::ContactRecord{"c", "Ada", {}, false, std::nullopt});
        s.contacts_status = LoadStatus::Loading;
    });
    namespace ev = core::node::event;
    calls->follow_event(**host, ev::PeerLink{core::node::LinkOffline{}, id(8)});
    calls->with([](CallsState& s) { EXPECT_EQ(s.log_status, LoadStatus::Loading) << "another phone's session changes nothing"; });
    calls->follow_event(**host, ev::PeerLink{core::node::LinkOffline{}, id(7)});
    calls->with([](CallsState& s) {
        EXPECT_EQ(s.log_status, LoadStatus::Offline) << "nothing held: offline";
        EXPECT_EQ(s.contacts_status, LoadStatus::Ready) << "contacts held: they stay, ready";
    });
    // Capabilities that make the log available load it; the contacts, ready, are not asked again.
    core::node::FeatureMap features;
    features["calls.log"] = core::identity::FeatureState{};
    features["contacts.read"] = core::identity::FeatureState{};
    calls->follow_event(**host, ev::PeerCapabilities{id(8), features});
    calls->with([](CallsState& s) { EXPECT_EQ(s.log_status, LoadStatus::Offline) << "another phone's capabilities"; });
    calls->follow_event(**host, ev::PeerCapabilities{id(7), features});
    calls->with([](CallsState& s) {
        EXPECT_EQ(s.log_status, LoadStatus::Loading);
        EXPECT_EQ(s.contacts_status, LoadStatus::Ready);
    });
    // Unpairing deletes the call photos of the image cache (their names carry no phone), and only those.
    const auto images = image_cache::folder(dir.path());
    // Opening an output stream doesn't create missing folders, so the writes below would fail
    // without this.
    std::filesystem::create_directories(images);
    for (const auto* name : {"call-0011.jpg", "call-log-0022.jpg", "contact-0033.jpg", "sms-part-0044.png"})
        std::ofstream(images / name) << name;
    calls->follow_event(**host, ev::PeerRemoved{id(7)});
    calls->with([](CallsState& s) {
        EXPECT_FALSE(s.selected.has_value());
        EXPECT_EQ(s.generation, 6u) << "loads still under way for the phone are dropped";
        EXPECT_TRUE(s.contacts.empty());
        EXPECT_EQ(s.contacts_status, LoadStatus::Idle);
    });
    // A directory is listed in no set order; comparing with a one-element list works because a
    // single file should be left.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(images)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"sms-part-0044.png"});
}

// Each ask hands out a newer ticket, and run reports whether it called the function. The older
// ticket is refused even though it arrives last, so a late thread can't undo a newer request.
TEST(MediaPasses, OnlyTheLastAskedRunsWhateverOrderTheirThreadsStartIn) {
    LatestPass order;
    std::vector<std::string> ran;
    const auto pause = order.ask();
    const auto resume = order.ask();
    EXPECT_TRUE(order.run(resume, [&] { ran.push_back("resume"); }));
    EXPECT_FALSE(order.run(pause, [&] { ran.push_back("pause"); })) << "a ring that ended at once leaves music playing";
    const auto again = order.ask();
    EXPECT_TRUE(order.run(again, [&] { ran.push_back("pause"); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"resume", "pause"}));
}

TEST(Dialling, WithNoCoreRunningTheCallButtonsStayUsable) {
    TempDir dir;
    auto host = bridge::app::linked(core_host::CoreHost::create(dir.path()));
    ASSERT_TRUE(host.has_value());
    const auto calls = std::make_shared<CallsRecord>(dir.path());
    calls->with([](CallsState& s) { s.selected = id(7); });
    // The flag is read as soon as dial returns, without waiting, so a failed attempt has to have
    // cleared it by then.
    calls->dial(**host, id(7), " 123 ");
    calls->with([](CallsState& s) { EXPECT_FALSE(s.dialing); });
}

/// A PNG of `side` pixels a side; `noisy`: pixels that don't compress.
std::vector<std::uint8_t> png(int side, bool noisy = false) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::red);
    // A fixed seed makes the noise, and so the file's bytes and size, the same on each call. The
    // multiplication is meant to overflow, which is well defined for unsigned numbers.
    std::uint32_t seed = 1;
    for (int y = 0; noisy && y < side; ++y)
        for (int x = 0; x < side; ++x) image.setPixel(x, y, seed = seed * 1664525U + 1013904223U);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before the image is saved into it; the encoded bytes
    // land in `bytes`.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

requests::CallLogEntry row(std::string id, std::optional<std::vector<std::uint8_t>> photo) {
    requests::CallLogEntry e;
    e.id = std::move(id);
    e.photo = std::move(photo);
    return e;
}

// Binary mode keeps the bytes unchanged for comparison. A file that can't be opened reads as an
// empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PhotoCache, FileNamesHashThePhoneTheRowAndTheBytes) {
    const auto bytes = png(4);
    const auto name = photo_file_name("call-log-", id(1), "e1", bytes);
    EXPECT_TRUE(name.starts_with("call-log-")) << name;
    EXPECT_TRUE(name.ends_with(".jpg")) << name;
    // The prefix is followed by 16 characters of hash and the 4 of ".jpg": 9 + 16 + 4 = 29 here.
    // The ending is fixed, even though these bytes are a PNG.
    EXPECT_EQ(name.size(), std::string("call-log-").size() + 16 + 4) << name;
    EXPECT_EQ(photo_file_name("call-log-", id(1), "e1", bytes), name) << "the same photo again: the same file";
    EXPECT_NE(photo_file_name("call-log-", id(2), "e1", bytes), name);
    EXPECT_NE(photo_file_name("call-log-", id(1), "e2", bytes), name);
    EXPECT_NE(photo_file_name("call-log-", id(1), "e1", png(5)), name) << "a changed photo gets a new file";
    // "contact-" has 8 characters and "call-log-" has 9. What follows is equal, so the prefix
    // takes no part in the hash.
    EXPECT_EQ(photo_file_name("contact-", id(1), "e1", bytes).substr(8), name.substr(9));
}

TEST(PhotoCache, OnlySanePicturesAreWrittenAndAnExistingFileIsKept) {
    TempDir dir;
    // The test never creates this folder, so caching the first picture has to.
    const auto folder = dir.path() / "cache" / "images";
    const auto picture = png(4);
    // Parentheses matter: this is 200 bytes of value 7, where braces would give the two bytes 200
    // and 7.
    std::vector<std::uint8_t> not_a_picture(200, 7);
    const struct {
        const char* name;
        std::optional<std::vector<std::uint8_t>> photo;
        bool kept;
    } cases[] = {
        {"Picture", picture, true},
        {"NoPhoto", std::nullopt, false},
        {"NotAPicture", not_a_picture, false},
        {"Empty", std::vector<std::uint8_t>{}, false},
        {"LargerThanAPhoneSends", png(100, true), false},
    };
    for (const auto& c : cases) {
        const auto rows = std::vector<requests::CallLogEntry>{row(c.name, c.photo)};
        const auto photos = cache_photos(folder, id(1), "call-log-", rows);
        EXPECT_EQ(photos.count(c.name), c.kept ? 1U : 0U) << c.name;
        // The count is tested again because at() throws on a missing key, which would end the test
        // before the remaining cases run.
        if (c.kept && photos.count(c.name) == 1) {
            EXPECT_EQ(read_file(photos.at(c.name)), std::string(c.photo->begin(), c.photo->end())) << c.name;
        }
    }
    ASSERT_GT(png(100, true).size(), max_photo_bytes) << "the large case must exceed the limit";

    // A file already there is used as it is; a later row with the same id wins.
    const auto existing = folder / photo_file_name("call-log-", id(1), "x", picture);
    // The text differs from the picture, so finding it unchanged afterwards shows that the file
    // was neither rewritten nor compared with the row's photo.
    std::ofstream(existing, std::ios::binary) << "kept";
    const auto second = png(6);
    // Row "y" comes twice with different pictures, which hash to different names; the map must end
    // up pointing at the second one's file.
    const auto photos = cache_photos(folder, id(1), "call-log-", std::vector{row("x", picture), row("y", picture), row("y", second)});
    EXPECT_EQ(read_file(existing), "kept");
    EXPECT_EQ(photos.at("x"), existing);
    EXPECT_EQ(photos.at("y"), folder / photo_file_name("call-log-", id(1), "y", second));
}

}  // namespace
}  // namespace vellumtide::desktop::calls
