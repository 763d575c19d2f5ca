// The offline send queue worked through between a PC node and a scripted phone over QUIC on loopback, the PC's
// waits on the virtual clock: delivery in queue order, retries and their limit, sessions that end, cancels,
// unreadable rows; and the small rules beside it.

#include "vellumtide/core/transfer/send_queue.hpp"

#include "requests/phone_fixture.hpp"
#include "vellumtide/core/transfer/cancel_send.hpp"
#include "vellumtide/core/transfer/file_transfer.hpp"
#include "vellumtide/core/transfer/live_transfers.hpp"
#include "vellumtide/core/transfer/file_sends.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "session/run.hpp"
#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/protocol/messages/peer_input.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>

namespace vellumtide::core::node {
namespace {

using namespace std::chrono_literals;
using requests::testing_support::body_of;
using requests::testing_support::PhoneOnLoopback;
using requests::testing_support::wait_limit;
using test_support::ScriptedPhone;
using State = store::SendStatus::State;

/// Records what the transfer list would be told and sends nothing.
class RecordingFiles : public QueuedFileSender {
public:
    void transfer_updated(const transfer::Transfer& transfer) override {
        std::lock_guard lock(mutex);
        updates.push_back(transfer);
    }
    std::mutex mutex;
    std::vector<transfer::Transfer> updates;
};

class SendQueueOnLoopback : public PhoneOnLoopback {
protected:
    bool virtual_time() const override { return true; }
    std::vector<std::string> phone_caps() const override { return {"link.open", "task.notify"}; }

    void SetUp() override {
        PhoneOnLoopback::SetUp();
        auto protector = platform::windows::UserKeyProtector::open(pc().store().data_dir() / "key");
        ASSERT_TRUE(protector.has_value());
        ASSERT_TRUE(pc().store().set_protector(*protector));
    }

    void queue(const protocol::DeviceId& device, const store::QueuePayload& payload) {
        auto queued = requests::enqueue_send(pc(), device, payload);
        ASSERT_TRUE(queued.has_value()) << queued.error().message();
    }

    std::vector<store::QueuedSendInfo> rows(const protocol::DeviceId& device) {
        auto items = pc().store().send_queue_items(device);
        EXPECT_TRUE(items.has_value());
        return items ? *items : std::vector<store::QueuedSendInfo>{};
    }

    std::optional<store::QueuedSend> row(const std::string& id) {
        auto found = pc().store().queued_send(id);
        EXPECT_TRUE(found.has_value());
        return found ? *found : std::nullopt;
    }

    /// Advances the PC's clock. The phone's session pings it every 15 s; at each such tick on the way the clock
    /// stops until the phone's answer is in and the heartbeat sleeps again (real time), so a long advance does
    /// not pass as a silent phone.
    void advance(platform::runtime::Clock::duration by) {
        const auto end = m_clock.now() + by;
        while (true) {
            auto session = pc().session(phone_id());
            if (!session) {
                m_clock.advance_to(end);
                return;
            }
            const auto start = session->started_at();
            const auto period = std::chrono::duration_cast<platform::runtime::Clock::duration>(
                core::session::heartbeat_period);
            const auto ticks = (m_clock.now() - start) / period + 1;
            const auto tick = start + ticks * period;
            if (tick > end) {
                m_clock.advance_to(end);
                return;
            }
            m_clock.advance_to(tick);
            const auto tick_ms = session->millis_since_start(tick);
            // The heartbeat's next tick counts from when it woke: the clock moves on only once it sleeps again
            // (other traffic from the phone can come in before the heartbeat has even run).
            ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
                return session->last_rx_ms() >= tick_ms && m_clock.sleeps_until(tick + period);
            }, wait_limit));
        }
    }

    /// Advances the PC's clock by `by`, which must end before the session's next heartbeat. After each timer on
    /// the way it waits until `sleepers` tasks sleep on the clock again: whatever the woken tasks started has run
    /// up to its next wait, so a drain it started is counted.
    void advance_settled(platform::runtime::Clock::duration by, std::size_t sleepers) {
        advance_settled(by, [&] { return m_clock.sleepers() == sleepers; });
    }
    /// The same, waiting after each timer until `settled` holds.
    void advance_settled(platform::runtime::Clock::duration by, const std::function<bool()>& settled) {
        m_clock.advance(by, [&] {
            EXPECT_TRUE(test_support::eventually(*m_runtime, settled, wait_limit))
                << m_clock.sleepers() << " tasks sleep on the clock";
        });
    }

    /// Waits until no drain of the phone runs and `sleepers` tasks sleep on the clock.
    void await_quiet(std::size_t sleepers) {
        ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
            return !m_pc->send_queue().draining(phone_id()) && m_clock.sleepers() == sleepers;
        }, wait_limit)) << m_clock.sleepers() << " sleepers, not " << sleepers;
    }

    /// Walks a queued send through its attempts on the virtual clock: each attempt is seen (`attempts()` reaching
    /// its number) and ended (`end_attempt()`); after the n-th the send waits exactly `delays[n - 1]`, no attempt
    /// a millisecond early. The attempt after the last delay is the last one walked.
    void expect_retries_after(const std::string& id, const std::vector<std::chrono::milliseconds>& delays,
                              const std::function<std::size_t()>& attempts, const std::function<void()>& end_attempt) {
        for (std::size_t attempt = 1; attempt <= delays.size() + 1; ++attempt) {
            SCOPED_TRACE(attempt);
            ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return attempts() == attempt; }, wait_limit));
            end_attempt();
            if (attempt > delays.size()) return;
            std::optional<store::QueuedSend> waiting;
            ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
                waiting = row(id);
                return waiting && waiting->info.attempts == attempt && waiting->info.status.state == State::Waiting;
            }, wait_limit));
            const auto delay = delays[attempt - 1];
            EXPECT_EQ(waiting->next_retry_ms, m_pc->send_queue().unix_ms_now() + delay.count());
            // The queue reads the time before it looks at the row and sleeps only after: time moved on in between
            // would put its wake past the advances below.
            const auto retry_at = m_clock.now() + delay;
            ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return m_clock.sleeps_until(retry_at); }, wait_limit))
                << "nothing sleeps until the retry";
            advance(delay - 1ms);
            EXPECT_EQ(attempts(), attempt);
            advance(1ms);
        }
    }

    std::size_t count_of(ScriptedPhone* phone, std::string_view type) {
        std::size_t n = 0;
        for (const auto& message : phone->received()) {
            n += message.t == type ? 1 : 0;
        }
        return n;
    }

    void corrupt(const std::string& id, const char* value_sql) {
        run_sql(std::string("UPDATE send_queue SET payload_json = ") + value_sql + " WHERE id = '" + id + "'");
    }

    /// The row's stored status word, read beside the store (an unreadable row reads as none there).
    std::string stored_status(const std::string& id) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open((pc().store().data_dir() / "vellumtide.db").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "SELECT status FROM send_queue WHERE id = '" + id + "'";
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
        std::string status = "none";
        if (sqlite3_step(statement) == SQLITE_ROW) {
            status = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return status;
    }

    /// A statement on the database file, beside the store's own connection.
    void run_sql(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((pc().store().data_dir() / "vellumtide.db").c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
};

// A phone that comes back gets what was queued for it while it was away, in queue order.
TEST_F(SendQueueOnLoopback, SendsQueuedWhileThePhoneWasAwayArriveInOrderWhenItConnects) {
    pc().start_send_queue();
    test_support::ScriptedPhoneOptions options;
    options.caps = {"link.open"};
    auto phone = ScriptedPhone::create(*m_runtime, options);
    ASSERT_TRUE(phone.has_value());
    ASSERT_TRUE((*phone)->pair_with(*m_pc).has_value());
    const auto id = (*phone)->id();

    queue(id, store::LinkPayload{"https://example.org/page", std::nullopt});
    queue(id, store::ClipboardPayload{"hello phone", std::nullopt, std::nullopt});
    ASSERT_EQ(rows(id).size(), 2u);
    auto events = pc().subscribe();

    ASSERT_TRUE((*phone)->connect(*m_pc).has_value());
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return rows(id).empty(); }, wait_limit));
    const auto got = (*phone)->received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].t, "link.open");
    EXPECT_EQ(body_of(got[0]), R"({"url": "https://example.org/page"})");
    EXPECT_EQ(got[1].t, "clip.set");
    EXPECT_EQ(body_of(got[1]), R"({"text": "hello phone"})");
    // Each row: sending, then removed; the last notice may follow the removal a little.
    std::size_t changes = 0;
    EXPECT_TRUE(test_support::eventually(
        *m_runtime,
        [&] {
            changes += testing_support::drain<event::SendQueueChanged>(events).size();
            return changes >= 4;
        },
        wait_limit))
        << changes;
}

// Sends are handed over one at a time, oldest first: a later send never overtakes one that waits for its retry.
TEST_F(SendQueueOnLoopback, ASendWaitingForItsRetryHoldsBackTheSendsBehindIt) {
    int answered = 0;
    m_phone->on("clip.set", [&](const protocol::Message& request) -> std::optional<protocol::Message> {
        if (answered++ == 0) {
            return std::nullopt;  // the first try goes unanswered
        }
        return test_support::reply_to(request, "ok");
    });
    queue(phone_id(), store::ClipboardPayload{"first", std::nullopt, std::nullopt});
    const auto first = rows(phone_id()).at(0).id;
    pc().start_send_queue();
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return count_of(m_phone, "clip.set") == 1; }, wait_limit));
    queue(phone_id(), store::LinkPayload{"https://example.org/later", std::nullopt});

    advance(requests::request_limit);
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
        auto r = row(first);
        return r && r->info.attempts == 1 && r->info.status.state == State::Waiting;
    }, wait_limit));
    EXPECT_EQ(count_of(m_phone, "link.open"), 0u);
    // The row says "waiting" before its retry sleeps on the clock: the clock moves on once the retry sleeps
    // (the session's own timers may sleep too, so the retry's own deadline is looked for).
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return m_clock.sleeps_until(m_clock.now() + 1s); },
                                         wait_limit));
    advance(1s);
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return rows(phone_id()).empty(); }, wait_limit));
    const auto got = m_phone->received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].t, "clip.set");
    EXPECT_EQ(got[2].t, "link.open");
}

// The next send is looked up only once a send's answer is in and judged: a send cancelled while the answer was
// out never goes, one queued meanwhile goes after it, and the answered one is not sent again.
TEST_F(SendQueueOnLoopback, ChangesWhileAnAnswerIsOutAreSeenByTheNextLook) {
    std::mutex held_mutex;
    std::optional<protocol::Message> held;
    m_phone->on("link.open", [&](const protocol::Message& request) -> std::optional<protocol::Message> {
        std::lock_guard lock(held_mutex);
        if (!held) {
            held = request;  // answered by the test below
            return std::nullopt;
        }
        return test_support::reply_to(request, "ok");
    });
    queue(phone_id(), store::LinkPayload{"https://example.org/first", std::nullopt});
    queue(phone_id(), store::LinkPayload{"https://example.org/cancelled", std::nullopt});
    const auto cancelled = rows(phone_id()).at(1).id;
    pc().start_send_queue();
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return count_of(m_phone, "link.open") == 1; }, wait_limit));
    ASSERT_TRUE(cancel_queued_send(pc(), m_pc->records(), cancelled).value());
    queue(phone_id(), store::LinkPayload{"https://example.org/later", std::nullopt});
    auto events = pc().subscribe();

    std::optional<protocol::Message> answer;
    {
        std::lock_guard lock(held_mutex);
        ASSERT_TRUE(held);
        answer = test_support::reply_to(*held, "ok");
    }
    ASSERT_TRUE(m_phone->send(*answer));
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return rows(phone_id()).empty(); }, wait_limit));
    const auto got = m_phone->received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(body_of(got[0]), R"({"url": "https://example.org/first"})");
    EXPECT_EQ(body_of(got[1]), R"({"url": "https://example.org/later"})");
    // The first one removed, the later one sending, then removed.
    std::size_t changes = 0;
    EXPECT_TRUE(test_support::eventually(
        *m_runtime,
        [&] {
            changes += testing_support::drain<event::SendQueueChanged>(events).size();
            return changes >= 3;
        },
        wait_limit))
        << changes;
}

// A phone that stays connected but never answers: five retries after 1, 2, 4, 8 and 15 s, then the send fails.
TEST_F(SendQueueOnLoopback, ATimedOutSendIsRetriedWithGrowingDelaysThenFails) {
    m_phone->on("clip.set", [](const protocol::Message&) -> std::optional<protocol::Message> { return std::nullopt; });
    queue(phone_id(), store::ClipboardPayload{"unanswered", std::nullopt, std::nullopt});
    const auto id = rows(phone_id()).at(0).id;
    pc().start_send_queue();

    expect_retries_after(id, {1s, 2s, 4s, 8s, 15s}, [&] { return count_of(m_phone, "clip.set"); },
                         [&] { advance(requests::request_limit); });
    ASSERT_FALSE(HasFatalFailure());
    std::optional<store::QueuedSend> failed;
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
        failed = row(id);
        return failed && failed->info.status.state == State::Failed;
    }, wait_limit));
    EXPECT_EQ(failed->info.status.message, "the operation timed out");
    EXPECT_EQ(count_of(m_phone, "clip.set"), 6u);
    EXPECT_TRUE(pc().session(phone_id()) != nullptr);
}

// A send cut off by its session's end has not failed: its count starts again and the next session takes it at once.
TEST_F(SendQueueOnLoopback, ASessionThatEndsResetsTheAttemptsAndTheNextSessionSendsAtOnce) {
    platform::p2p::SecretKey secret{};
    secret.fill(7);
    auto* phone = add_phone({}, {}, secret);
    ASSERT_NE(phone, nullptr);
    const auto id_of_phone = phone->id();
    phone->on("clip.set", [](const protocol::Message&) -> std::optional<protocol::Message> { return std::nullopt; });
    queue(id_of_phone, store::ClipboardPayload{"cut off", std::nullopt, std::nullopt});
    const auto id = rows(id_of_phone).at(0).id;
    pc().start_send_queue();

    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return count_of(phone, "clip.set") == 1; }, wait_limit));
    m_clock.advance(requests::request_limit);  // no heartbeat tick on the way
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
        auto r = row(id);
        return r && r->info.attempts == 1 && r->info.status.state == State::Waiting;
    }, wait_limit));
    // As in the back-off case: the queue sleeps only after reading the time and the row, so the clock moves once
    // something sleeps until the retry.
    const auto retry_at = m_clock.now() + 1s;
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return m_clock.sleeps_until(retry_at); }, wait_limit))
        << "nothing sleeps until the retry";
    m_clock.advance(1s);
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return count_of(phone, "clip.set") == 2; }, wait_limit));

    std::erase_if(m_phones, [&](const auto& p) { return p.get() == phone; });  // the phone goes away mid-send
    std::optional<store::QueuedSend> back;
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
        back = row(id);
        return back && back->info.status.state == State::Waiting && back->info.attempts == 0;
    }, wait_limit));
    EXPECT_EQ(back->next_retry_ms, 0);

    auto* again = add_phone({}, {}, secret);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return rows(id_of_phone).empty(); }, wait_limit));
    ASSERT_EQ(again->received().size(), 1u);
    EXPECT_EQ(body_of(again->received()[0]), R"({"text": "cut off"})");
}

// The cancel takes the row, its staging folder and the live transfer of the same id, and tells the phone.
TEST_F(SendQueueOnLoopback, CancellingAQueuedSendRemovesItsRowStagingAndLiveTransferOnly) {
    auto files = std::make_shared<RecordingFiles>();
    m_pc->send_queue().set_file_sender(files);
    const auto data = pc().store().data_dir();
    const auto staging = data / store::staging_folder_name;
    auto id = store::new_send_id();
    auto neighbour = store::new_send_id();
    ASSERT_TRUE(id && neighbour);
    std::filesystem::create_directories(staging / *id / "sub");
    std::filesystem::create_directories(staging / *neighbour);
    std::ofstream(staging / *id / "sub" / "a.txt") << "a";
    std::ofstream(staging / *neighbour / "b.txt") << "b";
    std::ofstream(data / "outside.txt") << "c";
    store::FilesPayload payload;
    payload.files.push_back(store::QueuedFileSpec{staging / *id / "sub" / "a.txt", "a.txt", std::nullopt, 1, 0, true});
    payload.files.push_back(store::QueuedFileSpec{data / "x" / "1.jpg", "1.jpg", "Trip/day1", 2, 0, false});
    payload.files.push_back(store::QueuedFileSpec{data / "x" / "2.jpg", "2.jpg", "Trip", 3, 0, false});
    ASSERT_TRUE(pc().store().enqueue_send(*id, phone_id(), payload, std::nullopt, m_pc->send_queue().unix_ms_now())
                    .has_value());
    platform::runtime::CancellationToken stop;
    ASSERT_TRUE(m_pc->live_transfers().register_transfer(*id, phone_id(), false, stop).has_value());
    auto events = pc().subscribe();

    auto cancelled = cancel_queued_send(pc(), m_pc->records(), *id);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_TRUE(*cancelled);
    EXPECT_TRUE(stop.is_cancelled());
    EXPECT_FALSE(m_pc->live_transfers().contains(*id));
    EXPECT_FALSE(row(*id).has_value());
    EXPECT_FALSE(std::filesystem::exists(staging / *id));
    EXPECT_TRUE(std::filesystem::exists(staging / *neighbour / "b.txt"));
    EXPECT_TRUE(std::filesystem::exists(data / "outside.txt"));
    EXPECT_EQ(testing_support::drain<event::SendQueueChanged>(events).size(), 1u);
    {
        std::lock_guard lock(files->mutex);
        ASSERT_EQ(files->updates.size(), 1u);
        EXPECT_EQ(files->updates[0].state.kind, transfer::TransferState::Kind::Cancelled);
        EXPECT_EQ(files->updates[0].names, (std::vector<std::string>{"a.txt", "Trip"}));
    }
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return count_of(m_phone, "files.cancel") == 1; },
                                         wait_limit));
    EXPECT_EQ(body_of(m_phone->received().back()), R"({"id": ")" + *id + R"("})");

    auto again = cancel_queued_send(pc(), m_pc->records(), *id);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
    EXPECT_TRUE(testing_support::drain<event::SendQueueChanged>(events).empty());
}

// Cancelling a transfer received from a phone removes only that transfer's partial files.
TEST_F(SendQueueOnLoopback, CancellingAnIncomingHeldTransferRemovesOnlyItsReceivedFiles) {
    const std::string id = "incoming-0123456789";
    const auto phone_dir = pc().store().data_dir() / "incoming" / phone_id().to_string();
    std::filesystem::create_directories(phone_dir / id);
    std::filesystem::create_directories(phone_dir / "other-transfer-01234");
    std::ofstream(phone_dir / id / "part") << "x";
    ASSERT_TRUE(m_pc->live_transfers().claim_transfer(id, phone_id(), true).has_value());
    m_pc->live_transfers().hold_transfer(id, transfer::Transfer{});

    auto cancelled = cancel_queued_send(pc(), m_pc->records(), id);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_TRUE(*cancelled);
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return count_of(m_phone, "files.cancel") == 1; },
                                         wait_limit));
    EXPECT_FALSE(std::filesystem::exists(phone_dir / id));
    EXPECT_TRUE(std::filesystem::exists(phone_dir / "other-transfer-01234"));
}

// A head that cannot be read at all, or that reads but cannot be marked as sending, ends its drain rather than
// being taken again and again. A retry time coming due behind it makes the scheduler start one more drain; the
// clock running on past it starts none.
enum class HeadFault { Unreadable, CannotBeMarked };

struct BrokenHeadCase {
    std::string name;
    HeadFault fault;
};

class BrokenHead : public SendQueueOnLoopback, public testing::WithParamInterface<BrokenHeadCase> {};

TEST_P(BrokenHead, EndsTheDrainWithoutStartingItAgain) {
    queue(phone_id(), store::LinkPayload{"https://example.org/a", std::nullopt});
    queue(phone_id(), store::LinkPayload{"https://example.org/b", std::nullopt});
    const auto head = rows(phone_id()).at(0).id;
    const auto behind = rows(phone_id()).at(1).id;
    ASSERT_TRUE(pc().store().schedule_send_retry(behind, 1, m_pc->send_queue().unix_ms_now() + 3'000, std::nullopt)
                    .value_or(false));
    switch (GetParam().fault) {
    case HeadFault::Unreadable:
        corrupt(head, "X'2A'");  // bytes where text belongs: the whole read fails
        break;
    case HeadFault::CannotBeMarked:
        run_sql("CREATE TRIGGER refuse_sending BEFORE UPDATE OF status ON send_queue WHEN NEW.status = 'sending' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        break;
    }
    const auto idle = m_clock.sleepers();
    pc().start_send_queue();

    // The drain ended at the head; the scheduler sleeps until the retry time.
    await_quiet(idle + 1);
    EXPECT_EQ(m_pc->send_queue().drains_started(), 1u);
    advance_settled(3s - 1ms, idle + 1);
    EXPECT_EQ(m_pc->send_queue().drains_started(), 1u);
    advance_settled(1ms, idle + 1);
    await_quiet(idle + 1);
    EXPECT_EQ(m_pc->send_queue().drains_started(), 2u);
    advance_settled(10s, idle + 1);
    EXPECT_EQ(m_pc->send_queue().drains_started(), 2u);
    EXPECT_TRUE(m_phone->received().empty());
    if (GetParam().fault == HeadFault::CannotBeMarked) {
        // Runs for that case every time: the head is still waiting, not left as sending.
        EXPECT_EQ(rows(phone_id()).at(0).status.state, State::Waiting);
    }
}

INSTANTIATE_TEST_SUITE_P(SendQueue, BrokenHead,
                         testing::Values(BrokenHeadCase{"Unreadable", HeadFault::Unreadable},
                                         BrokenHeadCase{"CannotBeMarkedAsSending", HeadFault::CannotBeMarked}),
                         [](const auto& info) { return info.param.name; });

// An unreadable payload at the head is marked failed; the send behind it goes out at its retry time, not before,
// by the same drain, and nothing starts another.
TEST_F(SendQueueOnLoopback, AnUnreadablePayloadAtTheHeadIsMarkedFailedAndTheRestIsDelivered) {
    queue(phone_id(), store::LinkPayload{"https://example.org/a", std::nullopt});
    queue(phone_id(), store::LinkPayload{"https://example.org/b", std::nullopt});
    const auto head = rows(phone_id()).at(0).id;
    const auto behind = rows(phone_id()).at(1).id;
    ASSERT_TRUE(pc().store().schedule_send_retry(behind, 1, m_pc->send_queue().unix_ms_now() + 3'000, std::nullopt)
                    .value_or(false));
    corrupt(head, "'not json'");
    const auto idle = m_clock.sleepers();
    pc().start_send_queue();

    // The drain waits for the retry time, and the scheduler with it.
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
        return m_pc->send_queue().draining(phone_id()) && m_clock.sleepers() == idle + 2;
    }, wait_limit));
    EXPECT_EQ(stored_status(head), "failed");
    advance_settled(3s - 1ms, idle + 2);
    EXPECT_EQ(count_of(m_phone, "link.open"), 0u);
    advance_settled(1ms, [&] { return !row(behind).has_value() && !m_pc->send_queue().draining(phone_id()); });
    ASSERT_EQ(count_of(m_phone, "link.open"), 1u);
    EXPECT_EQ(body_of(m_phone->received()[0]), R"({"url": "https://example.org/b"})");
    EXPECT_FALSE(row(behind).has_value());
    advance_settled(10s, idle);
    EXPECT_EQ(m_pc->send_queue().drains_started(), 1u);
}

/// A files stream whose every write fails as a dropped connection's would, before a byte goes out.
class BreakingStream final : public transfer::FileStream {
public:
    explicit BreakingStream(std::unique_ptr<transfer::FileStream> inner) : m_inner(std::move(inner)) {}
    boost::asio::awaitable<std::expected<void, transfer::StreamError>> write(std::span<const std::uint8_t>) override {
        co_return std::unexpected(transfer::StreamError{transfer::StreamError::Kind::Lost, 0, "broken by the test"});
    }
    std::expected<void, transfer::StreamError> finish() override { return m_inner->finish(); }
    void reset(std::uint64_t code) override { m_inner->reset(code); }
    boost::asio::awaitable<std::expected<void, transfer::StreamError>> wait_received() override {
        return m_inner->wait_received();
    }
    boost::asio::awaitable<std::expected<std::size_t, transfer::StreamError>> read_some(
        std::span<std::uint8_t>) override {
        co_return std::unexpected(transfer::StreamError{transfer::StreamError::Kind::Lost, 0, "broken by the test"});
    }
    void stop(std::uint64_t code) override { m_inner->stop(code); }

private:
    std::unique_ptr<transfer::FileStream> m_inner;
};

// A queued file send whose attempts all break without a byte through, on a session that stays up, waits 1, 2, 4
// and 8 s between attempts (not a millisecond less) and fails at the fifth.
TEST_F(SendQueueOnLoopback, AQueuedFileSendBacksOffOneTwoFourAndEightSecondsThenFailsAtTheFifthAttempt) {
    const auto source = pc().store().data_dir() / "to-send" / "a.txt";
    std::filesystem::create_directories(source.parent_path());
    std::ofstream(source) << "abc";
    auto files =
        install_file_transfer(pc(), m_pc->records(), *m_runtime, pc().store().data_dir() / "received");
    auto opened = std::make_shared<std::atomic<std::size_t>>(0);
    files->set_stream_wrapper([opened](std::unique_ptr<transfer::FileStream> inner) {
        ++*opened;
        return std::unique_ptr<transfer::FileStream>(std::make_unique<BreakingStream>(std::move(inner)));
    });
    auto sent = run(requests::send_files(node(), m_pc->records(), phone_id().bytes(), {source}));
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    const auto id = *sent;
    pc().start_send_queue();

    expect_retries_after(id, {1s, 2s, 4s, 8s}, [&] { return opened->load(); }, [&] {
        await_timer(interrupted_grace);
        advance(interrupted_grace);
    });
    ASSERT_FALSE(HasFatalFailure());
    std::optional<store::QueuedSend> failed;
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
        failed = row(id);
        return failed && failed->info.status.state == State::Failed;
    }, wait_limit));
    EXPECT_EQ(failed->info.status.message, attempts_exhausted_text);
    EXPECT_EQ(opened->load(), 5u);
    EXPECT_TRUE(pc().session(phone_id()) != nullptr);
}

/// Takes capture results, and remembers what was asked.
class TakingCaptures final : public requests::AskedCaptures {
public:
    bool takes_results() const override { return true; }
    void asked(const protocol::DeviceId& device, std::string_view request_id) override {
        std::lock_guard lock(mutex);
        asks.emplace_back(device, request_id);
    }
    std::mutex mutex;
    std::vector<std::pair<protocol::DeviceId, std::string>> asks;
};

// A camera request goes out, and is remembered as asked, only when a result can be taken in.
TEST_F(SendQueueOnLoopback, AQueuedCameraRequestIsSentWhenItsResultCanBeTaken) {
    auto captures = std::make_shared<TakingCaptures>();
    auto services = m_pc->records().services->get();
    services.captures = captures;
    m_pc->records().services->set(services);
    queue(phone_id(), store::CameraRequestPayload{"req-9", store::CaptureMode::Scan});
    pc().start_send_queue();

    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] { return rows(phone_id()).empty(); }, wait_limit));
    // The row goes once the request is written; the phone records it when it has read it.
    ASSERT_TRUE(test_support::eventually(
        *m_runtime, [&] { return count_of(m_phone, "camera.capture.request") == 1; }, wait_limit));
    EXPECT_EQ(body_of(m_phone->received()[0]), R"({"request_id": "req-9", "mode": "scan"})");
    std::lock_guard lock(captures->mutex);
    EXPECT_EQ(captures->asks, (std::vector<std::pair<protocol::DeviceId, std::string>>{{phone_id(), "req-9"}}));
}

struct FailCase {
    std::string name;
    store::QueuePayload payload;
    std::string text;
};

class FailsAtOnce : public SendQueueOnLoopback, public testing::WithParamInterface<FailCase> {
protected:
    std::vector<std::string> phone_caps() const override { return {"task.notify"}; }
};

// Wrong data and a phone without the method fail the send at once, with the error's text, and nothing is sent.
TEST_P(FailsAtOnce, TheSendFailsWithItsText) {
    const auto& c = GetParam();
    auto id = store::new_send_id();
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(pc().store().enqueue_send(*id, phone_id(), c.payload, std::nullopt, m_pc->send_queue().unix_ms_now())
                    .has_value());
    pc().start_send_queue();
    std::optional<store::QueuedSend> failed;
    ASSERT_TRUE(test_support::eventually(*m_runtime, [&] {
        failed = row(*id);
        return failed && failed->info.status.state == State::Failed;
    }, wait_limit));
    EXPECT_EQ(failed->info.status.message, c.text);
    EXPECT_EQ(failed->info.attempts, 0u);
    EXPECT_TRUE(m_phone->received().empty());
}

INSTANTIATE_TEST_SUITE_P(
    SendQueue, FailsAtOnce,
    testing::Values(
        FailCase{"FtpLink", store::LinkPayload{"ftp://example.org/f", std::nullopt},
                 "internal error: not a web or map link"},
        FailCase{"LinkToAPhoneWithoutTheMethod", store::LinkPayload{"https://example.org", std::nullopt},
                 "not supported by the other device"},
        FailCase{"LongCaptureId", store::CameraRequestPayload{std::string(65, 'r'), store::CaptureMode::Photo},
                 "protocol error: invalid continuity camera request_id"},
        FailCase{"CaptureIdWithATab", store::CameraRequestPayload{"a\tb", store::CaptureMode::Scan},
                 "protocol error: invalid continuity camera request_id"},
        FailCase{"CameraRequestWhoseResultNothingTakes",
                 store::CameraRequestPayload{"req-1", store::CaptureMode::Photo},
                 std::string(requests::not_supported_here)},
        FailCase{"FilesWithoutATransfer",
                 store::FilesPayload{{store::QueuedFileSpec{"/nonexistent/a", "a", std::nullopt, 1, 0, false}}},
                 std::string(requests::not_supported_here)}),
    [](const auto& info) { return info.param.name; });

TEST(SendQueueRules, RetryDelaysGrowThenStop) {
    EXPECT_EQ(retry_delay(0), std::nullopt);
    EXPECT_EQ(retry_delay(1), 1000ms);
    EXPECT_EQ(retry_delay(2), 2000ms);
    EXPECT_EQ(retry_delay(3), 4000ms);
    EXPECT_EQ(retry_delay(4), 8000ms);
    EXPECT_EQ(retry_delay(5), 15000ms);
    EXPECT_EQ(retry_delay(6), std::nullopt);
    EXPECT_EQ(retry_delay(UINT32_MAX), std::nullopt);
}

// The queue's image limit is the receiving side's: what delivery lets through, a phone's check takes.
TEST(SendQueueRules, ClipboardImageChecksAgreeWithTheReceivingSide) {
    struct Case {
        std::string mime;
        std::size_t size;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases{
        {"image/png", 0, "internal error: Queued clipboard image payload is missing"},
        {"image/png", 1, std::nullopt},
        {"image/jpeg", 33'554'432, std::nullopt},
        {"image/png", 33'554'433, "too large to send"},
        {"image/gif", 10, "internal error: not a PNG or JPEG image"},
        {"image/PNG", 10, "internal error: not a PNG or JPEG image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mime + " " + std::to_string(c.size));
        const auto refused = check_clip_image(c.mime, c.size);
        EXPECT_EQ(refused ? std::optional(refused->message()) : std::nullopt, c.refusal);
        EXPECT_EQ(protocol::messages::is_valid_clip_image(c.mime, c.size), !c.refusal.has_value());
    }
    EXPECT_EQ(store::max_queued_image_bytes, 33'554'432u);
}

TEST(SendQueueRules, ItemNamesListLooseFilesAndEachSentFolderOnce) {
    const auto file = [](std::string name, std::optional<std::string> folder) {
        return store::QueuedFileSpec{"/x/" + name, name, std::move(folder), 1, 0, false};
    };
    store::FolderPayload folder{"Photos", {file("a", "Photos/2024"), file("b", "Photos"), file("c", std::nullopt),
                                           file("d", "Photos/x"), file("e", "Other")}};
    EXPECT_EQ(send_item_names(folder), (std::vector<std::string>{"Photos", "c", "Photos", "Other"}));
    EXPECT_TRUE(send_item_names(store::LinkPayload{"https://x", std::nullopt}).empty());
}

}  // namespace
}  // namespace vellumtide::core::node
