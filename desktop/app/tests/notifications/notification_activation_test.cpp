// Where a click on any of the program's toasts goes: the named groups to their features, a phone's group to
// its notification, and nothing for what a group does not take.
#include "notifications/notifications.hpp"

#include "core_host/core_host.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/node/events.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::desktop::notifications {
namespace {

namespace pw = platform::windows;
using Kind = pw::ToastActivation::Kind;

// Fills the whole id with one byte, so equal seeds give equal ids and different seeds give
// different phones.
protocol::DeviceId id(std::uint8_t n) {
    protocol::DeviceId::Bytes b{};
    b.fill(n);
    return protocol::DeviceId(b);
}
const protocol::DeviceId phone = id(1);
const std::string received = "/home/u/Downloads/a.txt";

// One click and its outcome. The name becomes part of the test's name, so it must be unique and
// hold nothing but letters, digits and underscores, as GoogleTest requires.
struct Case {
    const char* name;
    std::string group;
    Kind kind;
    std::string key;
    std::string action;
    std::string expected;  // the one call made, "" for none
};

// The expected strings use the wording that the fixture's service callbacks record. An offer's key
// "req:o7" must arrive there as plain "o7", while call, send and photo keys arrive whole. A photo
// key is the phone's id, a space and a number; the trailing "-" stands for a click on the body,
// where no button was given.
std::vector<Case> cases() {
    const std::string p = phone.to_string();
    return {
        {"FileBodyOpensTheReceivedFile", "files", Kind::Open, received, "", "open " + received},
        {"FileBodyNeverOpensAPathNotReceived", "files", Kind::Open, "/etc/passwd", "", ""},
        {"FileButtonOpen", "files", Kind::Action, received, "open", "open " + received},
        {"FileOtherButtonShowsItsFolder", "files", Kind::Action, received, "folder", "folder " + received},
        {"OfferAcceptedWithoutItsPrefix", "files", Kind::Action, "req:o7", "accept", "accept o7"},
        {"OfferDeclinedIsCancelled", "files", Kind::Action, "req:o7", "decline", "cancel o7"},
        {"OfferOpenKeepsThePrefixAndOpensNothing", "files", Kind::Action, "req:o7", "open", ""},
        {"SendBodyBringsTheWindow", "sends", Kind::Open, "s1", "", "main"},
        {"SendCancel", "sends", Kind::Action, "s1", "cancel", "cancel s1"},
        {"SendOtherButton", "sends", Kind::Action, "s1", "pause", ""},
        {"CallBodyBringsTheWindow", "calls", Kind::Open, "active x 9", "", "main"},
        {"CallButton", "calls", Kind::Action, "active x 9", "speaker", "call active x 9 speaker"},
        {"UpdateBody", "update", Kind::Open, "u", "", "main"},
        {"UpdateAnyButtonInstalls", "update", Kind::Action, "u", "later", "install"},
        {"PhotoBody", "photos", Kind::Open, p + " 5", "", "photo " + p + " 5 -"},
        {"PhotoButton", "photos", Kind::Action, p + " 5", "save", "photo " + p + " 5 save"},
        {"BatteryBody", "battery", Kind::Open, p, "", "main"},
        {"BatteryButton", "battery", Kind::Action, p, "x", ""},
        {"ClipboardSuggestion", "clipboard", Kind::Action, "clip_suggestion", "clip_action", "clip"},
        {"ClipboardOtherButton", "clipboard", Kind::Action, "clip_suggestion", "x", ""},
        {"ClipboardBody", "clipboard", Kind::Open, "clip_suggestion", "", "main"},
        {"NamedGroupSwipedAway", "sends", Kind::Dismissed, "s1", "", ""},
        {"NamedGroupReply", "calls", Kind::Reply, "active x 9", "answer", ""},
        {"PhoneBodyWithoutAppWindows", p, Kind::Open, "k-listed", "", "main"},
        {"GroupThatIsNoPhone", "nonsense", Kind::Open, "k", "", "main"},
    };
}

// Runs the real module on a real host in a temporary folder, with each service replaced by a
// callback that writes down its call. A click is therefore judged by the recorded calls alone, and
// no file or window is opened.
class Activation : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        auto host = core_host::CoreHost::create(m_dir.path());
        ASSERT_TRUE(host.has_value());
        m_host = std::move(*host);
        auto& state = m_host->shared().state;
        // This finished incoming transfer is what lets the "files" rows open a path: its saved
        // path equals the key they click. The row with another path finds no such transfer and
        // must record nothing.
        state::TransferEntry done;
        done.transfer.id = "t1";
        done.transfer.incoming = true;
        done.transfer.state = state::TransferSnapshot::State::Done;
        done.transfer.saved_path = received;
        state.transfers.push_back(done);
        // The two notifications cover both places a click may look: "k-listed" is in the current
        // list, "k-gone" just in the history. The second gets no app name, so its label has to
        // fall back to the package.
        protocol::Notification listed;
        listed.key = "k-listed";
        listed.app = "org.chat";
        listed.app_name = "Chat";
        state.notifications.push_back(state::NotificationEntry{listed, phone});
        protocol::Notification gone;
        gone.key = "k-gone";
        gone.app = "org.mail";
        state.history.push_back(state::HistoryEntry{gone, phone, 1});

        Services s;
        s.show_main_window = [this] { record("main"); };
        s.open_file = [this](std::filesystem::path f) { record("open " + f.string()); };
        s.show_in_folder = [this](std::filesystem::path f) { record("folder " + f.string()); };
        s.accept_offer = [this](std::string o) { record("accept " + o); };
        s.cancel_transfer = [this](std::string t) { record("cancel " + t); };
        s.call_action = [this](std::string k, std::string b) { record("call " + k + " " + b); };
        s.start_update_install = [this] { record("install"); };
        // The button is optional, and an absent one is written as "-", so a body click ("photo
        // <id> 5 -") can't be mistaken for a button press ("photo <id> 5 save").
        s.photo_action = [this](std::string k, std::optional<std::string> b) {
            record("photo " + k + " " + b.value_or("-"));
        };
        s.run_clip_suggestion = [this] { record("clip"); };
        s.open_phone_app = [this](protocol::DeviceId d, std::string app, std::string label) {
            record("app " + d.to_string() + " " + app + " " + label);
        };
        // The state is filled before the module is made. The callbacks hold this fixture's
        // pointer, so the module must not call them after the fixture is gone.
        m_module = std::make_shared<Notifications>(DesktopContext::of(*m_host), std::move(s));
    }

    void record(std::string call) { m_calls.push_back(std::move(call)); }
    // Body clicks leave the action empty. The last field of the activation is empty for each click
    // made here, the reply row included.
    void activate(std::string group, Kind kind, std::string key, std::string action = {}) {
        m_module->on_toast_activated(pw::ToastActivation{kind, std::move(group), std::move(key), std::move(action), {}});
    }
    // Writes the phone's capability straight into the shared state and replaces the earlier value.
    // The module isn't told, so a click has to read the state at the moment it happens.
    void allow_app_windows(core::identity::FeatureState::Kind kind) {
        m_host->shared().state.peer_caps[phone]["mirroring.app_windows"] = core::identity::FeatureState{kind, {}, {}};
    }

    TempDir m_dir;
    // Members are destroyed in reverse order: the fixture lets go of the module first, then of the
    // host whose context it was given, and the folder the host was created on goes last.
    std::unique_ptr<core_host::CoreHost> m_host;
    std::shared_ptr<Notifications> m_module;
    std::vector<std::string> m_calls;
};

TEST_P(Activation, GoesWhereItsGroupSends) {
    const auto& c = GetParam();
    activate(c.group, c.kind, c.key, c.action);
    // Compares the whole list of calls, so a click that does the right thing and then something
    // more also fails. An empty expectation means no call at all, not a call with an empty text.
    EXPECT_EQ(m_calls, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(Toasts, Activation, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The same click gives two results depending on the capability: Locked brings the main window,
// Available opens the app "org.chat" with the label "Chat".
TEST_F(Activation, APhoneToastOpensItsAppInAWindowOnlyWhereThePhoneOffersIt) {
    const std::string p = phone.to_string();
    allow_app_windows(core::identity::FeatureState::Kind::Locked);
    activate(p, Kind::Open, "k-listed");
    allow_app_windows(core::identity::FeatureState::Kind::Available);
    activate(p, Kind::Open, "k-listed");
    // Found in the history once it left the list; a nameless app is labelled by its package.
    activate(p, Kind::Open, "k-gone");
    // This key is in neither the list nor the history, so there is no app to open and the click
    // falls back to the main window, although the phone still offers app windows.
    activate(p, Kind::Open, "k-unknown");
    EXPECT_EQ(m_calls, (std::vector<std::string>{"main", "app " + p + " org.chat Chat",
                                                 "app " + p + " org.mail org.mail", "main"}));
}

// A phone sends its whole list again on every change: the code of a notification follows its text, whether the
// text changed between two lists or not.
TEST_F(Activation, ACodeInAPhonesListFollowsItsTextFromListToList) {
    // Hands the module a complete list of one notification through the hook that follows an
    // applied event. The key stays the same from call to call, so nothing but the text tells one
    // list from the next.
    const auto list = [&](const std::string& text) {
        protocol::Notification n;
        n.key = "k-otp";
        n.app = "org.bank";
        n.title = "Bank";
        n.text = text;
        m_module->after_apply(core::node::event::NotificationsReplaced{{n}, phone});
    };
    // Each text comes twice. The second step fails if an unchanged text loses its code, the third
    // if the old 482913 outlives the new text, and the fourth repeats the unchanged case after a
    // change.
    const std::vector<std::pair<std::string, std::optional<std::string>>> steps = {
        {"Your verification code is 482913", "482913"},
        {"Your verification code is 482913", "482913"},
        {"Your verification code is 557311", "557311"},
        {"Your verification code is 557311", "557311"},
    };
    for (const auto& [text, code] : steps) {
        list(text);
        EXPECT_EQ(m_module->code_for(phone, "k-otp"), code) << text;
    }
    // Gone from the list, its code goes with it.
    m_module->after_apply(core::node::event::NotificationsReplaced{{}, phone});
    EXPECT_EQ(m_module->code_for(phone, "k-otp"), std::nullopt);
}

}  // namespace
}  // namespace vellumtide::desktop::notifications
