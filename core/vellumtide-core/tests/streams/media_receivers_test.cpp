// Receivers of media streams: the phone's camera as a webcam, its microphone, mirrored video and sound; and the
// bound on the phone's sound its sink takes. Each against a real node and store on a virtual clock.
#include "streams/streams.hpp"

#include "streams/stream_fixture.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/host.hpp"

namespace vellumtide::core::streams::test {
namespace {

using Lines = std::vector<std::string>;

std::vector<std::uint8_t> webcam_format(std::string codec, std::uint32_t width, std::uint32_t height,
                                        std::optional<std::string> camera = std::nullopt,
                                        std::optional<std::uint32_t> fps = std::nullopt) {
    return cbor_map([&](protocol::cbor::Writer& w) {
        w.map(3 + (camera ? 1 : 0) + (fps ? 1 : 0)).key("codec").text(codec).key("width").uint(width).key("height").uint(height);
        if (camera) w.key("camera").text(*camera);
        if (fps) w.key("fps").uint(*fps);
    });
}

std::vector<std::uint8_t> audio_format(std::string codec, std::uint32_t rate, std::optional<std::uint32_t> channels) {
    return cbor_map([&](protocol::cbor::Writer& w) {
        w.map(channels ? 3 : 2).key("codec").text(codec).key("rate").uint(rate);
        if (channels) w.key("channels").uint(*channels);
    });
}

std::vector<std::uint8_t> video_format(std::string codec, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t session = 0) {
    return protocol::VideoParams{std::move(codec), width, height, session}.encode();
}

// --- webcam ----------------------------------------------------------------------------------------

struct FirstPacketCase {
    std::string name;
    std::vector<std::uint8_t> first;  // empty: the stream ends before any packet
    std::string accepted;             // the sink's first line; empty when refused
    bool hevc = false;
};

std::ostream& operator<<(std::ostream& os, const FirstPacketCase& c) { return os << c.name; }

class WebcamFirstPacket : public StreamFixture, public ::testing::WithParamInterface<FirstPacketCase> {};

TEST_P(WebcamFirstPacket, DecidesTheFormatOrRefusesWithCode12) {
    const auto& c = GetParam();
    if (c.hevc) offer({"camera.virtual", "camera.virtual.hevc"});
    auto stream = run(&receive_webcam_stream, [&](const PhoneStream& s) {
        if (c.first.empty()) return;
        s.write_raw(c.first);
        s.write_raw(packet(2, 7, {1, 2, 3}));
    });
    if (c.accepted.empty()) {
        EXPECT_EQ(stream.from_pc->reset, 12u);
        EXPECT_EQ(stream.to_pc->stopped, 12u);
        EXPECT_TRUE(actions->webcam_log->lines().empty());
        EXPECT_TRUE(taken<event::WebcamStream>().empty());
    } else {
        EXPECT_EQ(actions->webcam_log->lines(), (Lines{c.accepted, "push key 7 3", "stop"}));
        EXPECT_EQ(stream.to_pc->stopped, 12u);
        EXPECT_FALSE(stream.from_pc->reset.has_value());
        EXPECT_TRUE(stream.from_pc->finished);
    }
}

const std::vector<FirstPacketCase> webcam_cases = {
    {"h264", packet(0, 0, webcam_format("h264", 1920, 1080)), "configure h264 1920x1080 back 30"},
    {"front_60", packet(0, 0, webcam_format("h264", 1280, 720, "front", 60)), "configure h264 1280x720 front 60"},
    {"side_8192", packet(0, 0, webcam_format("h264", 8192, 8192)), "configure h264 8192x8192 back 30"},
    {"width_8193", packet(0, 0, webcam_format("h264", 8193, 1080)), ""},
    {"height_0", packet(0, 0, webcam_format("h264", 1920, 0)), ""},
    {"fps_120", packet(0, 0, webcam_format("h264", 640, 480, "back", 120)), "configure h264 640x480 back 120"},
    {"fps_121", packet(0, 0, webcam_format("h264", 640, 480, "back", 121)), ""},
    {"fps_0", packet(0, 0, webcam_format("h264", 640, 480, "back", 0)), ""},
    {"camera_side", packet(0, 0, webcam_format("h264", 640, 480, "side")), ""},
    {"h265_without_hevc", packet(0, 0, webcam_format("h265", 1920, 1080)), ""},
    {"h265_with_hevc", packet(0, 0, webcam_format("h265", 1920, 1080)), "configure h265 1920x1080 back 30", true},
    {"av1", packet(0, 0, webcam_format("av1", 1920, 1080)), ""},
    {"upper_case", packet(0, 0, webcam_format("H264", 1920, 1080)), ""},
    {"frame_first", packet(1, 0, {9}), ""},
    {"nothing", {}, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, WebcamFirstPacket, ::testing::ValuesIn(webcam_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(StreamFixture, WebcamRefusedWithoutCapabilityToggleOrSink) {
    const auto script = [](const PhoneStream& s) { s.write_raw(packet(0, 0, webcam_format("h264", 640, 480))); };
    set_toggle("webcam", false);
    EXPECT_EQ(run(&receive_webcam_stream, script).from_pc->reset, 12u);
    set_toggle("webcam", true);
    actions->give_sinks = false;
    EXPECT_EQ(run(&receive_webcam_stream, script).from_pc->reset, 12u);
    actions->give_sinks = true;
    offer({});
    EXPECT_EQ(run(&receive_webcam_stream, script).from_pc->reset, 12u);
    EXPECT_TRUE(actions->webcam_log->lines().empty());
}

TEST_F(StreamFixture, WebcamStreamReconfiguresRecordsItsSessionAndEndsOnABadFormat) {
    (void)run(&receive_webcam_stream, [](const PhoneStream& s) {
        s.write_raw(packet(0, 0, webcam_format("h264", 1920, 1080)));
        s.write_raw(packet(1, 1, {1}));
        s.write_raw(packet(0, 2, webcam_format("h264", 1280, 720)));
        s.write_raw(packet(0, 3, webcam_format("vp9", 1280, 720)));
        s.write_raw(packet(1, 4, {1}));
    });
    EXPECT_EQ(actions->webcam_log->lines(),
              (Lines{"configure h264 1920x1080 back 30", "push 1 1", "configure h264 1280x720 back 30", "stop"}));
    const auto active = taken<event::WebcamStream>();
    ASSERT_EQ(active.size(), 2u);
    EXPECT_TRUE(active[0].active);
    EXPECT_FALSE(active[1].active);
    auto rows = node().store().timeline_page({});
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].title, "Phone webcam");
    EXPECT_EQ((*rows)[0].detail, "1920\u00d71080 \u00b7 30 fps");
    EXPECT_EQ((*rows)[0].target, "webcam");
    EXPECT_EQ((*rows)[0].duration_secs, 1u);
}

// --- microphone ------------------------------------------------------------------------------------

class MicFirstPacket : public StreamFixture, public ::testing::WithParamInterface<FirstPacketCase> {};

TEST_P(MicFirstPacket, AcceptsOnlyPlayablePcmWithCode13Otherwise) {
    const auto& c = GetParam();
    auto stream = run(&receive_mic_stream, [&](const PhoneStream& s) {
        if (c.first.empty()) return;
        s.write_raw(c.first);
        s.write_raw(packet(1, 5, {0, 0, 0, 0}));
    });
    if (c.accepted.empty()) {
        EXPECT_EQ(stream.from_pc->reset, 13u);
        EXPECT_EQ(stream.to_pc->stopped, 13u);
        EXPECT_TRUE(actions->mic_log->lines().empty());
    } else {
        EXPECT_EQ(actions->mic_log->lines(), (Lines{c.accepted, "push 5 4", "stop"}));
        EXPECT_EQ(stream.to_pc->stopped, 13u);
    }
}

const std::vector<FirstPacketCase> mic_cases = {
    {"rate_8000", packet(0, 0, audio_format("pcm_s16le", 8000, 1)), "format pcm_s16le 8000 1"},
    {"rate_96000", packet(0, 0, audio_format("pcm_s16le", 96000, 2)), "format pcm_s16le 96000 2"},
    {"rate_7999", packet(0, 0, audio_format("pcm_s16le", 7999, 1)), ""},
    {"rate_96001", packet(0, 0, audio_format("pcm_s16le", 96001, 1)), ""},
    {"channels_0", packet(0, 0, audio_format("pcm_s16le", 48000, 0)), ""},
    {"channels_3", packet(0, 0, audio_format("pcm_s16le", 48000, 3)), ""},
    {"channels_300", packet(0, 0, audio_format("pcm_s16le", 48000, 300)), ""},
    {"channels_missing", packet(0, 0, audio_format("pcm_s16le", 48000, std::nullopt)), ""},
    {"upper_case", packet(0, 0, audio_format("PCM_S16LE", 48000, 1)), ""},
    {"chunk_first", packet(1, 0, {0, 0}), ""},
    {"nothing", {}, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, MicFirstPacket, ::testing::ValuesIn(mic_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(StreamFixture, MicChunksGoToTheSinkAndNeverBecomeEvents) {
    (void)run(&receive_mic_stream, [](const PhoneStream& s) {
        s.write_raw(packet(0, 0, audio_format("pcm_s16le", 48000, 1)));
        for (std::uint64_t i = 0; i < 3000; ++i) s.write_raw(packet(i % 2 + 1, i, {0, 0}));
    });
    EXPECT_EQ(actions->mic_log->lines().size(), 3002u);
    std::size_t events_seen = 0, mic_events = 0;
    for (auto next = events->try_receive(); next; next = events->try_receive()) {
        ++events_seen;
        if (std::holds_alternative<event::PhoneMicStream>(*next)) ++mic_events;
    }
    EXPECT_EQ(mic_events, 2u);
    EXPECT_EQ(events_seen, 2u);
}

// The sink the node's sessions hand a phone's sound to.
TEST_F(StreamFixture, PhoneSoundIsBoundedPerPhoneOnTheNodesClock) {
    auto& sink = session::served(session_host(node()).features().phone_audio);
    const auto chunk = [&] { sink.push(session::PhoneAudio{{0, 0}, peer, 48000, 1}); };
    for (int i = 0; i < 150; ++i) chunk();
    const auto first = actions->take_sound();
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(first.front(), (session::PhoneAudio{{0, 0}, peer, 48000, 1}));
    clock.advance(std::chrono::milliseconds(100));
    for (int i = 0; i < 50; ++i) chunk();
    EXPECT_EQ(actions->take_sound().size(), 10u);
}

// --- mirrored video and sound ------------------------------------------------------------------------

TEST_F(StreamFixture, MirrorVideoFirstPacketTable) {
    struct Row {
        std::string name;
        std::vector<std::uint8_t> first;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"h264", packet(0, 0, video_format("h264", 1080, 2400)), true},
        {"h265", packet(0, 0, video_format("h265", 1080, 2400)), true},
        {"av1", packet(0, 0, video_format("av1", 8192, 8192)), true},
        {"vp9", packet(0, 0, video_format("vp9", 1080, 2400)), false},
        {"upper_case", packet(0, 0, video_format("H264", 1080, 2400)), false},
        {"width_8193", packet(0, 0, video_format("h264", 8193, 2400)), false},
        {"height_0", packet(0, 0, video_format("h264", 1080, 0)), false},
        {"frame_first", packet(2, 0, {1}), false},
        {"nothing", {}, false},
    };
    for (const auto& row : rows) {
        auto stream = run(&receive_mirror_video, [&](const PhoneStream& s) {
            if (!row.first.empty()) s.write_raw(row.first);
        });
        EXPECT_EQ(stream.from_pc->reset.has_value(), !row.accepted) << row.name;
        EXPECT_EQ(stream.to_pc->stopped, 11u) << row.name;
    }
    EXPECT_EQ(taken<event::MirrorSession>().size(), 6u);  // three accepted streams, started and ended
}

TEST_F(StreamFixture, MirrorVideoPacesAndEndsOnAnotherSessionsFormat) {
    ASSERT_TRUE(node().store().set_peer_caps(peer, std::set<std::string>{"mirror.pace"}, protocol::PowerLevel::Basic));
    auto stream = run(&receive_mirror_video, [](const PhoneStream& s) {
        s.write_raw(packet(0, 0, video_format("h264", 1080, 2400, 3)));
        s.write_raw(packet(2, 1, {1, 2}));
        s.write_raw(packet(1, 2, {3}));
        s.write_raw(packet(0, 3, video_format("h264", 720, 1600, 3)));
        s.write_raw(packet(0, 4, video_format("h264", 720, 1600, 0)));
        s.write_raw(packet(1, 5, {4}));
    });
    EXPECT_EQ(actions->mirror_log->lines(),
              (Lines{"format h264 1080x2400 s3", "frame key 1 2", "frame 2 1", "format h264 720x1600 s3", "ended"}));
    // One pace byte after set-up and one after each packet that reached the sink.
    EXPECT_EQ(stream.from_pc->data, std::deque<std::uint8_t>(4, 0x01));
    auto rows = node().store().timeline_page({});
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].title, "App window #3");
    EXPECT_EQ((*rows)[0].detail, "1080\u00d72400");
}

TEST_F(StreamFixture, MirrorSoundTakesAcceptedFormatsAndChunks) {
    auto stream = run(&receive_mirror_sound, [](const PhoneStream& s) {
        s.write_raw(packet(1, 1, {1, 2}));
        s.write_raw(packet(0, 2, audio_format("pcm_s16le", 48000, 2)));
        s.write_raw(packet(2, 3, {3, 4}));
        s.write_raw(packet(0, 4, audio_format("pcm_s16le", 7999, 2)));
        s.write_raw(packet(1, 5, {5}));
    });
    EXPECT_EQ(actions->mirror_log->lines(),
              (Lines{"chunk 1 2", "audio pcm_s16le 48000 2", "chunk 3 2", "audio ended"}));
    EXPECT_EQ(stream.to_pc->stopped, 11u);
    offer({"mirror.view"});
    auto refused = run(&receive_mirror_sound, [](const PhoneStream&) {});
    EXPECT_EQ(refused.from_pc->reset, 11u);
}

}  // namespace
}  // namespace vellumtide::core::streams::test
