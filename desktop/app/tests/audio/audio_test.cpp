// The sound layer: the playback store's priming and trimming, the speaker shaping of this PC's sound, the
// output choice for the phone's microphone, and, against a private sound server, the output volume and mute,
// a playback that reaches the output, and ringing that plays and stops; with a client library that can't be
// used, the same answers as without a server.

#include "audio/audio_out.hpp"
#include "audio/pc_audio_stream.hpp"
#include "audio/ring.hpp"
#include "audio/server_watch.hpp"
#include "audio/sound.hpp"
#include "audio/volume.hpp"

#include "audio/sound_server.hpp"
#include "built_locale.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>
#include <thread>

namespace vellumtide::desktop::audio {
namespace {

namespace fs = std::filesystem;

// The sound library's clients of this process keep their runtime files in a folder of this run's, removed at its
// end: without one named, each makes a /tmp/pulse-* folder that nothing removes.
class SoundRuntimeFolder : public testing::Environment {
public:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("vellumtide-audio-runtime-" + std::to_string(::getpid()));
        ::setenv("PULSE_RUNTIME_PATH", m_folder.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("PULSE_RUNTIME_PATH");
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

private:
    fs::path m_folder;
};
[[maybe_unused]] testing::Environment* const sound_runtime_folder =
    testing::AddGlobalTestEnvironment(new SoundRuntimeFolder);

std::vector<std::uint8_t> tone_bytes(double hz, std::uint32_t rate, std::size_t frames, std::uint8_t channels,
                                     std::size_t start = 0) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = start; i < start + frames; ++i) {
        const auto s = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * hz * i / rate)));
        for (std::uint8_t c = 0; c < channels; ++c) {
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
        }
    }
    return out;
}

// ---- the playback store ----

TEST(PlaybackBuffer, PlaysOnlyOnceItsPrimingIsHeldAndStartsOverAfterAnUnderrun) {
    PlaybackBuffer buffer(Format{48000, 2});  // 192 bytes a millisecond
    std::vector<std::uint8_t> out(1920, 0xAA);
    buffer.append(std::vector<std::uint8_t>((priming_ms - 1) * 192, 7));
    buffer.fill(out);
    EXPECT_TRUE(std::ranges::all_of(out, [](auto b) { return b == 0; })) << "silence while priming";
    EXPECT_TRUE(buffer.priming());
    buffer.append(std::vector<std::uint8_t>(192, 7));
    buffer.fill(out);
    EXPECT_TRUE(std::ranges::all_of(out, [](auto b) { return b == 7; }));
    EXPECT_FALSE(buffer.priming());
    const std::size_t left = (priming_ms - 10) * 192;
    std::vector<std::uint8_t> big(left + 20 * 192, 0xAA);
    buffer.fill(big);  // what is left, then silence and one underrun
    EXPECT_EQ(buffer.stalls(), 1U);
    EXPECT_EQ(big[left - 1], 7);
    EXPECT_EQ(big[left], 0);
    EXPECT_TRUE(buffer.priming());
    EXPECT_EQ(buffer.held(), 0U);
    // Filled faster than it plays, many times over: it stays within its bound, plays in order, the newest last.
    std::uint8_t last_played = 0;
    for (int round = 1; round <= 60; ++round) {
        buffer.append(std::vector<std::uint8_t>(20 * 192, static_cast<std::uint8_t>(round)));
        std::vector<std::uint8_t> some(15 * 192);
        buffer.fill(some);
        ASSERT_LE(buffer.held(), held_limit_ms * 192);
        for (const auto b : some) {
            if (b == 0) continue;  // priming
            ASSERT_GE(b, last_played);
            last_played = b;
        }
    }
    EXPECT_GT(buffer.dropped(), 0U);
    std::vector<std::uint8_t> rest(buffer.held());
    buffer.fill(rest);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), 60);
}

TEST(PlaybackBuffer, SoundHeldThroughAWholeSecondIsDroppedAsLateButForItsSpare) {
    PlaybackBuffer buffer(Format{48000, 2});
    std::vector<std::uint8_t> out(20 * 192);
    // Priming with twice what it needs: only the newest priming is kept.
    buffer.append(std::vector<std::uint8_t>(2 * priming_ms * 192, 1));
    buffer.fill(out);
    EXPECT_EQ(buffer.held(), (priming_ms - 20) * 192);
    EXPECT_EQ(buffer.dropped(), priming_ms * 192);
    // A backlog once it plays (the thread was held up): 20 ms packets played as they come never use it up, so it
    // goes once it has lasted through a whole second of them (the first second began before it came).
    buffer.append(std::vector<std::uint8_t>(60 * 192, 2));
    for (int i = 0; i < 100; ++i) {
        buffer.append(std::vector<std::uint8_t>(20 * 192, 3));
        buffer.fill(out);
    }
    EXPECT_LE(buffer.held(), (spare_ms + 20) * 192);
    EXPECT_EQ(buffer.stalls(), 0U);
    EXPECT_GE(buffer.dropped(), (priming_ms + 40) * 192);
    // What is left is the newest sound.
    std::vector<std::uint8_t> rest(buffer.held());
    buffer.fill(rest);
    EXPECT_TRUE(std::ranges::all_of(rest, [](auto b) { return b == 3; }));
}

TEST(PlaybackBuffer, KeepsTheNewest60msOfALongPacketAndNeverAPartFrame) {
    PlaybackBuffer buffer(Format{48000, 2});
    buffer.append(std::vector<std::uint8_t>(500 * 192 + 3, 1));
    EXPECT_GE(buffer.held(), 60U * 192);
    EXPECT_LT(buffer.held(), 60U * 192 + 4);
    EXPECT_EQ(buffer.dropped() / 192, 440U);
    // A three-byte packet on a mono stream: the part frame waits for the next packet.
    PlaybackBuffer mono(Format{44100, 1});
    EXPECT_EQ(Format({44100, 1}).bytes_per_ms(), 88U);
    mono.append(std::vector<std::uint8_t>(40 * 88 + 1, 5));
    std::vector<std::uint8_t> out(40 * 88 + 2, 0xAA);
    mono.fill(out);
    EXPECT_EQ(mono.held(), 1U);
    EXPECT_EQ(out[40 * 88], 0);
}

TEST(AudioOutput, HoldsNoMoreThanItsQueueBoundsWhileTheDeviceIsAway) {
    // No sound server: the thread retries in the background while the producer pushes without waiting.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/vellumtide-no-sound", 1);
    auto output = start_output(std::nullopt, Format{48000, 2}, "bounded");
    ASSERT_TRUE(output);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) (*output)->push(std::vector<std::uint8_t>(1 << 20, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "a push never waits";
    output->reset();  // stops at once, retries or not
    ::unsetenv("PULSE_SERVER");
}

// ---- this PC's sound shaped for a phone ----

TEST(AudioOutput, DroppingItNeverWaitsForAServerThatDoesNotAnswer) {
    const auto folder = fs::temp_directory_path() / ("vellumtide-audio-silent-" + std::to_string(::getpid()));
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove{folder};
    test::SilentSoundServer silent(folder);
    ASSERT_TRUE(silent.started());
    ::setenv("PULSE_SERVER", silent.client_env().front().second.c_str(), 1);
    struct Unset {
        ~Unset() { ::unsetenv("PULSE_SERVER"); }
    } unset;
    auto output = start_output(std::nullopt, Format{48000, 2}, "test silent");
    ASSERT_TRUE(output) << output.error().message;
    // The playback thread waits for the server's answer, which never comes.
    for (int i = 0; i < 400 && silent.waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(silent.waiting(), 0);
    (*output)->push(std::vector<std::uint8_t>(1920));
    output->reset();
    // Dropped while its connection still waits: the drop did not wait out the connection's limit.
    EXPECT_GT(silent.waiting(), 0);
}

TEST(SpeakerShaper, HoldsEverySampleWithinFullScaleAndTurnsBadFloatsIntoSilence) {
    SpeakerShaper loud(48000);
    std::vector<std::int16_t> square;
    for (int i = 0; i < 4800; ++i) square.push_back(i % 48 < 24 ? 32767 : -32768);
    const auto shaped = loud.process_pcm16(square, 1);
    ASSERT_EQ(shaped.size(), 4800U * 4);
    for (std::size_t i = 0; i + 3 < shaped.size(); i += 4) {
        // Mono: both output channels carry the same sample.
        ASSERT_EQ(shaped[i], shaped[i + 2]);
        ASSERT_EQ(shaped[i + 1], shaped[i + 3]);
    }
    SpeakerShaper floats(48000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto bad = floats.process_float(std::vector<float>{nan, inf, nan, inf}, 2);
    EXPECT_EQ(bad, std::vector<std::uint8_t>(8, 0));
    // Six channels: only the first two count; a part frame at the end is left out.
    SpeakerShaper six(48000);
    EXPECT_EQ(six.process_float(std::vector<float>(6 * 480 + 3, 0.1F), 6).size(), 480U * 4);
    EXPECT_EQ(SpeakerShaper(48000).process_float(std::vector<float>(2 * 480, 0.1F), 2).size(), 1920U);
}

TEST(SpeakerShaper, SilenceIsTwoOrLessAndTheDatagramCarriesRateAndChannels) {
    EXPECT_TRUE(silent_pcm16(std::vector<std::int16_t>{0, 2, -2, 1}));
    EXPECT_FALSE(silent_pcm16(std::vector<std::int16_t>{0, 3, -2, 1}));
    const std::vector<std::uint8_t> pcm{1, 2, 3, 4};
    const auto datagram = audio_datagram(48000, 2, pcm);
    EXPECT_EQ(datagram, (std::vector<std::uint8_t>{'V', 'T', 'P', 'A', 0x80, 0xBB, 0, 0, 2, 0, 1, 2, 3, 4}));
}

// No server yet: the watch wakes once for each change in the folder its socket will be made in, and nothing it
// does itself (each look removes and adds the folder's watch again) wakes it.
TEST(ServerWatch, WakesOnceForEachChangeInTheSocketsFolderAndNeverOfItself) {
    const TempDir dir;
    ::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "sound" / "native").string()).c_str(), 1);
    std::atomic<int> said_none{0};
    auto watch = ServerWatch::start([&](bool running) {
        if (!running) said_none.fetch_add(1);
    });
    ::unsetenv("PULSE_SERVER");
    ASSERT_TRUE(watch);
    const auto wakes_reach = [&](std::uint64_t n) {
        for (int i = 0; i < 2000; ++i) {
            if (watch->folder_wakes() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // It says there is none once the folder is watched.
    for (int i = 0; said_none.load() == 0 && i < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(said_none.load(), 1);
    const auto before = watch->folder_wakes();
    std::ofstream(dir.path() / "one");
    ASSERT_TRUE(wakes_reach(before + 1));
    std::ofstream(dir.path() / "two");
    ASSERT_TRUE(wakes_reach(before + 2));
    EXPECT_EQ(watch->folder_wakes(), before + 2);
    EXPECT_EQ(said_none.load(), 1);
}

// ---- where the phone's microphone plays ----

TEST(ServerSocket, IsTheFileTheClientLibraryReachesTheServerBy) {
    struct Case {
        const char* server;
        const char* runtime;
        const char* xdg;
        std::optional<std::string> socket;
    };
    const std::vector<Case> cases{
        {"unix:/run/a/native", "/ignored", "/ignored", "/run/a/native"},
        {"/run/b/native", nullptr, nullptr, "/run/b/native"},
        {"  unix:/run/c/native tcp:elsewhere", nullptr, nullptr, "/run/c/native"},
        {"{machine}unix:/run/d/native", nullptr, nullptr, "/run/d/native"},
        {"{machine", nullptr, nullptr, std::nullopt},
        {"tcp:localhost:4713", "/run/e", "/run/f", std::nullopt},
        {"", "/run/g", "/run/h", "/run/g/native"},
        {nullptr, nullptr, "/run/user/1000", "/run/user/1000/pulse/native"},
        {nullptr, "relative", "also-relative", std::nullopt},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server_socket(c.server, c.runtime, c.xdg), c.socket)
            << (c.server ? c.server : "(none)") << " " << (c.runtime ? c.runtime : "(none)");
}

TEST(MicOutput, TakesTheChoiceThenACableThenTheDefault) {
    const std::vector<volume::OutputDevice> outputs{
        {"speakers", "Speakers", true}, {"cable", "CABLE Input (VB-Audio Virtual Cable)", false}, {"hdmi", "HDMI", false}};
    EXPECT_EQ(resolve_output(outputs, std::nullopt), "cable");
    EXPECT_EQ(resolve_output(outputs, std::string("hdmi")), "hdmi");
    EXPECT_EQ(resolve_output(outputs, std::string("gone")), "cable");
    EXPECT_EQ(resolve_output({outputs[0], outputs[2]}, std::nullopt), "speakers");
    EXPECT_EQ(resolve_output({}, std::nullopt), std::nullopt);
    EXPECT_TRUE(is_virtual_cable(virtual_mic_description));
    EXPECT_FALSE(is_virtual_cable("Cable modem speakers"));
}

// The program runs under the user's locale; a Turkish one keeps "I" from lowering to "i", which must not hide a
// cable whose name spells its marks in capitals.
TEST(MicOutput, FindsACableWhateverTheLocale) {
    const TempDir folder;
    const BuiltLocale turkish(folder.path() / "locales", "tr_TR.UTF-8");
    ASSERT_TRUE(turkish.in_force()) << "localedef could not build tr_TR.UTF-8";
    ASSERT_EQ(lowered_at_run_time('I'), 'I');  // the locale really is in force
    const struct {
        std::string_view name;
        bool cable;
    } cases[] = {
        {"VoiceMeeter Input", true},   {"VIRTUAL CABLE", true},       {"Virtual Microphone", true},
        {"CABLE INPUT", true},         {"vb-audio point", true},      {"Cable modem speakers", false},
        {"Input Speakers (HDMI)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_virtual_cable(c.name), c.cable) << c.name;
    const std::vector<volume::OutputDevice> outputs{{"speakers", "Speakers", true}, {"vm", "VoiceMeeter Input", false}};
    EXPECT_EQ(resolve_output(outputs, std::nullopt), "vm");
}

TEST(MicOutput, OutputsListTheDefaultFirstThenByNameAndNameBlanksSpeakers) {
    const std::vector<Sink> sinks{{"z", "Zeta", 0, 0, false, 2}, {"a", "Alpha", 0, 0, false, 2}, {"b", "  ", 0, 0, false, 2}};
    const auto ordered = volume::order_outputs(sinks, "z");
    ASSERT_EQ(ordered.size(), 3U);
    EXPECT_EQ(ordered[0].name, "Zeta");
    EXPECT_TRUE(ordered[0].is_default);
    EXPECT_EQ(ordered[1].name, "Alpha");
    EXPECT_EQ(ordered[2].name, "Speakers");
    EXPECT_EQ(volume::order_outputs(sinks, "")[0].name, "Alpha");
}

// ---- against a private sound server ----

class WithServer : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("vellumtide-audio-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        m_server = std::make_unique<test::SoundServer>(m_dir);
        ASSERT_TRUE(m_server->started()) << m_server->log();
        ::setenv("PULSE_SERVER", m_server->address().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("PULSE_SERVER");
        m_server.reset();
        fs::remove_all(m_dir);
    }
    /// `parec` from `source` until it gave `seconds` of mono 48 kHz samples (at most 20 s of waiting).
    std::vector<std::int16_t> record(const std::string& source, double seconds) {
        const auto file = m_dir / "recorded.raw";
        const auto wanted = static_cast<long>(seconds * 48000) * 2;
        m_recorder = m_server->run("timeout 20 sh -c 'parec --latency-msec=20 -d " + source +
                                   " --format=s16le --rate=48000 --channels=1 | head -c " + std::to_string(wanted) +
                                   "' > " + file.string());
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::int16_t> samples(bytes.size() / 2);
        if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
    template <typename Check>
    bool eventually(Check check) {
        for (int i = 0; i < 200; ++i) {
            if (check()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    fs::path m_dir;
    std::unique_ptr<test::SoundServer> m_server;
    std::string m_recorder;
};

TEST_F(WithServer, VolumeAndMuteFollowTheSettersOnTheDefaultOutput) {
    ASSERT_TRUE(volume::set_level(40));
    EXPECT_NE(m_server->run("pactl get-sink-volume @DEFAULT_SINK@").find("40%"), std::string::npos)
        << m_server->run("pactl get-sink-volume @DEFAULT_SINK@");
    EXPECT_EQ(volume::state(), (volume::Level{40, false}));
    ASSERT_TRUE(volume::set_level(150));  // more than 100 is full volume
    EXPECT_EQ(volume::state(), (volume::Level{100, false}));
    ASSERT_TRUE(volume::set_muted(true));
    EXPECT_NE(m_server->run("pactl get-sink-mute @DEFAULT_SINK@").find("yes"), std::string::npos);
    EXPECT_EQ(volume::toggle_mute(), false);
    EXPECT_NE(m_server->run("pactl get-sink-mute @DEFAULT_SINK@").find("no"), std::string::npos);
    const auto outputs = volume::output_devices();
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(outputs[0], (volume::OutputDevice{"speakers", "Speakers", true}));
}

TEST_F(WithServer, AFailureSaysWhetherTheDeviceOrTheFormatWasWrong) {
    auto server = Server::connect();
    ASSERT_TRUE(server) << server.error().message;
    const auto missing = (*server)->sink("no-such-output");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, SoundError::Kind::NoDevice) << missing.error().message;
    const auto no_format = start_output("speakers", Format{48000, 0}, "no channels");
    ASSERT_FALSE(no_format);
    EXPECT_EQ(no_format.error().kind, SoundError::Kind::Format) << no_format.error().message;
    const auto no_source = Capture::open((*server)->address(), "no-such-source", Format{48000, 1}, "nothing",
                                         std::chrono::milliseconds(20));
    ASSERT_FALSE(no_source);
    EXPECT_EQ(no_source.error().kind, SoundError::Kind::NoDevice) << no_source.error().message;
}

TEST_F(WithServer, ARequestTheServerStopsAnsweringEndsAtItsLimit) {
    auto server = Server::connect();
    ASSERT_TRUE(server) << server.error().message;
    ASSERT_TRUE(m_server->hold(true));
    struct Release {
        const test::SoundServer& server;
        ~Release() { (void)server.hold(false); }
    } release{*m_server};
    const auto sinks = (*server)->sinks();
    ASSERT_FALSE(sinks);
    EXPECT_EQ(sinks.error().message, "the sound server did not answer in time");
}

TEST_F(WithServer, APlaybackReachesTheOutput) {
    const std::string sink = "speakers";
    const std::string source = "speakers.monitor";
    auto output = start_output(sink, Format{48000, 1}, "test tone");
    ASSERT_TRUE(output) << output.error().message;
    // Two seconds of a 440 Hz tone in 20 ms packets, pushed as fast as the queue takes them.
    std::thread feeder([&] {
        for (std::size_t at = 0; at < 96000; at += 960) {
            (*output)->push(tone_bytes(440, 48000, 960, 1, at));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto heard = record(source, 0.5);
    feeder.join();
    EXPECT_NEAR(test::tone_hz(heard, 48000), 440, 5) << heard.size() << " samples " << m_recorder;
}

TEST_F(WithServer, ARingPlaysEvenOnAMutedOutputAndStops) {
    ASSERT_TRUE(volume::set_muted(true));
    Ringer ringer;
    ringer.start();
    ASSERT_TRUE(eventually([&] { return m_server->run("pactl list sink-inputs").find("Vellumtide ringing") != std::string::npos; }))
        << m_server->run("pactl list sink-inputs");
    ASSERT_TRUE(eventually([&] { return volume::state() == volume::Level{100, false}; }));
    EXPECT_NEAR(test::tone_hz(record("speakers.monitor", 0.7), 48000), ring_tone_hz, 10);
    ringer.stop();
    EXPECT_FALSE(ringer.ringing());
    EXPECT_TRUE(eventually([&] { return m_server->run("pactl list sink-inputs").find("Vellumtide ringing") == std::string::npos; }));
    EXPECT_EQ(volume::state(), (volume::Level{100, true})) << "muted again after the ring";
    // A ring stops by itself at its limit.
    std::atomic<int> ran_out{0};
    Ringer short_ring(std::chrono::milliseconds(300), [&] { ++ran_out; });
    short_ring.start();
    EXPECT_TRUE(eventually([&] { return short_ring.generation() == 2; }));
    EXPECT_TRUE(eventually([&] { return ran_out.load() == 1; })) << "the ring's own end is told";
    // A ring stopped before its limit is not.
    Ringer stopped_ring(std::chrono::seconds(30), [&] { ++ran_out; });
    stopped_ring.start();
    stopped_ring.stop();
    EXPECT_EQ(ran_out.load(), 1);
}

// Run only by WithoutClientLibrary below, in a process whose client library can't be used: a server is there,
// yet every feature says there is none, as without one, and nothing crashes.
TEST(DISABLED_InAProcessWithoutTheClientLibrary, EveryFeatureSaysThereIsNoServer) {
    const char* expected = std::getenv("VELLUMTIDE_TEST_SOUND_ERROR");
    ASSERT_NE(expected, nullptr);
    // The folder stands in for the library in this process only: the server and its tools load the real one.
    ::unsetenv("LD_LIBRARY_PATH");
    const auto folder = fs::temp_directory_path() / ("vellumtide-audio-" + std::to_string(::getpid()) + "-no-library");
    fs::remove_all(folder);
    struct Removed {
        fs::path folder;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removed{folder};
    auto sound = std::make_unique<test::SoundServer>(folder);
    ASSERT_TRUE(sound->started()) << sound->log();
    ::setenv("PULSE_SERVER", sound->address().c_str(), 1);
    const auto server = Server::connect();
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().kind, SoundError::Kind::NoServer);
    EXPECT_TRUE(server.error().message.starts_with(std::string("no sound server: ") + expected))
        << server.error().message;
    EXPECT_EQ(volume::state(), std::nullopt);
    EXPECT_TRUE(volume::output_devices().empty());
    const auto set = volume::set_level(30);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, SoundError::Kind::NoServer);
    EXPECT_TRUE(set.error().message.starts_with("no speaker device: no sound server: ")) << set.error().message;
    const auto playback = Playback::open(std::nullopt, Format{}, "nothing", std::chrono::milliseconds(100));
    ASSERT_FALSE(playback);
    EXPECT_EQ(playback.error().kind, SoundError::Kind::NoServer);
    const auto capture =
        Capture::open(sound->address(), "speakers.monitor", Format{48000, 1}, "nothing", std::chrono::milliseconds(20));
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().kind, SoundError::Kind::NoServer);
    Ringer ringer;
    ringer.start();
    ringer.stop();
    EXPECT_FALSE(ringer.ringing());
    ::unsetenv("PULSE_SERVER");
}

TEST(WithoutClientLibrary, EveryFeatureSaysThereIsNoServerAsWithoutOne) {
    // The real library's file, to stand in for the other one, which lacks what is called from it.
    void* real = ::dlopen("libpulse.so.0", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(real, nullptr) << ::dlerror();
    Dl_info where{};
    ASSERT_NE(::dladdr(::dlsym(real, "pa_context_new"), &where), 0);
    const fs::path real_file = where.dli_fname;
    struct Case {
        const char* what;
        const char* file;      // what the loader finds first under this name
        fs::path copied;       // the file put there; none: a file that is no library
        const char* expected;  // how the failure's text begins after "no sound server: "
    };
    const Case cases[] = {
        {"a file that is no library", "libpulse.so.0", {}, "can't load libpulse.so.0: "},
        {"a library without the functions called", "libpulse-simple.so.0", real_file,
         "libpulse-simple.so.0 lacks pa_simple_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = fs::temp_directory_path() / ("vellumtide-no-pulse-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.copied.empty()) {
            std::ofstream(folder / c.file) << "not a library\n";
        } else {
            fs::copy_file(c.copied, folder / c.file);
        }
        // The child takes both from its environment: the loader reads its search path only as a process starts.
        ::setenv("VELLUMTIDE_TEST_SOUND_ERROR", c.expected, 1);
        ::setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
        const std::string line = "/proc/" + std::to_string(::getpid()) +
                                 "/exe --gtest_also_run_disabled_tests "
                                 "--gtest_filter=DISABLED_InAProcessWithoutTheClientLibrary.* 2>&1";
        std::string out;
        int status = -1;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            std::array<char, 4096> buffer{};
            for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
                out.append(buffer.data(), n);
            status = ::pclose(pipe);
        }
        ::unsetenv("LD_LIBRARY_PATH");
        ::unsetenv("VELLUMTIDE_TEST_SOUND_ERROR");
        fs::remove_all(folder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
    }
}

TEST(WithoutServer, SayThereIsNoSpeakerAndRingSilently) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/vellumtide-no-sound", 1);
    EXPECT_EQ(volume::state(), std::nullopt);
    EXPECT_TRUE(volume::output_devices().empty());
    const auto set = volume::set_level(30);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind, SoundError::Kind::NoServer);
    EXPECT_TRUE(set.error().message.starts_with("no speaker device: ")) << set.error().message;
    Ringer ringer;
    ringer.start();
    ringer.stop();
    EXPECT_FALSE(ringer.ringing());
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace vellumtide::desktop::audio
