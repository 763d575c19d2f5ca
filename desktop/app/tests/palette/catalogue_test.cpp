/*
 * Checks cp::catalogue, which reads a CatalogueSources and returns the palette's rows in a set
 * order. FakeSources answers each question from plain fields, so a test fills in the state, calls
 * the catalogue and compares ids, whole rows or the list of fetches that were started. The
 * expected ids of feature rows are worked out from program_rows(), the same rows the fake starts
 * with, while the always_ lists pin the rows that must not disappear. Further tables check
 * primary_phone, phone_match_key and clipboard_preview directly. The catalogue reads the state
 * anew on each call, so several tests change a field and call it again.
 */
#include "palette/catalogue.hpp"
#include "tests/palette/program_rows.hpp"

#include "vellumtide/protocol/device_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace {

namespace cp = vellumtide::desktop::command_palette;
using cp::PaletteEntry;

// A program whose state is a table and whose features are the program's own; it records the fetches the
// catalogue starts.
struct FakeSources : cp::CatalogueSources {
    // Starts as the program's own rows, so the expected lists built from program_rows() match; a
    // test may append a row of its own.
    std::vector<cp::OfferedRow> rows = vellumtide::desktop::palette_testing::program_rows();
    // In order the keys of the shelf, the photo and the scan row. The third is empty, which must
    // come out as an empty shortcut.
    cp::Hotkeys keys{"Ctrl+Alt+S", "Ctrl+Alt+C", ""};
    cp::AppSnapshot snapshot;
    bool shelf = false;
    std::optional<cp::HandoffTarget> handoff;
    // One id for all phones: typing_on is true just for the phone whose id equals this, and the
    // empty default matches none of the ids used here.
    std::string typing_device;
    bool webcam = false;
    // A phone without an entry has no state at all, which differs from an entry with an empty
    // view: the first starts no fetch, the second does when it is idle.
    std::map<std::string, cp::MessagesView> messages;
    std::map<std::string, std::vector<cp::ChatThreadItem>> chats;
    std::map<std::string, cp::CallsView> calls;
    std::map<std::string, std::vector<std::string>> recents;
    // An entry whose first field is false stands for a list still on its way. It is enough to keep
    // a second fetch from starting, while a missing entry is not.
    std::map<std::string, cp::AppListState> app_lists;
    std::map<std::string, cp::AppWindowAccess> access;
    std::optional<std::vector<cp::ClipboardItem>> clips;
    std::optional<std::vector<cp::RecentItem>> timeline;
    std::optional<std::string> number;
    std::string translation_mark;  // put before every translated text

    std::vector<std::string> started;  // "kind:device" of every fetch started, in order

    // The mark goes before the whole text, so one look at the first character of a title or
    // subtitle tells whether it went through translation.
    std::string translate(std::string_view text) override { return translation_mark + std::string(text); }
    cp::Hotkeys hotkeys() override { return keys; }
    cp::AppSnapshot app_snapshot() override { return snapshot; }
    bool shelf_open() override { return shelf; }
    std::optional<cp::HandoffTarget> clipboard_handoff_target() override { return handoff; }
    bool typing_on(const std::string& d) override { return d == typing_device; }
    bool webcam_active() override { return webcam; }
    // Hands out a copy and changes nothing, so a later catalogue call on the same fake sees the
    // same view again.
    std::optional<cp::MessagesView> claim_messages(const std::string& d) override {
        const auto it = messages.find(d);
        return it == messages.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::vector<cp::ChatThreadItem>> chat_threads(const std::string& d) override {
        const auto it = chats.find(d);
        return it == chats.end() ? std::nullopt : std::optional(it->second);
    }
    // Only notes the call; messages stays as the test set it. The text before the colon is what
    // the Fetches table compares, together with the order of the calls.
    void refresh_threads(const std::string& d) override { started.push_back("threads:" + d); }
    std::optional<cp::CallsView> claim_calls(const std::string& d) override {
        const auto it = calls.find(d);
        return it == calls.end() ? std::nullopt : std::optional(it->second);
    }
    void fetch_contacts(const std::string& d) override { started.push_back("contacts:" + d); }
    void load_call_log(const std::string& d) override { started.push_back("call_log:" + d); }
    // The subscript adds an empty list for a phone the test never mentioned, so such a phone
    // simply has no recent apps.
    std::vector<std::string> recent_apps(const std::string& d) override { return recents[d]; }
    std::optional<cp::AppListState> app_list(const std::string& d) override {
        const auto it = app_lists.find(d);
        return it == app_lists.end() ? std::nullopt : std::optional(it->second);
    }
    // An unmentioned phone gets a value-initialised entry, which must not lead to an app list
    // fetch; phone "c" in the fetch test below relies on this.
    cp::AppWindowAccess app_window_access(const std::string& d) override { return access[d]; }
    void refresh_apps(const std::string& d) override { started.push_back("apps:" + d); }
    std::optional<std::vector<cp::ClipboardItem>> clipboard_history() override { return clips; }
    std::optional<std::vector<cp::RecentItem>> recent_timeline() override { return timeline; }
    std::optional<std::string> copied_phone_number() override { return number; }
    // The transparent std::less<> lets contains() take the string_view that offers() receives
    // without building a string first.
    std::set<std::string, std::less<>> withheld;  // command stems no feature offers
    // Compares the whole stem, not a prefix: withholding "toggle:" works because the catalogue
    // asks with exactly that stem, not with the full row id.
    bool offers(std::string_view stem) override { return !withheld.contains(stem); }
    std::vector<cp::OfferedRow> offered_rows() override { return rows; }
};

// Keeps the order of the rows, so comparing the result checks both which rows exist and where they
// stand.
std::vector<std::string> ids(const std::vector<PaletteEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

std::vector<std::string> ids_starting(const std::vector<PaletteEntry>& entries, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if (e.id.starts_with(prefix)) out.push_back(e.id);
    }
    return out;
}

// Gives the first row with this id as a reference into `entries`, so the reference is good only as
// long as that vector lives. A missing id is a non-fatal failure: the test goes on with an empty
// row, and its later comparisons fail instead of reading past the end.
const PaletteEntry& by_id(const std::vector<PaletteEntry>& entries, std::string_view id) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const PaletteEntry& e) { return e.id == id; });
    if (it == entries.end()) {
        ADD_FAILURE() << "no entry " << id;
        // Static, because the reference returned must outlive this call.
        static const PaletteEntry none;
        return none;
    }
    return *it;
}

// The rows the features have always brought, in the order they stand (an action on a phone by its stem). A
// feature's new row may come between them; none of them may go.
const std::vector<std::string> always_primary_first{"action:send_clipboard:", "action:ring:", "action:open_last_photo:",
                                                    "action:record_voice:"};
const std::vector<std::string> always_primary_more{"action:mirror_screen:", "action:type_on_phone:", "action:webcam:",
                                                   "action:handoff_file:", "action:phone_storage:"};
// The phone's own voice recording row is not among these: a phone that is not the primary one gets
// a shorter set.
const std::vector<std::string> always_other_phones{"action:send_clipboard:", "action:ring:", "action:open_last_photo:"};
const std::vector<std::string> always_phone_free{"action:toggle_shelf", "action:continuity_photo",
                                                 "action:continuity_scan", "action:open_link"};
const std::vector<std::string> always_pc{"action:wake_pc", "action:sync_now",       "action:sync_folders",
                                         "action:doctor",  "action:pair",           "action:features_guide",
                                         "action:setup_walkthrough"};

// The ids of the rows the program's features bring at `place`, in the order they are to stand.
std::vector<std::string> offered_ids(cp::RowPlace place) {
    // Works on a copy of the rows, keeps those at `place` and sorts them by order. A place with no
    // rows gives an empty list.
    auto rows = vellumtide::desktop::palette_testing::program_rows();
    std::erase_if(rows, [&](const cp::OfferedRow& row) { return row.place != place; });
    // Stable, so rows with the same order number stay as program_rows() lists them; the catalogue
    // must settle such ties the same way for the comparisons to hold.
    std::ranges::stable_sort(rows, {}, &cp::OfferedRow::order);
    std::vector<std::string> out;
    for (const auto& row : rows) out.emplace_back(row.id);
    return out;
}
// The stems of the actions the features bring a row for on each phone but the primary one, in their order.
std::vector<std::string> other_phone_stems() {
    auto rows = vellumtide::desktop::palette_testing::program_rows();
    // A null make_other marks a row that has no version for a phone other than the primary one.
    std::erase_if(rows, [](const cp::OfferedRow& row) { return row.make_other == nullptr; });
    // The place is compared first and the order number only within one place, so a row of an
    // earlier place comes first even when its number is larger.
    std::ranges::stable_sort(rows, {}, [](const cp::OfferedRow& row) { return std::pair(row.place, row.order); });
    std::vector<std::string> out;
    for (const auto& row : rows) out.emplace_back(row.id);
    return out;
}
// These five lists are computed once, from the same source as FakeSources::rows. A new feature row
// therefore changes the expected order together with the catalogue's, and the tests below need no
// edit for it.
const std::vector<std::string> primary_first_stems = offered_ids(cp::RowPlace::PrimaryFirst);
const std::vector<std::string> phone_free_ids = offered_ids(cp::RowPlace::PhoneFree);
const std::vector<std::string> primary_more_stems = offered_ids(cp::RowPlace::PrimaryMore);
const std::vector<std::string> other_phones_stems = other_phone_stems();
const std::vector<std::string> pc_ids = offered_ids(cp::RowPlace::Pc);

// The ids of the actions `stems` on the phone `device`.
std::vector<std::string> on(const std::string& device, const std::vector<std::string>& stems) {
    // The stem brings its own closing colon: "action:ring:" on "dev" gives "action:ring:dev".
    std::vector<std::string> out;
    for (const auto& stem : stems) out.push_back(stem + device);
    return out;
}
// Written out by hand, unlike the feature rows, so a page added, dropped or moved in the catalogue
// must be changed here too.
const std::vector<std::string> page_ids{"nav:home", "nav:messages", "nav:calls", "nav:photos", "nav:apps",
                                        "nav:deck", "nav:timeline", "nav:guide", "nav:settings"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// --- what the features offer ----------------------------------------------------------------------

// Every row the features have always brought is still brought, at its place and in its order.
TEST(Catalogue, TheFeaturesStillBringEveryRowTheyHad) {
    // Looks for each id from where the last one was found, so extra rows between them are skipped
    // but a swap is not. With offered {B, A} and always {A, B}, A is found second, B is not found
    // from there on, and the check fails naming B.
    const auto keeps = [](const std::vector<std::string>& offered, const std::vector<std::string>& always) {
        auto at = offered.begin();
        for (const std::string& id : always) {
            at = std::find(at, offered.end(), id);
            if (at == offered.end()) return testing::AssertionFailure() << id << " is gone or out of its order";
        }
        return testing::AssertionSuccess();
    };
    EXPECT_TRUE(keeps(primary_first_stems, always_primary_first));
    EXPECT_TRUE(keeps(phone_free_ids, always_phone_free));
    EXPECT_TRUE(keeps(primary_more_stems, always_primary_more));
    EXPECT_TRUE(keeps(other_phones_stems, always_other_phones));
    EXPECT_TRUE(keeps(pc_ids, always_pc));
}

// A feature's row stands where its place and order put it, the id its command's, with no palette file naming
// it; the catalogue still withholds it when no feature carries its command out.
TEST(Catalogue, AFeaturesOwnRowStandsAtItsPlace) {
    FakeSources s;
    // The smallest possible order number puts the row before every other PC row, whatever numbers
    // those carry.
    s.rows.push_back({"action:fixture_row", cp::RowPlace::Pc, std::numeric_limits<int>::min(),
                      [](const cp::RowContext& c) {
                          // The id given here must not show up in the catalogue, which sets the id
                          // of the OfferedRow instead. The category and the keywords skip c.tr, so
                          // they stay without the translation mark.
                          return PaletteEntry{"ignored", c.tr("Show this PC's uptime"), c.tr("Up for %1", {"3 days"}),
                                              "Actions", "clock", {}, {}, "uptime pc", 66};
                      }});
    s.translation_mark = "~";
    const auto out = cp::catalogue(s, std::nullopt);
    // With no phone there are no phone rows, which leaves the phone-free rows, the PC rows led by
    // the new one, and the pages.
    EXPECT_EQ(ids(out), concat({phone_free_ids, {"action:fixture_row"}, pc_ids, page_ids}));
    // "Up for %1" becomes "~Up for 3 days": the value is filled in after the mark, and the id is
    // the row's own.
    EXPECT_EQ(by_id(out, "action:fixture_row"), (PaletteEntry{"action:fixture_row", "~Show this PC's uptime",
                                                               "~Up for 3 days", "Actions", "clock", "", "",
                                                               "uptime pc", 66}));
    // The row is still in s.rows; the answer of offers() alone must be enough to leave it out.
    s.withheld.insert("action:fixture_row");
    EXPECT_EQ(ids(cp::catalogue(s, std::nullopt)), concat({phone_free_ids, pc_ids, page_ids}));
}

// A build without a feature lists none of its commands; every other row stays, in its order.
TEST(Catalogue, ACommandNoFeatureOffersHasNoRow) {
    // The text form of a device id with 32 bytes of 3, so the row ids here are a stem followed by
    // an id in the protocol's own form.
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(3);
    const std::string dev = vellumtide::protocol::DeviceId::from_bytes(bytes)->to_string();
    FakeSources s;
    s.snapshot.devices = {{dev, "Pixel", true}};
    const auto all = ids(cp::catalogue(s, std::nullopt));

    // The four forms a stem takes: an action on a phone, the whole family of switches, the whole
    // family of pages, and a complete id without a phone.
    const std::vector<std::string> gone{"action:ring:", "toggle:", "nav:", "action:doctor"};
    s.withheld.insert(gone.begin(), gone.end());
    // Dropping ids by prefix from the full list keeps the order of the rest, so the comparison at
    // the end also shows that no other row moved.
    std::vector<std::string> expected;
    for (const auto& id : all)
        if (std::ranges::none_of(gone, [&](const std::string& stem) { return id.starts_with(stem); }))
            expected.push_back(id);
    // Makes sure one row of each stem was there to begin with; otherwise withholding it would
    // change nothing and the last check would prove nothing.
    for (const std::string& id : std::vector<std::string>{"action:ring:" + dev, "toggle:" + dev + ":dnd", "nav:home",
                                                          "action:doctor"})
        EXPECT_NE(std::ranges::find(all, id), all.end()) << id << " is listed while its feature offers it";
    EXPECT_EQ(ids(cp::catalogue(s, std::nullopt)), expected);
}

// --- the primary phone ------------------------------------------------------------------------------

struct PrimaryCase {
    std::string name;
    std::vector<cp::DeviceSnapshot> devices;
    // The id of the home phone, if one is set. It may name a phone that is not in the list, as
    // "gone" does below.
    std::optional<std::string> home;
    // A position in `devices`, counted from 0, or nothing when there are no phones.
    std::optional<std::size_t> expected;
};

class PrimaryPhone : public testing::TestWithParam<PrimaryCase> {};

TEST_P(PrimaryPhone, ChosenFromHomeAndLinks) {
    EXPECT_EQ(cp::primary_phone(GetParam().devices, GetParam().home), GetParam().expected);
}

// The cases fix the order of preference: the home phone if connected, then the first connected
// phone, then the home phone although offline, then the first in the list. In
// ConnectedBeatsOfflineHome the home phone "a" is offline and "b" is connected, so the result is
// 1; in FirstWhenNothingElse "gone" matches nothing and the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PrimaryPhone,
    testing::ValuesIn(std::vector<PrimaryCase>{
        {"NoDevices", {}, "a", std::nullopt},
        {"HomeConnected", {{"a", "A", true}, {"b", "B", true}}, "b", 1},
        {"ConnectedBeatsOfflineHome", {{"a", "A", false}, {"b", "B", true}}, "a", 1},
        {"OfflineHomeWhenNoneConnected", {{"a", "A", false}, {"b", "B", false}}, "b", 1},
        {"FirstConnectedWithoutHome", {{"a", "A", false}, {"b", "B", true}, {"c", "C", true}}, std::nullopt, 1},
        {"FirstWhenNothingElse", {{"a", "A", false}, {"b", "B", false}}, "gone", 0},
    }),
    [](const testing::TestParamInfo<PrimaryCase>& info) { return info.param.name; });

// --- kinds of rows and their order ------------------------------------------------------------------

TEST(Catalogue, WithoutPhoneOnlyPhoneFreeRows) {
    FakeSources s;
    s.number = "+49 170 1234567";  // no phone to call it with
    const auto out = cp::catalogue(s, std::nullopt);
    EXPECT_EQ(ids(out), concat({phone_free_ids, pc_ids, page_ids}));
    // Fetches belong to a phone, so with none paired nothing may be started.
    EXPECT_TRUE(s.started.empty());
}

TEST(Catalogue, OneOfflinePhoneInCatalogueOrder) {
    FakeSources s;
    s.snapshot.devices = {{"dev", "Pixel", false}};
    const auto out = cp::catalogue(s, std::nullopt);
    // An offline phone still gets its actions and switches. With a single phone there are neither
    // actions for other phones nor rows to switch between phones, so the pages end the list.
    const std::vector<std::string> expected = concat({
        on("dev", primary_first_stems),
        phone_free_ids,
        on("dev", primary_more_stems),
        pc_ids,
        {"toggle:dev:dnd", "toggle:dev:flashlight", "toggle:dev:ringer:normal", "toggle:dev:ringer:vibrate",
         "toggle:dev:ringer:silent", "toggle:dev:wifi", "toggle:dev:bluetooth"},
        page_ids,
    });
    EXPECT_EQ(ids(out), expected);
    // These rows tell in their badge that the phone is offline, while the next group shows its
    // bare name although the phone is just as offline.
    for (const char* id : {"action:send_clipboard:dev", "action:ring:dev", "action:open_last_photo:dev",
                           "action:record_voice:dev"}) {
        EXPECT_EQ(by_id(out, id).badge, "Pixel (offline)") << id;
    }
    for (const char* id : {"action:mirror_screen:dev", "action:webcam:dev", "action:phone_storage:dev",
                           "toggle:dev:ringer:normal", "toggle:dev:ringer:silent"}) {
        EXPECT_EQ(by_id(out, id).badge, "Pixel") << id;
    }
    // This row's badge names the kind of hand-off rather than the phone, so it does not show the
    // offline state at all.
    EXPECT_EQ(by_id(out, "action:handoff_file:dev").badge, "Handoff \u00B7 Doc");
}

TEST(Catalogue, RowTextsAsWritten) {
    FakeSources s;
    s.snapshot.devices = {{"dev", "Pixel", true}};
    const auto out = cp::catalogue(s, std::nullopt);
    // The fields stand as id, title, subtitle, category, icon, badge, shortcut, keywords and
    // weight; comparing whole rows catches a change in any of them.
    EXPECT_EQ(by_id(out, "action:send_clipboard:dev"),
              (PaletteEntry{"action:send_clipboard:dev", "Send clipboard", "Send copied text or image to Pixel",
                            "Actions", "clipboard", "Pixel", "", "send clipboard copy paste share text image Pixel",
                            95}));
    EXPECT_EQ(by_id(out, "toggle:dev:wifi"),
              (PaletteEntry{"toggle:dev:wifi", "Toggle Wi-Fi", "Switch Wi-Fi on Pixel", "Quick Toggles", "wifi", "",
                            "", "toggle wifi wireless network Pixel", 54}));
    EXPECT_EQ(by_id(out, "nav:apps"),
              (PaletteEntry{"nav:apps", "Go to Apps & Mirroring", "Mirror your phone screen or open individual apps",
                            "Navigation", "apps", "Page", "", "navigate go to open page apps Go to Apps & Mirroring",
                            50}));
    // The three shortcuts come from FakeSources::keys in order; the third key is empty, so the
    // scan row shows none.
    EXPECT_EQ(by_id(out, "action:toggle_shelf").shortcut, "Ctrl+Alt+S");
    EXPECT_EQ(by_id(out, "action:continuity_photo").shortcut, "Ctrl+Alt+C");
    EXPECT_EQ(by_id(out, "action:continuity_scan").shortcut, "");
    // The bounds are weights other tests pin: 40 for an unpinned clipboard row and 150 for the
    // call row of a copied number. A row outside them would change how rows compare across kinds.
    for (const PaletteEntry& e : out) {
        EXPECT_GE(e.weight, 40) << e.id;
        EXPECT_LE(e.weight, 150) << e.id;
    }
}

TEST(Catalogue, OnlyMarkedTextsAreTranslated) {
    FakeSources s;
    s.translation_mark = "~";
    s.snapshot.devices = {{"dev", "Pixel", true}};
    const auto out = cp::catalogue(s, std::nullopt);
    EXPECT_EQ(by_id(out, "action:ring:dev").title, "~Find my phone");
    // The phone's name is filled into the marked text, and the mark appears once, at the front.
    EXPECT_EQ(by_id(out, "action:ring:dev").subtitle, "~Make Pixel ring at full volume");
    // The same kind of field can differ between rows: "Actions" is left as written while "Quick
    // Toggles" goes through translation. The title and subtitle of the wake row differ in the same
    // way.
    EXPECT_EQ(by_id(out, "action:ring:dev").category, "Actions");
    EXPECT_EQ(by_id(out, "toggle:dev:dnd").category, "~Quick Toggles");
    EXPECT_EQ(by_id(out, "action:wake_pc").title, "Wake PC");
    EXPECT_EQ(by_id(out, "action:wake_pc").subtitle, "~Check Wake-on-LAN status in Settings");
    EXPECT_EQ(by_id(out, "nav:home").title, "Go to Home");
    EXPECT_EQ(by_id(out, "action:open_link").subtitle,
              "Send a web URL, video with timestamp, or map location on your clipboard to your phone");
}

TEST(Catalogue, TwoPhonesGetOtherPhoneActionsAndSwitchRows) {
    FakeSources s;
    s.snapshot.devices = {{"a", "Pixel", false}, {"b", "Galaxy", true}};
    // The home phone "a" is offline and "b" is connected, so "b" becomes the primary phone
    // although it is second in the list.
    const auto out = cp::catalogue(s, "a");
    // The connected phone is the primary one; the offline home phone gets the short set.
    EXPECT_EQ(ids_starting(out, "action:ring:"), (std::vector<std::string>{"action:ring:b", "action:ring:a"}));
    // Equal lists mean that no switch row belongs to "a": switches are listed for the primary
    // phone alone.
    EXPECT_EQ(ids_starting(out, "toggle:"), ids_starting(out, "toggle:b:"));
    const std::vector<std::string> all = ids(out);
    // The place right after the last row of the primary phone's second group, where the rows of
    // the other phone must begin.
    const auto after_more = std::find(all.begin(), all.end(), on("b", primary_more_stems).back()) + 1;
    // The next check copies this many rows from after_more, so a shorter list has to stop the test
    // before it reads past the end.
    ASSERT_LE(std::ssize(other_phones_stems) + 1, all.end() - after_more);
    // Taking one row more than the other phone has shows that the first PC row follows at once,
    // with nothing in between.
    EXPECT_EQ(std::vector<std::string>(after_more, after_more + std::ssize(other_phones_stems) + 1),
              concat({on("a", other_phones_stems), {pc_ids.front()}}));
    // For a phone that is not the primary one the name moves from the subtitle into the title, and
    // the weight is 68 instead of the primary phone's 95.
    EXPECT_EQ(by_id(out, "action:send_clipboard:a"),
              (PaletteEntry{"action:send_clipboard:a", "Send clipboard to Pixel", "Send copied text or image",
                            "Actions", "clipboard", "Pixel (offline)", "", "send clipboard copy paste Pixel", 68}));
    EXPECT_EQ(by_id(out, "action:ring:a").title, "Find Pixel");
    // The number is the phone's position in the snapshot, not its rank: "Pixel" keeps 0 although
    // "Galaxy" is the primary phone.
    EXPECT_EQ(ids_starting(out, "nav_device:"), (std::vector<std::string>{"nav_device:0", "nav_device:1"}));
    EXPECT_EQ(by_id(out, "nav_device:0").title, "Switch to Pixel");
    EXPECT_EQ(by_id(out, "nav_device:0").subtitle, "Offline");
    EXPECT_EQ(by_id(out, "nav_device:1").subtitle, "Connected");
    EXPECT_EQ(all.back(), "nav_device:1");
}

TEST(Catalogue, StatesInTitles) {
    FakeSources s;
    s.snapshot.devices = {{"a", "Pixel", true}, {"b", "Galaxy", true}};
    // Both phones are connected and no home is given, so "a" is the primary phone and the one
    // whose rows are read here.
    EXPECT_EQ(by_id(cp::catalogue(s, std::nullopt), "action:toggle_shelf").title, "Open Shelf");
    EXPECT_EQ(by_id(cp::catalogue(s, std::nullopt), "action:webcam:a").title, "Use phone as webcam");
    EXPECT_EQ(by_id(cp::catalogue(s, std::nullopt), "action:type_on_phone:a").title, "Type on phone with PC keyboard");
    s.shelf = true;
    s.webcam = true;  // streaming from whichever phone
    // Typing goes to the other phone, so the row of "a" must still offer to start; it changes only
    // once the id is "a" itself.
    s.typing_device = "b";
    EXPECT_EQ(by_id(cp::catalogue(s, std::nullopt), "action:toggle_shelf").title, "Hide Shelf");
    EXPECT_EQ(by_id(cp::catalogue(s, std::nullopt), "action:webcam:a").title, "Stop phone webcam");
    EXPECT_EQ(by_id(cp::catalogue(s, std::nullopt), "action:type_on_phone:a").title, "Type on phone with PC keyboard");
    s.typing_device = "a";
    EXPECT_EQ(by_id(cp::catalogue(s, std::nullopt), "action:type_on_phone:a").title, "Stop typing on phone");
}

struct ToggleCase {
    std::string name;
    // Nothing here means the phone has not reported; the test then leaves the phone out of the
    // snapshot's map instead of storing an empty report.
    std::optional<cp::ToggleStates> toggles;
    std::vector<std::string> badges;  // dnd, flashlight, wifi, bluetooth
};

class ToggleBadges : public testing::TestWithParam<ToggleCase> {};

TEST_P(ToggleBadges, FromThePhonesReport) {
    FakeSources s;
    s.snapshot.devices = {{"dev", "Pixel", true}};
    if (GetParam().toggles) s.snapshot.toggles["dev"] = *GetParam().toggles;
    const auto out = cp::catalogue(s, std::nullopt);
    std::vector<std::string> badges;
    // The ringer rows are left out, as ToggleStates as used here has no value for them.
    for (const char* id : {"toggle:dev:dnd", "toggle:dev:flashlight", "toggle:dev:wifi", "toggle:dev:bluetooth"}) {
        badges.push_back(by_id(out, id).badge);
    }
    EXPECT_EQ(badges, GetParam().badges);
}

// An unknown state gives an empty badge, not "Off". In FlashlightUnknown the report is false,
// nothing, true, false, which reads "Off", "", "On", "Off".
INSTANTIATE_TEST_SUITE_P(Table, ToggleBadges,
                         testing::ValuesIn(std::vector<ToggleCase>{
                             {"NoReport", std::nullopt, {"", "", "", ""}},
                             {"AllOn", cp::ToggleStates{true, true, true, true}, {"On", "On", "On", "On"}},
                             {"FlashlightUnknown", cp::ToggleStates{false, std::nullopt, true, false},
                              {"Off", "", "On", "Off"}},
                         }),
                         [](const testing::TestParamInfo<ToggleCase>& info) { return info.param.name; });

struct LinkCase {
    std::string name;
    std::optional<cp::HandoffTarget> target;
    std::string title;
    std::string subtitle;
    std::string badge;
    // Only the beginning of the keywords is compared, so words added at their end do not break the
    // table.
    std::string keywords_start;
};

class OpenLink : public testing::TestWithParam<LinkCase> {};

TEST_P(OpenLink, FollowsTheClipboard) {
    FakeSources s;
    s.handoff = GetParam().target;
    // A copy, not a reference: by_id points into the vector that catalogue returns, and that
    // vector is gone at the end of this statement.
    const PaletteEntry e = by_id(cp::catalogue(s, std::nullopt), "action:open_link");
    EXPECT_EQ(e.title, GetParam().title);
    EXPECT_EQ(e.subtitle, GetParam().subtitle);
    EXPECT_EQ(e.badge, GetParam().badge);
    EXPECT_TRUE(e.keywords.starts_with(GetParam().keywords_start)) << e.keywords;
    // Weight and icon are the same for every kind of target, so the row does not change its rank
    // when the clipboard does.
    EXPECT_EQ(e.weight, 78);
    EXPECT_EQ(e.icon, "globe");
}

using Kind = cp::HandoffTarget::Kind;
// The kind picks title, badge and keywords, and the target's own text becomes the subtitle.
// NoTarget and Link share a title but differ in the subtitle and in the last compared keyword,
// "video" against "share".
INSTANTIATE_TEST_SUITE_P(
    Table, OpenLink,
    testing::ValuesIn(std::vector<LinkCase>{
        {"NoTarget", std::nullopt, "Open copied link on phone",
         "Send a web URL, video with timestamp, or map location on your clipboard to your phone", "Handoff",
         "open copied link url browser web video"},
        {"Link", cp::HandoffTarget{Kind::Link, "example.org"}, "Open copied link on phone", "example.org", "Handoff",
         "open copied link url browser web share"},
        {"Video", cp::HandoffTarget{Kind::Video, "Talk at 1:02"}, "Continue copied video on phone", "Talk at 1:02",
         "Handoff \u00B7 Video", "open copied link video"},
        {"Map", cp::HandoffTarget{Kind::Map, "Main St 1"}, "Open copied location in Maps on phone", "Main St 1",
         "Handoff \u00B7 Map", "open copied link map"},
    }),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST(Catalogue, WakeStatusFromTheFirstAdapter) {
    FakeSources s;
    // Only the first adapter counts. With eth0 first the row says it is ready; with the disabled
    // wlan0 first it names that one, although eth0 is enabled.
    s.snapshot.wake_adapters = {{"eth0", "enabled"}, {"wlan0", "disabled"}};
    EXPECT_EQ(by_id(cp::catalogue(s, std::nullopt), "action:wake_pc").subtitle, "Ready on eth0");
    s.snapshot.wake_adapters = {{"wlan0", "disabled"}, {"eth0", "enabled"}};
    EXPECT_EQ(by_id(cp::catalogue(s, std::nullopt), "action:wake_pc").subtitle, "wlan0 (disabled)");
    s.snapshot.wake_adapters = {{"eth1", "unknown"}};
    // The name with its state in brackets comes out without the mark, so this form of the subtitle
    // is not translated.
    s.translation_mark = "~";
    EXPECT_EQ(by_id(cp::catalogue(s, std::nullopt), "action:wake_pc").subtitle, "eth1 (unknown)");
}

// --- conversations, contacts and calls --------------------------------------------------------------

FakeSources phone_with_people() {
    FakeSources s;
    s.snapshot.devices = {{"dev", "Pixel", true}};
    // Of these four, "Anna" and "Bob" give rows. " anna " is the same title once trimmed and
    // compared without case, so the first one, t1, stays, and the blank title of t4 gives no row.
    s.messages["dev"] = {cp::MessagesView::Owner::This,
                         {{"Anna", "+491701234567", "t1"},
                          {" anna ", "", "t2"},
                          {"Bob", "Bob", "t3"},
                          {"  ", "", "t4"}},
                         false};
    s.chats["dev"] = {{"Team", "org.chat", "  ", "c1"}, {"Carol", "org.chat", "Chat", "c2"}};
    // Dan's first two spellings share the key 701234567, his third number is blank, and the log's
    // first entry repeats him. That leaves "+49 170 1234567" and "030 555" for Dan, plus the two
    // 0800 numbers from the log, of which the first has no name.
    s.calls["dev"] = {false,
                      {{"Anna", {"+49 170 9999999"}}, {"Dan", {"+49 170 1234567", "0170 1234567", "  ", "030 555"}}},
                      {{"0170 1234567", ""}, {"0800 111", ""}, {"0800 222", "Erin"}},
                      false,
                      false};
    return s;
}

TEST(Catalogue, ConversationsOnePerTitle) {
    FakeSources s = phone_with_people();
    const auto out = cp::catalogue(s, std::nullopt);
    // Rows from the phone's messages come before those from chat apps, each group in the order it
    // was given.
    EXPECT_EQ(ids_starting(out, "text_thread:"),
              (std::vector<std::string>{"text_thread:dev:t1", "text_thread:dev:t3", "text_thread:dev:c1",
                                        "text_thread:dev:c2"}));
    // The second text and the phone's name make up the subtitle, and both are also keywords, so
    // typing the number finds the conversation.
    EXPECT_EQ(by_id(out, "text_thread:dev:t1"),
              (PaletteEntry{"text_thread:dev:t1", "Text Anna", "+491701234567 \u00B7 Pixel", "Messages", "messages",
                            "Pixel", "", "text message sms chat reply Anna +491701234567 Pixel", 60}));
    // The second text equal to the title, and a blank app name that falls back to the app.
    EXPECT_EQ(by_id(out, "text_thread:dev:t3").subtitle, "Open conversation on Pixel");
    EXPECT_EQ(by_id(out, "text_thread:dev:c1").subtitle, "org.chat \u00B7 Pixel");
    EXPECT_EQ(by_id(out, "text_thread:dev:c2").subtitle, "Chat \u00B7 Pixel");
    // Messages, contacts and call log all hold something here, so there is nothing left to fetch.
    EXPECT_TRUE(s.started.empty());
}

TEST(Catalogue, ContactsOnePairPerNumberKey) {
    FakeSources s = phone_with_people();
    const auto out = cp::catalogue(s, std::nullopt);
    // Anna has a conversation: no text row, but her call row. Dan's two spellings of one number give one pair.
    EXPECT_EQ(ids_starting(out, "text_contact:"),
              (std::vector<std::string>{"text_contact:dev:+49 170 1234567\tDan", "text_contact:dev:0800 111\t0800 111",
                                        "text_contact:dev:0800 222\tErin"}));
    // A call row's id ends with the number, while a text row's id adds a tab and the name. Dan's
    // "030 555" has a call row but no text row, so he appears once among the texts and twice among
    // the calls.
    EXPECT_EQ(ids_starting(out, "call_contact:"),
              (std::vector<std::string>{"call_contact:dev:+49 170 9999999", "call_contact:dev:+49 170 1234567",
                                        "call_contact:dev:030 555", "call_contact:dev:0800 111",
                                        "call_contact:dev:0800 222"}));
    EXPECT_EQ(by_id(out, "text_contact:dev:+49 170 1234567\tDan"),
              (PaletteEntry{"text_contact:dev:+49 170 1234567\tDan", "Text Dan", "+49 170 1234567 \u00B7 Pixel",
                            "Messages", "messages", "Pixel", "", "text message sms chat Dan +49 170 1234567 Pixel",
                            52}));
    // For the same person the call row weighs 58 and the text row 52.
    EXPECT_EQ(by_id(out, "call_contact:dev:030 555"),
              (PaletteEntry{"call_contact:dev:030 555", "Call Dan", "030 555 \u00B7 Pixel", "Calls", "call", "Pixel",
                            "", "call dial phone ring Dan 030 555 Pixel", 58}));
    // A call-log number without a name is named by itself.
    EXPECT_EQ(by_id(out, "call_contact:dev:0800 111").title, "Call 0800 111");
    // The title already is the number, so the subtitle does not repeat it and names just the
    // phone.
    EXPECT_EQ(by_id(out, "call_contact:dev:0800 111").subtitle, "Place call on Pixel");
}

TEST(Catalogue, EachPhoneHasItsOwnPeople) {
    FakeSources s;
    s.snapshot.devices = {{"a", "Pixel", true}, {"b", "Galaxy", true}};
    // Both phones hold the same people and numbers, so a record of seen names or numbers shared
    // between phones would drop the rows of "b".
    for (const char* d : {"a", "b"}) {
        s.messages[d] = {cp::MessagesView::Owner::This, {{"Anna", "", "t"}}, false};
        // Bob is both a contact and in the call log with the same number, which must still give
        // one call row on each phone.
        s.calls[d] = {false, {{"Bob", {"0170 1234567"}}}, {{"0170 1234567", "Bob"}}, false, false};
    }
    const auto out = cp::catalogue(s, std::nullopt);
    // The prefix takes in conversations and contacts together, which shows that all rows of "a"
    // come before those of "b" instead of being grouped by kind.
    EXPECT_EQ(ids_starting(out, "text_"),
              (std::vector<std::string>{"text_thread:a:t", "text_contact:a:0170 1234567\tBob", "text_thread:b:t",
                                        "text_contact:b:0170 1234567\tBob"}));
    EXPECT_EQ(ids_starting(out, "call_contact:"),
              (std::vector<std::string>{"call_contact:a:0170 1234567", "call_contact:b:0170 1234567"}));
}

TEST(Catalogue, PhoneMatchKeyIsTheLastNineDigits) {
    // The digits are 491701234567, and the last nine are 701234567. The national spelling below
    // gives 01701234567 and so the same key, which is how two spellings of one number are
    // recognised.
    EXPECT_EQ(cp::phone_match_key("+49 170 1234567"), "701234567");
    EXPECT_EQ(cp::phone_match_key("0170 1234567"), "701234567");
    // A number with fewer than nine digits is its own key, and a text without digits has an empty
    // one.
    EXPECT_EQ(cp::phone_match_key("112"), "112");
    EXPECT_EQ(cp::phone_match_key("Mailbox"), "");
}

struct FetchCase {
    std::string name;
    // Nothing here leaves the phone out of the fake's map, so claim_messages reports no state; an
    // empty view is a different case.
    std::optional<cp::MessagesView> messages;
    std::optional<cp::CallsView> calls;
    std::vector<std::string> started;
};

class Fetches : public testing::TestWithParam<FetchCase> {};

TEST_P(Fetches, StartedForDataNeverFetched) {
    FakeSources s;
    s.snapshot.devices = {{"dev", "Pixel", true}};
    if (GetParam().messages) s.messages["dev"] = *GetParam().messages;
    if (GetParam().calls) s.calls["dev"] = *GetParam().calls;
    (void)cp::catalogue(s, std::nullopt);
    // The order counts too: threads first, then contacts, then the call log.
    EXPECT_EQ(s.started, GetParam().started);
}

using Owner = cp::MessagesView::Owner;
// A fetch starts when the data is empty or was just taken over and nothing is loading. In
// EmptyButLoading all three loading flags are set, so none starts. A view that belongs to another
// phone starts none either, and in OnlyCallLogMissing the contact already there leaves just the
// call log to fetch.
INSTANTIATE_TEST_SUITE_P(
    Table, Fetches,
    testing::ValuesIn(std::vector<FetchCase>{
        {"NoStates", std::nullopt, std::nullopt, {}},
        {"TakenOver", cp::MessagesView{Owner::TakenOver, {}, false}, cp::CallsView{true, {}, {}, false, false},
         {"threads:dev", "contacts:dev", "call_log:dev"}},
        {"EmptyAndIdle", cp::MessagesView{Owner::This, {}, false}, cp::CallsView{false, {}, {}, false, false},
         {"threads:dev", "contacts:dev", "call_log:dev"}},
        {"EmptyButLoading", cp::MessagesView{Owner::This, {}, true}, cp::CallsView{false, {}, {}, true, true}, {}},
        {"AnotherPhones", cp::MessagesView{Owner::Other, {{"Anna", "", "t"}}, false}, std::nullopt, {}},
        {"OnlyCallLogMissing", std::nullopt, cp::CallsView{false, {{"Anna", {"1"}}}, {}, false, false},
         {"call_log:dev"}},
    }),
    [](const testing::TestParamInfo<FetchCase>& info) { return info.param.name; });

// --- mirrored apps ----------------------------------------------------------------------------------

TEST(Catalogue, MirroredAppsRecentFirstThenListThenNames) {
    FakeSources s;
    s.snapshot.devices = {{"a", "Pixel", true}, {"b", "Galaxy", true}};
    // After trimming, dropping the blank and the repeat, two apps remain. No list or name knows
    // com.example.notes, so its label is the last part of the package, "notes".
    s.recents["a"] = {" com.example.notes ", "org.maps", "", "com.example.notes"};
    // org.maps is already there as a recent app and only takes its label from here. " Mail " is
    // trimmed, and org.x has a blank label and gets no row.
    s.app_lists["a"] = {true, {{"org.maps", "Maps"}, {"org.mail", " Mail "}, {"org.x", " "}, {"org.cam", "Camera"}}};
    // org.cam has a row from the list, so its name here is not used. The two left over are sorted
    // by name, which puts Alpha before Zoo although Zoo is given first.
    s.access["a"] = {true, {{"org.cam", "Cam (named)"}, {"org.zoo", "Zoo"}, {"org.alpha", "Alpha"}}};
    // Not being allowed to open windows stops the fetch for "b" but not the row for an app whose
    // name is known.
    s.access["b"] = {false, {{"org.one", "One"}}};
    const auto out = cp::catalogue(s, std::nullopt);
    EXPECT_EQ(ids_starting(out, "mirror_app:a:"),
              (std::vector<std::string>{"mirror_app:a:com.example.notes\tnotes", "mirror_app:a:org.maps\tMaps",
                                        "mirror_app:a:org.mail\tMail", "mirror_app:a:org.cam\tCamera",
                                        "mirror_app:a:org.alpha\tAlpha", "mirror_app:a:org.zoo\tZoo"}));
    std::vector<std::int64_t> weights;
    for (const auto& e : out) {
        if (e.id.starts_with("mirror_app:")) weights.push_back(e.weight);
    }
    // Six rows of "a" and then one of "b". The sixth row of "a" falls to 48, and "b" starts again
    // at 57, so the higher weight is counted for each phone separately.
    EXPECT_EQ(weights, (std::vector<std::int64_t>{57, 57, 57, 57, 57, 48, 57}));
    EXPECT_EQ(by_id(out, "mirror_app:a:org.maps\tMaps"),
              (PaletteEntry{"mirror_app:a:org.maps\tMaps", "Mirror Maps", "Open Maps in a window from Pixel",
                            "Mirror Apps", "mirror", "Pixel", "", "mirror app open launch window Maps org.maps Pixel",
                            57}));
    EXPECT_TRUE(s.started.empty());  // a has a list; b may not open app windows
}

TEST(Catalogue, AppListFetchedOnlyWhenWindowsMayOpenAndNoListExists) {
    FakeSources s;
    s.snapshot.devices = {{"a", "Pixel", true}, {"b", "Galaxy", true}, {"c", "Moto", true}};
    // Phone "a" may open windows and has no list, so it is the one to fetch for. "b" has an entry
    // although it is not loaded, and "c" has no permission set.
    s.access["a"].may_open = true;
    s.access["b"].may_open = true;
    s.app_lists["b"] = {false, {}};
    (void)cp::catalogue(s, std::nullopt);
    EXPECT_EQ(s.started, std::vector<std::string>{"apps:a"});
}

TEST(Catalogue, RecentAppLabelWhileListLoads) {
    FakeSources s;
    s.snapshot.devices = {{"a", "Pixel", true}};
    s.recents["a"] = {"org.maps", "plain"};
    // A list that is not yet loaded must not lend its labels: the expected label "Maps" comes from
    // the names in access, not from this entry.
    s.app_lists["a"] = {false, {{"org.maps", "Maps (stale)"}}};
    s.access["a"] = {true, {{"org.maps", "Maps"}}};
    const auto out = cp::catalogue(s, std::nullopt);
    // "plain" is in neither list and has no dot to cut at, so the whole package name is its label.
    EXPECT_EQ(ids_starting(out, "mirror_app:"),
              (std::vector<std::string>{"mirror_app:a:org.maps\tMaps", "mirror_app:a:plain\tplain"}));
}

// --- clipboard, recent files, copied number ---------------------------------------------------------

struct PreviewCase {
    std::string name;
    std::string text;
    std::string preview;
};

class ClipboardPreview : public testing::TestWithParam<PreviewCase> {};

TEST_P(ClipboardPreview, OneLineAtMostSixtyCharacters) {
    EXPECT_EQ(cp::clipboard_preview(GetParam().text), GetParam().preview);
}

// Up to sixty characters stay as they are; from sixty-one on the first sixty are kept and an
// ellipsis is added after them. LinesJoined shows the cleaning: each line is trimmed, blank ones
// are dropped, and the rest are joined with single spaces. Text with nothing but blanks gives an
// empty preview, and the clipboard row is then left out.
INSTANTIATE_TEST_SUITE_P(
    Table, ClipboardPreview,
    testing::ValuesIn(std::vector<PreviewCase>{
        {"Sixty", std::string(60, 'x'), std::string(60, 'x')},
        {"SixtyOne", std::string(61, 'x'), std::string(60, 'x') + "\u2026"},
        // Sixty-one two-byte characters: the cut counts characters, not bytes.
        {"SixtyOneAccented",
         [] {
             // Sixty-one characters make 122 bytes here, so a cut at sixty bytes would keep just
             // thirty of them.
             std::string s;
             for (int i = 0; i < 61; ++i) s += "\u00E9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 60; ++i) s += "\u00E9";
             return s + "\u2026";
         }()},
        {"LinesJoined", "  first \r\n\n\tsecond\r\nthird  ", "first second third"},
        {"OnlyBlankLines", " \n\r\n \t\n", ""},
    }),
    [](const testing::TestParamInfo<PreviewCase>& info) { return info.param.name; });

TEST(Catalogue, ClipboardRowsFromTheFirstTen) {
    FakeSources s;
    // The second item is an image with no text, so its row has to take a fixed title instead of a
    // preview.
    s.clips = std::vector<cp::ClipboardItem>{
        {"1", false, "hello\nworld", "Pixel", false},
        {"2", true, "", "Galaxy", true},
        {"3", false, " \n ", "Pixel", false},  // no row, but counted
    };
    // This makes twelve items. The catalogue looks at the first ten, ids 1 to 10, and the blank
    // third gives no row, so nine rows remain and 11 and 12 never appear.
    for (int i = 4; i <= 12; ++i) s.clips->push_back({std::to_string(i), false, "item", "Pixel", false});
    const auto out = cp::catalogue(s, std::nullopt);
    EXPECT_EQ(ids_starting(out, "clip_copy:"),
              (std::vector<std::string>{"clip_copy:1", "clip_copy:2", "clip_copy:4", "clip_copy:5", "clip_copy:6",
                                        "clip_copy:7", "clip_copy:8", "clip_copy:9", "clip_copy:10"}));
    // The title shows the text on one line, while the keywords hold both that preview and the raw
    // text with its line break.
    EXPECT_EQ(by_id(out, "clip_copy:1"),
              (PaletteEntry{"clip_copy:1", "Copy: hello world", "From Pixel", "Clipboard", "copy", "", "",
                            "clipboard history copy paste hello world hello\nworld", 40}));
    // A pinned item has a badge and weighs 46 instead of 40. The keywords end in a space because
    // the text that follows there is empty.
    EXPECT_EQ(by_id(out, "clip_copy:2"),
              (PaletteEntry{"clip_copy:2", "Copy: Copied image", "From Galaxy", "Clipboard", "copy", "Pinned", "",
                            "clipboard history copy paste Copied image ", 46}));
}

// A folder for the files of one test, removed with the object. It takes its name from the running
// test, so it may only be created inside a test body, where current_test_info() is not null.
class TempFolder {
public:
    TempFolder() {
        m_path = std::filesystem::temp_directory_path() /
                 ("palette-catalogue-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The seed can be the same in the next run, so files left by a run that was cut short may
        // still be here and would count as existing.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    // The overload with an error code reports a failed removal there instead of throwing, since an
    // exception leaving a destructor would end the whole test program.
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder when it goes, while the other object still needs it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The stream is a temporary that closes at the end of its statement, so the file is on disk
    // before its path is returned.
    [[nodiscard]] std::string file(const std::string& name) const {
        const auto p = m_path / name;
        std::ofstream(p) << "x";
        return p.string();
    }
    // Builds the path and creates nothing. It serves for a file that must not exist and also to
    // name one that file() made earlier.
    [[nodiscard]] std::string missing(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

TEST(Catalogue, RecentFilesThatStillExist) {
    // Must live until the catalogue has been built, as rows are given only for files that exist at
    // that moment.
    TempFolder dir;
    using RK = cp::RecentItem::Kind;
    FakeSources s;
    // The first path has spaces around it and a second line after it; the row must use the trimmed
    // first line. The link's file does exist, so it is left out for its kind and not for want of a
    // file.
    s.timeline = std::vector<cp::RecentItem>{
        {RK::File, "report.pdf", "2 MB", " " + dir.file("report.pdf") + " \r\nsecond line", "Pixel"},
        {RK::Other, "a link", "", dir.file("link"), "Pixel"},
        {RK::Photo, "IMG_1.jpg", " ", dir.file("IMG_1.jpg"), "Galaxy"},
        {RK::Recording, "memo.m4a", "", dir.missing("memo.m4a"), "Pixel"},  // deleted: no row, counted
    };
    // Fills the list up to the twelfth item, each with a real file.
    for (int i = 5; i <= 12; ++i) {
        const std::string name = "f" + std::to_string(i);
        s.timeline->push_back({RK::File, name, "", dir.file(name), "Pixel"});
    }
    // Its file exists too, so the limit of twelve items is the one thing that keeps it out.
    s.timeline->push_back({RK::Recording, "late.m4a", "", dir.file("late.m4a"), "Pixel"});  // the 13th
    const auto out = cp::catalogue(s, std::nullopt);
    const auto rows = ids_starting(out, "timeline_open:");
    // Twelve items are looked at; the link and the deleted recording give no row but use up their
    // places, which leaves ten.
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(by_id(out, "timeline_open:" + dir.missing("report.pdf")),
              (PaletteEntry{"timeline_open:" + dir.missing("report.pdf"), "Open report.pdf", "2 MB \u00B7 Pixel",
                            "Recent Activity", "folder", "file", "", "open recent file timeline report.pdf Pixel",
                            42}));
    const PaletteEntry& photo = by_id(out, "timeline_open:" + dir.missing("IMG_1.jpg"));
    // The detail is blank, so the phone's name stands alone, without the separating dot.
    EXPECT_EQ(photo.subtitle, "Galaxy");
    EXPECT_EQ(photo.icon, "photo");
    EXPECT_EQ(photo.badge, "photo");
    // Each id holds a whole path, so the folder's name must not contain any of these words; naming
    // the test after one of them would make this fail.
    for (const auto& id : rows) {
        EXPECT_EQ(id.find("memo.m4a"), std::string::npos);
        EXPECT_EQ(id.find("late.m4a"), std::string::npos);
        EXPECT_EQ(id.find("link"), std::string::npos);
    }
}

TEST(Catalogue, CopiedNumberLastForThePrimaryPhone) {
    FakeSources s;
    // "b" is connected and so the primary phone; the copied number must go to it and not to the
    // first phone in the list.
    s.snapshot.devices = {{"a", "Pixel", false}, {"b", "Galaxy", true}};
    s.number = "+49 170 1234567";
    const auto out = cp::catalogue(s, std::nullopt);
    // Guards the index size() - 2 in the next check, which would wrap around on a shorter list.
    ASSERT_GE(out.size(), 2u);
    // The call row comes before the text row and weighs one more, 150 against 149, so the two keep
    // this order by weight as well.
    EXPECT_EQ(out[out.size() - 2],
              (PaletteEntry{"call_contact:b:+49 170 1234567", "Call +49 170 1234567", "Copied number", "Calls", "call",
                            "Dial", "", "clipboard copied", 150}));
    // There is no name for the number, so it fills the name's place after the tab too.
    EXPECT_EQ(out.back(),
              (PaletteEntry{"text_contact:b:+49 170 1234567\t+49 170 1234567", "Text +49 170 1234567", "Copied number",
                            "Messages", "messages", "New", "", "clipboard copied", 149}));
}

}  // namespace
