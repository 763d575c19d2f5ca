// Receivers that answer the phone on the stream: the clipboard image, reads of the shared storage and of an
// offered media file; and remote motion, which never answers. Each against a real node and store.
#include "streams/streams.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/node/node_views.hpp"

#include "streams/stream_fixture.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "streams/stream_registry.hpp"
#include "transfer/claim_race.hpp"
#include "vellumtide/core/mirror/continuity_captures.hpp"
#include "vellumtide/core/mirror/events.hpp"
#include "vellumtide/core/transfer/file_transfer.hpp"
#include "storage/range_reader.hpp"
#include "storage/shared_path.hpp"
#include "vellumtide/protocol/error_code.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace vellumtide::core::streams::test {
namespace {

/// The running case's name as one folder name: a parameterised case's name holds a '/'.
std::string folder_name_of_case() {
    // current_test_info() is null when no test is running, so this may be called only from a test
    // body or from its fixture's SetUp and TearDown.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(name, '/', '-');
    return name;
}

namespace requests = core::requests;
using protocol::Message;
using session::test::make_message;

// The number given to map() has to match the keys written after it, so the extra key raises it
// from 2 to 3.
std::vector<std::uint8_t> clip_meta(std::string mime, std::uint64_t size, bool extra_key = false) {
    return cbor_map([&](protocol::cbor::Writer& w) {
        w.map(extra_key ? 3 : 2).key("mime").text(mime).key("size").uint(size);
        if (extra_key) w.key("name").text("shot.png");
    });
}

/// The one reply the PC wrote: "ok", or "error CODE text".
std::string reply_of(const PhoneStream& stream) {
    // A missing or doubled answer comes back as its count, so the comparison in the test fails
    // with the number of replies in view.
    auto written = stream.take_written();
    if (written.size() != 1) return "replies: " + std::to_string(written.size());
    if (written[0].t == "ok") return "ok";
    auto body = protocol::ErrorBody::decode(*written[0].b);
    if (!body) return "undecodable error";
    return "error " + std::string(body->code.text()) + " " + body->msg.value_or("");
}

// --- clipboard image -----------------------------------------------------------------------------

struct ClipCase {
    std::string name;
    std::string type = "clip.image";
    std::string mime = "image/png";
    // The size the phone announces. It is separate from `sent`, the bytes it really writes, so
    // that a case can end early or run over.
    std::uint64_t size = 100;
    std::size_t sent = 100;
    bool extra_key = false;
    // Empty leaves the clipboard toggle as the fixture set it up; a value sets it before the
    // stream starts.
    std::optional<bool> toggle = std::nullopt;
    std::string reply;
};

std::ostream& operator<<(std::ostream& os, const ClipCase& c) { return os << c.name; }

class ClipImage : public StreamFixture, public ::testing::WithParamInterface<ClipCase> {};

// Runs one announcement and its bytes through the receiver, then checks four outcomes against the
// one expected reply: whether the phone's direction was stopped, that the PC's was finished, what
// reached the clipboard and whether the event was raised. A refused image must leave neither a
// clipboard write nor an event.
TEST_P(ClipImage, ChecksTheAnnouncementTheToggleAndTheBytes) {
    const auto& c = GetParam();
    if (c.toggle) set_toggle("clipboard", *c.toggle);
    auto stream = run(&receive_clipboard_image, [&](const PhoneStream& s) {
        s.write(make_message(c.type, std::nullopt, clip_meta(c.mime, c.size, c.extra_key)));
        s.write_raw(std::vector<std::uint8_t>(c.sent, 0x5a));
    });
    EXPECT_EQ(reply_of(stream), c.reply);
    const bool ok = c.reply == "ok";
    // An error stops the phone's direction with code 0; "ok" leaves it alone.
    EXPECT_EQ(stream.to_pc->stopped, ok ? std::nullopt : std::optional<std::uint64_t>(0));
    EXPECT_TRUE(stream.from_pc->finished);
    const auto writes = actions->clip_writes();
    ASSERT_EQ(writes.size(), ok ? 1u : 0u);
    if (ok) {
        EXPECT_EQ(writes[0].mime, c.mime);
        // Compared with the announced size, not the sent one: with 150 bytes sent for an announced
        // 100, just 100 may reach the clipboard.
        EXPECT_EQ(writes[0].size, c.size);
    }
    EXPECT_EQ(taken<event::ClipboardReceived>().size(), ok ? 1u : 0u);
}

// The defaults describe a good image, and each case names only what differs. 33,554,433 is 32 *
// 1024 * 1024 + 1; no bytes are sent with it, so the reply "invalid image" rather than "ended
// early" shows that the announcement alone was refused. invalid_before_toggle fixes the order of
// the checks: a bad announcement is reported as bad even with the clipboard off.
const std::vector<ClipCase> clip_cases = {
    {.name = "png", .reply = "ok"},
    {.name = "jpeg", .mime = "image/jpeg", .reply = "ok"},
    {.name = "one_byte", .size = 1, .sent = 1, .reply = "ok"},
    {.name = "extra_key", .extra_key = true, .reply = "ok"},
    {.name = "bytes_after_the_image_unread", .sent = 150, .reply = "ok"},
    {.name = "toggle_on", .toggle = true, .reply = "ok"},
    {.name = "capital_mime", .mime = "image/PNG", .reply = "error BAD_MESSAGE invalid image"},
    {.name = "other_image_type", .mime = "image/gif", .reply = "error BAD_MESSAGE invalid image"},
    {.name = "short_mime", .mime = "png", .reply = "error BAD_MESSAGE invalid image"},
    {.name = "size_zero", .size = 0, .sent = 0, .reply = "error BAD_MESSAGE invalid image"},
    {.name = "size_over_32_mib", .size = 33'554'433, .sent = 0, .reply = "error BAD_MESSAGE invalid image"},
    {.name = "type_clip_set", .type = "clip.set", .reply = "error BAD_MESSAGE invalid image"},
    {.name = "type_error", .type = "error", .reply = "error BAD_MESSAGE invalid image"},
    {.name = "toggle_off", .toggle = false, .reply = "error DENIED the clipboard is off for this device"},
    {.name = "invalid_before_toggle", .mime = "image/gif", .toggle = false, .reply = "error BAD_MESSAGE invalid image"},
    {.name = "ended_early", .sent = 10, .reply = "error BAD_MESSAGE the image ended early"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ClipImage, ::testing::ValuesIn(clip_cases),
                         [](const auto& info) { return info.param.name; });

// No announcement at all gets the same answer as a malformed one.
TEST_F(StreamFixture, ClipImageWithoutAMetaFrameIsInvalid) {
    auto stream = run(&receive_clipboard_image, [](const PhoneStream&) {});
    EXPECT_EQ(reply_of(stream), "error BAD_MESSAGE invalid image");
}

TEST_F(StreamFixture, ClipImagesOfOnePhoneReachTheClipboardTwoAtATime) {
    // Each write waits for a third to join it (a second at most), so three unbounded images would meet.
    actions->clip_gather = 3;
    actions->clip_hold = std::chrono::milliseconds(1500);
    std::vector<PhoneStream> streams(3);
    // The three streams are filled and finished before any receiver starts, so none of them waits
    // for data and only the limit on clipboard writes can hold one back. The vector is not resized
    // afterwards, as the running receivers use its elements.
    std::vector<std::future<void>> running;
    for (auto& s : streams) {
        s.write(make_message("clip.image", std::nullopt, clip_meta("image/png", 1000)));
        s.write_raw(std::vector<std::uint8_t>(1000, 1));
        s.to_pc->finish();
    }
    // All three must be started before the first get(): waiting inside the same loop would run
    // them one after another and the limit would never be reached.
    for (auto& s : streams) running.push_back(start(&receive_clipboard_image, s));
    for (auto& r : running) r.get();
    EXPECT_EQ(actions->clip_writes().size(), 3u);
    // Exactly 2 says two things: two writes did overlap, and the third was kept waiting rather
    // than refused, since all three are answered "ok".
    EXPECT_EQ(actions->most_clip_writes_at_once(), 2u);
    for (auto& s : streams) EXPECT_EQ(reply_of(s), "ok");
}

// The announcement promises a million bytes and none follow, so only the time limit can end the
// stream.
TEST_F(StreamFixture, ClipImageThatTakesSixtySecondsIsAnsweredTooLong) {
    PhoneStream stream;
    stream.write(make_message("clip.image", std::nullopt, clip_meta("image/png", 1'000'000)));
    auto done = start(&receive_clipboard_image, stream);
    // The clock is advanced by hand. Advancing it before the receiver sleeps on it would start the
    // limit late, and the 60 seconds below would not be enough.
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return clock.sleepers() > 0; }, std::chrono::seconds(5)));
    clock.advance(std::chrono::seconds(59));
    // At 59 seconds the receiver must still be waiting. The 50 ms are real time, enough for a
    // wrongly early answer to show; one more second on the node's clock then brings it to exactly
    // 60.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.advance(std::chrono::seconds(1));
    done.get();
    EXPECT_EQ(reply_of(stream), "error INTERNAL the image took too long");
    EXPECT_TRUE(actions->clip_writes().empty());
}

/// A history that keeps every image and says it dropped an older entry.
class KeepingHistory final : public requests::ClipboardHistory {
public:
    // Records the call as one line of text for the test to compare. The id is made from the number
    // of entries so far, so the first image is "clip-1", and "clip-old" is the entry it claims to
    // have dropped. The lock is there because the receiver may call from another thread.
    std::optional<requests::ClipAdded> add_image(std::string_view mime, std::span<const std::uint8_t> bytes,
                                                 std::string_view device_name, bool incoming) override {
        std::lock_guard lock(mutex);
        added.push_back(std::string(mime) + " " + std::to_string(bytes.size()) + " " + std::string(device_name) +
                        (incoming ? " in" : " out"));
        return requests::ClipAdded{"clip-" + std::to_string(added.size()), {"clip-old"}};
    }
    std::mutex mutex;
    std::vector<std::string> added;
};

TEST_F(StreamFixture, ClipImageTakenByTheHistoryGetsItsTimelineRow) {
    auto history = std::make_shared<KeepingHistory>();
    // The services are fetched, changed in one place and set again as a whole, so the others stay
    // as the fixture installed them. This has to happen before the stream runs.
    auto services = m_node->records().services->get();
    services.clipboard = history;
    m_node->records().services->set(services);
    auto stream = run(&receive_clipboard_image, [](const PhoneStream& s) {
        s.write(make_message("clip.image", std::nullopt, clip_meta("image/jpeg", 64)));
        s.write_raw(std::vector<std::uint8_t>(64, 3));
    });
    EXPECT_EQ(reply_of(stream), "ok");
    // The device name given to the history is the one the peer directory holds for this phone, not
    // something taken from the announcement.
    EXPECT_EQ(history->added,
              (std::vector<std::string>{"image/jpeg 64 " + peer_directory(node()).device_name(peer) + " in"}));
    auto rows = node().store().timeline_page({});
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].kind, store::TimelineKind::Clip);
    EXPECT_EQ((*rows)[0].detail, "image/jpeg");
    // The row refers to the history's own id for the image, which links the timeline entry to the
    // stored clip.
    EXPECT_EQ((*rows)[0].ref_id, "clip-1");
    EXPECT_TRUE((*rows)[0].incoming);
    EXPECT_EQ(taken<event::ClipboardHistoryChanged>().size(), 1u);
}

// --- continuity camera capture ---------------------------------------------------------------------

class CameraCapture : public StreamFixture {
protected:
    // Set in the constructor so that it is already in place when StreamFixture::SetUp runs; the
    // fixture below needs m_node->files().
    CameraCapture() { file_transfer = true; }
    void SetUp() override {
        StreamFixture::SetUp();
        // Follows the base SetUp because it needs the node, and comes before any send() because
        // that uses the list of asked captures.
        node::continuity::install(*m_node->records().services);
        folder = m_node->files()->receive_folder();
    }
    /// Sends an asked-for capture named "shot.png" of `bytes`; the reply the PC wrote and the saved event.
    std::pair<std::string, std::vector<node::continuity::CameraCaptureSaved>> send(const std::string& request_id,
                                                                        const std::vector<std::uint8_t>& bytes) {
        // The capture is entered as asked for by this peer under the same id the announcement
        // carries; the tests here are about saving, not about captures nobody requested.
        node::continuity::asked_list()->asked(peer, request_id);
        auto stream = run(&receive_camera_capture, [&](const PhoneStream& s) {
            s.write(make_message("camera.capture.meta", std::nullopt, cbor_map([&](protocol::cbor::Writer& w) {
                w.map(5).key("request_id").text(request_id).key("mode").text("photo").key("size").uint(bytes.size());
                w.key("file_name").text("shot.png").key("mime").text("image/png");
            })));
            s.write_raw(bytes);
        });
        // Members of a braced list are evaluated left to right, so the reply is read first. Taking
        // the events removes them, so a second send() in the same test returns only its own.
        return {reply_of(stream), taken<node::continuity::CameraCaptureSaved>()};
    }
    static std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::filesystem::path folder;
};

// The name chosen may be taken before the capture claims it (another program, the user): the capture takes
// the next free one and the other file is left as it was; nothing of the write is left behind.
TEST_F(CameraCapture, ANameTakenAfterItWasChosenIsPassedOverAndLeftAlone) {
    // The callback runs with the first name the capture picks, before the capture has claimed it,
    // and creates another file there. `race` has to stay alive until send() returns.
    transfer::testing::TakeFirstChosenName race([](const std::filesystem::path& chosen) {
        std::ofstream(chosen, std::ios::binary) << "someone else's";
    });
    const std::vector<std::uint8_t> picture(70'000, 0x5a);
    auto [reply, saved] = send("race-1", picture);
    EXPECT_EQ(reply, "ok");
    // Shows that the race really took place; without this the test could pass with the hook never
    // called.
    ASSERT_EQ(race.taken(), folder / "shot.png");
    EXPECT_EQ(contents(folder / "shot.png"), "someone else's");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].capture.saved_path, (folder / "shot (2).png").string());
    EXPECT_EQ(contents(folder / "shot (2).png"), std::string(picture.begin(), picture.end()));
    // The whole folder is listed, so a partial or temporary file left behind by the write would
    // show up as a third name.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"shot (2).png", "shot.png"}));
}

// A second capture of the same name is saved beside the first, never over it.
TEST_F(CameraCapture, ASecondCaptureOfTheSameNameIsSavedBesideTheFirst) {
    // The two pictures differ in length and content, so swapped or overwritten files would be
    // noticed.
    const std::vector<std::uint8_t> first(10, 1), second(20, 2);
    EXPECT_EQ(send("same-1", first).first, "ok");
    auto [reply, saved] = send("same-2", second);
    EXPECT_EQ(reply, "ok");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].capture.saved_path, (folder / "shot (2).png").string());
    EXPECT_EQ(contents(folder / "shot.png"), std::string(first.begin(), first.end()));
    EXPECT_EQ(contents(folder / "shot (2).png"), std::string(second.begin(), second.end()));
}

// --- the registry of current streams -----------------------------------------------------------------

TEST(StreamRegistry, ANewerStreamStopsTheOlderWhichThenLeavesTheEntryAlone) {
    // Walks the single streams through replacement, an end from elsewhere and their own end, for
    // both kinds on one registry, and then the tasks a phone has under a number and a name.
    // Registering hands back a cancellation token, which also serves as proof of ownership when a
    // stream unregisters.
    StreamRegistry registry;
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(3);
    const auto phone = *protocol::DeviceId::from_bytes(bytes);
    for (const auto kind : {StreamRegistry::Single::Webcam, StreamRegistry::Single::Mic}) {
        const auto first = registry.register_single(kind, phone);
        const auto second = registry.register_single(kind, phone);
        EXPECT_TRUE(first.is_cancelled());
        EXPECT_FALSE(second.is_cancelled());
        // The older stream still unregisters when it winds down. Its token no longer matches the
        // entry, so the call must return false and leave the second stream registered, which the
        // end_single below then finds.
        EXPECT_FALSE(registry.unregister_single(kind, phone, first));
        // Ended from elsewhere: the entry goes once, and the stream's own end then finds nothing.
        EXPECT_TRUE(registry.end_single(kind, phone));
        EXPECT_TRUE(second.is_cancelled());
        EXPECT_FALSE(registry.end_single(kind, phone));
        EXPECT_FALSE(registry.unregister_single(kind, phone, second));
        // A stream's own end removes its entry, and nothing is left to end.
        const auto third = registry.register_single(kind, phone);
        // With the matching token the entry is removed, and end_single has nothing left to end.
        EXPECT_TRUE(registry.unregister_single(kind, phone, third));
        EXPECT_FALSE(registry.end_single(kind, phone));
    }
    const auto video = registry.register_peer_task(phone, 0, "video");
    const auto sound = registry.register_peer_task(phone, 0, "audio");
    const auto window = registry.register_peer_task(phone, 4, "video");
    // Only the same phone, number and name together replace a task: this one cancels `video`,
    // while "audio" under 0 and "video" under 4 go on.
    const auto again = registry.register_peer_task(phone, 0, "video");
    EXPECT_TRUE(video.is_cancelled());
    EXPECT_FALSE(sound.is_cancelled() || window.is_cancelled() || again.is_cancelled());
    // Ends what the phone still has under any number or name.
    registry.cancel_peer_tasks(phone);
    EXPECT_TRUE(sound.is_cancelled() && window.is_cancelled() && again.is_cancelled());
}

// --- remote motion -------------------------------------------------------------------------------

std::vector<std::uint8_t> motion(const std::function<void(protocol::cbor::Writer&)>& event) {
    return cbor_map(event);
}
// Builds a move event; the coordinates go in as given, so a case can pass a value out of bounds or
// one that is not a number.
std::vector<std::uint8_t> move(double dx, double dy) {
    return motion([&](auto& w) { w.map(3).key("type").text("move").key("dx").float64(dx).key("dy").float64(dy); });
}

class RemoteMotion : public StreamFixture {
protected:
    void SetUp() override {
        StreamFixture::SetUp();
        // Must follow the base SetUp. With this toggle off the receiver stops at the first frame
        // and prompts the user, as a later test shows.
        set_toggle("remote_input", true);
    }
    // Sends `count` moves on a stream of their own and waits for its end. The limit on events
    // outlives the stream, so calls in one test draw on the same bucket.
    PhoneStream send_moves(std::size_t count) {
        return run(&receive_remote_motion, [&](const PhoneStream& s) {
            for (std::size_t i = 0; i < count; ++i) s.write(make_message("remote.input", std::nullopt, move(1, 1)));
        });
    }
};

// A full bucket holds 60 tokens and a move costs one, so 61 moves leave it empty with 60 applied.
// 125 ms then give 240 * 0.125 = 30 tokens, so 30 of the 31 moves pass and the total is 90.
// Another 250 ms give 60 and the total is 150. That the second stream gets 30 and not 60 shows a
// new stream does not start with a fresh bucket.
TEST_F(RemoteMotion, BucketAdmitsSixtyRefusesMoreAndRefillsOnTheNodesClock) {
    auto first = send_moves(61);
    EXPECT_EQ(actions->inputs().size(), 60u);
    EXPECT_TRUE(first.from_pc->finished);
    // 240 tokens a second: a quarter of a second on the node's clock fills the bucket again.
    clock.advance(std::chrono::milliseconds(125));
    (void)send_moves(31);
    EXPECT_EQ(actions->inputs().size(), 90u);
    clock.advance(std::chrono::milliseconds(250));
    (void)send_moves(61);
    EXPECT_EQ(actions->inputs().size(), 150u);
}

TEST_F(RemoteMotion, InjectionRunsOnTheBlockingPool) {
    std::vector<bool> on_pool;
    std::mutex mutex;
    // Runs as part of each injection, on whatever thread the receiver uses, so it can ask the
    // runtime where it is. The lock guards the vector against those threads.
    actions->on_input = [&] {
        std::lock_guard lock(mutex);
        on_pool.push_back(m_runtime->in_blocking_pool());
    };
    (void)send_moves(3);
    std::lock_guard lock(mutex);
    EXPECT_EQ(on_pool, (std::vector<bool>{true, true, true}));
}

// One event to send first on the stream, the message type that carries it, and whether it should
// be applied.
struct MotionCase {
    std::string name;
    std::vector<std::uint8_t> body;
    std::string type = "remote.input";
    bool applied = false;
};

class MotionEvents : public RemoteMotion, public ::testing::WithParamInterface<MotionCase> {};

TEST_P(MotionEvents, AppliesMotionKindsInBoundsAndEndsTheStreamOtherwise) {
    const auto& c = GetParam();
    // The second move is a probe: it is always valid, so it is applied exactly when the first
    // event left the stream open. That gives 2 inputs or 0, and a 1 would mean that a refused
    // event was skipped instead of ending the stream.
    auto stream = run(&receive_remote_motion, [&](const PhoneStream& s) {
        s.write(make_message(c.type, std::nullopt, c.body));
        s.write(make_message("remote.input", std::nullopt, move(1, 1)));
    });
    // A refused event ends the stream: the move after it is never read.
    EXPECT_EQ(actions->inputs().size(), c.applied ? 2u : 0u);
    EXPECT_TRUE(stream.from_pc->finished);
    // Motion has no replies, so even a refusal is seen by the phone only as the end of the stream.
    EXPECT_TRUE(stream.take_written().empty());
}

// Bounds are inclusive: 4000 for a move, 200 for a scroll, 1 for the laser, with a case just
// beyond each. NaN needs its own case because every ordered comparison with it is false, so a
// check written as "greater than the limit" would let it through. With the laser off its position
// is not checked. Buttons and text are refused on this stream, as is a good move under another
// message type.
const std::vector<MotionCase> motion_cases = {
    {"move_at_4000", move(4000, -4000), "remote.input", true},
    {"move_over_4000", move(4000.5, 0), "remote.input", false},
    {"move_nan", move(std::nan(""), 0), "remote.input", false},
    {"scroll_at_200", motion([](auto& w) { w.map(3).key("type").text("scroll").key("dx").float64(0).key("dy").float64(200); }),
     "remote.input", true},
    {"scroll_over_200", motion([](auto& w) { w.map(3).key("type").text("scroll").key("dx").float64(0).key("dy").float64(200.5); }),
     "remote.input", false},
    {"laser_at_1", motion([](auto& w) { w.map(4).key("type").text("laser").key("on").boolean(true).key("x").float64(1).key("y").float64(0); }),
     "remote.input", true},
    {"laser_over_1", motion([](auto& w) { w.map(4).key("type").text("laser").key("on").boolean(true).key("x").float64(1.01).key("y").float64(0); }),
     "remote.input", false},
    {"laser_off_anywhere", motion([](auto& w) { w.map(4).key("type").text("laser").key("on").boolean(false).key("x").float64(7).key("y").float64(-3); }),
     "remote.input", true},
    {"button", motion([](auto& w) { w.map(3).key("type").text("button").key("button").text("left").key("action").text("click"); }),
     "remote.input", false},
    {"text", motion([](auto& w) { w.map(2).key("type").text("text").key("text").text("hi"); }), "remote.input", false},
    {"check_request", move(1, 1), "remote.check", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, MotionEvents, ::testing::ValuesIn(motion_cases),
                         [](const auto& info) { return info.param.name; });

// The remote input toggle is not set here. Two streams in a row must apply nothing and yet raise a
// single prompt, so a phone that keeps trying does not prompt the user on every stream.
TEST_F(StreamFixture, MotionWithoutRemoteInputEndsAtTheFirstFrameAndAsksTheUserOnce) {
    for (int round = 0; round < 2; ++round) {
        auto stream = run(&receive_remote_motion, [](const PhoneStream& s) {
            s.write(make_message("remote.input", std::nullopt, move(1, 1)));
            s.write(make_message("remote.input", std::nullopt, move(1, 1)));
        });
        EXPECT_TRUE(stream.from_pc->finished);
    }
    EXPECT_TRUE(actions->inputs().empty());
    const auto prompts = taken<event::RemoteInputPrompt>();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].peer, peer);
}

TEST_F(StreamFixture, MotionOnAPcThatCannotInjectEndsWithoutAPrompt) {
    // Replaces what the PC offers with a list that has no remote input in it. The toggle is not
    // set either, but the user is not asked about it.
    offer({"camera.virtual"});
    (void)run(&receive_remote_motion, [](const PhoneStream& s) {
        s.write(make_message("remote.input", std::nullopt, move(1, 1)));
    });
    EXPECT_TRUE(actions->inputs().empty());
    EXPECT_TRUE(taken<event::RemoteInputPrompt>().empty());
}

// --- storage reads -------------------------------------------------------------------------------

class StorageRead : public StreamFixture {
protected:
    // Builds a small shared folder on disk and opens files in it through the real path checks, so
    // refusals in these tests come from the same code that serves a phone. The process id and the
    // case's name keep parallel runs out of each other's folder.
    void SetUp() override {
        StreamFixture::SetUp();
        set_toggle("storage", true);
        set_toggle("remote_files", true);
        root = std::filesystem::temp_directory_path() / ("vellumtide-shared-" + std::to_string(::getpid()) + "-" +
                                                         folder_name_of_case());
        std::filesystem::create_directories(root / "docs");
        std::ofstream(root / "docs" / "notes.txt", std::ios::binary) << std::string(1000, 'n');
        // The hook holds `this` and reads `root` when a request arrives, so the fixture must
        // outlive the streams that use it.
        actions->storage = [this](std::string_view path) { return storage::open_shared_file(root, path); };
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        StreamFixture::TearDown();
    }
    // Each request carries id 5, and the answers are expected to refer to that number.
    PhoneStream read(const std::function<void(protocol::cbor::Writer&)>& body, std::string type = "storage.read") {
        return run(&serve_storage_read, [&](const PhoneStream& s) { s.write(make_message(type, 5, cbor_map(body))); });
    }
    std::filesystem::path root;
};

/// The meta answer's (size, length) and the bytes after it; none for an error answer.
std::optional<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::size_t>> meta_and_bytes(const PhoneStream& s) {
    auto& d = s.from_pc->data;
    if (d.empty()) return std::nullopt;
    // A frame starts with its length, and a length below 128 takes a single byte, so the message
    // begins at index 1.
    const std::size_t length = d[0];  // the answers here are shorter than 128 bytes
    std::vector<std::uint8_t> body(d.begin() + 1, d.begin() + 1 + static_cast<std::ptrdiff_t>(length));
    auto message = Message::decode(body);
    // Anything other than a meta answer to request 5, an error reply included, counts as no meta.
    if (!message || message->t != "storage.read.meta" || message->re != 5) return std::nullopt;
    protocol::cbor::Reader r(*message->b);
    // The values are read by position: the first is the file's size and the third the announced
    // length. The second is read only to get past it.
    auto map = r.enter_map();
    (void)r.read_key();
    auto size = r.read_uint();
    (void)r.read_key();
    (void)r.read_uint();
    (void)r.read_key();
    auto announced = r.read_uint();
    if (!map || !size || !announced) return std::nullopt;
    // What remains after the length byte and the meta frame is file content.
    return std::pair{std::pair{*size, *announced}, d.size() - 1 - length};
}

TEST_F(StorageRead, SendsTheRangeAfterItsMeta) {
    struct Row {
        std::uint64_t offset;
        std::optional<std::uint64_t> length;
        std::uint64_t announced;
    };
    // The file has 1000 bytes. A range that runs past the end is cut, so offset 990 with length 50
    // announces 10, and an offset at or beyond the end announces 0 and is not an error.
    for (const auto& row : {Row{0, std::nullopt, 1000}, Row{100, 50, 50}, Row{990, 50, 10}, Row{1000, std::nullopt, 0},
                            Row{5000, std::nullopt, 0}}) {
        auto stream = read([&](auto& w) {
            w.map(3).key("path").text("docs/notes.txt").key("offset").uint(row.offset).key("length");
            // A null length asks for everything from the offset to the end.
            if (row.length) w.uint(*row.length); else w.null();
        });
        auto got = meta_and_bytes(stream);
        ASSERT_TRUE(got.has_value()) << row.offset;
        EXPECT_EQ(got->first, (std::pair<std::uint64_t, std::uint64_t>{1000, row.announced})) << row.offset;
        EXPECT_EQ(got->second, row.announced) << row.offset;
        EXPECT_TRUE(stream.from_pc->finished);
    }
}

// The reader runs ahead of the writes on chunks of its own: they must still arrive whole and in order.
TEST_F(StorageRead, ARangeOfManyChunksArrivesWholeAndInOrder) {
    std::string content(200'003, '\0');
    // i * 7 repeats every 256 bytes, and a chunk of 65,536 is a multiple of that, so without the
    // second term all full chunks would look the same. Adding i / 65,536 shifts the pattern from
    // one chunk to the next, so chunks in the wrong order are noticed.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 65'536);
    std::ofstream(root / "docs" / "big.bin", std::ios::binary) << content;
    auto stream = read([](auto& w) { w.map(2).key("path").text("docs/big.bin").key("offset").uint(3); });
    auto got = meta_and_bytes(stream);
    ASSERT_TRUE(got.has_value());
    // 200,003 bytes less the offset of 3 leave 200,000, which is three full chunks and a shorter
    // last one. The meta gives the size of the whole file and the length of the range.
    EXPECT_EQ(got->first, (std::pair<std::uint64_t, std::uint64_t>{200'003, 200'000}));
    const auto& d = stream.from_pc->data;
    const std::string sent(d.end() - static_cast<std::ptrdiff_t>(got->second), d.end());
    // Compared as a bool so that a mismatch does not print both strings in full.
    EXPECT_TRUE(sent == content.substr(3)) << "the bytes after the meta differ from the file's";
    EXPECT_TRUE(stream.from_pc->finished);
}

TEST_F(StorageRead, RefusesBadRequestsPathsAndAccess) {
    struct Row {
        std::string name;
        std::string type;
        std::string path;
        std::string reply;
    };
    // The first eight are refused for the form of the request or path alone and get BAD_MESSAGE,
    // even where a plain lookup might have found a file. Only the last two get as far as the
    // shared folder, where a missing file and a folder have answers of their own.
    const std::vector<Row> rows = {
        {"wrong_type", "storage.list", "docs/notes.txt", "error BAD_MESSAGE invalid storage.read"},
        {"leading_slash", "storage.read", "/docs/notes.txt", "error BAD_MESSAGE invalid storage.read"},
        {"dot_dot", "storage.read", "docs/../../etc/passwd", "error BAD_MESSAGE invalid storage.read"},
        {"dot", "storage.read", "docs/./notes.txt", "error BAD_MESSAGE invalid storage.read"},
        {"colon", "storage.read", "docs/notes.txt:stream", "error BAD_MESSAGE invalid storage.read"},
        {"device_name", "storage.read", "docs/NUL.txt", "error BAD_MESSAGE invalid storage.read"},
        {"trailing_dot", "storage.read", "docs/notes.txt.", "error BAD_MESSAGE invalid storage.read"},
        {"trailing_space", "storage.read", "docs /notes.txt", "error BAD_MESSAGE invalid storage.read"},
        {"missing", "storage.read", "docs/gone.txt", "error NOT_FOUND not found"},
        {"folder", "storage.read", "docs", "error DENIED access denied"},
    };
    for (const auto& row : rows) {
        // Offset and length are left out here; since the last two rows get past the check of the
        // request, both are optional.
        auto stream = read([&](auto& w) { w.map(1).key("path").text(row.path); }, row.type);
        auto written = stream.take_written();
        ASSERT_EQ(written.size(), 1u) << row.name;
        EXPECT_EQ(written[0].re, 5u) << row.name;
        auto body = protocol::ErrorBody::decode(*written[0].b);
        ASSERT_TRUE(body.has_value()) << row.name;
        EXPECT_EQ("error " + std::string(body->code.text()) + " " + body->msg.value_or(""), row.reply) << row.name;
        EXPECT_TRUE(stream.from_pc->finished) << row.name;
    }
    // One "a" and 32 times "/a" make 33 parts. The folder does not exist either, so BAD_MESSAGE
    // instead of NOT_FOUND shows that the depth is checked before the disk is asked.
    auto deep = std::string("a");
    for (int i = 0; i < 32; ++i) deep += "/a";
    auto stream = read([&](auto& w) { w.map(1).key("path").text(deep); });
    EXPECT_EQ(reply_of(stream), "error BAD_MESSAGE invalid storage.read");
}

TEST_F(StorageRead, ChecksTheStorageToggleAndTheCapability) {
    set_toggle("storage", false);
    auto denied = read([](auto& w) { w.map(1).key("path").text("docs/notes.txt"); });
    EXPECT_EQ(reply_of(denied), "error DENIED storage access is turned off for this device");
    // The refusal also raises one prompt, so the user learns that a phone asked for the storage.
    EXPECT_EQ(taken<event::StorageAccessPrompt>().size(), 1u);
    set_toggle("storage", true);
    set_toggle("remote_files", false);
    // Only a session through a relay needs the remote switch; a phone with none here is not away.
    auto not_away = read([](auto& w) { w.map(1).key("path").text("docs/notes.txt"); });
    EXPECT_TRUE(meta_and_bytes(not_away).has_value()) << reply_of(not_away);
    // Takes back everything the PC offers. The storage toggle is on again by now, so the refusal
    // comes from the missing capability.
    offer({});
    auto unoffered = read([](auto& w) { w.map(1).key("path").text("docs/notes.txt"); });
    EXPECT_EQ(reply_of(unoffered), "error UNSUPPORTED storage.read is not offered by this device");
}

TEST_F(StorageRead, NoRequestWithinThirtySecondsReleasesTheStreamUnanswered) {
    PhoneStream stream;
    auto done = start(&serve_storage_read, stream);
    // The receiver must be sleeping on the node's clock before that clock is moved, or the 30
    // seconds would pass unseen.
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return clock.sleepers() > 0; }, std::chrono::seconds(5)));
    clock.advance(std::chrono::seconds(30));
    done.get();
    EXPECT_TRUE(stream.from_pc->data.empty());
    // The PC's direction is released without a finish, so the phone does not see an empty but
    // complete answer.
    EXPECT_FALSE(stream.from_pc->finished);
}

/// A file of `size` bytes that answers every read in full, counts its reads, fails its `fail_at`-th read (from 1)
/// or its seek as told, ends early after `ends_at` bytes, and marks when it is closed.
struct ScriptedFile {
    std::uint64_t size = 0;
    std::optional<int> fail_at;
    bool seek_fails = false;
    std::optional<std::uint64_t> ends_at;
    // The counters are atomic because the source is read on the blocking pool while the test
    // watches them from its own thread.
    std::atomic<int> reads{0};
    std::atomic<int> taken{0};  // chunks the test has taken off the queue
    // The largest difference between reads begun and chunks taken that any read has seen.
    std::atomic<int> most_ahead{0};
    std::atomic<bool> closed{false};
};

class ScriptedSource final : public session::StorageSource {
public:
    explicit ScriptedSource(std::shared_ptr<ScriptedFile> file) : m_file(std::move(file)) {}
    // The state is shared with the test and outlives the source, so the test can still see the
    // mark after the worker has destroyed its file.
    ~ScriptedSource() override { m_file->closed = true; }
    ScriptedSource(const ScriptedSource&) = delete;
    ScriptedSource& operator=(const ScriptedSource&) = delete;

    std::expected<void, std::string> seek(std::uint64_t offset) override {
        if (m_file->seek_fails) return std::unexpected(std::string("Invalid argument (os error 22)"));
        m_at = offset;
        return {};
    }
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
        // Counted before the failure check, so `fail_at` of 1 fails the very first read and a
        // failed read counts as one.
        const int n = ++m_file->reads;
        int ahead = n - m_file->taken.load();
        // Raises the maximum without a lock. When the exchange fails, `seen` is reloaded with the
        // current value, so the loop ends once the stored number is at least `ahead`.
        for (int seen = m_file->most_ahead.load(); ahead > seen && !m_file->most_ahead.compare_exchange_weak(seen, ahead);) {
        }
        if (m_file->fail_at && n == *m_file->fail_at) return std::unexpected(std::string("Input/output error (os error 5)"));
        const auto end = std::min(m_file->size, m_file->ends_at.value_or(m_file->size));
        // At or past the end this gives 0, the sign for the end of the file. The comparison comes
        // first because the subtraction is unsigned and would wrap to a huge number.
        const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end > m_at ? end - m_at : 0));
        for (std::size_t i = 0; i < got; ++i) buffer[i] = static_cast<std::uint8_t>((m_at + i) * 13);
        m_at += got;
        return got;
    }

private:
    std::shared_ptr<ScriptedFile> m_file;
    std::uint64_t m_at = 0;
};

// A failing read or seek leaves the phone with fewer bytes than announced and the stream not finished, so it
// cannot take the short file as whole; a file that merely ends early is finished after what it had.
TEST_F(StorageRead, AReadOrSeekFailureEndsTheStreamUnfinishedAndAnEarlyEndFinishesIt) {
    struct Row {
        std::string name;
        std::uint64_t offset;
        std::optional<int> fail_at;
        bool seek_fails;
        std::optional<std::uint64_t> ends_at;
        std::size_t bytes;
        bool finished;
    };
    const std::uint64_t size = 400'000;
    // The fourth read fails after three full chunks, so 3 * 65,536 = 196,608 bytes arrive and the
    // stream stays unfinished. The file that shrank delivers its 100,000 bytes and is finished
    // normally.
    for (const auto& row : {Row{"read fails after three chunks", 0, 4, false, std::nullopt, 3 * 65'536, false},
                            Row{"first read fails", 0, 1, false, std::nullopt, 0, false},
                            Row{"seek fails", 10, std::nullopt, true, std::nullopt, 0, false},
                            Row{"file shrank", 0, std::nullopt, false, 100'000, 100'000, true}}) {
        auto file = std::make_shared<ScriptedFile>();
        file->size = size;
        file->fail_at = row.fail_at;
        file->seek_fails = row.seek_fails;
        file->ends_at = row.ends_at;
        actions->storage = [file](std::string_view) -> std::expected<session::StorageFile, session::StorageError> {
            // The announced size is the scripted 400,000 even when the source ends earlier, which
            // is how a file that shrinks after being opened looks to the receiver.
            return session::StorageFile{std::make_unique<ScriptedSource>(file), file->size, 0};
        };
        auto stream = read([&](auto& w) { w.map(2).key("path").text("docs/big.bin").key("offset").uint(row.offset); });
        auto got = meta_and_bytes(stream);
        ASSERT_TRUE(got.has_value()) << row.name;
        // The meta goes out before the outcome of the seek or the first read is known, so the full
        // length is announced even where no byte follows. With offset 10 that is 399,990.
        EXPECT_EQ(got->first, (std::pair<std::uint64_t, std::uint64_t>{size, size - row.offset})) << row.name;
        EXPECT_EQ(got->second, row.bytes) << row.name;
        EXPECT_EQ(stream.from_pc->finished, row.finished) << row.name;
        // The reader lets go of the file on its own time, possibly after the stream has ended, so
        // the test waits for it.
        EXPECT_TRUE(test_support::eventually(*m_runtime, [&] { return file->closed.load(); }, std::chrono::seconds(5)))
            << row.name << ": the file was left open";
    }
}

// The reader on its own queue: it keeps the queue full while the receiver waits (eight chunks, and the one it
// holds to put next), never reads further ahead, and lets go of the file once the receiver is gone.
TEST_F(StorageRead, TheReaderReadsEightChunksAheadAndNoFurtherAndStopsWhenTheReceiverGoes) {
    auto file = std::make_shared<ScriptedFile>();
    // Forty chunks are more than the test can use up: 12 taken and 9 ahead make 21 reads, so the
    // reader is held back by its queue and not by the end of the file.
    file->size = 40 * storage::read_chunk_bytes;
    auto [out, in] = platform::runtime::make_bounded_channel<storage::ReadChunk>(storage::read_queue_chunks);
    storage::BlockingRunner blocking = [this](std::function<void()> work) {
        return m_runtime->run_blocking(std::move(work));
    };
    m_runtime->spawn(storage::read_range_worker(std::move(blocking), std::make_unique<ScriptedSource>(file), 0,
                                                file->size, std::move(out)));
    constexpr int ahead = static_cast<int>(storage::read_queue_chunks) + 1;
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 12; ++i) {
        // Waiting for the full lead before each take proves that the reader catches up again every
        // time. The maximum checked after the loop proves that it never went beyond it.
        ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return file->reads.load() - file->taken.load() == ahead; },
                                             std::chrono::seconds(5)))
            << "before chunk " << i << ": " << file->reads.load() << " reads, " << file->taken.load() << " taken";
        ++file->taken;  // counted before the take: the reader may read the next at once
        auto chunk = in.try_receive();
        ASSERT_TRUE(chunk.has_value()) << i;
        EXPECT_FALSE(chunk->error) << i;
        sizes.push_back(chunk->bytes.size());
    }
    EXPECT_EQ(file->most_ahead.load(), ahead) << "the reader read further ahead than its queue holds";
    EXPECT_EQ(sizes, std::vector<std::size_t>(12, storage::read_chunk_bytes));
    {
        // Moving the receiving end into a scope of its own destroys it at the closing brace, which
        // is how the worker finds out that nobody is reading.
        auto gone = std::move(in);
    }
    EXPECT_TRUE(test_support::eventually(*m_runtime, [&] { return file->closed.load(); }, std::chrono::seconds(5)))
        << "the reader kept the file after its receiver went";
    // At most 12 + 9 + 1 = 22 of the 40 reads: the chunk held back when the receiver went may be
    // followed by one more read, but the reader must not run on to the end of the file.
    EXPECT_LE(file->reads.load(), 12 + ahead + 1) << "the reader went on reading for a receiver gone";
}

// The error item carries the failure's text and is the last item: the queue ends after it.
TEST_F(StorageRead, TheReadersErrorItemCarriesTheFailureAndEndsTheQueue) {
    struct Row {
        std::string name;
        std::uint64_t offset;
        std::optional<int> fail_at;
        bool seek_fails;
        std::vector<std::size_t> sizes;
        std::optional<std::string> error;
    };
    // A failed read passes on the source's own text, while a failed seek is reported as "seek
    // failed" whatever the source said. 200,000 bytes split into three chunks of 65,536 and a last
    // one of 3,392. A range that starts at the end gives no items at all, not an empty chunk.
    for (const auto& row :
         {Row{"read fails", 0, 3, false, {65'536, 65'536}, "Input/output error (os error 5)"},
          Row{"seek fails", 7, std::nullopt, true, {}, "seek failed"},
          Row{"whole in chunks of at most 64 KiB", 0, std::nullopt, false, {65'536, 65'536, 65'536, 3'392}, std::nullopt},
          Row{"offset at the end", 200'000, std::nullopt, false, {}, std::nullopt}}) {
        auto file = std::make_shared<ScriptedFile>();
        file->size = 200'000;
        file->fail_at = row.fail_at;
        file->seek_fails = row.seek_fails;
        auto [out, in] = platform::runtime::make_bounded_channel<storage::ReadChunk>(storage::read_queue_chunks);
        storage::BlockingRunner blocking = [this](std::function<void()> work) {
            return m_runtime->run_blocking(std::move(work));
        };
        m_runtime->spawn(storage::read_range_worker(std::move(blocking), std::make_unique<ScriptedSource>(file),
                                                    row.offset, 200'000, std::move(out)));
        std::vector<std::size_t> sizes;
        std::optional<std::string> error;
        bool after_error = false;
        while (true) {
            // Empty means that the sending end is gone and the queue drained. Reading on after an
            // error item is deliberate, as otherwise an item behind it would go unnoticed.
            auto chunk = m_runtime->block_on(in.receive());
            if (!chunk) break;
            if (error) after_error = true;
            if (chunk->error) {
                error = chunk->error;
            } else {
                sizes.push_back(chunk->bytes.size());
            }
        }
        EXPECT_EQ(sizes, row.sizes) << row.name;
        EXPECT_EQ(error, row.error) << row.name;
        EXPECT_FALSE(after_error) << row.name << ": an item followed the error item";
        // Checked without waiting, unlike in the tests above: the file must already be closed when
        // the queue ends.
        EXPECT_TRUE(file->closed.load()) << row.name << ": the queue ended with the file still open";
    }
}

// The fixture has no storage hook set here. With both toggles on, the missing shared folder is the
// reason for the refusal.
TEST_F(StreamFixture, StorageReadWithoutSharedStorageIsUnsupported) {
    set_toggle("storage", true);
    set_toggle("remote_files", true);
    auto stream = run(&serve_storage_read, [](const PhoneStream& s) {
        s.write(make_message("storage.read", 1, cbor_map([](auto& w) { w.map(1).key("path").text("a/b"); })));
    });
    EXPECT_EQ(reply_of(stream), "error UNSUPPORTED storage not available");
}

// --- offered media file --------------------------------------------------------------------------

TEST_F(StreamFixture, MediaFileServesRangesOfTheOfferWhileItIsInUse) {
    const auto file = std::filesystem::temp_directory_path() / ("vellumtide-offer-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary) << std::string(5000, 'm');
    // Each fetch opens a stream of its own, so what lasts from one to the next is the offer held
    // by `streams`.
    auto fetch = [&](std::uint64_t offset, std::uint64_t length) {
        return run(&serve_media_file, [&](const PhoneStream& s) {
            s.write(make_message("media.file", 9, cbor_map([&](auto& w) {
                w.map(2).key("offset").uint(offset).key("length").uint(length);
            })));
        });
    };
    EXPECT_EQ(reply_of(fetch(0, 10)), "error DENIED no file offered");
    streams->set_media_offer(peer, file, clock.now());
    // The range starts 10 bytes before the end of the 5000, so of the 100 bytes asked for only 10
    // arrive.
    auto piece = fetch(4990, 100);
    auto& d = piece.from_pc->data;
    ASSERT_FALSE(d.empty());
    // The first byte is the length of the meta frame, so taking away that byte and the frame
    // leaves the file's bytes.
    EXPECT_EQ(d.size() - 1 - d[0], 10u);  // the rest of the file after the meta frame
    EXPECT_TRUE(piece.from_pc->finished);
    // Fetching keeps the offer alive; 600 s without a fetch lapse it.
    clock.advance(std::chrono::seconds(599));
    // This fetch comes 599 seconds after the offer and renews it. The next one comes exactly 600
    // seconds after this fetch, and at that point the offer has lapsed.
    EXPECT_FALSE(fetch(0, 1).from_pc->data.empty());
    clock.advance(std::chrono::seconds(600));
    EXPECT_EQ(reply_of(fetch(0, 1)), "error DENIED no file offered");
    // A request without its length still gets one reply, and the reply carries the request's id 9.
    auto bad = run(&serve_media_file, [](const PhoneStream& s) {
        s.write(make_message("media.file", 9, cbor_map([](auto& w) { w.map(1).key("offset").uint(0); })));
    });
    auto written = bad.take_written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].re, 9u);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace vellumtide::core::streams::test
