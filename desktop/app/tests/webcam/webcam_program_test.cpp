// The phone's camera as this PC's webcam, in the real program on a private X server with the scripted phone
// streaming its camera (x264): a start the phone refuses or never answers ends with its reason in the settings'
// camera section; a start the phone takes fills the virtual camera with the phone's picture, which the reader
// program (a camera application's view) gets at the size it asks, and the section's preview shows it at the
// window's normal and minimum size; with the phone gone the camera shows its card naming the phone. One program
// start serves every case, in order.

#include "vellumtide/vcam/convert.hpp"
#include "vellumtide/vcam/placeholder.hpp"
#include "vellumtide/vcam/shm.hpp"

#include <gtest/gtest.h>

#include "phone_stage.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace vellumtide::desktop {
namespace {

using test::PrivateDisplay;
using test_support::PhoneProcess;
namespace shm = vcam::shm;

struct Rgb {
    int r, g, b;
};
// The scripted phone's camera picture: its quarters, top left to bottom right.
constexpr Rgb quarters[4] = {{200, 40, 180}, {40, 190, 200}, {230, 130, 30}, {110, 60, 200}};

struct Yuv {
    int y, u, v;
};
/// The camera delivers BT.709 limited range.
constexpr Yuv yuv(Rgb c) {
    const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    return {static_cast<int>(16 + y * 219 / 255 + 0.5), static_cast<int>(128 + (c.b - y) / 1.8556 * 224 / 255 + 0.5),
            static_cast<int>(128 + (c.r - y) / 1.5748 * 224 / 255 + 0.5)};
}

struct Shared : test::PhoneStage {
    std::string vcam_namespace;
    std::optional<shm::Mapping> camera;
    std::optional<shm::Mapping> handoff;
};

Shared* s = nullptr;

std::string log() { return s->log(); }

/// One Y4M picture: its size and I420 planes.
struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> planes;
    [[nodiscard]] Yuv at(double fx, double fy) const {
        const auto x = static_cast<std::uint32_t>(fx * width), y = static_cast<std::uint32_t>(fy * height);
        const std::size_t luma = std::size_t{width} * height, quarter = luma / 4;
        const std::size_t c = std::size_t{y / 2} * (width / 2) + x / 2;
        return {planes[std::size_t{y} * width + x], planes[luma + c], planes[luma + quarter + c]};
    }
};

/// The reader program's last of `frames` pictures at `size`, or nothing.
std::optional<Picture> read_camera(const std::string& size, int frames) {
    const fs::path y4m = s->dir.path() / ("camera-" + size + ".y4m");
    const std::string command = "'" + std::string(VELLUMTIDE_VCAM_READER) + "' --size " + size + " --frames " +
                                std::to_string(frames) + " --out '" + y4m.string() + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream in(y4m, std::ios::binary);
    std::string header;
    std::getline(in, header);
    Picture picture;
    if (std::sscanf(header.c_str(), "YUV4MPEG2 W%u H%u", &picture.width, &picture.height) != 2) return std::nullopt;
    picture.planes.resize(std::size_t{picture.width} * picture.height * 3 / 2);
    for (int n = 0; n < frames; ++n) {
        std::string frame;
        std::getline(in, frame);
        if (frame != "FRAME") return std::nullopt;
        in.read(reinterpret_cast<char*>(picture.planes.data()), static_cast<std::streamsize>(picture.planes.size()));
        if (!in) return std::nullopt;
    }
    return picture;
}

bool near(const Yuv& got, const Yuv& want) {
    return std::abs(got.y - want.y) < 12 && std::abs(got.u - want.u) < 12 && std::abs(got.v - want.v) < 12;
}

/// Each quarter of the picture, away from its edges, has the phone's colour there (left and right swapped when
/// `mirrored`).
std::string pattern_mismatch(const Picture& p, bool mirrored = false) {
    std::string out;
    const double xs[2] = {0.25, 0.75}, ys[2] = {0.2, 0.65};
    for (int q = 0; q < 4; ++q) {
        const Yuv got = p.at(xs[mirrored ? 1 - q % 2 : q % 2], ys[q / 2]);
        const Yuv want = yuv(quarters[q]);
        if (!near(got, want)) {
            out += "quarter " + std::to_string(q) + ": " + std::to_string(got.y) + "," + std::to_string(got.u) + "," +
                   std::to_string(got.v) + " not " + std::to_string(want.y) + "," + std::to_string(want.u) + "," +
                   std::to_string(want.v) + "; ";
        }
    }
    return out;
}

/// The card for `name` as the camera delivers it in its first type (NV12 at 1280 x 720), in I420 planes.
std::vector<std::uint8_t> expected_card(std::string_view name) {
    std::vector<std::uint8_t> bgra(1280 * 720 * 4), nv12(1280 * 720 * 3 / 2), planes(nv12.size());
    vcam::placeholder::render(bgra, 1280, 720, name);
    shm::to_nv12(bgra, 1280, 720, nv12);
    const std::size_t luma = 1280 * 720, quarter = luma / 4;
    std::memcpy(planes.data(), nv12.data(), luma);
    for (std::size_t i = 0; i < quarter; ++i) {
        planes[luma + i] = nv12[luma + 2 * i];
        planes[luma + quarter + i] = nv12[luma + 2 * i + 1];
    }
    return planes;
}

std::uint32_t has_frame() {
    std::uint32_t v;
    std::memcpy(&v, s->camera->data() + shm::off_has_frame, 4);
    return v;
}

class WebcamOnDisplay : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s = new Shared();
        s->vcam_namespace = "vcamstream." + std::to_string(::getpid()) + ".";
        ::setenv("VELLUMTIDE_VCAM_NAMESPACE", s->vcam_namespace.c_str(), 1);
        shm::remove_mapping(shm::frame_mapping_global);
        shm::remove_mapping(shm::frame_mapping_local);
        shm::remove_mapping(shm::gpu_mapping_global);
        // A camera application has the camera open: its library holds the frame mapping.
        auto mapping = shm::create_mapping(shm::frame_mapping_global, shm::frame_mapping_bytes);
        ASSERT_TRUE(mapping);
        s->camera.emplace(std::move(*mapping));

        // No PipeWire server: the camera still reaches the mapping, and that is said once in the log.
        ASSERT_NO_FATAL_FAILURE(test::open_stage(*s, {.env = {{"VELLUMTIDE_VCAM_NAMESPACE", s->vcam_namespace},
                                                              {"PIPEWIRE_RUNTIME_DIR", (s->dir.path() / "no-pipewire").string()}},
                                                      .phone_name = "Scripted Phone",
                                                      .caps = "camera.stream device.battery"}));
        ASSERT_TRUE(s->reader->press("page tab", "Settings")) << log();
        ASSERT_TRUE(s->reader->press("page tab", "Camera & Audio")) << log();
    }

    static void TearDownTestSuite() {
        if (s == nullptr) return;
        s->close();
        s->camera.reset();
        s->handoff.reset();
        shm::remove_mapping(shm::frame_mapping_global);
        shm::remove_mapping(shm::frame_mapping_local);
        shm::remove_mapping(shm::gpu_mapping_global);
        delete s;
        s = nullptr;
    }

    void SetUp() override {
        if (s == nullptr || !s->program || !s->program->running()) GTEST_SKIP() << "the program did not start";
    }
};

TEST_F(WebcamOnDisplay, AStartThePhoneRefusesShowsWhy) {
    struct Case {
        std::string answer;
        std::string shown;
    };
    const std::vector<Case> cases = {
        // The camera is taken by another app on the phone.
        {"error BUSY the camera is in use", "Webcam is turned off for this phone."},
        {"error DENIED the user said no", "Webcam is turned off for this phone."},
        {"error UNSUPPORTED no camera service", "This phone's app doesn't support Webcam yet. Update Vellumtide on the phone."},
        // No answer at all: the request gives up after its wait.
        {"none", "The device didn't answer in time."},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(s->phone->command("answer webcam.start " + c.answer)) << s->phone->transcript();
        ASSERT_TRUE(s->reader->press("push button", "^Start webcam$")) << c.answer << "\n" << log();
        ASSERT_TRUE(s->phone->await("recv", "webcam.start")) << s->phone->transcript();
        EXPECT_TRUE(s->reader->find("label", "^" + c.shown + "$", 60).has_value()) << c.answer << "\n" << log();
        // The button offers a start again, and nothing was streamed.
        EXPECT_TRUE(s->reader->find("push button", "^Start webcam$", 20).has_value()) << c.answer;
    }
    for (const auto& line : s->phone->lines()) EXPECT_FALSE(line.starts_with("webcam-started")) << line;
}

TEST_F(WebcamOnDisplay, TheCameraGetsThePhonesPictureAtTheSizeItAsks) {
    ASSERT_TRUE(s->phone->command("answer webcam.start webcam.ok")) << s->phone->transcript();
    ASSERT_TRUE(s->reader->press("push button", "^Start webcam$")) << log();
    // The phone is asked with the 720p preset and streams that size.
    ASSERT_TRUE(s->phone->await("recv", "webcam.start")) << s->phone->transcript();
    ASSERT_TRUE(s->phone->await("webcam-started", "1280 720 back")) << s->phone->transcript() << log();
    ASSERT_TRUE(s->reader->find("label", "^Streaming 1280 . 720 . 30 fps from Scripted Phone$", 60).has_value()) << log();
    ASSERT_TRUE(eventually([] { return has_frame() == 1; })) << log();

    for (const std::string size : {"1920x1080", "1280x720"}) {
        const auto picture = read_camera(size, 3);
        ASSERT_TRUE(picture) << size;
        EXPECT_EQ(std::to_string(picture->width) + "x" + std::to_string(picture->height), size);
        EXPECT_EQ(pattern_mismatch(*picture), "") << size;
    }
    if (const char* dir = std::getenv("VELLUMTIDE_SCREENSHOT_DIR")) {
        fs::create_directories(dir);
        const std::string command = "ffmpeg -v error -y -i '" + (s->dir.path() / "camera-1280x720.y4m").string() +
                                    "' -frames:v 1 '" + (fs::path(dir) / "webcam-camera-frame.png").string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // With the camera's library running (it holds the texture hand-off), the pictures go as shared textures of
    // the decoder's surface.
    auto handoff = shm::create_mapping(shm::gpu_mapping_global, shm::gpu_mapping_bytes);
    ASSERT_TRUE(handoff);
    s->handoff.emplace(std::move(*handoff));
    EXPECT_TRUE(eventually([] { return log().find("webcam transport changed shared_textures=true") != std::string::npos; }))
        << log();
    const auto textured = read_camera("1920x1080", 3);
    ASSERT_TRUE(textured) << "the camera gave no picture through the shared textures";
    EXPECT_EQ(pattern_mismatch(*textured), "") << "through the shared textures";
    EXPECT_EQ(log().find("GPU webcam sharing unavailable"), std::string::npos) << "the camera read the textures";
    // A mirrored picture is turned on the CPU and goes through the frame mapping.
    const auto mirror_switch = s->reader->find("check box", "^Mirror image$");
    ASSERT_TRUE(mirror_switch) << log();
    ASSERT_EQ(s->display->click_at(mirror_switch->centre_x(), mirror_switch->centre_y()), 0);
    EXPECT_TRUE(eventually([] { return log().find("webcam transport changed shared_textures=false") != std::string::npos; }))
        << log();
    const auto mirrored = read_camera("1280x720", 3);
    ASSERT_TRUE(mirrored) << "the camera gave no mirrored picture";
    EXPECT_EQ(pattern_mismatch(*mirrored, true), "") << "mirrored";
    ASSERT_EQ(s->display->click_at(mirror_switch->centre_x(), mirror_switch->centre_y()), 0);
    // Unmirrored again, the textures take over once more.
    EXPECT_TRUE(eventually([] {
        const auto text = log();
        const std::string line = "webcam transport changed shared_textures=true";
        const auto first = text.find(line);
        return first != std::string::npos && text.find(line, first + 1) != std::string::npos;
    })) << log();
    EXPECT_EQ(count(log(), "no PipeWire camera for the webcam"), 1u) << log();
    // This PC decodes HEVC in software only: it is not offered to phones.
    EXPECT_NE(log().find("HEVC decoder probe supported=false"), std::string::npos) << log();
    ASSERT_TRUE(s->reader->find("push button", "^Stop webcam$", 20).has_value());
    // The preview is live, so the window never holds still: it is taken as it is once its controls show.
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->main)), "webcam-settings"));

    // The phone's home shows the webcam card with the picture, at the window's normal and smallest size.
    ASSERT_TRUE(s->reader->press("page tab", "Home")) << log();
    ASSERT_TRUE(s->reader->find("push button", "^Stop$", 30).has_value()) << log();
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->main)), "webcam-home"));
    const auto normal = s->display->geometry(s->main);
    ASSERT_TRUE(s->display->resize_drawn(s->main, 880, 600, s->program->data() / "logs" / "qml.log"));
    // At the smallest size the card is in the page's one column, below the phone's tiles: scrolled to.
    const auto small = s->display->geometry(s->main);
    ASSERT_EQ(s->display->xdotool_at(small.x + small.width / 2, small.y + small.height / 2,
                                     {"click", "--repeat", "10", "--delay", "30", "5"}),
              0);
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->main)), "webcam-home-minimum"));
    ASSERT_TRUE(s->display->resize_drawn(s->main, normal.width, normal.height, s->program->data() / "logs" / "qml.log"));
    ASSERT_TRUE(s->reader->press("page tab", "Settings")) << log();
    ASSERT_TRUE(s->reader->press("page tab", "Camera & Audio")) << log();
}

TEST_F(WebcamOnDisplay, WithThePhoneGoneTheCameraShowsItsCard) {
    ASSERT_EQ(has_frame(), 1u) << "the stream of the previous case";
    ASSERT_TRUE(s->phone->command("disconnect")) << s->phone->transcript();
    ASSERT_TRUE(eventually([] { return has_frame() == 0; })) << log();
    const auto picture = read_camera("1280x720", 1);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->planes == expected_card("Scripted Phone")) << "the camera's picture is not the card naming the phone";
    if (const char* dir = std::getenv("VELLUMTIDE_SCREENSHOT_DIR")) {
        fs::create_directories(dir);
        const std::string command = "ffmpeg -v error -y -i '" + (s->dir.path() / "camera-1280x720.y4m").string() +
                                    "' -frames:v 1 '" + (fs::path(dir) / "webcam-phone-gone-card.png").string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    EXPECT_TRUE(s->reader->find("push button", "^Start webcam$", 60).has_value()) << log();
}

TEST_F(WebcamOnDisplay, QuittingEndsTheProgramCleanly) {
    ASSERT_EQ(s->program->quit(), 0);
    const auto code = s->program->program().wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << log();
}

}  // namespace
}  // namespace vellumtide::desktop
