// Offering a phone what the PC plays: the "media.watch" body the phone gets, the file it may then read, and
// each refusal before anything reaches the phone.

#include "vellumtide/core/media/watch_offer.hpp"

#include "requests/phone_fixture.hpp"
#include "streams/stream_registry.hpp"

#include <filesystem>
#include <fstream>

namespace vellumtide::core::requests::testing_support {
namespace {

namespace fs = std::filesystem;
using media::WatchOffer;

// Sets up what an offer needs to succeed: a phone that takes "media.watch", a PC that serves
// "media.stream" and a real file on disk. Each refusal test then takes away one of these or spoils
// the offer itself.
class WatchOffers : public PhoneOnLoopback {
protected:
    std::vector<std::string> phone_caps() const override { return {"media.watch"}; }
    std::vector<std::string> pc_capabilities() const override { return {"media.stream"}; }

    void SetUp() override {
        PhoneOnLoopback::SetUp();
        // The process id keeps test processes running at the same time out of each other's folder.
        m_folder = fs::temp_directory_path() / ("watch-offer-" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
        m_film = m_folder / "Holiday Movie (2019).mkv";
        // The stream is a temporary, so it is closed at the end of this statement and all 4096
        // bytes are on disk before an offer reads the size.
        std::ofstream(m_film) << std::string(4096, 'f');
    }
    void TearDown() override {
        // The fixture is shut down before the folder goes, so the film isn't deleted under a
        // running node.
        PhoneOnLoopback::TearDown();
        fs::remove_all(m_folder);
    }

    // The device is filled in here on a copy, which is why the tests leave the first field of
    // their offers empty.
    std::expected<void, RequestError> offer(WatchOffer o, ScriptedPhone* phone = nullptr) {
        o.device = (phone != nullptr ? phone : m_phone)->id();
        return run(media::offer_watch(node(), std::move(o)));
    }
    /// The "media.watch" bodies the phone got.
    std::vector<std::string> watch_bodies(ScriptedPhone* phone = nullptr) {
        std::vector<std::string> bodies;
        for (const auto& m : arrived(phone))
            if (m.t == "media.watch") bodies.push_back(body_of(m));
        return bodies;
    }
    std::optional<fs::path> offered(ScriptedPhone* phone = nullptr) {
        // Asks the PC's own registry, at the time of the node's clock, which file this phone may
        // read. This is checked apart from the messages, since an offer could fail and still leave
        // a file open to the phone.
        return m_streams->offered_media_file((phone != nullptr ? phone : m_phone)->id(),
                                                         pc().clock().now());
    }

    fs::path m_folder;
    fs::path m_film;
};

TEST_F(WatchOffers, AFileGoesWithItsNameSizeAndPositionAndThePhoneMayReadIt) {
    const auto done = offer({{}, "org.mpris.MediaPlayer2.mpv", "Holiday Movie", m_film, 93'000});
    ASSERT_TRUE(done) << done.error().message();
    // Only the file's name goes to the phone, without its folder. The registry, checked next,
    // holds the full path.
    EXPECT_EQ(watch_bodies(), std::vector<std::string>{R"({"player": "org.mpris.MediaPlayer2.mpv", "title": "Holiday Movie", "file": {"name": "Holiday Movie (2019).mkv", "size": 4096, "position": 93000}})"});
    EXPECT_EQ(offered(), m_film);
}

TEST_F(WatchOffers, WithoutAFileOnlyThePlayerAndTitleGoAndNothingIsReadable) {
    // The position of 5,000 isn't sent: it belongs to the "file" entry, which is left out along
    // with the unset title.
    ASSERT_TRUE(offer({{}, "org.mpris.MediaPlayer2.firefox", std::nullopt, std::nullopt, 5'000}));
    EXPECT_EQ(watch_bodies(), std::vector<std::string>{R"({"player": "org.mpris.MediaPlayer2.firefox"})"});
    EXPECT_EQ(offered(), std::nullopt);
}

TEST_F(WatchOffers, RefusalsReachThePhoneWithNothing) {
    const auto empty = m_folder / "empty.mp4";
    // Creates the file and closes it at once, leaving it with a size of zero.
    std::ofstream{empty};
    struct Case {
        const char* name;
        WatchOffer offer;
        RequestError::Kind kind;
        std::string text;
    };
    // The broken offers all end as Internal, so the text tells the reasons apart. The title has
    // 257 characters, one of the values turned down before anything is sent.
    const std::vector<Case> cases{
        {"missing file", {{}, "mpv", std::nullopt, m_folder / "gone.mkv", 0}, RequestError::Kind::Internal,
         "No such file or directory"},
        {"empty file", {{}, "mpv", std::nullopt, empty, 0}, RequestError::Kind::Internal, "not a player to offer"},
        {"a folder", {{}, "mpv", std::nullopt, m_folder, 0}, RequestError::Kind::Internal, ""},
        {"empty player", {{}, "", std::nullopt, std::nullopt, 0}, RequestError::Kind::Internal, "not a player to offer"},
        {"long title", {{}, "mpv", std::string(257, 't'), std::nullopt, 0}, RequestError::Kind::Internal,
         "not a player to offer"},
    };
    for (const auto& c : cases) {
        const auto done = offer(c.offer);
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().kind(), c.kind) << c.name;
        EXPECT_NE(done.error().message().find(c.text), std::string::npos) << c.name << ": " << done.error().message();
    }
    // One check after the loop is enough: a message from any of the cases would show up here.
    EXPECT_TRUE(watch_bodies().empty());

    // A phone that shows no offers, and one whose media switch is off.
    auto* plain = add_phone({});
    const auto unsupported = offer({{}, "mpv", std::nullopt, m_film, 0}, plain);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().kind(), RequestError::Kind::Unsupported);
    // The offer and the phone would both do now, so the stored switch alone causes the refusal,
    // and its kind is Denied and not Unsupported.
    ASSERT_TRUE(pc().store().set_peer_toggle(m_phone->id(), "media", false));
    const auto denied = offer({{}, "mpv", std::nullopt, m_film, 0});
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind(), RequestError::Kind::Denied);
    EXPECT_TRUE(watch_bodies().empty());
    EXPECT_TRUE(watch_bodies(plain).empty());
    EXPECT_EQ(offered(), std::nullopt);
}

TEST_F(WatchOffers, APhoneThatRefusesTheOfferLeavesNoFileToRead) {
    m_phone->on("media.watch", [](const protocol::Message& request) -> std::optional<protocol::Message> {
        auto error = protocol::Message::error(protocol::ErrorCode(protocol::ErrorCode::Kind::Unsupported), "no player here");
        // Ties the error to the request it answers; without it the PC couldn't match the two.
        error.re = request.id;
        return error;
    });
    const auto done = offer({{}, "mpv", "Film", m_film, 0});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), RequestError::Kind::Unsupported) << done.error().message();
    // Here the offer did reach the phone, unlike in the refusals above, and still no readable file
    // may remain after the phone has said no.
    EXPECT_EQ(offered(), std::nullopt);
}

// Takes only the PC's streaming capability away. The phone still accepts offers and the film
// exists, so the refusal can come from nothing but the PC's side.
class WatchOffersWithoutStreams : public WatchOffers {
protected:
    std::vector<std::string> pc_capabilities() const override { return {}; }
};

TEST_F(WatchOffersWithoutStreams, APcThatServesNoMediaStreamsOffersNothing) {
    const auto done = offer({{}, "mpv", std::nullopt, m_film, 0});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), RequestError::Kind::Unsupported);
    EXPECT_TRUE(watch_bodies().empty());
}

}  // namespace
}  // namespace vellumtide::core::requests::testing_support
