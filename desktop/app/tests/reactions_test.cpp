#include "reactions.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <thread>

namespace vellumtide::desktop::reactions {
namespace {

namespace ev = core::node::event;
using platform::windows::ToastRequest;

protocol::DeviceId id(std::uint8_t n) {
    protocol::DeviceId::Bytes b{};
    b.fill(n);
    return protocol::DeviceId(b);
}
const protocol::DeviceId phone = id(1);
const protocol::DeviceId other = id(2);

class NoNode final : public core_host::NodeReader {
public:
    std::expected<std::vector<state::PairedDevice>, std::string> paired_devices() override { return {}; }
    std::optional<core::node::FeatureMap> peer_capabilities(const protocol::DeviceId&) override { return {}; }
    std::optional<protocol::PhoneToggles> phone_status(const protocol::DeviceId&) override { return {}; }
    std::expected<std::vector<core::store::QueuedSendInfo>, std::string> send_queue_items() override { return {}; }
};

/// A core host without a node whose state knows "Aster", the reactions on it, and stand-ins that record.
class ReactionsTest : public testing::Test {
protected:
    void SetUp() override {
        auto host = core_host::CoreHost::create(dir.path());
        ASSERT_TRUE(host.has_value());
        m_host = std::move(*host);
        protocol::DeviceInfo info;
        info.name = "Aster";
        m_host->shared().state.reset({state::PairedDevice{core::node::LinkOffline{}, info, phone, 1, true}});
        Facilities f;
        f.toasts = &toasts;
        f.in_app_toast = [this](std::string text) { notices.push_back(std::move(text)); };
        f.in_app_private_toast = [this](std::string text) { notices.push_back("(private) " + std::move(text)); };
        f.in_app_toast_with_action = [this](std::string text, std::string label) {
            notices.push_back(text + " [" + label + "]");
        };
        f.clip_suggestion = [this] { return suggestion; };
        f.automation = [this](std::string_view t) { triggers.emplace_back(t); };
        f.pause_media = [this](bool pause) { media.push_back(pause ? "pause" : "resume"); };
        f.cache_images_dir = dir.path() / "cache" / "images";
        f.call_tables = &tables;
        f.settings = [this] {
            if (m_settings_hook) m_settings_hook();
            return settings;
        };
        m_stages = add_stages(*m_host, std::move(f));
    }

    void send(const core::node::NodeEvent& event) { m_host->process(event, m_reader); }
    [[nodiscard]] std::vector<ToastRequest> sent_of(std::string_view group) const {
        std::vector<ToastRequest> out;
        for (auto& t : toasts.sent()) {
            if (t.group == group) out.push_back(t);
        }
        return out;
    }

    TempDir dir;
    platform::windows::Toasts toasts;
    calls::CallTables tables;
    std::vector<std::string> notices;
    std::vector<std::string> triggers;
    std::vector<std::string> media;
    std::optional<ClipSuggestion> suggestion;
    ReactionSettings settings;
    std::function<void()> m_settings_hook;  // runs inside each settings read
    std::unique_ptr<core_host::CoreHost> m_host;
    Stages m_stages;
    NoNode m_reader;
};

ev::PhoneBattery battery(std::uint8_t level, bool charging) {
    ev::PhoneBattery b;
    b.level = level;
    b.charging = charging;
    b.peer = phone;
    return b;
}

TEST_F(ReactionsTest, BatteryLowNoticeOnceBelowFifteenUntilRearmedAtTwentyFive) {
    struct Step {
        std::uint8_t level;
        std::size_t notices_after;
    };
    const Step steps[] = {{16, 0}, {15, 1}, {10, 1}, {24, 1}, {25, 1}, {15, 2}};
    for (const auto& step : steps) {
        send(battery(step.level, false));
        EXPECT_EQ(sent_of("battery").size(), step.notices_after) << "after " << int(step.level) << "%";
    }
    const auto last = sent_of("battery").back();
    EXPECT_EQ(last.title, "Aster's battery is low");
    EXPECT_EQ(last.body, "15% left. Charge it soon.");
    EXPECT_EQ(last.key, phone.to_string());
    EXPECT_EQ(toasts.shown().size(), 1u) << "a later notice of the same phone replaces the earlier one";
}

TEST_F(ReactionsTest, BatteryChargedNoticeAtTheThresholdButNotOnTheFirstReport) {
    settings.battery_full_threshold = 80;
    send(battery(85, true));
    EXPECT_TRUE(sent_of("battery").empty()) << "first report since start";
    send(battery(50, false));
    send(battery(79, true));
    EXPECT_TRUE(sent_of("battery").empty());
    send(battery(80, true));
    ASSERT_EQ(sent_of("battery").size(), 1u);
    EXPECT_EQ(sent_of("battery")[0].title, "Aster has reached 80% charge");
    EXPECT_EQ(sent_of("battery")[0].body, "You can unplug it.");
    send(battery(85, true));
    EXPECT_EQ(sent_of("battery").size(), 1u) << "nothing more until unplugged";
    send(battery(60, false));
    settings.battery_full_threshold = 30;  // clamped to 50
    send(battery(100, true));
    ASSERT_EQ(sent_of("battery").size(), 2u);
    EXPECT_EQ(sent_of("battery")[1].title, "Aster is fully charged");
}

TEST_F(ReactionsTest, BatteryMemoryFollowsWithAlertsOffSoNoStaleNoticeLater) {
    settings.battery_alerts = false;
    send(battery(30, false));
    send(battery(14, false));
    settings.battery_alerts = true;
    send(battery(12, false));
    EXPECT_TRUE(sent_of("battery").empty());
    EXPECT_EQ(triggers, (std::vector<std::string>{"battery_low"})) << "fires once when crossing below 21";
}

// One phone's call reports in order, and what the toasts, the in-app notices, the card's call and PC media show
// after the last of them.
struct CallCase {
    const char* name;
    std::vector<protocol::CallState> reports;
    std::vector<std::string> toasts;  // "key | title | body | buttons" of what is on screen
    std::vector<std::string> notices;  // "(private) " before one whose text stays out of the log
    std::string card;                 // "id ringing|active [held]" of the call the card shows, "" for none
    std::vector<std::string> media;
};

protocol::CallState report(std::string id, std::string state, std::function<void(protocol::CallState&)> more = {}) {
    protocol::CallState call;
    call.id = std::move(id);
    call.state = std::move(state);
    if (more) more(call);
    return call;
}

const auto ada = [](protocol::CallState& c) {
    c.name = "Ada";
    c.number = "+15550100";
};

class CallTransitions : public ReactionsTest, public testing::WithParamInterface<CallCase> {};

TEST_P(CallTransitions, ToastsCardAndMedia) {
    const auto& c = GetParam();
    for (const auto& call : c.reports) send(ev::CallUpdate{call, phone});
    std::vector<std::string> shown;
    for (const auto& t : toasts.shown()) {
        std::string line = t.key + " | " + t.title + " | " + t.body + " |";
        for (const auto& b : t.buttons) line += " " + b.id;
        shown.push_back(line);
    }
    EXPECT_EQ(shown, c.toasts);
    EXPECT_EQ(notices, c.notices);
    const auto current = tables.current(phone);
    std::string card;
    if (current) {
        card = current->call.id + (current->ringing ? " ringing" : " active");
        if (current->call.controls && current->call.controls->held) card += " held";
    }
    EXPECT_EQ(card, c.card);
    EXPECT_EQ(media, c.media);
}

const std::string P = id(1).to_string();

INSTANTIATE_TEST_SUITE_P(
    Table, CallTransitions,
    testing::ValuesIn(std::vector<CallCase>{
        {"Ringing",
         {report("c1", "ringing", ada)},
         {P + " c1 | Ada | +15550100 \u00b7 on Aster |"},
         {"(private) Ada is calling"},
         "c1 ringing",
         {"pause"}},
        {"RingingWithoutName",
         {report("c1", "ringing", [](auto& c) { c.number = "+100"; })},
         {P + " c1 | +100 | Calling Aster |"},
         {"(private) +100 is calling"},
         "c1 ringing",
         {"pause"}},
        {"RingingOfNobody",
         {report("c1", "ringing", [](auto& c) { c.name = "   "; })},
         {P + " c1 | Unknown caller | Calling Aster |"},
         {"(private) Unknown caller is calling"},
         "c1 ringing",
         {"pause"}},
        {"AnsweredReplacesTheRingingToast",
         {report("c1", "ringing", ada), report("c1", "active", ada)},
         {},
         {"(private) Ada is calling"},
         "c1 active",
         {"pause"}},
        {"HeldShowsOnTheCard",
         {report("c1", "active", [](auto& c) {
             ada(c);
             c.controls = protocol::CallControls{false, false, true, true};
         })},
         {},
         {},
         "c1 active held",
         {"pause"}},
        {"EndedClearsAllAndResumes",
         {report("c1", "ringing", ada), report("c1", "active", ada), report("c1", "ended", ada)},
         {},
         {"(private) Ada is calling"},
         "",
         {"pause", "resume"}},
        {"Missed",
         {report("c1", "ringing", ada), report("c1", "ended", [](auto& c) {
              ada(c);
              c.missed = true;
          })},
         {"missed " + P + " c1 | Missed call from Ada | On Aster |"},
         {"(private) Ada is calling", "(private) Missed call from Ada"},
         "",
         {"pause", "resume"}},
        {"OutgoingRingingShowsNoToastButPauses",
         {report("c1", "ringing", [](auto& c) { c.incoming = false; })},
         {},
         {},
         "",
         {"pause"}},
        {"SecondRingingReplacesTheFirst",
         {report("c1", "ringing", ada), report("c2", "ringing", [](auto& c) { c.number = "+200"; })},
         {P + " c2 | +200 | Calling Aster |"},
         {"(private) Ada is calling", "(private) +200 is calling"},
         "c2 ringing",
         {"pause"}},
        {"EndedWithoutAnythingStillLeaves",
         {report("c1", "ended")},
         {},
         {},
         "",
         {}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReactionsTest, CallerPhotosTakeOneFilePerPhoneHoweverManyCallsRing) {
    for (int i = 0; i < 50; ++i) {
        const auto id = "c" + std::to_string(i);
        send(ev::CallUpdate{report(id, "ringing", [i](protocol::CallState& c) {
                                c.number = "+1555010" + std::to_string(i);
                                c.photo = std::vector<std::uint8_t>{0xff, 0xd8, 0xff, static_cast<std::uint8_t>(i)};
                            }),
                            phone});
        send(ev::CallUpdate{report(id, "ended"), phone});
    }
    const auto images = dir.path() / "cache" / "images";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(images)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(files[0]), 4u);
    const auto calls = sent_of("calls");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().image, files[0]);
}

// A call already going when the phone's capabilities come in (as at the start of a session) gets its ongoing-call
// toast then, once; capabilities that come again while it shows change nothing.
TEST_F(ReactionsTest, ACallAlreadyActiveGetsItsToastWhenThePhoneCanTakeCallActions) {
    send(ev::CallUpdate{report("c1", "active", ada), phone});
    EXPECT_TRUE(sent_of("calls").empty()) << "a toast with buttons the phone can't act on";
    core::node::FeatureMap features;
    features["calls.control"] = core::identity::FeatureState{};
    {
        std::lock_guard lock(m_host->shared().state_mutex);
        m_host->shared().state.peer_caps[phone] = features;
    }
    send(ev::PeerCapabilities{phone, features});
    auto calls = sent_of("calls");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key, "active " + phone.to_string() + " c1");
    send(ev::PeerCapabilities{phone, features});
    EXPECT_EQ(sent_of("calls").size(), 1u) << "the toast of the same call shown again";
    // Once the call ended, nothing is shown for it.
    send(ev::CallUpdate{report("c1", "ended"), phone});
    send(ev::PeerCapabilities{phone, features});
    EXPECT_EQ(sent_of("calls").size(), 1u);
}

TEST_F(ReactionsTest, ALinkLossEndsThePhonesCalls) {
    send(ev::CallUpdate{report("c1", "ringing", ada), phone});
    send(ev::PeerLink{core::node::LinkOffline{}, phone});
    EXPECT_TRUE(toasts.shown().empty());
    EXPECT_FALSE(tables.current(phone).has_value());
    EXPECT_EQ(media, (std::vector<std::string>{"pause", "resume"}));
}

TEST_F(ReactionsTest, ClipboardSuggestionFromTheSamePhoneOffersItsActionAnotherPhoneGetsThePlainNotice) {
    suggestion = ClipSuggestion{phone, "https://example.org", 1};
    send(ev::ClipboardReceived{phone});
    EXPECT_EQ(notices.back(), "Copied from Aster. [Open in Maps]");
    ASSERT_EQ(toasts.shown().size(), 1u);
    const auto toast = toasts.shown()[0];
    EXPECT_EQ(toast.group, "clipboard");
    EXPECT_EQ(toast.key, "clip_suggestion");
    EXPECT_EQ(toast.title, "Copied from Aster");
    ASSERT_EQ(toast.buttons.size(), 1u);
    EXPECT_EQ(toast.buttons[0].id, "clip_action");
    EXPECT_EQ(m_stages.clipboard->pending_suggestion(), suggestion);

    send(ev::ClipboardReceived{other});
    EXPECT_EQ(notices.back(), "Copied from your phone.");
    EXPECT_EQ(m_stages.clipboard->pending_suggestion(), std::nullopt);
    EXPECT_EQ(toasts.sent().size(), 1u);
}

TEST_F(ReactionsTest, ANewPhotosPreviewIsWrittenOnceByItsKeyAndShownOnTheToast) {
    NewPhoto photo{phone, "img:42", "IMG_42.jpg", std::vector<std::uint8_t>{0xff, 0xd8, 0xff}, false};
    m_stages.photos->on_new_photo(photo);
    m_stages.photos->on_new_photo(photo);
    const auto images = dir.path() / "cache" / "images";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(images)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u) << "the same device and item give the same file";
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("photo-[0-9a-f]{16}\\.jpg")));
    EXPECT_EQ(std::filesystem::file_size(files[0]), 3u);
    auto toast = toasts.shown().at(0);
    EXPECT_EQ(toast.key, phone.to_string() + " img:42");
    EXPECT_EQ(toast.title, "New photo");
    EXPECT_EQ(toast.body, "From Aster");
    EXPECT_EQ(toast.image, files[0]);

    m_stages.photos->on_new_photo(NewPhoto{phone, "img:43", "shot.png", std::nullopt, true});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(images), {}), 1) << "no preview, no file";
    toast = toasts.shown().at(1);
    EXPECT_EQ(toast.title, "New screenshot");
    EXPECT_FALSE(toast.image);
}

TEST_F(ReactionsTest, BatteryNoticesReadTheRecordInMemoryNeverTheFile) {
    // The program's wiring: the stages read the live record, which the writer's saves keep current.
    const settings::Writer writer(dir.path());
    ASSERT_TRUE(writer.update([](settings::Settings& s) { s.battery_alerts = false; }));
    const auto live = std::make_shared<const settings::Live>(dir.path());
    const auto read = live_settings(live);
    settings = read();
    EXPECT_FALSE(settings.battery_alerts);
    // Gone from the disk: a stage that read the file would find the defaults (alerts on).
    std::filesystem::remove(dir.path() / settings::file_name);
    settings = read();
    send(battery(30, false));
    send(battery(14, false));
    EXPECT_TRUE(sent_of("battery").empty());

    ASSERT_TRUE(writer.update([](settings::Settings& s) {
        s.battery_alerts = true;
        s.battery_full_threshold = 80;
    }));
    settings = read();
    send(battery(30, false));
    send(battery(14, false));
    EXPECT_EQ(sent_of("battery").size(), 1u) << "a save through the writer is read at once";
    EXPECT_EQ(settings.battery_full_threshold, 80u);
}

TEST_F(ReactionsTest, AStageWaitingInsideItsWorkHoldsNoOtherStage) {
    // The calls stage is held inside its settings read; meanwhile the clipboard stage's state answers at once.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    bool hold = true;
    settings.pause_media_on_call = true;
    m_settings_hook = [&] {
        if (!std::exchange(hold, false)) return;
        entered.set_value();
        released.wait();
    };
    protocol::CallState call;
    call.id = "c1";
    call.state = "ringing";
    auto inside = entered.get_future();
    std::thread calls([&] { send(ev::CallUpdate{call, phone}); });
    // Bounds for a failure only: neither answer waits for anything once the code is right.
    constexpr auto limit = std::chrono::seconds(60);
    const bool held = inside.wait_for(limit) == std::future_status::ready;
    auto asked = std::async(std::launch::async, [&] { return m_stages.clipboard->pending_suggestion(); });
    const bool answered = asked.wait_for(limit) == std::future_status::ready;
    release.set_value();
    calls.join();
    ASSERT_TRUE(held) << "the calls stage did not read its settings";
    EXPECT_TRUE(answered) << "the clipboard stage waited for the calls stage";
    EXPECT_EQ(asked.get(), std::nullopt);
    EXPECT_EQ(media, (std::vector<std::string>{"pause"}));
}

TEST(ReactionSettingsTest, DefaultsAreTheRecordsAndEachFieldIsTakenFromIt) {
    EXPECT_EQ(ReactionSettings{}, reaction_settings(settings::Settings{}));
    struct Case {
        const char* name;
        std::function<void(settings::Settings&)> change;
        std::function<void(ReactionSettings&)> expected;
    };
    const Case cases[] = {
        {"batteryAlerts", [](auto& s) { s.battery_alerts = false; }, [](auto& r) { r.battery_alerts = false; }},
        {"batteryFullThreshold", [](auto& s) { s.battery_full_threshold = 80; },
         [](auto& r) { r.battery_full_threshold = 80; }},
        {"suggestClipboardActions", [](auto& s) { s.suggest_clipboard_actions = false; },
         [](auto& r) { r.suggest_clipboard_actions = false; }},
        {"pauseMediaOnCall", [](auto& s) { s.pause_media_on_call = false; },
         [](auto& r) { r.pause_media_on_call = false; }},
    };
    for (const auto& c : cases) {
        settings::Settings s;
        c.change(s);
        ReactionSettings expected = reaction_settings(settings::Settings{});
        c.expected(expected);
        EXPECT_EQ(reaction_settings(s), expected) << c.name;
    }
}

TEST(ClipSuggestionKind, TheClassificationsNamesGiveTheirKindsAnythingElseNone) {
    const std::pair<std::string_view, std::optional<std::uint8_t>> cases[] = {
        {"web_link", 0}, {"street_address", 1}, {"phone_number", 2}, {"tracking_number", 3}, {"email", 4},
        {"text", std::nullopt}, {"", std::nullopt}, {"Email", std::nullopt}, {"email ", std::nullopt}};
    for (const auto& [name, kind] : cases) EXPECT_EQ(suggestion_kind(name), kind) << name;
}

TEST_F(ReactionsTest, DroppedQueuedSendsAreToldWithTheEventsOwnName) {
    send(ev::QueueDiscarded{"Old phone", other, 0});
    EXPECT_TRUE(notices.empty());
    send(ev::QueueDiscarded{"Old phone", other, 3});
    EXPECT_EQ(notices, (std::vector<std::string>{"Dropped 3 queued item(s) for Old phone (device unpaired)."}));
}

}  // namespace
}  // namespace vellumtide::desktop::reactions
