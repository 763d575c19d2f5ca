#include "local_api/local_api.hpp"

#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "local_api/token_file.hpp"
#include "loopback_port.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"

#include "vellumtide/http/testing/raw_client.hpp"

#include <gtest/gtest.h>

#include "test_user.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

namespace vellumtide::desktop::local_api {
namespace {

using namespace std::chrono_literals;
using platform::http::test_client::late_callers;
using platform::http::test_client::RawClient;
using platform::http::test_client::status_of;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds within = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

/// Whether the kernel lists a listener on exactly 127.0.0.1:port (and none on another address).
bool listens_on_loopback_only(std::uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    bool loopback = false;
    bool other = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string slot, local, remote, state;
        words >> slot >> local >> remote >> state;
        if (state != "0A" || !local.ends_with(wanted)) continue;
        (local.starts_with("0100007F") ? loopback : other) = true;
    }
    return loopback && !other;
}

class LocalApiServer : public testing::Test {
protected:
    void SetUp() override {
        auto made = core_host::CoreHost::create(m_dir.path());
        ASSERT_TRUE(made) << made.error();
        m_host = std::move(*made);
        m_api = std::make_unique<LocalApi>(DesktopContext::of(*m_host), Facilities{});
    }
    void TearDown() override { m_api.reset(); }

    /// Switches the API on at `port` and waits until it listens there.
    void start_on(std::uint16_t port) {
        m_api->apply(m_dir.path(), port, true);
        ASSERT_TRUE(eventually([&] { return m_api->status().listening == port; })) << m_api->status().error;
        const auto file = read_token_file(m_dir.path());
        ASSERT_TRUE(file);
        m_port = port;
        m_token = file->token;
    }

    /// `curl` with the arguments, against this server's `path`: the head and body it got, or its error.
    std::string curl(const std::string& args, const std::string& path) {
        return run_shell("curl -sS -i --max-time 20 " + args + " http://127.0.0.1:" + std::to_string(m_port) + path +
                     " 2>&1")
            .out;
    }
    std::string bearer() const { return "-H 'Authorization: Bearer " + m_token + "'"; }

    /// Sends `bytes` from a raw client and reads until the server closes.
    std::string exchange(std::string_view bytes, bool shut_after = false) {
        RawClient client(m_port);
        EXPECT_TRUE(client.connected());
        client.send(bytes);
        if (shut_after) ::shutdown(client.fd(), SHUT_WR);
        return client.answer().value_or("(no close)");
    }

    TempDir m_dir;
    std::unique_ptr<core_host::CoreHost> m_host;
    std::unique_ptr<LocalApi> m_api;
    std::uint16_t m_port = 0;
    std::string m_token;
};

TEST_F(LocalApiServer, AnswersTheTokenOnLoopbackOnly) {
    ASSERT_NO_FATAL_FAILURE(start_on(test::free_port()));
    EXPECT_TRUE(listens_on_loopback_only(m_port));
    const auto answer = curl(bearer(), "/v1/devices");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Cache-Control: no-store\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"devices\":[],\"ok\":true}")) << answer;
}

TEST_F(LocalApiServer, RefusalsCarryTheirStatusAndTheServerStaysUp) {
    ASSERT_NO_FATAL_FAILURE(start_on(test::free_port()));
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "HTTP/1.1 401 Unauthorized\r\n"},
        {"-H 'Authorization: Bearer " + std::string(64, '0') + "'", "HTTP/1.1 401 Unauthorized\r\n"},
        {"-H 'Authorization: Basic " + m_token + "'", "HTTP/1.1 401 Unauthorized\r\n"},
        {bearer() + " -H 'Origin: http://example.test'", "HTTP/1.1 403 Forbidden\r\n"},
        {bearer() + " -H 'Host: example.test'", "HTTP/1.1 421 Misdirected Request\r\n"},
        {bearer() + " -H 'Host: localhost:1'", "HTTP/1.1 421 Misdirected Request\r\n"},
    };
    for (const auto& [args, status] : refused) {
        const auto answer = curl(args, "/v1/devices");
        EXPECT_TRUE(answer.starts_with(status)) << args << "\n" << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    }
    // Python's own client, as a second independent one.
    const auto script = "import http.client,json,sys\n"
                        "c=http.client.HTTPConnection('127.0.0.1'," + std::to_string(m_port) + ",timeout=20)\n"
                        "c.request('POST','/v1/notify',body=b'{\"title\":1}',headers={'Authorization':'bearer " +
                        m_token + "'})\n"
                        "r=c.getresponse();print(r.status,r.reason,r.read().decode())\n";
    std::ofstream(m_dir.path() / "client.py") << script;
    EXPECT_EQ(run_shell("python3 " + (m_dir.path() / "client.py").string()).out,
              "400 Bad Request {\"error\":\"invalid_json\",\"ok\":false}\n");
    EXPECT_TRUE(curl(bearer(), "/v1/devices").starts_with("HTTP/1.1 200 OK"));
}

TEST_F(LocalApiServer, ReadsTheRequestAsItComes) {
    ASSERT_NO_FATAL_FAILURE(start_on(test::free_port()));
    const std::string auth = "Authorization: Bearer " + m_token + "\r\n";
    // A body announced beyond the limit is cut at it: what is left is no JSON document.
    const std::string big_head = "POST /v1/notify HTTP/1.1\r\n" + auth + "Content-Length: 1000000\r\n\r\n";
    {
        RawClient client(m_port);
        client.send(big_head, "{\"title\":\"" + std::string(1000, 'x'), big_head.size() + 1000000);
        const auto answer = client.answer().value_or("");
        EXPECT_EQ(status_of(answer), 400) << answer;
        EXPECT_TRUE(answer.ends_with(R"({"error":"invalid_json","ok":false})")) << answer;
    }
    // A sender that stops half-way is answered on what it sent.
    EXPECT_TRUE(exchange("post /v1/ring HTTP/1.1\r\n" + auth + "Content-Length: 50\r\n\r\n{}", true)
                    .ends_with(R"({"ok":true})"));
    // A chunked body is no body: notify without a body is refused.
    const auto chunked = exchange("POST /v1/notify HTTP/1.1\r\n" + auth +
                                  "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"title\":\"hello\"}\r\n0\r\n\r\n");
    EXPECT_TRUE(chunked.ends_with(R"({"error":"invalid_json","ok":false})")) << chunked;
    // A head without its blank line is never answered.
    EXPECT_EQ(exchange("GET /v1/devices HTTP/1.1\r\n" + auth, true), "");
    // A head of more than the limit is given up without an answer.
    {
        RawClient client(m_port);
        client.send("GET /v1/devices HTTP/1.1\r\n" + auth + "X-Filler: ", "y", 300000);
        EXPECT_EQ(client.answer().value_or("(no close)"), "");
    }
    EXPECT_EQ(status_of(exchange("GET /v1/devices HTTP/1.1\r\n" + auth + "\r\n")), 200);
}

TEST_F(LocalApiServer, TheTokenIsCheckedFromTheHeadBeforeAnyOfTheBody) {
    ASSERT_NO_FATAL_FAILURE(start_on(test::free_port()));
    // A body announced and never sent: the refusal comes from the head alone.
    for (const std::string& extra : {std::string(), "Authorization: Bearer " + std::string(64, '0') + "\r\n",
                                     "Authorization: Bearer " + m_token + "\r\nOrigin: null\r\n"}) {
        RawClient client(m_port);
        client.send("POST /v1/notify HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Content-Length: 262000\r\n\r\n");
        const auto answer = client.answer().value_or("(no close)");
        EXPECT_TRUE(status_of(answer) == 401 || status_of(answer) == 403) << extra << "\n" << answer;
    }
}

/// The server's own ends of connections to `port` that this process holds: what the listener spends of its
/// descriptors, apart from the callers' ends (whose own port is another). Asked of each descriptor, not read from
/// the system's table of every socket, which a full run makes long and this is sampled every few milliseconds.
std::size_t server_sockets(std::uint16_t port) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != port)
            continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 0) ++n;
    }
    return n;
}

/// Another user's program holding `total` connections without the token from eight loopback addresses, half
/// announcing a body of nearly the limit and sending part of it, half never ending their head; each one the
/// server closes is opened again at once. It says "flooding" once the server has closed all of its first
/// ones but what one user may hold.
constexpr const char* flood_script = R"(import selectors, socket, sys
port, total, kept = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
announced = b'POST /v1/notify HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 262000\r\n\r\n' + b'x' * 16000
endless = b'POST /v1/notify HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: '
watch = selectors.DefaultSelector()
opened = 0
def open_one():
    global opened
    s = socket.socket()
    s.bind(('127.0.0.%d' % (2 + opened % 8), 0))
    s.connect(('127.0.0.1', port))
    s.sendall(announced if opened % 2 == 0 else endless)
    s.setblocking(False)
    watch.register(s, selectors.EVENT_READ)
    opened += 1
for _ in range(total):
    open_one()
closed = 0
while True:
    for key, _ in watch.select():
        try:
            data = key.fileobj.recv(65536)
        except OSError:
            data = b''
        if data:
            continue
        watch.unregister(key.fileobj)
        key.fileobj.close()
        closed += 1
        if closed == total - kept:
            print('flooding', flush=True)
        open_one()
)";

struct CrowdCase {
    const char* name;
    std::size_t others = 0;  // another user's connections held throughout
    std::size_t own_idle = 0;  // connections of this user's that never write, opened first
    /// Connections of this user's opened first that announce a body of nearly the limit without the token and
    /// send part of it.
    std::size_t own_refused = 0;
};

void PrintTo(const CrowdCase& c, std::ostream* out) { *out << c.name; }

class LocalApiCrowd : public LocalApiServer, public testing::WithParamInterface<CrowdCase> {};

// A pool of scripts that connect first and write their request half a second later, as a pool of a script's
// threads does, is answered whole: this user's connections are never closed for room while young (its own
// that never write, or wrote without the token, wait or give way), and another user's, however many, only
// ever give way to each other. The server's own descriptors stay within its slots throughout.
TEST_P(LocalApiCrowd, ScriptsThatWriteLateAreAllAnswered) {
    const auto& c = GetParam();
    // The callers here and in the other user's program need descriptors beyond the usual 1,024.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_max, 2500U) << "the test needs 2,500 descriptors";
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_NO_FATAL_FAILURE(start_on(test::free_port()));

    std::optional<TestUser> other;
    std::unique_ptr<Program> flood;
    if (c.others > 0) {
        other.emplace(m_dir.path(), std::filesystem::path{}, "vtapi");
        ASSERT_TRUE(other->made());
        flood = other->run(m_dir.path(), {"/usr/bin/python3", "-c", flood_script, std::to_string(m_port),
                                          std::to_string(c.others), std::to_string(others_unadmitted_per_user)});
        ASSERT_TRUE(eventually([&] { return flood->out() == "flooding\n" || flood->poll(); })) << flood->err();
        ASSERT_EQ(flood->out(), "flooding\n") << flood->err();
    }
    std::vector<std::unique_ptr<RawClient>> idle;
    for (std::size_t i = 0; i < c.own_idle; ++i) idle.push_back(std::make_unique<RawClient>(m_port));
    const std::string announced = "POST /v1/notify HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 262000\r\n\r\n";
    for (std::size_t i = 0; i < c.own_refused; ++i) {
        auto& caller = idle.emplace_back(std::make_unique<RawClient>(m_port));
        ASSERT_TRUE(caller->connected()) << i;
        caller->send(announced, "x", announced.size() + 16000);
    }

    constexpr int scripts = 100;
    const std::string request =
        "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + m_token + "\r\n\r\n";
    std::size_t most = 0;
    EXPECT_EQ(late_callers(m_port, request, scripts, 500ms, 200,
                           [&] { most = std::max(most, server_sockets(m_port)); }),
              scripts);
    EXPECT_LE(most, connection_slots);
    // The other user's program held its connections to the end.
    EXPECT_EQ(flood ? flood->poll() : std::nullopt, std::nullopt) << flood->err();
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, LocalApiCrowd,
    testing::Values(CrowdCase{"alone"}, CrowdCase{"beside_another_users_1100_connections", 1100},
                    CrowdCase{"behind_200_of_this_users_own_that_never_write", 0, 200},
                    CrowdCase{"behind_1100_of_this_users_own_without_the_token", 0, 0, 1100}),
    [](const testing::TestParamInfo<CrowdCase>& info) { return std::string(info.param.name); });

/// This process's resident memory.
std::size_t resident_bytes() {
    std::ifstream in("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Scripts with the token far beyond the bound on callers not known yet, all at once: each is answered, as the
// connections the server takes together never make room by closing each other before it read their heads.
TEST_F(LocalApiServer, ManyScriptsAtOnceAreAllAnswered) {
    ASSERT_NO_FATAL_FAILURE(start_on(test::free_port()));
    constexpr int scripts = 100;
    constexpr int requests_each = 3;
    const std::string request =
        "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + m_token + "\r\n\r\n";
    std::vector<int> answered(scripts, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < scripts; ++i) {
        threads.emplace_back([&, i] {
            for (int r = 0; r < requests_each; ++r) {
                RawClient client(m_port);
                if (!client.connected()) continue;
                client.send(request);
                const auto got = client.answer();
                if (got && got->starts_with("HTTP/1.1 200 OK\r\n") && got->ends_with(R"({"devices":[],"ok":true})"))
                    ++answered[i];
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::accumulate(answered.begin(), answered.end(), 0), scripts * requests_each);
}

TEST_F(LocalApiServer, ABodyNestedTooDeepIsRefusedWithoutGrowing) {
    ASSERT_NO_FATAL_FAILURE(start_on(test::free_port()));
    const std::string auth = "Authorization: Bearer " + m_token + "\r\n";
    const auto before = resident_bytes();
    // The whole body the limit allows, of openings alone, and one that closes again: both are refused.
    for (const std::string& body : {std::string(body_limit, '['),
                                    "{\"title\":" + std::string(40000, '[') + std::string(40000, ']') + "}"}) {
        const auto answer = exchange("POST /v1/notify HTTP/1.1\r\n" + auth + "Content-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(status_of(answer), 400) << answer.substr(0, 200);
        EXPECT_TRUE(answer.ends_with(R"({"error":"invalid_json","ok":false})")) << answer.substr(0, 200);
    }
    // Reading such a body once cost gigabytes; a few megabytes of the allocator's own are what is left now.
    EXPECT_LT(resident_bytes(), before + 64 * 1024 * 1024);
    EXPECT_EQ(status_of(exchange("GET /v1/devices HTTP/1.1\r\n" + auth + "\r\n")), 200);
}

TEST_F(LocalApiServer, AQuietClientIsClosedWithoutAnAnswer) {
    ASSERT_NO_FATAL_FAILURE(start_on(test::free_port()));
    RawClient client(m_port);
    ASSERT_TRUE(client.connected());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.answer().value_or("(no close)"), "");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
}

TEST_F(LocalApiServer, FollowsTheSwitchAndThePort) {
    const auto first = test::free_port();
    ASSERT_NO_FATAL_FAILURE(start_on(first));
    const auto token = m_token;

    // Applying the same again changes nothing.
    m_api->apply(m_dir.path(), first, true);
    EXPECT_EQ(m_api->status().listening, first);

    // A busy port: the old server goes on, the file still names where it listens, the status says why.
    test::LoopbackPort busy;
    m_api->apply(m_dir.path(), busy.port(), true);
    ASSERT_TRUE(eventually([&] { return !m_api->status().error.empty(); }));
    EXPECT_EQ(m_api->status().failed_port, busy.port());
    EXPECT_EQ(m_api->status().listening, first);
    EXPECT_EQ(read_token_file(m_dir.path()), (TokenFile{first, token}));
    EXPECT_TRUE(curl(bearer(), "/v1/devices").starts_with("HTTP/1.1 200 OK"));

    // A free port: the server moves there with the same token and the old one stops.
    const auto second = test::free_port();
    ASSERT_NO_FATAL_FAILURE(start_on(second));
    EXPECT_EQ(m_token, token);
    EXPECT_TRUE(m_api->status().error.empty());
    EXPECT_TRUE(eventually([&] { return !RawClient(first).connected(); }));

    // Off: the file goes and nothing listens; on again: a new token.
    m_api->apply(m_dir.path(), second, false);
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "api-token.json"));
    EXPECT_EQ(m_api->status().listening, std::nullopt);
    // The listener is closed on the server's own strand, just after.
    EXPECT_TRUE(eventually([&] { return !RawClient(second).connected(); }));
    ASSERT_NO_FATAL_FAILURE(start_on(second));
    EXPECT_NE(m_token, token);
}

TEST_F(LocalApiServer, ChangesAskedForAtOnceAreAppliedOneAfterAnother) {
    const auto port = test::free_port();
    std::mutex mutex;
    std::vector<Status> told;
    m_api->on_status([&](const Status& s) {
        std::lock_guard lock(mutex);
        told.push_back(s);
    });
    // Replaced whole, as the program saves it: a reader never sees half a file.
    const auto settings = [&](bool on) {
        const auto part = m_dir.path() / "desktop-settings.json.part";
        std::ofstream(part) << R"({"localApiEnabled": )" << (on ? "true" : "false") << R"(, "localApiPort": )"
                            << port << "}";
        std::filesystem::rename(part, m_dir.path() / "desktop-settings.json");
    };
    // Every save of the preferences asks for the saved state at once, from the pool's threads.
    for (int round = 0; round < 8; ++round) {
        settings(true);
        for (int i = 0; i < 6; ++i) m_api->refresh_soon();
        ASSERT_TRUE(eventually([&] { return m_api->status().listening == port; })) << m_api->status().error;
        const auto file = read_token_file(m_dir.path());
        ASSERT_TRUE(file);
        m_port = port;
        m_token = file->token;
        EXPECT_TRUE(curl(bearer(), "/v1/devices").starts_with("HTTP/1.1 200 OK"));
        settings(false);
        for (int i = 0; i < 6; ++i) m_api->refresh_soon();
        ASSERT_TRUE(eventually([&] { return !m_api->status().enabled && !m_api->status().listening; }));
    }
    // None of them was ever told the server could not listen.
    std::lock_guard lock(mutex);
    for (const auto& s : told) EXPECT_EQ(s.error, "") << "on port " << s.failed_port;
}

TEST_F(LocalApiServer, AnUnwritableTokenFileStartsNothing) {
    std::ofstream(m_dir.path() / "nowhere") << "a file where the folder would be";
    const auto port = test::free_port();
    m_api->apply(m_dir.path() / "nowhere" / "x", port, true);
    EXPECT_FALSE(m_api->status().error.empty());
    EXPECT_EQ(m_api->status().failed_port, port);
    EXPECT_EQ(m_api->status().listening, std::nullopt);
}

}  // namespace
}  // namespace vellumtide::desktop::local_api
