#include "vellumtide/protocol/messages/notification.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vellumtide::protocol::messages {
namespace {

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

std::vector<std::uint8_t> bytes(std::size_t n) { return std::vector<std::uint8_t>(n, 1); }

Notification basic() {
    Notification n;
    n.key = "k1";
    n.app = "com.example.chat";
    n.app_name = "Chat";
    n.title = "Hello";
    n.when = 1000;
    return n;
}

NotificationConversation conversation(int messages) {
    NotificationConversation c;
    c.title = "Team";
    for (int i = 1; i <= messages; ++i) {
        c.messages.push_back({"Ann", "message " + std::to_string(i), i, false, std::nullopt});
    }
    return c;
}

struct NotificationCase {
    std::string name;
    std::function<void(Notification&)> change;
    std::function<void(const std::optional<Notification>&)> check;
};

auto refused = [](const std::optional<Notification>& n) { EXPECT_FALSE(n.has_value()); };
auto accepted = [](const std::optional<Notification>& n) { EXPECT_TRUE(n.has_value()); };

class SanitizeNotification : public testing::TestWithParam<NotificationCase> {};

TEST_P(SanitizeNotification, Result) {
    Notification n = basic();
    GetParam().change(n);
    GetParam().check(sanitize_notification(n));
}

INSTANTIATE_TEST_SUITE_P(Table, SanitizeNotification, testing::ValuesIn(std::vector<NotificationCase>{
    {"Key256", [](Notification& n) { n.key = std::string(256, 'k'); }, accepted},
    {"Key255", [](Notification& n) { n.key = std::string(255, 'k'); }, accepted},
    {"Key257", [](Notification& n) { n.key = std::string(257, 'k'); }, refused},
    {"KeyEmpty", [](Notification& n) { n.key.clear(); }, refused},
    {"BlankTitleAndText", [](Notification& n) { n.title = "   "; n.text = " "; }, refused},
    {"OnlyLiveAndActions",
     [](Notification& n) { n.title.reset(); n.live = NotificationLive{}; n.live->indeterminate = true;
                           n.actions = {{"a", "Open", false}}; }, refused},
    {"FilledFromConversation",
     [](Notification& n) { n.title.reset(); n.conversation = conversation(3); },
     [](const std::optional<Notification>& n) {
         ASSERT_TRUE(n);
         EXPECT_EQ(n->title, "Team");
         EXPECT_EQ(n->text, "message 3");
     }},
    {"BlankConversationRemovedThenRefused",
     [](Notification& n) { n.title.reset(); n.conversation = conversation(2);
                           for (auto& m : n.conversation->messages) m.text = "  "; }, refused},
    {"TextWithoutTitleOrConversationKeepsNoTitle",
     [](Notification& n) { n.title.reset(); n.text = "Call me"; },
     [](const std::optional<Notification>& n) {
         ASSERT_TRUE(n);
         EXPECT_FALSE(n->title);
         EXPECT_EQ(n->text, "Call me");
     }},
    {"BlankTitleTextAndRemovedConversationKeepsNoTitle",
     [](Notification& n) { n.title = "  "; n.text = "Call me"; n.conversation = conversation(1);
                           n.conversation->messages[0].text = " "; },
     [](const std::optional<Notification>& n) {
         ASSERT_TRUE(n);
         EXPECT_FALSE(n->title);
         EXPECT_FALSE(n->conversation);
         EXPECT_EQ(n->text, "Call me");
     }},
    {"BlankConversationRemovedTitleKept",
     [](Notification& n) { n.conversation = conversation(1); n.conversation->messages[0].text = ""; },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_FALSE(n->conversation); }},
    {"Title257Keeps256", [](Notification& n) { n.title = std::string(257, 't'); },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_EQ(n->title, std::string(256, 't')); }},
    {"Text4097Keeps4096", [](Notification& n) { n.text = std::string(4097, 't'); },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_EQ(n->text, std::string(4096, 't')); }},
    {"AppCutNotTrimmed", [](Notification& n) { n.app = " " + std::string(300, 'a'); n.app_name = ""; },
     [](const std::optional<Notification>& n) {
         ASSERT_TRUE(n);
         EXPECT_EQ(n->app, " " + std::string(255, 'a'));
         EXPECT_EQ(n->app_name, "");
     }},
    {"SevenActionsSecondEmptyId",
     [](Notification& n) { for (int i = 1; i <= 7; ++i) n.actions.push_back({i == 2 ? "" : "a" + std::to_string(i), "Do", false}); },
     [](const std::optional<Notification>& n) {
         ASSERT_TRUE(n);
         std::vector<std::string> ids;
         for (const auto& a : n->actions) ids.push_back(a.id);
         EXPECT_EQ(ids, (std::vector<std::string>{"a1", "a3", "a4", "a5", "a6"}));
     }},
    {"ActionTitleCut", [](Notification& n) { n.actions = {{"a", std::string(70, 'x'), true}}; },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_EQ(n->actions[0].title, std::string(64, 'x')); }},
    {"ActionBlankTitle", [](Notification& n) { n.actions = {{"a", "  ", true}}; },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_TRUE(n->actions.empty()); }},
    {"ActionId64", [](Notification& n) { n.actions = {{std::string(64, 'i'), "Do", false}}; },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_EQ(n->actions.size(), 1u); }},
    {"ActionId65", [](Notification& n) { n.actions = {{std::string(65, 'i'), "Do", false}}; },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_TRUE(n->actions.empty()); }},
    {"Icon65536", [](Notification& n) { n.icon = bytes(65'536); },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_TRUE(n->icon); }},
    {"Icon65537", [](Notification& n) { n.icon = bytes(65'537); },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_FALSE(n->icon); }},
    {"IconEmpty", [](Notification& n) { n.icon = bytes(0); },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_FALSE(n->icon); }},
    {"Image163840", [](Notification& n) { n.image = bytes(163'840); },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_TRUE(n->image); }},
    {"Image163841", [](Notification& n) { n.image = bytes(163'841); },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_FALSE(n->image); }},
    {"LiveVersion2Removed", [](Notification& n) { n.live = NotificationLive{}; n.live->v = 2; n.live->chip = "x"; },
     [](const std::optional<Notification>& n) { ASSERT_TRUE(n); EXPECT_FALSE(n->live); }},
}), case_name<NotificationCase>);

// --- conversations --------------------------------------------------------------------------

TEST(SanitizeConversation, KeepsLast25AndDropsSelfSender) {
    NotificationConversation c = conversation(30);
    c.messages.back().self_sent = true;
    auto clean = sanitize_conversation(c);
    ASSERT_TRUE(clean);
    ASSERT_EQ(clean->messages.size(), 25u);
    EXPECT_EQ(clean->messages.front().text, "message 6");
    EXPECT_EQ(clean->messages.back().text, "message 30");
    EXPECT_FALSE(clean->messages.back().sender);
    EXPECT_EQ(clean->messages.front().sender, "Ann");
}

struct ConversationCase {
    std::string name;
    std::function<void(NotificationConversation&)> change;
    std::function<void(const std::optional<NotificationConversation>&)> check;
};

class SanitizeConversationTable : public testing::TestWithParam<ConversationCase> {};

TEST_P(SanitizeConversationTable, Result) {
    NotificationConversation c = conversation(1);
    GetParam().change(c);
    GetParam().check(sanitize_conversation(c));
}

INSTANTIATE_TEST_SUITE_P(Table, SanitizeConversationTable, testing::ValuesIn(std::vector<ConversationCase>{
    {"Version2", [](NotificationConversation& c) { c.v = 2; },
     [](const std::optional<NotificationConversation>& c) { EXPECT_FALSE(c); }},
    {"BlankTitle", [](NotificationConversation& c) { c.title = " "; },
     [](const std::optional<NotificationConversation>& c) { EXPECT_FALSE(c); }},
    {"NoMessages", [](NotificationConversation& c) { c.messages.clear(); },
     [](const std::optional<NotificationConversation>& c) { EXPECT_FALSE(c); }},
    {"Avatar16384", [](NotificationConversation& c) { c.avatar = bytes(16'384); c.messages[0].avatar = bytes(16'384); },
     [](const std::optional<NotificationConversation>& c) { ASSERT_TRUE(c); EXPECT_TRUE(c->avatar); EXPECT_TRUE(c->messages[0].avatar); }},
    {"Avatar16385", [](NotificationConversation& c) { c.avatar = bytes(16'385); c.messages[0].avatar = bytes(16'385); },
     [](const std::optional<NotificationConversation>& c) { ASSERT_TRUE(c); EXPECT_FALSE(c->avatar); EXPECT_FALSE(c->messages[0].avatar); }},
    {"Sender129Keeps128", [](NotificationConversation& c) { c.messages[0].sender = std::string(129, 's'); },
     [](const std::optional<NotificationConversation>& c) { ASSERT_TRUE(c); EXPECT_EQ(c->messages[0].sender, std::string(128, 's')); }},
    {"Text4097Keeps4096", [](NotificationConversation& c) { c.messages[0].text = std::string(4097, 't'); },
     [](const std::optional<NotificationConversation>& c) { ASSERT_TRUE(c); EXPECT_EQ(c->messages[0].text.size(), 4096u); }},
}), case_name<ConversationCase>);

// --- live parts -----------------------------------------------------------------------------

struct LiveCase {
    std::string name;
    std::function<void(NotificationLive&)> change;
    std::function<void(const std::optional<NotificationLive>&)> check;
};

class SanitizeLive : public testing::TestWithParam<LiveCase> {};

TEST_P(SanitizeLive, Result) {
    NotificationLive live;
    GetParam().change(live);
    GetParam().check(sanitize_live(live));
}

INSTANTIATE_TEST_SUITE_P(Table, SanitizeLive, testing::ValuesIn(std::vector<LiveCase>{
    {"ProgressClampedToMax", [](NotificationLive& l) { l.max = 100; l.progress = 150; },
     [](const std::optional<NotificationLive>& l) { ASSERT_TRUE(l); EXPECT_EQ(l->progress, 100u); }},
    {"ProgressDefaultsToZero", [](NotificationLive& l) { l.max = 100; },
     [](const std::optional<NotificationLive>& l) { ASSERT_TRUE(l); EXPECT_EQ(l->progress, 0u); }},
    {"SegmentsGiveMax", [](NotificationLive& l) { l.segments = {{30, std::nullopt}, {0, 5u}, {70, 7u}}; },
     [](const std::optional<NotificationLive>& l) {
         ASSERT_TRUE(l);
         EXPECT_EQ(l->segments.size(), 2u);
         EXPECT_EQ(l->max, 100u);
         EXPECT_EQ(l->segments[1].color, 7u);
     }},
    {"SegmentSumSaturates", [](NotificationLive& l) { l.segments = {{0xFFFF'FFFFu, {}}, {5, {}}}; },
     [](const std::optional<NotificationLive>& l) { ASSERT_TRUE(l); EXPECT_EQ(l->max, 0xFFFF'FFFFu); }},
    {"MaxZeroNoSegments", [](NotificationLive& l) { l.max = 0; l.progress = 5; l.points = {{1, {}}}; l.chip = "x"; },
     [](const std::optional<NotificationLive>& l) {
         ASSERT_TRUE(l);
         EXPECT_FALSE(l->max);
         EXPECT_FALSE(l->progress);
         EXPECT_TRUE(l->points.empty());
     }},
    {"IndeterminateKept", [](NotificationLive& l) { l.indeterminate = true; l.max = 10; l.progress = 5;
                                                    l.segments = {{3, {}}}; l.points = {{1, {}}}; },
     [](const std::optional<NotificationLive>& l) {
         ASSERT_TRUE(l);
         EXPECT_FALSE(l->max);
         EXPECT_FALSE(l->progress);
         EXPECT_TRUE(l->segments.empty());
         EXPECT_TRUE(l->points.empty());
     }},
    {"OnlyCountdownRemoved", [](NotificationLive& l) { l.countdown = true; },
     [](const std::optional<NotificationLive>& l) { EXPECT_FALSE(l); }},
    {"ChronometerKeepsCountdown", [](NotificationLive& l) { l.chronometer = true; l.countdown = true; },
     [](const std::optional<NotificationLive>& l) { ASSERT_TRUE(l); EXPECT_TRUE(l->countdown); }},
    {"TwentyPointsMax10", [](NotificationLive& l) { l.max = 10; for (std::uint32_t i = 0; i < 20; ++i) l.points.push_back({i, {}}); },
     [](const std::optional<NotificationLive>& l) {
         ASSERT_TRUE(l);
         ASSERT_EQ(l->points.size(), 11u);
         EXPECT_EQ(l->points.back().position, 10u);
     }},
    {"SeventeenSegmentsKeep16", [](NotificationLive& l) { for (int i = 0; i < 17; ++i) l.segments.push_back({1, {}}); },
     [](const std::optional<NotificationLive>& l) { ASSERT_TRUE(l); EXPECT_EQ(l->segments.size(), 16u); EXPECT_EQ(l->max, 16u); }},
    {"ChipCleaned", [](NotificationLive& l) { l.chip = " \x01" + std::string(40, 'c'); },
     [](const std::optional<NotificationLive>& l) { ASSERT_TRUE(l); EXPECT_EQ(l->chip, std::string(32, 'c')); }},
    {"ChipBlankRemovesPart", [](NotificationLive& l) { l.chip = "\n \t"; },
     [](const std::optional<NotificationLive>& l) { EXPECT_FALSE(l); }},
    {"Version2", [](NotificationLive& l) { l.v = 2; l.chronometer = true; },
     [](const std::optional<NotificationLive>& l) { EXPECT_FALSE(l); }},
}), case_name<LiveCase>);

} // namespace
} // namespace vellumtide::protocol::messages
