// The mirror windows of one process over a real data folder, with no phone to ask: which window an app gets,
// what is remembered in "app-windows.json" and read again by the next process, the app list shown before the
// phone answers, and the phone's power choices.

#include "mirror/mirror.hpp"

#include "core_host/core_host.hpp"
#include "vellumtide/core/node/events.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vellumtide::desktop::mirror {
namespace {

// The two ids differ only in their first byte, which is enough to make them separate phones.
const protocol::DeviceId phone_a(std::array<std::uint8_t, 32>{1});
const protocol::DeviceId phone_b(std::array<std::uint8_t, 32>{2});

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a core host over its own temporary folder and a Mirror built from that host's
// context. Members are destroyed in reverse order, so the mirror goes before the hosts and the
// folder goes last.
class Registry : public testing::Test {
protected:
    void SetUp() override {
        auto made = core_host::CoreHost::create(dir.path());
        ASSERT_TRUE(made) << made.error();
        host = std::move(*made);
        mirror = make(DesktopContext::of(*host), {});
    }

    /// A second process over the same folder.
    std::shared_ptr<Mirror> restarted() {
        auto made = core_host::CoreHost::create(dir.path());
        EXPECT_TRUE(made);
        // The second host is kept in the fixture so that it lives as long as the mirror built on
        // it. The first host stays open meanwhile, so what the new mirror knows of earlier windows
        // comes from the folder. Calling this twice in a test would replace the host under the
        // first result.
        later = std::move(*made);
        return make(DesktopContext::of(*later), {});
    }

    // Looks a window up by key and returns a copy, so a row fetched earlier does not follow later
    // changes. No value means that the window is not open. Without a second argument the fixture's
    // own mirror is asked.
    [[nodiscard]] std::optional<WindowRow> row(const WindowKey& key, const std::shared_ptr<Mirror>& of = nullptr) const {
        for (auto& r : (of ? of : mirror)->windows())
            if (r.key == key) return r;
        return std::nullopt;
    }

    std::filesystem::path saved_file() const { return dir.path() / "app-windows.json"; }

    TempDir dir;
    std::unique_ptr<core_host::CoreHost> host;
    std::unique_ptr<core_host::CoreHost> later;
    std::shared_ptr<Mirror> mirror;
};

TEST_F(Registry, EachAppGetsAWindowOfItsOwnNumberedAcrossPhones) {
    mirror->start_app(phone_a, "org.example.mail", "Mail");
    mirror->start_app(phone_a, "org.example.mail", "Mail again");
    mirror->start_app(phone_b, "org.example.chat", "Chat");
    // This name without a dot opens no window: only the mail and chat windows are counted below.
    mirror->start_app(phone_a, "calculator", "Calc");
    const auto windows = mirror->windows();
    ASSERT_EQ(windows.size(), 2U);
    const auto mail = row(WindowKey{phone_a, 1});
    ASSERT_TRUE(mail);
    // The title is still "Mail", which shows that the second start left the existing window
    // untouched.
    EXPECT_EQ(mail->entry, (WindowEntry{"Mail", "org.example.mail", Phase::Asking, std::nullopt}))
        << "an app that is asking is not opened twice";
    // Numbers run on across phones: phone_a's mail took 1, so phone_b's first window is 2.
    EXPECT_TRUE(row(WindowKey{phone_b, 2}));

    // An ended window is asked again under its number; a closed one's app gets a new number.
    mirror->set_phase(WindowKey{phone_a, 1}, Phase::Ended, "gone");
    mirror->start_app(phone_a, "org.example.mail", "Mail");
    EXPECT_EQ(row(WindowKey{phone_a, 1})->entry.phase, Phase::Asking);
    // Stopping removes the window, unlike the Ended phase, which keeps it and its number. The next
    // start therefore gets 3, the first number not yet used by either phone.
    mirror->stop(WindowKey{phone_a, 1});
    mirror->start_app(phone_a, "org.example.mail", "Mail");
    EXPECT_FALSE(row(WindowKey{phone_a, 1}));
    EXPECT_TRUE(row(WindowKey{phone_a, 3}));
    // Four starts of the same app leave a single entry, and each phone has a list of its own.
    EXPECT_EQ(mirror->recent_apps(phone_a), std::vector<std::string>{"org.example.mail"});
    EXPECT_EQ(mirror->recent_apps(phone_b), std::vector<std::string>{"org.example.chat"});
}

TEST_F(Registry, RemembersTheLastTwelveAppsAndEachAppsPlaceForTheNextProcess) {
    // Each window is closed before the next opens, and the stop relies on numbers counting up from
    // 1, so that app i sits in window i.
    for (int i = 1; i <= 13; ++i) {
        const auto pkg = "org.example.n" + std::to_string(i);
        mirror->start_app(phone_a, pkg, "App");
        mirror->stop(WindowKey{phone_a, static_cast<std::uint32_t>(i)});
    }
    // The app is still in the list, so it moves to the front instead of being added. After the
    // loop the list ran from n13 down to n2, n1 having dropped out as the thirteenth; now it is
    // n5, n13 and so on down to n2, still twelve.
    mirror->start_app(phone_a, "org.example.n5", "Five");
    const WindowKey five{phone_a, 14};
    ASSERT_TRUE(row(five));
    auto recent = mirror->recent_apps(phone_a);
    ASSERT_EQ(recent.size(), 12U);
    EXPECT_EQ(recent.front(), "org.example.n5");
    EXPECT_EQ(recent.back(), "org.example.n2");

    // Too small, or the whole screen: nothing is kept.
    const auto before = read_file(saved_file());
    // A width of 199 is refused while 200 is accepted further down, so 200 is the smallest width
    // kept.
    mirror->save_geometry(five, -1500, -20, 199, 400);
    // Opens the phone's whole screen, which is window 0. Its 800 × 800 would be large enough, so
    // it is the window number that keeps it from being saved.
    mirror->start(phone_a);
    mirror->save_geometry(WindowKey{phone_a, 0}, 0, 0, 800, 800);
    EXPECT_EQ(read_file(saved_file()), before);
    EXPECT_FALSE(row(WindowKey{phone_a, 0})->saved);

    mirror->save_geometry(five, -1500, -20, 200, 400);
    EXPECT_EQ(row(five)->saved, (WindowGeometry{-1500, -20, 200, 400}));
    // The same place again writes nothing.
    std::filesystem::remove(saved_file());
    // With the file deleted beforehand, any write would show as the file coming back. The repeated
    // place leaves it missing; the move from -1500 to -1400 below creates it again.
    mirror->save_geometry(five, -1500, -20, 200, 400);
    EXPECT_FALSE(std::filesystem::exists(saved_file()));
    mirror->save_geometry(five, -1400, -20, 200, 400);
    ASSERT_TRUE(std::filesystem::exists(saved_file()));

    const auto next = restarted();
    EXPECT_EQ(next->recent_apps(phone_a), mirror->recent_apps(phone_a));
    // A new process numbers its windows from 1 again, while this app had window 14 before. Its
    // place is found all the same, because it is remembered by phone and app and not by window
    // number.
    next->start_app(phone_a, "org.example.n5", "Five");
    const auto reopened = row(WindowKey{phone_a, 1}, next);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->saved, (WindowGeometry{-1400, -20, 200, 400}));
}

TEST_F(Registry, ShowsTheSavedAppListBeforeThePhoneAnswers) {
    // Nothing is stored for this phone, so asking shows only that the list is loading. The other
    // phone, not asked for yet, has no state at all.
    mirror->refresh_apps(phone_a);
    EXPECT_EQ(mirror->apps_state(phone_a), AppsState(AppsLoading{}));
    EXPECT_FALSE(mirror->apps_state(phone_b));

    (void)store_phone_apps(dir.path(), phone_b, {{"org.example.chat", "Chat", std::nullopt}});
    // The list was stored before this request, so it appears as loaded at once, with no answer
    // from the phone.
    mirror->refresh_apps(phone_b);
    EXPECT_EQ(mirror->apps_state(phone_b),
              AppsState(AppsLoaded{{{"org.example.chat", "Chat", std::nullopt}}}));
}

TEST_F(Registry, PowerChoicesShowOnTheWindowsAndTheScreenComesOnWhenTheLastWindowCloses) {
    mirror->start(phone_a);
    const WindowKey screen{phone_a, 0};
    mirror->set_power(screen, Mirror::PowerOption::StayAwake, true);
    mirror->set_power(screen, Mirror::PowerOption::ScreenOff, true);
    auto now = row(screen);
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->stay_awake);
    EXPECT_TRUE(now->screen_off);
    // The notice belongs to the latest choice, turning the screen off, and not to the stay-awake
    // choice made before it.
    EXPECT_EQ(now->notice, "Phone screen turned off");
    // A window that is not open changes nothing.
    mirror->set_power(WindowKey{phone_b, 0}, Mirror::PowerOption::StayAwake, true);
    EXPECT_FALSE(row(WindowKey{phone_b, 0}));

    // This closes the phone's only window. Of its two choices, staying awake survives that and the
    // dark screen does not, as the reopened window shows.
    mirror->stop(screen);
    mirror->start(phone_a);
    now = row(screen);
    EXPECT_TRUE(now->stay_awake) << "kept for the phone";
    EXPECT_FALSE(now->screen_off) << "its screen is on again once no window showed it";
}

// Merges three sources in order and skips repeats, empty names and other phones' entries. Here
// mail was opened, chat comes from the notifications and maps from the history. Nine places of the
// twelve are then left, which app0 to app8 fill.
TEST_F(Registry, RecentAppsAreThoseOpenedHereThenThePhonesNotificationsThenItsHistory) {
    mirror->start_app(phone_a, "org.example.mail", "Mail");
    const auto note = [](const std::string& app) {
        protocol::Notification n;
        n.app = app;
        return n;
    };
    {
        // The state is shared with the host and is changed only under its mutex. The block ends
        // the lock before recent_apps reads the same state.
        std::lock_guard lock(host->shared().state_mutex);
        auto& state = host->shared().state;
        state.notifications = {{note("org.example.chat"), phone_a},
                               {note("org.example.mail"), phone_a},
                               {note(""), phone_a},
                               {note("org.example.other-phone"), phone_b}};
        state.history = {{note("org.example.maps"), phone_a, 1}, {note("org.example.chat"), phone_a, 2}};
        for (int i = 0; i < 20; ++i) state.history.push_back({note("org.example.app" + std::to_string(i)), phone_a, 3});
    }
    const auto recent = mirror->recent_apps(phone_a);
    ASSERT_EQ(recent.size(), 12u) << "at most twelve";
    EXPECT_EQ(std::vector<std::string>(recent.begin(), recent.begin() + 4),
              (std::vector<std::string>{"org.example.mail", "org.example.chat", "org.example.maps", "org.example.app0"}));
    EXPECT_EQ(recent.back(), "org.example.app8");
    EXPECT_EQ(mirror->recent_apps(phone_b), std::vector<std::string>{"org.example.other-phone"});
}

TEST_F(Registry, AReplacedPictureGivesItsBufferBackUnlessAScreenshotStillHoldsIt) {
    const WindowKey screen{phone_a, 0};
    // 4 × 2 pixels of four bytes each are 32 bytes, all of one shade, so a picture can be
    // recognised by its contents.
    const auto picture = [](std::uint8_t shade) { return BgraPicture{4, 2, std::vector<std::uint8_t>(32, shade)}; };
    auto first = picture(10);
    // Moving a vector hands over its buffer without copying, so the address noted here identifies
    // that buffer when it comes back.
    const auto* first_pixels = first.pixels.data();
    EXPECT_TRUE(mirror->show_picture(screen, std::move(first)).empty()) << "nothing was shown before";
    auto back = mirror->show_picture(screen, picture(20));
    EXPECT_EQ(back.data(), first_pixels);
    EXPECT_EQ(back.size(), 32u);
    // A screenshot taking the window's picture keeps it whole while the window goes on.
    const auto held = mirror->last_frame(screen);
    ASSERT_TRUE(held);
    // The picture of shade 20 is still held, so its buffer cannot be handed back for reuse and the
    // result is empty. Returning it anyway would let the next picture overwrite the screenshot.
    EXPECT_TRUE(mirror->show_picture(screen, picture(30)).empty());
    EXPECT_EQ(held->pixels, std::vector<std::uint8_t>(32, 20));
    ASSERT_TRUE(mirror->last_frame(screen));
    EXPECT_EQ(mirror->last_frame(screen)->pixels, std::vector<std::uint8_t>(32, 30));
}

TEST_F(Registry, AnAppOpenedAgainBeforeItsStoppedStreamEndedStaysOpenAndAStreamOfItsOwnStillEndsIt) {
    // As the node reports a phone's stop: the news at once, and again once the stream's task has ended, which on
    // a busy PC can be after the user pressed "Open again".
    const WindowKey mail{phone_a, 1};
    // Plays the node's report that the session of window 1 has started (true) or ended (false).
    // The report carries no mark of which stream it means, which is why a late one can be mistaken
    // for the current stream's.
    const auto session = [&](bool active) { mirror->after_apply(core::node::event::MirrorSession{phone_a, 1, active}); };
    // Starts a stream as the phone would: a new sink for the window, then its format, then the
    // report that the session is active. The sink is returned so that the test can end that stream
    // later.
    const auto stream = [&] {
        auto sink = mirror->sink(phone_a, 1);
        sink->video_format(protocol::VideoParams{"h264", 360, 640, 1});
        session(true);
        return sink;
    };
    mirror->start_app(phone_a, "org.example.mail", "Mail");
    auto first = stream();
    ASSERT_EQ(mirror->phase(mail), Phase::Showing);
    session(false);
    ASSERT_EQ(mirror->phase(mail), Phase::Ended);

    mirror->reopen(mail);
    // The first stream ends only now, after the window was opened again, and the second report of
    // its stop follows. Both concern the old opening and must leave the new one asking.
    first->video_ended();
    session(false);
    EXPECT_EQ(mirror->phase(mail), Phase::Asking) << "the stopped stream's late end closed the window opened again";
    auto second = stream();
    EXPECT_EQ(mirror->phase(mail), Phase::Showing);

    // The stream of this opening ends the window, and an opening after it is ended by its own stream as well.
    session(false);
    EXPECT_EQ(mirror->phase(mail), Phase::Ended);
    // This time the late end arrives before the window is opened again, so the next opening has
    // nothing old left to ignore.
    second->video_ended();
    session(false);
    mirror->reopen(mail);
    auto third = stream();
    ASSERT_EQ(mirror->phase(mail), Phase::Showing);
    // A single report must end the third stream. If the allowance for a late end were carried over
    // from an earlier opening, this report would be swallowed and the window would stay on
    // Showing.
    session(false);
    EXPECT_EQ(mirror->phase(mail), Phase::Ended);
    third->video_ended();
}

}  // namespace
}  // namespace vellumtide::desktop::mirror
