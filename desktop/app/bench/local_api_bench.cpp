// The local automation API under 100 scripts at once on loopback: how long one request to the devices endpoint
// takes, from connecting to the server's close, at the 99th percentile.

#include "context.hpp"
#include "core_host.hpp"
#include "local_api/local_api.hpp"
#include "local_api/token_file.hpp"

#include "vellumtide/bench/figures.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace api = vellumtide::desktop::local_api;
using Clock = std::chrono::steady_clock;

constexpr int clients = 100;
constexpr int requests_per_client = 20;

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

/// One request from connect to close; false when it got no full answer.
bool one_request(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::string answer;
    char buffer[4096];
    while (ok) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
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
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (server.status().listening != port && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto file = api::read_token_file(dir);
        if (server.status().listening != port || !file) {
            state.SkipWithError("the server did not start");
            return;
        }
        const std::string request =
            "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + file->token + "\r\n\r\n";
        std::vector<double> all_ms;
        std::size_t failures = 0;
        for (auto _ : state) {
            std::vector<std::vector<double>> per_client(clients);
            std::vector<std::size_t> failed(clients, 0);
            std::vector<std::thread> threads;
            for (int c = 0; c < clients; ++c) {
                threads.emplace_back([&, c] {
                    for (int r = 0; r < requests_per_client; ++r) {
                        const auto start = Clock::now();
                        if (!one_request(port, request)) ++failed[c];
                        per_client[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                    }
                });
            }
            for (auto& t : threads) t.join();
            for (int c = 0; c < clients; ++c) {
                all_ms.insert(all_ms.end(), per_client[c].begin(), per_client[c].end());
                failures += failed[c];
            }
        }
        std::sort(all_ms.begin(), all_ms.end());
        if (!all_ms.empty()) {
            state.counters["p50_ms"] = all_ms[all_ms.size() / 2];
            state.counters["p99_ms"] = all_ms[std::min(all_ms.size() - 1, all_ms.size() * 99 / 100)];
        }
        state.counters["failures"] = static_cast<double>(failures);
        state.counters["requests"] = static_cast<double>(all_ms.size());
    }
    host->reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_StatusUnderConcurrentClients)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& reporter) {
        vellumtide::bench::print_figure("ms", "local_api_p99", reporter.find("BM_StatusUnderConcurrentClients", "p99_ms"));
    });
}
