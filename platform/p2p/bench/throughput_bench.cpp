// One stream's throughput over loopback QUIC next to two references measured in the same run: a
// plain TCP copy, and the same copy encrypted with TLS 1.3 (AES-128-GCM), since QUIC encrypts too. The figure
// `quic_tls` is the median of rounds that move the same bytes over QUIC and over TLS in turns.

#include "vellumtide/runtime/heap.hpp"
#include "vellumtide/p2p/endpoint.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <random>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace p2p = vellumtide::platform::p2p;
using namespace std::chrono_literals;

constexpr std::size_t transfer_bytes = 256u << 20;
constexpr std::size_t block_bytes = 256u << 10;

// What each benchmark measured, for the summary printed after the run.
struct Measured {
    double rate = 0;         // bytes per second
    double cpu_per_byte = 0; // process CPU nanoseconds per byte
};
std::map<std::string, Measured> g_quic;  // by controller
Measured g_tcp;
Measured g_tls;

// CPU time of the whole process (every thread). On a loaded machine the CPU spent per byte is
// steadier than the rate, which follows how much of the machine the run happens to get.
double process_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Nanoseconds the process's threads spent on a CPU and ready to run without one, summed over
// threads from the scheduler's accounting (the first two fields of each thread's schedstat).
struct ThreadTimes {
    double running = 0;
    double runnable = 0;
};
ThreadTimes thread_times() {
    ThreadTimes out;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return out;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/schedstat");
        double running = 0;
        double runnable = 0;
        if (stat >> running >> runnable) {
            out.running += running;
            out.runnable += runnable;
        }
    }
    closedir(tasks);
    return out;
}

// Where the measured loop started.
struct Start {
    double cpu_ns = process_cpu_ns();
    ThreadTimes threads = thread_times();
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
};

// Closes the measured loop: bytes moved, CPU nanoseconds per byte, and how many threads were busy
// and how many were ready but given no CPU, on average. With two runtime threads, the rest of the
// two were waiting for work: on a quiet machine that is the transport waiting on itself; on a
// loaded one the second figure shows what the machine withheld.
void report(benchmark::State& state, const Start& start) {
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(transfer_bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    if (bytes > 0) state.counters["cpu_ns_per_byte"] = (process_cpu_ns() - start.cpu_ns) / bytes;
    const auto threads = thread_times();
    const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start.wall).count();
    if (wall > 0) {
        state.counters["busy_threads"] = (threads.running - start.threads.running) / wall;
        state.counters["ready_threads"] = (threads.runnable - start.threads.runnable) / wall;
    }
}

// An io_context run by two threads, as the core runtime runs it.
struct Runtime {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    Runtime() {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~Runtime() {
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }
};

p2p::EndpointConfig config(p2p::Congestion congestion) {
    p2p::EndpointConfig c;
    c.transport.tuning.congestion = congestion;
    std::mt19937_64 rng(std::random_device{}());
    for (auto& b : c.secret_key) b = static_cast<std::uint8_t>(rng());
    c.ipv4 = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
    c.ipv6.reset();
    return c;
}

/// Two endpoints on loopback with one connection between them; each `move_once` sends `transfer_bytes` over a
/// new stream and awaits them all at the other end.
class QuicPair {
public:
    QuicPair(Runtime& rt, p2p::Congestion congestion) : m_rt(rt) {
        auto a = p2p::Endpoint::bind(rt.io.get_executor(), config(congestion));
        auto b = p2p::Endpoint::bind(rt.io.get_executor(), config(congestion));
        if (!a || !b) return;
        m_a.emplace(std::move(*a));
        m_b.emplace(std::move(*b));
        auto connect_both = [&]() -> asio::awaitable<std::pair<p2p::Connection, p2p::Connection>> {
            using namespace asio::experimental::awaitable_operators;
            // Named first: g++ 12 can destroy temporaries of a co_await operand twice.
            auto dial = m_a->connect(p2p::PeerAddress{m_b->public_key(), m_b->local_addresses()}, p2p::alpn_session, 5s);
            auto [d, acc] = co_await (std::move(dial) && m_b->accept());
            if (!d || !acc) throw std::runtime_error("connect failed");
            co_return std::pair{*d, *acc};
        };
        m_pair.emplace(asio::co_spawn(rt.io, connect_both(), asio::use_future).get());
    }
    QuicPair(const QuicPair&) = delete;
    QuicPair& operator=(const QuicPair&) = delete;
    ~QuicPair() {
        if (m_pair) m_pair->first.close(0, "done");
    }

    [[nodiscard]] bool connected() const { return m_pair.has_value(); }
    [[nodiscard]] std::pair<p2p::Connection, p2p::Connection>& connections() { return *m_pair; }

    bool move_once() {
        // The coroutine lambdas are named: their captures must outlive the spawned coroutines.
        auto send_all = [&]() -> asio::awaitable<bool> {
            auto s = co_await m_pair->first.open_bi();
            if (!s) co_return false;
            for (std::size_t sent = 0; sent < transfer_bytes; sent += m_block.size()) {
                if (!co_await s->send.write(m_block)) co_return false;
            }
            co_return s->send.finish().has_value();
        };
        auto receive_all = [&]() -> asio::awaitable<std::size_t> {
            auto s = co_await m_pair->second.accept_bi();
            if (!s) co_return 0;
            std::vector<std::uint8_t> buf(block_bytes);
            std::size_t got = 0;
            while (true) {
                auto n = co_await s->recv.read_some(buf);
                if (!n || *n == 0) break;
                got += *n;
            }
            co_return got;
        };
        auto sender = asio::co_spawn(m_rt.io, send_all(), asio::use_future);
        auto receiver = asio::co_spawn(m_rt.io, receive_all(), asio::use_future);
        const bool sent = sender.get();
        return receiver.get() == transfer_bytes && sent;
    }

private:
    Runtime& m_rt;
    std::optional<p2p::Endpoint> m_a;
    std::optional<p2p::Endpoint> m_b;
    std::optional<std::pair<p2p::Connection, p2p::Connection>> m_pair;
    const std::vector<std::uint8_t> m_block = std::vector<std::uint8_t>(block_bytes, 0x5a);
};

void BM_QuicOneStream(benchmark::State& state) {
    Runtime rt;
    QuicPair quic(rt, static_cast<p2p::Congestion>(state.range(0)));
    if (!quic.connected()) {
        state.SkipWithError("bind failed");
        return;
    }
    const Start start;
    for (auto _ : state) {
        if (!quic.move_once()) state.SkipWithError("transfer failed");
    }
    report(state, start);
    auto& pair = quic.connections();
    const auto tx = pair.first.stats();
    const auto rx = pair.second.stats();
    state.counters["lost_packets"] = static_cast<double>(tx.tx_packets - rx.rx_packets);
    state.counters["sent_packets"] = static_cast<double>(tx.tx_packets);
    // What came back: acknowledgements and window updates, each a wake-up of the sending endpoint.
    state.counters["ack_packets"] = static_cast<double>(tx.rx_packets);
    state.counters["rtt_us"] = static_cast<double>(pair.first.rtt().count());
}

void BM_TcpCopy(benchmark::State& state) {
    Runtime rt;
    asio::ip::tcp::acceptor acceptor(rt.io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::ip::tcp::socket client(rt.io);
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();
    const std::vector<std::uint8_t> block(block_bytes, 0x5a);
    const Start start;
    for (auto _ : state) {
        auto send_all = [&]() -> asio::awaitable<void> {
            for (std::size_t sent = 0; sent < transfer_bytes; sent += block.size()) {
                co_await asio::async_write(client, asio::buffer(block), asio::use_awaitable);
            }
        };
        auto receive_all = [&]() -> asio::awaitable<void> {
            std::vector<std::uint8_t> buf(block_bytes);
            std::size_t got = 0;
            while (got < transfer_bytes) {
                got += co_await server.async_read_some(asio::buffer(buf), asio::use_awaitable);
            }
        };
        auto sender = asio::co_spawn(rt.io, send_all(), asio::use_future);
        auto receiver = asio::co_spawn(rt.io, receive_all(), asio::use_future);
        sender.get();
        receiver.get();
    }
    report(state, start);
}

// A throwaway P-256 key and self-signed certificate for the TLS reference.
void use_fresh_certificate(asio::ssl::context& context) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr) throw std::runtime_error("can't make a key");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("can't sign the certificate");
    SSL_CTX_use_certificate(context.native_handle(), cert);
    SSL_CTX_use_PrivateKey(context.native_handle(), key);
    X509_free(cert);
    EVP_PKEY_free(key);
}

// TLS 1.3 with AES-128-GCM only, as the QUIC packets are protected.
asio::ssl::context tls_context(bool server) {
    asio::ssl::context context(server ? asio::ssl::context::tls_server : asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(context.native_handle(), "TLS_AES_128_GCM_SHA256");
    if (server) use_fresh_certificate(context);
    context.set_verify_mode(asio::ssl::verify_none);
    return context;
}

/// A TLS 1.3 connection over loopback TCP; each `move_once` copies `transfer_bytes` through it.
class TlsPair {
public:
    explicit TlsPair(Runtime& rt)
        : m_rt(rt),
          m_acceptor(rt.io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          m_client(rt.io, m_client_context) {
        m_client.next_layer().connect(m_acceptor.local_endpoint());
        m_server.emplace(m_acceptor.accept(), m_server_context);
        auto handshake = [&](asio::ssl::stream<asio::ip::tcp::socket>& stream, asio::ssl::stream_base::handshake_type type) {
            return asio::co_spawn(rt.io, stream.async_handshake(type, asio::use_awaitable), asio::use_future);
        };
        auto client_done = handshake(m_client, asio::ssl::stream_base::client);
        auto server_done = handshake(*m_server, asio::ssl::stream_base::server);
        client_done.get();
        server_done.get();
    }

    [[nodiscard]] std::string cipher() { return SSL_get_cipher_name(m_client.native_handle()); }

    void move_once() {
        auto send_all = [&]() -> asio::awaitable<void> {
            for (std::size_t sent = 0; sent < transfer_bytes; sent += m_block.size()) {
                co_await asio::async_write(m_client, asio::buffer(m_block), asio::use_awaitable);
            }
        };
        auto receive_all = [&]() -> asio::awaitable<void> {
            std::vector<std::uint8_t> buf(block_bytes);
            std::size_t got = 0;
            while (got < transfer_bytes) {
                got += co_await m_server->async_read_some(asio::buffer(buf), asio::use_awaitable);
            }
        };
        auto sender = asio::co_spawn(m_rt.io, send_all(), asio::use_future);
        auto receiver = asio::co_spawn(m_rt.io, receive_all(), asio::use_future);
        sender.get();
        receiver.get();
    }

private:
    Runtime& m_rt;
    asio::ssl::context m_server_context = tls_context(true);
    asio::ssl::context m_client_context = tls_context(false);
    asio::ip::tcp::acceptor m_acceptor;
    asio::ssl::stream<asio::ip::tcp::socket> m_client;
    std::optional<asio::ssl::stream<asio::ip::tcp::socket>> m_server;
    const std::vector<std::uint8_t> m_block = std::vector<std::uint8_t>(block_bytes, 0x5a);
};

void BM_TlsCopy(benchmark::State& state) {
    Runtime rt;
    TlsPair tls(rt);
    if (const auto cipher = tls.cipher(); cipher != "TLS_AES_128_GCM_SHA256") {
        state.SkipWithError(("unexpected cipher " + cipher).c_str());
        return;
    }
    const Start start;
    for (auto _ : state) tls.move_once();
    report(state, start);
}

std::vector<double> g_pair_ratios;

// The two in turns on the same runtime, the default controller's QUIC first in one round and TLS first in the
// next: each round's ratio sees the machine as it was for both, which the separate runs above cannot promise on
// a machine shared with other work.
void BM_QuicAgainstTlsInTurns(benchmark::State& state) {
    Runtime rt;
    QuicPair quic(rt, p2p::Congestion::NewReno);
    TlsPair tls(rt);
    if (!quic.connected()) {
        state.SkipWithError("bind failed");
        return;
    }
    if (const auto cipher = tls.cipher(); cipher != "TLS_AES_128_GCM_SHA256") {
        state.SkipWithError(("unexpected cipher " + cipher).c_str());
        return;
    }
    bool quic_first = true;
    for (auto _ : state) {
        double quic_s = 0;
        double tls_s = 0;
        for (int leg = 0; leg < 2; ++leg) {
            const bool quic_leg = (leg == 0) == quic_first;
            const auto began = std::chrono::steady_clock::now();
            if (quic_leg) {
                if (!quic.move_once()) state.SkipWithError("transfer failed");
            } else {
                tls.move_once();
            }
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            (quic_leg ? quic_s : tls_s) = took;
        }
        quic_first = !quic_first;
        if (quic_s > 0) g_pair_ratios.push_back(tls_s / quic_s);
    }
}

// Records the measured rates so the ratio can be printed after the run.
class RateReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so saved output stays plain text.
    RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const auto rate = run.counters.find("bytes_per_second");
            const auto cpu = run.counters.find("cpu_ns_per_byte");
            if (rate == run.counters.end() || cpu == run.counters.end()) continue;
            const Measured measured{rate->second.value, cpu->second.value};
            const auto name = run.benchmark_name();
            if (name.find("Quic") != std::string::npos) {
                const auto arg = name.substr(name.find('/') + 1, 1);
                g_quic[arg == "0" ? "Cubic" : arg == "1" ? "Bbr3" : "NewReno"] = measured;
            }
            if (name.find("Tcp") != std::string::npos) g_tcp = measured;
            if (name.find("Tls") != std::string::npos) g_tls = measured;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// Argument: the congestion controller (0 Cubic, 1 Bbr3, 2 NewReno, the default).
BENCHMARK(BM_QuicOneStream)->Arg(2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TlsCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_QuicAgainstTlsInTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

int main(int argc, char** argv) {
    // The heap as the program sets it up.
    vellumtide::platform::runtime::keep_heap_warm();
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [controller, quic] : g_quic) {
        const char* name = controller.c_str();
        if (g_tcp.rate > 0) {
            std::printf("QUIC one stream (%s): %.0f MB/s, TCP copy: %.0f MB/s, ratio %.3f\n", name, quic.rate / 1e6,
                        g_tcp.rate / 1e6, quic.rate / g_tcp.rate);
        }
        if (g_tls.rate > 0) {
            std::printf("QUIC one stream (%s): %.0f MB/s, TLS 1.3 copy: %.0f MB/s, tls ratio %.3f\n", name,
                        quic.rate / 1e6, g_tls.rate / 1e6, quic.rate / g_tls.rate);
        }
        std::printf("QUIC one stream (%s): %.2f CPU ns per byte (TCP copy %.2f, TLS 1.3 copy %.2f)\n", name,
                    quic.cpu_per_byte, g_tcp.cpu_per_byte, g_tls.cpu_per_byte);
    }
    // The default controller's figures, for scripts: the median of the rounds in turns and the lowest of them,
    // then the ratio of the separate runs above.
    if (!g_pair_ratios.empty()) {
        auto sorted = g_pair_ratios;
        std::sort(sorted.begin(), sorted.end());
        const auto n = sorted.size();
        const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        std::printf("ratio quic_tls %.4g\n", median);
        std::printf("ratio quic_tls_lowest %.4g\n", sorted.front());
    }
    if (const auto quic = g_quic.find("NewReno"); quic != g_quic.end() && g_tls.rate > 0)
        std::printf("ratio quic_tls_separate %.4g\n", quic->second.rate / g_tls.rate);
    return 0;
}
