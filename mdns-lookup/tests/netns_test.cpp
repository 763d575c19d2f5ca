// Lookups in two network namespaces joined by a veth pair, made and removed by the test. Each side
// runs in a probe process entered into its namespace with `ip netns exec`; multicast never leaves
// the two namespaces.

#include "vellumtide/mdns/lookup.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Passed to posix_spawnp, so that the children get this process's environment. POSIX leaves
// declaring it to the program.
extern char** environ;

namespace vellumtide::mdns {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// True only when the shell ran and the command ended with status 0. Its output is thrown away, so
// a caller learns that a step failed but not why.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A child process with a pipe to its standard input and one from its standard output.
class Child {
public:
    // Does not throw on failure: the pid stays at -1, and the caller must ask started() before it
    // expects any output.
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        // Close-on-exec leaves the child only the copies made on descriptors 0 and 1. Otherwise a
        // child started later would inherit the write end of this one's input, and closing it here
        // would no longer give end of input.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        // The pointers refer to the strings in argv, which outlive the spawn call.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends are closed here. If this process kept the write end of the output,
        // reading would never reach its end after the child exits.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    // A copy would close the same descriptors and wait for the same process twice.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // End of input is the child's signal to stop. It gets five seconds to leave by itself, and is
    // then killed and waited for so that no zombie remains. A child already collected by wait_for
    // has its pid set to -1 and is skipped.
    ~Child() {
        close_input();
        if (m_pid > 0 && !wait_for(5s)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }

    // Turns false again once wait_for has collected the child.
    [[nodiscard]] bool started() const { return m_pid > 0; }

    /// The next output line, or none when `limit` passes or the output ends.
    std::optional<std::string> line(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            // Looks in the buffer before the clock, so a line that has already been read is
            // returned even when no time is left.
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                std::string l = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{m_out, POLLIN, 0};
            // A timeout or an interrupted call goes back to the top, where the deadline decides
            // whether to go on.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            const auto n = read(m_out, buf, sizeof buf);
            // The output has ended or failed. Text left without a final newline is not returned as
            // a line.
            if (n <= 0) return std::nullopt;
            // One read may bring several lines or part of one; whatever follows the first newline
            // waits in the buffer for the next call.
            m_buffer.append(buf, static_cast<std::size_t>(n));
        }
    }

    /// The first line that starts with `prefix`.
    std::optional<std::string> line_starting(const std::string& prefix, std::chrono::milliseconds limit) {
        // One deadline covers all lines read. Lines that do not match are dropped for good, so a
        // test must ask for lines in the order in which the child prints them.
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!l) return std::nullopt;
            if (l->starts_with(prefix)) return l;
        }
        return std::nullopt;
    }

    void close_input() {
        if (m_in >= 0) close(m_in);
        // Makes a second call harmless: the destructor calls this again after a test has, and by
        // then the number could belong to another open file.
        m_in = -1;
    }

    // Call this only while started() holds, since waitpid takes a pid of -1 to mean any child.
    bool wait_for(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                // Once collected, the pid may be given to another process, so it must not be
                // waited for or killed again.
                m_pid = -1;
                return true;
            }
            usleep(10'000);  // polling a child's exit; no event to await here
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// Splits at white space. In a probe's "discovered" line word 1 is the peer id, word 2 the time in
// milliseconds, and words 3 to 5 the fields addrs=, relay= and user=.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

EndpointId id_with(std::uint8_t b) {
    EndpointId id{};
    id[0] = b;  // y = b: a curve point for b in 0, 1, 3, 4, 5, 6, 9, 10, ...
    return id;
}

// Two namespaces a and b, joined by a veth pair with 10.77.0.1/24 and 10.77.0.2/24.
class NetnsTest : public testing::Test {
protected:
    void SetUp() override {
        // The pid keeps test processes running side by side apart, and the counter the tests
        // within one process: pid 4321 with counter 0 gives the namespace vtmdns43210a.
        const std::string tag = std::to_string(getpid()) + std::to_string(counter++);
        m_ns_a = "vtmdns" + tag + "a";
        m_ns_b = "vtmdns" + tag + "b";
        // A missing tool fails; only a system that refuses namespaces to this user skips.
        if (!run("ip -V")) FAIL() << "the ip command is not installed (Debian package iproute2; scripts/setup installs it)";
        if (!run("ip netns add " + m_ns_a)) {
            GTEST_SKIP() << "cannot create network namespaces (needs root or CAP_SYS_ADMIN with iproute2)";
        }
        // Noted as soon as each namespace exists, because googletest calls TearDown after a
        // skipped SetUp too and must find there what has to be removed.
        m_made_a = true;
        m_made_b = run("ip netns add " + m_ns_b);
        // Linux allows 15 characters in an interface name, hence the cuts below. A seven-digit pid
        // and a one-digit counter give 3 + 7 + 1 + 1 = 12, so the final a or b that tells the ends
        // apart survives.
        const std::string va = "vtm" + tag + "a", vb = "vtm" + tag + "b";
        // Stops at the first step that fails. The pair is created from inside a with its far end
        // placed directly in b, so neither end shows up among the host's own interfaces.
        const bool ok = m_made_b &&
                        run("ip netns exec " + m_ns_a + " ip link add " + va.substr(0, 15) + " type veth peer name " +
                            vb.substr(0, 15) + " netns " + m_ns_b) &&
                        run("ip netns exec " + m_ns_a + " ip addr add 10.77.0.1/24 dev " + va.substr(0, 15)) &&
                        run("ip netns exec " + m_ns_b + " ip addr add 10.77.0.2/24 dev " + vb.substr(0, 15)) &&
                        run("ip netns exec " + m_ns_a + " ip link set " + va.substr(0, 15) + " up") &&
                        run("ip netns exec " + m_ns_b + " ip link set " + vb.substr(0, 15) + " up") &&
                        run("ip netns exec " + m_ns_a + " ip link set lo up") &&
                        run("ip netns exec " + m_ns_b + " ip link set lo up");
        if (!ok) GTEST_SKIP() << "cannot set up a veth pair between network namespaces";
    }

    void TearDown() override {
        if (m_made_a) run("ip netns del " + m_ns_a);  // takes the veth pair with it
        if (m_made_b) run("ip netns del " + m_ns_b);
    }

    // Besides the one real address, each probe publishes loopback and unspecified ones, so that a
    // test can check that the other side does not see them. The cadence of 700 ms is also the
    // bound for the discovery times.
    std::vector<std::string> probe(const std::string& ns, const EndpointId& id, const std::string& addr,
                                   const std::string& relay, const std::string& user) const {
        return {"ip", "netns", "exec", ns, VELLUMTIDE_MDNS_PROBE, "--id", peer_id(id), "--service", service,
                "--cadence-ms", "700", "--addr", addr, "--addr", "127.0.0.1:4433", "--addr", "0.0.0.0:4433",
                "--addr", "[::]:4433", "--addr", "[::1]:4433", "--relay", relay, "--user-data", user};
    }

    // Static because googletest builds a new fixture object for each test, and the names must
    // still differ.
    static inline int counter = 0;
    std::string m_ns_a, m_ns_b;
    bool m_made_a = false, m_made_b = false;
    std::string service = "vellumtide";
};

TEST_F(NetnsTest, TwoLookupsFindEachOtherWithinOneFastCadenceAndSeeTheOtherGo) {
    const EndpointId id_a = id_with(5), id_b = id_with(6);
    Child a(probe(m_ns_a, id_a, "10.77.0.1:4433", "https://relay-a.example/", "desk"));
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(a.line_starting("ready", 10s));
    Child b(probe(m_ns_b, id_b, "10.77.0.2:5544", "https://relay-b.example/", "phone"));
    ASSERT_TRUE(b.started());
    auto ready_b = b.line_starting("ready", 10s);
    ASSERT_TRUE(ready_b);
    // The first probe was ready before this one started, so this is the moment from which both are
    // up, and both discovery times are counted from it.
    const long long b_up = std::stoll(words(*ready_b)[2]);

    auto found_by_a = a.line_starting("discovered " + peer_id(id_b), 5s);
    auto found_by_b = b.line_starting("discovered " + peer_id(id_a), 5s);
    ASSERT_TRUE(found_by_a);
    ASSERT_TRUE(found_by_b);
    // The loopback and unspecified addresses each side also published are no claims another host
    // can make for itself.
    EXPECT_EQ(words(*found_by_a)[3], "addrs=10.77.0.2:5544");
    EXPECT_EQ(words(*found_by_a)[4], "relay=https://relay-b.example/");
    EXPECT_EQ(words(*found_by_a)[5], "user=phone");
    EXPECT_EQ(words(*found_by_b)[3], "addrs=10.77.0.1:4433");
    EXPECT_EQ(words(*found_by_b)[4], "relay=https://relay-a.example/");
    EXPECT_EQ(words(*found_by_b)[5], "user=desk");
    // Both times are the ones the probes printed, so waiting for one line before reading the other
    // does not lengthen either.
    EXPECT_LE(std::stoll(words(*found_by_a)[2]) - b_up, 700);
    EXPECT_LE(std::stoll(words(*found_by_b)[2]) - b_up, 700);

    // Asks the second probe to shut down in good order; its "stopped" line is awaited before the
    // first one is asked for the expiry.
    b.close_input();
    ASSERT_TRUE(b.line_starting("stopped", 10s));
    // Goodbye records make it go at once; the records' own time to live is the upper bound.
    auto gone = a.line_starting("expired " + peer_id(id_b), 10s);
    EXPECT_TRUE(gone);
}

TEST_F(NetnsTest, InteroperatesWithPythonZeroconf) {
    // scripts/setup installs zeroconf, so its absence is a broken set-up, not a reason to skip.
    if (std::system(VELLUMTIDE_PYTHON3 " -c 'import zeroconf' >/dev/null 2>&1") != 0)
        FAIL() << VELLUMTIDE_PYTHON3 " cannot import zeroconf (Debian package python3-zeroconf; scripts/setup installs it)";
    const EndpointId ours = id_with(9), theirs = id_with(10);
    Child zc({"ip", "netns", "exec", m_ns_a, VELLUMTIDE_PYTHON3, VELLUMTIDE_ZEROCONF_PEER, "10.77.0.1", "6000",
              peer_id(theirs), service, "https://relay-z.example/", "zc"});
    ASSERT_TRUE(zc.started());
    // The zeroconf service is registered before our probe starts, so the probe has to find one
    // that is already there.
    ASSERT_TRUE(zc.line_starting("registered", 20s));
    Child us(probe(m_ns_b, ours, "10.77.0.2:5544", "https://relay-b.example/", "phone"));
    ASSERT_TRUE(us.started());
    ASSERT_TRUE(us.line_starting("ready", 10s));

    auto found = us.line_starting("discovered " + peer_id(theirs), 10s);
    ASSERT_TRUE(found);
    EXPECT_EQ(words(*found)[3], "addrs=10.77.0.1:6000");
    EXPECT_EQ(words(*found)[4], "relay=https://relay-z.example/");
    EXPECT_EQ(words(*found)[5], "user=zc");

    // The other direction: the zeroconf peer must find our probe and read its port, address and
    // attributes.
    auto seen = zc.line_starting("seen " + peer_id(ours), 15s);
    ASSERT_TRUE(seen);
    const auto w = words(*seen);
    ASSERT_GE(w.size(), 5u) << *seen;
    EXPECT_EQ(w[2], "5544");
    EXPECT_EQ(w[3], "10.77.0.2");
    // The attributes contain spaces, which words() would split, so they are cut from the line at
    // the first brace.
    const std::string props = seen->substr(seen->find('{'));
    // Comparing the whole text also shows that there are no further attributes.
    EXPECT_EQ(props, R"({"relay": "https://relay-b.example/", "user-data": "phone"})");
}

}  // namespace
}  // namespace vellumtide::mdns
