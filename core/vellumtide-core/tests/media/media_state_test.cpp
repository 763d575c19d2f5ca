// This device's own players as the peers get them: which of a report are kept, each image sent once per
// session and kept by its key while a player names it, and the title the rest of the program calls now playing.

#include "vellumtide/core/media/media_state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vellumtide::core::media {
namespace {

protocol::MediaSession player(std::string id, std::optional<std::string> title = "Song", bool playing = false) {
    protocol::MediaSession s;
    s.id = std::move(id);
    s.app = "Music";
    s.title = std::move(title);
    s.playing = playing;
    return s;
}

protocol::MediaSession with_art(protocol::MediaSession s, std::string key, std::optional<std::vector<std::uint8_t>> art) {
    s.art_key = std::move(key);
    s.art = std::move(art);
    return s;
}

/// A session as the state tells sessions apart, by its owner; nothing of it is ever read.
std::shared_ptr<session::Session> session_token(const std::shared_ptr<int>& owner) {
    return std::shared_ptr<session::Session>(owner, nullptr);
}

std::vector<std::string> ids_of(const std::vector<protocol::MediaSession>& players) {
    std::vector<std::string> out;
    for (const auto& p : players) out.push_back(p.id);
    return out;
}

TEST(OwnPlayers, AnInvalidPlayerIsSkippedAndOnlyTheFirstEightValidOnesKept) {
    MediaState state;
    EXPECT_FALSE(state.published());
    std::vector<protocol::MediaSession> report;
    for (int i = 1; i <= 12; ++i) report.push_back(player(i == 3 ? "" : "p" + std::to_string(i)));
    state.set(report);
    EXPECT_TRUE(state.published());
    const auto owner = std::make_shared<int>(0);
    EXPECT_EQ(ids_of(state.snapshot(session_token(owner))),
              (std::vector<std::string>{"p1", "p2", "p4", "p5", "p6", "p7", "p8", "p9"}));
    // An empty report is a report: published, and nothing to send.
    MediaState empty;
    empty.set({});
    EXPECT_TRUE(empty.published());
    EXPECT_TRUE(empty.snapshot(session_token(owner)).empty());
}

TEST(OwnPlayers, EachImageGoesOncePerSessionAndStaysWhileAPlayerNamesIt) {
    MediaState state;
    const std::vector<std::uint8_t> cover{0x89, 'P', 'N', 'G', 1, 2, 3};
    state.set({with_art(player("a"), "cover", cover)});
    auto first = std::make_shared<int>(1);
    const auto second = std::make_shared<int>(2);
    struct Step {
        const char* what;
        std::shared_ptr<int> owner;
        bool carries_art;
    };
    // The next report names the image by its key only: it is still there for a session that has not had it.
    const auto look = [&](const Step& step) {
        const auto players = state.snapshot(session_token(step.owner));
        ASSERT_EQ(players.size(), 1u) << step.what;
        EXPECT_EQ(players[0].art_key, std::optional<std::string>("cover")) << step.what;
        EXPECT_EQ(players[0].art, step.carries_art ? std::optional(cover) : std::nullopt) << step.what;
    };
    look({"first session, first report", first, true});
    look({"first session again", first, false});
    state.set({with_art(player("a"), "cover", std::nullopt)});
    look({"a report naming the key only, on a session that had it", first, false});
    look({"another session", second, true});
    // A session that ended and a new one in its place: the image goes again.
    first.reset();
    first = std::make_shared<int>(3);
    look({"a new session", first, true});

    // A key the last report did not carry brings no image, and an image no player names any more is let go.
    state.set({with_art(player("b"), "other", std::nullopt)});
    const auto players = state.snapshot(session_token(std::make_shared<int>(4)));
    ASSERT_EQ(players.size(), 1u);
    EXPECT_FALSE(players[0].art.has_value());
    state.set({with_art(player("a"), "cover", std::nullopt)});
    EXPECT_FALSE(state.snapshot(session_token(std::make_shared<int>(5)))[0].art.has_value()) << "the image was let go";
}

TEST(OwnPlayers, NowPlayingIsThePlayingPlayersTitleElseTheFirstTitled) {
    struct Case {
        const char* what;
        std::vector<protocol::MediaSession> players;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"a paused titled player and a playing untitled one",
         {player("a", "Paused Song"), player("b", std::nullopt, true)},
         "Paused Song"},
        {"the playing one has a title", {player("a", "Paused Song"), player("b", "Live Song", true)}, "Live Song"},
        {"blank titles count as none", {player("a", "   "), player("b", std::nullopt)}, std::nullopt},
    };
    for (const auto& c : cases) {
        MediaState state;
        state.set(c.players);
        EXPECT_EQ(state.now_playing_title(), c.title) << c.what;
    }
}

}  // namespace
}  // namespace vellumtide::core::media
