// A mirror window's sound, recording and screenshot in the real program on a private X server and a private
// sound server, with the scripted phone sharing its screen (x264) and sending its sound (a 440 Hz sine): the
// sound comes out of this PC's output, the window's Record button gives an MP4 that ffprobe reads as one H.264
// and one AAC stream of about the recorded time, its screenshot button a PNG of the phone's picture, and keeping
// the sound on the phone tells the phone and stops it here. A voice recording the phone sends is saved in the
// recordings folder in the format the settings name. One program start serves every case, in order.

#include "vellumtide/core/identity/identity.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include <gtest/gtest.h>

#include "audio/sound_server.hpp"
#include "paired_program.hpp"
#include "program.hpp"
#include "screen_reader.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <QImage>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using test::PrivateDisplay;
using test::SoundServer;
using test_support::PhoneProcess;

constexpr int phone_width = 360;
constexpr int phone_height = 640;

struct Shared {
    TempDir dir;
    std::unique_ptr<SoundServer> sound;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<test::ScreenReader> reader;
    std::unique_ptr<PairedProgram> program;
    std::unique_ptr<PhoneProcess> phone;
    std::string pc;
    Window mirror = 0;
    int records = 0;
};

Shared* s = nullptr;

std::string log() {
    return read_all(s->program->data() / "logs" / "vellumtide.log") + read_all(s->program->data() / "logs" / "qml.log") +
           s->program->program().err();
}

fs::path recordings_folder() { return s->dir.path() / "Recordings"; }

fs::path saved_folder() { return s->dir.path() / "home" / "Downloads" / "Vellumtide"; }

/// The saved files whose names start with `prefix`.
std::vector<fs::path> saved(const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(saved_folder(), ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path());
    return out;
}

Window mirror_window_now() {
    for (const auto& top : s->display->top_levels())
        if (top.title != "Vellumtide" && top.title.starts_with("Scripted Phone") && top.title.ends_with(" Vellumtide"))
            return top.window;
    return 0;
}

/// `seconds` of mono 48 kHz samples of this PC's output, as `parec` records its monitor.
std::vector<std::int16_t> record_output(double seconds) {
    const auto file = s->dir.path() / ("output-" + std::to_string(++s->records) + ".raw");
    const auto wanted = static_cast<long>(seconds * 48000) * 2;
    (void)s->sound->run("timeout 20 sh -c 'parec --latency-msec=20 -d speakers.monitor --format=s16le --rate=48000 "
                        "--channels=1 | head -c " +
                        std::to_string(wanted) + "' > " + file.string());
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

/// The amplitude of the samples' `hz` component (a 48 kHz recording): the phone's tone plays at 10000.
double amplitude_at(const std::vector<std::int16_t>& samples, double hz) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(n) / 48000;
        re += samples[n] * std::cos(w);
        im -= samples[n] * std::sin(w);
    }
    return samples.empty() ? 0 : 2 * std::hypot(re, im) / static_cast<double>(samples.size());
}

/// The output of a fixed command of the test (a file tool, not a sound one: the sound server may be gone).
std::string shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

std::string ffprobe(const fs::path& file) {
    return shell("ffprobe -v error -show_entries stream=codec_type,codec_name,duration -of csv=p=0 '" + file.string() + "'");
}

/// The duration of the stream of `kind` ("h264,video"), -1 without one.
double seconds_of(const std::string& probed, const std::string& kind) {
    std::istringstream lines(probed);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(kind + ",", 0) == 0) return std::stod(line.substr(line.rfind(',') + 1));
    return -1;
}

std::size_t lines_starting(const std::string& probed, const std::string& kind) {
    std::istringstream lines(probed);
    std::string line;
    std::size_t n = 0;
    while (std::getline(lines, line)) n += line.rfind(kind, 0) == 0 ? 1 : 0;
    return n;
}

/// The body of the last message of `type` the phone got.
std::string last_body(const std::string& type) {
    std::string body;
    const std::string head = "recv " + type + " ";
    for (const auto& line : s->phone->lines())
        if (line.rfind(head, 0) == 0) body = line.substr(head.size());
    return body;
}

std::string last_sound_request() { return last_body("mirror.sound"); }

bool near(const QColor& c, int r, int g, int b) {
    return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
}

class MirrorMediaOnDisplay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s = new Shared();
        s->sound = std::make_unique<SoundServer>(s->dir.path() / "sound");
        ASSERT_TRUE(s->sound->started()) << s->sound->log();
        s->display = std::make_unique<PrivateDisplay>(s->dir.path() / "x");
        ASSERT_TRUE(s->display->started()) << s->display->error();
        s->reader = std::make_unique<test::ScreenReader>(s->dir.path(), *s->display);
        ASSERT_FALSE(s->reader->bus().address().empty()) << s->reader->bus().log();
        auto env = s->display->env();
        for (auto& e : s->reader->program_env()) env.push_back(std::move(e));
        env.emplace_back("PULSE_SERVER", s->sound->address());
        s->program = std::make_unique<PairedProgram>(s->dir.path(), env);
        s->phone = std::make_unique<PhoneProcess>(s->dir.path() / "phone");
        ASSERT_TRUE(s->phone->started()) << s->phone->transcript();
        const auto key_folder = platform::windows::default_user_key_folder();
        ASSERT_TRUE(key_folder);
        auto protector = platform::windows::UserKeyProtector::open(*key_folder);
        ASSERT_TRUE(protector) << protector.error().message;
        auto pc = core::identity::load_or_create(s->program->data(), **protector);
        ASSERT_TRUE(pc) << pc.error().message();
        s->pc = pc->id.to_string();
        const auto phone = protocol::DeviceId::from_str(s->phone->id());
        ASSERT_TRUE(phone);
        {
            auto store = core::store::Store::open(s->program->data());
            ASSERT_TRUE(store);
            ASSERT_TRUE(store->save_peer(*phone, test_support::device_of(test_support::Role::Phone),
                                         static_cast<std::int64_t>(core::node::unix_now_secs())));
        }
        // Received recordings go to a folder of the test's, as MP3.
        std::ofstream(s->program->data() / "desktop-settings.json")
            << R"({"walkthroughCompleted": true, "recordingsFormat": "mp3", "recordingsFolder": ")" +
                   recordings_folder().string() + R"("})";
        const auto started = s->program->start_program();
        ASSERT_TRUE(started) << started.error();
        ASSERT_NE(s->display->await_window("Vellumtide"), 0U) << log();
        const auto ports = core::node::load_ports(s->program->data());
        ASSERT_TRUE(ports);
        ASSERT_TRUE(s->phone->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)));
        ASSERT_TRUE(s->phone->command("caps mirror.capture mirror.input mirror.pace mirror.audio mirror.sound"));
        ASSERT_TRUE(s->phone->command("mirror-size " + std::to_string(phone_width) + " " + std::to_string(phone_height)));
        ASSERT_TRUE(s->phone->command("connect " + s->pc)) << s->phone->transcript();
        ASSERT_TRUE(s->phone->await("connected")) << s->phone->transcript();
    }

    static void TearDownTestSuite() {
        if (s == nullptr) return;
        s->phone.reset();
        if (s->program && s->program->running()) s->program->program().stop();
        delete s;
        s = nullptr;
    }

    void SetUp() override {
        if (s == nullptr || !s->program || !s->program->running()) GTEST_SKIP() << "the program did not start";
    }
};

TEST_F(MirrorMediaOnDisplay, ThePhonesSoundPlaysOnThisPcWhileItsScreenShows) {
    ASSERT_TRUE(s->reader->press("push button", "Mirror")) << log();
    ASSERT_TRUE(s->phone->await("recv", "\"audio\":true")) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("mirror-started")) << s->phone->transcript();
    ASSERT_TRUE(eventually([] { return (s->mirror = mirror_window_now()) != 0; })) << log();
    // The window's sound button shows once the picture does.
    ASSERT_TRUE(s->reader->find("push button", "^Keep sound on phone$").has_value()) << log();
    auto heard = std::async(std::launch::async, [] { return record_output(1.5); });
    ASSERT_TRUE(s->phone->command("mirror-tone 440 4")) << s->phone->transcript();
    const auto samples = heard.get();
    EXPECT_NEAR(test::tone_hz(samples, 48000), 440, 5) << samples.size() << " samples\n" << log();
    EXPECT_GT(amplitude_at(samples, 440), 3000);
}

TEST_F(MirrorMediaOnDisplay, RecordingTheWindowGivesAnMp4OfItsPictureAndSound) {
    ASSERT_NE(s->mirror, 0U);
    // The phone plays sound while the window is recorded, as a phone does while mirroring.
    const auto playing = count(log(), "the phone's sound plays here");
    auto tone = std::async(std::launch::async, [] { return s->phone->command("mirror-tone 440 5"); });
    ASSERT_TRUE(eventually([&] { return count(log(), "the phone's sound plays here") > playing; })) << log();
    ASSERT_TRUE(s->reader->press("push button", "^Record$")) << log();
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([] { return log().find("mirror recording started") != std::string::npos; })) << log();
    // The stop button shows while it records: the window as the user sees it then, at both sizes.
    ASSERT_TRUE(s->reader->find("push button", "^Stop recording$").has_value()) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->mirror)), "mirror-recording"));
    ASSERT_TRUE(s->display->resize(s->mirror, 240, 240));
    // Once laid out again the picture is letterboxed: black at the window's left edge.
    QImage minimum;
    ASSERT_TRUE(eventually([&] {
        minimum = s->display->capture(s->display->geometry(s->mirror));
        return minimum.width() == 240 && near(minimum.pixelColor(4, 140), 0, 0, 0);
    }));
    EXPECT_TRUE(PrivateDisplay::save(minimum, "mirror-recording-minimum"));
    ASSERT_TRUE(s->display->resize(s->mirror, phone_width, phone_height + 40));
    ASSERT_TRUE(tone.get()) << s->phone->transcript();
    const double sounded = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(s->reader->press("push button", "^Stop recording$")) << log();
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(eventually([] { return log().find("mirror recording saved") != std::string::npos; })) << log();
    const auto files = saved("Mirror ");
    ASSERT_EQ(files.size(), 1u) << log();
    EXPECT_EQ(files[0].extension(), ".mp4");
    const auto probed = ffprobe(files[0]);
    EXPECT_EQ(lines_starting(probed, "h264,video,"), 1u) << probed;
    EXPECT_EQ(lines_starting(probed, "aac,audio,"), 1u) << probed;
    EXPECT_EQ(lines_starting(probed, ""), 2u) << probed;
    // The picture runs from the first key frame after Record to Stop; the sound from Record to the tone's end.
    EXPECT_NEAR(seconds_of(probed, "h264,video"), recorded, 1.0) << probed;
    EXPECT_NEAR(seconds_of(probed, "aac,audio"), sounded, 1.0) << probed;
    EXPECT_TRUE(s->reader->find("label", "^Saved Mirror .*\\.mp4$").has_value()) << log();
}

TEST_F(MirrorMediaOnDisplay, AScreenshotIsAPngOfThePhonesPicture) {
    ASSERT_NE(s->mirror, 0U);
    ASSERT_TRUE(s->reader->press("push button", "^Save screenshot$")) << log();
    ASSERT_TRUE(eventually([] { return saved("Screenshot ").size() == 1; })) << log();
    const auto file = saved("Screenshot ")[0];
    // "Screenshot YYYY-MM-DD HH.MM.SS.png"
    EXPECT_EQ(file.filename().string().size(), std::string("Screenshot 2026-03-07 09.05.03.png").size()) << file;
    QImage shot;
    ASSERT_TRUE(eventually([&] { return shot.load(QString::fromStdString(file.string()), "PNG"); })) << file;
    ASSERT_EQ(shot.width(), phone_width);
    ASSERT_EQ(shot.height(), phone_height);
    // The phone's red, green, blue and yellow quarters.
    EXPECT_TRUE(near(shot.pixelColor(90, 128), 220, 40, 40));
    EXPECT_TRUE(near(shot.pixelColor(270, 128), 40, 200, 60));
    EXPECT_TRUE(near(shot.pixelColor(90, 480), 40, 60, 220));
    EXPECT_TRUE(near(shot.pixelColor(270, 480), 230, 210, 40));
    // Two in the same second keep both.
    ASSERT_TRUE(s->reader->press("push button", "^Save screenshot$")) << log();
    EXPECT_TRUE(eventually([] { return saved("Screenshot ").size() == 2; })) << log();
}

TEST_F(MirrorMediaOnDisplay, ThePhonesScreenAndSleepOptionsReachItAndACopyIsThePicture) {
    ASSERT_NE(s->mirror, 0U);
    ASSERT_TRUE(s->reader->press("push button", "^Turn phone screen off$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.power")) << s->phone->transcript();
    EXPECT_EQ(last_body("mirror.power"), "{\"stay_awake\":false,\"screen_off\":true}");
    EXPECT_TRUE(s->reader->find("label", "^Phone screen turned off$").has_value()) << log();
    // Keeping it awake as well sends both.
    ASSERT_TRUE(s->reader->press("push button", "^Keep phone awake$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.power")) << s->phone->transcript();
    EXPECT_EQ(last_body("mirror.power"), "{\"stay_awake\":true,\"screen_off\":true}");
    ASSERT_TRUE(s->reader->press("push button", "^Turn phone screen back on$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.power")) << s->phone->transcript();
    ASSERT_TRUE(s->reader->press("push button", "^Let phone sleep$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.power")) << s->phone->transcript();
    EXPECT_EQ(last_body("mirror.power"), "{\"stay_awake\":false,\"screen_off\":false}");

    // The copy is the phone's picture as a PNG on the clipboard.
    ASSERT_TRUE(s->reader->press("push button", "^Copy screenshot$")) << log();
    ASSERT_TRUE(eventually([] { return log().find("mirror screenshot copied") != std::string::npos; })) << log();
    std::string env;
    for (const auto& [key, value] : s->display->env()) env += key + "='" + value + "' ";
    const auto file = s->dir.path() / "copied.png";
    (void)shell(env + "xclip -selection clipboard -t image/png -o > '" + file.string() + "'");
    QImage copied;
    ASSERT_TRUE(copied.load(QString::fromStdString(file.string()), "PNG")) << "xclip is needed to read the clipboard";
    EXPECT_EQ(copied.width(), phone_width);
    EXPECT_EQ(copied.height(), phone_height);
    EXPECT_TRUE(near(copied.pixelColor(90, 128), 220, 40, 40));
}

TEST_F(MirrorMediaOnDisplay, KeepingTheSoundOnThePhoneTellsItAndSilencesThisPc) {
    ASSERT_NE(s->mirror, 0U);
    ASSERT_TRUE(s->reader->press("push button", "^Keep sound on phone$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.sound")) << s->phone->transcript();
    EXPECT_EQ(last_sound_request(), "{\"on\":true}");
    ASSERT_TRUE(s->reader->find("push button", "^Play phone sound here$").has_value()) << log();
    auto heard = std::async(std::launch::async, [] { return record_output(1.0); });
    ASSERT_TRUE(s->phone->command("mirror-tone 440 2.5")) << s->phone->transcript();
    const auto samples = heard.get();
    ASSERT_GT(samples.size(), 40000u);
    // Nothing of the tone comes out (a click of a stream opening may), where it played at 10000 before.
    EXPECT_LT(amplitude_at(samples, 440), 100) << test::tone_hz(samples, 48000) << "\n" << log();
    ASSERT_TRUE(s->reader->press("push button", "^Play phone sound here$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.sound")) << s->phone->transcript();
    EXPECT_EQ(last_sound_request(), "{\"on\":false}");
}

TEST_F(MirrorMediaOnDisplay, AVoiceRecordingFromThePhoneIsSavedInTheChosenFormat) {
    const auto note = s->dir.path() / "memo.m4a";
    (void)shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 -c:a aac '" +
                        note.string() + "'");
    ASSERT_TRUE(fs::exists(note)) << "ffmpeg is needed to make the phone's note";
    ASSERT_TRUE(s->phone->command("send-recording " + note.string() + " 1500:start")) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] { return log().find("received recording saved") != std::string::npos; })) << log();
    // Named from this PC's clock: "Recording YYYY-MM-DD HH.MM.mp3", its markers beside it.
    fs::path saved;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(recordings_folder(), ec))
        if (entry.path().extension() == ".mp3") saved = entry.path();
    ASSERT_FALSE(saved.empty()) << log();
    EXPECT_EQ(saved.filename().string().size(), std::string("Recording 2026-03-07 09.05.mp3").size()) << saved;
    const auto length = shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + saved.string() + "'");
    EXPECT_NEAR(std::stod(length), 2.0, 0.1) << length;
    std::ifstream markers(recordings_folder() / (saved.stem().string() + ".markers.txt"));
    std::string line;
    std::getline(markers, line);
    EXPECT_EQ(line, "00:01.500  start");
}

TEST_F(MirrorMediaOnDisplay, WithoutASoundServerTheWindowSaysSoAndKeepsWorking) {
    ASSERT_NE(s->mirror, 0U);
    s->sound.reset();
    const auto refused = count(log(), "can't play the phone's sound");
    ASSERT_TRUE(s->phone->command("mirror-tone 440 1")) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] { return count(log(), "can't play the phone's sound") > refused; })) << log();
    EXPECT_TRUE(s->reader->find("label", "^This PC has no sound output for the phone's sound$").has_value()) << log();
    // The window still answers: a screenshot is saved at once.
    const auto shots = saved("Screenshot ").size();
    ASSERT_TRUE(s->reader->press("push button", "^Save screenshot$")) << log();
    EXPECT_TRUE(eventually([&] { return saved("Screenshot ").size() == shots + 1; })) << log();
}

TEST_F(MirrorMediaOnDisplay, QuittingWhileRecordingEndsCleanlyWithAPlayableFile) {
    ASSERT_NE(s->mirror, 0U);
    ASSERT_TRUE(s->reader->press("push button", "^Record$")) << log();
    ASSERT_TRUE(s->reader->find("push button", "^Stop recording$").has_value()) << log();
    ASSERT_TRUE(s->phone->command("mirror-tone 440 1")) << s->phone->transcript();
    ASSERT_TRUE(eventually([] { return saved("Mirror ").size() == 2; })) << log();
    ASSERT_EQ(s->program->quit(), 0);
    const auto code = s->program->program().wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << log();
    const auto files = saved("Mirror ");
    ASSERT_EQ(files.size(), 2u) << log();
    const auto newest = std::max(files[0], files[1]);
    EXPECT_EQ(lines_starting(ffprobe(newest), "h264,video,"), 1u) << ffprobe(newest) << log();
}

}  // namespace
}  // namespace vellumtide::desktop
