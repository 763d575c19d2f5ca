#include "vellumtide/protocol/messages/media_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vellumtide::protocol::messages {
namespace {

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

std::vector<std::uint8_t> bytes(std::size_t n) { return std::vector<std::uint8_t>(n, 0x5A); }

// --- media sessions -------------------------------------------------------------------------

MediaSession player() {
    MediaSession s;
    s.id = "player-1";
    s.app = "Music";
    s.title = "Song";
    return s;
}

struct SessionCase {
    std::string name;
    std::function<void(MediaSession&)> change;
    std::function<void(const std::optional<MediaSession>&)> check;
};

class MediaSessionSanitize : public testing::TestWithParam<SessionCase> {};

TEST_P(MediaSessionSanitize, Result) {
    MediaSession s = player();
    GetParam().change(s);
    GetParam().check(sanitize_media_session(s));
}

auto kept = [](const std::optional<MediaSession>& s) { EXPECT_TRUE(s.has_value()); };
auto dropped = [](const std::optional<MediaSession>& s) { EXPECT_FALSE(s.has_value()); };

INSTANTIATE_TEST_SUITE_P(Table, MediaSessionSanitize, testing::ValuesIn(std::vector<SessionCase>{
    {"Id256AppOnly", [](MediaSession& s) { s.id = std::string(256, 'i'); s.title.reset(); }, kept},
    {"Id257", [](MediaSession& s) { s.id = std::string(257, 'i'); }, dropped},
    {"IdEmpty", [](MediaSession& s) { s.id.clear(); }, dropped},
    {"NoTitleBlankApp", [](MediaSession& s) { s.title.reset(); s.app = "   "; }, dropped},
    {"BlankTitleGoodApp", [](MediaSession& s) { s.title = "  "; },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_FALSE(s->title); }},
    {"App257Keeps256", [](MediaSession& s) { s.app = std::string(257, 'a'); },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_EQ(s->app, std::string(256, 'a')); }},
    {"Title257Keeps256", [](MediaSession& s) { s.artist = std::string(257, 't'); },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_EQ(s->artist, std::string(256, 't')); }},
    {"ActionsFiltered", [](MediaSession& s) { s.actions = {"play", "pause", "play", "Seek", "stop", "seek"}; },
     [](const std::optional<MediaSession>& s) {
         ASSERT_TRUE(s);
         EXPECT_EQ(s->actions, (std::vector<std::string>{"play", "pause", "seek"}));
     }},
    {"PositionBeyondDuration", [](MediaSession& s) { s.position = 500; s.duration = 300; },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_EQ(s->position, 300u); }},
    {"PositionWithoutDuration", [](MediaSession& s) { s.position = 500; },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_EQ(s->position, 500u); }},
    {"ArtWithoutKey", [](MediaSession& s) { s.art = bytes(10); },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_FALSE(s->art); }},
    {"ArtKey64", [](MediaSession& s) { s.art_key = std::string(64, 'k'); s.art = bytes(10); },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_TRUE(s->art_key); EXPECT_TRUE(s->art); }},
    {"ArtKey65", [](MediaSession& s) { s.art_key = std::string(65, 'k'); s.art = bytes(10); },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_FALSE(s->art_key); EXPECT_FALSE(s->art); }},
    {"ArtKeyEmpty", [](MediaSession& s) { s.art_key = ""; s.art = bytes(10); },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_FALSE(s->art_key); EXPECT_FALSE(s->art); }},
    {"Art262144", [](MediaSession& s) { s.art_key = "k"; s.art = bytes(262'144); },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_TRUE(s->art); }},
    {"Art262145", [](MediaSession& s) { s.art_key = "k"; s.art = bytes(262'145); },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_FALSE(s->art); EXPECT_TRUE(s->art_key); }},
    {"ArtEmpty", [](MediaSession& s) { s.art_key = "k"; s.art = bytes(0); },
     [](const std::optional<MediaSession>& s) { ASSERT_TRUE(s); EXPECT_FALSE(s->art); }},
}), case_name<SessionCase>);

// --- media watch requests -------------------------------------------------------------------

struct WatchCase {
    std::string name;
    MediaWatchRequest request;
    bool accepted;
};

class MediaWatch : public testing::TestWithParam<WatchCase> {};

TEST_P(MediaWatch, Check) { EXPECT_EQ(is_valid_media_request(GetParam().request), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, MediaWatch, testing::ValuesIn(std::vector<WatchCase>{
    {"NoFile", {"p", std::nullopt, std::nullopt}, true},
    {"PlayerEmpty", {"", std::nullopt, std::nullopt}, false},
    {"Player256", {std::string(256, 'p'), std::nullopt, std::nullopt}, true},
    {"Player257", {std::string(257, 'p'), std::nullopt, std::nullopt}, false},
    {"Title256Chars", {"p", std::string(256, 'x'), std::nullopt}, true},
    {"Title256TwoByteChars", {"p", [] { std::string t; for (int i = 0; i < 256; ++i) t += "\u00e9"; return t; }(),
                              std::nullopt}, true},
    {"Title257Chars", {"p", std::string(257, 'x'), std::nullopt}, false},
    {"EmptyTitle", {"p", std::string(), std::nullopt}, true},
    {"FileSizeZero", {"p", std::nullopt, MediaWatchFile{"a.mp4", 0}}, false},
    {"FileSlash", {"p", std::nullopt, MediaWatchFile{"a/b.mp4", 10}}, false},
    {"FileGood", {"p", std::nullopt, MediaWatchFile{"a.mp4", 10}}, true},
    {"FileName255Bytes", {"p", std::nullopt, MediaWatchFile{std::string(255, 'f'), 10}}, true},
    {"FileName256Bytes", {"p", std::nullopt, MediaWatchFile{std::string(256, 'f'), 10}}, false},
}), case_name<WatchCase>);

// --- phone status ---------------------------------------------------------------------------

struct StatusCase {
    std::string name;
    std::function<void(PhoneStatus&)> change;
    std::function<void(const PhoneStatus&)> check;
};

class PhoneStatusSanitize : public testing::TestWithParam<StatusCase> {};

TEST_P(PhoneStatusSanitize, Result) {
    PhoneStatus s;
    s.level = 50;
    GetParam().change(s);
    GetParam().check(sanitize_phone_status(s));
}

INSTANTIATE_TEST_SUITE_P(Table, PhoneStatusSanitize, testing::ValuesIn(std::vector<StatusCase>{
    {"Level150", [](PhoneStatus& s) { s.level = 150; }, [](const PhoneStatus& s) { EXPECT_EQ(s.level, 100); }},
    {"Level100", [](PhoneStatus& s) { s.level = 100; }, [](const PhoneStatus& s) { EXPECT_EQ(s.level, 100); }},
    {"Level101", [](PhoneStatus& s) { s.level = 101; }, [](const PhoneStatus& s) { EXPECT_EQ(s.level, 100); }},
    {"FullInNotCharging", [](PhoneStatus& s) { s.full_in = 90; }, [](const PhoneStatus& s) { EXPECT_FALSE(s.full_in); }},
    {"FullIn1440", [](PhoneStatus& s) { s.charging = true; s.full_in = 1440; },
     [](const PhoneStatus& s) { EXPECT_EQ(s.full_in, 1440); }},
    {"FullIn1441", [](PhoneStatus& s) { s.charging = true; s.full_in = 1441; },
     [](const PhoneStatus& s) { EXPECT_FALSE(s.full_in); }},
    {"FullIn0", [](PhoneStatus& s) { s.charging = true; s.full_in = 0; },
     [](const PhoneStatus& s) { EXPECT_FALSE(s.full_in); }},
    {"FullIn1", [](PhoneStatus& s) { s.charging = true; s.full_in = 1; },
     [](const PhoneStatus& s) { EXPECT_EQ(s.full_in, 1); }},
    {"CellBars5", [](PhoneStatus& s) { s.cell_bars = 5; }, [](const PhoneStatus& s) { EXPECT_EQ(s.cell_bars, 4); }},
    {"CellBars4", [](PhoneStatus& s) { s.cell_bars = 4; }, [](const PhoneStatus& s) { EXPECT_EQ(s.cell_bars, 4); }},
    {"WifiBars255", [](PhoneStatus& s) { s.wifi_bars = 255; }, [](const PhoneStatus& s) { EXPECT_EQ(s.wifi_bars, 4); }},
    {"PluggedUpper", [](PhoneStatus& s) { s.plugged = "USB"; }, [](const PhoneStatus& s) { EXPECT_FALSE(s.plugged); }},
    {"PluggedWireless", [](PhoneStatus& s) { s.plugged = "wireless"; },
     [](const PhoneStatus& s) { EXPECT_EQ(s.plugged, "wireless"); }},
    {"CellTypeLineBreak", [](PhoneStatus& s) { s.cell_type = "LTE\n"; },
     [](const PhoneStatus& s) { EXPECT_EQ(s.cell_type, "LTE"); }},
    {"CellType9Keeps8", [](PhoneStatus& s) { s.cell_type = "123456789"; },
     [](const PhoneStatus& s) { EXPECT_EQ(s.cell_type, "12345678"); }},
    {"CellTypeOnlyControls", [](PhoneStatus& s) { s.cell_type = "\r\n"; },
     [](const PhoneStatus& s) { EXPECT_FALSE(s.cell_type); }},
}), case_name<StatusCase>);

// --- call state -----------------------------------------------------------------------------

struct CallCase {
    std::string name;
    CallState state;
    bool accepted;
};

class CallStateCheck : public testing::TestWithParam<CallCase> {};

TEST_P(CallStateCheck, Check) { EXPECT_EQ(is_valid_call_state(GetParam().state), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, CallStateCheck, testing::ValuesIn(std::vector<CallCase>{
    {"Ringing", {"c1", "ringing", "123", "Ann", std::nullopt, true, false, std::nullopt, std::nullopt}, true},
    {"Ended", {"c1", "ended", std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt, std::nullopt}, true},
    {"Capital", {"c1", "Active", std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt, std::nullopt}, false},
    {"FourthWord", {"c1", "held", std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt, std::nullopt}, false},
    {"EmptyNumber", {"c1", "active", std::string(), std::nullopt, std::nullopt, true, false, std::nullopt, std::nullopt}, true},
    {"IdEmpty", {"", "active", std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt, std::nullopt}, false},
    {"Id64", {std::string(64, 'c'), "active", std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt, std::nullopt}, true},
    {"Id65", {std::string(65, 'c'), "active", std::nullopt, std::nullopt, std::nullopt, true, false, std::nullopt, std::nullopt}, false},
    {"Name256", {"c1", "active", std::nullopt, std::string(256, 'n'), std::nullopt, true, false, std::nullopt, std::nullopt}, true},
    {"Name257", {"c1", "active", std::nullopt, std::string(257, 'n'), std::nullopt, true, false, std::nullopt, std::nullopt}, false},
    {"Number257", {"c1", "active", std::string(257, '1'), std::nullopt, std::nullopt, true, false, std::nullopt, std::nullopt}, false},
    {"Photo65536", {"c1", "active", std::nullopt, std::nullopt, bytes(65'536), true, false, std::nullopt, std::nullopt}, true},
    {"Photo65537", {"c1", "active", std::nullopt, std::nullopt, bytes(65'537), true, false, std::nullopt, std::nullopt}, false},
}), case_name<CallCase>);

// --- text messages --------------------------------------------------------------------------

SmsSend sms(std::size_t recipients, std::string body = "hi") {
    SmsSend s;
    for (std::size_t i = 0; i < recipients; ++i) {
        s.to.push_back("+1555000" + std::to_string(i));
    }
    s.body = std::move(body);
    return s;
}

struct SmsCase {
    std::string name;
    std::function<SmsSend()> make;
    bool accepted;
};

class SmsSendCheck : public testing::TestWithParam<SmsCase> {};

TEST_P(SmsSendCheck, Check) { EXPECT_EQ(is_valid_sms_send(GetParam().make()), GetParam().accepted); }

INSTANTIATE_TEST_SUITE_P(Table, SmsSendCheck, testing::ValuesIn(std::vector<SmsCase>{
    {"Recipients20", [] { return sms(20); }, true},
    {"Recipients21", [] { return sms(21); }, false},
    {"NoRecipients", [] { return sms(0); }, false},
    {"RecipientSpaces", [] { auto s = sms(1); s.to[0] = "   "; return s; }, false},
    {"Recipient64Trimmed", [] { auto s = sms(1); s.to[0] = " " + std::string(64, '1') + " "; return s; }, true},
    {"Recipient65", [] { auto s = sms(1); s.to[0] = std::string(65, '1'); return s; }, false},
    {"EmptyBodyWithAttachment", [] { auto s = sms(1, ""); s.attachments.push_back({"image/png", bytes(10)}); return s; }, true},
    {"EmptyBodyNoAttachment", [] { return sms(1, ""); }, false},
    {"BlankBodyNoAttachment", [] { return sms(1, " \n "); }, false},
    {"Body8192", [] { return sms(1, std::string(8192, 'b')); }, true},
    {"Body8193", [] { return sms(1, std::string(8193, 'b')); }, false},
    {"TwoAttachments", [] { auto s = sms(1); s.attachments = {{"image/png", bytes(1)}, {"image/png", bytes(1)}}; return s; }, false},
    {"AttachmentUpperType", [] { auto s = sms(1); s.attachments.push_back({"IMAGE/JPEG", bytes(1)}); return s; }, false},
    {"Attachment921600", [] { auto s = sms(1); s.attachments.push_back({"audio/3gpp", bytes(921'600)}); return s; }, true},
    {"Attachment921601", [] { auto s = sms(1); s.attachments.push_back({"audio/3gpp", bytes(921'601)}); return s; }, false},
    {"AttachmentEmpty", [] { auto s = sms(1); s.attachments.push_back({"image/gif", bytes(0)}); return s; }, false},
}), case_name<SmsCase>);

} // namespace
} // namespace vellumtide::protocol::messages
