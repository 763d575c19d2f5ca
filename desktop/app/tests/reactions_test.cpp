/*
 * Each fixture test feeds events to the stages and compares the notices, toasts or media commands
 * recorded, while the last test checks the mapping from saved settings to the stages' own record
 * without a host. The stages see the fixture's `settings` copy, so a test that saves through a
 * store has to read the live record into that copy before it sends anything. Two threads take part
 * in the waiting test only, and there a pair of promises sets the order.
 */
#include "core_host/core_host.hpp"
#include "core_host/reactions.hpp"
#include "vellumtide/core/transfer/events.hpp"

#include "reactions_rig.hpp"

#include "calls/call_notices.hpp"
#include "clipboard/suggestion_notices.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace vellumtide::desktop::reactions {
namespace {

namespace ev = core::node::event;

// The same fall from 30 to 14 is sent twice: with alerts off it raises nothing, and after a save
// turns them on it raises one notice.
TEST_F(ReactionsTest, BatteryNoticesReadTheRecordInMemoryNeverTheFile) {
    // The program's wiring: the stages read the live record, which the writer's saves keep current.
    const auto writer = std::make_shared<settings::Store>(dir.path());
    ASSERT_TRUE(writer->update([](settings::Settings& s) { s.battery_alerts = false; }));
    const auto live = std::make_shared<const settings::Live>(writer);
    const auto read = live_settings(live);
    settings = read();
    EXPECT_FALSE(settings.battery_alerts);
    // Gone from the disk: a stage that read the file would find the defaults (alerts on).
    std::filesystem::remove(dir.path() / settings::file_name);
    // This read has to give alerts off again; defaults would raise a notice at 14 and fail the
    // check below.
    settings = read();
    send(battery(30, false));
    send(battery(14, false));
    EXPECT_TRUE(sent_of("battery").empty());

    ASSERT_TRUE(writer->update([](settings::Settings& s) {
        s.battery_alerts = true;
        s.battery_full_threshold = 80;
    }));
    // Without this assignment the stages would go on reading the copy with alerts off.
    settings = read();
    // The level goes back up to 30 first, so that 14 is again a fall and not a repeat of the last
    // level.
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
        // Only the first read blocks. A second pass would call set_value() on a promise already
        // satisfied, which throws.
        if (!std::exchange(hold, false)) return;
        entered.set_value();
        released.wait();
    };
    protocol::CallState call;
    call.id = "c1";
    call.state = "ringing";
    auto inside = entered.get_future();
    // send() does not return while the hook waits, so it needs a thread of its own.
    std::thread calls([&] { send(ev::CallUpdate{call, phone}); });
    // Bounds for a failure only: neither answer waits for anything once the code is right.
    constexpr auto limit = std::chrono::seconds(60);
    // The result is kept and not asserted here: leaving the test now would destroy a joinable
    // thread, which ends the process, so release and join come first.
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

// Both updates of t7 are recorded, hence two toasts, but they share one key. The sender is not in
// the state, so the title falls back to "Nearby device".
TEST_F(ReactionsTest, AnOfferWaitingForTheUserIsOneNoticeWithAcceptAndDecline) {
    core::transfer::Transfer offer;
    offer.id = "t7";
    offer.peer = other;  // a LocalSend sender nobody named
    offer.incoming = true;
    offer.names = {"a.txt", "b.txt"};
    offer.files_total = 2;
    offer.state = core::transfer::TransferState::of(core::transfer::TransferState::Kind::Requested);
    send(core::transfer::TransferUpdated{offer});
    offer.bytes_total = 9;
    send(core::transfer::TransferUpdated{offer});
    const auto shown = sent_of("files");
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& toast : shown) {
        EXPECT_EQ(toast.key, "req:t7") << "raised again in place, never a second notice";
        EXPECT_EQ(toast.title, "Nearby device wants to send 2 files");
        EXPECT_EQ(toast.body, "Accept in Vellumtide to save to Downloads/Vellumtide");
        EXPECT_EQ(toast.attribution, "LocalSend");
        ASSERT_EQ(toast.buttons.size(), 2u);
        EXPECT_EQ(toast.buttons[0].id, "accept");
        EXPECT_EQ(toast.buttons[1].id, "decline");
    }
    // From the paired phone, one item among more files: its name and the count of items.
    offer.id = "t8";
    // A known peer gives its name, and a single entry in `names` is shown by that name even though
    // it stands for 5 files.
    offer.peer = phone;
    offer.names = {"holiday"};
    offer.files_total = 5;
    send(core::transfer::TransferUpdated{offer});
    EXPECT_EQ(sent_of("files").back().title, "Aster wants to send holiday");
    // An outgoing transfer waiting for the phone raises nothing here.
    offer.id = "t9";
    offer.incoming = false;
    send(core::transfer::TransferUpdated{offer});
    // Still three: two for t7 and one for t8.
    EXPECT_EQ(sent_of("files").size(), 3u);
}

TEST(ReactionSettingsTest, DefaultsAreTheRecordsAndEachFieldIsTakenFromIt) {
    EXPECT_EQ(ReactionSettings{}, reaction_settings(settings::Settings{}));
    struct Case {
        const char* name;
        std::function<void(settings::Settings&)> change;
        std::function<void(ReactionSettings&)> expected;
    };
    // Each value has to differ from the field's default, or the case would pass even if the field
    // were never copied.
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
        // One field is changed on both sides and the whole records are compared, so a value that
        // lands in a wrong field fails as well.
        ReactionSettings expected = reaction_settings(settings::Settings{});
        c.expected(expected);
        EXPECT_EQ(reaction_settings(s), expected) << c.name;
    }
}

}  // namespace
}  // namespace vellumtide::desktop::reactions
