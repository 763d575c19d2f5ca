// What a phone's call reports leave on screen: toasts, in-app notices, the call card and the PC's media.

#include "calls/call_notices.hpp"
#include "core_host/core_host.hpp"

#include "../reactions_rig.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vellumtide::desktop::reactions {
namespace {

namespace ev = core::node::event;

class CallNoticesTest : public ReactionsTest {};

// One phone's call reports in order, and what the toasts, the in-app notices, the card's call and PC media show
// after the last of them.
struct CallCase {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters,
    // digits or underscores.
    const char* name;
    std::vector<protocol::CallState> reports;
    std::vector<std::string> toasts;  // "key | title | body | buttons" of what is on screen
    std::vector<std::string> notices;  // "(private) " before one whose text stays out of the log
    std::string card;                 // "id ringing|active [held]" of the call the card shows, "" for none
    std::vector<std::string> media;
};

// `more` runs last, on a call that already has its id and state, to fill in the other fields;
// without it they keep their defaults.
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

// Sends all the reports and looks only afterwards. Toasts and card show what is left at the end,
// while notices and media hold everything since the start: an ended call still has its "is
// calling" notice, and "pause" stays in front of "resume".
TEST_P(CallTransitions, ToastsCardAndMedia) {
    const auto& c = GetParam();
    for (const auto& call : c.reports) send(ev::CallUpdate{call, phone});
    std::vector<std::string> shown;
    for (const auto& t : toasts.shown()) {
        // Each button adds a space and its id, so a toast without buttons ends in " |", as the
        // rows of the table do.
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
        // The controls are optional, so a call without them counts as not held.
        if (current->call.controls && current->call.controls->held) card += " held";
    }
    EXPECT_EQ(card, c.card);
    EXPECT_EQ(media, c.media);
}

// The toast keys in the table begin with this id. It has to be the phone that the reports are sent
// for, or the rows with a toast can't match.
const std::string P = id(1).to_string();

// The title is the caller's name, else the number, else "Unknown caller"; a name of spaces counts
// as none. With a name, the number moves to the body: "Ada" over "+15550100 · on Aster", but
// "+100" over "Calling Aster". Media pauses once for a call, however many reports follow, and
// resumes when it ends.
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
             // report() takes a single function, so the shared caller details are filled in from
             // inside this one.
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
              // The flag comes with the ended report. It leaves a toast under a key of its own,
              // beginning with "missed", where the same ending without the flag, in the row above,
              // leaves none.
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

TEST_F(CallNoticesTest, CallerPhotosTakeOneFilePerPhoneHoweverManyCallsRing) {
    // The last byte of each photo is the call's number, 0 to 49, so no two photos are alike and a
    // cache that kept one file per picture would hold 50. Each call ends before the next one
    // rings.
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
    // The newest toast has to point at the one file that is left, not at a path that has since
    // gone.
    EXPECT_EQ(calls.back().image, files[0]);
}

// A call already going when the phone's capabilities come in (as at the start of a session) gets its ongoing-call
// toast then, once; capabilities that come again while it shows change nothing.
TEST_F(CallNoticesTest, ACallAlreadyActiveGetsItsToastWhenThePhoneCanTakeCallActions) {
    send(ev::CallUpdate{report("c1", "active", ada), phone});
    EXPECT_TRUE(sent_of("calls").empty()) << "a toast with buttons the phone can't act on";
    core::node::FeatureMap features;
    features["calls.control"] = core::identity::FeatureState{};
    {
        // The test writes the capabilities into the shared state itself, before it sends the event
        // that announces them. The lock ends with this block, so it isn't held while the reactions
        // run.
        std::lock_guard lock(m_host->shared().state_mutex);
        m_host->shared().state.peer_caps[phone] = features;
    }
    send(ev::PeerCapabilities{phone, features});
    // Counts what has been sent so far, not what is still on screen, so a toast replaced by an
    // equal one would be noticed.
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

TEST_F(CallNoticesTest, ALinkLossEndsThePhonesCalls) {
    send(ev::CallUpdate{report("c1", "ringing", ada), phone});
    // No ended report comes for the call: the lost link alone has to take down the toast, empty
    // the card and let the media resume.
    send(ev::PeerLink{core::node::LinkOffline{}, phone});
    EXPECT_TRUE(toasts.shown().empty());
    EXPECT_FALSE(tables.current(phone).has_value());
    EXPECT_EQ(media, (std::vector<std::string>{"pause", "resume"}));
}

}  // namespace
}  // namespace vellumtide::desktop::reactions
