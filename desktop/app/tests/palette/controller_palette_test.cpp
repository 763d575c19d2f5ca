// The command palette (QML's `Commands`) with the suite's core host running a real node and a phone-role node
// in this process paired with it over loopback QUIC: opening and closing, the engine's rows for the paired phone,
// and what running each kind of id does (the scripted phone records what it is asked).

#include "vellumtide/core/toggles/client.hpp"
#include "core_host/core_host.hpp"
#include "messages/conversation_store.hpp"
#include "palette/program_palette.hpp"
#include "base/settings.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/requests/queries.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/requests/resync.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/test_support/plain_protector.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "bridge/app.hpp"
#include "shell/palette_controller.hpp"
#include "shell/app_controller.hpp"
#include "../qt_app.hpp"
#include "../controller_world.hpp"
#include "shelf/shelf_controller.hpp"
#include "doctor/doctor_controller.hpp"
#include "qml_modules.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <tuple>
#include <vector>

// Drives the palette controller by command id and checks four kinds of outcome: the signals the
// controller sends, the shared application state, what the scripted phone received, and the
// clipboard or settings left behind. One world is started for the whole suite, so toggles,
// clipboard and the phone's records carry over from test to test. For that reason tests compare
// counts taken just before a command, and put back shared state they removed or added. A typical
// test creates a Recorder, calls run(), pumps the event loop with process_until until the answer
// arrives, and then compares the recorded texts.
VELLUMTIDE_IMPORT_QML_MODULES()

namespace vellumtide::desktop {
namespace {

using namespace std::chrono_literals;
namespace ts = test_support;
using protocol::DeviceId;

// The toggles the scripted phone starts with. Later expectations follow from them: Wi-Fi is on
// here, so the first "wifi" command has to ask for "wifi=false", and the ringer starts as "ring".
protocol::PhoneToggles first_report() {
    protocol::PhoneToggles t;
    t.ringer = "ring";
    t.volume = 40;
    t.brightness = 80;
    t.wifi = true;
    return t;
}

/// Everything the controller tells the window, in order, as short texts.
class Recorder {
public:
    // Connects to the controller and to its doctor and palette parts when they exist; if one is
    // null, its events are simply missing from the list. The lambdas hold a reference to the
    // controller and a pointer to this object, so a recorder must stay where it was built and hear
    // only what happens after that point.
    explicit Recorder(shell::AppController& c) {
        QObject::connect(&c, &shell::AppController::currentPageChanged, &m_context,
                         [this, &c] { events.push_back("page:" + c.currentPage().toStdString()); });
        // Page, device and dial events read the value back from the controller when the signal
        // arrives, so the text shows the value the controller holds at that moment.
        QObject::connect(&c, &shell::AppController::currentDeviceChanged, &m_context,
                         [this, &c] { events.push_back("device:" + std::to_string(c.currentDevice())); });
        QObject::connect(&c, &shell::AppController::activateRequested, &m_context, [this] { events.emplace_back("activate"); });
        if (auto* checks = c.doctor())
            QObject::connect(checks, &doctor::DoctorController::doctorRequested, &m_context,
                             [this] { events.emplace_back("doctor"); });
        // One signal serves both directions, so the open flag is read to tell "opened" from
        // "closed".
        if (auto* commands = c.palette())
            QObject::connect(commands, &shell::PaletteController::commandPaletteOpenChanged, &m_context,
                             [this, commands] { events.push_back(commands->commandPaletteOpen() ? "opened" : "closed"); });
        QObject::connect(&c, &shell::AppController::toast, &m_context,
                         [this](const QString& m) { events.push_back("toast:" + m.toStdString()); });
        QObject::connect(&c, &shell::AppController::pendingDialChanged, &m_context,
                         [this, &c] { events.push_back("dial:" + c.pendingDial().toStdString()); });
    }
    // Grows in the order the signals arrive. Tests compare it whole when order matters and search
    // it with has() when other events may come in between.
    std::vector<std::string> events;

private:
    // Its connections end with the recorder; the controller outlives every test.
    QObject m_context;
};

// Works on the statics of ControllerWorld: the host, the phone, its script and one controller.
// Nothing here rebuilds them between tests, so a test that changes the device list or removes the
// toggles must restore them for those that follow.
class ControllerPalette : public test::ControllerWorld {
protected:
    static void SetUpTestSuite() {
        // The phone calls itself so, and the store says so too: a reconnection or a refresh from the store at
        // any time keeps the name.
        auto aster = ts::device_of(ts::Role::Phone);
        aster.name = "Aster";
        // A fatal assertion inside a helper only returns from that helper. The wrapper makes the
        // failure end the suite's setup here too, before the lines below use a world that did not
        // start.
        ASSERT_NO_FATAL_FAILURE(start_world(std::make_shared<core::session::ActionParts>(),
                                            {"toggles.dnd", "toggles.wifi", "toggles.bluetooth", "toggles.ringer",
                                             "toggles.read"},
                                            first_report(), aster));
        // Paired behind the node's back, so the application state is told of the phone here.
        {
            // The state is shared with the host, so it is written under its mutex. The inner block
            // ends the lock before notify() is called.
            auto& shared = host().shared();
            std::lock_guard lock(shared.state_mutex);
            state::DeviceEntry entry;
            entry.device = s_phone->id();
            entry.info = ts::device_of(ts::Role::Phone);
            entry.info.name = "Aster";
            entry.link = core::node::LinkConnected{};
            shared.state.devices = {entry};
        }
        // Announces the changed device list. It comes before load_controller(), so the controller
        // is loaded when the phone is already in the state.
        host().notify(state::mask_devices);

        ASSERT_NO_FATAL_FAILURE(load_controller());
    }

    // Puts the page and device back to a known start, since the controller is shared. This happens
    // before a test creates its recorder, so these changes do not show up among its events.
    void SetUp() override {
        ASSERT_NE(s_controller, nullptr);
        ASSERT_NE(commands(), nullptr);
        s_controller->setCurrentPage(QStringLiteral("home"));
        s_controller->setCurrentDevice(0);
        // Toasts of an earlier test still queued are delivered before this one starts recording.
        QCoreApplication::processEvents();
    }

    /// Opens the palette and runs `id` as a row of it would.
    static void run(const std::string& id) {
        // Opening first means that a recorder made before run() sees "opened" and "activate" ahead
        // of whatever the command itself does.
        call_palette("openCommandPalette");
        call_palette("runCommandPalette", {QString::fromStdString(id)});
    }

    // Writes the toggles straight into the application state, without asking the phone or
    // notifying anyone. Passing nullopt erases the entry, which means "no report yet" and is
    // different from a report with everything off.
    static void set_state_toggles(const DeviceId& device, std::optional<protocol::PhoneToggles> toggles) {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        if (toggles)
            shared.state.phone_toggles[device] = *toggles;
        else
            shared.state.phone_toggles.erase(device);
    }
    static std::optional<std::string> device_name(const DeviceId& device) {
        auto& shared = host().shared();
        std::lock_guard lock(shared.state_mutex);
        return shared.state.device_name(device);
    }

    /// The engine's palette, which the controller opens from the tray.
    static shell::PaletteController* commands() { return s_controller->palette(); }
    static std::string phone() { return s_phone->id().to_string(); }
    static bool has(const std::vector<std::string>& events, const std::string& event) {
        return std::ranges::find(events, event) != events.end();
    }

};

// Checks the controller's flag and the engine's own open state side by side, since both must
// change together on opening and on closing.
TEST_F(ControllerPalette, OpeningShowsTheEnginesRowsForThePairedPhoneAndBringsTheWindowForward) {
    Recorder recorder(*s_controller);
    call_palette("openCommandPalette");
    EXPECT_TRUE(commands()->commandPaletteOpen());
    EXPECT_TRUE(commands()->programPalette().palette().is_open());
    // The whole list is compared, so opening must report itself first, then ask for the window,
    // and send nothing else.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"opened", "activate"}));
    const auto rows = commands()->commandPaletteResults();
    ASSERT_FALSE(rows.isEmpty());
    QStringList ids;
    for (const auto& row : rows) ids << row.toMap().value(QStringLiteral("id")).toString();
    EXPECT_TRUE(ids.contains(QString::fromStdString("action:ring:" + phone()))) << ids.join(' ').toStdString();

    // Ids carry the device in the middle, as in "toggle:<phone>:wifi". The search must put that
    // row first, not merely keep it among the results.
    call_palette("searchCommandPalette", {QStringLiteral("wifi")});
    const auto narrowed = commands()->commandPaletteResults();
    ASSERT_FALSE(narrowed.isEmpty());
    EXPECT_EQ(narrowed.at(0).toMap().value(QStringLiteral("id")).toString().toStdString(),
              "toggle:" + phone() + ":wifi");

    call_palette("closeCommandPalette");
    EXPECT_FALSE(commands()->commandPaletteOpen());
    EXPECT_FALSE(commands()->programPalette().palette().is_open());
    // Closing a palette that is already closed must be accepted, with "closed" still the last
    // event.
    call_palette("closeCommandPalette");
    EXPECT_EQ(recorder.events.back(), "closed");
}

// The action rows must follow the phone watched by the home page, not the order of the device
// list.
TEST_F(ControllerPalette, WithTwoPhonesTheActionsAreForThePhoneTheHomePageShows) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(7);
    const DeviceId second(bytes);
    // Can be called repeatedly with either value: it first cuts the list back to the real phone,
    // then adds the second one if asked. It relies on the suite setup having put the real phone at
    // the front.
    const auto set_devices = [&](bool both) {
        {
            auto& shared = host().shared();
            std::lock_guard lock(shared.state_mutex);
            auto& devices = shared.state.devices;
            devices.resize(1);
            if (both) {
                // Copies the real phone's entry, so the second one has the same link state and
                // differs only in id and name. Being a copy, it stays valid when push_back moves
                // the vector's storage.
                state::DeviceEntry entry = devices.front();
                entry.device = second;
                entry.info.name = "Birch";
                devices.push_back(entry);
            }
        }
        host().notify(state::mask_devices);
    };
    // Opens the palette anew on each call, so the ids come from the phone watched at that moment,
    // and closes it again so the next call starts from a closed palette.
    const auto rows = [] {
        call_palette("openCommandPalette");
        QStringList ids;
        for (const auto& row : commands()->commandPaletteResults())
            ids << row.toMap().value(QStringLiteral("id")).toString();
        call_palette("closeCommandPalette");
        return ids.join(' ').toStdString();
    };
    set_devices(true);
    // The second phone is tried first although it is last in the list, so always taking the first
    // device would fail at once. The real phone then shows that the choice can change back.
    for (const auto& shown : {second, s_phone->id()}) {
        const auto other = shown == second ? s_phone->id() : second;
        call_home("watchHomeSummary", {QString::fromStdString(shown.to_string())});
        const auto ids = rows();
        // The colons around the id make the match cover a whole device field. Rows of the shown
        // phone must be there and rows of the other must not.
        EXPECT_NE(ids.find("toggle:" + shown.to_string() + ":"), std::string::npos) << ids;
        EXPECT_EQ(ids.find("toggle:" + other.to_string() + ":"), std::string::npos) << ids;
    }
    call_home("watchHomeSummary", {QString()});
    // Takes the second phone out again, because later tests expect the real phone to be the only
    // one.
    set_devices(false);
}

TEST_F(ControllerPalette, TheOpenTimeIsMeasuredFromTheSameOpeningEachTime) {
    call_palette("openCommandPalette");
    call_palette("noteCommandPaletteShown");
    const double first = commands()->commandPaletteOpenMs();
    EXPECT_GT(first, 0);
    // A second note without a new opening must still count from the same start, so the value can
    // only stay or grow. If the start were reset by the first note, the second value could come
    // out smaller.
    call_palette("noteCommandPaletteShown");
    EXPECT_GE(commands()->commandPaletteOpenMs(), first);
    call_palette("closeCommandPalette");
    const double kept = commands()->commandPaletteOpenMs();
    call_palette("noteCommandPaletteShown");
    EXPECT_EQ(commands()->commandPaletteOpenMs(), kept) << "after closing, the last value stays";
}

// Compares the complete event list for each id, which fixes the order: "closed" comes before any
// device, dial, page or activate event.
TEST_F(ControllerPalette, EveryIdClosesThePaletteAndNavigationsComeAfter) {
    // Dropping the first character gives a device id that is one character short, so the ring
    // command built from it must close the palette and do nothing more.
    const std::string short_phone = phone().substr(1);
    struct Case {
        std::string id;
        std::vector<std::string> events;  // after "opened", "activate" of the opening
    };
    // Blanks around an id are ignored, so "  nav:calls \t" goes to "calls". From device 0, "+1"
    // gives device 1 and the home page, while "-1" and "x" change nothing. For a contact, what
    // follows the phone's id is dialled with its space kept, and the dial is set before the page
    // changes.
    const std::vector<Case> cases = {
        {"  nav:calls \t", {"closed", "page:calls", "activate"}},
        {"nav:", {"closed", "page:", "activate"}},
        {"nav_device:+1", {"closed", "device:1", "page:home", "activate"}},
        {"nav_device:-1", {"closed"}},
        {"nav_device:x", {"closed"}},
        {"action:pair", {"closed", "page:home", "activate"}},
        {"action:features_guide", {"closed", "page:guide", "activate"}},
        {"action:ring:" + short_phone, {"closed"}},
        {"launch:rockets", {"closed"}},
        {"", {"closed"}},
        {"call_contact:" + phone() + ":0170 1234", {"closed", "dial:0170 1234", "page:calls", "activate"}},
    };
    for (const auto& c : cases) {
        // "timeline" is not the target of any case, so each navigation is a real page change.
        // Device 0 matters just as much: left at 1 by the "+1" case, the "-1" case would have a
        // device to go back to. Both resets come before the recorder and are not recorded.
        s_controller->setCurrentPage(QStringLiteral("timeline"));
        s_controller->setCurrentDevice(0);
        Recorder recorder(*s_controller);
        run(c.id);
        // Queued work (the dial) lands before the check.
        QCoreApplication::processEvents();
        std::vector<std::string> expected{"opened", "activate"};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(recorder.events, expected) << '"' << c.id << '"';
        EXPECT_FALSE(commands()->commandPaletteOpen()) << c.id;
        EXPECT_FALSE(commands()->programPalette().palette().is_open()) << c.id;
    }
}

// Follows each command through the request the phone receives, the toast and the stored toggles.
// The cases build on each other, since each starts from the toggles the one before left.
TEST_F(ControllerPalette, QuickTogglesShowTheChangeSayItAndAskThePhone) {
    struct Case {
        std::string command;
        std::optional<std::string> sent;  // none: nothing is asked
        std::string toast;
    };
    // Wi-Fi and Do Not Disturb are flipped from their current value, while a ringer command names
    // its mode. "normal" is the palette's word and is sent as "ring". "volume" comes without a
    // value, so nothing may be sent or changed.
    const std::vector<Case> cases = {
        {"wifi", "wifi=false", "Wi-Fi turned off"},
        {"dnd", "dnd=true", "Do Not Disturb turned on"},
        {"ringer:silent", "ringer=\"silent\"", "Ringer set to silent"},
        {"ringer:normal", "ringer=\"ring\"", "Ringer set to sound"},
        {"ringer:vibrate", "ringer=\"vibrate\"", "Ringer set to vibrate"},
        {"volume", std::nullopt, ""},
    };
    std::size_t asked = s_script->seen().size();
    for (const auto& c : cases) {
        const auto before = state_toggles(s_phone->id());
        Recorder recorder(*s_controller);
        run("toggle:" + phone() + ":" + c.command);
        if (!c.sent) {
            // Nothing can be waited for when nothing should happen, so pending events are
            // delivered once before checking that only the opening and closing were recorded.
            QCoreApplication::processEvents();
            EXPECT_EQ(recorder.events, (std::vector<std::string>{"opened", "activate", "closed"})) << c.command;
            EXPECT_EQ(state_toggles(s_phone->id()), before);
            continue;
        }
        ++asked;
        // Waits for the count, not the text: until the new request arrives, back() would still
        // return that of the previous case. The number must be exactly one higher, so a command
        // may not ask twice.
        ASSERT_TRUE(process_until([&] { return s_script->seen().size() == asked; })) << c.command;
        EXPECT_EQ(s_script->seen().back(), *c.sent);
        ASSERT_TRUE(process_until([&] { return has(recorder.events, "toast:" + c.toast); })) << c.command;
    }
    // The sum of the cases: Wi-Fi went off, Do Not Disturb went on, and the last ringer case left
    // "vibrate".
    const auto shown = state_toggles(s_phone->id());
    ASSERT_TRUE(shown.has_value());
    EXPECT_FALSE(shown->wifi);
    EXPECT_TRUE(shown->dnd);
    EXPECT_EQ(shown->ringer, "vibrate");
    // A sounding ringer asked for without a mode is the phone's "ring" too.
    run("toggle:" + phone() + ":ringer");
    ASSERT_TRUE(process_until([&] { return s_script->seen().size() == asked + 1; }));
    EXPECT_EQ(s_script->seen().back(), "ringer=\"ring\"");
}

// Without a stored value there is nothing to flip, so the command asks for on. It must not invent
// a snapshot either, as the fields nobody reported would then look like real values.
TEST_F(ControllerPalette, AToggleWithoutAReportAsksForOnAndStoresNoSnapshot) {
    const auto kept = state_toggles(s_phone->id());
    // Removes the snapshot before the command runs; the copy in kept is put back at the end for
    // the tests that follow.
    set_state_toggles(s_phone->id(), std::nullopt);
    Recorder recorder(*s_controller);
    const std::size_t asked = s_script->seen().size() + 1;
    run("toggle:" + phone() + ":wifi");
    EXPECT_FALSE(state_toggles(s_phone->id()).has_value());
    ASSERT_TRUE(process_until([&] { return s_script->seen().size() == asked; }));
    EXPECT_EQ(s_script->seen().back(), "wifi=true");
    ASSERT_TRUE(process_until([&] { return has(recorder.events, "toast:Wi-Fi turned on"); }));
    set_state_toggles(s_phone->id(), kept);
}

TEST_F(ControllerPalette, ARefusedToggleShowsThePhonesLastReportAgainAndWhy) {
    // The phone's last report as the toggles client holds it, separate from the application state
    // that shows a change early. Bluetooth must be off in it, so that the command asks for on and
    // going back is visible.
    const auto reported = s_host->clients()->get<core::toggles::Client>().peer_toggles(s_phone->id());
    ASSERT_TRUE(reported.has_value());
    ASSERT_FALSE(reported->bluetooth);
    Recorder recorder(*s_controller);
    // The refusal waits until the optimistic state has been seen: it may otherwise come back first.
    s_script->hold_refusals();
    run("toggle:" + phone() + ":bluetooth");
    const auto shown = state_toggles(s_phone->id());
    // Released before the assertions below, because a failed ASSERT returns from the test and
    // would leave refusals held for later ones. The state was already copied into shown.
    s_script->release_refusals();
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(shown->bluetooth) << "shown at once";
    ASSERT_TRUE(process_until([&] {
        return std::ranges::any_of(recorder.events, [](const std::string& e) {
            return e.starts_with("toast:The device answered in a way this PC didn't understand.");
        });
    }));
    EXPECT_TRUE(has(recorder.events, "toast:Bluetooth turned on"));
    // The complete snapshot must equal the report again, not just its Bluetooth field.
    ASSERT_TRUE(process_until([&] { return state_toggles(s_phone->id()) == reported; }));
}

// Waits for two separate results: the phone's ring count going up by one, and the toast that names
// the phone.
TEST_F(ControllerPalette, RingingSaysWhichPhoneAndRingsIt) {
    Recorder recorder(*s_controller);
    const int before = s_script->rung();
    run("action:ring:" + phone());
    ASSERT_TRUE(process_until([&] { return s_script->rung() == before + 1; }));
    ASSERT_TRUE(process_until([&] { return has(recorder.events, "toast:Ringing Aster…"); }))
        << testing::PrintToString(recorder.events);
}

// The listed events must each turn up, but in any order and among others. The final check requires
// some toast, which is the only check on the continuity command because its list is empty.
TEST_F(ControllerPalette, CommandsWhoseFeatureIsMissingSaySoInsteadOfPretending) {
    const std::string unsupported = "toast:Not supported on this PC yet.";
    struct Case {
        std::string id;
        std::vector<std::string> include;
    };
    // Ids may carry a label after a tab, as "Notes" does here. The hand-off case has nothing
    // connected to the picker signal, so it ends in the notice and the home page;
    // AHandOffGoesToTheWindowThatAsksForTheFile covers the connected case. The file "gone.txt" is
    // not created by this test.
    const std::vector<Case> cases = {
        {"action:webcam:" + phone(), {unsupported}},
        {"action:mirror_screen:" + phone(), {unsupported}},
        {"action:open_last_photo:" + phone(), {unsupported}},
        {"action:record_voice:" + phone(),
         {"toast:Opened Recordings folder. Start a voice note in Vellumtide on Aster to send it here."}},
        {"mirror_app:" + phone() + ":com.example.notes\tNotes", {unsupported}},
        // No window asks for the document in this build.
        {"action:handoff_file:" + phone(), {unsupported, "page:home", "activate"}},
        {"timeline_open:" + (s_dir->path() / "gone.txt").string(), {"toast:That file is no longer in its saved location."}},
        {"action:continuity_photo", {}},
    };
    for (const auto& c : cases) {
        s_controller->setCurrentPage(QStringLiteral("timeline"));
        Recorder recorder(*s_controller);
        run(c.id);
        for (const auto& event : c.include)
            EXPECT_TRUE(process_until([&] { return has(recorder.events, event); }))
                << c.id << ": " << event << " in " << testing::PrintToString(recorder.events);
        // Something is always said: the camera's own notice for the continuity command.
        EXPECT_TRUE(process_until([&] {
            return std::ranges::any_of(recorder.events, [](const std::string& e) { return e.starts_with("toast:"); });
        })) << c.id;
    }
}

// A thread row opens an existing conversation by its id, while a contact row starts a message to a
// number; the two fields exclude each other.
TEST_F(ControllerPalette, ConversationRowsOpenTheirChatOnTheMessagesPage) {
    struct Case {
        std::string id;
        std::optional<std::string> open;
        std::optional<std::string> compose_to;
    };
    // For the contact, the name after the tab is cut off, leaving "+15550100". The second case
    // runs on the state left by the first, so it also shows that thread 42 is no longer open.
    const std::vector<Case> cases = {
        {"text_thread:" + phone() + ":42", "42", std::nullopt},
        {"text_contact:" + phone() + ":+15550100\tBob", std::nullopt, "+15550100"},
    };
    for (const auto& c : cases) {
        s_controller->setCurrentPage(QStringLiteral("timeline"));
        Recorder recorder(*s_controller);
        run(c.id);
        EXPECT_TRUE(process_until([&] { return has(recorder.events, "page:messages"); }))
            << c.id << ": " << testing::PrintToString(recorder.events);
        // The fields are returned as a tuple of copies, so they can be compared after with_state
        // has returned.
        const auto [device, open, compose_to] = s_conversations->with_state([](const messages::ConversationsState& m) {
            return std::tuple{m.device, m.open, m.compose_to};
        });
        EXPECT_EQ(device, s_phone->id()) << c.id;
        EXPECT_EQ(open, c.open) << c.id;
        EXPECT_EQ(compose_to, c.compose_to) << c.id;
        EXPECT_FALSE(has(recorder.events, "toast:Not supported on this PC yet.")) << c.id;
    }
}

TEST_F(ControllerPalette, AClipboardHistoryRowCopiesItsEntry) {
    const auto history = s_host->clipboard()->store();
    ASSERT_NE(history, nullptr) << "the node keeps a clipboard history";
    const auto added = history->add_text("the history's words", "Aster", true);
    ASSERT_TRUE(added.has_value());
    // Different text is put on the clipboard first, so the final comparison can pass only if the
    // command really copied the entry.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    Recorder recorder(*s_controller);
    run("clip_copy:" + added->id);
    EXPECT_TRUE(process_until([&] { return has(recorder.events, "toast:Copied to clipboard"); }))
        << testing::PrintToString(recorder.events);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("the history's words"));
}

// The shelf's clip card copies through the same history copy: a picture goes on the clipboard as the picture.
TEST_F(ControllerPalette, TheShelfsCopyOfAPictureClipPutsThePictureOnTheClipboard) {
    const auto history = s_host->clipboard()->store();
    ASSERT_NE(history, nullptr);
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 10));
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    // A view into png, not a copy, so png has to stay alive and unchanged while it is used. It is
    // also the reference for the comparison at the end.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(png.constData());
    const auto added =
        history->add_image("image/png", std::span(bytes, static_cast<std::size_t>(png.size())), "Aster", true);
    ASSERT_TRUE(added.has_value());
    QGuiApplication::clipboard()->setText(QStringLiteral("what was there"));
    Recorder recorder(*s_controller);
    // A separate shelf controller on the same host. Its toast still has to reach the recorder,
    // which listens to the application controller.
    shelf::ShelfController shelf(DesktopContext::of(host()));
    shelf.activateShelfItem(QStringLiteral("clip"), QStringLiteral("copy"), QString::fromStdString(added->id));
    EXPECT_TRUE(process_until([&] { return has(recorder.events, "toast:Copied to clipboard"); }))
        << testing::PrintToString(recorder.events);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    // Compares the encoded bytes, so the clipboard must offer the very PNG that was stored, not
    // the same picture encoded again.
    EXPECT_EQ(copied->data(QStringLiteral("image/png")), png);
}

TEST_F(ControllerPalette, TheCopiedLinkOpensOnThePhoneAndWhatIsNoLinkIsSaidSo) {
    struct Case {
        QString copied;
        std::string said;
        std::optional<std::string> opened;
    };
    const std::vector<Case> cases = {
        {QStringLiteral(""),
         "toast:Copy a link or address first. Copy a web link, video URL, or street address, then choose this again "
         "to open it on your phone.",
         std::nullopt},
        {QStringLiteral("just some words"),
         "toast:That's not a link or address. Copy a web link (https://…), geo: URI, or street address, then choose "
         "this again.",
         std::nullopt},
        {QStringLiteral("see https://example.org/a?b=1 now"),
         "toast:Sent to Aster. Tap the notification on your phone to open it.", "https://example.org/a?b=1"},
    };
    for (const auto& c : cases) {
        QGuiApplication::clipboard()->setText(c.copied);
        // The phone's list of opened links grows over the cases, so its size is taken before each
        // command and must rise by one or not at all.
        const auto before = s_script->opened().size();
        Recorder recorder(*s_controller);
        run("action:open_link");
        EXPECT_TRUE(process_until([&] { return has(recorder.events, c.said); }))
            << c.copied.toStdString() << ": " << testing::PrintToString(recorder.events);
        const auto opened = s_script->opened();
        if (c.opened) {
            ASSERT_EQ(opened.size(), before + 1) << c.copied.toStdString();
            EXPECT_EQ(opened.back(), *c.opened);
        } else {
            EXPECT_EQ(opened.size(), before) << c.copied.toStdString();
        }
    }
}

TEST_F(ControllerPalette, AHandOffGoesToTheWindowThatAsksForTheFile) {
    // The spy is a receiver of the picker signal and so plays the window's part. It must exist
    // before the command runs; with nobody connected the same command ends in the "Not supported"
    // notice.
    QSignalSpy picker(commands(), &shell::PaletteController::handoffFilePickerRequested);
    Recorder recorder(*s_controller);
    run("action:handoff_file:" + phone());
    EXPECT_EQ(picker.count(), 1);
    // Delivers a toast that may still be queued, so that its absence below means something.
    QCoreApplication::processEvents();
    EXPECT_FALSE(std::ranges::any_of(recorder.events, [](const std::string& e) { return e.starts_with("toast:"); }))
        << testing::PrintToString(recorder.events);
}

TEST_F(ControllerPalette, WakeSyncWalkthroughAndDoctor) {
    {
        Recorder recorder(*s_controller);
        run("action:wake_pc");
        EXPECT_EQ(s_controller->currentPage(), QStringLiteral("settings"));
        // The answer depends on the network adapters of the machine running the test, so both the
        // missing adapter and the unknown state are accepted.
        ASSERT_TRUE(process_until([&] {
            return std::ranges::any_of(recorder.events, [](const std::string& e) {
                return e == "toast:No physical network adapter found for Wake-on-LAN." ||
                       (e.starts_with("toast:Wake-on-LAN on ") && e.ends_with(" is unknown. Check Settings."));
            });
        })) << testing::PrintToString(recorder.events);
    }
    {
        Recorder recorder(*s_controller);
        run("action:sync_now");
        ASSERT_TRUE(process_until([&] { return has(recorder.events, "toast:Syncing devices…"); }));
    }
    {
        settings::Store& writer = host().settings();
        // Stores a finished walkthrough at step 4 first, so that the values read back, not
        // completed and step 0, can only come from the command.
        ASSERT_TRUE(writer.update([](settings::Settings& s) {
            s.walkthrough_completed = true;
            s.walkthrough_step = 4;
        }));
        s_controller->setCurrentPage(QStringLiteral("settings"));
        run("action:setup_walkthrough");
        EXPECT_EQ(s_controller->currentPage(), QStringLiteral("home"));
        const auto saved = writer.load();
        EXPECT_FALSE(saved.walkthrough_completed);
        EXPECT_EQ(saved.walkthrough_step, 0);
    }
    {
        Recorder recorder(*s_controller);
        run("action:doctor");
        EXPECT_TRUE(has(recorder.events, "doctor"));
        // Compares positions in the event list. If "doctor" were missing, find would return the
        // end and this would still hold, which is why its presence is checked on the line before.
        EXPECT_LT(std::ranges::find(recorder.events, "closed"), std::ranges::find(recorder.events, "doctor"))
            << "the doctor starts once the palette is closed";
        ASSERT_NE(s_controller->doctor(), nullptr);
        // Waits for the checks to finish, since the controller lives on after this test and would
        // otherwise still be busy.
        EXPECT_TRUE(process_until([] { return !s_controller->doctor()->doctorBusy(); }));
    }
}

}  // namespace
}  // namespace vellumtide::desktop
