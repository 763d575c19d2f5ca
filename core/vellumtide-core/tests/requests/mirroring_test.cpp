// Mirroring, webcam and camera-capture requests, and the stream of this PC's shared screen.
#include "vellumtide/core/mirror/continuity_captures.hpp"
#include "vellumtide/core/mirror/mirroring.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "streams/stream_registry.hpp"

#include "phone_fixture.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace vellumtide::core::requests {
namespace {

using namespace testing_support;
using node::Node;
using protocol::DeviceId;
using protocol::Message;

/// Records what the requests ask of the mirroring streams and answers opens as scripted.
class FakeStreams final : public MirrorStreams {
public:
    // Addresses kept for identity: tests compare them with the node's current session to see which
    // connection an open was made on, and count them to see how many tries there were.
    std::vector<session::Session*> opened_on;
    std::deque<std::optional<RequestError>> outcomes;  // none: success
    // Runs during an open, after the session was recorded and before the scripted outcome is
    // taken. A hook can therefore read opened_on.size() to learn which try it is in, with 1
    // meaning the first.
    std::function<void(session::Session&)> on_open;

    boost::asio::awaitable<std::expected<session::StreamPair, RequestError>> open(
        std::shared_ptr<session::Session> session, MirrorStreamKind kind) override {
        EXPECT_EQ(kind, MirrorStreamKind::Video);
        opened_on.push_back(session.get());
        if (on_open) {
            on_open(*session);
        }
        std::optional<RequestError> outcome;
        // Outcomes are used up from the front, one per open. Once the script is empty, further
        // opens succeed, so a test lists only the tries it wants to steer.
        if (!outcomes.empty()) {
            outcome = outcomes.front();
            outcomes.pop_front();
        }
        if (outcome) {
            co_return std::unexpected(*outcome);
        }
        co_return session::StreamPair{};
    }
};

class FakeCaptures final : public AskedCaptures {
public:
    std::vector<std::string> taken;
    // Each capture remembered, with how many messages the phone had received by then.
    std::vector<std::pair<std::string, std::size_t>> asked_with_received;
    // Returns 0 until a test supplies a real counter, so fixtures that do not care about the order
    // of remembering and sending need no set-up.
    std::function<std::size_t()> phone_received = [] { return std::size_t{0}; };
    void asked(const DeviceId&, std::string_view request_id) override {
        asked_with_received.emplace_back(std::string(request_id), phone_received());
    }
    // Claims that the capture was known, whatever the id. The tests look at which ids were passed
    // in, not at the answer; expiry and matching are tested on AskedList itself.
    bool take(const DeviceId&, std::string_view request_id) override {
        taken.emplace_back(request_id);
        return true;
    }
};

/// A request under test, made with the PC's node and records.
using Act = std::function<boost::asio::awaitable<std::string>(std::shared_ptr<Node>, FeatureRecords, DeviceId)>;

// Folds a result into one string so that the table can hold successes and failures in the same
// column. The awaitable is taken by value and moved, since it can be awaited just once and has to
// live in this coroutine's frame.
boost::asio::awaitable<std::string> outcome(boost::asio::awaitable<std::expected<void, RequestError>> operation) {
    auto result = co_await std::move(operation);
    co_return result ? std::string("ok") : "error: " + result.error().message();
}
// For operations that return nothing: "done" shows that they finished, and any refusal by the
// phone is not visible here.
boost::asio::awaitable<std::string> quiet(boost::asio::awaitable<void> operation) {
    co_await std::move(operation);
    co_return std::string("done");
}

// One message expected at the phone. An empty body means the body is not compared, and the request
// flag says whether the message carries an id, which is what separates a request from a notice.
struct Sent {
    std::string type;
    std::string body;
    bool request;
};

struct MirrorCase {
    std::string name;
    Act act;
    /// The phone's answer to a request; "ok" by default.
    std::string reply_type;
    // The expected messages in order of arrival. An empty list is a check too: the operation has
    // to be refused before anything reaches the phone.
    std::vector<Sent> sent;
    std::string result;
    // A stored permission to set before acting, by name and value. Left out, the phone keeps the
    // settings the fixture gave it.
    std::optional<std::pair<std::string, bool>> toggle = std::nullopt;
};

// A valid base to vary: the whole screen is session 0, and the cases with an app use a higher
// number.
MirrorOptions screen(std::uint32_t session = 0) {
    MirrorOptions o;
    o.max_size = 1920;
    o.fps = 60;
    o.bitrate = 8'000'000;
    o.session = session;
    return o;
}
// Changes a copy and returns it, so each table row can spell out just the fields that differ from
// its base.
MirrorOptions with(MirrorOptions o, const std::function<void(MirrorOptions&)>& change) {
    change(o);
    return o;
}
// Only builds the action. The options are captured by value because the table is filled at
// start-up and the lambda runs later, when the parameters here are long gone.
Act start(MirrorOptions options) {
    return [options](std::shared_ptr<Node> n, FeatureRecords, DeviceId d) {
        return outcome(start_mirroring(n, d, options));
    };
}
Act webcam(std::string camera, std::uint32_t w, std::uint32_t h, std::uint32_t fps, std::uint32_t bitrate) {
    return [=](std::shared_ptr<Node> n, FeatureRecords, DeviceId d) {
        return outcome(start_webcam(n, d, WebcamOptions{camera, w, h, fps, bitrate}));
    };
}

// These strings have to stay above mirror_cases. Variables of a file are initialised from top to
// bottom, and the table copies them while it is being built.
const std::string invalid = "error: protocol error: invalid mirroring options";
const std::string bad_webcam = "error: protocol error: invalid webcam options";
const std::string package = "com.example.app";

// Each row gives the name, the action, the phone's reply type, the expected messages, the expected
// result and an optional toggle. Limits are mostly tested in pairs around the edge, such as a
// watch of 256 bytes against 257, or a webcam bitrate of 100000 against 99999. Where a toggle is
// off and the options are bad as well, the row expects the denial, which fixes the order of the
// two checks.
const std::vector<MirrorCase> mirror_cases = {
    {"ScreenWithStayAwakeLeavesOffOptionsOut",
     start(with(screen(), [](MirrorOptions& o) { o.stay_awake = true; })), "",
     {{"mirror.start",
       R"({"max_size": 1920, "fps": 60, "bitrate": 8000000, "audio": false, "session": 0, "stay_awake": true})",
       true}},
     "ok"},
    {"SoundOnly", start(MirrorOptions{0, 0, 0, true, 0, std::nullopt, false, false, std::nullopt, true}), "",
     {{"mirror.start",
       R"({"max_size": 0, "fps": 0, "bitrate": 0, "audio": true, "session": 0, "sound_only": true})", true}},
     "ok"},
    {"AppOfThreeSegments", start(with(screen(2), [](MirrorOptions& o) { o.app = package; })), "",
     {{"mirror.start",
       R"({"max_size": 1920, "fps": 60, "bitrate": 8000000, "audio": false, "session": 2, "app": "com.example.app"})",
       true}},
     "ok"},
    {"WatchOf256BytesWithPowerOptions", start(with(screen(), [](MirrorOptions& o) {
         // The longest watch text accepted; one byte more is refused in WatchOf257Bytes. The power
         // options may accompany a watch, unlike an app.
         o.watch = std::string(256, 'w');
         o.stay_awake = true;
         o.screen_off = true;
     })),
     "",
     {{"mirror.start",
       R"({"max_size": 1920, "fps": 60, "bitrate": 8000000, "audio": false, "session": 0, "stay_awake": true, )"
       R"("screen_off": true, "watch": ")" + std::string(256, 'w') + R"("})",
       true}},
     "ok"},
    {"ScreenWithASessionNumber", start(screen(3)), "", {}, invalid},
    {"AppOnSessionZero", start(with(screen(0), [](MirrorOptions& o) { o.app = package; })), "", {}, invalid},
    {"AppOfOneSegment", start(with(screen(1), [](MirrorOptions& o) { o.app = "example"; })), "", {}, invalid},
    {"AppSegmentStartingWithADigit", start(with(screen(1), [](MirrorOptions& o) { o.app = "com.1app"; })), "", {},
     invalid},
    {"AppWithStayAwake", start(with(screen(1), [](MirrorOptions& o) {
         // The same package name is accepted in AppOfThreeSegments, so the name is not what fails
         // here: stay_awake cannot be combined with an app.
         o.app = package;
         o.stay_awake = true;
     })),
     "", {}, invalid},
    {"WatchOf257Bytes", start(with(screen(), [](MirrorOptions& o) { o.watch = std::string(257, 'w'); })), "", {},
     invalid},
    {"EmptyWatch", start(with(screen(), [](MirrorOptions& o) { o.watch = ""; })), "", {}, invalid},
    {"WatchOnSessionOne", start(with(screen(1), [](MirrorOptions& o) { o.watch = "w"; })), "", {}, invalid},
    {"WatchWithAnApp", start(with(screen(), [](MirrorOptions& o) {
         // In these cases a watch is accepted on session 0 and refused on session 1, while an app
         // is refused on session 0, so the two find no session to share.
         o.watch = "w";
         o.app = package;
     })),
     "", {}, invalid},
    {"SoundOnlyWithoutAudio", start(MirrorOptions{0, 0, 0, false, 0, std::nullopt, false, false, std::nullopt, true}),
     "", {}, invalid},
    {"SoundOnlyWithStayAwake",
     start(MirrorOptions{0, 0, 0, true, 0, std::nullopt, true, false, std::nullopt, true}), "", {}, invalid},
    {"SoundOnlyWithAnApp", start(MirrorOptions{0, 0, 0, true, 0, package, false, false, std::nullopt, true}), "", {},
     invalid},
    {"MirroringOffIsDeniedBeforeTheOptionsAreLookedAt", start(screen(3)), "", {}, "error: the operation was denied",
     std::pair<std::string, bool>("mirroring", false)},
    {"ErrorReplyIsMapped", start(screen()), "error", {{"mirror.start", "", true}}, "error: the operation was denied"},
    {"PowerAlwaysWritesBothKeys",
     [](std::shared_ptr<Node> n, FeatureRecords, DeviceId d) { return outcome(set_mirror_power(n, d, false, false)); },
     "", {{"mirror.power", R"({"stay_awake": false, "screen_off": false})", false}}, "ok"},
    {"PowerWhileMirroringIsOff",
     [](std::shared_ptr<Node> n, FeatureRecords, DeviceId d) { return outcome(set_mirror_power(n, d, true, false)); },
     "", {}, "error: the operation was denied", std::pair<std::string, bool>("mirroring", false)},
    {"ResizeOfTheSmallestAndLargestSides",
     [](std::shared_ptr<Node> n, FeatureRecords, DeviceId d) {
         // The inner coroutine captures nothing and gets node and device as parameters. Its lambda
         // object is a temporary that is gone once the awaitable is returned, so captures would
         // dangle when the coroutine runs, whereas parameters are kept in its frame.
         return [](std::shared_ptr<Node> n, DeviceId d) -> boost::asio::awaitable<std::string> {
             auto first = outcome(resize_mirror(n, d, 2, 64, 4096));
             // The first resize is finished before the second is started, which makes the order of
             // the two messages at the phone predictable. Both 64 and 4096 are allowed values; the
             // rows below refuse 63 and 4097.
             auto small = co_await std::move(first);
             auto second = outcome(resize_mirror(n, d, 2, 4096, 64));
             auto large = co_await std::move(second);
             co_return small + " " + large;
         }(n, d);
     },
     "",
     {{"mirror.resize", R"({"session": 2, "width": 64, "height": 4096})", false},
      {"mirror.resize", R"({"session": 2, "width": 4096, "height": 64})", false}},
     "ok ok"},
    {"ResizeOfASideBelow64",
     [](std::shared_ptr<Node> n, FeatureRecords, DeviceId d) { return outcome(resize_mirror(n, d, 2, 63, 400)); },
     "", {}, "error: protocol error: invalid resize"},
    {"ResizeOfASideAbove4096",
     [](std::shared_ptr<Node> n, FeatureRecords, DeviceId d) { return outcome(resize_mirror(n, d, 2, 400, 4097)); },
     "", {}, "error: protocol error: invalid resize"},
    {"ResizeOfTheWholeScreen",
     [](std::shared_ptr<Node> n, FeatureRecords, DeviceId d) { return outcome(resize_mirror(n, d, 0, 400, 400)); },
     "", {}, "error: protocol error: invalid resize"},
    {"KeyframeIsANoticeWithTheSession",
     [](std::shared_ptr<Node> n, FeatureRecords, DeviceId d) { return quiet(request_keyframe(n, d, 3)); }, "",
     {{"mirror.keyframe", R"({"session": 3})", false}}, "done"},
    {"StopIsARequestWhoseErrorIsDropped",
     [](std::shared_ptr<Node> n, FeatureRecords, DeviceId d) { return quiet(stop_mirroring(n, d, 2)); }, "error",
     {{"mirror.stop", R"({"session": 2})", true}}, "done"},
    {"WebcamSmallestSize", webcam("front", 320, 240, 1, 100'000), "webcam.ok",
     {{"webcam.start", R"({"camera": "front", "width": 320, "height": 240, "fps": 1, "bitrate": 100000})", true}},
     "ok"},
    {"WebcamLargestSize", webcam("back", 3840, 2160, 60, 50'000'000), "webcam.ok",
     {{"webcam.start", R"({"camera": "back", "width": 3840, "height": 2160, "fps": 60, "bitrate": 50000000})", true}},
     "ok"},
    {"WebcamWidthBelow", webcam("back", 319, 240, 30, 1'000'000), "", {}, bad_webcam},
    {"WebcamHeightAbove", webcam("back", 1280, 2161, 30, 1'000'000), "", {}, bad_webcam},
    {"WebcamNoFrames", webcam("back", 1280, 720, 0, 1'000'000), "", {}, bad_webcam},
    {"WebcamTooManyFrames", webcam("back", 1280, 720, 61, 1'000'000), "", {}, bad_webcam},
    {"WebcamBitrateBelow", webcam("back", 1280, 720, 30, 99'999), "", {}, bad_webcam},
    {"WebcamBitrateAbove", webcam("back", 1280, 720, 30, 50'000'001), "", {}, bad_webcam},
    {"WebcamCameraCaseMatters", webcam("Front", 1280, 720, 30, 1'000'000), "", {}, bad_webcam},
    {"WebcamUnknownCamera", webcam("rear", 1280, 720, 30, 1'000'000), "", {}, bad_webcam},
    {"WebcamOffIsDeniedBeforeTheRanges", webcam("rear", 1, 1, 0, 0), "", {}, "error: the operation was denied",
     std::pair<std::string, bool>("webcam", false)},
    {"WebcamReplyMustBeWebcamOk", webcam("back", 1280, 720, 30, 1'000'000), "ok",
     {{"webcam.start", R"({"camera": "back", "width": 1280, "height": 720, "fps": 30, "bitrate": 1000000})", true}},
     "error: protocol error: unexpected message type "},
    {"WebcamKeyframeHasNoBody",
     [](std::shared_ptr<Node> n, FeatureRecords, DeviceId d) { return quiet(request_webcam_keyframe(n, d)); }, "",
     {{"webcam.keyframe", "none", false}}, "done"},
    {"CaptureCancelWithoutReason",
     [](std::shared_ptr<Node> n, FeatureRecords r, DeviceId d) {
         // Without a reason the key is left out of the body altogether and not written as null.
         return outcome(cancel_camera_capture(n, r, d, "r1", std::nullopt));
     },
     "", {{"camera.capture.cancel", R"({"request_id": "r1"})", false}}, "ok"},
    {"CaptureCancelWithReason",
     [](std::shared_ptr<Node> n, FeatureRecords r, DeviceId d) {
         return outcome(cancel_camera_capture(n, r, d, "r1", "user closed"));
     },
     "", {{"camera.capture.cancel", R"({"request_id": "r1", "reason": "user closed"})", false}}, "ok"},
    {"CaptureIdEmpty",
     [](std::shared_ptr<Node> n, FeatureRecords r, DeviceId d) {
         return outcome(cancel_camera_capture(n, r, d, "", std::nullopt));
     },
     "", {}, "error: protocol error: invalid continuity camera request_id"},
    {"CaptureIdOf65Bytes",
     [](std::shared_ptr<Node> n, FeatureRecords r, DeviceId d) {
         // Too long by length alone, as every character is an ordinary letter. The row below has a
         // short id that fails on its line feed instead.
         return outcome(cancel_camera_capture(n, r, d, std::string(65, 'r'), std::nullopt));
     },
     "", {}, "error: protocol error: invalid continuity camera request_id"},
    {"CaptureIdWithALineFeed",
     [](std::shared_ptr<Node> n, FeatureRecords r, DeviceId d) {
         return outcome(cancel_camera_capture(n, r, d, "r\n1", std::nullopt));
     },
     "", {}, "error: protocol error: invalid continuity camera request_id"},
    {"CaptureRequestIsANoticeWithIdAndMode",
     [](std::shared_ptr<Node> n, FeatureRecords r, DeviceId d) {
         // A capture request goes out as a notice, without an id, so no reply is awaited. The
         // picture is matched by the request_id in the body.
         return outcome(node::continuity::request_camera_capture(n, r, d, "cc-1-1", protocol::CaptureMode::Scan));
     },
     "", {{"camera.capture.request", R"({"request_id": "cc-1-1", "mode": "scan"})", false}}, "ok"},
    {"CaptureRequestOfA65ByteId",
     [](std::shared_ptr<Node> n, FeatureRecords r, DeviceId d) {
         // The request checks its id by the same rule as the cancel above and reports the same
         // error text.
         return outcome(
             node::continuity::request_camera_capture(n, r, d, std::string(65, 'r'), protocol::CaptureMode::Photo));
     },
     "", {}, "error: protocol error: invalid continuity camera request_id"},
    {"CaptureRequestWhilePhotosAreOff",
     [](std::shared_ptr<Node> n, FeatureRecords r, DeviceId d) {
         // The id is well formed, so the denial can only come from the "photos" toggle set by this
         // row.
         return outcome(node::continuity::request_camera_capture(n, r, d, "cc-1-2", protocol::CaptureMode::Photo));
     },
     "", {}, "error: the operation was denied", std::pair<std::string, bool>("photos", false)},
};

class MirroringRequests : public PhoneOnLoopback, public testing::WithParamInterface<MirrorCase> {
protected:
    void SetUp() override {
        // The base set-up comes first because it provides m_pc, whose services record is changed
        // next.
        PhoneOnLoopback::SetUp();
        auto services = m_pc->records().services->get();
        services.mirror_streams = streams;
        services.captures = captures;
        m_pc->records().services->set(services);
    }
    // Created with the fixture object, before SetUp runs, and shared with the node's services. The
    // tests script and inspect the very objects that the requests use.
    std::shared_ptr<FakeStreams> streams = std::make_shared<FakeStreams>();
    std::shared_ptr<FakeCaptures> captures = std::make_shared<FakeCaptures>();
};

TEST_P(MirroringRequests, PutTheirMessagesOnTheWire) {
    const auto& c = GetParam();
    if (c.toggle) {
        // Stored before the action is built and run, since the permission is read while the
        // request is handled.
        ASSERT_TRUE(pc().store().set_peer_toggle(phone_id(), c.toggle->first, c.toggle->second).has_value());
    }
    if (!c.reply_type.empty()) {
        const auto type = c.reply_type;
        const auto answer = [type](const Message& request) {
            if (type == "error") {
                auto refusal = Message::error(protocol::ErrorCode(protocol::ErrorCode::Kind::Busy), "busy");
                // Links the refusal to the request it answers; a reply is matched to its request
                // by this field.
                refusal.re = request.id;
                return std::optional(refusal);
            }
            return std::optional(test_support::reply_to(request, type));
        };
        // The same answer is registered for all three request types. Only the type that the case
        // really sends will use it, so the table need not name it again.
        for (const auto* asked : {"mirror.start", "mirror.stop", "webcam.start"}) {
            m_phone->on(asked, answer);
        }
    }
    const auto result = run(c.act(node(), m_pc->records(), phone_id()));
    // A row whose expected text stops at "message type " gives just the start of the error, and
    // the rest of the message is left open. Other rows have to match in full.
    if (c.result.ends_with("message type ")) {
        EXPECT_TRUE(result.starts_with(c.result)) << result;
    } else {
        EXPECT_EQ(result, c.result);
    }
    const auto got = arrived();
    // Has to be an ASSERT: the loop indexes c.sent by the number of messages that arrived, so a
    // mismatch in size must end the test before that.
    ASSERT_EQ(got.size(), c.sent.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].t, c.sent[i].type);
        EXPECT_EQ(got[i].id.has_value(), c.sent[i].request);
        if (!c.sent[i].body.empty()) {
            EXPECT_EQ(body_of(got[i]), c.sent[i].body);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, MirroringRequests, testing::ValuesIn(mirror_cases), case_name<MirrorCase>);

// A separate name for single tests that share the fakes but not the table. They are written with
// TEST_F and so have no parameter: GetParam() must not be called in them.
class MirroringState : public MirroringRequests {};

// The captures asked for: taken once (every entry of the id at once), per phone, and gone after 600 s.
TEST(AskedCaptures, AreTakenOncePerPhoneAndLapseAfterTenMinutes) {
    using namespace std::chrono_literals;
    DeviceId::Bytes one{};
    DeviceId::Bytes two{};
    one.fill(1);
    two.fill(2);
    const auto a = std::optional(DeviceId(one));
    const auto b = std::optional(DeviceId(two));
    // The times are passed in by hand from here on, so ten minutes go by without waiting. Only the
    // differences from t0 matter.
    const auto t0 = node::continuity::AskedList::Clock::now();
    node::continuity::AskedList list;
    list.asked_at(*a, "r1", t0);
    // The same id is remembered twice on purpose, to show below that a single take removes both
    // entries.
    list.asked_at(*a, "r1", t0);
    list.asked_at(*a, "r2", t0);
    // A take for the wrong phone must also leave the entry alone: the next line still finds r1 for
    // its own phone.
    EXPECT_FALSE(list.take_at(*b, "r1", t0)) << "another phone's id";
    EXPECT_TRUE(list.take_at(*a, "r1", t0 + 599s));
    EXPECT_FALSE(list.take_at(*a, "r1", t0 + 599s)) << "both entries of r1 went at once";
    // The limit itself is already too late: an entry is good at 599 s and gone at 600 s.
    EXPECT_FALSE(list.take_at(*a, "r2", t0 + 600s)) << "lapsed";
    list.asked_at(*a, "r3", t0 + 600s);
    // The time runs from each entry's own asking. Asked at 600 s and taken at 1199 s, r3 is 599 s
    // old and still valid.
    EXPECT_TRUE(list.take_at(*a, "r3", t0 + 1199s));
}

TEST_F(MirroringState, StopEndsThisPcsStreamsFirstEvenForAnOfflinePhone) {
    auto away = ScriptedPhone::create(*m_runtime);
    ASSERT_TRUE(away.has_value());
    ASSERT_TRUE((*away)->pair_with(*m_pc).has_value());
    auto& registry = *m_streams;
    // Two streams of session 4 and one of session 0 are registered for the same phone. The stop
    // for session 4 has to end the first two and leave the third running.
    const auto video = registry.register_peer_task((*away)->id(), 4, "video");
    const auto sound = registry.register_peer_task((*away)->id(), 4, "audio");
    const auto screen = registry.register_peer_task((*away)->id(), 0, "video");
    run(stop_mirroring(node(), (*away)->id(), 4));
    EXPECT_TRUE(video.is_cancelled());
    EXPECT_TRUE(sound.is_cancelled());
    EXPECT_FALSE(screen.is_cancelled()) << "another session's stream was ended";
    // Neither keyframe request has a result to check. For a phone that is paired but not
    // connected, the point is that both calls come back.
    run(request_keyframe(node(), (*away)->id(), 4));
    run(request_webcam_keyframe(node(), (*away)->id()));
}

TEST_F(MirroringState, CancelledCaptureIsForgottenAlsoWhenThePhoneIsOffline) {
    auto away = ScriptedPhone::create(*m_runtime);
    ASSERT_TRUE(away.has_value());
    ASSERT_TRUE((*away)->pair_with(*m_pc).has_value());
    auto cancelled = run(cancel_camera_capture(node(), m_pc->records(), (*away)->id(), "r7", std::nullopt));
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), RequestError::offline());
    // The cancel reports that the phone is offline, yet the id was taken: forgetting the capture
    // does not depend on the message getting through.
    EXPECT_EQ(captures->taken, std::vector<std::string>{"r7"});
    (void)run(cancel_camera_capture(node(), m_pc->records(), phone_id(), "bad\x7f", std::nullopt));
    EXPECT_EQ(captures->taken.size(), 1U) << "an invalid id removes nothing";
}

// A phone may send its picture as soon as it reads the request: the capture is remembered before the request
// leaves, so that picture is taken in.
TEST_F(MirroringState, ACaptureIsRememberedBeforeItsRequestLeaves) {
    const auto* phone = m_phone;
    // Reads the phone's message count at the moment asked() is called, which is how the order of
    // the two steps becomes visible afterwards.
    captures->phone_received = [phone] { return phone->received().size(); };
    EXPECT_EQ(run(outcome(node::continuity::request_camera_capture(node(), m_pc->records(), phone_id(), "cc-1-3",
                                                                   protocol::CaptureMode::Photo))),
              "ok");
    using Asked = std::vector<std::pair<std::string, std::size_t>>;
    // The 0 says that the phone had received nothing when the capture was remembered.
    EXPECT_EQ(captures->asked_with_received, (Asked{{"cc-1-3", 0}}));
    // A notice has no reply to wait for, so the call can return before the phone has read the
    // message. The wait makes the look at the front message below valid.
    ASSERT_TRUE(m_phone->wait_received(1, wait_limit));
    EXPECT_EQ(m_phone->received().front().t, "camera.capture.request");
    EXPECT_TRUE(captures->taken.empty()) << "a request that went is not forgotten";
}

// Turns the roles round: the node under test acts as a phone, so mirroring is governed by another
// toggle than in the cases above.
class PhoneAskingAPc : public MirroringRequests {
protected:
    test_support::Role node_role() const override { return test_support::Role::Phone; }
};

// With nothing stored the request is denied, so this permission has to be granted explicitly. It
// is "pc_mirror", not the "mirroring" toggle that the table switches off.
TEST_F(PhoneAskingAPc, NeedsTheStoredPcMirrorToggle) {
    auto refused = run(start_mirroring(node(), phone_id(), screen()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), RequestError::denied());
    ASSERT_TRUE(pc().store().set_peer_toggle(phone_id(), "pc_mirror", true).has_value());
    EXPECT_TRUE(run(start_mirroring(node(), phone_id(), screen())).has_value());
    // One message after two attempts: the refused one sent nothing.
    EXPECT_EQ(arrived().size(), 1U);
}

// --- the shared screen's stream ------------------------------------------------------------------------------

class ScreenShare : public MirroringRequests {
protected:
    // Waits in the node then follow m_clock, which moves when a test advances it, so a wait of ten
    // seconds costs little real time.
    bool virtual_time() const override { return true; }

    // Moves the virtual clock in steps of session_poll until the future is ready or about "most"
    // of virtual time has gone by. It reports nothing when time runs out, so callers have to check
    // the future themselves.
    template <typename T>
    void advance_until_ready(std::future<T>& pending, std::chrono::milliseconds most) {
        std::chrono::milliseconds advanced{0};
        // The short real wait comes before each step so that the runtime's threads can react to
        // the previous one. Advancing in one jump would not give the polling in between a chance
        // to run.
        while (pending.wait_for(20ms) != std::future_status::ready && advanced < most) {
            m_clock.advance(session_poll);
            advanced += session_poll;
        }
    }
};

TEST_F(ScreenShare, OpensOnTheLiveSession) {
    auto opened = run(open_pc_mirror_stream(node(), m_pc->records(), phone_id()));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ASSERT_EQ(streams->opened_on.size(), 1U);
    // Not just any session of the phone: the one the node holds at present.
    EXPECT_EQ(streams->opened_on[0], pc().session(phone_id()).get());
}

TEST_F(ScreenShare, UnpairedDeviceFailsAtOnceAndAnAbsentOneAfterTenSeconds) {
    auto away = ScriptedPhone::create(*m_runtime);
    ASSERT_TRUE(away.has_value());
    auto unpaired = run(open_pc_mirror_stream(node(), m_pc->records(), (*away)->id()));
    ASSERT_FALSE(unpaired.has_value());
    EXPECT_EQ(unpaired.error(), RequestError::not_paired());
    ASSERT_TRUE((*away)->pair_with(*m_pc).has_value());
    auto pending = start(open_pc_mirror_stream(node(), m_pc->records(), (*away)->id()));
    // Stops 200 ms short of the limit, where the request must still be waiting. The further second
    // then carries it past the end, which brackets the timeout from both sides.
    advance_until_ready(pending, session_wait - 200ms);
    EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
    advance_until_ready(pending, 1s);
    ASSERT_EQ(pending.wait_for(wait_limit), std::future_status::ready);
    auto result = pending.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), RequestError::offline());
    // Neither failure got as far as asking for a stream.
    EXPECT_TRUE(streams->opened_on.empty());
}

TEST_F(ScreenShare, PhoneThatConnectsDuringTheWaitGetsItsStream) {
    platform::p2p::SecretKey secret{};
    secret.fill(0x42);
    auto later = ScriptedPhone::create(*m_runtime, test_support::ScriptedPhoneOptions{{}, secret, {}});
    ASSERT_TRUE(later.has_value());
    ASSERT_TRUE((*later)->pair_with(*m_pc).has_value());
    const auto id = (*later)->id();
    auto pending = start(open_pc_mirror_stream(node(), m_pc->records(), id));
    // Puts the connection well inside the wait, three of the ten seconds in, so the request has
    // already found no session and has to notice the new one.
    m_clock.advance(3s);
    ASSERT_TRUE((*later)->connect(*m_pc).has_value());
    advance_until_ready(pending, 1s);
    ASSERT_EQ(pending.wait_for(wait_limit), std::future_status::ready);
    ASSERT_TRUE(pending.get().has_value());
    ASSERT_EQ(streams->opened_on.size(), 1U);
    EXPECT_EQ(streams->opened_on[0], pc().session(id).get());
}

TEST_F(ScreenShare, BrokenConnectionIsTriedOnceMoreOnTheNewSession) {
    platform::p2p::SecretKey secret{};
    secret.fill(0x43);
    auto* phone = add_phone({}, {}, secret);
    ASSERT_NE(phone, nullptr);
    const auto id = phone->id();
    // The script for two tries: the first open fails as a lost connection and the second succeeds.
    streams->outcomes = {RequestError::network("connection lost"), std::nullopt};
    // Breaks the connection from inside the first open, so the failure and the loss of the session
    // belong together. The size check keeps the second try, made on the new session, from being
    // cut as well.
    streams->on_open = [this](session::Session& session) {
        if (streams->opened_on.size() == 1) {
            session.link().close(0, "gone");
            session.cancel_token().cancel();
        }
    };
    auto pending = start(open_pc_mirror_stream(node(), m_pc->records(), id));
    // Waits until the node has dropped the old session. Reconnecting before that would leave it
    // unclear which of the two sessions the retry finds.
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return pc().session(id) == nullptr; }, wait_limit));
    // The same secret gives the same device id, so for the PC this is the known phone coming back
    // and it can connect without pairing again.
    auto again = ScriptedPhone::create(*m_runtime, test_support::ScriptedPhoneOptions{{}, secret, {}});
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE((*again)->connect(*m_pc).has_value());
    advance_until_ready(pending, session_wait);
    ASSERT_EQ(pending.wait_for(wait_limit), std::future_status::ready);
    ASSERT_TRUE(pending.get().has_value());
    ASSERT_EQ(streams->opened_on.size(), 2U);
    // The retry must use another session than the one that broke, and the next line checks that it
    // is the node's current one.
    EXPECT_NE(streams->opened_on[0], streams->opened_on[1]);
    EXPECT_EQ(streams->opened_on[1], pc().session(id).get());
}

// The error is of the kind that would earn a second try, but the session is still the live one, so
// there is no new connection to try and the first error is handed back.
TEST_F(ScreenShare, BrokenConnectionOnTheSameSessionGivesTheFirstFailure) {
    streams->outcomes = {RequestError::offline()};
    auto opened = run(open_pc_mirror_stream(node(), m_pc->records(), phone_id()));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), RequestError::offline());
    EXPECT_EQ(streams->opened_on.size(), 1U);
}

// A denial says nothing about the connection, so trying again would only repeat it.
TEST_F(ScreenShare, OtherRefusalIsReturnedWithoutASecondTry) {
    streams->outcomes = {RequestError::denied()};
    auto opened = run(open_pc_mirror_stream(node(), m_pc->records(), phone_id()));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), RequestError::denied());
    EXPECT_EQ(streams->opened_on.size(), 1U);
}

TEST_F(ScreenShare, WithoutTheMirroringFeatureItIsRefusedAsSuch) {
    auto services = m_pc->records().services->get();
    // The base class in place of the fake: its own open() answers with the refusal expected below.
    // The record is changed after SetUp, which had put the fake there.
    services.mirror_streams = std::make_shared<MirrorStreams>();
    m_pc->records().services->set(services);
    auto opened = run(open_pc_mirror_stream(node(), m_pc->records(), phone_id()));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "not supported on this PC yet");
}

}  // namespace
}  // namespace vellumtide::core::requests

namespace vellumtide::core::requests {
namespace {

// The connected phone announces that it can decode HEVC, which is the single difference from a
// phone with no capabilities.
class HevcPhone : public testing_support::PhoneOnLoopback {
protected:
    std::vector<std::string> phone_caps() const override { return {"mirror.decode.hevc"}; }
};

TEST_F(HevcPhone, SharedScreenCodecsFollowWhatThePhoneDecodes) {
    using Codecs = std::vector<std::string>;
    // The order carries meaning in the comparison: h265 comes first when the phone can decode it,
    // and h264 is offered in both cases.
    EXPECT_EQ(pc_mirror_codecs(pc(), phone_id()), (Codecs{"h265", "h264"}));
    auto* plain = add_phone({});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(pc_mirror_codecs(pc(), plain->id()), (Codecs{"h264"}));

    auto away = testing_support::ScriptedPhone::create(*m_runtime);
    ASSERT_TRUE(away.has_value());
    // Unpaired and offline are told apart. Pairing alone is not enough for an answer, as the same
    // phone gives a different error once it is paired but not connected.
    EXPECT_EQ(pc_mirror_codecs(pc(), (*away)->id()).error(), RequestError::not_paired());
    ASSERT_TRUE((*away)->pair_with(*m_pc).has_value());
    EXPECT_EQ(pc_mirror_codecs(pc(), (*away)->id()).error(), RequestError::offline());
}

}  // namespace
}  // namespace vellumtide::core::requests

namespace vellumtide::core::requests {
namespace {

// The phone's app list over the wire: one body-less request, the answer read and cut, the failures mapped.
class PhoneAppList : public testing_support::PhoneOnLoopback {};

TEST_F(PhoneAppList, IsAskedOnceAndCutToItsBounds) {
    struct Case {
        std::string name;
        std::function<std::optional<Message>(const Message&)> answer;
        std::string result;  // the packages joined by spaces, or "error: " and the error
    };
    // Builds a handler that answers with the given apps. The list is captured by value because the
    // phone keeps the handler after this call.
    const auto list = [](std::vector<mirror::PhoneApp> apps) {
        return [apps](const Message& request) {
            return std::optional(test_support::reply_to(request, "mirror.apps", mirror::encode_app_list(apps)));
        };
    };
    std::vector<mirror::PhoneApp> many;
    // 600 well-formed names, 100 more than are kept, so that what is cut is due to the count and
    // not to the names.
    for (int i = 0; i < 600; ++i) many.push_back({"app.n" + std::to_string(i), "L", std::nullopt});
    // In the first case "calculator" has no dot and is dropped as not being a package name, while
    // org.b stays ahead of org.a: the reply's order is kept, not sorted. In the second, the
    // phone's own text "no adb" does not reach the caller.
    const std::vector<Case> cases = {
        {"InTheReplysOrderWithoutPackagesThatAreNone",
         list({{"calculator", "Calc", std::nullopt}, {"org.b", "b", std::nullopt}, {"org.a", "A", std::nullopt}}),
         "org.b org.a"},
        {"AnUnsupportedPhone",
         [](const Message& request) {
             auto refusal = Message::error(protocol::ErrorCode(protocol::ErrorCode::Kind::Unsupported), "no adb");
             refusal.re = request.id;
             return std::optional(refusal);
         },
         "error: " + RequestError::unsupported().message()},
        {"AReplyOfAnotherType",
         [](const Message& request) { return std::optional(test_support::reply_to(request, "ok")); },
         "error: protocol error: unexpected message type ok, expected mirror.apps"},
        {"AReplyWithoutApps", [](const Message& request) { return std::optional(test_support::reply_to(request, "mirror.apps")); },
         "error: protocol error: malformed message: mirror.apps: missing field `apps`"},
    };
    for (const auto& c : cases) {
        // Set anew in each round, since all cases talk to the same connected phone.
        m_phone->on("mirror.apps", c.answer);
        auto got = run(mirror_apps(node(), phone_id()));
        std::string result;
        if (got) {
            for (const auto& app : *got) result += (result.empty() ? "" : " ") + app.pkg;
        } else {
            result = "error: " + got.error().message();
        }
        EXPECT_EQ(result, c.result) << c.name;
        // Takes the messages out of the phone's record, so each round counts its own request
        // alone. One message also shows that a failure does not lead to a second request.
        const auto sent = m_phone->take();
        ASSERT_EQ(sent.size(), 1U) << c.name;
        EXPECT_EQ(sent[0].t, "mirror.apps");
        EXPECT_FALSE(sent[0].b.has_value()) << "the request has no body";
    }
    m_phone->on("mirror.apps", list(many));
    auto cut = run(mirror_apps(node(), phone_id()));
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->size(), 500U);
    // The first 500 are kept, app.n0 to app.n499, so the cut is made at the end of the list.
    EXPECT_EQ(cut->back().pkg, "app.n499");
    (void)m_phone->take();

    // Mirroring turned off for the phone: refused before anything is sent.
    ASSERT_TRUE(pc().store().set_peer_toggle(phone_id(), "mirroring", false).has_value());
    auto refused = run(mirror_apps(node(), phone_id()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RequestError::denied());
    EXPECT_TRUE(arrived().empty());
}

}  // namespace
}  // namespace vellumtide::core::requests
