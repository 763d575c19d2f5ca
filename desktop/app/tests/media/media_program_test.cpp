// The phone's now-playing on the home page of the real program on a private X server, with the scripted phone
// program as the phone: the card shows what the phone reports (title, artist, app, artwork kept in the data
// folder's cache), its buttons send the phone's player the commands, a refused command shows its toast, and the
// card follows the phone's next report; and the phone's player is a player of this PC on the session bus that an
// independent client (playerctl) reads and controls. A screen reader's view of the window (AT-SPI over a private session bus)
// says what shows; pictures at the normal and the minimum window size go to the screenshot folder.

#include "vellumtide/core/store/store.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "base/settings.hpp"

#include <gtest/gtest.h>

#include "audio/sound_server.hpp"
#include "phone_on_display.hpp"
#include "two_phones_program.hpp"

#include <QColor>
#include <QImage>
#include <X11/Xatom.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using test::PrivateDisplay;

// A 16 x 16 orange PNG, as this PC writes its players' pictures again (so it travels byte for byte).
constexpr const char* cover_png =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAACXBIWXMAAA7EAAAOxAGVKw4bAAAAHUlEQVQ4jWN8kGDwn4ECwESJ5lEDRg0YNWAwGQAA"
    "ImoCj/+ZOIgAAAAASUVORK5CYII=";

/// A folder of the test's own outside every temporary, cache or runtime folder (shared memory), wherever the
/// checkout lies; removed with everything in it.
struct OutsideFolder {
    fs::path path;
    OutsideFolder() {
        std::string pattern = "/dev/shm/vellumtide-outside-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
        EXPECT_FALSE(path.empty()) << std::strerror(errno);
        for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
                EXPECT_FALSE(path.string().starts_with(fs::path(value).string())) << name << " holds " << value;
            }
    }
    ~OutsideFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    OutsideFolder(const OutsideFolder&) = delete;
    OutsideFolder& operator=(const OutsideFolder&) = delete;
};

/// The FNV-1a 64-bit hash of `bytes` as 16 lower-case hexadecimal digits.
std::string fnv1a_hex(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto b : bytes) hash = (hash ^ b) * 0x100000001b3ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

/// The player the phone reports, playing or not, with its artwork's bytes or only its key.
std::string media_state(bool playing, bool with_art) {
    return std::string(R"(send media.state {"players":[{"id":"com.tide.music","app":"Tide Music",)") +
           R"("title":"Harbour Lights","artist":"The Breakwaters","playing":)" + (playing ? "true" : "false") +
           R"(,"duration":245000,"position":61000,"actions":["play","pause","next","previous","seek"],)" +
           R"("art_key":"cover-1")" + (with_art ? std::string(R"(,"art":"base64:)") + cover_png + "\"" : "") + "}]}";
}

/// The program with the scripted phone stored as its paired phone, which dials it when a case says "connect".
/// Its cases start alike and share one start of the program; each has a phone process of its own, and ends with
/// the phone's players and this PC's own gone, as a start leaves them. The suites below start their own.
class MediaOnDisplay : public test::ScriptedPhoneOnDisplay {
protected:
    static inline std::unique_ptr<test::KeptPhoneRun> s_run;
    static void TearDownTestSuite() { s_run.reset(); }
    std::unique_ptr<test::KeptPhoneRun>* shared_run() override { return &s_run; }

    /// The phone may tap this PC's deck.
    void before_start() override {
        auto store = core::store::Store::open(m_program->data());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->set_peer_toggle(m_phone_id, "remote_input", true).has_value());
    }
    /// A run of `program` with `args` on the program's session bus, awaited; its standard output.
    [[nodiscard]] std::string on_bus(const std::string& program, const std::vector<std::string>& args) const {
        Program run(m_folder, args, {m_reader->bus().environment()}, program);
        (void)run.wait(std::chrono::seconds(20));
        return run.out();
    }
    /// A test player on the program's session bus (see mpris_test_player.py), awaited until it owns its name.
    std::unique_ptr<Program> start_player(const std::string& name, const nlohmann::json& metadata,
                                          std::optional<int> chatter_ms = std::nullopt) const {
        std::vector<std::string> args{VELLUMTIDE_MPRIS_TEST_PLAYER, name, name, metadata.dump()};
        if (chatter_ms) args.push_back(std::to_string(*chatter_ms));
        auto player = std::make_unique<Program>(m_folder, args, std::vector<std::string>{m_reader->bus().environment()},
                                                "/usr/bin/python3");
        EXPECT_TRUE(eventually([&] { return player->out().starts_with("ready\n") || player->poll(); })) << player->err();
        return player;
    }
    /// The artwork key of this PC's track titled `title` in the last report since the phone's line `from` that
    /// lists it; "none" in a report without one, none before any report lists it.
    [[nodiscard]] std::optional<std::string> art_key_sent(const std::string& title, std::size_t from = 0) const {
        std::optional<std::string> key;
        const auto lines = m_phone->lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (!lines[i].starts_with("recv media.state ")) continue;
            const auto body = nlohmann::json::parse(lines[i].substr(std::string_view("recv media.state ").size()), nullptr, false);
            if (body.is_discarded() || !body["players"].is_array()) continue;
            for (const auto& p : body["players"])
                if (p.value("title", "") == title) key = p.value("art_key", "none");
        }
        return key;
    }
};

TEST_F(MediaOnDisplay, ThePhonesPlayerShowsOnTheHomeCardAndItsButtonsReachThePhone) {
    ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("connected")) << m_phone->transcript();
    ASSERT_TRUE(find("label", "Nothing playing")) << log();
    ASSERT_TRUE(m_phone->command(media_state(true, true))) << m_phone->transcript();

    ASSERT_TRUE(find("label", "Harbour Lights")) << m_phone->transcript() << log();
    EXPECT_TRUE(find("label", "The Breakwaters"));
    EXPECT_TRUE(find("label", "Tide Music"));
    EXPECT_TRUE(m_reader->absent("label", "Nothing playing"));
    // The artwork is a file of the cache, named by the phone and the key, not by anything the phone wrote. This
    // PC's own tracks keep theirs beside it ("pc-"), which other cases of the suite may have left.
    const fs::path art = m_program->data() / "cache" / "art";
    std::size_t files = 0;
    std::error_code ec;
    for (fs::directory_iterator it(art, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("pc-")) continue;
        ++files;
        EXPECT_EQ(it->path().filename().string().rfind(m_phone->id().substr(0, 8) + "-", 0), 0U) << it->path();
    }
    EXPECT_EQ(files, 1U) << "in " << art;
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-now-playing"));

    // Each button sends its action to the phone's player; a seek carries its position, the others none.
    ASSERT_TRUE(press("push button", "Pause")) << log();
    EXPECT_TRUE(eventually([&] {
        return phone_got("media.command", R"({"player":"com.tide.music","action":"pause"})");
    })) << m_phone->transcript();
    ASSERT_TRUE(press("push button", "Next")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("media.command", R"("action":"next")"); })) << m_phone->transcript();
    ASSERT_TRUE(press("push button", "More controls")) << log();
    ASSERT_TRUE(press("push button", "Forward 10 seconds")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("media.command", R"("action":"seek","position":)"); }))
        << m_phone->transcript();
    EXPECT_FALSE(phone_got("media.command", R"("action":"next","position")")) << m_phone->transcript();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-now-playing-expanded"));

    // The phone reports the player paused, naming the artwork by its key alone: the card offers Play now.
    ASSERT_TRUE(m_phone->command(media_state(false, false))) << m_phone->transcript();
    ASSERT_TRUE(find("push button", "Play")) << log();
    EXPECT_TRUE(find("label", "Harbour Lights"));

    // A player that is gone on the phone: the refusal says so.
    ASSERT_TRUE(m_phone->command("answer media.command error NOT_FOUND no such player")) << m_phone->transcript();
    const auto sent = phone_count("media.command");
    ASSERT_TRUE(press("push button", "Play")) << log();
    EXPECT_TRUE(eventually([&] { return phone_count("media.command") > sent; })) << m_phone->transcript();
    EXPECT_TRUE(find("alert", "That player isn.t playing anymore\\.")) << log();

    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_program->data() / "logs" / "qml.log"));
    // At the smallest size the card is in the page's one column, below the phone's tiles: scrolled to.
    const auto small = window_box();
    ASSERT_EQ(m_display->xdotool_at(small.x + small.width / 2, small.y + small.height / 2,
                                    {"click", "--repeat", "10", "--delay", "30", "5"}),
              0);
    ASSERT_TRUE(find("label", "Harbour Lights")) << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-now-playing-min"));

    // The phone's players go when it says it has none.
    ASSERT_TRUE(m_phone->command(R"(send media.state {"players":[]})")) << m_phone->transcript();
    EXPECT_TRUE(find("label", "Nothing playing")) << log();
}

/// The same with the island turned on.
class MediaIslandOnDisplay : public MediaOnDisplay {
protected:
    std::unique_ptr<test::KeptPhoneRun>* shared_run() override { return nullptr; }
    void before_start() override {
        ASSERT_NO_FATAL_FAILURE(MediaOnDisplay::before_start());
        ASSERT_TRUE(settings::Store(m_program->data()).update([](settings::Settings& s) { s.vellum_island = true; }));
    }

    /// The island's button of that name as a screen reader finds it; none when the island shows none.
    std::optional<test::Box> island_button(Window island, const std::string& name) {
        const auto area = m_display->geometry(island);
        std::optional<test::Box> found;
        (void)eventually([&] {
            if (const auto shown = m_reader->boxes("push button", name))
                for (const auto& [box, what] : *shown)
                    if (box.width > 0 && area.contains(box)) found = box;
            return found.has_value();
        });
        return found;
    }
    /// Clicks it; false when the island shows none.
    bool click_in_island(Window island, const std::string& name) {
        const auto box = island_button(island, name);
        return box && m_display->click_at(box->centre_x(), box->centre_y()) == 0;
    }
};

TEST_F(MediaIslandOnDisplay, TheIslandShowsThePhonesPlayerAndItsButtonsReachThePhone) {
    connect_phone();
    EXPECT_TRUE(m_display->windows("Vellum Island").empty());
    ASSERT_TRUE(m_phone->command(media_state(true, true))) << m_phone->transcript();
    const Window island = m_display->await_window("Vellum Island");
    ASSERT_NE(island, 0U) << log();
    const auto area = m_display->geometry(island);
    // Compact, it shows the track (its white title drawn once the capsule is); a pointer over it opens the full
    // controls.
    EXPECT_TRUE(eventually([&] {
        const QImage shot = m_display->capture(area);
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                if (shot.pixelColor(x, y).lightness() > 200) return true;
        return false;
    })) << "the island drew nothing";
    // Compact and playing, its level bars move all the time: a picture that waited for them to stop would wait
    // out the whole limit.
    EXPECT_TRUE(PrivateDisplay::save(m_display->capture(area), "island-media-compact"));
    ASSERT_EQ(m_display->xdotool_at(area.centre_x(), area.y + 22), 0);
    ASSERT_TRUE(island_button(island, "^Previous$")) << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(area), "island-media-expanded"));

    // Its buttons send the phone's player the commands.
    ASSERT_TRUE(click_in_island(island, "^Pause$")) << log();
    EXPECT_TRUE(eventually([&] {
        return phone_got("media.command", R"({"player":"com.tide.music","action":"pause"})");
    })) << m_phone->transcript();
    ASSERT_TRUE(click_in_island(island, "^Previous$")) << log();
    EXPECT_TRUE(eventually([&] { return phone_got("media.command", R"("action":"previous")"); })) << m_phone->transcript();

    // Once the phone's player stops, the island has nothing to show and goes.
    ASSERT_TRUE(m_phone->command(media_state(false, false))) << m_phone->transcript();
    ASSERT_EQ(m_display->xdotool_at(10, 1000), 0);
    EXPECT_TRUE(eventually([&] { return m_display->windows("Vellum Island").empty(); })) << log();
}

TEST_F(MediaOnDisplay, ThePhonesPlayerIsAPlayerOfThisPcThatMediaClientsControl) {
    ASSERT_TRUE(m_phone->command("connect " + m_pc)) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("connected")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(media_state(true, true))) << m_phone->transcript();
    ASSERT_TRUE(eventually([&] { return on_bus("playerctl", {"-l"}).find("vellumtide") != std::string::npos; }))
        << on_bus("playerctl", {"-l"}) << log();
    const auto metadata = on_bus("playerctl", {"-p", "vellumtide", "metadata"});
    EXPECT_NE(metadata.find("Harbour Lights"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("The Breakwaters \u00B7 Tide Music on "), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("mpris:artUrl"), std::string::npos) << metadata;
    EXPECT_EQ(on_bus("playerctl", {"-p", "vellumtide", "status"}), "Playing\n");

    (void)on_bus("playerctl", {"-p", "vellumtide", "play-pause"});
    EXPECT_TRUE(eventually([&] {
        return phone_got("media.command", R"({"player":"com.tide.music","action":"pause"})");
    })) << m_phone->transcript();
    (void)on_bus("playerctl", {"-p", "vellumtide", "next"});
    EXPECT_TRUE(eventually([&] { return phone_got("media.command", R"("action":"next")"); })) << m_phone->transcript();
    (void)on_bus("playerctl", {"-p", "vellumtide", "position", "100"});
    EXPECT_TRUE(eventually([&] { return phone_got("media.command", R"("action":"seek","position":100000)"); }))
        << m_phone->transcript();

    // No player left on the phone: nothing of it stays on the bus.
    ASSERT_TRUE(m_phone->command(R"(send media.state {"players":[]})")) << m_phone->transcript();
    EXPECT_TRUE(eventually([&] { return on_bus("playerctl", {"-l"}).find("vellumtide") == std::string::npos; }))
        << on_bus("playerctl", {"-l"});
}

TEST_F(MediaOnDisplay, ThisPcsPlayerReachesThePhoneAndThePhonesCommandsReachIt) {
    // A real player on the program's session bus: mpv with its MPRIS script, playing a tagged tone to no output,
    // from a music library with the album's cover beside the track (mpv names that file as the artwork). The
    // cover carries words after its picture, which are the file's, not the picture's.
    const OutsideFolder library;
    ASSERT_FALSE(library.path.empty());
    const fs::path album = library.path / "Music" / "Low Tide";
    fs::create_directories(album);
    QImage teal(24, 24, QImage::Format_ARGB32);
    teal.fill(QColor(0, 128, 128));
    ASSERT_TRUE(teal.save(QString::fromStdString((album / "cover.png").string()), "PNG"));
    const std::string private_words = "words that stay on this PC";
    std::ofstream(album / "cover.png", std::ios::binary | std::ios::app) << private_words;
    const fs::path tone = album / "tide-pool.ogg";
    Program make(m_folder, {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-metadata",
                                "title=Tide Pool", "-metadata", "artist=The Shoals", "-y", tone.string()},
                 {}, "ffmpeg");
    ASSERT_EQ(make.wait(std::chrono::seconds(60)), 0) << make.err();
    Program mpv(m_folder,
                {"--no-config", "--script=/etc/mpv/scripts/mpris.so", "--no-video", "--ao=null", "--loop-file=inf",
                 "--no-terminal", tone.string()},
                {m_reader->bus().environment()}, "mpv");
    ASSERT_TRUE(eventually([&] { return on_bus("playerctl", {"-p", "mpv", "status"}) == "Playing\n"; }))
        << mpv.err() << on_bus("playerctl", {"-l"});

    // A phone that takes media remotes: the PC's player comes with its track as the phone connects.
    ASSERT_TRUE(m_phone->command("caps media.control media.remote")) << m_phone->transcript();
    connect_phone();
    ASSERT_TRUE(got_or_await("media.state", "\"title\":\"Tide Pool\"")) << m_phone->transcript() << log();
    EXPECT_TRUE(phone_got("media.state", R"("id":"org.mpris.MediaPlayer2.mpv")")) << m_phone->transcript();
    EXPECT_TRUE(phone_got("media.state", R"("artist":"The Shoals")")) << m_phone->transcript();
    EXPECT_TRUE(phone_got("media.state", R"("playing":true)")) << m_phone->transcript();
    // The cover beside the track reaches the phone: its picture, without the rest of the file. A picture goes
    // once a connection, with the first state that names its key: mpv may first title the track by its file.
    std::string art;
    ASSERT_TRUE(eventually([&] {
        std::map<std::string, std::string> art_of_key;
        std::string key;
        for (const auto& line : m_phone->lines()) {
            if (!line.starts_with("recv media.state ")) continue;
            const auto body = nlohmann::json::parse(line.substr(std::string_view("recv media.state ").size()), nullptr, false);
            if (body.is_discarded() || !body["players"].is_array()) continue;
            for (const auto& p : body["players"]) {
                if (p.contains("art_key") && p.contains("art")) art_of_key[p.value("art_key", "")] = p.value("art", "");
                if (p.value("title", "") == "Tide Pool" && p.contains("art_key")) key = p.value("art_key", "");
            }
        }
        if (const auto found = art_of_key.find(key); !key.empty() && found != art_of_key.end()) art = found->second;
        return !art.empty();
    })) << m_phone->transcript() << log();
    ASSERT_TRUE(art.starts_with("base64:")) << art;
    const auto cover = platform::encoding::base64::decode(std::string_view(art).substr(7));
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(art_key_sent("Tide Pool"), fnv1a_hex(*cover)) << m_phone->transcript();
    const QImage sent_cover = QImage::fromData(cover->data(), static_cast<int>(cover->size()));
    EXPECT_EQ(sent_cover.size(), teal.size());
    EXPECT_EQ(sent_cover.pixelColor(12, 12), QColor(0, 128, 128));
    EXPECT_EQ(std::string(cover->begin(), cover->end()).find(private_words), std::string::npos);

    // The phone pauses it: mpv pauses, and the phone hears of the change.
    ASSERT_TRUE(m_phone->command(R"(request media.command {"player":"org.mpris.MediaPlayer2.mpv","action":"pause"})"))
        << m_phone->transcript();
    EXPECT_TRUE(eventually([&] { return on_bus("playerctl", {"-p", "mpv", "status"}) == "Paused\n"; }))
        << m_phone->transcript() << log();
    EXPECT_TRUE(m_phone->await("recv", "\"playing\":false")) << m_phone->transcript();
    ASSERT_TRUE(m_phone->command(R"(request media.command {"player":"org.mpris.MediaPlayer2.mpv","action":"play"})"))
        << m_phone->transcript();
    EXPECT_TRUE(eventually([&] { return on_bus("playerctl", {"-p", "mpv", "status"}) == "Playing\n"; }))
        << m_phone->transcript() << log();

    // The deck's play / pause tile acts on that player itself, and the deck's line tells the phone how it stands.
    const auto deck_says = [&](std::string_view playing, std::size_t after) {
        return eventually([&] {
            const auto lines = m_phone->lines();
            for (std::size_t i = after; i < lines.size(); ++i)
                if (lines[i].starts_with("recv deck.state ") && lines[i].find(playing) != std::string::npos) return true;
            return false;
        });
    };
    ASSERT_TRUE(deck_says(R"("playing":true)", 0)) << m_phone->transcript();
    for (const auto& [status, playing] : {std::pair{"Paused\n", R"("playing":false)"}, std::pair{"Playing\n", R"("playing":true)"}}) {
        const auto seen = m_phone->lines().size();
        ASSERT_TRUE(m_phone->command(R"(request deck.press {"tile":"play_pause"})")) << m_phone->transcript();
        EXPECT_TRUE(eventually([&] { return on_bus("playerctl", {"-p", "mpv", "status"}) == status; }))
            << status << m_phone->transcript() << log();
        EXPECT_TRUE(deck_says(playing, seen)) << status << m_phone->transcript();
    }

    // A player the PC does not have is refused by name.
    ASSERT_TRUE(m_phone->command(R"(request media.command {"player":"org.mpris.MediaPlayer2.nobody","action":"pause"})"))
        << m_phone->transcript();
    EXPECT_TRUE(m_phone->await("recv", "no such player")) << m_phone->transcript();

    // The player quits: the phone is told it has none.
    mpv.stop();
    EXPECT_TRUE(m_phone->await("recv", R"({"players":[]})")) << m_phone->transcript() << log();

    // Any program on the bus is a player: artwork is read from the picture it names wherever that lies, but never
    // through a link in its place nor from a file that holds no picture; fields of the wrong type are left out,
    // and a player with nothing titled is not listed.
    const auto png = platform::encoding::base64::decode(cover_png);
    ASSERT_TRUE(png.has_value());
    const auto write_png = [&](const fs::path& file) {
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                    static_cast<std::streamsize>(png->size()));
    };
    const OutsideFolder outside_folder;
    ASSERT_FALSE(outside_folder.path.empty());
    const fs::path outside_cover = outside_folder.path / "outside-cover.png";
    write_png(outside_cover);
    std::ofstream(outside_folder.path / "notes.png") << "not a picture, whatever its name says";
    write_png(m_folder / "cover.png");
    // A picture too large to travel as it is: random pixels no format shrinks.
    QImage large(800, 800, QImage::Format_ARGB32);
    std::mt19937 random(11);
    for (int y = 0; y < large.height(); ++y)
        for (int x = 0; x < large.width(); ++x) large.setPixel(x, y, static_cast<QRgb>(random()));
    ASSERT_TRUE(large.save(QString::fromStdString((m_folder / "large-cover.png").string()), "PNG"));
    fs::create_symlink(outside_cover, m_folder / "linked-cover.png");
    const auto url = [](const fs::path& file) { return "file://" + file.string(); };
    struct Hostile {
        std::string name;
        nlohmann::json metadata;
    };
    const std::vector<Hostile> players{
        {"allowed", {{"xesam:title", "Allowed Art"}, {"mpris:artUrl", url(m_folder / "cover.png")}}},
        {"large", {{"xesam:title", "Large Art"}, {"mpris:artUrl", url(m_folder / "large-cover.png")}}},
        {"linked", {{"xesam:title", "Linked Art"}, {"mpris:artUrl", url(m_folder / "linked-cover.png")}}},
        {"outside", {{"xesam:title", "Outside Art"}, {"mpris:artUrl", url(outside_cover)}}},
        {"notes", {{"xesam:title", "Notes Art"}, {"mpris:artUrl", url(outside_folder.path / "notes.png")}}},
        {"typed", {{"xesam:title", "Wrong Types"}, {"xesam:artist", {{"nested", 1}}}, {"mpris:length", "long"}}},
        {"untitled", {{"xesam:title", 5}, {"xesam:artist", {"Nobody"}}}},
    };
    std::vector<std::unique_ptr<Program>> running;
    for (const auto& p : players) {
        running.push_back(std::make_unique<Program>(
            m_folder,
            std::vector<std::string>{VELLUMTIDE_MPRIS_TEST_PLAYER, "tide" + p.name, "Tide " + p.name,
                                     p.metadata.dump()},
            std::vector<std::string>{m_reader->bus().environment()}, "/usr/bin/python3"));
        ASSERT_TRUE(eventually([&] { return running.back()->out() == "ready\n" || running.back()->poll(); }))
            << running.back()->err();
    }
    // The reports until one holds the six titled ones; an image travels once, in whichever report first had it.
    std::optional<nlohmann::json> report;
    std::map<std::string, std::string> art_sent;
    ASSERT_TRUE(eventually([&] {
        art_sent.clear();
        for (const auto& line : m_phone->lines()) {
            if (!line.starts_with("recv media.state ")) continue;
            auto body = nlohmann::json::parse(line.substr(std::string_view("recv media.state ").size()), nullptr, false);
            if (body.is_discarded() || !body["players"].is_array()) continue;
            for (const auto& p : body["players"])
                if (p.contains("art")) art_sent[p.value("title", "")] = p.value("art", "");
            if (body["players"].size() == 6) report = body;
        }
        return report.has_value();
    })) << m_phone->transcript() << log();
    std::map<std::string, nlohmann::json> by_title;
    for (const auto& p : (*report)["players"]) by_title[p.value("title", "")] = p;
    EXPECT_EQ(by_title.size(), 6u) << report->dump();
    EXPECT_EQ(art_sent["Allowed Art"], std::string("base64:") + cover_png) << m_phone->transcript();
    // The large one comes shrunk to a picture that fits what a session carries.
    const auto large_art = art_sent["Large Art"];
    ASSERT_TRUE(large_art.starts_with("base64:")) << m_phone->transcript();
    const auto shrunk = platform::encoding::base64::decode(std::string_view(large_art).substr(7));
    ASSERT_TRUE(shrunk.has_value());
    EXPECT_LE(shrunk->size(), 262'144u);
    const QImage shown = QImage::fromData(shrunk->data(), static_cast<int>(shrunk->size()), "PNG");
    EXPECT_EQ(std::max(shown.width(), shown.height()), 220) << shown.width() << "x" << shown.height();
    // The same picture elsewhere: its key, its bytes already sent.
    EXPECT_EQ(by_title["Outside Art"].value("art_key", "none"), fnv1a_hex(*png)) << report->dump();
    EXPECT_FALSE(art_sent.contains("Linked Art")) << "a link in the picture's place: " << m_phone->transcript();
    EXPECT_FALSE(art_sent.contains("Notes Art")) << m_phone->transcript();
    EXPECT_FALSE(by_title["Linked Art"].contains("art_key")) << report->dump();
    EXPECT_FALSE(by_title["Notes Art"].contains("art_key")) << report->dump();
    EXPECT_FALSE(by_title["Wrong Types"].contains("artist")) << report->dump();
    EXPECT_FALSE(by_title["Wrong Types"].contains("duration")) << report->dump();
    EXPECT_EQ(report->dump().find("tideuntitled"), std::string::npos) << report->dump();
    running.clear();
    EXPECT_TRUE(m_phone->await("recv", R"({"players":[]})")) << m_phone->transcript() << log();
}

TEST_F(MediaOnDisplay, APlayerThatSignalsWithoutPauseNeitherHoldsTheListNorRepeatsIt) {
    // A player that signals a change every 20 ms while its track of an album plays on (ten minutes long).
    const auto png = platform::encoding::base64::decode(cover_png);
    ASSERT_TRUE(png.has_value());
    std::ofstream(m_folder / "reef.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    Program chatty(m_folder,
                   {VELLUMTIDE_MPRIS_TEST_PLAYER, "tidechatty", "Tide Chatty",
                    nlohmann::json{{"xesam:title", "Chatty Tide"},
                                   {"xesam:artist", "The Shoals"},
                                   {"xesam:album", "Reef"},
                                   {"mpris:artUrl", "file://" + (m_folder / "reef.png").string()},
                                   {"mpris:length", 600'000'000}}
                        .dump(),
                    "20"},
                   {m_reader->bus().environment()}, "/usr/bin/python3");
    ASSERT_TRUE(eventually([&] { return chatty.out().starts_with("ready\n") || chatty.poll(); })) << chatty.err();
    ASSERT_TRUE(m_phone->command("caps media.control media.remote")) << m_phone->transcript();
    connect_phone();
    ASSERT_TRUE(got_or_await("media.state", "\"title\":\"Chatty Tide\"")) << m_phone->transcript() << log();
    const auto reports = [&](const std::string& part) {
        const auto lines = m_phone->lines();
        return std::ranges::count_if(lines, [&](const std::string& l) {
            return l.starts_with("recv media.state ") && l.find(part) != std::string::npos;
        });
    };
    const auto reads = [&] {
        const auto out = chatty.out();
        const auto at = out.rfind("read ");
        return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 5);
    };
    // Twelve more reads of the list while the track only plays on: the phone's clock carries its position, so
    // none of them is sent.
    const auto first = reports("\"Chatty Tide\"");
    const auto read_before = reads();
    ASSERT_TRUE(eventually([&] { return reads() >= read_before + 12; })) << chatty.out() << log();
    EXPECT_LE(reports("\"Chatty Tide\""), first + 1) << m_phone->transcript();
    // Its artwork is named by the picture's bytes.
    const auto key = [&](const std::string& title) -> std::optional<std::string> {
        for (const auto& line : m_phone->lines()) {
            if (!line.starts_with("recv media.state ")) continue;
            const auto body = nlohmann::json::parse(line.substr(std::string_view("recv media.state ").size()), nullptr, false);
            if (body.is_discarded() || !body["players"].is_array()) continue;
            for (const auto& p : body["players"])
                if (p.value("title", "") == title && p.contains("art_key")) return p.value("art_key", "");
        }
        return std::nullopt;
    };
    EXPECT_EQ(key("Chatty Tide"), fnv1a_hex(*png)) << m_phone->transcript();
    // The album's next track reaches the phone though the signals never pause, and without a picture of its own
    // it shows its album's.
    ASSERT_EQ(on_bus("playerctl", {"-p", "tidechatty", "next"}), "");
    EXPECT_TRUE(m_phone->await("recv", "\"title\":\"Chatty Tide Two\"")) << m_phone->transcript() << log();
    EXPECT_EQ(key("Chatty Tide Two"), fnv1a_hex(*png)) << m_phone->transcript();
    // A seek of ten seconds is news.
    const auto before_seek = m_phone->lines().size();
    ASSERT_EQ(on_bus("playerctl", {"-p", "tidechatty", "position", "10+"}), "");
    EXPECT_TRUE(eventually([&] {
        const auto lines = m_phone->lines();
        for (std::size_t i = before_seek; i < lines.size(); ++i) {
            if (!lines[i].starts_with("recv media.state ")) continue;
            const auto body = nlohmann::json::parse(lines[i].substr(std::string_view("recv media.state ").size()), nullptr, false);
            if (body.is_discarded() || !body["players"].is_array()) continue;
            for (const auto& p : body["players"])
                if (p.value("title", "") == "Chatty Tide Two" && p.value("position", 0ULL) >= 10'000) return true;
        }
        return false;
    })) << m_phone->transcript();
    chatty.stop();
    EXPECT_TRUE(m_phone->await("recv", R"({"players":[]})")) << m_phone->transcript() << log();
}

TEST_F(MediaOnDisplay, ABrowsersTrackThatNamesItsSiteReachesThePhoneAsThatSitesTrack) {
    auto browser = start_player("Chrome", nlohmann::json{{"xesam:title", "Harbour Song on Tide Radio"},
                                                         {"mpris:length", 200'000'000}});
    ASSERT_TRUE(m_phone->command("caps media.control media.remote")) << m_phone->transcript();
    connect_phone();
    ASSERT_TRUE(got_or_await("media.state", R"("app":"Tide Radio")")) << m_phone->transcript() << log();
    EXPECT_TRUE(phone_got("media.state", R"("title":"Harbour Song")")) << m_phone->transcript();
    EXPECT_FALSE(phone_got("media.state", "on Tide Radio")) << m_phone->transcript();
    browser->stop();
    EXPECT_TRUE(m_phone->await("recv", R"({"players":[]})")) << m_phone->transcript() << log();
}

TEST_F(MediaOnDisplay, APictureThePlayerWritesAfterNamingItReachesThePhoneWithoutASignal) {
    // The player names its picture before the file is there, and says nothing more after.
    const fs::path picture = m_folder / "late-cover.png";
    std::error_code ignored;
    fs::remove(picture, ignored);
    const auto player = start_player("tidelate", {{"xesam:title", "Late Tide"}, {"mpris:artUrl", "file://" + picture.string()}});
    ASSERT_TRUE(m_phone->command("caps media.control media.remote")) << m_phone->transcript();
    connect_phone();
    ASSERT_TRUE(eventually([&] { return art_key_sent("Late Tide").has_value(); })) << m_phone->transcript() << log();
    EXPECT_EQ(art_key_sent("Late Tide"), "none") << m_phone->transcript();
    const auto png = platform::encoding::base64::decode(cover_png);
    ASSERT_TRUE(png.has_value());
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // A track still without artwork is read again for a while: the picture comes.
    EXPECT_TRUE(eventually([&] { return art_key_sent("Late Tide") == fnv1a_hex(*png); })) << m_phone->transcript() << log();
    player->stop();
    EXPECT_TRUE(m_phone->await("recv", R"({"players":[]})")) << m_phone->transcript() << log();
}

TEST_F(MediaOnDisplay, PlayOnPhoneOffersTheVideoThisPcPlaysFromWhereItIs) {
    const fs::path film = m_folder / "Harbour Film.mkv";
    Program make(m_folder, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=120", "-c:v",
                                "mpeg4", "-metadata", "title=Harbour Film", "-y", film.string()},
                 {}, "ffmpeg");
    ASSERT_EQ(make.wait(std::chrono::seconds(120)), 0) << make.err();
    Program mpv(m_folder,
                {"--no-config", "--script=/etc/mpv/scripts/mpris.so", "--vo=null", "--ao=null", "--no-terminal",
                 "--start=30", film.string()},
                {m_reader->bus().environment()}, "mpv");
    ASSERT_TRUE(eventually([&] { return on_bus("playerctl", {"-p", "mpv", "status"}) == "Playing\n"; }))
        << mpv.err() << on_bus("playerctl", {"-l"});

    ASSERT_TRUE(m_phone->command("caps media.control media.remote media.watch link.open")) << m_phone->transcript();
    connect_phone();
    ASSERT_TRUE(got_or_await("media.state", "\"title\":\"Harbour Film\"")) << m_phone->transcript() << log();

    // The now-playing card's button: the phone is offered the file itself, from about where mpv is.
    ASSERT_TRUE(press("push button", "Play on Scripted Phone")) << log();
    const auto offer = m_phone->await("recv", "media.watch");
    ASSERT_TRUE(offer) << m_phone->transcript() << log();
    EXPECT_NE(offer->find(R"("player":"org.mpris.MediaPlayer2.mpv")"), std::string::npos) << *offer;
    EXPECT_NE(offer->find(R"("title":"Harbour Film")"), std::string::npos) << *offer;
    EXPECT_NE(offer->find(R"("name":"Harbour Film.mkv","size":)" + std::to_string(fs::file_size(film))),
              std::string::npos) << *offer;
    const auto at = offer->find(R"("position":)");
    ASSERT_NE(at, std::string::npos) << *offer;
    const auto position = std::stoull(offer->substr(at + 11));
    EXPECT_GE(position, 30'000U) << *offer;
    EXPECT_EQ(position % 1000, 0U) << *offer;
    EXPECT_TRUE(find("alert", "Tap the notification on Scripted Phone to watch\\.")) << log();
    save_window("home-play-on-phone");

    // A phone whose media switch is off is told apart.
    ASSERT_TRUE(m_phone->command("answer media.watch error DENIED media is off")) << m_phone->transcript();
    ASSERT_TRUE(press("push button", "Play on Scripted Phone")) << log();
    EXPECT_TRUE(find("alert", "Media is turned off for Scripted Phone\\.")) << m_phone->transcript() << log();
    // The player quits: the phone is told this PC has none.
    mpv.stop();
    EXPECT_TRUE(m_phone->await("recv", R"({"players":[]})")) << m_phone->transcript() << log();
}

TEST_F(MediaOnDisplay, PlayOnPhoneFindsAmongRecentFilesTheVideoOfAPlayerThatNamesNone) {
    // The player reads the film from its standard input: it tells no file, only the film's title.
    const fs::path videos = m_folder / "Videos";
    fs::create_directories(videos);
    const fs::path film = videos / "Harbour Film.mkv";
    Program make(m_folder, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=60", "-c:v",
                                "mpeg4", "-metadata", "title=Harbour Film", "-y", film.string()},
                 {}, "ffmpeg");
    ASSERT_EQ(make.wait(std::chrono::seconds(120)), 0) << make.err();
    std::ofstream(videos / "Harbour.mkv") << "a weaker match";
    std::ofstream(videos / "Harbour Film.pdf") << "not a video";
    // The desktop's list of recently used files, newest first once read: the document, the weaker match, the film.
    const auto href = [](const fs::path& path) {
        std::string out = "file://";
        for (const char c : path.string()) out += c == ' ' ? std::string("%20") : std::string(1, c);
        return out;
    };
    fs::create_directories(m_folder / "share");
    std::ofstream(m_folder / "share" / "recently-used.xbel")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n"
        << "<bookmark href=\"" << href(film) << "\" added=\"2026-01-01T00:00:00Z\" modified=\"2026-01-01T00:00:00Z\" visited=\"2026-01-01T00:00:00Z\"/>\n"
        << "<bookmark href=\"" << href(videos / "Harbour.mkv") << "\" added=\"2026-02-01T00:00:00Z\" modified=\"2026-02-01T00:00:00Z\" visited=\"2026-02-01T00:00:00Z\"/>\n"
        << "<bookmark href=\"" << href(videos / "Harbour Film.pdf") << "\" added=\"2026-03-01T00:00:00Z\" modified=\"2026-03-01T00:00:00Z\" visited=\"2026-03-01T00:00:00Z\"/>\n"
        << "</xbel>\n";
    Program mpv(m_folder,
                {"-c", "exec mpv --no-config --script=/etc/mpv/scripts/mpris.so --vo=null --ao=null --no-terminal - < '" +
                           film.string() + "'"},
                {m_reader->bus().environment()}, "sh");
    ASSERT_TRUE(eventually([&] { return on_bus("playerctl", {"-p", "mpv", "status"}) == "Playing\n"; }))
        << mpv.err() << on_bus("playerctl", {"-l"});

    ASSERT_TRUE(m_phone->command("caps media.control media.remote media.watch link.open")) << m_phone->transcript();
    connect_phone();
    ASSERT_TRUE(got_or_await("media.state", "\"title\":\"Harbour Film\"")) << m_phone->transcript() << log();
    ASSERT_TRUE(press("push button", "Play on Scripted Phone")) << log();
    const auto offer = m_phone->await("recv", "media.watch");
    ASSERT_TRUE(offer) << m_phone->transcript() << log();
    EXPECT_NE(offer->find(R"("name":"Harbour Film.mkv","size":)" + std::to_string(fs::file_size(film))), std::string::npos)
        << *offer;
    EXPECT_NE(log().find("play on phone found the player's file among recent files"), std::string::npos) << log();
    mpv.stop();
    EXPECT_TRUE(m_phone->await("recv", R"({"players":[]})")) << m_phone->transcript() << log();
}

/// The same with a sound server of the case's own, whose default output this PC mutes while a phone watches.
// This PC's artwork files in the data folder, each case on a run of its own: one starts the program twice on the
// folder, one fills the folder to its bound.
class PcArtworkAcrossRuns : public MediaOnDisplay {
protected:
    std::unique_ptr<test::KeptPhoneRun>* shared_run() override { return nullptr; }
};

TEST_F(PcArtworkAcrossRuns, ATrackAndItsAlbumKeepTheirArtworkForTheNextRunThoughThePicturesAreGone) {
    const auto png = platform::encoding::base64::decode(cover_png);
    ASSERT_TRUE(png.has_value());
    const auto write_png = [&](const fs::path& file) {
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                    static_cast<std::streamsize>(png->size()));
    };
    write_png(m_folder / "harbour.png");
    write_png(m_folder / "stay.png");
    // One player plays a track of an album; the next track of it, played later, names no picture of its own.
    const auto album_player = start_player("tidealbum",
                                           {{"xesam:title", "Harbour Tide"}, {"xesam:artist", "The Shoals"},
                                            {"xesam:album", "Harbour"}, {"mpris:length", 600'000'000},
                                            {"mpris:artUrl", "file://" + (m_folder / "harbour.png").string()}},
                                           1000);
    const auto track_player = start_player("tidestay", {{"xesam:title", "Stay Tide"},
                                                        {"mpris:artUrl", "file://" + (m_folder / "stay.png").string()}});
    ASSERT_TRUE(m_phone->command("caps media.control media.remote")) << m_phone->transcript();
    connect_phone();
    const std::string key = fnv1a_hex(*png);
    ASSERT_TRUE(eventually([&] { return art_key_sent("Harbour Tide") == key && art_key_sent("Stay Tide") == key; }))
        << m_phone->transcript() << log();
    // Kept in the data folder's cache: the two tracks' files and the album's, each the picture's very bytes.
    const fs::path art = m_program->data() / "cache" / "art";
    const auto kept = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(art, ec), end; !ec && it != end; it.increment(ec)) {
            const auto name = it->path().filename().string();
            if (!name.starts_with("pc-")) continue;
            names.push_back(name);
            EXPECT_EQ(read_all(it->path()), std::string(png->begin(), png->end())) << name;
        }
        std::ranges::sort(names);
        return names;
    };
    const auto files = kept();
    ASSERT_EQ(files.size(), 3u) << testing::PrintToString(files);
    EXPECT_EQ(std::ranges::count_if(files, [](const std::string& n) { return n.starts_with("pc-album-"); }), 1);

    // The program ends; the pictures go, and the album's player moves on to the album's next track.
    ASSERT_EQ(m_program->quit(), 0);
    ASSERT_EQ(m_program->program().wait(), 0) << log();
    fs::remove(m_folder / "harbour.png");
    fs::remove(m_folder / "stay.png");
    ASSERT_EQ(on_bus("playerctl", {"-p", "tidealbum", "next"}), "");
    fs::remove(m_program->data() / "port");

    // The next run: the track seen before from its file, the album's new track from the album's file.
    const auto from = m_phone->lines().size();
    const auto started = m_program->start_program();
    ASSERT_TRUE(started) << started.error();
    const auto ports = core::node::load_ports(m_program->data());
    ASSERT_TRUE(ports);
    ASSERT_TRUE(m_phone->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port))) << m_phone->transcript();
    connect_phone();
    EXPECT_TRUE(eventually([&] {
        return art_key_sent("Harbour Tide Two", from) == key && art_key_sent("Stay Tide", from) == key;
    })) << m_phone->transcript() << log();
    EXPECT_FALSE(art_key_sent("Harbour Tide", from).has_value()) << m_phone->transcript();
    EXPECT_EQ(kept(), files) << "nothing written again";
}

TEST_F(PcArtworkAcrossRuns, TheCacheKeepsTheBoundOfThisPcsArtworkFilesHoweverManyTracksPlay) {
    const auto png = platform::encoding::base64::decode(cover_png);
    ASSERT_TRUE(png.has_value());
    const fs::path picture = m_folder / "cover.png";
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    const auto track = [&](int i) {
        return nlohmann::json{{"xesam:title", "Track " + std::to_string(i)}, {"mpris:artUrl", "file://" + picture.string()}};
    };
    const auto player = start_player("tidemany", track(0));
    ASSERT_TRUE(m_phone->command("caps media.control media.remote")) << m_phone->transcript();
    connect_phone();
    const std::string key = fnv1a_hex(*png);
    // A player that plays track after track, each with its picture: one file each, until the bound.
    constexpr int tracks = 70;
    for (int i = 0; i < tracks; ++i) {
        if (i > 0) {
            Program set(m_folder,
                        {"--session", "--type=method_call", "--dest=org.mpris.MediaPlayer2.tidemany",
                         "/org/mpris/MediaPlayer2", "org.vellumtide.TestPlayer.SetMetadata", "string:" + track(i).dump()},
                        {m_reader->bus().environment()}, "dbus-send");
            ASSERT_EQ(set.wait(std::chrono::seconds(20)), 0) << set.err();
        }
        ASSERT_TRUE(eventually([&] { return art_key_sent("Track " + std::to_string(i)) == key; }))
            << i << m_phone->transcript() << log();
    }
    std::size_t kept = 0;
    std::error_code ec;
    for (fs::directory_iterator it(m_program->data() / "cache" / "art", ec), end; !ec && it != end; it.increment(ec))
        kept += it->path().filename().string().starts_with("pc-track-") ? 1 : 0;
    EXPECT_EQ(kept, 64u);
}

class WatchOnPhone : public MediaOnDisplay {
protected:
    std::unique_ptr<test::KeptPhoneRun>* shared_run() override { return nullptr; }
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        m_sound = std::make_unique<test::SoundServer>(m_folder / "sound");
        return m_sound->client_env();
    }
    void TearDown() override {
        MediaOnDisplay::TearDown();
        m_sound.reset();
    }
    void before_start() override {
        auto store = core::store::Store::open(m_program->data());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->set_peer_toggle(m_phone_id, "remote_input", true));
    }
    /// The pointer as `xdotool getmouselocation` reads it.
    [[nodiscard]] std::pair<int, int> pointer() const {
        const std::string command = "DISPLAY=" + m_display->name() + " xdotool getmouselocation --shell 2>/dev/null";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return {-1, -1};
        int x = -1, y = -1;
        char line[128];
        while (std::fgets(line, sizeof line, pipe)) {
            (void)std::sscanf(line, "X=%d", &x);
            (void)std::sscanf(line, "Y=%d", &y);
        }
        ::pclose(pipe);
        return {x, y};
    }
    [[nodiscard]] bool muted() const { return m_sound->run("pactl get-sink-mute @DEFAULT_SINK@").find("yes") != std::string::npos; }
    /// How many times the program's log says `text`.
    [[nodiscard]] std::size_t logged(const std::string& text) const {
        const auto all = log();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    /// The top-level window of the process `pid`; 0 when it has none.
    [[nodiscard]] Window window_of(pid_t pid) const {
        Display* x = m_display->x();
        const Atom wm_pid = XInternAtom(x, "_NET_WM_PID", False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && found == 0; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(x, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
                    Success && data != nullptr) {
                if (items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid)) found = children[i];
                XFree(data);
            }
        }
        if (children) XFree(children);
        return found;
    }
    /// What a window manager does to a window the user minimises: it goes from the screen, its state iconic.
    void minimise(Window window) const {
        Display* x = m_display->x();
        const Atom state = XInternAtom(x, "WM_STATE", False);
        const long iconic[2] = {3, 0};
        XUnmapWindow(x, window);
        XChangeProperty(x, window, state, state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(iconic), 2);
        XSync(x, False);
    }
    [[nodiscard]] bool shows(Window window) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display->x(), window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    /// The phone, able to watch this PC's players, dials the program and hears of the player titled `title`; it
    /// reports its toggles, so that the home page's phone controls, where the switch is, show.
    void connect_watching_phone(const std::string& title) {
        ASSERT_TRUE(m_phone->command("caps media.control media.remote media.watch link.open toggles.dnd toggles.wifi"))
            << m_phone->transcript();
        ASSERT_NO_FATAL_FAILURE(connect_phone());
        ASSERT_TRUE(got_or_await("media.state", "\"title\":\"" + title + "\"")) << m_phone->transcript() << log();
        ASSERT_TRUE(m_phone->command(R"(send phone.toggles {"dnd":false,"ringer":"ring","flashlight":false,"volume":40,)"
                                     R"("brightness":60,"wifi":true,"bluetooth":false})"))
            << m_phone->transcript();
    }

    /// The colour the phone decoded at the middle of its picture.
    std::optional<std::array<int, 3>> middle_colour() {
        if (!m_phone->command("pcview-colour 0.5 0.5")) return std::nullopt;
        const auto line = m_phone->await("pcview-colour");
        std::array<int, 3> c{};
        if (!line || std::sscanf(line->c_str(), "pcview-colour %d %d %d", &c[0], &c[1], &c[2]) != 3) return std::nullopt;
        return c;
    }

    std::unique_ptr<test::SoundServer> m_sound;
};

TEST_F(WatchOnPhone, APhoneWatchingAnOfferedPlayerGetsItsWindowWhileThisPcIsMutedUntilItStops) {
    ASSERT_FALSE(m_sound->address().empty()) << m_sound->log();
    // A film of one colour, so what the phone decodes can be told from anything else on the screen.
    const fs::path film = m_folder / "Red Film.mkv";
    Program make(m_folder, {"-v", "error", "-f", "lavfi", "-i", "color=c=0xE61E1E:size=320x240:rate=10:duration=120",
                                "-c:v", "mpeg4", "-q:v", "2", "-metadata", "title=Red Film", "-y", film.string()},
                 {}, "ffmpeg");
    ASSERT_EQ(make.wait(std::chrono::seconds(120)), 0) << make.err();
    std::vector<std::string> mpv_env{m_reader->bus().environment()};
    for (const auto& [key, value] : m_display->env()) mpv_env.push_back(key + "=" + value);
    Program mpv(m_folder,
                {"--no-config", "--script=/etc/mpv/scripts/mpris.so", "--vo=x11", "--ao=null", "--no-terminal",
                 "--no-border", "--geometry=+1560+800", "--loop", film.string()},
                mpv_env, "mpv");
    ASSERT_TRUE(eventually([&] { return on_bus("playerctl", {"-p", "mpv", "status"}) == "Playing\n"; }))
        << mpv.err() << on_bus("playerctl", {"-l"});
    ASSERT_NO_FATAL_FAILURE(connect_watching_phone("Red Film"));
    const std::string watch = R"({"max_size":640,"fps":10,"bitrate":1000000,"watch":"org.mpris.MediaPlayer2.mpv"})";

    // Before any offer the phone may not watch a player of this PC.
    ASSERT_TRUE(m_phone->command("request mirror.start " + watch)) << m_phone->transcript();
    EXPECT_TRUE(m_phone->await("recv", R"("code":"DENIED","msg":"mirroring is off for this device")")) << m_phone->transcript();
    EXPECT_FALSE(muted());

    ASSERT_TRUE(press("push button", "Play on Scripted Phone")) << log();
    ASSERT_TRUE(m_phone->await("recv", "media.watch")) << m_phone->transcript() << log();
    // The phone takes the offer up: it watches mpv's window.
    ASSERT_TRUE(m_phone->command("request mirror.start " + watch)) << m_phone->transcript();
    const auto format = m_phone->await("pcview-format");
    ASSERT_TRUE(format) << m_phone->transcript() << log();
    EXPECT_EQ(*format, "pcview-format h264 320 240") << "the player's window, not the screen";
    ASSERT_TRUE(m_phone->await("pcview-decoded")) << m_phone->transcript();
    const auto colour = middle_colour();
    ASSERT_TRUE(colour) << m_phone->transcript();
    EXPECT_NEAR((*colour)[0], 230, 20);
    EXPECT_NEAR((*colour)[1], 30, 20);
    EXPECT_NEAR((*colour)[2], 30, 20);
    EXPECT_TRUE(eventually([&] { return muted(); })) << m_sound->run("pactl list sinks") << log();
    EXPECT_NE(log().find("streaming a player to the phone"), std::string::npos);
    // The phone watching a player drives nothing here, though it may drive this PC as a remote.
    ASSERT_EQ(m_display->xdotool_at(5, 5), 0);
    ASSERT_TRUE(m_phone->command(R"(send mirror.input {"type":"touch","action":"down","x":0.5,"y":0.5})"));
    ASSERT_TRUE(m_phone->command(R"(send mirror.input {"type":"touch","action":"up","x":0.5,"y":0.5})"));
    // A request after the input: once it is answered, the input before it was handled.
    EXPECT_NE(test::TwoPhonesProgram::request(*m_phone, "remote.check", "{}"), "no reply") << m_phone->transcript();
    EXPECT_EQ(pointer(), (std::pair{5, 5}));

    // The home page's switch says who watches ("Watching on Scripted Phone" under its title), at the normal and
    // the smallest window size.
    ASSERT_TRUE(find("check box", "Play on phone")) << log();
    save_window("home-watching-on-phone");
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_program->data() / "logs" / "qml.log"));
    save_window("home-watching-on-phone-min");
    ASSERT_TRUE(m_display->resize_drawn(m_main, 1120, 740, m_program->data() / "logs" / "qml.log"));
    // The phone stops watching: its view ends and the speakers are as they were.
    EXPECT_NE(test::TwoPhonesProgram::request(*m_phone, "mirror.stop", R"({"session":0})").find("recv ok"), std::string::npos);
    EXPECT_TRUE(m_phone->await("pcview-end")) << m_phone->transcript() << log();
    EXPECT_TRUE(eventually([&] { return logged("this PC's sound is back as it was unmuted=yes") == 1; })) << log();
    EXPECT_FALSE(muted());
    EXPECT_TRUE(eventually([&] { return log().find("stopped sharing this PC's screen") != std::string::npos; })) << log();

    // It watches again (the offer stands), and the user minimises the player: it is shown again behind the other
    // windows, and the phone's picture goes on.
    ASSERT_TRUE(m_phone->command("request mirror.start " + watch)) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("pcview-format")) << m_phone->transcript() << log();
    ASSERT_TRUE(m_phone->await("pcview-decoded")) << m_phone->transcript();
    EXPECT_TRUE(eventually([&] { return muted(); })) << log();
    const Window player = window_of(mpv.pid());
    ASSERT_NE(player, 0U);
    minimise(player);
    EXPECT_TRUE(eventually([&] {
        return log().find("the watched player's window was minimized; restoring it behind the others") != std::string::npos;
    })) << log();
    EXPECT_TRUE(eventually([&] { return shows(player); }));
    ASSERT_TRUE(m_phone->await("pcview-decoded")) << m_phone->transcript();
    const auto after = middle_colour();
    ASSERT_TRUE(after) << m_phone->transcript();
    EXPECT_NEAR((*after)[0], 230, 20);

    // The home page's switch turned off ends the watching: the view ends, the speakers sound again.
    ASSERT_TRUE(press("check box", "Play on phone")) << log();
    EXPECT_TRUE(m_phone->await("pcview-end")) << m_phone->transcript() << log();
    EXPECT_TRUE(eventually([&] { return logged("this PC's sound is back as it was unmuted=yes") == 2; })) << log();
    EXPECT_FALSE(muted());

    // Speakers muted already are left alone: not muted by the session, so not unmuted after it.
    (void)m_sound->run("pactl set-sink-mute @DEFAULT_SINK@ 1");
    ASSERT_TRUE(muted());
    ASSERT_TRUE(m_phone->command("request mirror.start " + watch)) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("pcview-format")) << m_phone->transcript() << log();
    EXPECT_NE(test::TwoPhonesProgram::request(*m_phone, "mirror.stop", R"({"session":0})").find("recv ok"), std::string::npos);
    EXPECT_TRUE(m_phone->await("pcview-end")) << m_phone->transcript();
    EXPECT_TRUE(eventually([&] { return logged("this PC's sound is back as it was unmuted=no") == 1; })) << log();
    EXPECT_TRUE(muted());
    (void)m_sound->run("pactl set-sink-mute @DEFAULT_SINK@ 0");

    // With "Mute this PC while a phone watches" off in the settings, the speakers stay on while it watches.
    ASSERT_TRUE(press("page tab", "Settings")) << log();
    ASSERT_TRUE(press("page tab", "Camera & Audio")) << log();
    ASSERT_TRUE(press("check box", "Mute this PC while a phone watches")) << log();
    EXPECT_TRUE(eventually([&] {
        return std::regex_search(read_all(m_program->data() / "desktop-settings.json"),
                                 std::regex(R"("muteWhileWatched"\s*:\s*false)"));
    })) << read_all(m_program->data() / "desktop-settings.json");
    ASSERT_TRUE(press("page tab", "Home")) << log();
    const auto watched_before = logged("streaming a player to the phone");
    ASSERT_TRUE(m_phone->command("request mirror.start " + watch)) << m_phone->transcript();
    ASSERT_TRUE(m_phone->await("pcview-decoded")) << m_phone->transcript() << log();
    EXPECT_EQ(logged("streaming a player to the phone"), watched_before + 1);
    EXPECT_FALSE(muted());
    EXPECT_NE(test::TwoPhonesProgram::request(*m_phone, "mirror.stop", R"({"session":0})").find("recv ok"), std::string::npos);
    EXPECT_TRUE(m_phone->await("pcview-end")) << m_phone->transcript();
    EXPECT_TRUE(eventually([&] { return logged("this PC's sound is back as it was unmuted=no") == 2; })) << log();
    EXPECT_FALSE(muted());

    // The expanded card's volume row is this PC's default output for this PC's player: mute, unmute, a level
    // from the bar; the phone's deck hears of it.
    ASSERT_TRUE(press("push button", "^More controls$")) << log();
    const auto before_mute = m_phone->lines().size();
    ASSERT_TRUE(press("push button", "^Mute$")) << log();
    EXPECT_TRUE(eventually([&] { return muted(); })) << log();
    EXPECT_TRUE(eventually([&] {
        const auto lines = m_phone->lines();
        for (std::size_t i = before_mute; i < lines.size(); ++i)
            if (lines[i].starts_with("recv deck.state ") && lines[i].find(R"("muted":true)") != std::string::npos) return true;
        return false;
    })) << m_phone->transcript();
    // The card shows what the output says: muted until unmuted.
    ASSERT_TRUE(press("push button", "^Unmute$")) << log();
    EXPECT_TRUE(eventually([&] { return !muted(); })) << log();
    EXPECT_TRUE(find("push button", "^Mute$")) << log();
    const auto bar = m_reader->boxes("slider", "^Volume$");
    ASSERT_TRUE(bar && !bar->empty()) << log();
    const auto& [bar_box, bar_name] = bar->front();
    ASSERT_EQ(m_display->click_at(bar_box.x + bar_box.width * 3 / 10, bar_box.centre_y()), 0);
    EXPECT_TRUE(eventually([&] {
        return std::regex_search(m_sound->run("pactl get-sink-volume @DEFAULT_SINK@"), std::regex(R"(\b(29|30|31)%)"));
    })) << m_sound->run("pactl get-sink-volume @DEFAULT_SINK@") << log();
    // Its buttons reach the player itself.
    ASSERT_TRUE(press("push button", "^Pause$")) << log();
    EXPECT_TRUE(eventually([&] { return on_bus("playerctl", {"-p", "mpv", "status"}) == "Paused\n"; })) << log();
    ASSERT_TRUE(press("push button", "^Play$")) << log();
    EXPECT_TRUE(eventually([&] { return on_bus("playerctl", {"-p", "mpv", "status"}) == "Playing\n"; })) << log();
    // The speaker switch streams this PC's sound to the phone or not, saved; its look follows the setting.
    ASSERT_TRUE(press("push button", "^PC speaker$")) << log();
    EXPECT_TRUE(find("push button", "^Phone speaker$")) << log();
    // The settings file is written off the GUI thread, after the switch shows its new look.
    EXPECT_TRUE(eventually([&] {
        return std::regex_search(read_all(m_program->data() / "desktop-settings.json"),
                                 std::regex(R"("streamPcAudioToPhone"\s*:\s*true)"));
    })) << read_all(m_program->data() / "desktop-settings.json");
    save_window("home-now-playing-pc-expanded");
    ASSERT_TRUE(m_display->resize_drawn(m_main, 880, 600, m_program->data() / "logs" / "qml.log"));
    // At the smallest size the card is in the page's one column, below the phone's tiles: scrolled to.
    const auto small = window_box();
    // The wheel turns a notch at a time until the card's switch can be pressed: how far down it lies follows
    // what the page holds above it, and a longer turn glides past it.
    ASSERT_TRUE(eventually([&] {
        if (m_reader->press("push button", "^Phone speaker$", 1)) return true;
        (void)m_display->xdotool_at(small.x + small.width / 2, small.y + small.height / 2, {"click", "5"});
        return false;
    })) << log();
    EXPECT_TRUE(find("push button", "^PC speaker$")) << log();
    save_window("home-now-playing-pc-expanded-min");
    ASSERT_TRUE(m_display->resize_drawn(m_main, 1120, 740, m_program->data() / "logs" / "qml.log"));

    // The player gone, a phone that asks to watch it gets no picture: after its search the session ends, and
    // the window says why.
    mpv.stop();
    ASSERT_TRUE(eventually([&] { return on_bus("playerctl", {"-l"}).find("mpv") == std::string::npos; }));
    ASSERT_TRUE(m_phone->command("request mirror.start " + watch)) << m_phone->transcript();
    const auto ended = m_phone->await("pcview-end");
    ASSERT_TRUE(ended) << m_phone->transcript() << log();
    EXPECT_EQ(*ended, "pcview-end 0");
    EXPECT_NE(log().find("can't find the player's window; stopping"), std::string::npos) << log();
    EXPECT_TRUE(find("alert", "Can't find the player's window\\. Play the video on this PC again, then turn on Play on phone\\."))
        << log();
    save_window("home-player-not-found");
}

/// The test's player with an accessibility tree (accessible_player.py) named `name`, its window of 400 x 300 at
/// 1300, 600 with its red area of `area` at 16, 16, served as a `role` element; ready once it prints so.
std::unique_ptr<Program> accessible_player(const fs::path& folder, const std::vector<std::string>& env,
                                           const std::string& name, const std::string& title,
                                           std::pair<int, int> area, const std::string& role) {
    auto player = std::make_unique<Program>(
        folder,
        std::vector<std::string>{VELLUMTIDE_ACCESSIBLE_TEST_PLAYER, name, title, "1300", "600", "400", "300", "16", "16",
                                 std::to_string(area.first), std::to_string(area.second), role},
        env, "/usr/bin/python3");
    EXPECT_TRUE(eventually([&] { return player->out().starts_with("ready\n") || player->poll(); })) << player->err();
    return player;
}

TEST_F(WatchOnPhone, APhoneWatchingAPlayerGetsWhereItsVideoShowsAndKeepsItUntilThePlayerGoes) {
    // Players whose accessibility trees show where their video plays, as a browser's page does: a blue window
    // with a red area off its middle, a video element in one, a page's document area (no video) in the other.
    std::vector<std::string> env{m_reader->bus().environment()};
    for (const auto& [key, value] : m_display->env()) env.push_back(key + "=" + value);
    auto paged = accessible_player(m_folder, env, "tidepage", "Tide Page", {160, 128}, "document");
    // "Play on Scripted Phone" for the player shown, and the phone's view of it started: its first format line.
    const auto watch = [&](const std::string& player, std::string& first) {
        ASSERT_TRUE(press("push button", "Play on Scripted Phone")) << log();
        ASSERT_TRUE(m_phone->await("recv", "media.watch")) << m_phone->transcript() << log();
        ASSERT_TRUE(m_phone->command(R"(request mirror.start {"max_size":640,"fps":10,"bitrate":1000000,)"
                                     R"("watch":"org.mpris.MediaPlayer2.)" + player + "\"}"))
            << m_phone->transcript();
        const auto shown = m_phone->await("pcview-format");
        ASSERT_TRUE(shown) << m_phone->transcript() << log();
        first = *shown;
    };
    ASSERT_NO_FATAL_FAILURE(connect_watching_phone("Tide Page"));
    // The page without a video element: its document area, once the wait for a video is over.
    std::string page;
    ASSERT_NO_FATAL_FAILURE(watch("tidepage", page));
    EXPECT_EQ(page, "pcview-format h264 160 128") << "the document area, not the whole window";
    EXPECT_NE(test::TwoPhonesProgram::request(*m_phone, "mirror.stop", R"({"session":0})").find("recv ok"), std::string::npos);
    ASSERT_TRUE(m_phone->await("pcview-end")) << m_phone->transcript();
    paged.reset();

    // The player with a video element: that element.
    auto film = accessible_player(m_folder, env, "tidefilm", "Tide Film", {192, 144}, "video");
    Program& player = *film;
    ASSERT_TRUE(m_phone->await("recv", "\"title\":\"Tide Film\"")) << m_phone->transcript() << log();
    std::string format;
    ASSERT_NO_FATAL_FAILURE(watch("tidefilm", format));
    EXPECT_EQ(format, "pcview-format h264 192 144") << "the video element, not the whole window";
    ASSERT_TRUE(m_phone->await("pcview-decoded")) << m_phone->transcript();
    const auto red = [&] {
        const auto colour = middle_colour();
        return colour && std::abs((*colour)[0] - 230) < 25 && std::abs((*colour)[1] - 30) < 25 &&
               std::abs((*colour)[2] - 30) < 25;
    };
    EXPECT_TRUE(red()) << m_phone->transcript();

    // The window away for a moment (withdrawn, then shown again): the phone keeps watching its place.
    const Window window = window_of(player.pid());
    ASSERT_NE(window, 0U);
    XUnmapWindow(m_display->x(), window);
    XSync(m_display->x(), False);
    ASSERT_TRUE(eventually([&] { return logged("the watched player's window is gone for now; keeping its place") == 1; }))
        << log();
    XMapWindow(m_display->x(), window);
    XSync(m_display->x(), False);
    EXPECT_TRUE(eventually(red)) << m_phone->transcript() << log();
    EXPECT_EQ(logged("can't find the player's window; stopping"), 0u) << log();

    // The player quits: gone for good, the phone's view ends.
    player.stop();
    EXPECT_TRUE(m_phone->await("pcview-end")) << m_phone->transcript() << log();
    EXPECT_EQ(logged("the player's window is gone; stopping"), 1u) << log();
}

}  // namespace
}  // namespace vellumtide::desktop

