// A phone node serving the PC's photo requests from its library over a real session, and the PC's own
// requests reading the replies back: the checks in their order, the bodies' rules, the page limit held to
// 1..200, the ids kept to the first valid ones, what the library gives made fit to send, and the one-frame
// rule; and a PC, which keeps no library, refusing a peer's requests.
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/photos/events.hpp"
#include "vellumtide/core/photos/photo_requests.hpp"
#include "vellumtide/core/photos/library.hpp"
#include "vellumtide/core/photos/new_photo.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "requests/ask_answer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

namespace vellumtide::core::requests {
namespace {

using namespace std::chrono_literals;
using protocol::Message;
using Writer = protocol::cbor::Writer;
using test_support::TestNodeOptions;

constexpr auto limit = 20s;

std::string describe(const std::optional<std::string>& album, const std::optional<PhotoCursor>& cursor,
                     std::uint32_t n) {
    return "list " + album.value_or("-") + " " +
           (cursor ? std::to_string(cursor->before) + "/" + (cursor->before_id.empty() ? "-" : cursor->before_id)
                   : std::string("-")) +
           " " + std::to_string(n);
}

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
    return out;
}

/// The phone's library, made to order, and what it was asked.
class Library : public photos::PhotoLibrary {
public:
    std::function<std::expected<std::vector<PhotoItem>, std::string>()> items = [] { return std::vector<PhotoItem>{}; };
    std::function<std::expected<std::vector<PhotoAlbum>, std::string>()> albums = [] {
        return std::vector<PhotoAlbum>{};
    };
    std::function<std::vector<PhotoThumb>(const std::vector<std::string>&)> thumbs =
        [](const std::vector<std::string>&) { return std::vector<PhotoThumb>{}; };

    std::expected<std::vector<PhotoItem>, std::string> photo_list(std::optional<std::string> album,
                                                                  std::optional<PhotoCursor> cursor,
                                                                  std::uint32_t n) override {
        note(describe(album, cursor, n));
        return items();
    }
    std::expected<std::vector<PhotoAlbum>, std::string> photo_albums() override {
        note("albums");
        return albums();
    }
    std::expected<std::vector<PhotoThumb>, std::string> photo_thumbnails(std::vector<std::string> ids) override {
        note("thumbs " + joined(ids));
        return thumbs(ids);
    }
    std::expected<std::uint32_t, std::string> delete_photos(std::vector<std::string> ids) override {
        note("delete " + joined(ids));
        return static_cast<std::uint32_t>(ids.size());
    }
    std::string asked() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_asked, "");
    }

private:
    void note(const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_asked += (m_asked.empty() ? "" : "; ") + line;
    }
    std::mutex m_mutex;
    std::string m_asked;
};

class PhotoServing : public testing::Test {
protected:
    void start(std::vector<std::string> capabilities) {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        TestNodeOptions pc;
        // The PC shows a phone's photos; it has none of its own to share, though it sends files.
        pc.capabilities = {"photos.show"};
        pc.file_transfer = true;
        TestNodeOptions phone;
        phone.capabilities = std::move(capabilities);
        phone.action_parts = session::parts_of<photos::PhotoLibrary>(m_library);
        auto nodes = test_support::paired_pc_and_phone(*m_runtime, pc, phone);
        ASSERT_TRUE(nodes.has_value()) << nodes.error();
        m_nodes = std::move(*nodes);
        m_nodes.pc->node().start_accepting();
        m_nodes.phone->node().start();
        ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
            return m_nodes.pc->node().session(phone_id()) != nullptr &&
                   m_nodes.phone->node().session(pc_id()) != nullptr;
        }, limit));
    }
    void TearDown() override {
        m_nodes = {};
        m_runtime.reset();
    }

    protocol::DeviceId phone_id() { return m_nodes.phone->node().own_id(); }
    protocol::DeviceId pc_id() { return m_nodes.pc->node().own_id(); }

    /// The answer of the side `asked` to a message of `type` with `body`, as "type diag".
    std::string ask(test_support::TestNode& from, const protocol::DeviceId& to, std::string type,
                    const testing_support::RequestBody& body) {
        return testing_support::ask_answer(*m_runtime, from, to, std::move(type), body, limit);
    }
    std::string ask(std::string type, const std::optional<std::function<void(Writer&)>>& body) {
        return ask(*m_nodes.pc, phone_id(), std::move(type), body);
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::shared_ptr<Library> m_library = std::make_shared<Library>();
    test_support::PcAndPhone m_nodes;
};

using Body = std::optional<std::function<void(Writer&)>>;

TEST_F(PhotoServing, ChecksTheListBodyAndHoldsItsValues) {
    start({"photos.read"});
    if (HasFatalFailure()) return;
    const std::string invalid = R"(error {"code": "BAD_MESSAGE", "msg": "invalid request"})";
    const std::string empty = R"(photos.items {"items": []})";
    const struct {
        const char* name;
        Body body;
        std::string answer;
        std::string asked;
    } cases[] = {
        {"NoBody", std::nullopt, invalid, ""},
        {"NoLimit", [](Writer& w) { w.map(1).key("album").text("cam"); }, invalid, ""},
        {"NullLimit", [](Writer& w) { w.map(1).key("limit").null(); }, invalid, ""},
        {"NullAlbumIsAll", [](Writer& w) { w.map(2).key("album").null().key("limit").uint(0); }, empty, "list - - 1"},
        {"NegativeLimit", [](Writer& w) { w.map(1).key("limit").integer(-1); }, invalid, ""},
        {"LimitAboveThirtyTwoBits", [](Writer& w) { w.map(1).key("limit").uint(4294967296ULL); }, invalid, ""},
        {"RepeatedKey", [](Writer& w) { w.map(2).key("limit").uint(5).key("limit").uint(5); }, invalid, ""},
        {"AlbumNotText", [](Writer& w) { w.map(1).key("album").uint(5); }, invalid, ""},
        {"NotAMap", [](Writer& w) { w.array(0); }, invalid, ""},
        {"CutToTwoHundred", [](Writer& w) { w.map(1).key("limit").uint(500); }, empty, "list - - 200"},
        {"BlankAlbumIsAll", [](Writer& w) { w.map(2).key("album").text("   ").key("limit").uint(80); }, empty,
         "list - - 80"},
        {"AlbumTrimmed", [](Writer& w) { w.map(2).key("album").text(" cam ").key("limit").uint(80); }, empty,
         "list cam - 80"},
        {"CursorWithItsId",
         [](Writer& w) { w.map(3).key("before").integer(-7).key("before_id").text("p9").key("limit").uint(80); },
         empty, "list - -7/p9 80"},
        {"AnIdWithABlankIsDropped",
         [](Writer& w) { w.map(3).key("before").integer(5).key("before_id").text("p 9").key("limit").uint(80); },
         empty, "list - 5/- 80"},
        {"AnIdWithoutBeforeIsNoCursor", [](Writer& w) { w.map(2).key("before_id").text("p9").key("limit").uint(8); },
         empty, "list - - 8"},
        {"UnknownKeysSkipped", [](Writer& w) { w.map(2).key("limit").uint(3).key("newer").array(0); }, empty,
         "list - - 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask("photos.list", c.body), c.answer) << c.name;
        EXPECT_EQ(m_library->asked(), c.asked) << c.name;
    }
}

TEST_F(PhotoServing, ListingsAreMadeFitToSendAndReadBackByThePc) {
    start({"photos.read"});
    if (HasFatalFailure()) return;
    m_library->items = [] {
        return std::vector<PhotoItem>{
            {"p1", "DCIM/Camera/a.jpg", 30, 100, 4, 3, std::string(" cam "), std::nullopt},
            {"bad id", "b.jpg", 20, 1, 1, 1, std::nullopt, std::nullopt},
            {"video:2", "", 10, 5, 6, 7, std::string("  "), 1500U},
        };
    };
    auto page = m_runtime->block_on(photo_items(m_nodes.pc->handle(), phone_id(), std::nullopt, std::nullopt, 80));
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(*page, (std::vector<PhotoItem>{{"p1", "a.jpg", 30, 100, 4, 3, std::string("cam"), std::nullopt},
                                             {"video:2", "file", 10, 5, 6, 7, std::nullopt, 1500U}}));

    m_library->albums = [] {
        return std::vector<PhotoAlbum>{{" a1 ", " Camera ", 12, std::string("p1")},
                                       {"a2", "   ", 3, std::nullopt},
                                       {"a3", "Shots", 0, std::string("no cover")}};
    };
    auto albums = m_runtime->block_on(photo_albums(m_nodes.pc->handle(), phone_id()));
    ASSERT_TRUE(albums.has_value()) << albums.error().message();
    EXPECT_EQ(*albums, (std::vector<PhotoAlbum>{{"a1", "Camera", 12, std::string("p1")}, {"a3", "Shots", 0, std::nullopt}}));
}

TEST_F(PhotoServing, ThumbnailsAskForTheFirstValidIdsAndOnlySendableOnesTravel) {
    start({"photos.read"});
    if (HasFatalFailure()) return;
    m_library->thumbs = [](const std::vector<std::string>& ids) {
        std::vector<PhotoThumb> out;
        for (const auto& id : ids) out.push_back({id, std::vector<std::uint8_t>(id == "t1" ? 98'305 : 10, 7)});
        out.push_back({"extra", {}});
        return out;
    };
    std::vector<std::string> ids{"t0", "t1", std::string(65, 'x'), "with space"};
    for (int i = 2; i < 30; ++i) ids.push_back("t" + std::to_string(i));
    auto thumbs = m_runtime->block_on(photo_thumbnails(m_nodes.pc->handle(), phone_id(), ids));
    ASSERT_TRUE(thumbs.has_value()) << thumbs.error().message();
    std::string expected_ask = "thumbs t0,t1";
    for (int i = 2; i < 24; ++i) expected_ask += ",t" + std::to_string(i);
    EXPECT_EQ(m_library->asked(), expected_ask);
    ASSERT_EQ(thumbs->size(), 23U) << "t1 is over the limit, the empty extra goes";
    EXPECT_EQ(thumbs->front().id, "t0");

    // Nothing valid: answered at once, the library never asked.
    EXPECT_EQ(ask("photos.thumbs", [](Writer& w) { w.map(1).key("ids").array(1).text(std::string(65, 'y')); }),
              R"(photos.thumbs.list {"thumbs": []})");
    EXPECT_EQ(m_library->asked(), "");
}

TEST_F(PhotoServing, AListingTooLargeForAFrameLosesItsOldestQuarters) {
    start({"photos.read"});
    if (HasFatalFailure()) return;
    // 200 album names of 6,000 bytes: about 1.2 MB, cut to 150 (file names are cut to 255 bytes first).
    m_library->items = [] {
        std::vector<PhotoItem> out;
        for (int i = 0; i < 200; ++i) out.push_back({"p" + std::to_string(i), "n.jpg", 200 - i, 1, 1, 1, std::string(6'000, 'a'), std::nullopt});
        return out;
    };
    auto page = m_runtime->block_on(photo_items(m_nodes.pc->handle(), phone_id(), std::nullopt, std::nullopt, 200));
    ASSERT_TRUE(page.has_value()) << page.error().message();
    EXPECT_EQ(page->size(), 150U);
    EXPECT_EQ(page->front().id, "p0");

    m_library->items = [] { return std::vector<PhotoItem>{{"p0", std::string(255, 'n'), 1, 1, 1, 1, std::string(1'100'000, 'a'), std::nullopt}}; };
    EXPECT_EQ(ask("photos.list", [](Writer& w) { w.map(1).key("limit").uint(1); }),
              R"(error {"code": "INTERNAL", "msg": "the phone couldn't read photos"})");
}

TEST_F(PhotoServing, RefusalsComeInOrderAndDeleteIsNotGatedByTheCapability) {
    start({});
    if (HasFatalFailure()) return;
    EXPECT_EQ(ask("photos.albums", std::nullopt),
              R"(error {"code": "UNSUPPORTED", "msg": "this phone doesn't share photos"})");
    auto deleted = m_runtime->block_on(delete_photos(m_nodes.pc->handle(), phone_id(), {"a", "b c", "d"}));
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
    EXPECT_EQ(*deleted, 2U);
    EXPECT_EQ(m_library->asked(), "delete a,d");
    ASSERT_TRUE(m_nodes.phone->node().store().set_peer_toggle(pc_id(), "photos", false));
    EXPECT_EQ(ask("photos.list", std::nullopt), R"(error {"code": "DENIED", "msg": "photos are off for this device"})");
    EXPECT_EQ(ask("photos.delete", std::nullopt), R"(error {"code": "DENIED", "msg": "photos are off for this device"})");
    EXPECT_EQ(m_library->asked(), "");
}

TEST_F(PhotoServing, APcKeepsNoLibrary) {
    start({"photos.read"});
    if (HasFatalFailure()) return;
    // The phone asks the PC: the PC does not offer "photos.read", and its platform declines a delete.
    EXPECT_EQ(ask(*m_nodes.phone, pc_id(), "photos.list", std::nullopt),
              R"(error {"code": "UNSUPPORTED", "msg": "this phone doesn't share photos"})");
    EXPECT_EQ(ask(*m_nodes.phone, pc_id(), "photos.delete", [](Writer& w) { w.map(1).key("ids").array(1).text("x"); }),
              R"(error {"code": "INTERNAL", "msg": "the phone couldn't delete them"})");
    const Body get = [](Writer& w) { w.map(1).key("ids").array(1).text("IMG_1"); };
    EXPECT_EQ(ask(*m_nodes.phone, pc_id(), "photos.get", get),
              R"(error {"code": "UNSUPPORTED", "msg": "this phone doesn't share photos"})");
    // With the phone's photos switched off here, that is said first.
    ASSERT_TRUE(m_nodes.pc->node().store().set_peer_toggle(phone_id(), "photos", false));
    EXPECT_EQ(ask(*m_nodes.phone, pc_id(), "photos.get", get),
              R"(error {"code": "DENIED", "msg": "photos or files are off for this device"})");
}

TEST_F(PhotoServing, AChangedLibraryReachesThePcAsAnEvent) {
    start({"photos.read"});
    if (HasFatalFailure()) return;
    auto events = m_nodes.pc->node().subscribe();
    auto session = m_nodes.phone->node().session(pc_id());
    ASSERT_TRUE(session);
    ASSERT_TRUE(m_runtime->block_on(session->send(Message{"photos.changed"})));
    const auto got = test_support::next_event(
        *m_runtime, events,
        [&](const node::NodeEvent& e) {
            const auto* changed = node::event_as<photos::PhotosChanged>(e);
            return changed != nullptr && changed->peer == phone_id();
        },
        limit);
    EXPECT_TRUE(got);
}

// A phone's announcement of a photo it has just taken reaches the PC's desktop as an event only when it keeps
// the rules: every key but "screenshot" present and of its kind, a valid id and file name, a preview of at most
// 96 KiB.
TEST_F(PhotoServing, ANewPhotoIsHandedOnOnlyWhenItKeepsTheRules) {
    start({"photos.read"});
    if (HasFatalFailure()) return;
    std::vector<photos::NewPhoto> heard;
    auto events = m_nodes.pc->node().subscribe();
    auto session = m_nodes.phone->node().session(pc_id());
    ASSERT_TRUE(session);
    struct Field {
        std::string key;
        std::function<void(Writer&)> value;
    };
    const auto text = [](std::string t) { return [t](Writer& w) { w.text(t); }; };
    const auto bytes = [](std::size_t n) { return [n](Writer& w) { w.bytes(std::vector<std::uint8_t>(n, 7)); }; };
    const auto number = [](std::int64_t n) { return [n](Writer& w) { w.integer(n); }; };
    const auto announce = [&](const std::vector<Field>& fields) {
        Writer w;
        w.map(fields.size());
        for (const auto& f : fields) {
            w.key(f.key);
            f.value(w);
        }
        Message notice{"photos.new"};
        notice.b = w.take();
        ASSERT_TRUE(m_runtime->block_on(session->send(notice)));
    };
    const auto photo = [&](std::string id, std::string name, std::size_t thumb) {
        return std::vector<Field>{{"id", text(id)}, {"name", text(name)}, {"size", number(10)}, {"taken", number(-5)},
                                  {"thumb", bytes(thumb)}};
    };
    announce(photo("big", "a.jpg", 98'305));
    announce(photo("p 1", "a.jpg", 4));
    announce(photo(std::string(65, 'i'), "a.jpg", 4));
    announce(photo("", "a.jpg", 4));
    announce(photo("dots", "..", 4));
    announce(photo("slash", "a/b.jpg", 4));
    announce({{"id", text("untaken")}, {"name", text("a.jpg")}, {"size", number(1)}, {"thumb", bytes(1)}});
    announce({{"id", text("textthumb")}, {"name", text("a.jpg")}, {"size", number(1)}, {"taken", number(1)},
              {"thumb", text("x")}});
    announce(photo("most", "IMG_1.jpg", 98'304));
    announce(photo(std::string(64, 'i'), "b.jpg", 4));
    auto shot = photo("shot", "Screenshot_1.png", 0);
    shot.push_back({"screenshot", [](Writer& w) { w.boolean(true); }});
    announce(shot);
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
        for (auto e = events.try_receive(); e; e = events.try_receive()) {
            if (const auto* added = node::event_as<photos::PhotoAdded>(*e)) heard.push_back(added->item);
        }
        return heard.size() >= 3;
    }, limit));
    ASSERT_EQ(heard.size(), 3U);
    std::ranges::sort(heard, {}, &photos::NewPhoto::id);  // notices may be handled side by side
    EXPECT_EQ(heard[0].id, std::string(64, 'i'));
    heard.erase(heard.begin());
    EXPECT_EQ(heard[0].id, "most");
    EXPECT_EQ(heard[0].thumb.size(), 98'304U);
    EXPECT_EQ(heard[0].taken, -5);
    EXPECT_EQ(heard[0].size, 10U);
    EXPECT_FALSE(heard[0].screenshot);
    EXPECT_EQ(heard[0].peer, phone_id());
    EXPECT_EQ(heard[1].id, "shot");
    EXPECT_TRUE(heard[1].screenshot);
}

}  // namespace
}  // namespace vellumtide::core::requests
