// This PC's sound in the real program on a private X server and a private sound server, with the scripted phone
// program as the phone: the phone's microphone comes out of the virtual microphone that `parec` records from, a
// tone played on this PC reaches the phone, a phone's ring plays on the output and stops, and the phone's volume
// and mute requests change the output. What the phone sends that this PC can't play is refused. One program
// start serves every case; a program that starts with no server follows one that comes and goes.

#include "vellumtide/test_support/phone_process.hpp"

#include <gtest/gtest.h>

#include "audio/sound_server.hpp"
#include "paired_program.hpp"
#include "program.hpp"
#include "screen_reader.hpp"
#include "scripted_pairing.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using test::PrivateDisplay;
using test::SilentSoundServer;
using test::SoundServer;
using test_support::PhoneProcess;

/// The number after `key=` in an event line; none without one.
std::optional<long> field(const std::string& line, const std::string& key) {
    const std::regex pattern("(^| )" + key + "=(-?[0-9]+)");
    std::smatch match;
    if (!std::regex_search(line, match, pattern)) return std::nullopt;
    return std::stol(match[2].str());
}

/// What the sound suites share: one program start per suite on a private display with a screen reader, given a
/// sound server of the suite's (or none), the scripted phone paired.
class SoundSuite : public testing::Test {
protected:
    /// The display and the reader in the suite's folder; `env` takes the program's environment for them.
    static void open_screen(std::vector<std::pair<std::string, std::string>>& env) {
        ASSERT_NO_FATAL_FAILURE(test::open_screen(s_dir->path(), s_display, s_reader, env));
    }

    /// The program on `env` with `settings` as its settings file, started; the scripted phone stored as paired
    /// first when `with_phone`, and told where the program listens.
    static void start(const std::vector<std::pair<std::string, std::string>>& env, const char* settings,
                      bool with_phone = true) {
        s_program = std::make_unique<PairedProgram>(s_dir->path(), env);
        if (!with_phone) {
            std::ofstream(s_program->data() / "desktop-settings.json", std::ios::trunc) << settings;
            const auto started = s_program->start_program();
            ASSERT_TRUE(started) << started.error();
            s_main = s_display->await_window("Vellumtide");
            ASSERT_NE(s_main, 0U) << "no main window\n" << log();
            return;
        }
        s_phone = std::make_unique<PhoneProcess>(s_dir->path() / "phone");
        ASSERT_TRUE(s_phone->started()) << s_phone->transcript();
        protocol::DeviceId phone_id;
        ASSERT_NO_FATAL_FAILURE(test::store_scripted_pairing(s_program->data(), *s_phone, s_pc, phone_id));
        std::ofstream(s_program->data() / "desktop-settings.json", std::ios::trunc) << settings;
        std::uint16_t port = 0;
        ASSERT_NO_FATAL_FAILURE(test::start_for_phone(*s_program, *s_display, *s_phone, s_main, port, log));
    }

    /// The phone, offering `caps`, dials the program.
    static void dial(const std::string& caps) {
        ASSERT_TRUE(s_phone->command("caps " + caps));
        ASSERT_TRUE(s_phone->command("connect " + s_pc)) << s_phone->transcript();
        ASSERT_TRUE(s_phone->await("connected")) << s_phone->transcript();
    }

    // The program goes before the reader's bus, the display and the sound server it uses.
    static void TearDownTestSuite() {
        s_phone.reset();
        if (s_program && s_program->running()) s_program->program().stop();
        s_program.reset();
        s_reader.reset();
        s_display.reset();
        s_sound.reset();
        s_silent.reset();
        s_dir.reset();
    }

    [[nodiscard]] static std::string log() {
        if (!s_program) return {};
        return read_all(s_program->data() / "logs" / "vellumtide.log") + s_program->program().err();
    }
    [[nodiscard]] static std::string qml_log() { return read_all(s_program->data() / "logs" / "qml.log"); }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::unique_ptr<SoundServer> s_sound;
    static inline std::unique_ptr<SilentSoundServer> s_silent;
    static inline std::unique_ptr<PrivateDisplay> s_display;
    static inline std::unique_ptr<test::ScreenReader> s_reader;
    static inline Window s_main = 0;
    static inline std::unique_ptr<PairedProgram> s_program;
    static inline std::unique_ptr<PhoneProcess> s_phone;
    static inline std::string s_pc;
};

class SoundOnDisplay : public SoundSuite {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        s_sound = std::make_unique<SoundServer>(s_dir->path() / "sound");
        ASSERT_TRUE(s_sound->started()) << s_sound->log();
        std::vector<std::pair<std::string, std::string>> env;
        ASSERT_NO_FATAL_FAILURE(open_screen(env));
        for (auto& e : s_sound->client_env()) env.push_back(std::move(e));
        // A microphone loudness beyond the slider's top, as an older or hand-edited file may hold.
        ASSERT_NO_FATAL_FAILURE(start(env, R"({"phoneMicGain": 1000})"));
        // A phone that streams its microphone and shares its sound, with its quick settings on the home page.
        ASSERT_NO_FATAL_FAILURE(dial("device.ring media.control mic.stream mirror.sound toggles.dnd"));
        ASSERT_TRUE(s_phone->command(R"(send phone.toggles {"dnd":false,"ringer":"ring","flashlight":false,"volume":40,)"
                                     R"("brightness":60,"wifi":true,"bluetooth":false})"))
            << s_phone->transcript();
    }

    void SetUp() override {
        ASSERT_NE(s_phone, nullptr);
        ASSERT_TRUE(s_program && s_program->running()) << log();
    }

    /// `seconds` of mono 48 kHz samples from `source`, as `parec` records them (at most 20 s of waiting).
    static std::vector<std::int16_t> record(const std::string& source, double seconds) {
        const auto file = s_dir->path() / ("recorded-" + std::to_string(++s_records) + ".raw");
        const auto wanted = static_cast<long>(seconds * 48000) * 2;
        (void)s_sound->run("timeout 20 sh -c 'parec --latency-msec=20 -d " + source +
                           " --format=s16le --rate=48000 --channels=1 | head -c " + std::to_string(wanted) + "' > " +
                           file.string());
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::int16_t> samples(bytes.size() / 2);
        if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    /// A raw file of a mono 48 kHz sine, for `paplay`.
    static fs::path tone_file(double hz, double seconds) {
        const auto file = s_dir->path() / ("tone-" + std::to_string(static_cast<int>(hz)) + ".raw");
        std::ofstream out(file, std::ios::binary);
        for (long i = 0; i < static_cast<long>(seconds * 48000); ++i) {
            const auto s = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * hz * i / 48000)));
            out.write(reinterpret_cast<const char*>(&s), 2);
        }
        return file;
    }

    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    /// How many of the phone's microphone tones have ended: a tone plays beside its script and says so.
    static std::size_t tones_ended() {
        const auto lines = s_phone->lines();
        return static_cast<std::size_t>(
            std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("mic-sent"); }));
    }

    /// The settings page's "Camera & audio" section, by the rails' places (as the settings suite measures them).
    static void open_camera_audio() {
        const auto box = s_display->geometry(s_main);
        const double squeeze = std::max(0, 628 - box.height);
        const double top_gap = 31 - std::min(19.0, squeeze);
        const double spacing = std::max(0.0, 6 - std::max(0.0, squeeze - 19) / 7);
        const double first_top = 7 + 38 + top_gap;
        const double step = 56 + spacing;
        const auto pages = count(qml_log(), "page shown: settings");
        ASSERT_EQ(s_display->click_at(box.x + 40, box.y + static_cast<int>(first_top + 7 * step) + 17), 0);
        ASSERT_TRUE(eventually([&] { return count(qml_log(), "page shown: settings") > pages; })) << qml_log();
        const auto shown = count(qml_log(), "settings section shown: camera_audio");
        // The fourth entry of the page's category rail.
        ASSERT_EQ(s_display->click_at(box.x + 80 + 22 + 116, box.y + 52 + 22 + 3 * 46 + 21), 0);
        ASSERT_TRUE(eventually([&] { return count(qml_log(), "settings section shown: camera_audio") > shown; }))
            << qml_log();
    }

    static bool has_sink_input(const std::string& name) {
        return s_sound->run("pactl list sink-inputs").find(name) != std::string::npos;
    }

    static inline int s_records = 0;
};

TEST_F(SoundOnDisplay, TheHomeSwitchPlaysThePhonesSoundHereUntilItIsTurnedOff) {
    ASSERT_TRUE(s_reader->press("page tab", "^Home$")) << log();
    const auto logged = [](const std::string& part) { return count(log(), part); };
    const auto playing = logged("phone sound state=playing");
    const auto off = logged("phone sound state=off");
    ASSERT_TRUE(s_reader->press("check box", "^Phone sound on this PC$", 30)) << qml_log() << log();
    // A session for the sound alone, which the phone answers with its sound.
    const auto asked = s_phone->await("recv", "mirror.start");
    ASSERT_TRUE(asked) << s_phone->transcript() << log();
    EXPECT_NE(asked->find(R"("sound_only":true)"), std::string::npos) << *asked;
    EXPECT_NE(asked->find(R"("audio":true)"), std::string::npos) << *asked;
    ASSERT_TRUE(s_phone->send("mirror-tone 440 4"));
    ASSERT_TRUE(eventually([&] { return logged("phone sound state=playing") > playing; })) << log();
    ASSERT_TRUE(eventually([] { return has_sink_input("Vellumtide phone sound"); })) << s_sound->run("pactl list sink-inputs");
    EXPECT_NEAR(test::tone_hz(record("speakers.monitor", 1.0), 48000), 440, 5) << log();
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "home-phone-sound"));
    // Off: the phone is asked to stop, and this PC's output lets go at once.
    ASSERT_TRUE(s_reader->press("check box", "^Phone sound on this PC$", 20)) << log();
    EXPECT_TRUE(s_phone->await("recv", "mirror.stop")) << s_phone->transcript();
    EXPECT_TRUE(eventually([&] { return logged("phone sound state=off") > off; })) << log();
    EXPECT_TRUE(eventually([] { return !has_sink_input("Vellumtide phone sound"); }))
        << s_sound->run("pactl list sink-inputs");
    // One column at the minimum size: the page scrolled down to the card.
    ASSERT_TRUE(s_display->resize_drawn(s_main, 880, 600, s_program->data() / "logs" / "qml.log"));
    const auto box = s_display->geometry(s_main);
    ASSERT_EQ(s_display->click_at(box.x + 480, box.y + 400, 5), 0);
    ASSERT_EQ(s_display->xdotool({"click", "--repeat", "12", "5"}), 0);
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "home-phone-sound-min"));
    ASSERT_TRUE(s_display->resize_drawn(s_main, 1120, 740, s_program->data() / "logs" / "qml.log"));
}

TEST_F(SoundOnDisplay, ThePhonesMicrophoneIsASourceOtherProgramsRecord) {
    // The first format makes the virtual microphone; then a recording of it hears the phone's 440 Hz.
    const auto first_before = tones_ended();
    ASSERT_TRUE(s_phone->command("mic-tone 440 0.5")) << s_phone->transcript();
    ASSERT_TRUE(eventually([] {
        return s_sound->run("pactl list short sources").find("vellumtide_phone_mic_source") != std::string::npos;
    })) << s_sound->run("pactl list short sources") << log();
    EXPECT_TRUE(eventually([] { return log().find("phone microphone phase=live") != std::string::npos; })) << log();
    // The short tone is over before the long one starts.
    ASSERT_TRUE(eventually([&] { return tones_ended() > first_before; })) << s_phone->transcript();
    auto recording = std::async(std::launch::async, [] { return record("vellumtide_phone_mic_source", 1.5); });
    // The phase the log gave last.
    const auto phase = [] {
        const auto text = log();
        const auto at = text.rfind("phone microphone phase=");
        if (at == std::string::npos) return std::string();
        const auto from = at + std::string_view("phone microphone phase=").size();
        return text.substr(from, text.find_first_of(" \n", from) - from);
    };
    // Whether a deck state offers the phone the virtual microphone as an output.
    const auto offered = [](const std::string& line) {
        return line.find("\"vellumtide_phone_mic\"") != std::string::npos &&
               line.find("\"Phone virtual microphone\"") != std::string::npos;
    };
    const auto newest_deck = [] {
        const auto lines = s_phone->lines();
        for (auto l = lines.rbegin(); l != lines.rend(); ++l)
            if (l->starts_with("recv deck.state ")) return *l;
        return std::string();
    };
    const auto sent_before = tones_ended();
    // It plays beside the phone's script, so what follows is read while the tone still plays.
    ASSERT_TRUE(s_phone->command("mic-tone 440 4")) << s_phone->transcript();
    // While the phone's microphone plays into it, the virtual microphone is no output the phone's deck offers.
    EXPECT_TRUE(eventually([&] {
        const auto deck = newest_deck();
        return phase() == "live" && !deck.empty() && !offered(deck);
    })) << newest_deck() << log();
    EXPECT_EQ(tones_ended(), sent_before) << "the tone ended before the deck was read";
    const auto heard = recording.get();
    // Once heard, the tone ends: the rest of it would only be waited out.
    EXPECT_TRUE(s_phone->command("end-tones")) << s_phone->transcript();
    EXPECT_TRUE(eventually([&] { return tones_ended() > sent_before; })) << s_phone->transcript();
    EXPECT_NEAR(test::tone_hz(heard, 48000), 440, 5) << heard.size() << " samples\n" << log();
    // The stream's end takes the phase off again; the virtual microphone stays this program's own, no output a
    // phone is offered: nor in the deck state the next change of the output's level brings.
    EXPECT_TRUE(eventually([&] { return phase() == "off"; })) << log();
    ASSERT_TRUE(s_sound->run("pactl list short sinks").find("vellumtide_phone_mic") != std::string::npos);
    const auto off_lines = s_phone->lines().size();
    (void)s_sound->run("pactl set-sink-volume @DEFAULT_SINK@ 37%");
    std::string deck;
    EXPECT_TRUE(eventually([&] {
        const auto lines = s_phone->lines();
        for (std::size_t i = std::min(off_lines, lines.size()); i < lines.size(); ++i)
            if (lines[i].starts_with("recv deck.state ") && lines[i].find("\"volume\":37") != std::string::npos)
                deck = lines[i];
        return !deck.empty();
    })) << s_phone->transcript();
    EXPECT_FALSE(offered(deck)) << deck;
    EXPECT_EQ(std::ranges::count_if(s_phone->lines(), offered), 0) << s_phone->transcript();
}

TEST_F(SoundOnDisplay, TheMicrophoneRowAsksThePhoneAndFollowsTheFeed) {
    ASSERT_NO_FATAL_FAILURE(open_camera_audio());
    ASSERT_TRUE(s_reader->find("push button", "^Start$", 20).has_value()) << qml_log();
    EXPECT_TRUE(s_reader->find("slider", "Microphone volume", 20).has_value());
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "settings-phone-mic"));
    ASSERT_TRUE(s_reader->press("push button", "^Start$")) << log();
    ASSERT_TRUE(s_phone->await("recv", "mic.start")) << s_phone->transcript() << log();
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "settings-phone-mic-asking"));
    // The phone's user taps Start there: its microphone arrives and the row offers to stop it.
    ASSERT_TRUE(s_phone->send("mic-tone 440 3"));
    ASSERT_TRUE(s_reader->find("push button", "^Stop$", 30).has_value()) << log();
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "settings-phone-mic-live"));
    ASSERT_TRUE(s_display->resize_drawn(s_main, 880, 600, s_program->data() / "logs" / "qml.log"));
    ASSERT_TRUE(s_reader->find("push button", "^Stop$", 30).has_value()) << log();
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "settings-phone-mic-min"));
    ASSERT_TRUE(s_reader->press("push button", "^Stop$")) << log();
    ASSERT_TRUE(s_phone->await("recv", "mic.stop")) << s_phone->transcript() << log();
    EXPECT_TRUE(s_reader->find("push button", "^Start$", 30).has_value()) << log();
    // The phone's sending ends (cut short by the PC, or done) before the next case sends more.
    EXPECT_TRUE(eventually([] {
        const auto lines = s_phone->lines();
        return std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("mic-sent"); }) >= 3;
    })) << s_phone->transcript();
}

TEST_F(SoundOnDisplay, TheLoudnessSliderStopsAtItsBoundsIsSavedAndScalesThePhonesMicrophone) {
    // From the home page at the normal size, whatever the case before left showing.
    ASSERT_TRUE(s_display->resize_drawn(s_main, 1120, 740, s_program->data() / "logs" / "qml.log"));
    ASSERT_TRUE(s_reader->press("page tab", "^Home$")) << log();
    ASSERT_NO_FATAL_FAILURE(open_camera_audio());
    const auto slider = s_reader->find("slider", "^Microphone volume$", 20);
    ASSERT_TRUE(slider) << qml_log();
    const auto settings = [] { return read_all(s_program->data() / "desktop-settings.json"); };
    const auto sent = [] {
        const auto lines = s_phone->lines();
        return std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("mic-sent"); });
    };
    // The loudness (root mean square) of what the virtual microphone hears of the phone's 440 Hz tone (its
    // samples peak at 10000, about 7070 as a root mean square) now.
    const auto heard = [&] {
        const auto before = sent();
        auto recording = std::async(std::launch::async, [] { return record("vellumtide_phone_mic_source", 1.5); });
        EXPECT_TRUE(s_phone->command("mic-tone 440 3")) << s_phone->transcript();
        const auto samples = recording.get();
        EXPECT_TRUE(s_phone->command("end-tones")) << s_phone->transcript();
        EXPECT_TRUE(eventually([&] { return sent() > before; })) << s_phone->transcript();
        // Half a second from 0.1 s after the tone begins; none (0) when the recording holds less.
        const auto begins = std::ranges::find_if(samples, [](std::int16_t v) { return std::abs(static_cast<int>(v)) > 500; });
        const auto from = static_cast<std::size_t>(begins - samples.begin()) + 4800;
        if (from + 24000 > samples.size()) return 0.0;
        double sum = 0;
        for (std::size_t i = from; i < from + 24000; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        return std::sqrt(sum / 24000);
    };
    // The file's 1000 % took effect at start as the top of the range: four times the phone's level, softened near
    // full scale.
    const auto loud = heard();
    EXPECT_GT(loud, 2.5 * 7070) << log();
    // Its far left is the bottom of the range, saved and applied to the phone's sound at once.
    ASSERT_EQ(s_display->click_at(slider->x + 1, slider->centre_y()), 0);
    EXPECT_TRUE(eventually([&] { return std::regex_search(settings(), std::regex(R"("phoneMicGain"\s*:\s*50\b)")); }))
        << settings();
    // An eighth of the gain: far below the loud one, though still clearly heard.
    const auto quiet = heard();
    EXPECT_LT(quiet * 4, loud) << quiet << " against " << loud;
    EXPECT_GT(quiet, 0.3 * 7070) << log();
    // The keys carry it to the top and no further.
    ASSERT_EQ(s_display->xdotool({"key", "End", "Right", "Up"}), 0);
    EXPECT_TRUE(eventually([&] { return std::regex_search(settings(), std::regex(R"("phoneMicGain"\s*:\s*400\b)")); }))
        << settings();
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "settings-phone-mic-loudness"));
}

TEST_F(SoundOnDisplay, TheMicrophonesOutputIsChosenInTheWindowAndTheFeedPlaysThere) {
    const auto qml = s_program->data() / "logs" / "qml.log";
    ASSERT_TRUE(s_display->resize_drawn(s_main, 1120, 740, qml));
    ASSERT_TRUE(s_reader->press("page tab", "^Home$")) << log();
    // A short feed first: the virtual microphone is one of the outputs from then on.
    const auto short_feeds = tones_ended();
    ASSERT_TRUE(s_phone->command("mic-tone 440 0.3")) << s_phone->transcript();
    ASSERT_TRUE(eventually([&] { return tones_ended() > short_feeds; })) << s_phone->transcript();
    ASSERT_TRUE(eventually([] {
        return s_sound->run("pactl list short sinks").find("vellumtide_phone_mic") != std::string::npos;
    })) << s_sound->run("pactl list short sinks") << log();
    ASSERT_NO_FATAL_FAILURE(open_camera_audio());
    const auto settings = [] { return read_all(s_program->data() / "desktop-settings.json"); };
    // The row's Output button opens the sheet of this PC's outputs (which only it lists as buttons).
    const auto open_sheet = [] {
        const auto button = s_reader->find("push button", "^Output$", 20);
        ASSERT_TRUE(button) << qml_log();
        ASSERT_EQ(s_display->click_at(button->centre_x(), button->centre_y()), 0);
        ASSERT_TRUE(s_reader->find("push button", "^Speakers$", 20).has_value()) << qml_log();
    };
    ASSERT_NO_FATAL_FAILURE(open_sheet());
    EXPECT_TRUE(s_reader->find("push button", "^Phone virtual microphone$", 5).has_value()) << qml_log();
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "settings-phone-mic-output"));
    // At the minimum size every choice stays inside the window.
    ASSERT_TRUE(s_display->resize_drawn(s_main, 880, 600, qml));
    const auto box = s_display->geometry(s_main);
    for (const auto* name : {"^Speakers$", "^Phone virtual microphone$", "^Close$"}) {
        const auto found = s_reader->find("push button", name, 10);
        EXPECT_TRUE(found && box.contains(*found)) << name;
    }
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(box), "settings-phone-mic-output-min"));
    ASSERT_TRUE(s_display->resize_drawn(s_main, 1120, 740, qml));
    // A click on the speakers chooses them, saves the choice and closes the sheet.
    const auto speakers = s_reader->find("push button", "^Speakers$", 20);
    ASSERT_TRUE(speakers) << qml_log();
    ASSERT_EQ(s_display->click_at(speakers->centre_x(), speakers->centre_y()), 0);
    EXPECT_TRUE(eventually([&] { return std::regex_search(settings(), std::regex(R"("phoneMicOutput"\s*:\s*"speakers")")); }))
        << settings();
    EXPECT_TRUE(eventually([] { return s_reader->absent("push button", "^Speakers$"); })) << qml_log();
    // The phone's microphone now sounds on the speakers.
    const auto sent = [] {
        const auto lines = s_phone->lines();
        return std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("mic-sent"); });
    };
    const auto sent_before = sent();
    auto recording = std::async(std::launch::async, [] { return record("speakers.monitor", 1.0); });
    ASSERT_TRUE(s_phone->command("mic-tone 440 3")) << s_phone->transcript();
    const auto heard = recording.get();
    EXPECT_TRUE(s_phone->command("end-tones")) << s_phone->transcript();
    EXPECT_NEAR(test::tone_hz(heard, 48000), 440, 5) << heard.size() << " samples\n" << log();
    // And back into the virtual microphone, as the cases after this one expect.
    ASSERT_NO_FATAL_FAILURE(open_sheet());
    const auto cable = s_reader->find("push button", "^Phone virtual microphone$", 20);
    ASSERT_TRUE(cable) << qml_log();
    ASSERT_EQ(s_display->click_at(cable->centre_x(), cable->centre_y()), 0);
    EXPECT_TRUE(eventually([&] {
        return std::regex_search(settings(), std::regex(R"("phoneMicOutput"\s*:\s*"vellumtide_phone_mic")"));
    })) << settings();
    EXPECT_TRUE(eventually([] { return s_reader->absent("push button", "^Speakers$"); })) << qml_log();
    // The phone's sending ends before the next case sends more.
    EXPECT_TRUE(eventually([&] { return sent() > sent_before; })) << s_phone->transcript();
}

TEST_F(SoundOnDisplay, AMicrophoneFormatThisPcCantPlayIsRefused) {
    const auto count = [] {
        std::size_t n = 0;
        const auto text = log();
        for (auto at = text.find("microphone format this PC can't play"); at != std::string::npos;
             at = text.find("microphone format this PC can't play", at + 1))
            ++n;
        return n;
    };
    const auto before = count();
    // One after another, each stream over before the next.
    for (const auto* tone : {"mic-tone 440 0.2 48000 mp3", "mic-tone 440 0.2 500000", "mic-tone 440 0.2 4000"}) {
        const auto ended = tones_ended();
        ASSERT_TRUE(s_phone->command(tone)) << s_phone->transcript();
        ASSERT_TRUE(eventually([&] { return tones_ended() > ended; })) << s_phone->transcript();
    }
    EXPECT_TRUE(eventually([&] { return count() >= before + 3; })) << log();
    EXPECT_FALSE(has_sink_input("Vellumtide phone microphone"));
}

TEST_F(SoundOnDisplay, ThisPcsSoundReachesThePhoneThatAskedForIt) {
    // The deck state the phone is sent lists the phone as an output exactly while this PC's sound goes to it.
    const auto deck_lists_phone = [](bool listed, std::size_t after) {
        return eventually([&] {
            const auto lines = s_phone->lines();
            for (std::size_t i = after; i < lines.size(); ++i) {
                if (!lines[i].starts_with("recv deck.state ")) continue;
                const bool has = lines[i].find("\"vellumtide:phone_speaker\"") != std::string::npos &&
                                 lines[i].find("\"Phone speaker (Vellumtide)\"") != std::string::npos;
                if (has == listed) return true;
            }
            return false;
        });
    };
    const auto before = s_phone->lines().size();
    ASSERT_TRUE(s_phone->command(R"(request pc.audio.set {"volume":201,"muted":true})")) << s_phone->transcript();
    ASSERT_TRUE(s_phone->await("recv", "ok re=")) << s_phone->transcript();
    // A start of the stream carries no mute: the speakers stay as they were.
    EXPECT_NE(s_sound->run("pactl get-sink-mute @DEFAULT_SINK@").find("no"), std::string::npos);
    // Played until the phone has heard it, then ended rather than waited out; the cases after this one listen to
    // the speakers.
    const auto tone = tone_file(1000, 20);
    std::string player = s_sound->run("paplay --raw --rate=48000 --channels=1 --format=s16le " + tone.string() +
                                      " >/dev/null 2>&1 & echo $!");
    player.erase(std::remove(player.begin(), player.end(), '\n'), player.end());
    ASSERT_TRUE(std::regex_match(player, std::regex("[0-9]+"))) << player;
    // Ended on every way out of the case, a failed assertion's too.
    struct Player {
        std::string pid;
        void end() {
            if (!pid.empty()) (void)s_sound->run("kill " + pid + "; tail -s 0.02 --pid=" + pid + " -f /dev/null");
            pid.clear();
        }
        ~Player() { end(); }
    } playing{player};
    const auto heard = s_phone->await("pc-audio", "hz=", std::chrono::seconds(30));
    ASSERT_TRUE(heard) << s_phone->transcript() << log();
    // The first half second may start with the silence before the tone; the next is the tone alone.
    const auto next = s_phone->await("pc-audio", "hz=", std::chrono::seconds(30));
    ASSERT_TRUE(next) << s_phone->transcript();
    EXPECT_NEAR(static_cast<double>(field(*next, "hz").value_or(0)), 1000, 10) << *next;
    EXPECT_EQ(field(*next, "rate"), 48000);
    EXPECT_EQ(field(*next, "channels"), 2);
    playing.end();
    // The phone's request is the user's switch too.
    EXPECT_TRUE(std::regex_search(read_all(s_program->data() / "desktop-settings.json"),
                                  std::regex(R"("streamPcAudioToPhone"\s*:\s*true)")))
        << read_all(s_program->data() / "desktop-settings.json");
    EXPECT_TRUE(deck_lists_phone(true, before)) << s_phone->transcript();
    const auto streaming = s_phone->lines().size();
    ASSERT_TRUE(s_phone->command(R"(request pc.audio.set {"volume":200})")) << s_phone->transcript();
    ASSERT_TRUE(s_phone->await("recv", "ok re=")) << s_phone->transcript();
    EXPECT_TRUE(deck_lists_phone(false, streaming)) << s_phone->transcript();
    EXPECT_TRUE(eventually([] { return !has_sink_input("Vellumtide PC audio") && 
                                       s_sound->run("pactl list source-outputs").find("Vellumtide PC audio") == std::string::npos; }))
        << s_sound->run("pactl list source-outputs");
}

TEST_F(SoundOnDisplay, APhonesRingPlaysOnTheOutputAndStops) {
    ASSERT_TRUE(s_phone->command(R"(request device.ring {"on":true})")) << s_phone->transcript();
    ASSERT_TRUE(s_phone->await("recv", "ok re=")) << s_phone->transcript();
    ASSERT_TRUE(eventually([] { return has_sink_input("Vellumtide ringing"); })) << s_sound->run("pactl list sink-inputs");
    EXPECT_NEAR(test::tone_hz(record("speakers.monitor", 0.7), 48000), 880, 10);
    // The window says which phone rings it.
    EXPECT_TRUE(s_reader->find("label|static", "^.+ is ringing this PC$", 30).has_value()) << qml_log() << log();
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_display->await_window("Vellumtide"))),
                                     "sound-ringing"));
    ASSERT_TRUE(s_phone->command(R"(request device.ring {"on":false})")) << s_phone->transcript();
    ASSERT_TRUE(s_phone->await("recv", "ok re=")) << s_phone->transcript();
    EXPECT_TRUE(eventually([] { return !has_sink_input("Vellumtide ringing"); })) << s_sound->run("pactl list sink-inputs");
    EXPECT_TRUE(eventually([] { return s_reader->absent("label|static", "is ringing this PC$"); })) << qml_log();

    // Muted speakers sound for the ring and are muted again after it.
    const auto muted = [] { return s_sound->run("pactl get-sink-mute @DEFAULT_SINK@").find("yes") != std::string::npos; };
    (void)s_sound->run("pactl set-sink-mute @DEFAULT_SINK@ 1");
    ASSERT_TRUE(muted());
    const auto rings = count(log(), "ringing this PC output=");
    ASSERT_TRUE(s_phone->command(R"(request device.ring {"on":true})")) << s_phone->transcript();
    ASSERT_TRUE(s_phone->await("recv", "ok re=")) << s_phone->transcript();
    ASSERT_TRUE(eventually([] { return has_sink_input("Vellumtide ringing"); })) << s_sound->run("pactl list sink-inputs");
    // The ring's stream is opened first and the speakers unmuted before its first sound, which the log says.
    ASSERT_TRUE(eventually([&] { return count(log(), "ringing this PC output=") > rings; })) << log();
    EXPECT_FALSE(muted());
    EXPECT_NEAR(test::tone_hz(record("speakers.monitor", 0.7), 48000), 880, 10);
    // Stopped from this PC this time: the window's button.
    ASSERT_TRUE(s_reader->press("push button", "^Stop ringing$", 30)) << qml_log() << log();
    EXPECT_TRUE(eventually([] { return !has_sink_input("Vellumtide ringing"); })) << s_sound->run("pactl list sink-inputs");
    EXPECT_TRUE(eventually([] { return s_reader->absent("label|static", "is ringing this PC$"); })) << qml_log();
    EXPECT_TRUE(eventually(muted)) << log();
    (void)s_sound->run("pactl set-sink-mute @DEFAULT_SINK@ 0");
}

TEST_F(SoundOnDisplay, ThePhonesVolumeAndMuteRequestsChangeTheOutput) {
    ASSERT_TRUE(s_phone->command(R"(request pc.audio.set {"volume":35})")) << s_phone->transcript();
    ASSERT_TRUE(s_phone->await("recv", "ok re=")) << s_phone->transcript();
    EXPECT_NE(s_sound->run("pactl get-sink-volume @DEFAULT_SINK@").find("35%"), std::string::npos)
        << s_sound->run("pactl get-sink-volume @DEFAULT_SINK@");
    ASSERT_TRUE(s_phone->command(R"(request pc.audio.set {"muted":true})")) << s_phone->transcript();
    ASSERT_TRUE(s_phone->await("recv", "ok re=")) << s_phone->transcript();
    EXPECT_NE(s_sound->run("pactl get-sink-mute @DEFAULT_SINK@").find("yes"), std::string::npos);
    // The deck page's sound line and its speaker tiles follow the output, and the microphone line its source.
    ASSERT_TRUE(s_display->resize_drawn(s_main, 1120, 740, s_program->data() / "logs" / "qml.log"));
    ASSERT_TRUE(s_reader->press("page tab", "^Deck$")) << log();
    EXPECT_TRUE(s_reader->find("label", "^Speaker muted \\(35%\\)$", 20).has_value()) << qml_log();
    EXPECT_TRUE(s_reader->find("label", "^Muted . 35%$", 20).has_value()) << qml_log();
    EXPECT_TRUE(s_reader->find("label", "^Media paused$", 20).has_value()) << qml_log();
    EXPECT_TRUE(s_reader->find("label", "^Mic live$", 20).has_value()) << s_sound->run("pactl list short sources");
    (void)s_sound->run("pactl set-source-mute @DEFAULT_SOURCE@ 1");
    EXPECT_TRUE(s_reader->find("label", "^Mic muted$", 20).has_value()) << s_sound->run("pactl list short sources");
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "deck-sound-muted"));
    (void)s_sound->run("pactl set-source-mute @DEFAULT_SOURCE@ 0");
    ASSERT_TRUE(s_phone->command(R"(request pc.audio.set {"volume":80,"muted":false})")) << s_phone->transcript();
    ASSERT_TRUE(s_phone->await("recv", "ok re=")) << s_phone->transcript();
    EXPECT_NE(s_sound->run("pactl get-sink-mute @DEFAULT_SINK@").find("no"), std::string::npos);
    EXPECT_NE(s_sound->run("pactl get-sink-volume @DEFAULT_SINK@").find("80%"), std::string::npos);
    EXPECT_TRUE(s_reader->find("label", "^Speaker 80%$", 20).has_value()) << qml_log();
    EXPECT_TRUE(s_reader->find("label", "^Mic live$", 20).has_value());
    ASSERT_TRUE(s_display->resize_drawn(s_main, 880, 600, s_program->data() / "logs" / "qml.log"));
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "deck-sound-min"));
    ASSERT_TRUE(s_display->resize_drawn(s_main, 1120, 740, s_program->data() / "logs" / "qml.log"));
    // A volume the request can't carry is refused and changes nothing.
    ASSERT_TRUE(s_phone->command(R"(request pc.audio.set {"volume":150})")) << s_phone->transcript();
    ASSERT_TRUE(s_phone->await("recv", "error re=")) << s_phone->transcript();
    EXPECT_NE(s_sound->run("pactl get-sink-volume @DEFAULT_SINK@").find("80%"), std::string::npos);
}


// A sound server that takes connections and never answers: each of the program's connections to it waits out its
// limit, made 20 s here so that a window waiting for one could not pass for a busy machine. Nothing the window does
// may wait for one: each step must be done well inside a connection's limit.
class SoundServerThatNeverAnswers : public SoundSuite {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        s_silent = std::make_unique<SilentSoundServer>(s_dir->path() / "sound");
        ASSERT_TRUE(s_silent->started());
        std::vector<std::pair<std::string, std::string>> env;
        ASSERT_NO_FATAL_FAILURE(open_screen(env));
        for (auto& e : s_silent->client_env()) env.push_back(std::move(e));
        env.emplace_back("VELLUMTIDE_SOUND_SERVER_LIMIT_MS", std::to_string(silent_limit.count()));
        ASSERT_NO_FATAL_FAILURE(start(env, R"({"walkthroughCompleted": true})"));
        ASSERT_NO_FATAL_FAILURE(dial("device.ring mic.stream"));
    }

    static constexpr std::chrono::milliseconds silent_limit{20'000};
    /// Half a connection's limit: what a step that waits for no connection is done within, however busy the machine.
    static constexpr std::chrono::milliseconds well_inside{silent_limit / 2};
};

TEST_F(SoundServerThatNeverAnswers, TheMicrophoneRowShowsAndAnswersWhileTheServerHangs) {
    ASSERT_TRUE(s_program && s_program->running()) << log();
    // The program is talking to the server (its deck reading), and keeps waiting on it.
    ASSERT_TRUE(eventually([] { return s_silent->accepted() > 0; })) << log();
    // Each step a person takes answers before one of the server's connections could have given up: a window
    // waiting for the server would show each step only after its connection's limit.
    const auto within_a_connection = [](auto&& step) {
        const auto began = std::chrono::steady_clock::now();
        const bool done = step();
        return done && std::chrono::steady_clock::now() - began < well_inside;
    };
    EXPECT_TRUE(within_a_connection([] { return s_reader->press("page tab", "^Settings$", 10); })) << qml_log() << log();
    EXPECT_TRUE(within_a_connection([] { return s_reader->press("page tab", "^Camera & Audio$", 10); }))
        << qml_log();
    EXPECT_TRUE(within_a_connection([] { return s_reader->find("push button", "^Start$", 10).has_value(); })) << qml_log();
    EXPECT_TRUE(within_a_connection([] { return s_reader->find("slider", "^Microphone volume$", 10).has_value(); }));
    EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), "settings-phone-mic-silent-server"));
}

TEST_F(SoundServerThatNeverAnswers, StoppingARingThatWaitsForTheServerLeavesTheWindowAnswering) {
    ASSERT_TRUE(s_program && s_program->running()) << log();
    // The ring's thread waits for the server from the phone's request on, for as long as a connection's limit.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(s_phone->command(R"(request device.ring {"on":true})")) << s_phone->transcript();
    ASSERT_TRUE(s_phone->await("recv", "ok re=")) << s_phone->transcript();
    ASSERT_TRUE(s_reader->press("push button", "^Stop ringing$", 10)) << qml_log() << log();
    // The window takes the sheet down while the ring's thread still waits: it did not wait for the thread.
    EXPECT_TRUE(eventually([] { return s_reader->absent("label|static", "is ringing this PC$"); })) << qml_log();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, well_inside) << log();
}

TEST_F(SoundServerThatNeverAnswers, APhonesMicrophoneStreamEndsWithoutWaitingForTheServer) {
    ASSERT_TRUE(s_program && s_program->running()) << log();
    const auto offs = [] {
        const auto text = log();
        std::size_t n = 0;
        for (auto at = text.find("phone microphone phase=off"); at != std::string::npos;
             at = text.find("phone microphone phase=off", at + 1))
            ++n;
        return n;
    };
    const auto before = offs();
    // Half a second of the phone's microphone: making the virtual microphone and opening its playback each wait
    // out a connection's limit, which the stream's own handling does not wait for.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(s_phone->command("mic-tone 440 0.5")) << s_phone->transcript();
    ASSERT_TRUE(eventually([&] { return offs() > before; })) << log();
    EXPECT_LT(std::chrono::steady_clock::now() - began, well_inside) << log();
}

// No sound server when the program starts: the microphone row says so and offers nothing to pick; a server
// that starts later is reached as its socket appears, and one that goes away is missed at once.
class SoundServerThatComesAndGoes : public SoundSuite {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        std::vector<std::pair<std::string, std::string>> env;
        ASSERT_NO_FATAL_FAILURE(open_screen(env));
        // Where the server the test starts later will listen: none of its folders exist yet.
        env.emplace_back("PULSE_SERVER", "unix:" + (sound_folder() / "runtime" / "native").string());
        env.emplace_back("PULSE_RUNTIME_PATH", (sound_folder() / "client").string());
        ASSERT_NO_FATAL_FAILURE(start(env, R"({"walkthroughCompleted": true})", false));
    }
    [[nodiscard]] static fs::path sound_folder() { return s_dir->path() / "sound"; }
    static void save(const char* name) {
        EXPECT_TRUE(PrivateDisplay::save(s_display->settled_capture(s_display->geometry(s_main)), name));
    }
    /// The row as it is without a server: the sentence, and neither the output picker nor the loudness.
    static void expect_no_server() {
        EXPECT_TRUE(s_reader->find("label|static", "^No sound server is running on this PC.*", 20).has_value())
            << qml_log() << log();
        EXPECT_TRUE(eventually([] { return s_reader->absent("push button", "^Output$"); })) << qml_log();
        EXPECT_TRUE(s_reader->absent("push button", "^Start$"));
        EXPECT_TRUE(s_reader->absent("slider", "^Microphone volume$"));
    }

};

TEST_F(SoundServerThatComesAndGoes, TheMicrophoneRowFollowsWhetherAServerRuns) {
    ASSERT_TRUE(s_program && s_program->running()) << log();
    const auto qml = s_program->data() / "logs" / "qml.log";
    ASSERT_TRUE(s_display->resize_drawn(s_main, 1120, 740, qml));
    ASSERT_TRUE(s_reader->press("page tab", "^Settings$", 20)) << qml_log() << log();
    ASSERT_TRUE(s_reader->press("page tab", "^Camera & Audio$", 20)) << qml_log();
    ASSERT_NO_FATAL_FAILURE(expect_no_server());
    save("settings-phone-mic-no-server");
    ASSERT_TRUE(s_display->resize_drawn(s_main, 880, 600, qml));
    const auto sentence = s_reader->find("label|static", "^No sound server is running on this PC.*", 20);
    ASSERT_TRUE(sentence) << qml_log();
    EXPECT_TRUE(s_display->geometry(s_main).contains(*sentence));
    save("settings-phone-mic-no-server-min");
    ASSERT_TRUE(s_display->resize_drawn(s_main, 1120, 740, qml));

    // A server starts: the row offers its outputs again, with nothing done in the window.
    s_sound = std::make_unique<SoundServer>(sound_folder());
    ASSERT_TRUE(s_sound->started()) << s_sound->log();
    const auto output = s_reader->find("push button", "^Output$", 30);
    ASSERT_TRUE(output) << qml_log() << log();
    EXPECT_TRUE(s_reader->find("slider", "^Microphone volume$", 10).has_value());
    EXPECT_TRUE(s_reader->absent("label|static", "^No sound server is running on this PC.*"));
    // Pressed as a screen reader does: the button has only just shown, and its row may not have laid it out
    // yet, so a click at the place first read can miss it. The click itself is the server suite's case.
    ASSERT_TRUE(s_reader->press("push button", "^Output$", 10)) << qml_log();
    EXPECT_TRUE(s_reader->find("push button", "^Speakers$", 20).has_value()) << qml_log() << log();
    save("settings-phone-mic-server-started");

    // It goes away with the sheet open: the sheet closes and the row says so again.
    s_sound.reset();
    EXPECT_TRUE(eventually([] { return s_reader->absent("push button", "^Speakers$"); })) << qml_log();
    ASSERT_NO_FATAL_FAILURE(expect_no_server());
    ASSERT_TRUE(s_display->resize_drawn(s_main, 880, 600, qml));
    save("settings-phone-mic-server-gone-min");
    ASSERT_TRUE(s_display->resize_drawn(s_main, 1120, 740, qml));
}

}  // namespace
}  // namespace vellumtide::desktop
