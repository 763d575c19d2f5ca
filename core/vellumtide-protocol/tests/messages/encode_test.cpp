#include "vellumtide/protocol/messages/encode.hpp"

#include "cbor_diag.hpp"
#include "vellumtide/protocol/messages/decode.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vellumtide::protocol::messages {
namespace {

using test::diag;

// Every body this device writes must read back unchanged with the matching reader.
struct RoundTrip {
    std::string name;
    std::function<void()> run;
};

template <typename T, typename Decode>
RoundTrip round_trip(std::string name, T value, Decode decode) {
    return {std::move(name), [value, decode] {
        auto back = decode(encode_body(value));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, value);
    }};
}

class EncodeRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(EncodeRoundTrip, ReadsBackUnchanged) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Table, EncodeRoundTrip, testing::ValuesIn(std::vector<RoundTrip>{
    round_trip("FilesOffer",
               FilesOffer{"0123456789abcdef", {{"a.mp4", 10, std::string("x/y"), std::string(64, 'a')}},
                          {{5, std::string("intro")}, {9, std::nullopt}}, true, true},
               [](Body b) { return decode_files_offer(b); }),
    round_trip("StorageRename", StorageRenameRequest{"a/b", "a/c"}, [](Body b) { return decode_storage_rename(b); }),
    round_trip("ClipImage", ClipImageHeader{"image/png", 99}, [](Body b) { return decode_clip_image_header(b); }),
    round_trip("TaskNotify", TaskNotify{"build", "Build", false, 12, -1}, [](Body b) { return decode_task_notify(b); }),
    round_trip("PcAudioState", PcAudioState{{{"d1", "Speakers", true}}, true, false, true, 40},
               [](Body b) { return decode_pc_audio_state(b); }),
    round_trip("StorageWriteOffer", StorageWriteOffer{"w1", "Download/a", 5, -7},
               [](Body b) { return decode_storage_write_offer(b); }),
    round_trip("DialRequest", DialRequest{"123", std::string("sim1")}, [](Body b) { return decode_dial_request(b); }),
    round_trip("SimList", SimList{{{"1", "Work"}, {"2", ""}}, std::string("2")}, [](Body b) { return decode_sim_list(b); }),
    round_trip("PhotoRequest", PhotoRequest{"a", {"b", "c"}}, [](Body b) { return decode_photo_request(b); }),
    round_trip("UpdateHint", UpdateHint{"stable", "1.2.3"}, [](Body b) { return decode_update_hint(b); }),
    round_trip("MediaSession",
               MediaSession{"p", "Music", std::string("Song"), std::nullopt, std::string("Album"), {"play", "seek"}, 300u,
                            12u, std::string("k"), std::vector<std::uint8_t>{1, 2}, true},
               [](Body b) { return decode_media_session(b); }),
    round_trip("MediaWatch", MediaWatchRequest{"p", std::string("T"), MediaWatchFile{"a.mp4", 9}},
               [](Body b) { return decode_media_watch(b); }),
    round_trip("SmsSend", SmsSend{{"+1", "+2"}, "hi", {{"image/png", {1, 2, 3}}}}, [](Body b) { return decode_sms_send(b); }),
    round_trip("WakeInfo", PcWakeInfo{{"00:11:22:33:44:55"}, {"192.168.1.255"}}, [](Body b) { return decode_wake_info(b); }),
    round_trip("PhoneToggles", PhoneToggles{true, "vibrate", false, 30, 70, true, false},
               [](Body b) { return decode_phone_toggles(b); }),
    round_trip("WebcamStart", WebcamStart{"front", 1280, 720, 30, 4'000'000}, [](Body b) { return decode_webcam_start(b); }),
    round_trip("MirrorStart", MirrorStart{1920, 60, 8'000'000, 3, std::string("com.example.app"), std::nullopt, true, false, false, false},
               [](Body b) { return decode_mirror_start(b); }),
    round_trip("ElevatedUsb", ElevatedUsbRequest{"/data/app/app.vellumtide-1/base.apk", std::string(32, 'a'), {"pm grant app.vellumtide android.permission.X"}},
               [](Body b) { return decode_elevated_usb(b); }),
}), [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

TEST(EncodeBody, AbsentOptionalsAreLeftOutNotNull) {
    EXPECT_EQ(diag(encode_body(DialRequest{"123", std::nullopt})), R"({"number": "123"})");
    EXPECT_EQ(diag(encode_body(TaskNotify{"b", "B", true, 1, std::nullopt})),
              R"({"id": "b", "title": "B", "active": true, "elapsed_ms": 1})");
}

TEST(EncodeBody, ToggleValueIsTheBareValue) {
    for (const PhoneToggleValue& v : {PhoneToggleValue{true}, PhoneToggleValue{std::uint8_t{100}}, PhoneToggleValue{std::string("ring")}}) {
        const auto bytes = encode_body(v);
        cbor::Reader r(bytes);
        auto back = decode_toggle_value(r);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v);
    }
}

} // namespace
} // namespace vellumtide::protocol::messages
