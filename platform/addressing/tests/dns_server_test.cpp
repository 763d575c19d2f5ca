/*
 * Runs publishers and resolvers against a real Knot DNS server, and against an HTTPS front for it.
 * Each `KnotRecords` test gets its own server and an io_context on a second thread; the test body
 * stays on the main thread and hands coroutines over through `await`. Publishers write to the zone
 * with a TSIG key, resolvers read it back, and `plant` puts in texts that no honest publisher
 * would write. The last test stands apart from the fixture: it kills a process that owns a server
 * and checks that nothing stays behind.
 */
#include "vellumtide/addressing/dns.hpp"

#include "doh_front.hpp"
#include "knot_server.hpp"

#include "vellumtide/addressing/publisher.hpp"
#include "vellumtide/addressing/resolver.hpp"
#include "vellumtide/encoding/zbase32.hpp"
#include "vellumtide/test_support/processes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace vellumtide::platform::addressing {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using testing::DohFront;
using testing::KnotServer;

// One byte repeated 32 times is the seed, so a number gives the same key on each run and different
// numbers keep the tests' keys apart.
crypto::Ed25519KeyPair key_pair(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(fill);
    return *crypto::ed25519_from_seed(crypto::Ed25519Seed(seed));
}

std::string encoding_of(const PublicKey& key) { return encoding::zbase32::encode(key); }

udp::endpoint at(const char* ip, std::uint16_t port) { return {asio::ip::make_address(ip), port}; }

// The server, the front and the I/O thread shared by the tests below, with a set of candidates
// that a test may change while a publisher runs.
class KnotRecords : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(testing::knotd_path))
            << "Knot DNS (package knot) is needed: " << testing::knotd_path;
        ASSERT_TRUE(m_knot.started());
        // Must run before the first `await`, which blocks until this thread has finished the task.
        m_thread = std::thread([this] { m_io.run(); });
        // Up once it answers a question (a name without TXT records gives an empty answer).
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        std::expected<std::vector<std::vector<std::string>>, Error> answer;
        // An error or a timeout counts as "not up yet"; the last one is shown if the deadline
        // passes.
        do {
            answer = await(query_txt(server(), "ns.away.test", 500ms));
            if (answer) break;
            await(pause(50ms));
        } while (std::chrono::steady_clock::now() < deadline);
        ASSERT_TRUE(answer.has_value()) << "knotd never answered: " << answer.error().text;
    }

    void TearDown() override {
        m_work.reset();
        // Stops the context even with a publisher still asleep in it. The thread is then joined
        // while the members it uses still exist.
        m_io.stop();
        // Not joinable if `SetUp` failed before the thread was started.
        if (m_thread.joinable()) m_thread.join();
    }

    // Runs a coroutine on the I/O thread and blocks for its result. It must not be called from
    // that thread, which would then wait for itself.
    template <class T>
    T await(asio::awaitable<T> task) {
        auto future = asio::co_spawn(m_io, std::move(task), asio::use_future);
        if (future.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "task did not end within 30 s";
            // There is no T to return, and the unfinished coroutine may still be using the test's
            // locals.
            std::abort();
        }
        return future.get();
    }

    static asio::awaitable<void> pause(std::chrono::milliseconds delay) {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
    }

    DnsServer server() const { return *parse_server(m_knot.address()); }

    // Settings not named here keep their defaults.
    PublisherSettings settings() const {
        PublisherSettings s;
        s.server = server();
        s.origin = KnotServer::zone;
        s.key = *parse_tsig_key(KnotServer::key_name, KnotServer::key_secret);
        return s;
    }

    // Each call makes a resolver with an empty record book, so what one has accepted doesn't
    // influence another.
    std::shared_ptr<RecordResolver> dns_resolver(RecordResolver::Found found = {}) {
        return RecordResolver::create(m_io.get_executor(), "dns", KnotServer::zone,
                                      std::make_unique<DnsTxtSource>(server(), 2000ms), {}, std::move(found));
    }

    std::shared_ptr<RecordResolver> https_resolver() {
        auto source = DohTxtSource::create(m_doh.url(), 5000ms, m_doh.certificate());
        EXPECT_TRUE(source.has_value());
        return RecordResolver::create(m_io.get_executor(), "https", KnotServer::zone, std::move(*source), {});
    }

    /// Writes a TXT record at the device's name as whoever controls the DNS server could.
    void plant(const PublicKey& key, const std::string& text) {
        // Sent with the TSIG key that the server accepts, so only the checks on the record itself
        // stand between this text and a resolver.
        auto written = await(update_txt(server(), KnotServer::zone, record_name(key, KnotServer::zone),
                                        split_txt(text), 60, settings().key, 5000ms));
        ASSERT_TRUE(written.has_value()) << written.error().text;
    }

    KnotServer m_knot;
    // Declared after `m_knot`, since members are set up in order and this one needs its port.
    DohFront m_doh{m_knot.port()};
    asio::io_context m_io;
    // Keeps `run` from returning while no coroutine is pending, as between two calls of `await`.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work{m_io.get_executor()};
    std::thread m_thread;
    // In the order relays, relayed, direct, with IPv4 and IPv6 among the direct ones, so both
    // spellings make the trip.
    Candidates m_candidates{{"turn:relay.away.test:3478"},
                            {at("203.0.113.9", 49160)},
                            {at("198.51.100.7", 41641), at("2001:db8::7", 41642)}};
    // A running publisher reads the candidates on the I/O thread while the test changes them on
    // its own.
    std::mutex m_candidates_mutex;
    DnsPublisher::CandidateSource candidates() {
        return [this] {
            std::lock_guard lock(m_candidates_mutex);
            return m_candidates;
        };
    }
};

TEST_F(KnotRecords, PublishedRecordResolvesByDnsAndByHttps) {
    ASSERT_TRUE(m_doh.ready()) << "openssl is needed for the test's HTTPS front";
    const auto pair = key_pair(21);
    auto publisher = DnsPublisher::create(settings(), pair.seed, candidates(), runtime::steady_clock());
    const auto published = await(publisher->publish_now());
    ASSERT_TRUE(published.has_value()) << published.error().text;
    EXPECT_EQ(published->direct, m_candidates.direct);

    std::atomic<int> found{0};
    // The right key adds 1 and a wrong one 100, so a total of 1 means exactly one call, and for
    // the right key.
    auto by_dns = dns_resolver([&](const PublicKey& key) { found += key == pair.public_key ? 1 : 100; });
    const auto resolved = await(by_dns->resolve(pair.public_key));
    ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
    EXPECT_EQ(*resolved, *published);
    EXPECT_EQ(found.load(), 1);
    // Just resolved, so it is answered from the held record.
    EXPECT_EQ(by_dns->addresses(pair.public_key), m_candidates.direct);
    EXPECT_EQ(by_dns->relayed_addresses(pair.public_key), m_candidates.relayed) << "peers on other relays dial there";

    // Has a book of its own, so its record can only have come through the HTTPS front, whose
    // question count is checked below.
    auto by_https = https_resolver();
    const auto over_https = await(by_https->resolve(pair.public_key));
    ASSERT_TRUE(over_https.has_value()) << over_https.error().text;
    EXPECT_EQ(*over_https, *published);
    EXPECT_GE(m_doh.questions(), 1);

    // No record exists at that name, and the resolver must report an error, not an empty record.
    const auto unknown = await(by_dns->resolve(key_pair(22).public_key));
    EXPECT_FALSE(unknown.has_value()) << "nothing is published for that key";
}

TEST_F(KnotRecords, ForgedRecordsAreIgnoredByBothResolvers) {
    ASSERT_TRUE(m_doh.ready()) << "openssl is needed for the test's HTTPS front";
    const auto victim = key_pair(23);
    const auto forger = key_pair(24);
    auto publisher = DnsPublisher::create(settings(), victim.seed, candidates(), runtime::steady_clock());
    const auto published = await(publisher->publish_now());
    ASSERT_TRUE(published.has_value()) << published.error().text;
    std::vector<std::shared_ptr<RecordResolver>> resolvers{dns_resolver(), https_resolver()};
    // Makes both resolvers hold the true record first; the forgeries below then have something to
    // displace.
    for (const auto& resolver : resolvers) ASSERT_TRUE(await(resolver->resolve(victim.public_key)).has_value());

    AddressRecord forged = *published;
    // Above the held sequence, so a refusal can't be put down to staleness.
    forged.sequence += 1000;
    forged.direct = {at("203.0.113.66", 6666)};
    // Signed by another key, as itself.
    forged.key = forger.public_key;
    // Consistent in itself and correctly signed by the forger. It decodes, and fails only when its
    // key is compared with the one asked for.
    const auto other_key = *encode_record(forged, forger.seed);
    // Signed by another key, naming the victim's.
    std::string borrowed_key = other_key;
    const auto forger_text = encoding_of(forger.public_key);
    // Both keys have texts of the same length, so the record keeps its shape. The signed bytes
    // have changed, though, and verifying fails before the keys are compared.
    borrowed_key.replace(borrowed_key.find(forger_text), forger_text.size(), encoding_of(victim.public_key));
    // Properly signed, but older than what resolvers hold.
    AddressRecord older = *published;
    // One below the published sequence, with a valid signature by the right key: only the sequence
    // speaks against it.
    older.sequence -= 1;
    older.direct = {at("203.0.113.67", 6667)};
    const auto stale = *encode_record(older, victim.seed);

    struct Case {
        const char* name;
        std::string text;
        // What a resolver without a held record reports.
        Error::Kind fresh_kind;
    };
    for (const auto& c : {Case{"other key", other_key, Error::Kind::WrongKey},
                          Case{"borrowed key", borrowed_key, Error::Kind::BadSignature},
                          Case{"older sequence", stale, Error::Kind::Stale}}) {
        SCOPED_TRACE(c.name);
        plant(victim.public_key, c.text);
        for (const auto& resolver : resolvers) {
            // Succeeds although the planted text is refused, since `resolve` returns the record it
            // still holds.
            const auto held = await(resolver->resolve(victim.public_key));
            ASSERT_TRUE(held.has_value()) << held.error().text;
            EXPECT_EQ(*held, *published);
            EXPECT_EQ(resolver->addresses(victim.public_key), m_candidates.direct);
        }
        // The older record is left out: a new resolver has no sequence to compare it with and
        // would accept it.
        if (c.fresh_kind != Error::Kind::Stale) {
            const auto fresh = await(dns_resolver()->resolve(victim.public_key));
            ASSERT_FALSE(fresh.has_value());
            EXPECT_EQ(fresh.error().kind, c.fresh_kind) << fresh.error().text;
        }
    }
}

TEST_F(KnotRecords, WrongTsigKeyIsRefusedAndReported) {
    struct Case {
        const char* name;
        const char* key_name;
        const char* secret;
        // The TSIG error the server should name: BADSIG when it knows the key but the signature is
        // wrong, BADKEY when it doesn't know the key.
        const char* reported;
    };
    for (const auto& c : {Case{"wrong secret", KnotServer::key_name, "d3Kzteifq6TkfsH3KMbkh79dTXIeB6FffD67xf0iCrR=", "BADSIG"},
                          Case{"unknown key", "somebody-else", KnotServer::key_secret, "BADKEY"}}) {
        SCOPED_TRACE(c.name);
        auto s = settings();
        s.key = *parse_tsig_key(c.key_name, c.secret);
        const auto pair = key_pair(25);
        auto publisher = DnsPublisher::create(s, pair.seed, candidates(), runtime::steady_clock());
        const auto published = await(publisher->publish_now());
        ASSERT_FALSE(published.has_value());
        EXPECT_EQ(published.error().kind, Error::Kind::Refused);
        EXPECT_NE(published.error().text.find(c.reported), std::string::npos) << published.error().text;
        // The error text goes to the log, so the secret must not be part of it.
        EXPECT_EQ(published.error().text.find(c.secret), std::string::npos) << "secret in the report";
        ASSERT_TRUE(publisher->last_result().has_value());
        // The stored result has to equal the returned one, failures included.
        EXPECT_EQ(*publisher->last_result(), published);
        // Asks the server directly, to show that the zone itself has not changed.
        const auto there = await(query_txt(server(), record_name(pair.public_key, KnotServer::zone), 2000ms));
        ASSERT_TRUE(there.has_value());
        EXPECT_TRUE(there->empty()) << "the refused update changed the zone";
    }
}

TEST_F(KnotRecords, RunningPublisherRepublishesWhenCandidatesChange) {
    const auto pair = key_pair(26);
    auto publisher = DnsPublisher::create(settings(), pair.seed, candidates(), runtime::steady_clock());
    publisher->run_on(m_io.get_executor());
    auto resolver = dns_resolver();
    // Polls with `resolve`, which asks DNS on each call; `addresses` would hold back for its
    // refresh and retry delays. Until the expected record arrives, the held one is returned and
    // doesn't match.
    auto wait_for = [&](const std::vector<udp::endpoint>& direct) -> std::optional<AddressRecord> {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto held = await(resolver->resolve(pair.public_key)); held && held->direct == direct) return *held;
            await(pause(50ms));
        }
        return std::nullopt;
    };
    const auto first = wait_for(m_candidates.direct);
    ASSERT_TRUE(first.has_value()) << "the running publisher never published";

    {
        // Released before `changed`, which calls the candidate source on this thread. The source
        // takes the same mutex, so holding it would deadlock.
        std::lock_guard lock(m_candidates_mutex);
        m_candidates.direct = {at("198.51.100.8", 41700)};
    }
    publisher->changed();
    const auto second = wait_for({at("198.51.100.8", 41700)});
    ASSERT_TRUE(second.has_value()) << "the change was not published";
    // A sequence that didn't rise would have been refused as stale by the resolver that holds the
    // first record.
    EXPECT_GT(second->sequence, first->sequence);
}

// Nobody calls `changed` when a relay comes up or an interface changes its address: the publisher notices.
TEST_F(KnotRecords, RunningPublisherNoticesChangedCandidatesByItself) {
    const auto pair = key_pair(28);
    auto publisher_settings = settings();
    // Short enough for the change to be noticed well within the 15 s that `wait_for` allows.
    publisher_settings.check_every = 100ms;
    auto publisher = DnsPublisher::create(publisher_settings, pair.seed, candidates(), runtime::steady_clock());
    publisher->run_on(m_io.get_executor());
    auto resolver = dns_resolver();
    // Compares the relayed addresses, the part this test changes, and gives up after the deadline
    // with nullopt.
    auto wait_for = [&](const std::vector<udp::endpoint>& relayed) -> std::optional<AddressRecord> {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto held = await(resolver->resolve(pair.public_key)); held && held->relayed == relayed) return *held;
            await(pause(50ms));
        }
        return std::nullopt;
    };
    ASSERT_TRUE(wait_for(m_candidates.relayed).has_value()) << "the running publisher never published";
    {
        // Only the list changes here and `changed` is not called, so the loop's own check has to
        // find the difference.
        std::lock_guard lock(m_candidates_mutex);
        m_candidates.relayed = {at("203.0.113.10", 50000)};
    }
    EXPECT_TRUE(wait_for({at("203.0.113.10", 50000)}).has_value()) << "the new allocation was not published";
}

TEST_F(KnotRecords, WithdrawnRecordLeavesDnsAndItsPublisherPublishesNoMore) {
    const auto pair = key_pair(27);
    auto publisher = DnsPublisher::create(settings(), pair.seed, candidates(), runtime::steady_clock());
    publisher->run_on(m_io.get_executor());
    const auto name = record_name(pair.public_key, KnotServer::zone);
    auto records_now = [&] { return await(query_txt(server(), name, 2000ms)); };
    // Waits for the loop's first publish, so that the withdrawal has a record to remove.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto held = records_now(); held && !held->empty()) break;
        await(pause(50ms));
    }
    // A failed query is taken as empty, so it fails the test as a missing record does.
    ASSERT_FALSE(records_now().value_or(std::vector<std::vector<std::string>>{}).empty()) << "never published";

    // Also stops the running loop, which would otherwise go on renewing the record.
    const auto withdrawn = await(publisher->withdraw());
    ASSERT_TRUE(withdrawn.has_value()) << withdrawn.error().text;
    const auto after = records_now();
    ASSERT_TRUE(after.has_value()) << after.error().text;
    EXPECT_TRUE(after->empty()) << "the record is still in DNS";

    // A change of the candidates after the withdrawal must not bring the record back.
    publisher->changed();
    // Called directly because the loop has been stopped: the refusal must come from `publish_now`
    // itself.
    const auto again = await(publisher->publish_now());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, Error::Kind::Settings);
    // Here a failed query stands in as a non-empty answer, so an error can't pass for an empty
    // zone.
    EXPECT_TRUE(records_now().value_or(std::vector<std::vector<std::string>>{{"x"}}).empty());

    // Withdrawing what is not there is no failure.
    EXPECT_TRUE(await(publisher->withdraw()).has_value());
}



// A test process killed outright (a crash, a timeout) must not leave its Knot DNS running or its folder behind.
TEST(KnotServerLifetime, EndsWithAKilledTestProcess) {
    ASSERT_TRUE(std::filesystem::exists(testing::knotd_path))
        << "Knot DNS (package knot) is needed: " << testing::knotd_path;
    // Carries the server's folder name from the child to this process. Close-on-exec keeps both
    // ends out of programs the child starts.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t test_process = ::fork();
    ASSERT_GE(test_process, 0);
    // The child plays the test process: it makes a server, reports its folder and waits to be
    // killed.
    if (test_process == 0) {
        ::close(report[0]);
        KnotServer knot;
        // The newline marks the end of the name for the reader, since the child keeps its end of
        // the pipe open.
        const std::string folder = knot.folder().string() + "\n";
        // A server that didn't start or a short write ends the child with `_exit`, which skips the
        // cleanup that belongs to the parent's test run.
        if (!knot.started() || ::write(report[1], folder.data(), folder.size()) != static_cast<ssize_t>(folder.size()))
            _exit(1);
        // Never returns, so the destructor of `knot` doesn't run and can't do the cleaning up that
        // is tested here.
        for (;;) ::pause();
    }
    ::close(report[1]);
    // Read byte by byte up to the newline. If the child ended early, the read reports the end of
    // the pipe, as this process has closed its own write end, and the name stays empty.
    std::string folder;
    char c = 0;
    while (::read(report[0], &c, 1) == 1 && c != '\n') folder += c;
    ::close(report[0]);
    ASSERT_FALSE(folder.empty()) << "the stand-in test process made no server";

    // knotd is started by the watcher just after the server is made: found once it runs.
    const std::string config = folder + "/knot.conf";
    // The config path lies in this server's own folder, so it tells this knotd from others on the
    // machine.
    std::vector<pid_t> knotd;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while ((knotd = test_support::processes_with({config})).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(knotd.size(), 1U) << "knotd never ran with " << config;
    // Looked up while knotd still runs, since the parent can't be found from a process that has
    // ended.
    const auto watcher = test_support::parent_of(knotd[0]);
    ASSERT_TRUE(watcher.has_value());

    // SIGKILL can't be caught, so the child gets no chance to clean up after itself.
    ASSERT_EQ(::kill(test_process, SIGKILL), 0);
    int status = 0;
    // Collects the killed child, so it doesn't remain as a zombie.
    ASSERT_EQ(::waitpid(test_process, &status, 0), test_process);
    EXPECT_TRUE(test_support::ends_within(knotd[0], 15s)) << "knotd outlived the killed test process";
    EXPECT_TRUE(test_support::ends_within(*watcher, 15s)) << "the watcher outlived the killed test process";
    // Checked last, after both processes have been waited for, so the folder isn't looked at while
    // they are still shutting down.
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the server's folder stayed behind";
}

}  // namespace
}  // namespace vellumtide::platform::addressing
