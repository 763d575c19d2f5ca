// The phone's now-playing on the home page of the real program on a private X server, with the scripted phone
// program as the phone: the card shows what the phone reports (title, artist, app, artwork kept in the data
// folder's cache), its buttons send the phone's player the commands, a refused command shows its toast, and the
// card follows the phone's next report; and the phone's player is a player of this PC on the session bus that an
// independent client (playerctl) reads and controls. A screen reader's view of the window (AT-SPI over a private session bus)
// says what shows; pictures at the normal and the minimum window size go to the screenshot folder.

#include "vellumtide/core/store/store.hpp"

#include <gtest/gtest.h>

#include "phone_on_display.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using test::PrivateDisplay;

// A 16 x 16 orange PNG.
constexpr const char* cover_png =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR4nGN4kGBAEmIY1TCqYfhqAABUHHAQHPDGXgAAAABJRU5ErkJggg==";

/// The player the phone reports, playing or not, with its artwork's bytes or only its key.
std::string media_state(bool playing, bool with_art) {
    return std::string(R"(send media.state {"players":[{"id":"com.tide.music","app":"Tide Music",)") +
           R"("title":"Harbour Lights","artist":"The Breakwaters","playing":)" + (playing ? "true" : "false") +
           R"(,"duration":245000,"position":61000,"actions":["play","pause","next","previous","seek"],)" +
           R"("art_key":"cover-1")" + (with_art ? std::string(R"(,"art":"base64:)") + cover_png + "\"" : "") + "}]}";
}

/// The program with the scripted phone stored as its paired phone, which dials it when a case says "connect".
class MediaOnDisplay : public test::ScriptedPhoneOnDisplay {
protected:
    /// A run of `program` with `args` on the program's session bus, awaited; its standard output.
    [[nodiscard]] std::string on_bus(const std::string& program, const std::vector<std::string>& args) const {
        Program run(m_dir.path(), args, {m_reader->bus().environment()}, program);
        (void)run.wait(std::chrono::seconds(20));
        return run.out();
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
    // The artwork is a file of the cache, named by the phone and the key, not by anything the phone wrote.
    const fs::path art = m_program->data() / "cache" / "art";
    std::size_t files = 0;
    std::error_code ec;
    for (fs::directory_iterator it(art, ec), end; !ec && it != end; it.increment(ec)) {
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
    ASSERT_TRUE(find("label", "Harbour Lights")) << log();
    EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(window_box()), "home-now-playing-min"));

    // The phone's players go when it says it has none.
    ASSERT_TRUE(m_phone->command(R"(send media.state {"players":[]})")) << m_phone->transcript();
    EXPECT_TRUE(find("label", "Nothing playing")) << log();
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
    // A real player on the program's session bus: mpv with its MPRIS script, playing a tagged tone to no output.
    const fs::path tone = m_dir.path() / "tide-pool.ogg";
    Program make(m_dir.path(), {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-metadata",
                                "title=Tide Pool", "-metadata", "artist=The Shoals", "-y", tone.string()},
                 {}, "ffmpeg");
    ASSERT_EQ(make.wait(std::chrono::seconds(60)), 0) << make.err();
    Program mpv(m_dir.path(),
                {"--no-config", "--script=/etc/mpv/scripts/mpris.so", "--no-video", "--ao=null", "--loop-file=inf",
                 "--no-terminal", tone.string()},
                {m_reader->bus().environment()}, "mpv");
    ASSERT_TRUE(eventually([&] { return on_bus("playerctl", {"-p", "mpv", "status"}) == "Playing\n"; }))
        << mpv.err() << on_bus("playerctl", {"-l"});

    // A phone that takes media remotes: the PC's player comes with its track as the phone connects.
    ASSERT_TRUE(m_phone->command("caps media.control media.remote")) << m_phone->transcript();
    connect_phone();
    ASSERT_TRUE(m_phone->await("recv", "\"title\":\"Tide Pool\"")) << m_phone->transcript() << log();
    EXPECT_TRUE(phone_got("media.state", R"("id":"org.mpris.MediaPlayer2.mpv")")) << m_phone->transcript();
    EXPECT_TRUE(phone_got("media.state", R"("artist":"The Shoals")")) << m_phone->transcript();
    EXPECT_TRUE(phone_got("media.state", R"("playing":true)")) << m_phone->transcript();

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

    // A player the PC does not have is refused by name.
    ASSERT_TRUE(m_phone->command(R"(request media.command {"player":"org.mpris.MediaPlayer2.nobody","action":"pause"})"))
        << m_phone->transcript();
    EXPECT_TRUE(m_phone->await("recv", "no such player")) << m_phone->transcript();

    // The player quits: the phone is told it has none.
    mpv.stop();
    EXPECT_TRUE(m_phone->await("recv", R"({"players":[]})")) << m_phone->transcript() << log();
}

TEST_F(MediaOnDisplay, PlayOnPhoneOffersTheVideoThisPcPlaysFromWhereItIs) {
    const fs::path film = m_dir.path() / "Harbour Film.mkv";
    Program make(m_dir.path(), {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=120", "-c:v",
                                "mpeg4", "-metadata", "title=Harbour Film", "-y", film.string()},
                 {}, "ffmpeg");
    ASSERT_EQ(make.wait(std::chrono::seconds(120)), 0) << make.err();
    Program mpv(m_dir.path(),
                {"--no-config", "--script=/etc/mpv/scripts/mpris.so", "--vo=null", "--ao=null", "--no-terminal",
                 "--start=30", film.string()},
                {m_reader->bus().environment()}, "mpv");
    ASSERT_TRUE(eventually([&] { return on_bus("playerctl", {"-p", "mpv", "status"}) == "Playing\n"; }))
        << mpv.err() << on_bus("playerctl", {"-l"});

    ASSERT_TRUE(m_phone->command("caps media.control media.remote media.watch link.open")) << m_phone->transcript();
    connect_phone();
    ASSERT_TRUE(m_phone->await("recv", "\"title\":\"Harbour Film\"")) << m_phone->transcript() << log();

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
}

}  // namespace
}  // namespace vellumtide::desktop

