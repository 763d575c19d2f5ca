// How the real program ends when the system asks it to, and what its next start shows, on a private X server
// with the scripted phone sharing its screen and its storage: SIGTERM during a mirror recording quits as the
// tray's Quit does (the recording is finished and plays, the mirroring is closed with its length), a quit while
// the phone holds an upload into its folder fails the upload and ends in order (the mirroring closed as well),
// and a mirroring that a killed run left open shows on the next start's timeline as interrupted rather than in
// progress, and a display that goes away ends the program at once with its mounts taken down. One phone serves
// the cases in order; each case ends the program and starts it again (the display's end comes last). The suite
// runs in a mount namespace of its own, so no mount of the phone's folder outlives it.

#include <gtest/gtest.h>

#include "mount_namespace.hpp"
#include "phone_stage.hpp"
#include "vellumtide/files/mount_table.hpp"

#include <QImage>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;

struct Shared : test::PhoneStage {};

Shared* s = nullptr;

std::string log() { return s->log(); }

fs::path saved_folder() { return s->dir.path() / "home" / "Downloads" / "Vellumtide"; }

std::vector<fs::path> recordings() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(saved_folder(), ec))
        if (entry.path().extension() == ".mp4") out.push_back(entry.path());
    return out;
}

/// The phone's whole screen in its window, opened from the home page's Mirror tile, once its picture shows (the
/// phone's red and yellow quarters).
void open_mirror() {
    ASSERT_TRUE(s->reader->press("push button", "^Mirror screen$")) << log();
    ASSERT_TRUE(s->phone->await("mirror-started")) << s->phone->transcript();
    Window mirror = 0;
    ASSERT_TRUE(eventually([&] { return (mirror = test::mirror_window_now(*s->display)) != 0; })) << log();
    ASSERT_TRUE(eventually([&] {
        const auto box = s->display->geometry(mirror);
        const QImage shot = s->display->capture(box);
        return test::near(shot.pixelColor(box.width / 4, box.height / 5), 220, 40, 40) &&
               test::near(shot.pixelColor(box.width * 3 / 4, box.height * 3 / 4), 230, 210, 40);
    })) << log();
}

/// The timeline page, from the title bar; from there the same button goes back home.
void open_timeline() { ASSERT_TRUE(s->reader->press("push button", "^Timeline$")) << log(); }

class QuitOnDisplay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The phone's folder is mounted in a namespace of the test's own: it dies with this process, a kill included.
        ASSERT_EQ(test::enter_private_mount_namespace(), "");
        ASSERT_TRUE(fs::exists("/dev/fuse")) << "no /dev/fuse on this machine";
        s = new Shared();
        const fs::path served = s->dir.path() / "phone-files";
        fs::create_directories(served);
        // The phone counts a PC that went silent as gone after 4 s rather than 15: a killed run says nothing.
        ASSERT_NO_FATAL_FAILURE(test::open_stage(
            *s, {.phone_name = "Scripted Phone",
                 .caps = "mirror.capture mirror.input mirror.pace mirror.virtual_display storage.read storage.write",
                 .phone_commands = {"idle-timeout 4000", "storage " + served.string()},
                 .before_start = [](const fs::path& data) {
                     auto store = core::store::Store::open(data);
                     ASSERT_TRUE(store);
                     const auto peers = store->peers();
                     ASSERT_TRUE(peers && peers->size() == 1);
                     ASSERT_TRUE(store->set_peer_toggle(peers->front().id, "storage", true));
                 }}));
    }

    static void TearDownTestSuite() { test::close_stage(s); }

    void SetUp() override {
        if (s == nullptr || !s->program || !s->program->running()) GTEST_SKIP() << "the program did not start";
    }
};

TEST_F(QuitOnDisplay, ATermSignalDuringARecordingQuitsInOrderAndTheRecordingPlays) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    ASSERT_TRUE(s->reader->press("push button", "^Record video \\(Ctrl\\+R\\)$")) << log();
    // A picture is handed to the file: the quit must see it out of the writer's buffer into a file that plays
    // (a still picture's frames are small, so the buffer would take long to fill and reach the file by itself).
    ASSERT_TRUE(eventually([] { return log().find("mirror recording first picture") != std::string::npos; })) << log();
    ASSERT_EQ(recordings().size(), 1u) << log();

    ASSERT_EQ(::kill(s->program->program().pid(), SIGTERM), 0);
    EXPECT_EQ(s->program->program().wait(), 0) << log();
    const auto said = log();
    EXPECT_NE(said.find("quitting on a signal signal=SIGTERM"), std::string::npos) << said;
    EXPECT_NE(said.find("mirror recording saved"), std::string::npos) << said;
    EXPECT_EQ(said.find("the quit took too long"), std::string::npos) << said;
    EXPECT_TRUE(s->phone->await("disconnected")) << s->phone->transcript();

    const auto files = recordings();
    ASSERT_EQ(files.size(), 1u);
    // A player opens it: one H.264 stream with a length (a file cut off before its index has none).
    const auto probed =
        run_shell("ffprobe -v error -show_entries stream=codec_name,duration -of csv=p=0 '" + files[0].string() + "'");
    std::smatch stream;
    ASSERT_TRUE(std::regex_match(probed.out, stream, std::regex("h264,([0-9]+\\.[0-9]+)\n"))) << probed.out;
    EXPECT_GT(std::stod(stream[1].str()), 0.0) << probed.out;

    // The next start lists the mirroring with the time it lasted, and the recording.
    ASSERT_NO_FATAL_FAILURE(test::start_and_dial(*s));
    ASSERT_NO_FATAL_FAILURE(open_timeline());
    EXPECT_TRUE(s->reader->find("label|static", "^With Scripted Phone · .* · (\\d+m )?\\d+s$").has_value()) << log();
    EXPECT_TRUE(s->reader->find("label|static", "^" + files[0].filename().string() + "$").has_value()) << log();
    EXPECT_TRUE(s->reader->absent("label|static", "In progress|Interrupted")) << log();
    // Back to the home page, where the next case starts as a case run alone does.
    ASSERT_NO_FATAL_FAILURE(open_timeline());
}

TEST_F(QuitOnDisplay, AQuitWhileThePhoneHoldsAnUploadFailsItAndEndsInOrder) {
    const fs::path folder = s->program->data() / "phone-storage" / "Scripted Phone" / "Internal";
    ASSERT_TRUE(eventually([&] { return run_shell("ls -d '" + folder.string() + "'").code == 0; })) << log();
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    // The phone takes the first bytes of a copy into its folder and no more.
    ASSERT_TRUE(s->phone->command("hold-files 65536")) << s->phone->transcript();
    const fs::path local = s->dir.path() / "holiday.bin";
    {
        std::ofstream out(local, std::ios::binary);
        const std::string block(1 << 20, 'h');
        for (int i = 0; i < 4; ++i) out << block;
    }
    auto copying = std::async(std::launch::async, [&] {
        return run_shell("timeout 200 cp '" + local.string() + "' '" + (folder / "holiday.bin").string() + "' 2>&1");
    });
    ASSERT_TRUE(s->phone->await("files-held")) << s->phone->transcript();

    EXPECT_EQ(s->program->quit(), 0);
    EXPECT_EQ(s->program->program().wait(), 0) << log();
    EXPECT_EQ(log().find("the quit took too long"), std::string::npos) << log();
    const auto copied = copying.get();
    EXPECT_NE(copied.code, 0) << copied.out;
    ASSERT_TRUE(s->phone->command("release-files")) << s->phone->transcript();
    EXPECT_TRUE(s->phone->await("disconnected")) << s->phone->transcript();

    // The mirroring was closed with its length, as the first case's was: none was left open.
    const auto before = log().size();
    ASSERT_NO_FATAL_FAILURE(test::start_and_dial(*s));
    ASSERT_NO_FATAL_FAILURE(open_timeline());
    ASSERT_TRUE(s->reader->find("label|static", "^With Scripted Phone · .* · (\\d+m )?\\d+s$").has_value()) << log();
    const auto closed = s->reader->boxes("label|static", "^With Scripted Phone · .* · (\\d+m )?\\d+s$");
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->size(), 2u) << log();
    EXPECT_TRUE(s->reader->absent("label|static", "In progress|Interrupted")) << log();
    EXPECT_EQ(log().find("closed sessions the last run left open", before), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(open_timeline());
}

TEST_F(QuitOnDisplay, AMirroringAKilledRunLeftOpenShowsAsInterruptedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(open_mirror());
    // Killed as a crash or a power cut would end it: nothing of the program runs after this.
    s->program->program().stop();
    EXPECT_TRUE(s->phone->await("disconnected")) << s->phone->transcript();

    ASSERT_NO_FATAL_FAILURE(test::start_and_dial(*s));
    EXPECT_TRUE(eventually([] { return log().find("closed sessions the last run left open count=1") != std::string::npos; }))
        << log();
    ASSERT_NO_FATAL_FAILURE(open_timeline());
    EXPECT_TRUE(s->reader->find("label|static", "^With Scripted Phone · .* · Interrupted by shutdown$").has_value())
        << log();
    EXPECT_TRUE(s->reader->absent("label|static", "In progress")) << log();
    // The mirroring the earlier case ended in order keeps its length.
    EXPECT_TRUE(s->reader->find("label|static", "^With Scripted Phone · .* · (\\d+m )?\\d+s$").has_value()) << log();
    EXPECT_TRUE(test::PrivateDisplay::save(s->display->capture(s->display->geometry(s->main)), "timeline-interrupted-session"));
}

// Qt's X platform ends the process from inside the event loop when its connection breaks: the program's quit never
// runs, and the statics its threads use must not be destroyed under them (the sanitizer build reports that).
TEST_F(QuitOnDisplay, TheDisplayGoingAwayEndsTheProgramAtOnceWithItsMountsTakenDown) {
    const fs::path base = s->program->data() / "phone-storage";
    const auto mounted = [&] { return !platform::files::mounts_below(base).empty(); };
    ASSERT_TRUE(eventually(mounted)) << log();

    s->display->end_server();
    EXPECT_EQ(s->program->program().wait(), 1) << log();
    const auto said = log();
    EXPECT_NE(said.find("ended from inside the event loop, without a quit; ending now"), std::string::npos) << said;
    EXPECT_EQ(said.find("runtime error"), std::string::npos) << said;
    EXPECT_EQ(said.find("AddressSanitizer"), std::string::npos) << said;
    EXPECT_FALSE(mounted()) << read_all("/proc/self/mountinfo");
}

}  // namespace
}  // namespace vellumtide::desktop
