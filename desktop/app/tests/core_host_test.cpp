#include "core_host/core_host.hpp"

#include "base/logging.hpp"
#include "core_host/request_clients.hpp"
#include "base/settings.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/assembly/startup.hpp"
#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/runtime/thread_name.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/test_support/plain_protector.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <future>
#include <sstream>
#include <thread>

namespace vellumtide::desktop::core_host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using test_support::PlainProtector;

// Builds a fresh config each time, so a test may change it before the start. The node gets IPv4
// loopback and no IPv6 address, which keeps its traffic on this machine.
core::node::StartConfig config_for(const std::filesystem::path& data_dir) {
    core::node::StartConfig config;
    config.data_dir = data_dir;
    config.local.app_version = "0.1.5";
    config.local.device.name = "Test PC";
    config.protector = std::make_shared<PlainProtector>();
    config.ipv4_address = asio::ip::address_v4::loopback();
    config.ipv6_address.reset();
    return config;
}

// Gives null when the start fails. The check is an EXPECT because gtest's ASSERT cannot be used in
// a function that returns a value, so each caller asserts on the pointer. A host returned here
// does not prove that its node runs: the node starts in the background and may still fail.
std::unique_ptr<CoreHost> start_host(const std::filesystem::path& data_dir) {
    auto host = CoreHost::start(config_for(data_dir), std::make_shared<core::session::ActionParts>());
    EXPECT_TRUE(host.has_value()) << (host ? std::string() : host.error().message());
    return host ? std::move(*host) : nullptr;
}

TEST(CoreHost, StartsTheNodeInTheBackgroundOnTwoNamedWorkers) {
    TempDir dir;
    auto host = start_host(dir.path() / "data");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->runtime().worker_threads(), 2u);

    // The wait matters: `try_node` and `status` only report what is there at that moment, so both
    // are read after the node has come up.
    auto node = host->runtime().block_on(host->node());
    ASSERT_TRUE(node);
    EXPECT_EQ(host->try_node(), node);
    const auto status = host->status();
    EXPECT_EQ(status.kind, CoreStatus::Kind::Running);
    EXPECT_EQ(status.device_id, node->own_id());
    EXPECT_EQ(status.pc_name, "Test PC");
    EXPECT_NE(std::dynamic_pointer_cast<core::node::FileTransfer>(host->records().services->get().transfers), nullptr)
        << "the host's node does not send or receive files";

    // Tasks run on the workers and blocking work on the pool: every one of those threads carries the name.
    std::promise<std::pair<std::string, std::string>> names;
    // Host and promise are passed as parameters, not captured: the lambda object dies at the end
    // of this statement, while the coroutine frame keeps its parameters. They are references to
    // the test's locals, which stay in place while it waits for the result below.
    host->spawn([](CoreHost& h, std::promise<std::pair<std::string, std::string>>& out) -> asio::awaitable<void> {
        const auto worker = platform::runtime::current_thread_name();
        const auto pool = co_await h.runtime().run_blocking([] { return platform::runtime::current_thread_name(); });
        out.set_value({worker, pool});
    }(*host, names));
    // Taking the future after the spawn is fine even if the task has already finished, as the
    // promise's shared state keeps the value.
    auto got = names.get_future();
    ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
    const auto [worker, pool] = got.get();
    EXPECT_EQ(worker, "vellumtide-core");
    EXPECT_EQ(pool, "vellumtide-core");

    EXPECT_TRUE(host->shutdown());
    // The test still holds its own pointer to the node, so the closed endpoint comes from the
    // shutdown and not from the node being destroyed.
    EXPECT_TRUE(node->endpoint().is_closed());
}

TEST(CoreHost, ATaskWaitingForTheNodeGetsItOnceStarted) {
    TempDir dir;
    auto host = start_host(dir.path() / "data");
    ASSERT_TRUE(host);
    // Asked at once, before the node can have started.
    auto waiting = asio::co_spawn(host->runtime().executor(), host->node(), asio::use_future);
    // The bounded wait turns a lost wake-up into a failed test; `block_on` would hang instead.
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    auto node = waiting.get();
    ASSERT_TRUE(node);
    EXPECT_EQ(node, host->try_node());
    EXPECT_TRUE(host->shutdown());
}

TEST(CoreHost, TheNodeItStartsSharesItsBroadcastClipboardServiceAndStore) {
    TempDir dir;
    auto host = start_host(dir.path() / "data");
    ASSERT_TRUE(host);
    auto node = host->runtime().block_on(host->node());
    ASSERT_TRUE(node);

    // What the desktop emits through the host reaches the node's receivers.
    auto at_node = node->subscribe();
    host->emit_event(core::node::event::TimelineChanged{});
    bool seen = false;  // the node's own events may come first
    // `try_receive` does not wait, so this relies on the event being in the receiver's queue by
    // the time `emit_event` returns. The loop ends at the first empty read.
    for (auto got = at_node.try_receive(); got; got = at_node.try_receive())
        seen = seen || std::holds_alternative<core::node::event::TimelineChanged>(*got);
    EXPECT_TRUE(seen);

    // The start-up loaded the sealed history into the host's service: the one the node was given.
    EXPECT_NE(host->clipboard()->store(), nullptr);
    // One connection behind both handles: the same data folder object, not an equal copy.
    EXPECT_EQ(&host->store().data_dir(), &node->store().data_dir());
    EXPECT_TRUE(host->shutdown());
}

TEST(CoreHost, ANodeThatCannotStartIsReportedAndNobodyWaits) {
    TempDir dir;
    // The temporary stream closes at the end of the statement, so a plain file already holds the
    // folder's name when the host starts.
    std::ofstream(dir.path() / "data") << "a file where the data folder should be";
    auto host = start_host(dir.path() / "data");
    // The host itself must start even so: the failure belongs to the node and shows up through
    // `node()` and `status()`.
    ASSERT_TRUE(host);
    EXPECT_EQ(host->runtime().block_on(host->node()), nullptr);
    EXPECT_EQ(host->runtime().block_on(host->node()), nullptr) << "later waiters get none at once too";
    const auto status = host->status();
    EXPECT_EQ(status.kind, CoreStatus::Kind::Failed);
    EXPECT_FALSE(status.error.empty());
    EXPECT_EQ(host->try_node(), nullptr);
    EXPECT_TRUE(host->shutdown()) << "nothing to shut down";
}

TEST(CoreHost, TheFeaturesRequestClientsGoToTheNodeItRunsWithItsRecordsAndNoneWhenItFailed) {
    TempDir dir;
    auto host = start_host(dir.path() / "data");
    ASSERT_TRUE(host);
    auto node = host->runtime().block_on(host->node());
    ASSERT_TRUE(node);
    // `client_of` picks one client type out of the host's set and gives null when the host has
    // none, hence the assert before use.
    const auto own = client_of<core::requests::NodeClient>(*host);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->own_id(), node->own_id());
    // The records the clients hold are the host's own: a layout handed to the deck's client is the one the host's
    // records show phones.
    const auto deck = client_of<core::deck::Client>(*host);
    ASSERT_TRUE(deck);
    core::deck::DeckLayoutPage page{"main", "Main", {}};
    (void)host->runtime().block_on(deck->set_deck_layout({page}));
    const auto layout = core::deck::deck_layout(host->records());
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].name, "Main");
    EXPECT_TRUE(host->shutdown());

    // Second half: a host whose node fails has no set of clients at all, so asking for one gives
    // null and not a client that fails on each call.
    TempDir broken;
    std::ofstream(broken.path() / "data") << "a file where the data folder should be";
    auto failed = start_host(broken.path() / "data");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->runtime().block_on(failed->node()), nullptr);
    EXPECT_EQ(failed->clients(), nullptr);
    EXPECT_EQ(client_of<core::mirror::Client>(*failed), nullptr) << "no client over a node that never ran";
}

TEST(CoreHost, APairedPhonesClipboardTextReachesTheDesktopsClipboardWriter) {
    // Stands in for the desktop's clipboard. The write comes from the host's side and the check
    // from the test's thread, so both take the mutex. The two optional arguments are ignored; an
    // empty result reports success.
    struct Clipboard final : core::session::ClipboardWriter {
        std::mutex mutex;
        std::vector<std::string> texts;
        std::expected<void, std::string> write_clipboard_text(std::string text, std::optional<std::string>,
                                                              std::optional<std::string>) override {
            std::lock_guard lock(mutex);
            texts.push_back(std::move(text));
            return {};
        }
    };
    TempDir dir;
    auto clipboard = std::make_shared<Clipboard>();
    // The test keeps its own pointer to the writer it hands over, so it can read what arrived.
    auto host = CoreHost::start(config_for(dir.path() / "data"),
                                core::session::parts_of<core::session::ClipboardWriter>(clipboard));
    // gtest evaluates the streamed message only when the check fails, so `error()` is not touched
    // on a result that holds a value.
    ASSERT_TRUE(host.has_value()) << host.error();
    auto& rt = (*host)->runtime();
    auto pc = rt.block_on((*host)->node());
    ASSERT_TRUE(pc);

    test_support::TestNodeOptions options;
    options.role = test_support::Role::Phone;
    // The phone is created on the host's own runtime, so both ends share its workers.
    auto phone = test_support::TestNode::create(rt, options);
    ASSERT_TRUE(phone.has_value()) << phone.error();
    const auto now = static_cast<std::int64_t>(core::node::unix_now_secs());
    // Each store is told about the other device directly, which takes the place of a pairing. Both
    // directions are needed for the two to know each other.
    ASSERT_TRUE(pc->store().save_peer((*phone)->id(), test_support::device_of(test_support::Role::Phone), now));
    ASSERT_TRUE((*phone)->node().store().save_peer(pc->own_id(), test_support::device_of(test_support::Role::Pc), now));
    (*phone)->node().routes().set_known_addresses(pc->own_id(), {pc->endpoint().local_addresses().at(0)});
    (*phone)->node().start();
    // The phone does the connecting, using the PC address set above. The send below needs this
    // session, so the test does not go on without it.
    ASSERT_TRUE(test_support::eventually(rt, [&] { return (*phone)->node().session(pc->own_id()) != nullptr; }, 20s));

    const auto sent = rt.block_on(core::requests::send_clipboard_text((*phone)->handle(), (*phone)->records(),
                                                                      pc->own_id(), "from the phone", {}, {}));
    // The result carries the PC's answer, so the text is looked up right after it without any
    // further wait.
    EXPECT_TRUE(sent.has_value()) << "the PC answers for what it did: " << sent.error().message();
    {
        std::lock_guard lock(clipboard->mutex);
        EXPECT_EQ(clipboard->texts, std::vector<std::string>{"from the phone"});
    }
    (*phone)->stop();
    // The phone is stopped first because it runs on this host's runtime.
    EXPECT_TRUE((*host)->shutdown());
}

TEST(CoreHost, ListenersOfTheChangedBitsAreWokenAndGoneOnesDropped) {
    TempDir dir;
    auto host = start_host(dir.path() / "data");
    ASSERT_TRUE(host);
    int status_refreshes = 0;
    int device_refreshes = 0;
    int gone_refreshes = 0;
    // In this form of `listen` the callback runs inside `notify`, and its result says whether to
    // keep it: true stays, false is dropped. The comma expression counts the call and then yields
    // that answer. Registration alone does not call it, as the zero for 0x2 below shows.
    host->listen(mask_core_status, [&] { return ++status_refreshes, true; });
    host->listen(0x2, [&] { return ++device_refreshes, true; });
    // The mask 0x3 shares bit 0x1 with the first notify, so this runs once, answers false and is
    // no longer there for the second. A notify of 0 shares no bit with any mask.
    host->listen(0x3, [&] { return ++gone_refreshes, false; });
    host->notify(0x1);
    host->notify(0x1);
    host->notify(0);
    EXPECT_EQ(status_refreshes, 2);
    EXPECT_EQ(device_refreshes, 0);
    EXPECT_EQ(gone_refreshes, 1) << "dropped after its object was gone";
    (void)host->runtime().block_on(host->node());
    // The counters are declared after the host and so die before it; the host is shut down while
    // the listeners' references to them still hold.
    host->shutdown();
}

/// The process's log, set up once into a folder of its own; the text written so far.
std::string log_text() {
    // Removed when the process exits; the log's file stays open until then, and a line written after the
    // removal goes to the unlinked file.
    static TempDir folder;
    // A function-local static is set up once, on the first call, and after `folder`, which it
    // needs. Tests that search the log call `log_text` at their start so that the set-up comes
    // before the lines they look for. The text builds up over the whole process, across tests.
    static const bool started = [] {
        logging::init_logging(folder.path());
        return true;
    }();
    (void)started;
    // Flushed first, so lines still held in a buffer are in the file when it is read.
    logging::flush();
    std::ifstream in(folder.path() / "logs" / "vellumtide.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An id with each byte set to `n`: equal numbers give equal ids and different numbers different
// ones.
protocol::DeviceId id(std::uint8_t n) {
    protocol::DeviceId::Bytes b{};
    b.fill(n);
    return protocol::DeviceId(b);
}

/// The GUI thread's queue, run by hand: "before the event loop runs" is before `run_all`.
struct FakeGuiQueue {
    std::deque<std::function<void()>> jobs;
    // Set to false to play a destroyed receiver: `post` then refuses the job, which is how the
    // host learns that the object is gone.
    bool object_alive = true;
    Post post() {
        // Captures the queue by pointer, so the queue must stay in place for as long as the host
        // may post to it. A refused job is not stored.
        return [this](std::function<void()> job) {
            if (!object_alive) return false;
            jobs.push_back(std::move(job));
            return true;
        };
    }
    void run_all() {
        // Each job is taken out before it runs, so it may queue others; those run in this same
        // call. A job that always queued itself again would never let the loop end.
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
};

TEST(Listeners, TwoNotifiesBeforeTheEventLoopRunsGiveOneRefreshAndALaterOneQueuesAnother) {
    auto host = CoreHost::create("unused");
    ASSERT_TRUE(host.has_value());
    FakeGuiQueue gui;
    int refreshes = 0;
    (*host)->listen(0x2, gui.post(), [&] { ++refreshes; });
    gui.run_all();
    EXPECT_EQ(refreshes, 1) << "registration queues the first refresh";

    (*host)->notify(0x2);
    (*host)->notify(0x8000002);
    // The second mask, 0x8000002, meets 0x2 in one bit, and one shared bit is enough. It adds no
    // job because the refresh from the first notify is still waiting and will show both changes.
    EXPECT_EQ(gui.jobs.size(), 1u);
    gui.run_all();
    EXPECT_EQ(refreshes, 2);

    // A change landing while the refresh runs queues exactly one more.
    int inner = 0;
    (*host)->listen(0x4, gui.post(), [&] {
        // The first run comes from the registration, the second from the notify below. That second
        // run notifies again, which must queue a third: the waiting mark therefore has to be
        // cleared before the callback runs, or a change landing during it would be lost. The third
        // run does not notify, so the count stops at 3.
        if (++inner == 2) (*host)->notify(0x4);
    });
    gui.run_all();
    (*host)->notify(0x4);
    gui.run_all();
    EXPECT_EQ(inner, 3);
}

TEST(Listeners, ADestroyedObjectIsRemovedAtTheNextNotifyThatMeetsItAndOthersKeepTheirOrder) {
    auto host = CoreHost::create("unused");
    ASSERT_TRUE(host.has_value());
    FakeGuiQueue first;
    FakeGuiQueue gone;
    FakeGuiQueue last;
    std::vector<std::string> order;
    (*host)->listen(0x2, first.post(), [&] { order.push_back("first"); });
    (*host)->listen(0x40, gone.post(), [&] { order.push_back("gone"); });
    (*host)->listen(0x42, last.post(), [&] { order.push_back("last"); });
    // Runs the refreshes queued by the registrations and then forgets them, so `order` holds only
    // what the notifies below cause.
    first.run_all();
    gone.run_all();
    last.run_all();
    order.clear();

    gone.object_alive = false;
    (*host)->notify(0x2);  // does not meet the gone object: it stays registered
    // 0x40 and 0x2 share no bit, so nothing was posted to the gone object and the host has not yet
    // noticed.
    EXPECT_EQ((*host)->shared().listeners.size(), 3u);
    (*host)->notify(0x40);
    // This time the post to the gone object is refused and its entry removed. The last listener,
    // 0x42, also matches, but its refresh from the 0x2 notify is still waiting, so it gets no
    // second one.
    EXPECT_EQ((*host)->shared().listeners.size(), 2u);
    first.run_all();
    last.run_all();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "last"}));
    // The entry behind the removed one moved up to index 1; removal must not reorder the others.
    EXPECT_EQ((*host)->shared().listeners[1].mask, 0x42u);

    FakeGuiQueue dead;
    dead.object_alive = false;
    (*host)->listen(0x1, dead.post(), [] {});
    EXPECT_EQ((*host)->shared().listeners.size(), 2u) << "an object gone at registration registers nothing";
}

/// What the node would answer, scripted.
class ScriptedReader final : public NodeReader {
public:
    std::vector<state::PairedDevice> paired;
    std::map<protocol::DeviceId, protocol::PhoneToggles> toggles;
    std::vector<core::store::QueuedSendInfo> queue;
    // Counts the reads, so a test can tell a reload from a queue that was simply left as it was.
    int queue_reads = 0;

    std::expected<std::vector<state::PairedDevice>, core::RequestError> paired_devices() override { return paired; }
    // Answers that nothing is known, for any peer.
    std::optional<core::node::FeatureMap> peer_capabilities(const protocol::DeviceId&) override { return std::nullopt; }
    std::optional<protocol::PhoneToggles> phone_status(const protocol::DeviceId& d) override {
        auto it = toggles.find(d);
        // A device without scripted toggles gives no value, which differs from toggles holding
        // their defaults.
        return it == toggles.end() ? std::nullopt : std::optional(it->second);
    }
    std::expected<std::vector<core::store::QueuedSendInfo>, core::RequestError> send_queue_items() override {
        ++queue_reads;
        return queue;
    }
};

// A consumer that has lost events cannot trust its state, so it must read it afresh from the node
// and then apply the events still in the ring. The order matters: the link event kept in the ring
// has to land on the rebuilt list, or the rebuild would overwrite it.
TEST(MainTask, FallingBehindLogsAndRebuildsDevicesTogglesAndQueueFromTheNode) {
    (void)log_text();
    auto host = CoreHost::create("unused");
    ASSERT_TRUE(host.has_value());
    auto& h = **host;
    ScriptedReader reader;
    reader.paired = {state::PairedDevice{core::node::LinkOffline{}, {}, id(1), 10, true},
                     state::PairedDevice{core::node::LinkOffline{}, {}, id(2), 20, true}};
    protocol::PhoneToggles t;
    t.ringer = "silent";
    reader.toggles[id(2)] = t;
    core::store::QueuedSendInfo q;
    q.id = "q1";
    q.peer = id(2);
    reader.queue = {q};
    // A capability set the state had before the lag stays: a resync does not touch it.
    h.shared().state.peer_caps[id(1)] = {{"files.send", {}}};

    ChangeMask woken = 0;
    // The callback is not told which bits changed, so `woken` shows only that the listener ran,
    // for at least one of its bits.
    h.listen(0x10020082, [&] {
        woken = 0x10020082;
        return true;
    });

    // A capacity of four against six events: ids 100 and 101 are pushed out, while 102, 103, 104
    // and the link event remain. That gives the two missed events in the log and the three nearby
    // devices checked below.
    core::node::EventSender sender(4);
    auto events = sender.subscribe();
    // Six events into a ring of four, before the consumer reads any: the first two are lost.
    for (std::uint8_t i = 0; i < 5; ++i) sender.send(core::node::event::NearbyRoute{"near", id(100 + i)});
    sender.send(core::node::event::PeerLink{core::node::LinkConnected{7, core::node::PathKind::Usb}, id(2)});
    { auto closing = std::move(sender); }

    // The sender was moved into the block above and destroyed there. With the channel closed, the
    // call returns once the remaining events are read; with a live sender it would wait for more
    // and the test would hang.
    h.runtime().block_on(h.follow_events(std::move(events), reader));

    EXPECT_NE(log_text().find("UI fell behind core events; resyncing missed=2"), std::string::npos) << log_text();
    const auto& s = h.shared().state;
    ASSERT_EQ(s.devices.size(), 2u);
    EXPECT_EQ(s.devices[0].device, id(2)) << "the event after the lag applied on the rebuilt list";
    EXPECT_TRUE(std::holds_alternative<core::node::LinkConnected>(s.devices[0].link));
    EXPECT_EQ(s.phone_toggles.at(id(2)).ringer, "silent");
    EXPECT_EQ(s.send_queue, reader.queue);
    EXPECT_EQ(s.nearby.size(), 3u) << "the three events kept in the ring, not the lost ones";
    EXPECT_TRUE(s.peer_caps.contains(id(1)));
    EXPECT_EQ(woken, 0x10020082u);
}

// A queue event says that something changed but does not carry the new queue, so the host reads it
// from the node first. A stage looking at the state in `before_apply` must already find the fresh
// list.
TEST(MainTask, SendQueueEventsReloadTheQueueBeforeTheStagesSeeThem) {
    auto host = CoreHost::create("unused");
    ASSERT_TRUE(host.has_value());
    auto& h = **host;
    ScriptedReader reader;
    core::store::QueuedSendInfo q;
    q.id = "q9";
    reader.queue = {q};
    // Notes the queue's size as the stage sees it before each event is applied. The size 1 can
    // only come from the reader, as the host starts with no node and the test puts nothing in the
    // queue itself.
    struct Recorder final : EventStage {
        CoreShared* shared = nullptr;
        std::vector<std::string> seen;
        void before_apply(const core::node::NodeEvent&) override {
            seen.push_back("before:" + std::to_string(shared->state.send_queue.size()));
        }
        void after_apply(const core::node::NodeEvent&) override { seen.emplace_back("after"); }
    };
    auto recorder = std::make_shared<Recorder>();
    recorder->shared = &h.shared();
    h.add_stage(recorder);
    // `process` handles one event to its end on this thread, so the results can be read without a
    // lock or a wait.
    h.process(core::node::event::QueueDiscarded{"Phone", id(3), 2}, reader);
    h.process(core::node::event::TimelineChanged{}, reader);
    // The timeline event does not concern the queue and must not cost a read; its "before:1" is
    // the list kept from the first event.
    EXPECT_EQ(reader.queue_reads, 1);
    EXPECT_EQ(recorder->seen, (std::vector<std::string>{"before:1", "after", "before:1", "after"}));
}

// The program adds its reactions after the node has started; a phone that connects at once may already have
// reported its battery, and that event is not repeated.
TEST(MainTask, EventsHeldUntilReleasedReachStagesAddedMeanwhile) {
    TempDir dir;
    // The final `true` makes the host hold the node's events back until `release_events` is
    // called.
    auto started = CoreHost::start(config_for(dir.path() / "data"), std::make_shared<core::session::ActionParts>(), {},
                                   true);
    ASSERT_TRUE(started.has_value());
    auto& h = **started;
    auto node = h.runtime().block_on(h.node());
    ASSERT_TRUE(node);
    core::node::event::PhoneBattery low;
    low.level = 12;
    low.peer = id(4);
    // Sent while no stage exists yet. If the host did not hold it, it would be handled now and the
    // stage added below would not see it.
    node->emit_event(low);
    struct Recorder final : EventStage {
        // Atomic, since the count is raised by the host's event handling while the test polls it.
        std::atomic<int> batteries{0};
        void after_apply(const core::node::NodeEvent& event) override {
            if (std::holds_alternative<core::node::event::PhoneBattery>(event)) ++batteries;
        }
    };
    auto recorder = std::make_shared<Recorder>();
    h.add_stage(recorder);
    // Must come after `add_stage`: the held events go to the stages present from here on.
    h.release_events();
    EXPECT_TRUE(test_support::eventually(h.runtime(), [&] { return recorder->batteries.load() == 1; }, 20s));
}

// The node takes sessions before its start returns: a phone that connects then and reports a low battery at
// once has its event emitted before the start is over, and the host must already be listening.
TEST(MainTask, AnEventOfAPhoneThatSpokeBeforeTheStartReturnedReachesTheStages) {
    // Started by the node once it accepts sessions, before its start returns: it speaks as such a phone would,
    // through the node it was shown when the node was made.
    struct EarlyPhone final : core::node::UsbService {
        // Weak, because the node's config holds this service: a strong pointer back could keep the
        // two alive through each other.
        std::weak_ptr<core::node::Node> node;
        void start(const std::shared_ptr<core::node::UsbHost>&) override {
            core::node::event::PhoneBattery low;
            low.level = 12;
            low.peer = id(5);
            const auto made = node.lock();
            // A fatal failure leaves only this function. The event is then not sent, and the wait
            // at the end of the test fails as well.
            ASSERT_TRUE(made);
            made->emit_event(low);
        }
        bool start_elevated(const std::shared_ptr<core::node::UsbHost>&, std::shared_ptr<core::session::Session>,
                            std::optional<std::uint64_t>, protocol::ElevatedUsbRequest) override {
            return false;
        }
    };
    TempDir dir;
    auto config = config_for(dir.path() / "data");
    auto early = std::make_shared<EarlyPhone>();
    config.usb = early;
    // Runs when the node is made, which is before it starts its services, so `start` above finds
    // the pointer set.
    config.on_created = [early](const std::shared_ptr<core::node::Node>& node) { early->node = node; };
    auto started = CoreHost::start(std::move(config), std::make_shared<core::session::ActionParts>(), {}, true);
    ASSERT_TRUE(started.has_value());
    auto& h = **started;
    ASSERT_TRUE(h.runtime().block_on(h.node()));
    struct Recorder final : EventStage {
        std::atomic<int> batteries{0};
        void after_apply(const core::node::NodeEvent& event) override {
            const auto* battery = std::get_if<core::node::event::PhoneBattery>(&event);
            // Peer and level are compared too, so the count proves that this very event came
            // through and not just some battery report.
            if (battery != nullptr && battery->peer == id(5) && battery->level == 12) ++batteries;
        }
    };
    auto recorder = std::make_shared<Recorder>();
    h.add_stage(recorder);
    h.release_events();
    EXPECT_TRUE(test_support::eventually(h.runtime(), [&] { return recorder->batteries.load() == 1; }, 20s));
}

TEST(MainTask, TheStartGivesTheTimelineTheLimitsTheSettingsHold) {
    TempDir dir;
    // A choice saved while no node ran to apply it: the store still holds its default age limit.
    ASSERT_TRUE(settings::Store(dir.path()).update([](settings::Settings& s) { s.timeline_retention_days = 7; }));
    // Created on the folder that already holds the saved choice, so the host has the 7 days before
    // it meets a node.
    auto host = CoreHost::create(dir.path());
    ASSERT_TRUE(host.has_value());
    auto& h = **host;
    auto nodes = test_support::paired_pc_and_phone(h.runtime(), {}, {});
    ASSERT_TRUE(nodes.has_value()) << nodes.error();
    ASSERT_EQ(nodes->pc->handle()->store().timeline_limits()->max_days, 90u) << "the fixture's store starts at the default";
    // `adopt` gives the host a node made elsewhere, together with the parts it would otherwise
    // have built itself, so the test can reach into both ends.
    h.adopt(nodes->pc->handle(),
        {nodes->pc->events(), nodes->pc->clipboard(), &nodes->pc->clock(), nodes->pc->catch_up(),
         nodes->pc->pairing(), nodes->pc->records()});
    // The limits are applied before waiters get the node, so they can be read straight after this.
    ASSERT_EQ(h.runtime().block_on(h.node()), nodes->pc->handle());
    const auto limits = h.store().timeline_limits();
    ASSERT_TRUE(limits.has_value());
    // The saved 7 days replace the default 90, and the entry limit is set along with them.
    EXPECT_EQ(*limits, (core::store::TimelineLimits{7, timeline_entry_limit}));
}

TEST(MainTask, FollowsARealPairedPhoneOverLoopback) {
    TempDir dir;
    auto host = CoreHost::create(dir.path());
    ASSERT_TRUE(host.has_value());
    auto& h = **host;
    auto nodes = test_support::paired_pc_and_phone(h.runtime(), {}, {});
    ASSERT_TRUE(nodes.has_value()) << nodes.error();
    // The window must know the walkthrough is done before it hears the core is running, or it opens the
    // walkthrough for a moment: the settings' wake comes while the core is not yet reported running.
    std::mutex wakes_mutex;
    std::vector<CoreStatus::Kind> core_at_settings_wake;
    // Records how far the core had come at each wake of the settings. The state's lock is released
    // before the list's lock is taken, so the two are not held together here.
    h.listen(state::mask_settings, [&] {
        CoreStatus::Kind kind{};
        {
            std::lock_guard lock(h.shared().state_mutex);
            kind = h.shared().state.core.kind;
        }
        std::lock_guard lock(wakes_mutex);
        core_at_settings_wake.push_back(kind);
        return true;
    });
    h.adopt(nodes->pc->handle(),
        {nodes->pc->events(), nodes->pc->clipboard(), &nodes->pc->clock(), nodes->pc->catch_up(),
         nodes->pc->pairing(), nodes->pc->records()});
    ASSERT_EQ(h.runtime().block_on(h.node()), nodes->pc->handle());
    {
        // The host's workers may change the state from here on, so each look at it takes the lock.
        // Neither node has been started yet, which is why the phone must be listed as offline.
        std::lock_guard lock(h.shared().state_mutex);
        ASSERT_EQ(h.shared().state.devices.size(), 1u) << "the initial sync lists the paired phone";
        EXPECT_EQ(h.shared().state.devices[0].device, nodes->phone->id());
        const auto* offline = std::get_if<core::node::LinkOffline>(&h.shared().state.devices[0].link);
        ASSERT_NE(offline, nullptr);
        EXPECT_TRUE(offline->last_seen.has_value()) << "the node's paired list gives the time it was last seen";
        EXPECT_EQ(h.shared().state.core.kind, CoreStatus::Kind::Running);
    }
    // Read back from disk, so the mark has to be saved and not just set in memory.
    EXPECT_TRUE(settings::load(dir.path()).walkthrough_completed) << "a paired phone at start skips the walkthrough";
    {
        std::lock_guard lock(wakes_mutex);
        ASSERT_FALSE(core_at_settings_wake.empty()) << "the walkthrough mark wakes the settings' listeners";
        // Only the first wake is judged: it must have come before the core was reported running.
        // Later ones may see it running.
        EXPECT_NE(core_at_settings_wake.front(), CoreStatus::Kind::Running);
    }
    std::atomic<int> device_status_wakes{0};
    // Registered after the initial sync, so what it counts comes from the connection that follows.
    h.listen(0x8000000, [&] { return ++device_status_wakes, true; });

    nodes->phone->node().start();
    nodes->pc->node().start();
    const bool online = test_support::eventually(
        h.runtime(),
        [&] {
            std::lock_guard lock(h.shared().state_mutex);
            const auto& s = h.shared().state;
            // The emptiness check guards the access to the first entry. Link and capabilities are
            // waited for together, as seeing one does not prove that the other has arrived.
            return !s.devices.empty() && std::holds_alternative<core::node::LinkConnected>(s.devices[0].link) &&
                   s.peer_caps.contains(nodes->phone->id());
        },
        20s);
    EXPECT_TRUE(online) << "the phone's link and capabilities reach the state through the events";
    EXPECT_GT(device_status_wakes.load(), 0);

    nodes->phone->stop();
    const bool offline = test_support::eventually(
        h.runtime(),
        [&] {
            std::lock_guard lock(h.shared().state_mutex);
            const auto& s = h.shared().state;
            // The phone must stay in the list and turn offline, so an empty list does not count as
            // success.
            return !s.devices.empty() && std::holds_alternative<core::node::LinkOffline>(s.devices[0].link);
        },
        20s);
    EXPECT_TRUE(offline);
    nodes->pc->stop();
}

// With no worker free, the node can never finish stopping. Shutdown must then give up, return
// false and log it, so that closing the program cannot hang.
TEST(CoreHost, ShutdownGivesUpAfterItsLimitOnANodeThatDoesNotStop) {
    (void)log_text();
    TempDir dir;
    auto host = start_host(dir.path() / "data");
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->runtime().block_on(host->node()));
    // Both workers held: the node's tasks cannot run to their end.
    std::promise<void> release;
    // Shared, so that each of the two jobs can wait on its own copy of the future.
    auto released = release.get_future().share();
    std::atomic<int> held{0};
    // One job per worker: the runtime has two, and a free one would let the node stop normally.
    for (int i = 0; i < 2; ++i) {
        asio::post(host->runtime().executor(), [released, &held] {
            ++held;
            released.wait();
        });
    }
    while (held.load() < 2) std::this_thread::yield();
    // Timed only once both jobs have reported in, so the shutdown cannot slip through on a worker
    // that was still free.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(host->shutdown());
    const auto took = std::chrono::steady_clock::now() - began;
    // Released before the checks, so the workers are free again whatever these find and the host
    // can be torn down.
    release.set_value();
    // The lower bound shows that the node was given time to stop, the upper one that the wait has
    // an end.
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 10s);
    EXPECT_NE(log_text().find("core shutdown timed out"), std::string::npos);
}

struct PortCase {
    const char* name;
    // Optional, to keep a variable that is not set apart from one set to an empty text.
    std::optional<std::string_view> value;
    std::uint16_t port;
};

TEST(EnvironmentSwitches, LocalSendPort) {
    // Text that is not wholly a port gives the default 53317. One leading plus is accepted, a
    // second is not, and neither is a trailing blank. 65536 is one above what 16 bits hold and
    // must not wrap round to 0, while a plain "0" is a valid value and stays 0.
    const PortCase cases[] = {
        {"unset", std::nullopt, 53317}, {"plus", "+8080", 8080},     {"trailing blank", "8080 ", 53317},
        {"negative", "-1", 53317},      {"too large", "65536", 53317}, {"empty", "", 53317},
        {"zero", "0", 0},               {"two signs", "++1", 53317},
    };
    for (const auto& c : cases) EXPECT_EQ(localsend_port(c.value), c.port) << c.name;
}

}  // namespace
}  // namespace vellumtide::desktop::core_host
