// A phone's sound played on this PC, on a private sound server with a null output: how long a packet takes from
// being handed to the playback (as the phone's datagram arrives) until its sound comes out of the output's
// monitor, and how much CPU a playback costs. Figures: "ms phone_sound_latency" (the median of 20 clicks; goal
// under 60 ms) and "ratio audio_playback_cpu" (process CPU seconds per second of playback; goal under 0.02), with
// "count phone_sound_underruns", how often the server ran out of sound in both (goal 0).

#include "audio/audio_out.hpp"
#include "audio/pulse.hpp"

#include "audio/sound_server.hpp"
#include "vellumtide/bench/figures.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace audio = vellumtide::desktop::audio;
using Clock = std::chrono::steady_clock;

constexpr audio::Format format{48000, 2};
constexpr std::size_t packet_frames = 960;  // 20 ms, as phones send

std::vector<std::uint8_t> packet(double amplitude, std::size_t offset) {
    std::vector<std::uint8_t> out;
    out.reserve(packet_frames * format.frame_bytes());
    for (std::size_t i = 0; i < packet_frames; ++i) {
        const auto s = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * 440.0 * (i + offset) / format.rate)));
        for (int c = 0; c < format.channels; ++c) {
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
        }
    }
    return out;
}

struct Server {
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("vellumtide-sound-bench-" + std::to_string(std::random_device{}()));
    std::unique_ptr<vellumtide::desktop::test::SoundServer> sound;
    Server() {
        sound = std::make_unique<vellumtide::desktop::test::SoundServer>(folder);
        ::setenv("PULSE_SERVER", sound->address().c_str(), 1);
    }
    ~Server() {
        sound.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Server& server() {
    static Server s;
    return s;
}

void BM_PhoneSoundLatency(benchmark::State& state) {
    if (!server().sound->started()) {
        state.SkipWithError("no private sound server");
        return;
    }
    auto output = audio::start_output(std::string("speakers"), format, "bench phone sound");
    auto capture = audio::Capture::open(server().sound->address(), "speakers.monitor", audio::Format{48000, 1},
                                        "bench monitor", std::chrono::milliseconds(5));
    if (!output || !capture) {
        state.SkipWithError("can't open the playback or the monitor");
        return;
    }
    // The monitor is read on its own thread, which notes when it first hears sound after each click.
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> heard_at{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> block(240 * 2);  // 5 ms mono
        while (!stop.load()) {
            if (!capture->read(block)) return;
            for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
                const auto s = static_cast<std::int16_t>(block[i] | block[i + 1] << 8);
                if (std::abs(static_cast<int>(s)) > 2000) {
                    std::int64_t expected = 0;
                    heard_at.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
                    break;
                }
            }
        }
    });
    std::vector<double> samples;
    std::size_t offset = 0;
    // Silence first, so the playback is running (primed) as it is while a phone streams.
    auto next = Clock::now();
    const auto pace = [&](std::vector<std::uint8_t> p) {
        (*output)->push(std::move(p));
        offset += packet_frames;
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    };
    for (int i = 0; i < 25; ++i) pace(packet(0, offset));
    for (auto _ : state) {
        for (int click = 0; click < 20; ++click) {
            for (int i = 0; i < 10; ++i) pace(packet(0, offset));
            heard_at.store(0);
            const auto sent = Clock::now();
            pace(packet(12000, offset));
            for (int i = 0; i < 10 && heard_at.load() == 0; ++i) pace(packet(0, offset));
            if (const auto at = heard_at.load(); at != 0)
                samples.push_back(std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(at)) - sent).count());
        }
    }
    stop.store(true);
    for (int i = 0; i < 5; ++i) pace(packet(0, offset));
    const auto underruns = (*output)->underruns();
    output->reset();
    reader.join();
    if (samples.empty()) {
        state.SkipWithError("no click came out of the output");
        return;
    }
    std::sort(samples.begin(), samples.end());
    state.counters["latency_ms"] = samples[samples.size() / 2];
    state.counters["underruns"] = underruns;
}
BENCHMARK(BM_PhoneSoundLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_AudioPlaybackCpu(benchmark::State& state) {
    if (!server().sound->started()) {
        state.SkipWithError("no private sound server");
        return;
    }
    auto output = audio::start_output(std::string("speakers"), format, "bench phone sound");
    if (!output) {
        state.SkipWithError("can't open the playback");
        return;
    }
    // Packets made beforehand: only the playback's own work (and the pacing loop's) is in the figure.
    std::vector<std::vector<std::uint8_t>> packets;
    for (std::size_t i = 0; i < 250; ++i) packets.push_back(packet(8000, i * packet_frames));
    double ratio = 0;
    for (auto _ : state) {
        const double cpu_before = process_cpu_seconds();
        const auto began = Clock::now();
        auto next = began;
        for (auto& p : packets) {
            (*output)->push(p);
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(Clock::now() - began).count();
        ratio = (process_cpu_seconds() - cpu_before) / wall;
    }
    const auto underruns = (*output)->underruns();
    output->reset();
    state.counters["cpu_ratio"] = ratio;
    state.counters["underruns"] = underruns;
}
BENCHMARK(BM_AudioPlaybackCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return vellumtide::bench::run_with_figures(argc, argv, [](const vellumtide::bench::FigureReporter& r) {
        vellumtide::bench::print_figure("ms", "phone_sound_latency", r.find("BM_PhoneSoundLatency", "latency_ms"));
        vellumtide::bench::print_figure("ratio", "audio_playback_cpu", r.find("BM_AudioPlaybackCpu", "cpu_ratio"));
        // The server running out of sound is heard as a click: a lower latency bought with these is no gain.
        const auto a = r.find("BM_PhoneSoundLatency", "underruns");
        const auto b = r.find("BM_AudioPlaybackCpu", "underruns");
        vellumtide::bench::print_figure("count", "phone_sound_underruns",
                                        a && b ? std::optional<double>(*a + *b) : std::nullopt);
    });
}
