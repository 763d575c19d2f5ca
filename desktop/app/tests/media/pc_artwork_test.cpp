// The artwork of this PC's tracks over a real artwork folder: pictures kept as the track's and the album's files
// and found there by a later run, the album's artwork for a track without its own, the bounded tries of a track
// without any, and the bound on the files kept.

#include "media/pc_artwork.hpp"
#include "media/pc_players.hpp"

#include "image/image_coding.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vellumtide::desktop::media {
namespace {

namespace fs = std::filesystem;

/// The FNV-1a 64-bit hash of `bytes` as 16 lower-case hexadecimal digits.
template <typename Bytes>
std::string fnv1a_hex(const Bytes& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto b : bytes) hash = (hash ^ static_cast<std::uint8_t>(b)) * 0x100000001b3ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

/// A small picture of its own colour for each seed, written as this PC writes its players' pictures (so that
/// it travels byte for byte).
std::vector<std::uint8_t> picture_bytes(unsigned seed) {
    image::BgraImage picture{std::vector<std::uint8_t>(12 * 10 * 4), 12, 10};
    std::mt19937 random(seed);
    const auto colour = random();
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        picture.pixels[i] = static_cast<std::uint8_t>(colour);
        picture.pixels[i + 1] = static_cast<std::uint8_t>(colour >> 8);
        picture.pixels[i + 2] = static_cast<std::uint8_t>(colour >> 16);
        picture.pixels[i + 3] = 0xFF;
    }
    return image::encode_png(picture).value();
}

std::vector<std::uint8_t> bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PcTrack track(std::string title, std::optional<std::string> album = "Reef") {
    return PcTrack{"tideplayer", std::move(title), "The Shoals", std::move(album)};
}

class PcArtCacheTest : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(pictures()); }
    [[nodiscard]] fs::path art() const { return m_dir.path() / "data" / "cache" / "art"; }
    [[nodiscard]] fs::path pictures() const { return fs::canonical(m_dir.path()) / "pictures"; }
    /// A picture file the player names, holding `bytes`.
    fs::path picture(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const fs::path file = pictures() / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    [[nodiscard]] std::set<std::string> kept_files() const {
        std::set<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(art(), ec), end; !ec && it != end; it.increment(ec))
            names.insert(it->path().filename().string());
        return names;
    }

    TempDir m_dir;
};

TEST_F(PcArtCacheTest, APictureIsKeptAsTheTracksAndAlbumsFileWhichALaterRunFindsWithoutThePicture) {
    const auto cover = picture_bytes(1);
    const fs::path file = picture("cover.jpg", cover);
    const PcTrack first = track("Tide Pool");
    {
        PcArtCache cache(art());
        const auto found = cache.track_art(first, file);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->bytes, cover);
        EXPECT_EQ(found->key, fnv1a_hex(cover));
        const fs::path track_file = art() / ("pc-track-" + fnv1a_hex(pc_track_key(first)) + ".img");
        const fs::path album_file = art() / ("pc-album-" + fnv1a_hex(*pc_album_key(first)) + ".img");
        EXPECT_EQ(found->file, track_file);
        EXPECT_EQ(bytes_of(track_file), cover);
        EXPECT_EQ(bytes_of(album_file), cover);
        EXPECT_EQ(cache.album_art_path(*pc_album_key(first)), album_file);
    }
    fs::remove(file);
    // The next run: the track from its file, and a track of the album seen for the first time from the album's.
    PcArtCache later(art());
    const auto again = later.track_art(first, std::nullopt);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->bytes, cover);
    EXPECT_EQ(again->key, fnv1a_hex(cover));
    PcArtCache third(art());
    const auto sibling = third.track_art(track("Tide Pool Two"), std::nullopt);
    ASSERT_TRUE(sibling.has_value());
    EXPECT_EQ(sibling->key, fnv1a_hex(cover));
    EXPECT_FALSE(third.track_art(track("Tide Pool Three", "Another Album"), std::nullopt).has_value());
}

struct SiblingCase {
    std::string name;
    /// What the new track's player names: nothing, or a file that holds no picture.
    bool broken_picture;
    /// The pass on which it shows the album's artwork.
    int pass;
};

class AlbumArtwork : public PcArtCacheTest, public testing::WithParamInterface<SiblingCase> {};

TEST_P(AlbumArtwork, ANewTrackOfAKnownAlbumShowsTheAlbumsArtwork) {
    const auto cover = picture_bytes(2);
    PcArtCache cache(art());
    ASSERT_TRUE(cache.track_art(track("Tide Pool"), picture("cover.jpg", cover)));
    std::optional<fs::path> named;
    if (GetParam().broken_picture) named = picture("broken.png", std::vector<std::uint8_t>(500, 0x41));
    for (int pass = 1; pass <= GetParam().pass; ++pass) {
        const auto found = cache.track_art(track("Tide Pool Two"), named);
        EXPECT_EQ(found ? found->key : "none", pass == GetParam().pass ? fnv1a_hex(cover) : "none") << "pass " << pass;
    }
}

INSTANTIATE_TEST_SUITE_P(Tracks, AlbumArtwork,
                         testing::Values(SiblingCase{"WithoutAPictureOnTheFirstPass", false, 1},
                                         SiblingCase{"WithABrokenPictureOnTheSecond", true, 2}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PcArtCacheTest, APictureThatGaveNothingIsReadAgainOnceItChanges) {
    PcArtCache cache(art());
    const fs::path file = picture("late.png", std::vector<std::uint8_t>(300, 0x41));
    const PcTrack alone = track("Late", std::nullopt);
    EXPECT_FALSE(cache.track_art(alone, file).has_value());
    EXPECT_FALSE(cache.track_art(alone, file).has_value());
    // The player finishes writing it.
    const auto cover = picture_bytes(3);
    picture("late.png", cover);
    const auto found = cache.track_art(alone, file);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->bytes, cover);
}

TEST_F(PcArtCacheTest, OnePictureFileRewrittenForEachTrackGivesEachItsOwnArtwork) {
    // A player that names one file for every track, and writes the new track's picture only after naming it.
    PcArtCache cache(art());
    const auto first = picture_bytes(10);
    const auto second = picture_bytes(11);
    const fs::path file = picture("now-playing.jpg", first);
    EXPECT_EQ(cache.track_art(track("One"), file).value().bytes, first);
    EXPECT_EQ(cache.track_art(track("Two"), file).value().bytes, first) << "the old picture, still in the file";
    picture("now-playing.jpg", second);
    EXPECT_EQ(cache.track_art(track("Two"), file).value().bytes, second);
    EXPECT_EQ(bytes_of(art() / pc_track_file_name(pc_track_key(track("Two")))), second);
    EXPECT_EQ(cache.track_art(track("One"), std::nullopt).value().bytes, first) << "each track keeps its own";
    // Rewritten into something that is no picture: the track keeps what it had.
    picture("now-playing.jpg", std::vector<std::uint8_t>(700, 0x41));
    EXPECT_EQ(cache.track_art(track("Two"), file).value().bytes, second);
}

TEST_F(PcArtCacheTest, ATrackWithoutAnyArtworkIsTriedEightTimesThenLeftAlone) {
    PcArtCache cache(art());
    const PcTrack waiting = track("Waiting");
    const PcTrack late = track("Late");
    const std::vector<PcTrack> shown{waiting, late};
    EXPECT_FALSE(cache.art_pending(shown)) << "nothing tried yet";
    for (int pass = 1; pass <= 7; ++pass) {
        EXPECT_FALSE(cache.track_art(waiting, std::nullopt).has_value());
        EXPECT_FALSE(cache.track_art(late, std::nullopt).has_value());
        EXPECT_TRUE(cache.art_pending(shown)) << "pass " << pass;
    }
    EXPECT_FALSE(cache.track_art(waiting, std::nullopt).has_value());
    EXPECT_TRUE(cache.art_pending(shown)) << "the late track has a try left";
    EXPECT_FALSE(cache.art_pending(std::vector<PcTrack>{waiting}));
    // The album's artwork comes with another of its tracks: the track with a try left takes it, the other not.
    ASSERT_TRUE(cache.track_art(track("Cover"), picture("cover.jpg", picture_bytes(4))));
    EXPECT_FALSE(cache.track_art(waiting, std::nullopt).has_value());
    EXPECT_TRUE(cache.track_art(late, std::nullopt).has_value());
    EXPECT_FALSE(cache.art_pending(shown));
}

TEST_F(PcArtCacheTest, WithoutAFolderArtworkComesFromPicturesAndNothingOutlivesTheCache) {
    const auto cover = picture_bytes(5);
    {
        PcArtCache cache(std::nullopt);
        const auto found = cache.track_art(track("Tide Pool"), picture("cover.jpg", cover));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->bytes, cover);
        EXPECT_FALSE(found->file.has_value());
        EXPECT_FALSE(cache.album_art_path("tideplayer\x01The Shoals\x01Reef").has_value());
        EXPECT_TRUE(cache.track_art(track("Tide Pool Two"), std::nullopt).has_value()) << "the album, in memory";
    }
    PcArtCache later(std::nullopt);
    EXPECT_FALSE(later.track_art(track("Tide Pool"), std::nullopt).has_value());
    EXPECT_FALSE(fs::exists(art()));
}

TEST_F(PcArtCacheTest, AKeptFileThatHoldsNoPictureOrIsALinkIsPassedOver) {
    const PcTrack tide = track("Tide Pool", std::nullopt);
    const fs::path track_file = art() / pc_track_file_name(pc_track_key(tide));
    fs::create_directories(art());
    const auto elsewhere = picture("elsewhere.jpg", picture_bytes(6));
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "no picture");
        fs::remove(track_file);
        if (link)
            fs::create_symlink(elsewhere, track_file);
        else
            std::ofstream(track_file, std::ios::binary) << "not a picture";
        PcArtCache cache(art());
        EXPECT_FALSE(cache.track_art(tide, std::nullopt).has_value());
        // The player's picture then, which replaces the file.
        const auto cover = picture_bytes(7);
        const auto found = cache.track_art(tide, picture("cover.jpg", cover));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->bytes, cover);
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(track_file)));
        EXPECT_EQ(bytes_of(track_file), cover);
    }
}

TEST_F(PcArtCacheTest, TheFolderKeepsItsBoundAndLetsTheLeastRecentlyUsedGoFirst) {
    const fs::path file = picture("cover.jpg", picture_bytes(8));
    // A track of an album seen on an earlier run, its file the oldest of all, used again now.
    const PcTrack favourite = track("Favourite", "First Album");
    {
        PcArtCache cache(art());
        ASSERT_TRUE(cache.track_art(favourite, file));
    }
    const fs::path favourite_track = art() / pc_track_file_name(pc_track_key(favourite));
    const fs::path favourite_album = art() / pc_album_file_name(*pc_album_key(favourite));
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(favourite_track, long_ago);
    fs::last_write_time(favourite_album, long_ago + std::chrono::minutes(1));
    // A phone's artwork file in the same folder is not this cache's to remove.
    std::ofstream(art() / "abcdefgh-0123456789abcdef.png") << "phone";
    PcArtCache cache(art());
    ASSERT_TRUE(cache.track_art(favourite, std::nullopt)) << "from its file, which is now the latest used";
    // Then tracks without end, one file each: the first past the bound lets the least recently used go.
    for (std::size_t i = 0; i + 1 < max_pc_art_files; ++i) {
        ASSERT_TRUE(cache.track_art(track("Track " + std::to_string(i), std::nullopt), file));
        EXPECT_EQ(kept_files().size(), std::min(i + 4, max_pc_art_files + 1)) << "track " << i;
    }
    const auto kept = kept_files();
    EXPECT_TRUE(kept.contains("abcdefgh-0123456789abcdef.png"));
    EXPECT_FALSE(kept.contains(favourite_album.filename().string())) << "not used since the earlier run";
    EXPECT_TRUE(kept.contains(favourite_track.filename().string())) << "used on this run";
}

TEST(PcTrackKey, KeepsAbsentAndEmptyTextsAndTheirBordersApart) {
    const std::vector<PcTrack> tracks{
        {"player", std::nullopt, std::nullopt, std::nullopt},
        {"player", "", std::nullopt, std::nullopt},
        {"player", "None", std::nullopt, std::nullopt},
        {"player", "a\x01Some(\"b\")", std::nullopt, std::nullopt},
        {"player", "a", "b", std::nullopt},
        {"player", "a\")\x01Some(\"b", std::nullopt, std::nullopt},
        {"other", "a", "b", std::nullopt},
    };
    std::set<std::string> keys;
    for (const auto& t : tracks) keys.insert(pc_track_key(t));
    EXPECT_EQ(keys.size(), tracks.size());
    EXPECT_EQ(pc_album_key({"player", "t", "  The Shoals ", " Reef\t"}), "player\x01The Shoals\x01Reef");
    EXPECT_EQ(pc_album_key({"player", "t", std::nullopt, "Reef"}), "player\x01\x01Reef");
    EXPECT_FALSE(pc_album_key({"player", "t", "The Shoals", "  "}).has_value());
}

}  // namespace
}  // namespace vellumtide::desktop::media
