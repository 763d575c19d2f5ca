// The photos page's record without a phone: the cache names, how pages merge into what is held, which
// thumbnails a phone may leave in the cache, the status a failed page shows, and the latest photo found on the
// timeline while the phone is away.
#include "photos/photo_browser.hpp"

#include "vellumtide/core/node/events.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/test_support/plain_protector.hpp"

#include "../qt_app.hpp"
#include "core_host/core_host.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>

#include <atomic>
#include <mutex>
#include <fstream>
#include <string>
#include <vector>

namespace vellumtide::desktop::photos {
namespace {

// Encodes through an in-memory buffer; a quality of -1 leaves the setting to Qt's default for the
// format. The save is checked with EXPECT because ASSERT can't be used in a function that returns
// a value.
std::vector<std::uint8_t> encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality));
    return {bytes.begin(), bytes.end()};
}

QImage picture(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

/// A PNG signature and header chunk claiming `w` x `h` pixels, with no picture behind them.
/// A PNG of just a signature and a header claiming `w` x `h` pixels, its checksum right so that a reader takes
/// the claim (the CRC-32 of the PNG format over the chunk's type and data).
std::vector<std::uint8_t> png_claiming(std::uint32_t w, std::uint32_t h) {
    // The signature takes 8 bytes, then come the chunk's length, 13, and its type, so the chunk's
    // data starts at index 16.
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const auto push_be = [&out](std::uint32_t v) {
        // PNG numbers are big-endian: 64 goes out as 0, 0, 0, 64.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    push_be(w);
    push_be(h);
    // With the two 4-byte sides these five bytes make up the 13 that the length announces: 8 bits
    // a channel, RGB colour, and zero for compression, filter and interlacing.
    out.insert(out.end(), {8, 2, 0, 0, 0});
    std::uint32_t crc = 0xFFFFFFFFu;
    // Index 12 is where the chunk's type starts; the signature and the length before it are not
    // part of the checksum.
    for (std::size_t i = 12; i < out.size(); ++i) {
        crc ^= out[i];
        // `0u - (crc & 1u)` is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    push_be(~crc);
    return out;
}

TEST(PhotoCache, NamesFollowTheIdsHash) {
    // The hash is 64-bit FNV-1a, written as 16 lowercase hex digits; the empty id gives the
    // algorithm's starting value. The texts are spelled out because file names are built from
    // them: another hash would no longer lead to files that are already cached.
    EXPECT_EQ(id_hash("abc"), "e71fa2190541574b");
    EXPECT_EQ(id_hash(""), "cbf29ce484222325");
    const auto phone = protocol::DeviceId(std::array<std::uint8_t, 32>{1});
    // The phone's id is a directory of its own, so the same photo id on two phones gives two
    // files.
    const auto file = thumb_file("/data", phone, "abc");
    EXPECT_EQ(file.filename(), "thumb-e71fa2190541574b.jpg");
    EXPECT_EQ(file.parent_path(), std::filesystem::path("/data/cache/photos-thumbs") / phone.to_string());
}

// Only the id and the date differ between the items of these tests; the merge cases are told apart
// by those two.
PhotoItem item(std::string id, std::int64_t date) { return PhotoItem{std::move(id), "n.jpg", date, 1, 1, 1, std::nullopt, std::nullopt}; }

// Makes `n` items, newest first and one date unit apart: run("h", 3, 921) gives h0 at 921, h1 at
// 920 and h2 at 919.
std::vector<PhotoItem> run(std::string prefix, int n, std::int64_t newest) {
    std::vector<PhotoItem> out;
    for (int i = 0; i < n; ++i) out.push_back(item(prefix + std::to_string(i), newest - i));
    return out;
}

// Keeps the held order, so comparing the result checks the order as well as the content.
std::vector<std::string> ids_of(const PhotoViewState& s) {
    std::vector<std::string> out;
    for (const auto& i : s.items) out.push_back(i.id);
    return out;
}

// The 80 items count as a full page, so the phone may hold more behind it. The page's oldest date,
// 921, is the border: h0 to h78 (1000 to 922) lie in the span it covers but aren't in it, so they
// go, while h80 to h299 are older and stay.
TEST(PhotoPages, AFullNewestPageKeepsTheOlderHeldItemsItDoesNotCover) {
    PhotoViewState s;
    s.items = run("h", 300, 1000);  // dates 1000 .. 701
    // 79 new items and h79 again: the held items older than h79 stay behind them, the newer held ones go.
    auto page = run("n", 79, 1010);
    page.push_back(item("h79", 921));  // a held item the page repeats, the oldest of the page
    // The last argument says which page came: false for the newest page, true for an older one
    // that continues the list.
    merge_page(s, page, false);
    EXPECT_TRUE(s.more);
    // 80 items from the page and the 220 held ones from h80 on; h79 is in both and counts once.
    ASSERT_EQ(s.items.size(), 80U + (300U - 80U));
    EXPECT_EQ(s.items[79].id, "h79");
    EXPECT_EQ(s.items[80].id, "h80");
    EXPECT_EQ(s.items.back().id, "h299");
}

// A newest page that isn't full leaves nothing older on the phone, so all 300 held items go,
// although their dates (1000 and below) are older than the page's oldest, 1996. An empty page
// clears the list in the same way.
TEST(PhotoPages, AShortOrEmptyNewestPageIsAllThereIs) {
    PhotoViewState s;
    s.items = run("h", 300, 1000);
    merge_page(s, run("n", 5, 2000), false);
    EXPECT_FALSE(s.more);
    EXPECT_EQ(ids_of(s), (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4"}));
    merge_page(s, {}, false);
    EXPECT_FALSE(s.more);
    EXPECT_TRUE(s.items.empty());
}

TEST(PhotoPages, AnOlderPageAddsOnlyWhatIsNotHeld) {
    PhotoViewState s;
    s.items = run("h", 80, 1000);
    s.more = true;
    // The ids repeat with other dates than the held ones (h0 is held at 1000 and comes at 921), so
    // only a match by id recognises them. Of the page's four items just o1 is added: 80 + 1 = 81.
    auto page = run("h", 3, 921);  // h0, h1, h2 again
    page.push_back(item("o1", 900));
    merge_page(s, page, true);
    EXPECT_FALSE(s.more) << "a short page is the last";
    ASSERT_EQ(s.items.size(), 81U);
    EXPECT_EQ(s.items.back().id, "o1");
}

// A full page would normally mean that more may follow. One that adds no item has to end the
// paging all the same, or the same request would be repeated without end.
TEST(PhotoPages, AFullOlderPageOfNothingNewEndsThePaging) {
    PhotoViewState s;
    s.items = run("h", 80, 1000);
    s.more = true;
    merge_page(s, run("h", 80, 1000), true);
    EXPECT_EQ(s.items.size(), 80U);
    EXPECT_FALSE(s.more) << "the same page again is not asked for once more";
}

TEST(PhotoPages, APhoneThatPagesWithoutEndIsHeldToTheBound) {
    PhotoViewState s;
    // The limit in the loop's condition is a way out for a failing merge: if the bound weren't
    // kept, the loop would stop one page past it and the checks below would fail instead of the
    // test hanging.
    for (std::size_t pages = 0; s.items.size() < max_held_items + page_size; ++pages) {
        // Each page has its own prefix, such as "p0-" and "p1-", so every id is new. With repeated
        // ids the paging would end for lack of new items before the bound is reached.
        merge_page(s, run("p" + std::to_string(pages) + "-", static_cast<int>(page_size), -static_cast<std::int64_t>(pages)), true);
        if (!s.more) break;
    }
    EXPECT_EQ(s.items.size(), max_held_items);
    EXPECT_FALSE(s.more) << "nothing more is asked for once the bound is reached";
}

TEST(PhotoStatus, FailuresShowAsThePageReadsThem) {
    // A phone that can't be reached, whether unpaired, offline or too slow, reads as Offline. A
    // denied request reads as Off and an unsupported one as Unsupported; the remaining two, a
    // declined request and a protocol error, read as Failed.
    const struct {
        core::RequestError error;
        PhotosStatus status;
    } cases[] = {
        {core::RequestError::not_paired(), PhotosStatus::Offline},
        {core::RequestError::offline(), PhotosStatus::Offline},
        {core::RequestError::timed_out(), PhotosStatus::Offline},
        {core::RequestError::denied(), PhotosStatus::Off},
        {core::RequestError::unsupported(), PhotosStatus::Unsupported},
        {core::RequestError::declined(), PhotosStatus::Failed},
        {core::RequestError::protocol("x"), PhotosStatus::Failed},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_status(c.error), c.status) << static_cast<int>(c.error.kind());
    EXPECT_EQ(status_word(PhotosStatus::Unsupported), "unsupported");
}

/// A phone's capability report reloads the page that shows it only when its library opens to a page that has
/// none loading or shown, or closes under a page that is shown: the reload asks for the newest page at once,
/// which wakes the page's listeners before the call returns.
TEST(PhotoPageReactions, ACapabilityReportReloadsOnlyWhenTheLibraryOpensOrCloses) {
    using Kind = core::identity::FeatureState::Kind;
    // Every byte of the id is the seed, so different seeds give different phones.
    const auto phone = [](std::uint8_t seed) {
        protocol::DeviceId::Bytes bytes{};
        bytes.fill(seed);
        return protocol::DeviceId(bytes);
    };
    const protocol::DeviceId shown = phone(1);
    const struct {
        const char* name;
        protocol::DeviceId device;
        // The photo library's state in the report; nullopt leaves that feature out of the report
        // altogether.
        std::optional<Kind> kind;
        // What the page shows before the report arrives. An available library reloads a page that
        // is Offline or Unsupported, but not one that is Loading or Ready; a locked or unsupported
        // one reloads only a Ready page.
        PhotosStatus status;
        bool reload;
    } cases[] = {
        {"available after offline", shown, Kind::Available, PhotosStatus::Offline, true},
        {"available after unsupported", shown, Kind::Available, PhotosStatus::Unsupported, true},
        {"available while loading", shown, Kind::Available, PhotosStatus::Loading, false},
        {"available while shown", shown, Kind::Available, PhotosStatus::Ready, false},
        {"locked while shown", shown, Kind::Locked, PhotosStatus::Ready, true},
        {"unsupported while shown", shown, Kind::Unsupported, PhotosStatus::Ready, true},
        {"locked while offline", shown, Kind::Locked, PhotosStatus::Offline, false},
        {"partial while shown", shown, Kind::Partial, PhotosStatus::Ready, false},
        {"another phone", phone(2), Kind::Available, PhotosStatus::Offline, false},
        {"a report without the library", shown, std::nullopt, PhotosStatus::Offline, false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh directory and host, so that no wake or state of one case reaches
        // the next.
        TempDir dir;
        auto host = core_host::CoreHost::create(dir.path());
        ASSERT_TRUE(host.has_value());
        std::atomic<int> wakes{0};
        (*host)->listen(state::mask_photos, [&wakes] {
            ++wakes;
            return true;
        });
        const auto browser = std::make_shared<PhotoBrowser>(DesktopContext::of(**host));
        // Puts the page straight into the case's starting state, without a phone having to bring
        // it there.
        browser->change([&](PhotoViewState& s) {
            s.device = shown;
            s.status = c.status;
        });
        core::node::event::PeerCapabilities report{c.device, {}};
        // An unrelated feature is in every report, and available. The case without the library
        // thus shows that another feature's state doesn't cause a reload.
        report.features["calls.log"] = core::identity::FeatureState{Kind::Available, {}, {}};
        if (c.kind) report.features[std::string(recent_photos_feature)] = core::identity::FeatureState{*c.kind, {}, {}};
        // Counted only after change(), which may itself wake the listener; the comparison below is
        // to see the wakes of after_apply alone.
        const int before = wakes.load();
        browser->after_apply(core::node::NodeEvent(report));
        EXPECT_EQ(wakes.load() > before, c.reload) << c.name;
    }
}

TEST(PhotoThumbnails, ASmallPictureIsKeptAsJpeg) {
    (void)application();  // the picture formats' plugins
    // Both formats go through the same checks, since the kept thumbnail is JPEG whichever of them
    // the phone sent.
    for (const char* format : {"JPEG", "PNG"}) {
        const auto kept = checked_thumbnail(encoded(picture(160, 120, QColor(200, 40, 40)), format));
        ASSERT_TRUE(kept) << format << ": " << kept.error().message;
        QImage back;
        ASSERT_TRUE(back.loadFromData(kept->data(), static_cast<int>(kept->size()), "JPEG")) << format;
        EXPECT_EQ(back.size(), QSize(160, 120));
        // JPEG is lossy, so the middle pixel's red may lie anywhere from 192 to 208 instead of
        // being exactly 200.
        EXPECT_NEAR(QColor(back.pixel(80, 60)).red(), 200, 8);
    }
}

TEST(PhotoThumbnails, ALargePictureIsScaledToTheBound) {
    (void)application();
    const auto kept = checked_thumbnail(encoded(picture(2000, 1000, Qt::blue), "PNG"));
    ASSERT_TRUE(kept) << kept.error().message;
    QImage back;
    ASSERT_TRUE(back.loadFromData(kept->data(), static_cast<int>(kept->size())));
    // The longer side is brought down to the bound and the 2:1 shape is kept, so the height is
    // half of it.
    EXPECT_EQ(back.size(), QSize(max_thumb_side, max_thumb_side / 2));
}

TEST(PhotoThumbnails, WhatIsNoSanePictureIsRefused) {
    (void)application();
    std::vector<std::uint8_t> noise(2'000);
    // A fixed pattern, starting 7, 138, 13, and not random bytes: a failure can be repeated, and
    // the start is no picture format's signature that the reader could take up.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
    auto at_limit = encoded(picture(64, 64, Qt::green), "PNG");
    auto over_limit = at_limit;
    // The zeros come after a complete, small PNG, so its length, one byte over the limit, is the
    // only reason to refuse it.
    over_limit.resize(core::photos::max_thumbnail_bytes + 1, 0);
    using Kind = image::ImageError::Kind;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Tells which check has to refuse the bytes. A picture one pixel too wide is TooLarge even
        // at a height of 1, so the side counts and not the area. The 64 x 64 claim is within the
        // bounds and fails only when its missing pixels are to be decoded.
        Kind kind;
    } cases[] = {
        {"Empty", {}, Kind::Unreadable},
        {"OverTheProtocolsLimit", over_limit, Kind::TooLarge},
        {"NotAPicture", noise, Kind::Unreadable},
        // The reader takes no size from a claim this large at all.
        {"ClaimsAHugePicture", png_claiming(100'000, 100'000), Kind::Unreadable},
        {"APicturePastTheBound", encoded(picture(max_thumb_source_side + 1, 1, Qt::green), "PNG"), Kind::TooLarge},
        {"ClaimsAPictureItDoesNotHold", png_claiming(64, 64), Kind::Unreadable},
        {"SvgIsNoThumbnail", [] {
             // A well-formed picture of harmless size: it is refused for its format, even where Qt
             // has a plugin that could draw it.
             const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";
             return std::vector<std::uint8_t>(svg.begin(), svg.end());
         }(), Kind::Unreadable},
    };
    for (const auto& c : cases) {
        const auto kept = checked_thumbnail(c.bytes);
        // ASSERT and not EXPECT, because error() on the next line may only be read when no
        // thumbnail was returned.
        ASSERT_FALSE(kept) << c.name;
        EXPECT_EQ(kept.error().kind, c.kind) << c.name << ": " << kept.error().message;
    }
    at_limit.resize(core::photos::max_thumbnail_bytes, 0);  // trailing bytes after the picture's end are ignored
    EXPECT_TRUE(checked_thumbnail(at_limit)) << "exactly the limit passes";
}

namespace fs = std::filesystem;

/// A file of `bytes` (sparse: nothing is written) last changed `age` ago.
void make_file(const fs::path& path, std::uintmax_t bytes, std::chrono::seconds age, fs::file_time_type now) {
    fs::create_directories(path.parent_path());
    { std::ofstream(path).put('x'); }
    fs::resize_file(path, bytes);
    // The time is set last: creating and resizing the file both count as changes and would bring
    // it back to the present.
    fs::last_write_time(path, now - age);
}

// The palette's latest photo while the page knows no item and the phone is away: the newest photo row of the
// timeline whose file (its target's first line) is still on this PC opens; with none left, the toast says the
// phone isn't connected. Rows of other kinds and other phones are no fallback.
TEST(PhotoLatest, WithThePhoneAwayTheTimelinesNewestPhotoStillHereOpensElseItSaysSo) {
    TempDir dir;
    core::node::StartConfig config;
    config.data_dir = dir.path() / "data";
    config.local.app_version = "0.1.5";
    config.local.device.name = "Test PC";
    config.protector = std::make_shared<test_support::PlainProtector>();
    config.ipv4_address = boost::asio::ip::address_v4::loopback();
    config.ipv6_address.reset();
    auto host = core_host::CoreHost::start(config, std::make_shared<core::session::ActionParts>());
    ASSERT_TRUE(host.has_value()) << host.error().message();
    // The node is handed out asynchronously, so the test waits for it on the host's runtime; the
    // rows below are inserted through it directly.
    const auto node = (*host)->runtime().block_on((*host)->node());
    ASSERT_TRUE(node);
    const auto phone = [](std::uint8_t seed) {
        protocol::DeviceId::Bytes bytes{};
        bytes.fill(seed);
        return protocol::DeviceId(bytes);
    };
    const fs::path kept = dir.path() / "pictures" / "kept.jpg";
    // This file exists too, so choosing a wrong row, or the second line of the right one, would
    // open something and be noticed.
    const fs::path elsewhere = dir.path() / "pictures" / "other.jpg";
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << "jpeg";
    std::ofstream(elsewhere) << "jpeg";
    // Numbers the rows so that each is later than the one before: the first is stamped 9 seconds
    // ago, the fourth 6 seconds ago.
    std::int64_t rows = 0;
    const auto row = [&](core::store::TimelineKind kind, const protocol::DeviceId& device, std::string target) {
        core::store::TimelineEntry entry;
        entry.kind = kind;
        entry.device_id = device;
        entry.device_name = "Pixel";
        entry.incoming = true;
        // A second apart, ending now: the timeline keeps 90 days.
        entry.timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count() - 10 + ++rows;
        entry.title = "a photo";
        entry.target = std::move(target);
        // A failed ASSERT leaves only this lambda, not the test; the test then goes on with a row
        // missing.
        ASSERT_TRUE(core::requests::insert_timeline_entry(*node, std::move(entry)));
    };
    // Oldest first: the kept photo, then newer rows that give no fallback.
    row(core::store::TimelineKind::Photo, phone(1), kept.string() + "\r\n" + elsewhere.string());
    // Taken from the newest row back, the last is another phone's, the one before it is a file and
    // no photo, and this one's file doesn't exist. That leaves the kept photo's row, the oldest of
    // the four.
    row(core::store::TimelineKind::Photo, phone(1), (dir.path() / "pictures" / "gone.jpg").string());
    row(core::store::TimelineKind::File, phone(1), elsewhere.string());
    row(core::store::TimelineKind::Photo, phone(2), elsewhere.string());

    // The callbacks below hold these by reference and take the lock, so they may be called from
    // any thread.
    std::mutex mutex;
    std::vector<fs::path> opened;
    std::vector<std::string> toasts;
    Services services;
    services.open_file = [&](fs::path file) {
        std::lock_guard lock(mutex);
        opened.push_back(std::move(file));
    };
    services.toast = [&](std::string text) {
        std::lock_guard lock(mutex);
        toasts.push_back(std::move(text));
    };
    const auto browser = std::make_shared<PhotoBrowser>(DesktopContext::of(**host), services);
    // The checks follow without any waiting, so the file must have been opened by the time this
    // returns.
    browser->open_latest(phone(1));
    {
        // The inner block lets go of the lock before open_latest runs again; its toast takes the
        // same mutex and would otherwise wait for ever.
        std::lock_guard lock(mutex);
        EXPECT_EQ(opened, std::vector<fs::path>{kept});
        EXPECT_EQ(toasts, std::vector<std::string>{});
    }
    // Now other.jpg is the only file left, and no row gives it as this phone's photo on the first
    // line, so the toast is all that remains.
    fs::remove(kept);
    browser->open_latest(phone(1));
    std::lock_guard lock(mutex);
    // The one entry is from the first call.
    EXPECT_EQ(opened.size(), 1U) << "a file that is gone was opened";
    EXPECT_EQ(toasts, std::vector<std::string>{"The phone isn't connected right now."});
}

TEST(PhotoCachePruning, OldFilesGoAndTheNewestFiveHundredStay) {
    TempDir dir;
    const auto root = dir.path() / "photos-thumbs";
    // One reading of the clock serves both the files' ages and prune_cache, so a file can sit
    // exactly on the age limit.
    const auto now = fs::file_time_type::clock::now();
    make_file(root / "phone" / "thumb-old.jpg", 10, max_cache_age + std::chrono::seconds(1), now);
    // Exactly at the age limit, so age alone doesn't remove it. It goes because 505 newer files
    // exist, and those are in another phone's directory: the count of 500 runs over the whole
    // cache.
    make_file(root / "phone" / "thumb-month.jpg", 10, max_cache_age, now);
    // A higher number means an older file, by a second each: thumb-0 to thumb-499 are the newest
    // 500. At 10 bytes apiece the files stay far below the size budgets.
    for (int i = 0; i < 505; ++i) make_file(root / "other" / ("thumb-" + std::to_string(i) + ".jpg"), 10, std::chrono::seconds(10 + i), now);
    prune_cache(root, now);
    EXPECT_FALSE(fs::exists(root / "phone" / "thumb-old.jpg"));
    EXPECT_FALSE(fs::exists(root / "phone" / "thumb-month.jpg")) << "the oldest beyond the 500 newest";
    EXPECT_TRUE(fs::exists(root / "other" / "thumb-0.jpg"));
    EXPECT_TRUE(fs::exists(root / "other" / "thumb-499.jpg"));
    EXPECT_FALSE(fs::exists(root / "other" / "thumb-500.jpg"));
}

TEST(PhotoCachePruning, EachPhoneKeepsItsNewestFilesWithinTheirBudgets) {
    TempDir dir;
    const auto root = dir.path() / "photos-thumbs";
    const auto now = fs::file_time_type::clock::now();
    constexpr std::uintmax_t mib = 1024 * 1024;
    // Summed from the newest, the thumbnails reach 20, 40, 60 and 80 MiB, so only the fourth goes
    // past the budget.
    for (int i = 0; i < 4; ++i) make_file(root / "phone" / ("thumb-" + std::to_string(i) + ".jpg"), 20 * mib, std::chrono::seconds(i + 1), now);
    // Full pictures have a budget of their own: 200 and 400 MiB fit, 600 doesn't. Had they shared
    // the thumbnails' 64 MiB, not even the first would stay.
    for (int i = 0; i < 3; ++i) make_file(root / "phone" / ("full-" + std::to_string(i) + ".jpg"), 200 * mib, std::chrono::seconds(i + 1), now);
    // A link in the cache is neither followed nor counted.
    fs::create_directories(dir.path() / "elsewhere");
    // At 100 MiB this file alone is over the thumbnail budget, so it would be deleted if pruning
    // went through the link as if it were a phone's directory.
    make_file(dir.path() / "elsewhere" / "thumb-kept.jpg", 100 * mib, std::chrono::seconds(0), now);
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "linked");
    prune_cache(root, now);
    EXPECT_TRUE(fs::exists(root / "phone" / "thumb-2.jpg"));
    EXPECT_FALSE(fs::exists(root / "phone" / "thumb-3.jpg")) << "80 MiB crosses the 64 MiB";
    EXPECT_TRUE(fs::exists(root / "phone" / "full-1.jpg"));
    EXPECT_FALSE(fs::exists(root / "phone" / "full-2.jpg")) << "600 MiB crosses the 512 MiB";
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "thumb-kept.jpg"));
}

}  // namespace
}  // namespace vellumtide::desktop::photos

namespace vellumtide::desktop::photos {
namespace {

TEST(PhotoFileNames, APhonesNameIsMadeSafe) {
    const struct {
        // Only the part after the last slash or backslash counts, runs of spaces shrink to one,
        // and characters such as ':', '?' and control characters become '_'. Windows reserves
        // device names in either case and with any extension, so LPT9, CON and nul get a '_' in
        // front; COM10 is not reserved.
        const char* given;
        // Used only when the name has no extension of its own, so "c_d_.JPG" keeps its JPG. A
        // leading dot is dropped, and when nothing is left, as with "...", it becomes jpg.
        const char* extension;
        // A name of which nothing usable remains, such as "..." or the empty one, becomes "photo".
        std::string safe;
    } cases[] = {
        {"a/b\\c:d?.JPG", "jpg", "c_d_.JPG"},
        {"  my   photo  ", "jpg", "my photo.jpg"},
        {"...", "jpg", "photo.jpg"},
        {"../../etc/passwd", "jpg", "passwd.jpg"},
        {"LPT9.png", "jpg", "_LPT9.png"},
        {"COM10.png", "jpg", "COM10.png"},
        {"CON", "jpg", "_CON.jpg"},
        {"nul.txt", "jpg", "_nul.txt"},
        {"Holiday", "png", "Holiday.png"},
        {"name", ".png", "name.png"},
        {"name", "...", "name.jpg"},
        {"", "", "photo.jpg"},
        {"tab\there\x01.jpg", "jpg", "tab_here_.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.given, c.extension), c.safe) << c.given;
    // The stem is cut to 120 characters and the extension comes on top, so cutting never costs the
    // file its type.
    EXPECT_EQ(safe_file_name(std::string(200, 'a'), "jpg"), std::string(120, 'a') + ".jpg");
}

TEST(PhotoFileNames, AFreeNameIsNumberedAfterTheTakenOnes) {
    TempDir dir;
    const auto touch = [&](const char* name) { std::ofstream(dir.path() / name).put('x'); };
    touch("IMG_1.jpg");
    touch("IMG_1 (2).jpg");
    touch("Notes");
    touch(".profile");
    touch("archive.tar.gz");
    // Numbers start at 2, and the first free one is taken: the plain name and (2) exist, so it is
    // (3).
    EXPECT_EQ(unique_file_path(dir.path(), "IMG_1.jpg").filename(), "IMG_1 (3).jpg");
    EXPECT_EQ(unique_file_path(dir.path(), "Notes").filename(), "Notes (2)");
    // A leading dot starts the name and not an extension, so the number goes to the end.
    EXPECT_EQ(unique_file_path(dir.path(), ".profile").filename(), ".profile (2)");
    // Only the last extension is split off, which puts the number before ".gz".
    EXPECT_EQ(unique_file_path(dir.path(), "archive.tar.gz").filename(), "archive.tar (2).gz");
    // In a directory that doesn't exist no name is taken, so the name comes back unchanged and
    // without an error.
    EXPECT_EQ(unique_file_path(dir.path() / "none", "a.jpg"), dir.path() / "none" / "a.jpg");
    // The extension is returned without its dot and in its own case; a name without one gives jpg.
    EXPECT_EQ(kept_extension("IMG_1.HEIC"), "HEIC");
    EXPECT_EQ(kept_extension(".hidden"), "jpg");
    EXPECT_EQ(kept_extension("plain"), "jpg");
}

TEST(PhotoTransfersRegistry, AnActionRunsOnceWhicheverComesFirst) {
    PhotoTransfers registry;
    const auto phone = protocol::DeviceId(std::array<std::uint8_t, 32>{2});
    // Registered first: the completion runs it.
    EXPECT_FALSE(registry.expect("t1", action::Cache{phone, "p1"}, 1'000));
    EXPECT_TRUE(registry.is_quiet("t1"));
    EXPECT_TRUE(registry.is_hidden("t1"));
    // The result holds the action registered above together with the files that arrived; it is
    // empty when no action was waiting.
    auto run = registry.completed("t1", {"/r/a.jpg"}, 2'000);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->files, std::vector<std::filesystem::path>{"/r/a.jpg"});
    EXPECT_FALSE(registry.completed("t1", {"/r/a.jpg"}, 2'001)) << "a transfer ends once";
    // Completed first: a registration within a minute finds the files, a later one waits for nothing.
    EXPECT_FALSE(registry.completed("t2", {"/r/b.jpg"}, 10'000));
    // 59,999 ms after the arrival at 10,000, just inside the minute. For t3 below it is exactly
    // 60,000 ms, which is already too late.
    auto late = registry.expect("t2", action::SaveTo{std::nullopt, {"p2"}}, 69'999);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->files.front(), "/r/b.jpg");
    EXPECT_FALSE(registry.completed("t3", {"/r/c.jpg"}, 10'000));
    EXPECT_FALSE(registry.expect("t3", action::Open{"p3"}, 70'000));
    // A second registration replaces the first; a dropped transfer's action goes.
    EXPECT_FALSE(registry.expect("t4", action::Keep{}, 1));
    EXPECT_FALSE(registry.is_quiet("t4")) << "a kept transfer is announced as any other";
    // The replacement decides alone: t4 was not quiet as a Keep and is quiet as a Copy.
    EXPECT_FALSE(registry.expect("t4", action::Copy{true, "p4"}, 2));
    EXPECT_TRUE(registry.is_quiet("t4"));
    // True only if there was an action to drop, so the second call returns false.
    EXPECT_TRUE(registry.dropped("t4"));
    EXPECT_FALSE(registry.dropped("t4"));
}

TEST(PhotoTransfersRegistry, APhoneThatSendsWithoutEndDropsTheOldestMarks) {
    PhotoTransfers registry;
    // The arrivals are stamped 1,000 to 2,999 ms. At 3,100 even x0 is only 2,100 ms old, well
    // within the minute, so it can only be missing because the number of remembered arrivals is
    // bounded.
    for (int i = 0; i < 2'000; ++i) (void)registry.completed("x" + std::to_string(i), {"/r/f"}, 1'000 + i);
    EXPECT_FALSE(registry.expect("x0", action::Open{"p"}, 3'100)) << "the oldest arrivals were let go";
    EXPECT_TRUE(registry.expect("x1999", action::Open{"p"}, 3'100));
}

}  // namespace
}  // namespace vellumtide::desktop::photos
