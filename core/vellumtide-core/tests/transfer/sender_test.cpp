/*
 * Runs send_offer_and_data against a scripted receiver over an in-memory stream and checks the
 * SendOutcome it ends with. The fixture writes a 100,000-byte file, opens it and spawns the send
 * on its own runtime; ScriptedPeer then gives the sender one end of a stream and plays the script
 * on the other. Scripts read the sender's opening frames first, then answer, stall or stop. The
 * sender's time limits run on a virtual clock that the test advances, while the test thread itself
 * waits on futures in real time.
 */
#include "vellumtide/core/transfer/sender.hpp"

#include "transfer/recording_events.hpp"
#include "transfer/temp_folder.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/core/transfer/messages.hpp"
#include "vellumtide/protocol/error_code.hpp"
#include "vellumtide/runtime/oneshot.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace vellumtide::core::transfer {
namespace {

namespace runtime = platform::runtime;
using boost::asio::awaitable;
using protocol::Message;
using testing::RecordingEvents;
using testing::TempFolder;
using testing::write_file;

// Real time, not virtual: it bounds each wait on a future, so a stuck send fails the test instead
// of hanging it.
constexpr auto wait_limit = std::chrono::seconds(30);
constexpr std::uint64_t size = 100'000;  // the one file every attempt here offers
using Script = std::function<awaitable<void>(FileStream&)>;

// Opens an in-memory stream whose far end plays the receiver as a test scripts it.
class ScriptedPeer final : public StreamOpener {
public:
    ScriptedPeer(runtime::Runtime& rt, Script script) : m_rt(rt), m_script(std::move(script)) {}

    awaitable<std::expected<std::unique_ptr<FileStream>, StreamError>> open() override {
        // A window well below the file, so the sender is still writing when the script acts.
        MemoryStreamPair pair = make_memory_stream(16 * 1024);
        control = pair.control;
        // The script runs as its own coroutine beside the sender. run() is static and gets its own
        // copy of the script, so it does not depend on this object once started.
        peer = boost::asio::co_spawn(m_rt.executor(), run(m_script, std::move(pair.ends[1])), boost::asio::use_future);
        co_return std::move(pair.ends[0]);
    }

    std::shared_ptr<MemoryStreamControl> control;
    // Assigned inside open() on a runtime thread, so a test may touch it only after the send's
    // outcome is ready.
    std::future<void> peer;

private:
    // Both parameters live in this coroutine's frame until the script ends. That matters for the
    // script: a lambda coroutine reaches its captures through the closure object, so the closure
    // has to outlive every suspension.
    static awaitable<void> run(Script script, std::unique_ptr<FileStream> stream) {
        auto playing = script(*stream);
        co_await std::move(playing);
    }

    runtime::Runtime& m_rt;
    Script m_script;
};

// Consumes the two frames that come ahead of the file's bytes; a script that skipped this would
// count them as file data. The checks use EXPECT because ASSERT expands to a plain return, which a
// coroutine may not contain.
awaitable<void> read_preamble(FileStream& stream) {
    for (int i = 0; i < 2; ++i) {
        auto frame = co_await read_frame(stream);
        EXPECT_TRUE(frame && *frame);
    }
}

// Counts bytes until the stream ends. An error counts as the end too, so the caller has to compare
// the total to notice a short stream.
awaitable<std::uint64_t> read_to_end(FileStream& stream) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t total = 0;
    while (true) {
        auto got = co_await stream.read_some(buffer);
        if (!got || *got == 0) co_return total;
        total += *got;
    }
}

// The write's result is dropped on purpose: a script may still send its last message after the
// sender has refused the answer and gone.
awaitable<void> send(FileStream& stream, Message message) {
    auto writing = write_message(stream, message);
    (void)co_await std::move(writing);
}

class Sender : public ::testing::Test {
protected:
    // The handle is opened before the test body runs, and the offered length is the constant, not
    // the length on disk. A test can therefore change the file afterwards and leave the offer as
    // it was.
    Sender() {
        write_file(root.path() / "a.bin", std::string(size, 'a'));
        auto handle = FileHandle::open_read((root.path() / "a.bin").string());
        files.push_back(SendFile{"a.bin", std::nullopt, std::nullopt, size,
                                 std::make_shared<const FileHandle>(std::move(handle.value()))});
    }

    // Job and controls are built into the fixture, which keeps them alive while the spawned send
    // runs. No test here cancels or pauses through them, so each outcome comes from the peer, the
    // file or the clock.
    std::future<SendOutcome> start(ScriptedPeer& peer) {
        Transfer t;
        t.id = "sender-test-transfer";
        job.emplace(events, clock, std::move(t));
        controls.emplace(TransferControls{runtime::CancellationToken(), pause.subscribe()});
        return boost::asio::co_spawn(rt->executor(),
                                     send_offer_and_data(SendContext{*rt, clock, events}, files, *job, peer, *controls),
                                     boost::asio::use_future);
    }

    // Waits a bounded real time for the sender to start a timed wait on the virtual clock.
    bool timer_armed(std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (clock.sleepers() == 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Declared first and so destroyed last: the folder is removed after the fixture has dropped
    // its file handles and its runtime.
    TempFolder root;
    std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::start({.worker_threads = 2, .blocking_threads = 1}).value();
    runtime::VirtualClock clock;
    RecordingEvents events;
    runtime::WatchSender<bool> pause{false};
    std::vector<SendFile> files;
    std::optional<TransferJob> job;
    std::optional<TransferControls> controls;
};

// Brackets the limit from both sides: at 29 virtual seconds the send must still be pending, and
// one second more must end it.
TEST_F(Sender, NoAnswerToTheOfferWithin30SecondsIsAnInterruption) {
    auto [release, released] = runtime::make_oneshot<bool>();
    // std::function needs a copyable closure, so the receiver is held through a shared_ptr.
    // Waiting on it keeps the peer silent with its end still open, until the last line of the test
    // lets the script finish.
    auto held = std::make_shared<runtime::OneshotReceiver<bool>>(std::move(released));
    ScriptedPeer peer(*rt, [held](FileStream& s) -> awaitable<void> {
        co_await read_preamble(s);
        (void)co_await held->receive();  // never answers while the sender waits
    });
    auto outcome = start(peer);
    // The clock may move only once the sender is asleep on it. A deadline set after the advance
    // would start from the later time, and 29 + 1 seconds would no longer reach it.
    ASSERT_TRUE(timer_armed(wait_limit));
    clock.advance(std::chrono::seconds(29));
    EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    clock.advance(std::chrono::seconds(1));
    ASSERT_EQ(outcome.wait_for(wait_limit), std::future_status::ready);
    EXPECT_EQ(outcome.get(), SendOutcome::of(SendOutcome::Kind::Interrupted));
    (void)release.send(true);
}

// The 30-second answer window must not apply to the closing message. Virtual time jumps five
// minutes, ten times that window, while the peer holds all the data but has not said so, and the
// send must still end as Done.
TEST_F(Sender, ClosingMessageMayTakeLongerThanTheAnswerWindow) {
    std::promise<void> got_all;
    auto [answer, answering] = runtime::make_oneshot<bool>();
    auto held = std::make_shared<runtime::OneshotReceiver<bool>>(std::move(answering));
    ScriptedPeer peer(*rt, [&got_all, held](FileStream& s) -> awaitable<void> {
        co_await read_preamble(s);
        const std::vector<std::uint64_t> have{0};
        co_await send(s, accept_message(have));
        // This returns once the sender has ended its side, so got_all tells the test thread that
        // only the closing message is outstanding.
        EXPECT_EQ(co_await read_to_end(s), size);
        got_all.set_value();
        // Verifying and saving a large transfer takes its time before the last word.
        (void)co_await held->receive();
        co_await send(s, Message(std::string(type_done)));
        (void)s.finish();
    });
    auto outcome = start(peer);
    ASSERT_EQ(got_all.get_future().wait_for(wait_limit), std::future_status::ready);
    // A time limit on the closing message would show as a sleeper; give it a moment to appear.
    (void)timer_armed(std::chrono::milliseconds(500));
    // Any limit armed by now would expire in this jump, and the outcome below would not be Done.
    clock.advance(std::chrono::minutes(5));
    (void)answer.send(true);
    ASSERT_EQ(outcome.wait_for(wait_limit), std::future_status::ready);
    EXPECT_EQ(outcome.get(), SendOutcome::of(SendOutcome::Kind::Done));
}

struct StopCase {
    std::string name;
    std::uint64_t code = 0;
    SendOutcome expected;
};

class SenderStopped : public Sender, public ::testing::WithParamInterface<StopCase> {};

// The peer stops without reading any file data. The 16,384-byte window cannot take the
// 100,000-byte file, so the sender is still writing and has to derive its outcome from the stop
// code.
TEST_P(SenderStopped, TakesTheReceiversStopCode) {
    const std::uint64_t code = GetParam().code;
    ScriptedPeer peer(*rt, [code](FileStream& s) -> awaitable<void> {
        co_await read_preamble(s);
        const std::vector<std::uint64_t> have{0};
        co_await send(s, accept_message(have));
        s.stop(code);
    });
    auto outcome = start(peer);
    ASSERT_EQ(outcome.wait_for(wait_limit), std::future_status::ready);
    EXPECT_EQ(outcome.get(), GetParam().expected);
}

// Codes 6, 7, 10 and 11 each have an outcome of their own. 8 and 9 both end as Interrupted, and so
// does 42, which stands for a code the sender has no special case for.
INSTANTIATE_TEST_SUITE_P(
    Codes, SenderStopped,
    ::testing::Values(StopCase{"refused", 6, SendOutcome::failed(FailReason::of(FailReason::Kind::Denied))},
                      StopCase{"storage_full", 7, SendOutcome::failed(FailReason::of(FailReason::Kind::NoSpace))},
                      StopCase{"write_failed", 8, SendOutcome::of(SendOutcome::Kind::Interrupted)},
                      StopCase{"interrupted", 9, SendOutcome::of(SendOutcome::Kind::Interrupted)},
                      StopCase{"cancelled", 10, SendOutcome::of(SendOutcome::Kind::Cancelled)},
                      StopCase{"paused", 11, SendOutcome::of(SendOutcome::Kind::Paused)},
                      StopCase{"other", 42, SendOutcome::of(SendOutcome::Kind::Interrupted)}),
    [](const auto& info) { return info.param.name; });

// The offsets go to the sender as its answer, and data_bytes is how much file data the peer should
// then receive.
struct HaveCase {
    std::string name;
    std::vector<std::uint64_t> have;
    SendOutcome expected;
    std::uint64_t data_bytes = 0;
};

class SenderHave : public Sender, public ::testing::WithParamInterface<HaveCase> {};

// One script serves good and bad answers. When the sender refuses, its stream ends without file
// data, so read_to_end gives 0.
TEST_P(SenderHave, SendsFromTheOffsetsOrRefusesABadAnswer) {
    auto data = std::make_shared<std::uint64_t>(0);
    const auto have = GetParam().have;
    ScriptedPeer peer(*rt, [have, data](FileStream& s) -> awaitable<void> {
        co_await read_preamble(s);
        co_await send(s, accept_message(have));
        *data = co_await read_to_end(s);
        co_await send(s, Message(std::string(type_done)));
        (void)s.finish();
    });
    auto outcome = start(peer);
    ASSERT_EQ(outcome.wait_for(wait_limit), std::future_status::ready);
    EXPECT_EQ(outcome.get(), GetParam().expected);
    // The script stores the count on a runtime thread, and after a refusal the outcome can be
    // ready before that happens. Waiting for the script makes the read below well ordered.
    ASSERT_EQ(peer.peer.wait_for(wait_limit), std::future_status::ready);
    EXPECT_EQ(*data, GetParam().data_bytes);
}

// One file is offered, so the answer needs exactly one offset; two or none is refused. An offset
// of 60,000 leaves 100,000 - 60,000 = 40,000 bytes to send, and 100,005 lies past the end, which
// sends nothing but still ends as Done.
INSTANTIATE_TEST_SUITE_P(
    Offsets, SenderHave,
    ::testing::Values(HaveCase{"from_the_start", {0}, SendOutcome::of(SendOutcome::Kind::Done), size},
                      HaveCase{"resumed", {60'000}, SendOutcome::of(SendOutcome::Kind::Done), size - 60'000},
                      HaveCase{"more_than_the_size", {size + 5}, SendOutcome::of(SendOutcome::Kind::Done), 0},
                      HaveCase{"too_many_offsets", {0, 10}, SendOutcome::failed(FailReason::other("bad answer to the offer")), 0},
                      HaveCase{"no_offsets", {}, SendOutcome::failed(FailReason::other("bad answer to the offer")), 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(Sender, FileThatShrankFailsWithItsText) {
    // The fixture's handle is already open on this file, so the sender offers 100,000 bytes and
    // finds only 50,000.
    std::filesystem::resize_file(root.path() / "a.bin", size / 2);
    ScriptedPeer peer(*rt, [](FileStream& s) -> awaitable<void> {
        co_await read_preamble(s);
        const std::vector<std::uint64_t> have{0};
        co_await send(s, accept_message(have));
        (void)co_await read_to_end(s);
    });
    auto outcome = start(peer);
    ASSERT_EQ(outcome.wait_for(wait_limit), std::future_status::ready);
    EXPECT_EQ(outcome.get(), SendOutcome::failed(FailReason::other("a file got shorter while sending")));
}

}  // namespace
}  // namespace vellumtide::core::transfer
