// The icons and pictures of phone notifications as files: their names, when they are written, which
// notifications keep a picture they were sent before, and that the table and folder of pictures stay bounded.

#include "notifications/notification_images.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vellumtide::desktop::notification_images {
namespace {

namespace fs = std::filesystem;

// The eight bytes are the PNG signature and the tail is arbitrary, so the result passes for a PNG
// by its start without being a decodable image.
std::vector<std::uint8_t> png(std::string tail) {
    std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Opened as binary so that the bytes come back untouched. A file that can't be opened reads as an
// empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

protocol::DeviceId device(std::uint8_t b) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(b);
    return protocol::DeviceId(bytes);
}

// All fields but the key and the image are fixed, so two notes with one key are equal until a test
// edits one of them.
protocol::Notification note(std::string key, std::optional<std::vector<std::uint8_t>> image = std::nullopt) {
    protocol::Notification n;
    n.key = std::move(key);
    n.app = "org.chat";
    n.app_name = "Chat";
    n.title = "Hi";
    n.text = "there";
    n.when = 1000;
    n.image = std::move(image);
    return n;
}

TEST(NotificationIcons, FileNamesOfAppIds) {
    // The cases fix three rules: dots at either end are stripped, a character outside the
    // permitted set becomes an underscore, and a name left empty becomes "_". In
    // "../../etc/passwd" the leading dots go and the slashes turn into underscores, which leaves a
    // single file name with no folder in it. The two-byte letter gives one underscore, not two.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"com.example.chat", "com.example.chat.png"},
        {"a b/c", "a_b_c.png"},
        {"", "_.png"},
        {"...", "_.png"},
        {"com.a", "com.a.png"},
        {"com/a", "com_a.png"},
        {"\xc3\xa4.b", "_.b.png"},
        {".x.", "x.png"},
        {"../../etc/passwd", "_.._etc_passwd.png"},
    };
    for (const auto& [app, name] : cases) EXPECT_EQ(icon_file_name(app), name) << app;
}

TEST(NotificationIcons, OnlyAPngIsKeptAndAnUnchangedOneIsNotWrittenAgain) {
    TempDir dir;
    const auto seven = png("");
    // The data is the bare eight-byte signature, so its first seven bytes are one too few to be
    // recognised.
    const auto short_one = save_icon(dir.path(), "org.chat", std::span(seven).first(7));
    ASSERT_FALSE(short_one);
    EXPECT_EQ(short_one.error().kind, FileError::Kind::NotPng);
    EXPECT_EQ(describe(short_one.error()), "not a PNG");
    // Nine bytes are long enough for the signature, so this one is refused for its content and not
    // for its length.
    const auto gif = save_icon(dir.path(), "org.chat", std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0});
    ASSERT_FALSE(gif);
    EXPECT_EQ(gif.error().kind, FileError::Kind::NotPng);
    // Neither refused image may leave a file behind that a lookup would then find.
    EXPECT_FALSE(lookup_icon(dir.path(), "org.chat"));

    // A broken image after the signature is kept as it came.
    const auto first = png("broken");
    const auto path = save_icon(dir.path(), "org.chat", first);
    ASSERT_TRUE(path) << describe(path.error());
    EXPECT_EQ(*path, dir.path() / "cache" / "icons" / "org.chat.png");
    EXPECT_EQ(lookup_icon(dir.path(), "org.chat"), *path);
    const auto written = fs::last_write_time(*path);
    // Moves the file's time back an hour so that a rewrite is sure to show. Without it, a second
    // write within the clock's resolution could leave the same time.
    fs::last_write_time(*path, written - std::chrono::hours(1));
    ASSERT_TRUE(save_icon(dir.path(), "org.chat", first));
    EXPECT_EQ(fs::last_write_time(*path), written - std::chrono::hours(1)) << "an unchanged icon was written again";

    ASSERT_TRUE(save_icon(dir.path(), "org.chat", png("second")));
    EXPECT_EQ(read_all(*path), std::string("\x89PNG\r\n\x1a\nsecond"));
    // No temporary file may remain beside the icon once the new content is in place.
    EXPECT_FALSE(fs::exists(dir.path() / "cache" / "icons" / "org.chat.png.tmp"));
    // A folder where the icon would go is not a file.
    fs::create_directories(dir.path() / "cache" / "icons" / "org.dir.png");
    EXPECT_FALSE(lookup_icon(dir.path(), "org.dir"));
    const auto blocked = save_icon(dir.path(), "org.dir", first);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, FileError::Kind::Write);
    // Just the start of the message is compared, since the reason that follows it may vary with
    // the system.
    EXPECT_TRUE(describe(blocked.error()).starts_with("can't write " + (dir.path() / "cache" / "icons" / "org.dir.png").string()))
        << describe(blocked.error());
}

TEST(NotificationPictures, NamedByDeviceKeyAndBytesAndWrittenOnce) {
    TempDir dir;
    const auto folder = dir.path() / "cache" / "images";
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    // One result comes back for each notification, in the order given. "k3" has no image and still
    // gets its entry, with no path.
    const auto a = save_pictures({note("k1", bytes), note("k2", bytes), note("k3")}, device(1), folder);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_TRUE(a[0].path && a[1].path);
    EXPECT_NE(*a[0].path, *a[1].path) << "the same bytes under two keys are two files";
    EXPECT_EQ(a[2], (SavedPicture{device(1), "k3", std::nullopt}));
    // Sixteen hexadecimal digits and the four characters of ".jpg".
    EXPECT_EQ(a[0].path->filename().string().size(), 16u + 4u);
    EXPECT_EQ(read_all(*a[0].path), std::string("\x01\x02\x03"));
    const auto b = save_pictures({note("k1", bytes)}, device(2), folder);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(b[0].path, a[0].path) << "the same key and bytes from two devices are two files";

    // The name covers the device's text form, the key and the bytes, joined without separators.
    std::string joined = device(1).to_string() + "k1";
    // The hash is worked out here again from the text form of the id, "k1" and the bytes 1, 2, 3.
    // The format pads with zeros to sixteen digits, so a small hash still gives a name of full
    // length.
    joined.append(bytes.begin(), bytes.end());
    char name[24];
    std::snprintf(name, sizeof name, "%016llx.jpg",
                  static_cast<unsigned long long>(
                      fnv1a({reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()})));
    EXPECT_EQ(a[0].path->filename().string(), name);
    // Hashing nothing returns FNV-1a's 64-bit starting value, which pins the variant as well as
    // the result.
    EXPECT_EQ(fnv1a({}), 0xcbf29ce484222325ULL);

    // An existing file is not written again.
    fs::last_write_time(*a[0].path, fs::last_write_time(*a[0].path) - std::chrono::hours(1));
    const auto before = fs::last_write_time(*a[0].path);
    (void)save_pictures({note("k1", bytes)}, device(1), folder);
    EXPECT_EQ(fs::last_write_time(*a[0].path), before);

    // A picture that cannot be written gives no result at all.
    std::ofstream(dir.path() / "blocked") << "a file where the folder should be";
    // A folder can't be made beneath a regular file, so the write fails. The empty list differs
    // from the entry without a path that "k3" got above: that one means the notification brought
    // no picture.
    EXPECT_TRUE(save_pictures({note("k1", bytes)}, device(1), dir.path() / "blocked" / "images").empty());
}

TEST(NotificationPictures, AListKeepsThePictureOfAnUnchangedNotificationOnly) {
    // "other" is listed under device 2 alone, so when device 1 sends the same key it counts as new
    // there.
    std::vector<state::NotificationEntry> listed{{note("same"), device(1)}, {note("edited"), device(1)},
                                                 {note("moved"), device(1)}, {note("other"), device(2)}};
    auto edited = note("edited");
    edited.text = "changed";
    auto moved = note("moved");
    moved.when = 2000;
    auto untitled = note("same");
    untitled.title.reset();
    // Of the five notes just "same" qualifies: the text of "edited" and the time of "moved"
    // differ, "other" belongs to another phone, and "new" was not listed before.
    EXPECT_EQ(unchanged_without_picture({note("same"), edited, moved, note("other"), note("new")}, device(1), listed),
              (std::vector<state::NotificationKey>{{device(1), "same"}}));
    EXPECT_TRUE(unchanged_without_picture({untitled}, device(1), listed).empty()) << "a title gone is a change";
    // A notification that brings its own bytes is left out even if the rest is unchanged, because
    // it doesn't need the earlier picture.
    EXPECT_TRUE(unchanged_without_picture({note("same", std::vector<std::uint8_t>{9})}, device(1), listed).empty());
}

TEST(NotificationPictures, RecordingKeepsWhatIsStillShownAndHandsBackTheRest) {
    state::AppState s;
    const auto d = device(1);
    s.notifications = {{note("a"), d}, {note("b"), d}};
    s.history = {{note("h"), d, 5}};
    // The table is keyed by phone and key together. "h" is shown just in the history and must keep
    // its picture, while "gone" and device 2's "a" belong to nothing in the list or the history.
    s.notification_pictures = {{{d, "a"}, "/p/a.jpg"}, {{d, "b"}, "/p/b.jpg"},    {{d, "h"}, "/p/h.jpg"},
                               {{d, "gone"}, "/p/gone.jpg"}, {{device(2), "a"}, "/p/other.jpg"}};
    // A single posting of "b" without picture loses b's; "a" gets a new picture; others no longer shown go.
    auto dropped = record(s, {{"org.chat", "/i/org.chat.png"}}, {{d, "a", fs::path("/p/a2.jpg")}, {d, "b", std::nullopt}},
                          {}, d, {note("a"), note("b")});
    // Sorted first because the order in which the dropped paths are returned is not part of what
    // is checked.
    std::ranges::sort(dropped);
    EXPECT_EQ(dropped, (std::vector<fs::path>{"/p/a.jpg", "/p/b.jpg", "/p/gone.jpg", "/p/other.jpg"}));
    EXPECT_EQ(s.notification_pictures,
              (std::map<state::NotificationKey, fs::path>{{{d, "a"}, "/p/a2.jpg"}, {{d, "h"}, "/p/h.jpg"}}));
    EXPECT_EQ(s.app_icons.at("org.chat"), fs::path("/i/org.chat.png"));

    // In a full list, an unchanged notification without bytes keeps its picture.
    dropped = record(s, {}, {{d, "a", std::nullopt}}, {{d, "a"}}, d, {note("a")});
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(s.notification_pictures.at({d, "a"}), fs::path("/p/a2.jpg"));
}

TEST(NotificationIcons, BeyondTheLimitOnlyTheIconsOfShownAppsStay) {
    state::AppState s;
    const auto d = device(1);
    auto listed = note("a");
    listed.app = "app.listed";
    s.notifications = {{listed, d}};
    // Fills the table up to the limit with apps that have no notification. The listed app then
    // takes it one over, and the fresh one adds another.
    for (std::size_t i = 0; i < max_app_icons; ++i) s.app_icons["app.n" + std::to_string(i)] = "/i/n" + std::to_string(i);
    s.app_icons["app.listed"] = "/i/listed";
    auto fresh = note("b");
    fresh.app = "app.fresh";
    // "app.fresh" is not in the state's list yet; it counts as shown because its notification is
    // passed in with the call. Without that, a new app's icon would be dropped as soon as it was
    // recorded.
    const auto dropped = record(s, {{"app.fresh", "/i/fresh"}}, {}, {}, d, {fresh});
    // Once over the limit, all the icons of apps not shown go, not just the two in excess.
    EXPECT_EQ(dropped.size(), max_app_icons);
    EXPECT_EQ(s.app_icons, (std::map<std::string, fs::path>{{"app.fresh", "/i/fresh"}, {"app.listed", "/i/listed"}}));
    // Within the limit nothing is forgotten.
    EXPECT_TRUE(record(s, {{"app.other", "/i/other"}}, {}, {}, d, {}).empty());
    // "app.other" has no notification, yet its icon stays: being shown matters just when the table
    // is over the limit.
    EXPECT_EQ(s.app_icons.size(), 3u);
}

}  // namespace
}  // namespace vellumtide::desktop::notification_images
