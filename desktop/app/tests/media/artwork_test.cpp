// The artwork of the phones' players as files: their names, which reports find an image sent before, and the
// bound on the files kept per phone.

#include "media/artwork.hpp"
#include "media/pc_players.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <random>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace vellumtide::desktop::media {
namespace {

namespace fs = std::filesystem;

// The same byte fills all 32 places, so equal numbers give equal ids and different numbers
// different ones.
protocol::DeviceId device(std::uint8_t b) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(b);
    return protocol::DeviceId(bytes);
}

// The first six bytes of the PNG signature and no decodable picture: the cache cases compare what
// was stored byte for byte, so no image needs to be read from it.
const std::vector<std::uint8_t> png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A};

// The key and the bytes are set apart from each other, since the cases need three kinds of report:
// both for an image being brought, the key alone for one sent before, and bytes with no key to
// store them under.
protocol::MediaSession player(std::string id, std::optional<std::string> key,
                              std::optional<std::vector<std::uint8_t>> art = std::nullopt) {
    protocol::MediaSession s;
    s.id = std::move(id);
    s.app = "Music";
    s.art_key = std::move(key);
    s.art = std::move(art);
    return s;
}

// Binary mode keeps the bytes unchanged on any platform. A file that cannot be opened reads as an
// empty string, so a missing file shows as a failed comparison, not as an error of its own.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct NameCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string suffix;
};

class ArtFileName : public testing::TestWithParam<NameCase> {};

TEST_P(ArtFileName, TellsPngBySignatureAndHashesTheKey) {
    const auto& c = GetParam();
    // FNV-1a 64 of "a" is af63dc4c8601ec8c (the published test value).
    EXPECT_EQ(art_file_name(device(1), "a", c.bytes), device(1).short_form() + "-af63dc4c8601ec8c" + c.suffix);
}

// Six signature bytes are enough for .png and three are not. Whatever is not recognised as a PNG
// is named .jpg, even no bytes at all, so that suffix does not prove a JPEG.
INSTANTIATE_TEST_SUITE_P(
    Artwork, ArtFileName,
    testing::Values(NameCase{"Png", png, ".png"}, NameCase{"ThreeBytesOfIt", {0x89, 0x50, 0x4E}, ".jpg"},
                    NameCase{"Jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, ".jpg"}, NameCase{"Empty", {}, ".jpg"}),
    [](const auto& info) { return info.param.name; });

TEST(ArtworkCache, AKeyAloneFindsTheImageSentBeforeAndPhonesKeepTheirOwnFiles) {
    TempDir dir;
    ArtworkCache cache(dir.path() / "art");
    const auto first = cache.take(device(1), {player("p1", "k", png)});
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(read_all(first.at("p1")), std::string(png.begin(), png.end()));
    // This report brings no bytes, so an equal map means the path was found from the phone and the
    // key alone.
    EXPECT_EQ(cache.take(device(1), {player("p1", "k")}), first);
    const auto other = cache.take(device(2), {player("p1", "k", png)});
    ASSERT_EQ(other.size(), 1U);
    EXPECT_NE(other.at("p1"), first.at("p1"));
    // Another phone never finds this one's image by the same key.
    EXPECT_TRUE(cache.take(device(3), {player("p1", "k")}).empty());
}

TEST(ArtworkCache, BytesWithoutAKeyWriteNothing) {
    TempDir dir;
    ArtworkCache cache(dir.path() / "art");
    EXPECT_TRUE(cache.take(device(1), {player("p1", std::nullopt, png)}).empty());
    EXPECT_FALSE(fs::exists(dir.path() / "art"));
}

TEST(ArtworkCache, AnUnwritableFolderShowsNoArtwork) {
    TempDir dir;
    // A regular file already holds the folder's path, so creating the folder fails whatever rights
    // the test runs with, root included. The temporary stream closes at the end of this statement,
    // before the cache is built.
    std::ofstream(dir.path() / "art") << "a file where the folder goes";
    ArtworkCache cache(dir.path() / "art");
    EXPECT_TRUE(cache.take(device(1), {player("p1", "k", png)}).empty());
}

struct EvictionCase {
    std::string name;
    std::size_t registered;
    std::size_t in_use;  // the newest ones are named by the last report
    std::size_t removed;
};

class ArtworkEviction : public testing::TestWithParam<EvictionCase> {};

// The count to go is the smaller of the files past twelve and the files not in use: 20 registered
// with 10 in use is 8 past the bound with 10 unused, so 8 go. With all 20 in use nothing may go,
// and the phone stays above twelve.
TEST_P(ArtworkEviction, RemovesTheOldestUnusedPastTwelve) {
    const auto& c = GetParam();
    TempDir dir;
    ArtworkCache cache(dir.path() / "art");
    // One report brings every image: all in use, none goes. Each file is older than the next.
    std::vector<protocol::MediaSession> all;
    for (std::size_t i = 0; i < c.registered; ++i) all.push_back(player("p" + std::to_string(i), "k" + std::to_string(i), png));
    const auto found = cache.take(device(1), all);
    ASSERT_EQ(found.size(), c.registered);
    // Files written in one loop can share a modification time, which would leave their order of
    // age open. The times are therefore set by hand, a second apart and all in the past, with file
    // 0 the oldest.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < c.registered; ++i) {
        files.push_back(found.at("p" + std::to_string(i)));
        fs::last_write_time(files.back(), base + std::chrono::seconds(i));
    }
    // The next report uses the newest `in_use` of them.
    std::vector<protocol::MediaSession> last;
    // With in_use at 0 the loop adds nothing and the report is empty, yet it must still evict: the
    // case of thirteen loses its oldest file this way. With 20 and 10 it names players 10 to 19.
    for (std::size_t i = c.registered - c.in_use; i < c.registered; ++i)
        last.push_back(player("p" + std::to_string(i), "k" + std::to_string(i)));
    EXPECT_EQ(cache.take(device(1), last).size(), c.in_use);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(fs::exists(files[i]), i >= c.removed) << "file " << i;
}

/// `image` written in `format` by Qt.
std::vector<std::uint8_t> encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return {bytes.begin(), bytes.end()};
}

/// A picture that no image format can shrink: every pixel drawn at random.
QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    // The fixed seed gives the same picture on every run; the sizes expected below depend on how
    // large its PNG comes out.
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, static_cast<QRgb>(random()));
    return image;
}

TEST(PcArtwork, OnlyThePicturesPixelsLeaveAsAPngThatFits) {
    QImage plain(180, 180, QImage::Format_RGB32);
    plain.fill(Qt::darkCyan);
    auto trailed = encoded(plain, "PNG");
    const std::string words = "words after the picture";
    trailed.insert(trailed.end(), words.begin(), words.end());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int width;  // of the picture given back, 0 for none
        int height;
    };
    // Shrinking keeps the proportions: 800 by 100 at 360 wide is 100 * 360 / 800 = 45 high. The
    // 800 by 800 noise has 360 * 360 * 4 = 518,400 bytes of raw pixels at 360 but 193,600 at 220,
    // and noise hardly compresses, so it takes the further step.
    const Case cases[] = {
        {"a small PNG: its picture written again", encoded(plain, "PNG"), 180, 180},
        {"a small JPEG: its picture as a PNG", encoded(plain, "JPEG"), 180, 180},
        {"a PNG with bytes after its end: the picture alone", trailed, 180, 180},
        {"the start of a JPEG that holds no picture", {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}, 0, 0},
        {"a bitmap: a PNG of the whole picture", encoded(plain, "BMP"), 180, 180},
        {"a PNG over the bound: shrunk to 360 on its longer side", encoded(noise(800, 100), "PNG"), 360, 45},
        {"shrunk further while still over the bound", encoded(noise(800, 800), "PNG"), 220, 220},
        {"not a picture", std::vector<std::uint8_t>(1000, 0x41), 0, 0},
        {"nothing", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto art = artwork_of(c.bytes);
        EXPECT_EQ(art.has_value(), c.width > 0);
        // No artwork becomes empty bytes, so the same checks serve the refused cases: empty bytes
        // are within the bound, hold no words, and load as a null image of width and height 0.
        const auto given = art.value_or(std::vector<std::uint8_t>{});
        EXPECT_LE(given.size(), max_pc_art_bytes);
        EXPECT_EQ(std::string(given.begin(), given.end()).find(words), std::string::npos);
        const QImage made = QImage::fromData(given.data(), static_cast<int>(given.size()), "PNG");
        EXPECT_EQ(made.width(), c.width);
        EXPECT_EQ(made.height(), c.height);
    }
}

INSTANTIATE_TEST_SUITE_P(Artwork, ArtworkEviction,
                         testing::Values(EvictionCase{"TwelveStay", 12, 0, 0},
                                         EvictionCase{"ThirteenNoneInUseLoseTheOldest", 13, 0, 1},
                                         EvictionCase{"TwentyWithTenInUseLoseTheEightOldest", 20, 10, 8},
                                         EvictionCase{"TwentyAllInUseStay", 20, 20, 0}),
                         [](const auto& info) { return info.param.name; });

// The change test of this PC's players: what is news for the phones, given the list last sent and the time since.
struct PlayerChange {
    const char* name;
    bool playing;
    std::optional<std::uint64_t> before;  // position last sent
    std::optional<std::uint64_t> now;
    int elapsed_ms;
    bool changed;
};

class PlayersChange : public testing::TestWithParam<PlayerChange> {};

// A playing player is expected at the old position plus the elapsed time, a paused one where it
// was. From 10,000 after 2,000 ms that is 12,000: 13,500 is 1,500 away and no news, while 13,501
// and 10,499 are 1,501 away and are. The expected position stops at the duration, so 199,000 plus
// 60,000 is held at 200,000.
TEST_P(PlayersChange, APositionIsNewsOnlyPastTheToleranceOfWhereTheClockTookIt) {
    const auto& c = GetParam();
    const auto list = [&](std::optional<std::uint64_t> position) {
        PcPlayer p;
        p.session.id = "org.mpris.MediaPlayer2.tide";
        p.session.app = "Tide";
        p.session.title = "Swell";
        p.session.playing = c.playing;
        p.session.duration = 200'000;
        p.session.position = position;
        return std::vector<PcPlayer>{p};
    };
    EXPECT_EQ(players_changed(list(c.before), list(c.now), std::chrono::milliseconds(c.elapsed_ms)), c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    PcPlayers, PlayersChange,
    testing::Values(PlayerChange{"PlaysOnWithTheClock", true, 10'000, 12'000, 2'000, false},
                    PlayerChange{"JustWithinTheTolerance", true, 10'000, 13'500, 2'000, false},
                    PlayerChange{"JustPastIt", true, 10'000, 13'501, 2'000, true},
                    PlayerChange{"FallsBehindPastIt", true, 10'000, 10'499, 2'000, true},
                    PlayerChange{"PausedStaysPut", false, 10'000, 11'000, 5'000, false},
                    PlayerChange{"PausedButMoved", false, 10'000, 12'000, 5'000, true},
                    PlayerChange{"HeldAtTheEnd", true, 199'000, 200'000, 60'000, false},
                    PlayerChange{"PositionGone", true, 10'000, std::nullopt, 0, true},
                    PlayerChange{"NeitherHasOne", true, std::nullopt, std::nullopt, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PcPlayers, ArtworkIsNamedByTheHashOfItsBytes) {
    // FNV-1a 64-bit vectors from the algorithm's reference page: the empty input and "a".
    EXPECT_EQ(art_key_of({}), "cbf29ce484222325");
    EXPECT_EQ(art_key_of(std::vector<std::uint8_t>{'a'}), "af63dc4c8601ec8c");
}

TEST(PcPlayers, AnyOtherFieldOrAnotherPlayerIsNews) {
    PcPlayer p;
    p.session.id = "org.mpris.MediaPlayer2.tide";
    p.session.title = "Swell";
    auto retitled = p;
    retitled.session.title = "Ebb";
    auto paused = p;
    paused.session.playing = true;
    // No time passes in these calls and no position is set, so the result rests on the other
    // fields and the number of players.
    EXPECT_FALSE(players_changed({p}, {p}, std::chrono::milliseconds(0)));
    EXPECT_TRUE(players_changed({p}, {retitled}, std::chrono::milliseconds(0)));
    EXPECT_TRUE(players_changed({p}, {paused}, std::chrono::milliseconds(0)));
    EXPECT_TRUE(players_changed({p}, {p, retitled}, std::chrono::milliseconds(0)));
    EXPECT_TRUE(players_changed({p}, {}, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace vellumtide::desktop::media
