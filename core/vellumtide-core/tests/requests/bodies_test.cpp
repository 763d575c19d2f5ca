#include "vellumtide/core/requests/bodies.hpp"

#include "vellumtide/core/catch_up/catch_up.hpp"
#include "vellumtide/core/requests/broadcasts.hpp"
#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/telephony/call_service.hpp"
#include "vellumtide/core/deck/deck_requests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vellumtide::core::requests {
namespace {

// Expected bytes were written by an independent encoder (shortest heads, keys in the listed order).

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

protocol::PcAudioState audio(bool playing, std::uint8_t volume, bool muted, std::optional<bool> mic_muted,
                             std::vector<protocol::PcAudioOutput> devices) {
    protocol::PcAudioState state;
    state.playing = playing;
    state.volume = volume;
    state.muted = muted;
    state.mic_muted = mic_muted;
    state.output_devices = std::move(devices);
    return state;
}

telephony::CallReport call_minimal() {
    telephony::CallReport call;
    call.id = "c1";
    call.state = "ringing";
    call.incoming = true;
    return call;
}

telephony::CallReport call_full() {
    telephony::CallReport call;
    call.id = "c1";
    call.state = "active";
    call.number = "+100";
    call.name = "Ann";
    call.photo = std::vector<std::uint8_t>{1, 2};
    call.since = 1'700'000'000'000;
    call.controls = telephony::CallControls{true, false, false, true};
    return call;
}

struct BodyCase {
    std::string name;
    std::function<protocol::Message()> build;
    std::string type;
    std::string body_hex;
};

class Bodies : public testing::TestWithParam<BodyCase> {};

TEST_P(Bodies, WritesTheTypeAndExactlyTheseBytesWithoutIds) {
    const auto& c = GetParam();
    const auto message = c.build();
    EXPECT_EQ(message.t, c.type);
    EXPECT_FALSE(message.id.has_value());
    EXPECT_FALSE(message.re.has_value());
    ASSERT_TRUE(message.b.has_value());
    EXPECT_EQ(hex(*message.b), c.body_hex);
}

const BodyCase body_cases[] = {
    {"StreamHeaderMirrorAudio", [] { return bodies::stream_header({"mirror", "audio", 1}); }, "stream",
     "a363737663666d6972726f72626f7065617564696f617601"},
    {"DeckLayoutNoPages", [] { return deck::deck_layout_message({}); }, "deck.layout",
     "a165706167657380"},
    {"DeckLayoutPageWithoutTiles", [] { return deck::deck_layout_message({deck::DeckLayoutPage{"p1", "Main", {}}}); }, "deck.layout",
     "a165706167657381a3626964627031646e616d65644d61696e6574696c657380"},
    {"DeckLayoutTile", [] { return deck::deck_layout_message({deck::DeckLayoutPage{"p1", "Main", {{"t1", "Mute", "mic", "#ff0000", "pc_audio"}}}}); }, "deck.layout",
     "a165706167657381a3626964627031646e616d65644d61696e6574696c657381a5626964627431656c6162656c644d7574656469636f6e636d696365636f6c6f726723666630303030646b696e646870635f617564696f"},
    {"DeckStateThreeEntries", [] { return deck::pc_audio_message(audio(true, 40, false, std::nullopt, {})); }, "deck.state",
     "a367706c6179696e67f566766f6c756d651828656d75746564f4"},
    {"DeckStateDevices", [] { return deck::pc_audio_message(audio(false, 100, true, false, {{"a", "Speakers", true}, {"b", "Headset", false}})); }, "deck.state",
     "a567706c6179696e67f466766f6c756d651864656d75746564f5696d69635f6d75746564f46e6f75747075745f6465766963657382a36269646161646e616d6568537065616b6572736a69735f64656661756c74f5a26269646162646e616d656748656164736574"},
    {"MediaWatchPlayerOnly", [] { return bodies::media_watch({"vlc", std::nullopt, std::nullopt}); }, "media.watch",
     "a166706c6179657263766c63"},
    {"MediaWatchWithFile", [] { return bodies::media_watch({"vlc", "Film", bodies::WatchFile{"film.mkv", 5'000'000'000, 90}}); }, "media.watch",
     "a366706c6179657263766c63657469746c656446696c6d6466696c65a3646e616d656866696c6d2e6d6b766473697a651b000000012a05f20068706f736974696f6e185a"},
    {"TaskNotifyRunning", [] { return bodies::task_notify({"build", "Build", true, 1500, std::nullopt}); }, "task.notify",
     "a4626964656275696c64657469746c65654275696c6466616374697665f56a656c61707365645f6d731905dc"},
    {"TaskNotifyEndedZero", [] { return bodies::task_notify({"build", "Build", false, 1500, 0}); }, "task.notify",
     "a5626964656275696c64657469746c65654275696c6466616374697665f46a656c61707365645f6d731905dc69657869745f636f646500"},
    {"TaskNotifyEndedNegative", [] { return bodies::task_notify({"build", "Build", false, 1500, -2}); }, "task.notify",
     "a5626964656275696c64657469746c65654275696c6466616374697665f46a656c61707365645f6d731905dc69657869745f636f646521"},
    {"HelloUpdateNothing", [] { return requests::hello_update_message(std::nullopt, std::nullopt, std::nullopt); }, "hello.update",
     "a0"},
    {"HelloUpdateCapsAndPower", [] { return requests::hello_update_message(std::vector<std::string>{"core.ping", "deck.actions"}, protocol::PowerLevel::Elevated, std::nullopt); }, "hello.update",
     "a264636170738269636f72652e70696e676c6465636b2e616374696f6e7365706f77657268656c657661746564"},
    {"NotifyActionWithReply", [] { return bodies::notify_action("k1", "reply", "on my way"); }, "notify.action",
     "a3636b6579626b3166616374696f6e657265706c79657265706c79696f6e206d7920776179"},
    {"NotifyActionPlain", [] { return bodies::notify_action("k1", "open", std::nullopt); }, "notify.action",
     "a2636b6579626b3166616374696f6e646f70656e"},
    {"StorageMkdir", [] { return bodies::storage_mkdir("/DCIM/new"); }, "storage.mkdir",
     "a16470617468692f4443494d2f6e6577"},
    {"StorageDelete", [] { return bodies::storage_delete("/DCIM/a.jpg", true); }, "storage.delete",
     "a264706174686b2f4443494d2f612e6a706769636f6e6669726d6564f5"},
    {"StorageRename", [] { return bodies::storage_rename("/a", "/b"); }, "storage.rename",
     "a26466726f6d622f6162746f622f62"},
    {"StorageWriteNoTime", [] { return bodies::storage_write({"u1", "/Download/x.bin", 300, std::nullopt}); }, "storage.write",
     "a362696462753164706174686f2f446f776e6c6f61642f782e62696e6473697a6519012c"},
    {"StorageWriteWithTime", [] { return bodies::storage_write({"u1", "/Download/x.bin", 300, -5}); }, "storage.write",
     "a462696462753164706174686f2f446f776e6c6f61642f782e62696e6473697a6519012c686d6f64696669656424"},
    {"MirrorStopSession", [] { return requests::session_message("mirror.stop", 3); }, "mirror.stop",
     "a16773657373696f6e03"},
    {"ToggleSwitch", [] { return requests::toggle_message("wifi", protocol::PhoneToggleValue{true}); }, "phone.toggle.set",
     "a262696464776966696576616c7565f5"},
    {"ToggleLevel", [] { return requests::toggle_message("volume", protocol::PhoneToggleValue{std::uint8_t{200}}); }, "phone.toggle.set",
     "a262696466766f6c756d656576616c756518c8"},
    {"ToggleMode", [] { return requests::toggle_message("ringer", protocol::PhoneToggleValue{std::string("vibrate")}); }, "phone.toggle.set",
     "a26269646672696e6765726576616c75656776696272617465"},
    {"ClipTextOnly", [] { return requests::clip_message("hello", std::nullopt, std::nullopt); }, "clip.set",
     "a164746578746568656c6c6f"},
    {"ClipAllForms", [] { return requests::clip_message("hello", "<b>hello</b>", R"({\rtf1 hello})"); }, "clip.set",
     "a364746578746568656c6c6f6468746d6c6c3c623e68656c6c6f3c2f623e637274666d7b5c727466312068656c6c6f7d"},
    {"CallStateMinimal", [] { return telephony::call_state(call_minimal()); }, "call.state",
     "a46269646263316573746174656772696e67696e6768696e636f6d696e67f5666d6973736564f4"},
    {"CallStateFull", [] { return telephony::call_state(call_full()); }, "call.state",
     "a96269646263316573746174656661637469766568696e636f6d696e67f4666e756d626572642b313030646e616d6563416e6e6570686f746f420102666d6973736564f46573696e63651b0000018bcfe5680068636f6e74726f6c73a4656d75746564f567737065616b6572f46468656c64f46863616e5f686f6c64f5"},
    {"BatteryTwoKeys", [] { return catch_up::battery_message({80, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}); }, "event.battery",
     "a2656c6576656c1850686368617267696e67f5"},
    {"BatteryAll", [] { return catch_up::battery_message({5, false, "usb", 300, 3, "5G", 2}); }, "event.battery",
     "a7656c6576656c05686368617267696e67f467706c7567676564637573626766756c6c5f696e19012c6963656c6c5f62617273036963656c6c5f7479706562354769776966695f6261727302"},
};
INSTANTIATE_TEST_SUITE_P(Cases, Bodies, testing::ValuesIn(body_cases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::core::requests
