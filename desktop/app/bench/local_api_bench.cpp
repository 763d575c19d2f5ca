// The local automation API under 100 scripts at once on loopback: how long one request to the devices endpoint
// takes, from connecting to the server's close, at the 99th percentile. And under a flood from a local user
// without the token: 1,100 connections each announcing and sending a body of 262,000 bytes, four rounds; the
// resident memory before, during and after, and how long a script with the token waits meanwhile.

#include "core_host/context.hpp"
#include "core_host/core_host.hpp"
#include "local_api/local_api.hpp"
#include "local_api/token_file.hpp"

#include "vellumtide/bench/figures.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace api = vellumtide::desktop::local_api;
using Clock = std::chrono::steady_clock;

// Both benchmarks run a LocalApi server inside this process on a fresh temporary folder, wait
// until it listens, read the token file and talk to it over plain loopback sockets. Since the
// server and its clients share the process, CPU use is told apart by thread name, while the
// resident memory covers both sides. Results leave a benchmark as named counters on its state, and
// main looks them up by those names after the run. The server sits in an inner scope so that it is
// destroyed before the host is reset and the folder deleted.
constexpr int clients = 100;
constexpr int requests_per_client = 20;

// The port in addr stays 0, so bind lets the kernel pick an unused one and getsockname reads the
// choice back. Closing the socket gives the number up for the server to bind.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

/// What the server's threads have used so far, the server's side of a request on loopback (the clients'
/// threads have names of their own): CPU time, a figure a loaded machine's waits do not change, and how often
/// they slept (each a wake-up a request waited for) or were put off for another thread.
struct ServerUse {
    // The kernel prints se.sum_exec_runtime in milliseconds with a fraction, so the values are
    // summed without scaling.
    double cpu_ms = 0;
    double slept = 0;
    double put_off = 0;
};

// The figures are totals since each thread began, summed over the threads alive now, so a caller
// takes one snapshot before the work and one after and uses the difference.
ServerUse server_use() {
    ServerUse use;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // The kernel cuts a thread's name to 15 characters; this prefix takes 11 of them, so it
        // survives whole.
        if (!name.starts_with("vellumtide-")) continue;
        std::ifstream sched(task.path() / "sched");
        for (std::string line; std::getline(sched, line);) {
            // Lines read as a name, a colon and a value. The heading line may hold a colon too,
            // but it starts with the thread's name and so matches none of the keys below.
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            const double value = std::strtod(line.c_str() + colon + 1, nullptr);
            if (line.starts_with("se.sum_exec_runtime")) use.cpu_ms += value;
            else if (line.starts_with("nr_voluntary_switches")) use.slept += value;
            else if (line.starts_with("nr_involuntary_switches")) use.put_off += value;
        }
    }
    return use;
}

/// One request from connect to close; false when it got no full answer.
bool one_request(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A short send counts as a failure, and a failed connect skips the send and the read loop.
    // MSG_NOSIGNAL turns a connection the server has dropped into an error return instead of a
    // SIGPIPE that would end the benchmark.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::string answer;
    char buffer[4096];
    // The answer's length is not parsed: reading goes on until recv gives 0 at the server's close
    // or a negative value on an error, so the time measured includes the close.
    while (ok) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checking both ends of the answer catches one that was cut short. The body must be the empty
    // device list, which holds because the host starts on a new folder with no devices.
    return ok && answer.starts_with("HTTP/1.1 200 OK") && answer.ends_with(R"({"devices":[],"ok":true})");
}

void BM_StatusUnderConcurrentClients(benchmark::State& state) {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("vellumtide-api-bench-" + std::to_string(rd()));
    fs::create_directories(dir);
    auto host = vellumtide::desktop::core_host::CoreHost::create(dir);
    if (!host) {
        state.SkipWithError(host.error().message().c_str());
        return;
    }
    {
        api::LocalApi server(vellumtide::desktop::DesktopContext::of(**host), api::Facilities{});
        const auto port = free_port();
        server.apply(dir, port, true);
        // The port may not be open yet when apply returns, so the status is polled every 5 ms for
        // up to 20 s.
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (server.status().listening != port && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto file = api::read_token_file(dir);
        if (server.status().listening != port || !file) {
            state.SkipWithError("the server did not start");
            return;
        }
        // Built once and only read afterwards, so all client threads can share it by reference.
        const std::string request =
            "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + file->token + "\r\n\r\n";
        std::vector<double> all_ms;
        std::size_t failures = 0;
        // Taken once the server is up, so the cost of starting it stays out of the per-request
        // figures.
        const auto before = server_use();
        for (auto _ : state) {
            // Each thread writes only to its own element of these two vectors, which are sized
            // beforehand, so no lock is needed. The client number is captured by value because the
            // loop changes it while threads run.
            std::vector<std::vector<double>> per_client(clients);
            std::vector<std::size_t> failed(clients, 0);
            std::vector<std::thread> threads;
            for (int c = 0; c < clients; ++c) {
                threads.emplace_back([&, c] {
                    for (int r = 0; r < requests_per_client; ++r) {
                        const auto start = Clock::now();
                        // A failed request is timed as well, so there is one sample per attempt
                        // and the failures counter says how many of them got no full answer.
                        if (!one_request(port, request)) ++failed[c];
                        per_client[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                    }
                });
            }
            // The join must come before the merge below, which reads what the threads wrote.
            for (auto& t : threads) t.join();
            for (int c = 0; c < clients; ++c) {
                all_ms.insert(all_ms.end(), per_client[c].begin(), per_client[c].end());
                failures += failed[c];
            }
        }
        const auto after = server_use();
        std::sort(all_ms.begin(), all_ms.end());
        if (!all_ms.empty()) {
            const auto served = static_cast<double>(all_ms.size());
            // Milliseconds times 1,000 give microseconds, shared over all requests: 3 iterations
            // of 100 clients with 20 requests make 6,000, so 1,200 ms of CPU would be 200 us each.
            state.counters["server_cpu_us"] = (after.cpu_ms - before.cpu_ms) * 1e3 / served;
            state.counters["server_slept"] = (after.slept - before.slept) / served;
            state.counters["server_put_off"] = (after.put_off - before.put_off) / served;
            state.counters["p50_ms"] = all_ms[all_ms.size() / 2];
            // An index into the sorted samples: with 6,000 of them, 6,000 * 99 / 100 is 5,940, the
            // 5,941st smallest.
            state.counters["p99_ms"] = all_ms[std::min(all_ms.size() - 1, all_ms.size() * 99 / 100)];
        }
        state.counters["failures"] = static_cast<double>(failures);
        state.counters["requests"] = static_cast<double>(all_ms.size());
    }
    // The server was made from this host's context, so the host goes only after the server's scope
    // has ended, and the folder only after both.
    host->reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
// The work happens on other threads, so wall time is what counts, not the CPU time of the
// benchmark's own thread.
BENCHMARK(BM_StatusUnderConcurrentClients)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

/// This process's resident memory in MB.
double resident_mb() {
    // VmRSS is given in kB, so 204,800 becomes 200 MB. Without such a line the result is 0, which
    // main checks for before dividing.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

/// A connection of the flood: connected, its head and as much of its body sent as the socket takes at once.
int flood_connection(std::uint16_t port, const std::string& head, const std::string& body) {
    // The connect blocks, and only then does the socket turn non-blocking, so a server that stops
    // reading cannot hold up the flood. What the socket does not take at once is never sent, which
    // leaves the announced body incomplete. The caller owns the returned descriptor and has to
    // close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        // The flood goes on without this connection; the closing loop passes over negative
        // descriptors.
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    (void)::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
    return fd;
}

void BM_UnauthenticatedFlood(benchmark::State& state) {
    constexpr int connections = 1100;
    constexpr int rounds = 4;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Both ends of a connection live in this process, so 1,100 of them can need about 2,200
    // descriptors, more than a common soft limit of 1,024. The soft limit is therefore raised to
    // the hard one.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("vellumtide-api-flood-" + std::to_string(rd()));
    fs::create_directories(dir);
    auto host = vellumtide::desktop::core_host::CoreHost::create(dir);
    if (!host) {
        state.SkipWithError(host.error().message().c_str());
        return;
    }
    {
        api::LocalApi server(vellumtide::desktop::DesktopContext::of(**host), api::Facilities{});
        const auto port = free_port();
        server.apply(dir, port, true);
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (server.status().listening != port && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto file = api::read_token_file(dir);
        if (server.status().listening != port || !file) {
            state.SkipWithError("the server did not start");
            return;
        }
        const std::string authorised =
            "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + file->token + "\r\n\r\n";
        // There is no Authorization header, and Content-Length matches the size of the body below.
        const std::string head = "POST /v1/notify HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 262000\r\n\r\n";
        // One string serves all connections, so the client side adds little memory of its own. If
        // the server kept every body of a round whole, it would hold 1,100 * 262,000 bytes, about
        // 275 MB.
        const std::string body(262000, 'x');
        double before = resident_mb();
        double during = before;
        double waited_ms = 0;
        for (auto _ : state) {
            // Read with the server running and the body allocated, so neither counts as growth.
            before = resident_mb();
            for (int round = 0; round < rounds; ++round) {
                std::vector<int> flood;
                for (int i = 0; i < connections; ++i) flood.push_back(flood_connection(port, head, body));
                // Sampled while the round's connections are still open, here and again after the
                // request with the token; the highest value of all rounds is kept.
                during = std::max(during, resident_mb());
                const auto start = Clock::now();
                if (!one_request(port, authorised)) state.SkipWithError("the script with the token got no answer");
                // The longest wait of the four rounds is reported, not an average.
                waited_ms = std::max(waited_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                during = std::max(during, resident_mb());
                for (const int fd : flood)
                    if (fd >= 0) ::close(fd);
            }
        }
        // What the server still holds once the flood has gone and its connections have ended.
        std::this_thread::sleep_for(std::chrono::seconds(8));
        state.counters["rss_before_mb"] = before;
        state.counters["rss_during_mb"] = during;
        // Still inside the server's scope, so this is what a running server holds, not what is
        // left after its destruction.
        state.counters["rss_after_mb"] = resident_mb();
        state.counters["authorised_ms"] = waited_ms;
    }
    host->reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
// One iteration is enough, as the rounds are repeated inside it.
BENCHMARK(BM_UnauthenticatedFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& reporter) {
        vellumtide::bench::print_figure("ms", "local_api_p99", reporter.find("BM_StatusUnderConcurrentClients", "p99_ms"));
        const auto cpu = reporter.find("BM_StatusUnderConcurrentClients", "server_cpu_us");
        const auto slept = reporter.find("BM_StatusUnderConcurrentClients", "server_slept");
        const auto put_off = reporter.find("BM_StatusUnderConcurrentClients", "server_put_off");
        // The line is printed only when all three counters were found, since each is dereferenced.
        if (cpu && slept && put_off)
            std::printf("local API per request: %.1f us of the server's CPU; its threads slept %.3f and were put off "
                        "%.3f times\n",
                        *cpu, *slept, *put_off);
        vellumtide::bench::print_figure("ms", "local_api_flood_authorised",
                                        reporter.find("BM_UnauthenticatedFlood", "authorised_ms"));
        const auto before = reporter.find("BM_UnauthenticatedFlood", "rss_before_mb");
        const auto during = reporter.find("BM_UnauthenticatedFlood", "rss_during_mb");
        const auto after = reporter.find("BM_UnauthenticatedFlood", "rss_after_mb");
        // The check on the first figure keeps the ratio from dividing by zero. Growth from 60 MB
        // to 90 MB would print 1.5.
        if (before && during && after && *before > 0) {
            vellumtide::bench::print_figure("ratio", "local_api_flood_rss", *during / *before);
            std::printf("local API flood: resident %.1f MB before, %.1f MB during, %.1f MB after\n", *before,
                        *during, *after);
        }
    });
}
