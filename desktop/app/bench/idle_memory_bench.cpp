// Resident memory of the idle desktop program with one paired phone connected: the real program under the
// offscreen platform on a data folder of its own, a phone-role node in this process dialling it over loopback
// QUIC. Once the phone is connected and the program's resident size has stopped moving, its VmRSS is the
// figure; the largest mappings are listed beside it, so a figure over the goal says where the memory is.

#include "program.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/node/ui_check.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace core = vellumtide::core;
namespace desktop = vellumtide::desktop;
namespace ts = vellumtide::test_support;
using namespace std::chrono_literals;

constexpr double goal_mb = 80.0;
constexpr auto connect_limit = 60s;
// The resident size counts as settled once it moved by less than this over `settle_window`.
constexpr double settle_fraction = 0.01;
constexpr auto settle_window = 3s;
constexpr auto settle_limit = 60s;

double g_rss_mb = 0;
std::vector<std::pair<std::string, double>> g_largest;  // mapping name, resident MB

/// A field of /proc/<pid>/status in kB ("VmRSS", "RssAnon"...); none once the process is gone.
std::optional<double> status_kb(pid_t pid, std::string_view field) {
    const std::string text = desktop::read_all("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(field) + ":";
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

/// Resident kB of each mapping name in /proc/<pid>/smaps, anonymous mappings under "[anon]".
std::map<std::string, double> resident_by_mapping(pid_t pid) {
    std::map<std::string, double> by_name;
    const std::string text = desktop::read_all("/proc/" + std::to_string(pid) + "/smaps");
    std::string current = "[anon]";
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.starts_with("Rss:")) {
            by_name[current] += std::strtod(std::string(line.substr(4)).c_str(), nullptr);
            continue;
        }
        // A mapping's header: "start-end perms offset dev inode [name]"; field lines start with a capital.
        if (line.empty() || !std::isxdigit(static_cast<unsigned char>(line[0])) || line.find('-') > line.find(' ')) {
            continue;
        }
        std::size_t pos = 0;
        for (int field = 0; field < 5 && pos != std::string_view::npos; ++field) pos = line.find(' ', pos + 1);
        current = "[anon]";
        if (pos != std::string_view::npos) {
            const auto name_at = line.find_first_not_of(' ', pos);
            if (name_at != std::string_view::npos) current = std::string(line.substr(name_at));
        }
    }
    return by_name;
}

/// Awaits a resident size that moved by less than `settle_fraction` over `settle_window`; the last reading.
std::optional<double> settled_rss_kb(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + settle_limit;
    auto before = status_kb(pid, "VmRSS");
    while (before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(settle_window);
        const auto now = status_kb(pid, "VmRSS");
        if (!now) return std::nullopt;
        if (std::abs(*now - *before) <= *before * settle_fraction) return now;
        before = now;
    }
    return before;
}

void BM_IdleWithOnePhone(benchmark::State& state) {
    desktop::TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(dir.path() / "run");
    fs::create_directories(data);
    fs::permissions(dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    // What the program keeps for a user lands in this folder; this process reads the same key folder.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
        {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
        {"XDG_DATA_HOME", (dir.path() / "share").string()},
        {"HOME", (dir.path() / "home").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"VELLUMTIDE_NO_ADB", "1"}};
    std::vector<std::string> child_env;
    for (const auto& [name, value] : env) {
        ::setenv(name.c_str(), value.c_str(), 1);
        child_env.push_back(name + "=" + value);
    }

    // The program's identity made beforehand, so the phone knows whom to dial; the phone stored as paired.
    const auto key_folder = vellumtide::platform::windows::default_user_key_folder();
    if (!key_folder) return state.SkipWithError("no folder for the protection key");
    auto protector = vellumtide::platform::windows::UserKeyProtector::open(*key_folder);
    if (!protector) return state.SkipWithError("no protection key");
    auto pc = core::identity::load_or_create(data, **protector);
    if (!pc) return state.SkipWithError(("identity: " + pc.error().message()).c_str());

    auto runtime = vellumtide::platform::runtime::Runtime::start();
    if (!runtime) return state.SkipWithError("runtime");
    ts::TestNodeOptions phone_options;
    phone_options.role = ts::Role::Phone;
    auto phone = ts::TestNode::create(**runtime, phone_options);
    if (!phone) return state.SkipWithError(("phone: " + phone.error()).c_str());
    const auto now = static_cast<std::int64_t>(core::node::unix_now_secs());
    {
        auto store = core::store::Store::open(data);
        if (!store || !store->save_peer((*phone)->id(), ts::device_of(ts::Role::Phone), now))
            return state.SkipWithError("can't store the phone in the program's folder");
    }
    if (!(*phone)->node().store().save_peer(pc->id, ts::device_of(ts::Role::Pc), now))
        return state.SkipWithError("can't store the program in the phone's folder");

    desktop::Program program(dir.path(), {"--data-dir", data.string()}, child_env);
    if (!program.started()) return state.SkipWithError("the program did not start");
    std::optional<core::node::RememberedPorts> ports;
    if (!desktop::eventually([&] { return program.poll() || (ports = core::node::load_ports(data)).has_value(); }) ||
        !ports) {
        return state.SkipWithError(("the program did not bind: " + program.err()).c_str());
    }
    auto events = (*phone)->node().subscribe();
    (*phone)->node().set_known_addresses(
        pc->id, {boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), ports->ipv4_port)});
    (*phone)->node().start();
    const auto connected = ts::next_event(
        **runtime, events,
        [&](const core::node::NodeEvent& e) {
            const auto* link = std::get_if<core::node::event::PeerLink>(&e);
            return link != nullptr && link->peer == pc->id &&
                   std::holds_alternative<core::node::LinkConnected>(link->state);
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(connect_limit));
    if (!connected) return state.SkipWithError("the phone did not connect");

    std::optional<double> rss_kb;
    for (auto _ : state) rss_kb = settled_rss_kb(program.pid());
    if (!rss_kb || (*phone)->node().session(pc->id) == nullptr)
        return state.SkipWithError("the program ended or the phone lost its session while settling");

    g_rss_mb = *rss_kb / 1024.0;
    state.counters["rss_mb"] = g_rss_mb;
    state.counters["anon_mb"] = status_kb(program.pid(), "RssAnon").value_or(0) / 1024.0;
    state.counters["file_mb"] = status_kb(program.pid(), "RssFile").value_or(0) / 1024.0;
    state.counters["peak_mb"] = status_kb(program.pid(), "VmHWM").value_or(0) / 1024.0;
    state.counters["threads"] = status_kb(program.pid(), "Threads").value_or(0);
    for (const auto& [name, kb] : resident_by_mapping(program.pid())) g_largest.emplace_back(name, kb / 1024.0);
    std::sort(g_largest.begin(), g_largest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (g_largest.size() > 12) g_largest.resize(12);

    desktop::Program quit(dir.path(), {"--data-dir", data.string(), "--quit"}, child_env);
    (void)quit.wait();
    (void)program.wait();
    (*phone)->stop();
}
BENCHMARK(BM_IdleWithOnePhone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rss_mb > 0) {
        std::printf("idle program with one phone connected: VmRSS %.1f MB (goal under %.0f MB)\n", g_rss_mb, goal_mb);
        std::printf("largest resident mappings:\n");
        for (const auto& [name, mb] : g_largest) std::printf("  %7.1f MB  %s\n", mb, name.c_str());
    }
    return 0;
}
