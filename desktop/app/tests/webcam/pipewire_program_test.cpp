// The phone's camera as a PipeWire camera, in the real program on a private X server with a private pipewire and
// wireplumber: while the scripted phone streams its camera, a node named for the phone carries its picture, which
// gst-launch-1.0's pipewiresrc reads at the stream's size with the phone's colours, and the settings' camera row
// says PipeWire programs can open it; stopping the webcam removes the node, and so does quitting by SIGTERM. One
// program start serves every case, in order.

#include "pipewire_server.hpp"
#include "vellumtide/vcam/shm.hpp"

#include <gtest/gtest.h>

#include "phone_stage.hpp"

#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

namespace vellumtide::desktop {
namespace {

struct Rgb {
    int r, g, b;
};
// The scripted phone's camera picture: its quarters, top left to bottom right.
constexpr Rgb quarters[4] = {{200, 40, 180}, {40, 190, 200}, {230, 130, 30}, {110, 60, 200}};
constexpr std::uint32_t width = 1280, height = 720;

struct Shared : test::PhoneStage {
    TempDir pipewire_dir;
    std::unique_ptr<test::PipeWireServer> pipewire;
    std::string short_id;
    std::string node;
};

Shared* s = nullptr;

std::string log() { return s->log(); }

/// Starts the phone's camera from the settings' button of `stage` and awaits the phone streaming it.
testing::AssertionResult start_webcam(test::PhoneStage& stage) {
    if (!stage.phone->command("answer webcam.start webcam.ok")) return testing::AssertionFailure() << stage.phone->transcript();
    if (!stage.reader->press("push button", "^Start webcam$")) return testing::AssertionFailure() << stage.log();
    if (!stage.reader->find("label", "^Streaming 1280 . 720 . 30 fps from Scripted Phone$", 60))
        return testing::AssertionFailure() << stage.phone->transcript() << stage.log();
    return testing::AssertionSuccess();
}
testing::AssertionResult start_webcam() { return start_webcam(*s); }

/// The PipeWire environment of `server` a program is given: only its runtime folder, so the program's own bus
/// and runtime folder stay its stage's.
std::vector<std::pair<std::string, std::string>> pipewire_env(const test::PipeWireServer& server) {
    std::vector<std::pair<std::string, std::string>> env;
    for (const auto& e : server.env()) env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    std::erase_if(env, [](const auto& e) { return e.first != "PIPEWIRE_RUNTIME_DIR"; });
    return env;
}

/// The name of the one camera node of `short_id` on a data folder not the user's own: the plain name, "-" and
/// the folder's eight hex digits; empty while there is none, or more than one.
std::string tagged_node(const test::PipeWireServer& server, const std::string& short_id) {
    const auto names = server.node_names("vellumtide-camera-" + short_id + "-");
    static const std::regex tagged("vellumtide-camera-[^-]+-[0-9a-f]{8}");
    if (names.size() != 1 || !std::regex_match(names.front(), tagged)) return {};
    return names.front();
}

/// Scrolls the settings page down to its last rows, where the camera's row is.
testing::AssertionResult scroll_to_camera_row() {
    const auto box = s->display->geometry(s->main);
    if (s->display->xdotool_at(box.x + box.width * 2 / 3, box.y + box.height / 2,
                               {"click", "--repeat", "12", "--delay", "30", "5"}) != 0)
        return testing::AssertionFailure() << "xdotool could not scroll";
    return testing::AssertionSuccess();
}

/// What each quarter of an RGB picture has where the phone's pattern has its colours, when any differs.
std::string pattern_mismatch(const std::string& rgb) {
    std::string out;
    const double xs[2] = {0.25, 0.75}, ys[2] = {0.2, 0.65};
    for (int q = 0; q < 4; ++q) {
        const auto x = static_cast<std::size_t>(xs[q % 2] * width), y = static_cast<std::size_t>(ys[q / 2] * height);
        const std::size_t at = (y * width + x) * 3;
        const int r = static_cast<std::uint8_t>(rgb[at]), g = static_cast<std::uint8_t>(rgb[at + 1]),
                  b = static_cast<std::uint8_t>(rgb[at + 2]);
        const Rgb want = quarters[q];
        if (std::abs(r - want.r) > 16 || std::abs(g - want.g) > 16 || std::abs(b - want.b) > 16) {
            out += "quarter " + std::to_string(q) + ": " + std::to_string(r) + "," + std::to_string(g) + "," +
                   std::to_string(b) + "; ";
        }
    }
    return out;
}

class PipeWireCamera : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s = new Shared();
        s->pipewire = std::make_unique<test::PipeWireServer>(s->pipewire_dir.path());
        ASSERT_TRUE(s->pipewire->started()) << s->pipewire->log();
        ASSERT_NO_FATAL_FAILURE(test::open_stage(*s, {.env = pipewire_env(*s->pipewire),
                                                      .phone_name = "Scripted Phone",
                                                      .caps = "camera.stream device.battery"}));
        const auto phone = protocol::DeviceId::from_str(s->phone->id());
        ASSERT_TRUE(phone);
        s->short_id = phone->short_form();
        ASSERT_TRUE(s->reader->press("page tab", "Settings")) << log();
        ASSERT_TRUE(s->reader->press("page tab", "Camera & Audio")) << log();
    }

    static void TearDownTestSuite() {
        if (s == nullptr) return;
        s->close();
        delete s;
        s = nullptr;
    }

    void SetUp() override {
        if (s == nullptr || !s->program || !s->program->running()) GTEST_SKIP() << "the program did not start";
    }
};

TEST_F(PipeWireCamera, AStreamingPhoneIsACameraPipeWireProgramsRead) {
    EXPECT_TRUE(s->pipewire->node_names("vellumtide-camera-").empty()) << "a node before the webcam started";
    ASSERT_TRUE(start_webcam());
    // A run on a data folder of its own: its node's name carries the folder's tag.
    ASSERT_TRUE(eventually([] { return !(s->node = tagged_node(*s->pipewire, s->short_id)).empty(); }))
        << s->pipewire->run("pw-dump").out << log();
    const auto props = s->pipewire->node_props(s->node);
    EXPECT_NE(props.find("\"media.class\": \"Video/Source\""), std::string::npos) << props;
    EXPECT_NE(props.find("\"node.description\": \"Scripted Phone (Vellumtide)\""), std::string::npos) << props;

    const auto frame = s->pipewire_dir.path() / "frame.rgb";
    const auto read = s->pipewire->run("gst-launch-1.0 -q pipewiresrc target-object=" + s->node +
                                       " num-buffers=1 ! videoconvert ! video/x-raw,format=RGB ! filesink location='" +
                                       frame.string() + "'");
    ASSERT_EQ(read.code, 0) << read.out << log();
    const auto rgb = read_all(frame);
    ASSERT_EQ(rgb.size(), std::size_t{width} * height * 3);
    EXPECT_EQ(pattern_mismatch(rgb), "");
    ASSERT_TRUE(scroll_to_camera_row());
    EXPECT_TRUE(s->reader->find("label", "^Available to apps that use PipeWire cameras$", 30).has_value()) << log();
    EXPECT_EQ(log().find("no PipeWire camera for the webcam"), std::string::npos) << log();
}

TEST_F(PipeWireCamera, StoppingTheWebcamRemovesTheNode) {
    ASSERT_TRUE(s->pipewire->has_node(s->node)) << "the stream of the previous case";
    ASSERT_TRUE(s->reader->press("push button", "^Stop webcam$")) << log();
    EXPECT_TRUE(eventually([] { return !s->pipewire->has_node(s->node); })) << s->pipewire->run("pw-dump").out;
    EXPECT_TRUE(s->reader->find("push button", "^Start webcam$", 60).has_value()) << log();
    ASSERT_TRUE(scroll_to_camera_row());
    // The row says what it says without a PipeWire camera once more.
    EXPECT_TRUE(s->reader->find("label", "^(Registered\\. On this PC|One-time setup).*", 30).has_value()) << log();
    EXPECT_TRUE(s->reader->absent("label", "^Available to apps that use PipeWire cameras$")) << log();
}

TEST_F(PipeWireCamera, QuittingBySigtermRemovesTheNode) {
    ASSERT_TRUE(start_webcam());
    ASSERT_TRUE(eventually([] { return s->pipewire->has_node(s->node); })) << log();
    ASSERT_EQ(::kill(s->program->program().pid(), SIGTERM), 0);
    const auto code = s->program->program().wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << log();
    EXPECT_NE(log().find("quitting on a signal signal=SIGTERM"), std::string::npos) << log();
    EXPECT_TRUE(eventually([] { return !s->pipewire->has_node(s->node); })) << s->pipewire->run("pw-dump").out;
}


// Two instances streaming one phone at once: the user's own and one on a data folder of its own (the same
// phone's key in both, as one phone paired with both). Each publishes a node of its own, each writes a frame
// mapping of its own, and each node goes with its own instance while the other's stays.
class PipeWireCameraInstances : public testing::Test {
protected:
    void TearDown() override {
        for (auto* stage : {&m_own, &m_other}) stage->close();
    }

    /// Brings `stage` up on the server, on the Camera & Audio settings.
    void open(test::PhoneStage& stage) {
        ASSERT_NO_FATAL_FAILURE(test::open_stage(stage, {.env = pipewire_env(*m_pipewire),
                                                         .phone_name = "Scripted Phone",
                                                         .caps = "camera.stream device.battery"}));
        ASSERT_TRUE(stage.reader->press("page tab", "Settings")) << stage.log();
        ASSERT_TRUE(stage.reader->press("page tab", "Camera & Audio")) << stage.log();
    }

    /// Whether the frame mapping the instance on `data` writes exists.
    static bool has_mapping(const fs::path& data) {
        std::string name = vcam::shm::instance_namespace(data);
        for (const char c : vcam::shm::frame_mapping_local) name.push_back(c == '/' ? '_' : c);
        return fs::exists(fs::path("/dev/shm") / name);
    }

    /// Ends `stage`'s program as a desktop session's end does, awaited.
    static void quit(test::PhoneStage& stage) {
        ASSERT_EQ(::kill(stage.program->program().pid(), SIGTERM), 0);
        const auto code = stage.program->program().wait();
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0) << stage.log();
    }

    TempDir m_pipewire_dir;
    std::unique_ptr<test::PipeWireServer> m_pipewire;
    test::PhoneStage m_own;
    test::PhoneStage m_other;
};

TEST_F(PipeWireCameraInstances, EachInstanceHasItsOwnNodeAndMappingAndTakesItsNodeAlong) {
    m_pipewire = std::make_unique<test::PipeWireServer>(m_pipewire_dir.path());
    ASSERT_TRUE(m_pipewire->started()) << m_pipewire->log();
    m_own.as_user = true;
    ASSERT_NO_FATAL_FAILURE(open(m_own));
    const auto phone = protocol::DeviceId::from_str(m_own.phone->id());
    ASSERT_TRUE(phone);
    // The other instance's phone is the same phone: its key is the first's.
    fs::create_directories(m_other.dir.path() / "phone");
    fs::copy_file(m_own.dir.path() / "phone" / "phone.key", m_other.dir.path() / "phone" / "phone.key");
    ASSERT_NO_FATAL_FAILURE(open(m_other));
    ASSERT_EQ(m_other.phone->id(), m_own.phone->id());

    ASSERT_TRUE(start_webcam(m_own));
    ASSERT_TRUE(start_webcam(m_other));
    const std::string own_node = "vellumtide-camera-" + phone->short_form();
    std::string other_node;
    ASSERT_TRUE(eventually([&] {
        return m_pipewire->has_node(own_node) && !(other_node = tagged_node(*m_pipewire, phone->short_form())).empty();
    })) << m_pipewire->run("pw-dump").out << m_own.log() << m_other.log();
    EXPECT_EQ(m_pipewire->node_names("vellumtide-camera-").size(), 2U);
    for (const auto& node : {own_node, other_node})
        EXPECT_NE(m_pipewire->node_props(node).find("\"media.class\": \"Video/Source\""), std::string::npos) << node;
    EXPECT_TRUE(has_mapping(m_own.program->data())) << m_own.log();
    EXPECT_TRUE(has_mapping(m_other.program->data())) << m_other.log();

    ASSERT_NO_FATAL_FAILURE(quit(m_other));
    EXPECT_TRUE(eventually([&] { return !m_pipewire->has_node(other_node); })) << m_pipewire->run("pw-dump").out;
    EXPECT_TRUE(m_pipewire->has_node(own_node)) << m_own.log();
    ASSERT_NO_FATAL_FAILURE(quit(m_own));
    EXPECT_TRUE(eventually([&] { return m_pipewire->node_names("vellumtide-camera-").empty(); }))
        << m_pipewire->run("pw-dump").out;
}

}  // namespace
}  // namespace vellumtide::desktop
