#include "vellumtide/core/store/store.hpp"

#include "store/test_support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace vellumtide::core::store {
namespace {

constexpr std::int64_t timeline_cap = 20;

std::string send_id(std::int64_t i) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "crash%019lld", static_cast<long long>(i));
    return buffer;
}

/// The child: writes numbered sends, a clipboard send that keeps replacing itself, and timeline
/// rows (each insert prunes to the cap) in a loop, reporting each finished iteration on `out`.
[[noreturn]] void write_forever(const std::filesystem::path& dir, std::int64_t start, int out) {
    auto store = Store::open(dir);
    if (!store) {
        _exit(2);
    }
    const auto peer = test::device(3);
    for (std::int64_t i = start;; ++i) {
        LinkPayload link{"https://example.org/" + std::to_string(i), "Link " + std::to_string(i)};
        if (!store->enqueue_send(send_id(i), peer, link, std::nullopt, 1000 + i)) {
            _exit(3);
        }
        ClipboardPayload clip{"clip " + std::to_string(i), std::nullopt, std::nullopt};
        if (!store->enqueue_send("clip" + send_id(i).substr(4), peer, clip, std::nullopt, 1000 + i)) {
            _exit(4);
        }
        TimelineEntry entry;
        entry.device_id = peer;
        entry.device_name = "Phone";
        entry.timestamp = 1000 + i;
        entry.title = "entry " + std::to_string(i);
        entry.ref_id = std::to_string(i);
        if (!store->insert_timeline_entry(entry, 1000 + i)) {
            _exit(5);
        }
        const char done = 1;
        if (write(out, &done, 1) != 1) {
            _exit(6);
        }
    }
}

TEST(StoreCrash, KilledWriterLeavesOnlyWholeTransactions) {
    test::TempDir dir;
    {
        auto store = Store::open(dir.path());
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->set_timeline_limits(0, timeline_cap, 1000));
    }
    std::mt19937 rng(std::random_device{}());
    std::int64_t reported = 0;
    for (int round = 0; round < 6; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_fds[0]);
            write_forever(dir.path(), reported, pipe_fds[1]);
        }
        close(pipe_fds[1]);
        // Let it finish a random number of iterations, then kill it wherever it is.
        const int wanted = std::uniform_int_distribution<int>(1, 25)(rng);
        for (int got = 0; got < wanted;) {
            char byte = 0;
            const ssize_t n = read(pipe_fds[0], &byte, 1);
            ASSERT_EQ(n, 1) << "the writer stopped early in round " << round;
            ++got;
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        // The writer may have finished more iterations before the signal landed; they are in the pipe.
        std::int64_t finished = wanted;
        char buffer[256];
        for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) finished += n;
        close(pipe_fds[0]);
        reported += finished;

        test::RawDb raw(dir.db());
        EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(raw.scalar("PRAGMA foreign_key_check"), "");
        // Every reported iteration is there; at most one more started its link send.
        const std::int64_t links = std::stoll(raw.scalar("SELECT COUNT(*) FROM send_queue WHERE kind = 'link'"));
        const std::int64_t last_entry = std::stoll(raw.scalar("SELECT COALESCE(MAX(CAST(ref_id AS INTEGER)), -1) FROM timeline"));
        ASSERT_GE(links, reported);
        ASSERT_LE(links, reported + 1);
        ASSERT_GE(last_entry + 1, reported);
        // The clipboard send replaced itself in one transaction each time: never two, never none.
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM send_queue WHERE kind = 'clipboard'"), "1");
        // Each insert pruned in its own transaction, so the cap holds and the rows kept are the
        // newest (an iteration killed between its send and its entry leaves no entry: one per round).
        EXPECT_LE(raw.count("timeline"), timeline_cap);
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM timeline WHERE CAST(ref_id AS INTEGER) <= " +
                             std::to_string(last_entry - timeline_cap - 6)),
                  "0");
        // Sends are numbered without gaps: seq order matches the numbers in their ids.
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM send_queue WHERE kind = 'link' AND CAST(substr(id, 6) AS INTEGER) >= " +
                             std::to_string(links)),
                  "0");
        reported = links;  // the next writer carries on after what is stored
        // Keep the queue below its limit of pending sends for the next round.
        raw.exec("UPDATE send_queue SET status = 'failed' WHERE kind = 'link'");

        auto store = Store::open(dir.path());
        ASSERT_TRUE(store) << store.error();
        auto items = store->send_queue_items();
        ASSERT_TRUE(items) << items.error();
        EXPECT_EQ(static_cast<std::int64_t>(items->size()), links + 1) << "every row reads back whole";
    }
}

}  // namespace
}  // namespace vellumtide::core::store
