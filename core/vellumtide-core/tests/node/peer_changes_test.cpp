/*
 * Checks what a PC node changes when a device is paired or forgotten: its store, its in-memory
 * tables, its live session and the events it sends out. Expected events are compared as short text
 * lines, in order, which transitions() builds by emptying a receiver. The first group runs against
 * a lone PC node with made-up device ids, while the later tests connect it to a real phone node
 * over loopback. Most of the connected tests put the PC on a virtual clock, so that a leftover
 * heartbeat or reconnect loop shows up as a pending deadline. Tests therefore wait for a visible
 * condition with a time limit rather than sleeping.
 */
#include "remote/gate.hpp"
#include "toggles/phone_toggle_states.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/toggles/handler.hpp"
#include "vellumtide/core/node/capability_reports.hpp"

#include "vellumtide/core/transfer/live_transfers.hpp"
#include "vellumtide/core/pc_screen/allowance.hpp"
#include "vellumtide/core/requests/commands.hpp"
#include "vellumtide/core/requests/services.hpp"

#include "../store/break_database.hpp"
#include "streams/stream_registry.hpp"
#include "storage/watches.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>

namespace vellumtide::core::node {
namespace {

namespace runtime = platform::runtime;
using protocol::DeviceId;
using protocol::DeviceKind;
using store::SendStatus;
using test_support::Role;
using test_support::TestNode;
using test_support::TestNodeOptions;
using testing::ElementsAre;
using testing::ElementsAreArray;
using namespace std::chrono_literals;

// Upper bound for a wait on another node or a background task; a wait that succeeds returns
// earlier, so a generous value costs time only when a test fails.
constexpr auto limit = 20s;
const std::string install_a = "0123456789abcdef0123456789abcdef";
const std::string install_b = "fedcba9876543210fedcba9876543210";

// Fills the whole id with one byte, so equal seeds give equal ids and different seeds differ. No
// key pair is made for it, so such an id suits records and tables but not a device that has to
// connect.
DeviceId fake_id(std::uint8_t seed) {
    DeviceId::Bytes bytes{};
    bytes.fill(seed);
    return DeviceId(bytes);
}

protocol::DeviceInfo described(std::string name, DeviceKind kind, std::optional<std::string> install_id) {
    protocol::DeviceInfo info;
    info.name = std::move(name);
    info.kind = kind;
    info.os = "android";
    info.os_ver = "15";
    info.install_id = std::move(install_id);
    return info;
}

// The options hold a bare pointer to the clock, so the caller must keep the clock alive longer
// than the node. The tests do this by declaring the clock ahead of the nodes, since destruction
// runs in reverse.
TestNodeOptions options_for(Role role, runtime::Clock* clock = nullptr) {
    TestNodeOptions options;
    options.role = role;
    options.clock = clock;
    return options;
}

store::TimelineQuery of_device(const DeviceId& id) {
    store::TimelineQuery query;
    query.device = id;
    return query;
}

// Whole seconds of the real system clock. Reading it before and after an operation gives inclusive
// bounds for a timestamp the node took in between.
std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// The events of the paired and unpaired transitions, each as a short line naming devices by `names`; other
/// kinds (links and power of live sessions) are left out.
std::vector<std::string> transitions(EventReceiver& events, const std::map<DeviceId, std::string>& names) {
    // A device missing from the map still appears, under its short id, so an event about an
    // unexpected device fails the comparison instead of vanishing.
    auto name_of = [&](const DeviceId& id) {
        const auto found = names.find(id);
        return found == names.end() ? id.short_form() : found->second;
    };
    std::vector<std::string> lines;
    // Takes what is already queued and stops at the first empty receive, without waiting. Events
    // are consumed, so a second call reports just what arrived since the first, and an event sent
    // later from a background task can be missed unless the test waits for it first.
    for (auto next = events.try_receive(); next; next = events.try_receive()) {
        std::visit(
            [&](const auto& e) {
                using Kind = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<Kind, event::PeerRemoved>) {
                    lines.push_back("removed " + name_of(e.peer));
                } else if constexpr (std::is_same_v<Kind, event::PeerAdded>) {
                    lines.push_back("added " + name_of(e.peer));
                } else if constexpr (std::is_same_v<Kind, event::Pairing>) {
                    // Other pairing statuses give no line, so a test on these lines does not
                    // notice them.
                    if (const auto* paired = std::get_if<event::pairing_status::Paired>(&e.status)) {
                        lines.push_back("paired " + name_of(paired->peer));
                    }
                } else if constexpr (std::is_same_v<Kind, event::SendQueueChanged>) {
                    lines.push_back("queue changed");
                } else if constexpr (std::is_same_v<Kind, event::QueueDiscarded>) {
                    // With a count of 2, the device name "Pixel" and the id mapped to "phone",
                    // this gives "discarded 2 of Pixel phone". The name comes from the event and
                    // the last word from the map.
                    lines.push_back("discarded " + std::to_string(e.count) + " of " + e.name + " " + name_of(e.peer));
                } else if constexpr (std::is_same_v<Kind, event::LocalSendChanged>) {
                    lines.push_back("localsend changed");
                } else if constexpr (std::is_same_v<Kind, event::WebcamStream>) {
                    lines.push_back(std::string(e.active ? "webcam started " : "webcam stopped ") + name_of(e.peer));
                } else if constexpr (std::is_same_v<Kind, event::PhoneMicStream>) {
                    lines.push_back(std::string(e.active ? "mic started " : "mic stopped ") + name_of(e.peer));
                }
            },
            *next);
    }
    return lines;
}

using store_faults::break_database;

// A PC node on its own, which the fixture does not start. The helpers run the node's asynchronous
// operations to completion on the runtime, so results and events can be read straight after they
// return.
class PcNode : public testing::Test {
protected:
    void SetUp() override {
        auto rt = runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        auto pc = TestNode::create(*m_runtime, options_for(Role::Pc));
        ASSERT_TRUE(pc.has_value()) << pc.error();
        m_pc = std::move(*pc);
        // Subscribing before the test body runs means that no event of the operation under test is
        // missed.
        m_events.emplace(m_pc->node().subscribe());
    }
    // The node was created on the runtime, so it has to be gone before the runtime is.
    void TearDown() override {
        m_pc.reset();
        m_runtime.reset();
    }

    std::expected<void, RequestError> complete(const DeviceId& peer, protocol::DeviceInfo info) {
        return m_runtime->block_on(m_pc->node().complete_pairing(peer, std::move(info)));
    }
    std::expected<void, RequestError> forget(const DeviceId& peer) {
        return m_runtime->block_on(session_host(m_pc->node()).forget_peer(peer));
    }
    store::Store& store() { return m_pc->node().store(); }
    // The qualification is needed: inside the class the plain name finds this member, which would
    // hide the free function.
    std::vector<std::string> transitions() { return node::transitions(*m_events, m_names); }

    std::unique_ptr<runtime::Runtime> m_runtime;
    std::unique_ptr<TestNode> m_pc;
    std::optional<EventReceiver> m_events;
    std::map<DeviceId, std::string> m_names;
};

// --- the paired transition ------------------------------------------------------------------------

struct RetireCase {
    // An old record and a new pairing that may belong to the same device. The old_ fields describe
    // the record already stored, new_install is what the newly paired device reports, and retired
    // says whether the old record must be merged into the new one.
    std::string name;
    DeviceKind old_kind;
    std::optional<std::string> old_install;
    std::optional<std::string> new_install;
    bool retired;
};

// gtest finds this by argument-dependent lookup and prints the case name in failure messages,
// instead of a dump of the struct's bytes.
void PrintTo(const RetireCase& c, std::ostream* os) { *os << c.name; }

class PairingRetires : public PcNode, public testing::WithParamInterface<RetireCase> {};

// Gives the old record one timeline entry and one queued send, pairs a second id, then looks at
// which id holds them. Checking both history and queue catches a merge that deletes the old row
// but loses what belonged to it.
TEST_P(PairingRetires, OnlyAnOfflineRecordOfTheSameInstallationAndKind) {
    const auto& c = GetParam();
    const auto old_id = fake_id(1);
    const auto new_id = fake_id(2);
    m_names = {{old_id, "old"}, {new_id, "new"}};
    ASSERT_TRUE(store().save_peer(old_id, described("Pixel", c.old_kind, c.old_install), 1));
    store::TimelineEntry entry;
    entry.device_id = old_id;
    entry.device_name = "Pixel";
    ASSERT_TRUE(store().insert_timeline_entry(entry, 1));
    ASSERT_TRUE(store().enqueue_send("aaaaaaaaaaaaaaaaaaaaaaa1", old_id, store::FilesPayload{}, std::nullopt, 1));

    // Taken before pairing, so that paired_at must lie between this value and the time read
    // afterwards.
    const auto before = unix_seconds();
    // Callers pass a sanitised description; the node clamps it once more all the same.
    auto paired = complete(new_id, described(" Pixel\x01 ", DeviceKind::Phone, c.new_install));
    ASSERT_TRUE(paired.has_value()) << paired.error().message();

    auto stored = store().peer(new_id);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    // The name was passed as a space, "Pixel", a control character and another space; what reaches
    // the store is the bare word.
    EXPECT_EQ((*stored)->name, "Pixel");
    EXPECT_GE((*stored)->paired_at, before);
    EXPECT_LE((*stored)->paired_at, unix_seconds());
    auto old_row = store().peer(old_id);
    ASSERT_TRUE(old_row.has_value());
    EXPECT_EQ(old_row->has_value(), !c.retired);
    // If the old record was retired, its entry and its send must now be found under the new id;
    // otherwise both stay where they were.
    const auto holder = c.retired ? new_id : old_id;
    EXPECT_EQ(store().timeline_page(of_device(holder)).value().size(), 1U);
    EXPECT_EQ(store().send_queue_items(holder).value().size(), 1U);

    auto lines = transitions();
    if (c.retired) {
        // The old record's removal comes first; the store may already have merged its row away, so it is
        // announced once or twice.
        std::size_t removed = 0;
        while (removed < lines.size() && lines[removed] == "removed old") {
            ++removed;
        }
        // Requires at least one removal, then strips the leading run of them, so that the rest can
        // be compared exactly however many there were.
        EXPECT_GE(removed, 1U);
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(removed));
        // The queue line is expected here because the queued send changed owner. When the old
        // record is kept its queue is untouched, and the other branch expects no such line.
        EXPECT_THAT(lines, ElementsAre("added new", "paired new", "queue changed"));
    } else {
        EXPECT_THAT(lines, ElementsAre("added new", "paired new"));
    }
}

// The new device is a phone in all four rows. Retiring takes both an equal installation id and an
// equal kind: a tablet record with the same id is kept, and so is a phone record when the new
// device reports no id.
const RetireCase retire_cases[] = {
    {"NoInstallIdRetiresNothing", DeviceKind::Phone, install_a, std::nullopt, false},
    {"SameInstallationOfflineIsRetired", DeviceKind::Phone, install_a, install_a, true},
    {"AnotherKindIsKept", DeviceKind::Tablet, install_a, install_a, false},
    {"AnotherInstallationIsKept", DeviceKind::Phone, install_b, install_a, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, PairingRetires, testing::ValuesIn(retire_cases),
                         [](const auto& info) { return info.param.name; });

// Reads the raw events instead of the text lines, because the payload matters here as well as the
// order: the added row has to come first and carry the full description, the offline link and the
// reconnect setting.
TEST_F(PcNode, PairingLeavesTheNearbyListAndAnnouncesTheNewRowThenThePairedStatus) {
    const auto id = fake_id(3);
    const auto info = described("Pixel", DeviceKind::Phone, install_a);
    (void)m_pc->node().discovery().tables().set_nearby(id, "Pixel nearby");
    const auto before = unix_seconds();
    ASSERT_TRUE(complete(id, info).has_value());
    EXPECT_FALSE(m_pc->node().discovery().tables().nearby().contains(id));

    auto added = m_events->try_receive();
    ASSERT_TRUE(added.has_value());
    ASSERT_TRUE(std::holds_alternative<event::PeerAdded>(*added)) << int(tag_of(*added));
    const auto& row = std::get<event::PeerAdded>(*added);
    EXPECT_EQ(row.peer, id);
    EXPECT_EQ(row.device, info);
    EXPECT_EQ(row.link, LinkState(LinkOffline{}));
    EXPECT_TRUE(row.reconnect);
    EXPECT_GE(row.paired_at, before);
    auto status = m_events->try_receive();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(std::holds_alternative<event::Pairing>(*status)) << int(tag_of(*status));
    EXPECT_EQ(std::get<event::Pairing>(*status).status,
              event::PairingStatus(event::pairing_status::Paired{info, id}));
}

// The stored record has the same installation and kind as the new device, so it would be retired
// if the save worked. An empty event list therefore shows that neither a removal nor an addition
// is announced before the store has accepted the change.
TEST_F(PcNode, FailedSaveReturnsTheStoreErrorAndAnnouncesNothing) {
    const auto old_id = fake_id(4);
    ASSERT_TRUE(store().save_peer(old_id, described("Pixel", DeviceKind::Phone, install_a), 1));
    // The tables are dropped underneath the open store, so the node meets the failure in the
    // middle of its own work.
    break_database(m_pc->restart_options().data_dir, "DROP TABLE peer_toggles; DROP TABLE peers");
    auto paired = complete(fake_id(5), described("Pixel", DeviceKind::Phone, install_a));
    ASSERT_FALSE(paired.has_value());
    EXPECT_EQ(paired.error().kind(), RequestError::Kind::Storage);
    EXPECT_THAT(transitions(), ElementsAre());
}

// --- the unpaired transition ----------------------------------------------------------------------

struct ForgetCase {
    // What the device has before it is forgotten, and the event lines that must follow. Each entry
    // of sends becomes one queued send put into that state, and stored says whether a record of
    // the device exists at all.
    std::string name;
    bool stored;
    std::vector<SendStatus::State> sends;
    std::vector<std::string> events;
};

void PrintTo(const ForgetCase& c, std::ostream* os) { *os << c.name; }

class Forgetting : public PcNode, public testing::WithParamInterface<ForgetCase> {};

// Builds the queue the case describes, forgets the device, then checks the events, the learned
// addresses, the record, the queue and the staging folders. The same checks run for a device that
// was not stored, where forgetting must still succeed.
TEST_P(Forgetting, DropsQueuedSendsWithTheirStagingAndAnnouncesWhatWentAway) {
    const auto& c = GetParam();
    const auto id = fake_id(6);
    m_names = {{id, "phone"}};
    if (c.stored) {
        ASSERT_TRUE(store().save_peer(id, described("Pixel", DeviceKind::Phone, std::nullopt), 1));
    }
    // Expired sends are made first, when the clock is early; the others later, when nothing is due yet.
    constexpr std::int64_t later_ms = 100 * store::long_send_wait_ms;
    std::vector<std::filesystem::path> staging;
    for (std::size_t i = 0; i < c.sends.size(); ++i) {
        const auto state = c.sends[i];
        // The index makes each id unique within a case. The id also names the staging folder, so
        // two sends never share one.
        const std::string send_id = "bbbbbbbbbbbbbbbbbbbbbbb" + std::to_string(i);
        const auto staged = m_pc->restart_options().data_dir / store::staging_folder_name / send_id / "a.txt";
        std::filesystem::create_directories(staged.parent_path());
        std::ofstream(staged) << "x";
        staging.push_back(staged.parent_path());
        const store::FilesPayload payload{{store::QueuedFileSpec{staged, "a.txt", {}, 1, 0, true}}};
        const bool expired = state == SendStatus::State::Expired;
        ASSERT_TRUE(store().enqueue_send(send_id, id, payload, std::nullopt, expired ? 1 : later_ms));
        if (expired) {
            // The send was queued at 1, so a pass at 1 plus the wait finds it due. The other sends
            // carry a time a hundred waits out and are not touched, which is why the count must be
            // exactly 1.
            ASSERT_EQ(store().expire_due_sends(1 + store::long_send_wait_ms).value(), 1);
        } else if (state == SendStatus::State::Sending) {
            ASSERT_TRUE(store().mark_sending(send_id).value());
        } else if (state == SendStatus::State::Failed) {
            ASSERT_TRUE(store().mark_send_failed(send_id, "refused").value());
        }
    }

    // Gives the node something to forget; without it the later check for no address would pass
    // even if nothing were cleared.
    const boost::asio::ip::udp::endpoint learned(boost::asio::ip::make_address("192.168.1.20"), 4000);
    m_pc->node().discovery().tables().set_lan_addresses(id, std::chrono::steady_clock::now(), {learned});

    auto forgotten = forget(id);
    ASSERT_TRUE(forgotten.has_value()) << forgotten.error().message();
    EXPECT_THAT(transitions(), ElementsAreArray(c.events));
    // What the node learned of the device goes whether or not it was stored.
    EXPECT_EQ(m_pc->node().discovery().tables().lan_addresses(id), std::nullopt);
    EXPECT_EQ(store().peer(id).value(), std::nullopt);
    EXPECT_TRUE(store().send_queue_items(id).value().empty());
    // The paths are the per-send folders, not the files in them, so deleting just a.txt would
    // leave a folder behind and fail.
    for (const auto& folder : staging) {
        EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    }
}

// In the first row three sends are queued, but only the waiting and the sending one count as lost,
// which gives 2. In the second row nothing is lost, so there is no discarded line, yet the queue
// still changed because its finished rows went away.
const ForgetCase forget_cases[] = {
    {"WaitingAndSendingAreCountedFailedIsNot", true,
     {SendStatus::State::Waiting, SendStatus::State::Sending, SendStatus::State::Failed},
     {"queue changed", "discarded 2 of Pixel phone", "removed phone"}},
    {"OnlyFinishedSendsAreNoLoss", true,
     {SendStatus::State::Failed, SendStatus::State::Expired},
     {"queue changed", "removed phone"}},
    {"NothingQueued", true, {}, {"removed phone"}},
    {"NotStoredIsNoError", false, {}, {}},
};
INSTANTIATE_TEST_SUITE_P(Cases, Forgetting, testing::ValuesIn(forget_cases),
                         [](const auto& info) { return info.param.name; });

// --- with a live phone ----------------------------------------------------------------------------

bool connected_link(const NodeEvent& event) {
    // Picks out the event that reports an established link; link events in other states, such as
    // offline, do not match and the wait goes on.
    const auto* link = std::get_if<event::PeerLink>(&event);
    return link && std::holds_alternative<LinkConnected>(link->state);
}

/// A PC (on a virtual clock, so its waits are visible) connected to a phone it dialled itself.
class LivePhone : public testing::Test {
protected:
    // The order matters: the nodes are paired before the subscription, so events of that step stay
    // out of the receiver. The subscription precedes the start, so the link event cannot be
    // missed, and the phone accepts before the PC begins to dial.
    void SetUp() override {
        auto rt = runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        // The PC with the smaller id dials without the tie-break wait, which the virtual clock would hold.
        do {
            // Each round replaces both nodes, and the loop ends once the PC has the smaller id.
            // The gate and the registry are shared by all rounds, so the tests hold the same
            // objects as the final PC.
            auto pc_options = options_for(Role::Pc, &m_clock);
            pc_options.remote_input = m_remote_input;
            pc_options.stream_registry = m_streams;
            auto pc = TestNode::create(*m_runtime, pc_options);
            ASSERT_TRUE(pc.has_value()) << pc.error();
            m_pc = std::move(*pc);
            auto phone = TestNode::create(*m_runtime, options_for(Role::Phone));
            ASSERT_TRUE(phone.has_value()) << phone.error();
            m_phone = std::move(*phone);
        } while (m_pc->id() > m_phone->id());
        ASSERT_TRUE(test_support::pair(*m_pc, *m_phone).has_value());
        m_events.emplace(m_pc->node().subscribe());
        m_phone->node().start_accepting();
        m_pc->node().start();
        ASSERT_TRUE(test_support::next_event(*m_runtime, *m_events, connected_link, limit).has_value());
        // The phone admits its side on its own schedule, after the PC's link event.
        ASSERT_TRUE(test_support::eventually(
            *m_runtime, [&] { return (m_phone_side = m_phone->node().session(m_pc->id())) != nullptr; }, limit));
    }
    // The session handle goes first, then the nodes, and last the runtime they run on.
    void TearDown() override {
        m_phone_side.reset();
        m_pc.reset();
        m_phone.reset();
        m_runtime.reset();
    }

    // Stands still unless it is advanced, and no test here advances it. A task that waits on it
    // stays waiting and can be seen through next_deadline().
    runtime::VirtualClock m_clock;
    /// The PC's remote-input gate, handed to it so the cases can see what it remembers of the phone.
    std::shared_ptr<remote::RemoteInputGate> m_remote_input = std::make_shared<remote::RemoteInputGate>();
    /// The PC's stream registry, handed to it likewise.
    std::shared_ptr<streams::StreamRegistry> m_streams = std::make_shared<streams::StreamRegistry>();
    std::unique_ptr<runtime::Runtime> m_runtime;
    std::unique_ptr<TestNode> m_pc;
    std::unique_ptr<TestNode> m_phone;
    std::optional<EventReceiver> m_events;
    // Holding a share keeps the phone's session object readable after the phone node has dropped
    // it, so tests can still ask whether it is live and why its link closed.
    std::shared_ptr<session::Session> m_phone_side;
};

TEST_F(LivePhone, ForgettingClosesTheSessionAsUnpairedAndStopsRedialling) {
    const auto phone = m_phone->id();
    // The report arrives some time after the link. Waiting for it first gives meaning to the later
    // check that it is gone, and keeps it from arriving during the forgetting.
    ASSERT_TRUE(test_support::eventually(
        *m_runtime, [&] { return m_pc->node().capability_reports().report(phone).has_value(); }, limit));
    (void)m_remote_input->first_prompt(phone);
    ASSERT_TRUE(m_runtime->block_on(session_host(m_pc->node()).forget_peer(phone)).has_value());
    // The PC's own state is checked without waiting: when forget_peer returns, the session, the
    // report, the prompt memory and the link must already be cleared.
    EXPECT_EQ(m_pc->node().session(phone), nullptr);
    EXPECT_EQ(m_pc->node().capability_reports().report(phone), std::nullopt);
    EXPECT_FALSE(m_remote_input->prompted(phone));
    EXPECT_EQ(m_pc->node().link_state(phone), LinkState(LinkOffline{}));
    EXPECT_THAT(transitions(*m_events, {{phone, "phone"}}), ElementsAre("removed phone"));

    // The phone learns of the closing over the connection, so its side needs a wait. The close
    // reason is read only after the session has ended.
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return !m_phone_side->is_live(); }, limit));
    EXPECT_THAT(m_phone_side->link().close_reason().value_or(""), testing::HasSubstr("0 unpaired"));
    // A reconnect loop still running would wait out its back-off on the virtual clock; with the session's
    // heartbeat gone too, nothing waits on it any more.
    EXPECT_TRUE(test_support::eventually(*m_runtime, [&] { return !m_clock.next_deadline().has_value(); }, limit));
    EXPECT_TRUE(m_pc->node().live_sessions().empty());
}

// Fills the tables the PC keeps for a phone, forgets the phone once, and then checks each of them.
// When a new per-phone table is added to the node, this is the place to fill and check it too.
TEST_F(LivePhone, ForgettingDropsWaitingSendsAndEveryPerPhoneTableAndTellsTheDesktopInOrder) {
    const auto phone = m_phone->id();
    auto& pc = m_pc->node();
    // Three sends waiting for a retry that is not due yet, and one that failed; each with its staged copy.
    const auto later_ms = (unix_seconds() + 3600) * 1000;
    std::vector<std::filesystem::path> staging;
    for (int i = 0; i < 4; ++i) {
        const std::string send_id = "ddddddddddddddddddddddd" + std::to_string(i);
        const auto staged = m_pc->restart_options().data_dir / store::staging_folder_name / send_id / "a.txt";
        std::filesystem::create_directories(staged.parent_path());
        std::ofstream(staged) << "x";
        staging.push_back(staged.parent_path());
        const store::FilesPayload payload{{store::QueuedFileSpec{staged, "a.txt", {}, 1, 0, true}}};
        ASSERT_TRUE(pc.store().enqueue_send(send_id, phone, payload, std::nullopt, unix_seconds() * 1000));
        ASSERT_TRUE(pc.store().schedule_send_retry(send_id, 1, later_ms, "Connection interrupted; retrying").value());
        // The fourth send is the failed one, leaving three that still wait; that is the 3 in the
        // expected discarded line.
        if (i == 3) {
            ASSERT_TRUE(pc.store().mark_send_failed(send_id, "refused").value());
        }
    }
    // What the node keeps for the phone.
    m_streams->set_media_offer(phone, "film.mkv", pc.clock().now());
    session_host(pc).features().toggles->store_peer_toggles(phone,
                                              protocol::PhoneToggles{false, "ring", std::nullopt, 1, 2, true, true});
    m_pc->records().services->get().storage_watches->watch(phone, "/Music");
    // The returned token is how the stream's owner learns that it must stop. Keeping both tokens
    // lets the test see that forgetting cancels them.
    const auto webcam = m_streams->register_single(streams::StreamRegistry::Single::Webcam, phone);
    const auto mic = m_streams->register_single(streams::StreamRegistry::Single::Mic, phone);
    requests::allow_pc_mirror(m_pc->records(), phone, true);
    (void)m_remote_input->first_prompt(phone);
    platform::runtime::CancellationToken transfer_stop;
    const std::string transfer_id = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
    ASSERT_TRUE(m_pc->live_transfers().register_transfer(transfer_id, phone, true, transfer_stop).has_value());
    (void)transitions(*m_events, {});

    ASSERT_TRUE(m_runtime->block_on(session_host(pc).forget_peer(phone)).has_value());
    // Whatever the setup announced was drained just before, so the list starts with the forgetting
    // itself. Streams stop first, then the queue is dealt with, and the removal comes last, when a
    // listener can no longer find anything belonging to the phone.
    EXPECT_THAT(transitions(*m_events, {{phone, "phone"}}),
                ElementsAre("webcam stopped phone", "mic stopped phone", "queue changed",
                            "discarded 3 of Test Phone phone", "removed phone"));

    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return !m_phone_side->is_live(); }, limit));
    EXPECT_THAT(m_phone_side->link().close_reason().value_or(""), testing::HasSubstr("0 unpaired"));
    EXPECT_EQ(pc.session(phone), nullptr);
    EXPECT_TRUE(pc.store().send_queue_items(phone).value().empty());
    for (const auto& folder : staging) {
        EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    }
    EXPECT_TRUE(webcam.is_cancelled());
    EXPECT_TRUE(mic.is_cancelled());
    EXPECT_FALSE(m_streams->offered_media_file(phone, pc.clock().now()).has_value());
    EXPECT_FALSE(m_pc->records().toggles->get(phone).has_value());
    EXPECT_TRUE(m_pc->records().services->get().storage_watches->watched(phone).empty());
    EXPECT_FALSE(requests::pc_mirror_allowed(pc, m_pc->records(), phone));
    EXPECT_FALSE(m_remote_input->prompted(phone));
    EXPECT_EQ(pc.capability_reports().report(phone), std::nullopt);
    // Forgetting must both signal the running transfer and drop it from the register; doing just
    // one would leave either a transfer at work or a stale entry.
    EXPECT_TRUE(transfer_stop.is_cancelled());
    EXPECT_FALSE(m_pc->live_transfers().contains(transfer_id));
}

// Ends the session without forgetting the phone. The media offer, the toggles and the mirror
// permission last only as long as the session, whereas the pairing must survive so that the phone
// can come back.
TEST_F(LivePhone, AnEndedSessionTakesWhatHeldForItAndKeepsThePairing) {
    const auto phone = m_phone->id();
    auto& pc = m_pc->node();
    m_streams->set_media_offer(phone, "film.mkv", pc.clock().now());
    session_host(pc).features().toggles->store_peer_toggles(phone,
                                              protocol::PhoneToggles{false, "ring", std::nullopt, 1, 2, true, true});
    requests::allow_pc_mirror(m_pc->records(), phone, true);
    // Confirms that what was stored through the session host's features is visible through the
    // records, so the later empty result means it was dropped.
    ASSERT_TRUE(m_pc->records().toggles->get(phone).has_value());

    // The phone goes away without unpairing: its session ends on the PC.
    m_phone->node().shutdown();
    // The link shows offline once the session is retired, after what held for it was forgotten.
    ASSERT_TRUE(test_support::eventually(
        *m_runtime, [&] { return std::holds_alternative<LinkOffline>(pc.link_state(phone)); }, limit));
    EXPECT_FALSE(m_streams->offered_media_file(phone, pc.clock().now()).has_value());
    EXPECT_FALSE(m_pc->records().toggles->get(phone).has_value());
    EXPECT_FALSE(requests::pc_mirror_allowed(pc, m_pc->records(), phone));
    EXPECT_TRUE(pc.is_paired(phone));
}

// Here the phone takes the first step: a revoke message sent over the live session must lead to
// the same result as forgetting the phone on the PC.
TEST_F(LivePhone, PhoneRevokingThePairingIsForgotten) {
    const auto phone = m_phone->id();
    auto sent = m_runtime->block_on(m_phone_side->send(protocol::Message{std::string("pair.revoke")}));
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    // Sending only hands the message over, and the PC acts on it in its own time. Once the removal
    // event arrives the stored record must already be gone, so it is checked without a further
    // wait.
    auto removed = test_support::next_event(
        *m_runtime, *m_events,
        [](const NodeEvent& e) { return std::holds_alternative<event::PeerRemoved>(e); }, limit);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(std::get<event::PeerRemoved>(*removed).peer, phone);
    EXPECT_EQ(m_pc->node().store().peer(phone).value(), std::nullopt);
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return !m_phone_side->is_live(); }, limit));
    EXPECT_THAT(m_phone_side->link().close_reason().value_or(""), testing::HasSubstr("0 unpaired"));
}

TEST_F(LivePhone, PairingAnotherIdentityOfTheConnectedInstallationKeepsItsSession) {
    const auto phone = m_phone->id();
    const auto newcomer = fake_id(7);
    // Rewrites the connected phone's record with an installation id and kind equal to the
    // newcomer's. An offline record like this would be retired, so the live session is what has to
    // protect it.
    ASSERT_TRUE(m_pc->node().store().save_peer(phone, described("Pixel", DeviceKind::Phone, install_a), 1));
    auto paired = m_runtime->block_on(
        m_pc->node().complete_pairing(newcomer, described("Pixel", DeviceKind::Phone, install_a)));
    ASSERT_TRUE(paired.has_value()) << paired.error().message();
    EXPECT_THAT(transitions(*m_events, {{phone, "phone"}, {newcomer, "new"}}),
                ElementsAre("added new", "paired new"));
    EXPECT_NE(m_pc->node().session(phone), nullptr);
    EXPECT_TRUE(m_phone_side->is_live());
    // Its record stays too: a device that is not paired keeps no session.
    auto row = m_pc->node().store().peer(phone);
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(row->has_value());
}

// Forgetting has to get through the store before it touches anything else. If the session were
// closed or the removal announced first, a storage error would leave a phone that is still paired
// but cut off, or reported as gone.
TEST_F(LivePhone, StoreFailureLeavesThePhonePairedAndConnected) {
    const auto phone = m_phone->id();
    // Drops a table other than the one holding the devices, so that forgetting fails while the
    // phone's record can still be read back below.
    break_database(m_pc->restart_options().data_dir, "DROP TABLE chat_messages");
    auto forgotten = m_runtime->block_on(session_host(m_pc->node()).forget_peer(phone));
    ASSERT_FALSE(forgotten.has_value());
    EXPECT_EQ(forgotten.error().kind(), RequestError::Kind::Storage);
    EXPECT_THAT(transitions(*m_events, {}), ElementsAre());
    auto row = m_pc->node().store().peer(phone);
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(row->has_value());
    EXPECT_NE(m_pc->node().session(phone), nullptr);
    EXPECT_TRUE(m_phone_side->is_live());
}

// Forgotten before it connects: its connection is refused, and a late call to start its reconnect loop (a USB report
// or a pairing that raced the forgetting) starts none.
TEST(ForgottenPhone, ItsConnectionIsRefusedAndNothingRedialsIt) {
    auto rt = runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    auto& runtime = **rt;
    // The local variable named runtime does not get in the way: a name before :: is looked up
    // among namespaces and types only. The clock is declared before the nodes and so outlives
    // them.
    runtime::VirtualClock clock;
    auto nodes = test_support::paired_pc_and_phone(runtime, options_for(Role::Pc, &clock), options_for(Role::Phone));
    ASSERT_TRUE(nodes.has_value()) << nodes.error();
    auto& pc = nodes->pc->node();
    auto& phone = nodes->phone->node();
    pc.start_accepting();
    // The PC accepts connections but is not started, so a reconnect loop could come only from the
    // late call that follows, and that call must notice the device is no longer paired.
    ASSERT_TRUE(runtime.block_on(session_host(pc).forget_peer(phone.own_id())).has_value());
    pc.ensure_reconnect(phone.own_id());

    // The phone's first dial waits out the tie-break on its own clock; a loop on the PC would be waiting out its
    // back-off on the virtual clock long before.
    phone.start();
    // A failed dial counted on the phone proves that it really tried and was turned away. The
    // checks after it would otherwise pass simply because nothing had happened yet.
    ASSERT_TRUE(test_support::eventually(runtime, [&] { return phone.routes().dial_failures(pc.own_id()) >= 1; }, limit));
    EXPECT_EQ(pc.session(phone.own_id()), nullptr);
    EXPECT_TRUE(pc.live_sessions().empty());
    // No failed dial and no pending deadline together show that the PC neither tried the phone nor
    // is waiting to try.
    EXPECT_EQ(pc.routes().dial_failures(phone.own_id()), 0U);
    EXPECT_FALSE(clock.next_deadline().has_value());
}

// --- the newly paired device is dialled ------------------------------------------------------------

TEST(PairedTransition, StartsConnectingToTheNewPeer) {
    // Neither node is started; both only accept. The link can therefore come only from the dial
    // that complete_pairing sets off, using the phone's address given to the PC beforehand.
    auto rt = runtime::Runtime::start();
    ASSERT_TRUE(rt.has_value());
    auto& runtime = **rt;
    // No virtual clock is passed, since the two ids may fall in either order and such a clock
    // would hold the tie-break wait for good.
    auto pc = TestNode::create(runtime, options_for(Role::Pc));
    ASSERT_TRUE(pc.has_value()) << pc.error();
    auto phone = TestNode::create(runtime, options_for(Role::Phone));
    ASSERT_TRUE(phone.has_value()) << phone.error();
    // The phone's own half of the pairing.
    ASSERT_TRUE((*phone)->node().store().save_peer((*pc)->id(), test_support::device_of(Role::Pc), 1));
    (*phone)->node().start_accepting();
    (*pc)->node().start_accepting();
    (*pc)->node().routes().set_known_addresses((*phone)->id(), {(*phone)->address()});
    // The link may come up at any moment once pairing completes, so the subscription has to exist
    // before that call.
    auto events = (*pc)->node().subscribe();

    auto paired = runtime.block_on(
        (*pc)->node().complete_pairing((*phone)->id(), test_support::device_of(Role::Phone)));
    ASSERT_TRUE(paired.has_value()) << paired.error().message();
    auto link = test_support::next_event(runtime, events, connected_link, limit);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(std::get<event::PeerLink>(*link).peer, (*phone)->id());
}

}  // namespace
}  // namespace vellumtide::core::node
