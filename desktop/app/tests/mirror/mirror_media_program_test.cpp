// A mirror window's sound, recording and screenshot in the real program on a private X server and a private
// sound server, with the scripted phone sharing its screen (x264) and sending its sound (a 440 Hz sine): the
// sound comes out of this PC's output, the window's Record button gives an MP4 that ffprobe reads as one H.264
// and one AAC stream of about the recorded time, its screenshot button a PNG of the phone's picture, and keeping
// the sound on the phone tells the phone and stops it here, with a badge in the corner once the toolbar faded;
// a recording that got no picture leaves no file and says why. A voice recording the phone sends is saved in the recordings folder in the format the settings name,
// and in the one picked on the settings page for the next recording.
// One program start serves every case, in order.

#include <gtest/gtest.h>

#include "audio/sound_server.hpp"
#include "notification_server.hpp"
#include "phone_stage.hpp"

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <span>
#include <string>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using test::PrivateDisplay;
using test::SoundServer;
using test_support::PhoneProcess;

constexpr int phone_width = 360;
constexpr int phone_height = 640;

struct Shared : test::PhoneStage {
    std::unique_ptr<SoundServer> sound;
    std::unique_ptr<test::NotificationServer> notes;
    Window mirror = 0;
    int records = 0;
};

Shared* s = nullptr;

std::string log() { return s->log(); }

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

Window mirror_window_now() { return test::mirror_window_now(*s->display); }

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
double amplitude_at(std::span<const std::int16_t> samples, double hz) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(n) / 48000;
        re += samples[n] * std::cos(w);
        im -= samples[n] * std::sin(w);
    }
    return samples.empty() ? 0 : 2 * std::hypot(re, im) / static_cast<double>(samples.size());
}

/// The largest amplitude of the `hz` component over a quarter second of the recording, in 50 ms steps. A
/// recording that starts late (a monitor that was idle opens up to two seconds after the ask) or outlasts the tone
/// holds silence beside it; the tone's own loudness is what counts.
double loudest_amplitude_at(std::span<const std::int16_t> samples, double hz) {
    constexpr std::size_t window = 12000, step = 2400;
    if (samples.size() <= window) return amplitude_at(samples, hz);
    double loudest = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += step)
        loudest = std::max(loudest, amplitude_at(samples.subspan(at, window), hz));
    return loudest;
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

/// A two-second 440 Hz voice note as a phone records it (AAC in M4A), made once.
fs::path voice_note() {
    const auto note = s->dir.path() / "memo.m4a";
    if (!fs::exists(note))
        (void)shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 -c:a aac '" +
                    note.string() + "'");
    return note;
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

/// How many of the phone's tones have ended: a tone plays beside its script and says so.
std::size_t tones_ended() {
    const auto lines = s->phone->lines();
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("mirror-tone-sent"); }));
}

/// Ends the phone's tone once what it was played for is done, and awaits its end (one more than `ended`).
bool end_tone(std::size_t ended) {
    return s->phone->command("end-tones").has_value() && eventually([&] { return tones_ended() > ended; });
}

using test::near;

class MirrorMediaOnDisplay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s = new Shared();
        s->sound = std::make_unique<SoundServer>(s->dir.path() / "sound");
        ASSERT_TRUE(s->sound->started()) << s->sound->log();
        // Received recordings go to a folder of the test's, as MP3.
        const auto settings = R"({"walkthroughCompleted": true, "recordingsFormat": "mp3", "recordingsFolder": ")" +
                              recordings_folder().string() + R"("})";
        ASSERT_NO_FATAL_FAILURE(test::open_stage(
            *s, {.env = s->sound->client_env(),
                 .caps = "mirror.capture mirror.input mirror.pace mirror.audio mirror.sound mirror.virtual_display",
                 .phone_commands = {"mirror-size " + std::to_string(phone_width) + " " + std::to_string(phone_height)},
                 .before_start = [settings](const fs::path& data) { std::ofstream(data / "desktop-settings.json") << settings; },
                 // The system toasts of saved files arrive here.
                 .on_bus = [](test::ScreenReader& reader) {
                     (void)test::qt_application();
                     s->notes = std::make_unique<test::NotificationServer>(reader.bus().address(),
                                                                           QStringList{"actions", "body"});
                     ASSERT_TRUE(s->notes->registered()) << reader.bus().log();
                 }}));
    }

    static void TearDownTestSuite() {
        if (s == nullptr) return;
        s->close();
        s->notes.reset();
        delete s;
        s = nullptr;
    }

    void SetUp() override {
        if (s == nullptr || !s->program || !s->program->running()) GTEST_SKIP() << "the program did not start";
    }
};

TEST_F(MirrorMediaOnDisplay, ThePhonesSoundPlaysOnThisPcWhileItsScreenShows) {
    ASSERT_TRUE(s->reader->press("push button", "^Mirror screen$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "\"audio\":true")) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("mirror-started")) << s->phone->transcript();
    ASSERT_TRUE(eventually([] { return (s->mirror = mirror_window_now()) != 0; })) << log();
    // No sound comes yet, so the window offers no sound button.
    ASSERT_TRUE(s->reader->find("push button", "^Save screenshot \\(Ctrl\\+S\\)$").has_value()) << log();
    EXPECT_TRUE(s->reader->absent("push button", "^Play the sound on the phone$")) << log();
    const auto playing = count(log(), "the phone's sound plays here");
    // Long enough to outlast a late first sound, an idle monitor's late start and the recording; ended after it.
    const auto ended = tones_ended();
    ASSERT_TRUE(s->phone->command("mirror-tone 440 6")) << s->phone->transcript();
    // Heard from when it plays here: on a loaded machine the first sound can come a good while after the ask.
    ASSERT_TRUE(eventually([&] { return count(log(), "the phone's sound plays here") > playing; })) << log();
    auto heard = std::async(std::launch::async, [] { return record_output(1.5); });
    // While it plays here, the button to keep it on the phone shows.
    EXPECT_TRUE(s->reader->find("push button", "^Play the sound on the phone$", 3.0).has_value()) << log();
    const auto samples = heard.get();
    ASSERT_TRUE(end_tone(ended)) << s->phone->transcript();
    EXPECT_NEAR(test::tone_hz(samples, 48000), 440, 5) << samples.size() << " samples\n" << log();
    EXPECT_GT(loudest_amplitude_at(samples, 440), 3000);
}

TEST_F(MirrorMediaOnDisplay, RecordingTheWindowGivesAnMp4OfItsPictureAndSound) {
    ASSERT_NE(s->mirror, 0U);
    // The phone plays sound while the window is recorded, as a phone does while mirroring.
    const auto playing = count(log(), "the phone's sound plays here");
    const auto ended = tones_ended();
    ASSERT_TRUE(s->phone->command("mirror-tone 440 5")) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] { return count(log(), "the phone's sound plays here") > playing; })) << log();
    ASSERT_TRUE(s->reader->press("push button", "^Record video \\(Ctrl\\+R\\)$")) << log();
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([] { return log().find("mirror recording started") != std::string::npos; })) << log();
    // The stop button shows while it records: the window as the user sees it then, at both sizes.
    ASSERT_TRUE(s->reader->find("push button", "^Stop recording \\(Ctrl\\+R\\)$").has_value()) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->mirror)), "mirror-recording"));
    ASSERT_TRUE(s->display->resize(s->mirror, 240, 240));
    // Once laid out again the picture is letterboxed: black at the window's left edge.
    QImage minimum;
    ASSERT_TRUE(eventually([&] {
        minimum = s->display->capture(s->display->geometry(s->mirror));
        return minimum.width() == 240 && near(minimum.pixelColor(4, 140), 0, 0, 0);
    }));
    EXPECT_TRUE(PrivateDisplay::save(minimum, "mirror-recording-minimum"));
    // Every button of the toolbar, the clock among them, stays within the narrow window.
    const auto narrow = s->display->geometry(s->mirror);
    for (const auto* name : {"^Copy screenshot \\(Ctrl\\+Shift\\+C\\)$", "^Stop recording \\(Ctrl\\+R\\)$",
                             "^Lock phone$"}) {
        const auto button = s->reader->find("push button", name, 5.0);
        EXPECT_TRUE(button && button->x >= narrow.x && button->x + button->width <= narrow.x + narrow.width) << name;
    }
    ASSERT_TRUE(s->display->resize(s->mirror, phone_width, phone_height));
    ASSERT_TRUE(end_tone(ended)) << s->phone->transcript();
    const double sounded = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(s->reader->press("push button", "^Stop recording \\(Ctrl\\+R\\)$")) << log();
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
    // The system toast names the file and opens it or its folder.
    std::optional<test::Shown> toast;
    ASSERT_TRUE(eventually([&] { return (toast = s->notes->find(files[0].filename().string())).has_value(); }))
        << log();
    EXPECT_EQ(toast->body, "Recording from Scripted Phone, saved in Downloads/Vellumtide");
    std::string actions;
    for (const auto& a : toast->actions) actions += a + "|";
    for (const char* part : {"|a:open|Open|", "|a:show|Show in folder|"})
        EXPECT_NE(("|" + actions).find(part), std::string::npos) << actions;
}

TEST_F(MirrorMediaOnDisplay, AScreenshotIsAPngOfThePhonesPicture) {
    ASSERT_NE(s->mirror, 0U);
    ASSERT_TRUE(s->reader->press("push button", "^Save screenshot \\(Ctrl\\+S\\)$")) << log();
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
    // The system toast names the file, shows the picture, and opens it or its folder.
    std::optional<test::Shown> toast;
    ASSERT_TRUE(eventually([&] { return (toast = s->notes->find(file.filename().string())).has_value(); })) << log();
    EXPECT_EQ(toast->body, "Screenshot from Scripted Phone, saved in Downloads/Vellumtide");
    EXPECT_EQ(toast->hints.value(QStringLiteral("image-path")).toString().toStdString(), file.string());
    std::string actions;
    for (const auto& a : toast->actions) actions += a + "|";
    for (const char* part : {"|a:open|Open|", "|a:show|Show in folder|"})
        EXPECT_NE(("|" + actions).find(part), std::string::npos) << actions;
    // Two in the same second keep both.
    ASSERT_TRUE(s->reader->press("push button", "^Save screenshot \\(Ctrl\\+S\\)$")) << log();
    EXPECT_TRUE(eventually([] { return saved("Screenshot ").size() == 2; })) << log();
}

TEST_F(MirrorMediaOnDisplay, ThePhonesScreenAndSleepOptionsReachItAndACopyIsThePicture) {
    ASSERT_NE(s->mirror, 0U);
    // Only a phone that opens displays of its own turns its screen off while mirrored: not this one yet.
    EXPECT_TRUE(s->reader->absent("push button", "^Turn phone screen off while mirroring$")) << log();
    ASSERT_TRUE(s->phone->command(R"(send hello.update {"power":"elevated"})")) << s->phone->transcript();
    ASSERT_TRUE(s->reader->press("push button", "^Turn phone screen off while mirroring$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.power")) << s->phone->transcript();
    EXPECT_EQ(last_body("mirror.power"), "{\"stay_awake\":false,\"screen_off\":true}");
    EXPECT_TRUE(s->reader->find("label", "^Phone screen turned off$").has_value()) << log();
    // Keeping it awake as well sends both.
    ASSERT_TRUE(s->reader->press("push button", "^Keep phone awake while mirroring$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.power")) << s->phone->transcript();
    EXPECT_EQ(last_body("mirror.power"), "{\"stay_awake\":true,\"screen_off\":true}");
    ASSERT_TRUE(s->reader->press("push button", "^Turn phone screen back on$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.power")) << s->phone->transcript();
    ASSERT_TRUE(s->reader->press("push button", "^Phone stays awake while mirroring \\(turn off\\)$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.power")) << s->phone->transcript();
    EXPECT_EQ(last_body("mirror.power"), "{\"stay_awake\":false,\"screen_off\":false}");

    // The copy is the phone's picture as a PNG on the clipboard.
    ASSERT_TRUE(s->reader->press("push button", "^Copy screenshot \\(Ctrl\\+Shift\\+C\\)$")) << log();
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

TEST_F(MirrorMediaOnDisplay, ARecordingThatGetsNoPictureLeavesNoFileAndSaysWhy) {
    ASSERT_NE(s->mirror, 0U);
    // The phone's screen stops sending pictures: the window keeps showing the last one.
    ASSERT_TRUE(s->phone->command("mirror-hold on")) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("mirror-held")) << s->phone->transcript();
    struct Release {
        ~Release() { (void)s->phone->command("mirror-hold off"); }
    } release;
    const auto before = saved("Mirror ");
    const auto started = count(log(), "mirror recording started");
    ASSERT_TRUE(s->reader->press("push button", "^Record video \\(Ctrl\\+R\\)$")) << log();
    ASSERT_TRUE(eventually([&] { return count(log(), "mirror recording started") > started; })) << log();
    const auto not_saved = count(log(), "mirror recording not saved");
    ASSERT_TRUE(s->reader->press("push button", "^Stop recording \\(Ctrl\\+R\\)$")) << log();
    ASSERT_TRUE(eventually([&] { return count(log(), "mirror recording not saved") > not_saved; })) << log();
    // Said on the window, and in the main window's toast.
    const auto box = s->display->geometry(s->mirror);
    const auto notice = s->reader->find("label", "^No video frames were recorded yet\\.$");
    ASSERT_TRUE(notice.has_value()) << log();
    EXPECT_TRUE(notice->x >= box.x && notice->y >= box.y && notice->x + notice->width <= box.x + box.width &&
                notice->y + notice->height <= box.y + box.height)
        << notice->x << "," << notice->y << " in " << box.x << "," << box.y << " " << box.width << "x" << box.height;
    EXPECT_TRUE(eventually([] {
        return log().find("in-app notice text=\"No video frames were recorded yet.\"") != std::string::npos;
    })) << log();
    // The phone goes on, and so does the window's picture.
    ASSERT_TRUE(s->phone->command("mirror-hold off")) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("mirror-released")) << s->phone->transcript();
}

/// Presses the window's button to keep the sound on the phone, offered while the phone's sound plays here: the
/// phone plays a tone meanwhile.
bool keep_sound_on_phone() {
    const auto playing = count(log(), "the phone's sound plays here");
    const auto ended = tones_ended();
    const bool started = s->phone->command("mirror-tone 440 2").has_value();
    const bool pressed = eventually([&] { return count(log(), "the phone's sound plays here") > playing; }) &&
                         s->reader->press("push button", "^Play the sound on the phone$", 3.0);
    return end_tone(ended) && started && pressed;
}

TEST_F(MirrorMediaOnDisplay, KeepingTheSoundOnThePhoneTellsItAndSilencesThisPc) {
    ASSERT_NE(s->mirror, 0U);
    ASSERT_TRUE(keep_sound_on_phone()) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.sound")) << s->phone->transcript();
    // "on" false keeps the sound on the phone, and the phone takes it so.
    EXPECT_EQ(last_sound_request(), "{\"on\":false}");
    EXPECT_TRUE(s->phone->await("mirror-sound", "phone")) << s->phone->transcript();
    ASSERT_TRUE(s->reader->find("push button", "^Play the phone's sound here$").has_value()) << log();
    auto heard = std::async(std::launch::async, [] { return record_output(1.0); });
    const auto ended = tones_ended();
    ASSERT_TRUE(s->phone->command("mirror-tone 440 2.5")) << s->phone->transcript();
    const auto samples = heard.get();
    ASSERT_TRUE(end_tone(ended)) << s->phone->transcript();
    ASSERT_GT(samples.size(), 40000u);
    // Nothing of the tone comes out (a click of a stream opening may), where it played at 10000 before.
    EXPECT_LT(amplitude_at(samples, 440), 100) << test::tone_hz(samples, 48000) << "\n" << log();
    ASSERT_TRUE(s->reader->press("push button", "^Play the phone's sound here$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.sound")) << s->phone->transcript();
    // "on" true asks the phone to send its sound here.
    EXPECT_EQ(last_sound_request(), "{\"on\":true}");
    EXPECT_TRUE(s->phone->await("mirror-sound", "here")) << s->phone->transcript();
}

/// How often the program's log holds `line`.
std::size_t logged(const std::string& line) { return count(log(), line); }

/// What the window's top right corner shows now: the toolbar, the muted badge alone, or the phone's picture.
enum class Corner { toolbar, badge, picture, other };
Corner top_right_corner() {
    const auto window = s->display->geometry(s->mirror);
    const auto shot = s->display->capture(window);
    if (shot.isNull()) return Corner::other;
    const auto dark = [](const QColor& c) { return c.red() < 40 && c.green() < 100 && c.blue() < 40; };
    // Beside the badge's icon, inside its 32 px circle 12 px in from the edges; and further left, where only the
    // toolbar reaches.
    const QColor badge = shot.pixelColor(window.width - 12 - 16 - 11, 12 + 16);
    const QColor left = shot.pixelColor(window.width - 12 - 70, 32);
    // Faded out wholly: alike the picture beside the corner, not merely greenish.
    const QColor beside = shot.pixelColor(window.width - 4, 32);
    const auto alike = [&](const QColor& c) {
        return std::abs(c.red() - beside.red()) + std::abs(c.green() - beside.green()) + std::abs(c.blue() - beside.blue()) <= 12;
    };
    if (dark(badge) && dark(left)) return Corner::toolbar;
    if (dark(badge) && !alike(left)) return Corner::other;
    if (dark(badge) && near(left, 40, 200, 60)) return Corner::badge;
    if (alike(badge) && alike(left) && near(left, 40, 200, 60)) return Corner::picture;
    return Corner::other;
}

/// Moves the pointer away from the mirror window.
bool pointer_away() { return s->display->pointer_away_from(s->mirror); }

TEST_F(MirrorMediaOnDisplay, WithTheSoundOnThePhoneABadgeTakesTheToolbarsCornerOnceItFaded) {
    ASSERT_NE(s->mirror, 0U);
    ASSERT_TRUE(keep_sound_on_phone()) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.sound")) << s->phone->transcript();
    ASSERT_TRUE(s->reader->find("push button", "^Play the phone's sound here$").has_value()) << log();
    // The pointer comes into the picture below the top strip and rests: the toolbar fades, the badge shows.
    const auto window = s->display->geometry(s->mirror);
    ASSERT_TRUE(pointer_away());
    const auto badge_before = logged("mirror muted badge shows: yes");
    ASSERT_EQ(s->display->xdotool_at(window.x + window.width / 2, window.y + window.height * 3 / 5), 0);
    ASSERT_TRUE(eventually([&] { return logged("mirror muted badge shows: yes") > badge_before; })) << log();
    EXPECT_TRUE(eventually([] { return top_right_corner() == Corner::badge; })) << log();
    const auto badges = s->reader->boxes("push button", "^Play the phone's sound here$");
    ASSERT_TRUE(badges.has_value());
    const auto small_one = std::find_if(badges->begin(), badges->end(), [](const auto& b) { return b.box.width == 28; });
    ASSERT_NE(small_one, badges->end()) << badges->size() << " buttons";
    EXPECT_EQ(small_one->box.x + small_one->box.width, window.x + window.width - 12 - 2);
    EXPECT_EQ(small_one->box.y, window.y + 12 + 2);
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(window), "mirror-muted-badge"));

    // The top strip brings the toolbar back in its place.
    const auto badge_gone = logged("mirror muted badge shows: no");
    ASSERT_EQ(s->display->xdotool_at(window.x + window.width / 3, window.y + 20), 0);
    ASSERT_TRUE(eventually([&] { return logged("mirror muted badge shows: no") > badge_gone; })) << log();
    EXPECT_TRUE(eventually([] { return top_right_corner() == Corner::toolbar; })) << log();

    // Resting in the smaller window, the badge shows again in its corner.
    ASSERT_TRUE(s->display->resize(s->mirror, 240, 240));
    const auto small = s->display->geometry(s->mirror);
    ASSERT_TRUE(pointer_away());
    const auto badge_again = logged("mirror muted badge shows: yes");
    ASSERT_EQ(s->display->xdotool_at(small.x + small.width / 2, small.y + small.height * 3 / 4), 0);
    ASSERT_TRUE(eventually([&] { return logged("mirror muted badge shows: yes") > badge_again; })) << log();
    // The letterboxed picture leaves the corner black: the badge is found by its box there.
    EXPECT_TRUE(eventually([&] {
        const auto found = s->reader->boxes("push button", "^Play the phone's sound here$");
        return found && std::any_of(found->begin(), found->end(), [&](const auto& b) {
                   return b.box.width == 28 && b.box.x + b.box.width == small.x + small.width - 14 && b.box.y == small.y + 14;
               });
    })) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(small), "mirror-muted-badge-minimum"));
    ASSERT_TRUE(s->display->resize(s->mirror, phone_width, phone_height));

    // Played here again, the badge goes for good.
    const auto gone = logged("mirror muted badge shows: no");
    ASSERT_TRUE(s->reader->press("push button", "^Play the phone's sound here$")) << log();
    ASSERT_TRUE(s->phone->await("recv", "mirror.sound")) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] { return logged("mirror muted badge shows: no") > gone; })) << log();
    // No sound plays now, so no sound button is left either.
    EXPECT_TRUE(eventually([] { return s->reader->absent("push button", "^Play the phone's sound here$"); })) << log();
}

TEST_F(MirrorMediaOnDisplay, AVoiceRecordingFromThePhoneIsSavedInTheChosenFormat) {
    const auto note = voice_note();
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
    std::optional<test::Shown> toast;
    ASSERT_TRUE(eventually([&] { return (toast = s->notes->find("Recording from Scripted Phone saved")).has_value(); }))
        << log();
    EXPECT_EQ(toast->body, saved.filename().string() + " \u00b7 1 marker");
}

/// The file the program says it saved the newest received recording as.
fs::path last_saved_recording() {
    const std::string head = "received recording saved path=\"";
    const auto text = log();
    const auto at = text.rfind(head);
    if (at == std::string::npos) return {};
    const auto from = at + head.size();
    return text.substr(from, text.find('"', from) - from);
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(MirrorMediaOnDisplay, TheFormatPickedOnTheSettingsPageIsTheNextRecordingsFormat) {
    // A phone's note that holds only a picture: nothing to convert, so it is kept as it came.
    const auto soundless = s->dir.path() / "soundless.m4a";
    (void)shell("ffmpeg -v error -y -f lavfi -i testsrc=size=64x64:rate=10:duration=1 -c:v libx264 -f mp4 '" +
                soundless.string() + "'");
    ASSERT_TRUE(fs::exists(soundless)) << "ffmpeg with libx264 is needed to make the phone's note";
    const auto note = voice_note();
    ASSERT_TRUE(fs::exists(note)) << "ffmpeg is needed to make the phone's note";
    struct Case {
        std::string segment;  // as the settings page shows it
        std::string stored;   // as the settings file holds it
        fs::path sent;
        // Whether the phone sends only once the settings file holds the choice; else at once after the pick.
        bool once_saved;
        std::string extension;
        std::string probed;  // ffprobe's streams: codec, type
        double seconds;
        bool kept_as_sent;
    };
    const std::vector<Case> cases = {
        {"WAV", "wav", note, false, ".wav", "pcm_s16le,audio\n", 2.0, false},
        {"FLAC", "flac", note, true, ".flac", "flac,audio\n", 2.0, false},
        {"M4A", "m4a", note, false, ".m4a", "aac,audio\n", 2.0, true},
        // The conversion fails: the phone's file is kept as it came, as m4a, and the log says why.
        {"WAV", "wav", soundless, true, ".m4a", "h264,video\n", 1.0, true},
    };
    ASSERT_TRUE(s->reader->press("page tab", "Settings")) << log();
    ASSERT_TRUE(s->reader->press("page tab", "Files & Sync")) << log();
    const auto settings_file = s->program->data() / "desktop-settings.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment + " " + c.sent.filename().string());
        const auto saved_before = count(log(), "received recording saved");
        const auto failed_before = count(log(), "audio conversion failed; keeping original .m4a");
        ASSERT_TRUE(s->reader->press("page tab", "^" + c.segment + "$")) << log();
        if (c.once_saved) {
            ASSERT_TRUE(eventually([&] {
                return read_bytes(settings_file).find("\"recordingsFormat\": \"" + c.stored + "\"") != std::string::npos;
            })) << read_bytes(settings_file);
        }
        ASSERT_TRUE(s->phone->command("send-recording " + c.sent.string())) << s->phone->transcript();
        ASSERT_TRUE(eventually([&] { return count(log(), "received recording saved") > saved_before; })) << log();
        const auto saved = last_saved_recording();
        EXPECT_EQ(saved.parent_path(), recordings_folder()) << log();
        EXPECT_EQ(saved.extension().string(), c.extension) << log();
        const auto probed = shell("ffprobe -v error -show_entries stream=codec_name,codec_type -of csv=p=0 '" +
                                  saved.string() + "'");
        EXPECT_EQ(probed, c.probed) << saved;
        const auto length = shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + saved.string() + "'");
        EXPECT_NEAR(std::atof(length.c_str()), c.seconds, 0.1) << length;
        EXPECT_EQ(read_bytes(saved) == read_bytes(c.sent), c.kept_as_sent) << saved;
        EXPECT_EQ(count(log(), "audio conversion failed; keeping original .m4a") > failed_before,
                  c.sent == soundless)
            << log();
        // What the page shows is what the file keeps.
        EXPECT_TRUE(eventually([&] {
            return read_bytes(settings_file).find("\"recordingsFormat\": \"" + c.stored + "\"") != std::string::npos;
        })) << read_bytes(settings_file);
    }
    EXPECT_TRUE(PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "recordings-format"));
    const auto normal = s->display->geometry(s->main);
    ASSERT_TRUE(s->display->resize_drawn(s->main, 880, 600, s->program->data() / "logs" / "qml.log"));
    EXPECT_TRUE(
        PrivateDisplay::save(s->display->settled_capture(s->display->geometry(s->main)), "recordings-format-minimum"));
    ASSERT_TRUE(s->display->resize_drawn(s->main, normal.width, normal.height, s->program->data() / "logs" / "qml.log"));
}

/// How many times the phone was told to stop its session 0: the screen's, as is a sound-only one.
int screen_stops() {
    std::istringstream lines(s->phone->transcript());
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        n += line.starts_with("recv mirror.stop ") && line.ends_with(R"({"session":0})") ? 1 : 0;
    return n;
}

/// The Mail app's window, awaited; 0 when none shows.
Window mail_window() {
    Window app = 0;
    (void)eventually([&] {
        for (const auto& top : s->display->top_levels())
            if (top.title.starts_with("Mail ")) app = top.window;
        return app != 0;
    });
    return app;
}

/// The Mail app's window, opened from the Apps page; the phone is asked for its sound with it.
Window open_mail() {
    const auto asked_before = count(s->phone->transcript(), "\"sound_only\":true");
    const auto opened_before = count(s->phone->transcript(), "\"app\":\"org.example.mail\"");
    EXPECT_TRUE(s->reader->press("page tab", "^Apps$")) << log();
    EXPECT_TRUE(s->reader->press("push button", "^Mail$", 30)) << log();
    EXPECT_TRUE(eventually([&] { return count(s->phone->transcript(), "\"app\":\"org.example.mail\"") > opened_before; }))
        << s->phone->transcript();
    EXPECT_TRUE(eventually([&] { return count(s->phone->transcript(), "\"sound_only\":true") > asked_before; }))
        << s->phone->transcript() << log();
    const Window app = mail_window();
    EXPECT_NE(app, 0U) << log();
    return app;
}

TEST_F(MirrorMediaOnDisplay, WhileOnlyAnAppWindowIsOpenThePhonesSoundComesOnItsOwn) {
    // The screen's window closes: what follows has only an app window of the phone open.
    ASSERT_NE(s->mirror, 0U);
    s->display->request_close(s->mirror);
    ASSERT_TRUE(eventually([] { return mirror_window_now() == 0; })) << log();
    ASSERT_TRUE(s->phone->command(R"(answer mirror.apps mirror.apps {"apps":[{"pkg":"org.example.mail","label":"Mail"}]})"));
    ASSERT_TRUE(s->reader->press("page tab", "^Apps$")) << log();
    ASSERT_TRUE(s->phone->command(R"(send hello.update {"power":"elevated"})")) << s->phone->transcript();
    const auto asked_before = count(s->phone->transcript(), "\"sound_only\":true");
    const auto asking = count(log(), "phone sound state=asking");
    const auto stops = screen_stops();
    ASSERT_TRUE(s->reader->press("push button", "^Mail$", 30)) << log();
    ASSERT_TRUE(s->phone->await("recv", "\"app\":\"org.example.mail\"")) << s->phone->transcript();
    // As the app shows, the phone is asked for its sound alone.
    ASSERT_TRUE(eventually([&] { return count(s->phone->transcript(), "\"sound_only\":true") > asked_before; }))
        << s->phone->transcript() << log();
    ASSERT_TRUE(eventually([&] { return count(log(), "phone sound state=asking") > asking; })) << log();
    // The app window closing lets the phone's sound go again.
    const Window app = mail_window();
    ASSERT_NE(app, 0U) << log();
    const auto off = count(log(), "phone sound state=off");
    s->display->request_close(app);
    EXPECT_TRUE(eventually([&] { return count(log(), "phone sound state=off") > off; })) << log();
    EXPECT_TRUE(eventually([&] { return screen_stops() > stops; }))
        << s->phone->transcript();
    // The screen's window again, for the cases after.
    ASSERT_TRUE(s->reader->press("page tab", "^Home$")) << log();
    ASSERT_TRUE(s->reader->press("push button", "^Mirror screen$")) << log();
    ASSERT_TRUE(eventually([] { return (s->mirror = mirror_window_now()) != 0; })) << log();
}

TEST_F(MirrorMediaOnDisplay, TheSoundAnAppWindowStartedEndsWithItButTheUsersOutlivesIt) {
    ASSERT_NE(s->mirror, 0U);
    s->display->request_close(s->mirror);
    ASSERT_TRUE(eventually([] { return mirror_window_now() == 0; })) << log();
    ASSERT_TRUE(s->phone->command(R"(answer mirror.apps mirror.apps {"apps":[{"pkg":"org.example.mail","label":"Mail"}]})"));
    ASSERT_TRUE(s->phone->command(R"(send hello.update {"power":"elevated"})")) << s->phone->transcript();

    // The phone's sound plays for the app window and its stream ends; the phone keeps the session open until
    // told, so closing the window tells it.
    {
        const auto playing = count(log(), "phone sound state=playing");
        const auto off = count(log(), "phone sound state=off");
        const Window app = open_mail();
        ASSERT_NE(app, 0U);
        ASSERT_TRUE(s->phone->command("mirror-tone 440 1")) << s->phone->transcript();
        ASSERT_TRUE(s->phone->await("mirror-tone-sent")) << s->phone->transcript();
        ASSERT_TRUE(eventually([&] { return count(log(), "phone sound state=off") > off; })) << log();
        EXPECT_GT(count(log(), "phone sound state=playing"), playing) << log();
        const auto stops = screen_stops();
        s->display->request_close(app);
        EXPECT_TRUE(eventually([&] { return screen_stops() > stops; })) << s->phone->transcript() << log();
    }

    // The user turns the sound off and on again while the app window shows: closing the window leaves it on,
    // and the user's switch is what turns it off. The switch is on the phone's quick settings card.
    ASSERT_TRUE(s->phone->command(R"(send phone.toggles {"dnd":false,"ringer":"ring","flashlight":false,"volume":40,)"
                                  R"("brightness":60,"wifi":true,"bluetooth":false})"))
        << s->phone->transcript();
    {
        const Window app = open_mail();
        ASSERT_NE(app, 0U);
        ASSERT_TRUE(s->reader->press("page tab", "^Home$")) << log();
        const auto off = count(log(), "phone sound state=off");
        ASSERT_TRUE(s->reader->press("check box", "^Phone sound on this PC$", 30)) << log();
        ASSERT_TRUE(eventually([&] { return count(log(), "phone sound state=off") > off; })) << log();
        const auto asking = count(log(), "phone sound state=asking");
        ASSERT_TRUE(s->reader->press("check box", "^Phone sound on this PC$", 20)) << log();
        ASSERT_TRUE(eventually([&] { return count(log(), "phone sound state=asking") > asking; })) << log();
        const auto stops = screen_stops();
        const auto all_stops = count(s->phone->transcript(), "recv mirror.stop ");
        s->display->request_close(app);
        ASSERT_TRUE(eventually([&] { return count(s->phone->transcript(), "recv mirror.stop ") > all_stops; }))
            << s->phone->transcript();
        const auto off_after_close = count(log(), "phone sound state=off");
        ASSERT_TRUE(s->reader->press("check box", "^Phone sound on this PC$", 20)) << log();
        EXPECT_TRUE(eventually([&] { return count(log(), "phone sound state=off") > off_after_close; })) << log();
        EXPECT_TRUE(eventually([&] { return screen_stops() > stops; })) << s->phone->transcript();
        EXPECT_EQ(screen_stops(), stops + 1) << "only the user's switch stopped it: " << s->phone->transcript();
    }
    // The screen's window again, for the cases after.
    ASSERT_TRUE(s->reader->press("push button", "^Mirror screen$")) << log();
    ASSERT_TRUE(eventually([] { return (s->mirror = mirror_window_now()) != 0; })) << log();
}

TEST_F(MirrorMediaOnDisplay, WithoutASoundServerTheWindowSaysSoAndKeepsWorking) {
    ASSERT_NE(s->mirror, 0U);
    s->sound.reset();
    const auto refused = count(log(), "can't play the phone's sound");
    const auto ended = tones_ended();
    ASSERT_TRUE(s->phone->command("mirror-tone 440 1")) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] { return tones_ended() > ended; })) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] { return count(log(), "can't play the phone's sound") > refused; })) << log();
    EXPECT_TRUE(s->reader->find("label", "^This PC has no sound output for the phone's sound$").has_value()) << log();
    // The window still answers: a screenshot is saved at once.
    const auto shots = saved("Screenshot ").size();
    ASSERT_TRUE(s->reader->press("push button", "^Save screenshot \\(Ctrl\\+S\\)$")) << log();
    EXPECT_TRUE(eventually([&] { return saved("Screenshot ").size() == shots + 1; })) << log();
}

TEST_F(MirrorMediaOnDisplay, QuittingWhileRecordingEndsCleanlyWithAPlayableFile) {
    ASSERT_NE(s->mirror, 0U);
    ASSERT_TRUE(s->reader->press("push button", "^Record video \\(Ctrl\\+R\\)$")) << log();
    ASSERT_TRUE(s->reader->find("push button", "^Stop recording \\(Ctrl\\+R\\)$").has_value()) << log();
    // A second of sound recorded, played out before the quit.
    const auto ended = tones_ended();
    ASSERT_TRUE(s->phone->command("mirror-tone 440 1")) << s->phone->transcript();
    ASSERT_TRUE(eventually([&] { return tones_ended() > ended; })) << s->phone->transcript();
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
