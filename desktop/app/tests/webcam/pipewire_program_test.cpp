// The phone's camera as a PipeWire camera, in the real program on a private X server with a private pipewire and
// wireplumber. One node lives for the program's run: before a phone streams it shows the idle card; a reader
// linked to it keeps getting pictures, their frame numbers going up, across a resolution change, and the card
// once the phone stops; a new reader's first picture is a fresh one; after the server restarts the node comes
// back by itself; the settings' camera row says whether PipeWire programs can open it, and why Set up failed on
// a copy that is not installed; quitting by SIGTERM
// removes the node before the program's connection closes. One program start serves every case, in order.

#include "pipewire_reader.hpp"
#include "pipewire_server.hpp"
#include "vellumtide/vcam/shm.hpp"

#include <gtest/gtest.h>

#include "phone_stage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace vellumtide::desktop {
namespace {

using test::PrivateDisplay;

struct Rgb {
    int r, g, b;
};
// The scripted phone's camera picture: its quarters, top left to bottom right.
constexpr Rgb quarters[4] = {{200, 40, 180}, {40, 190, 200}, {230, 130, 30}, {110, 60, 200}};
// The card's background.
constexpr Rgb card_background{17, 19, 24};
constexpr std::uint32_t width = 1280, height = 720;
// The phone's frame period at 30 fps, in the microseconds its pictures' times count.
constexpr std::uint64_t phone_period_us = 1'000'000 / 30;

struct Shared : test::PhoneStage {
    TempDir pipewire_dir;
    std::unique_ptr<test::PipeWireServer> pipewire;
    std::string node;
};

Shared* s = nullptr;

std::string log() { return s->log(); }

/// Starts the phone's camera from the settings' button of `stage` and awaits the phone streaming it.
testing::AssertionResult start_webcam(test::PhoneStage& stage, const std::string& size = "1280 . 720") {
    if (!stage.phone->command("answer webcam.start webcam.ok")) return testing::AssertionFailure() << stage.phone->transcript();
    if (!stage.reader->press("push button", "^Start webcam$")) return testing::AssertionFailure() << stage.log();
    if (!stage.reader->find("label", "^Streaming " + size + " . 30 fps from Scripted Phone$", 60))
        return testing::AssertionFailure() << stage.phone->transcript() << stage.log();
    return testing::AssertionSuccess();
}

/// The PipeWire environment of `server` a program is given: only its runtime folder, so the program's own bus
/// and runtime folder stay its stage's.
std::vector<std::pair<std::string, std::string>> pipewire_env(const test::PipeWireServer& server) {
    std::vector<std::pair<std::string, std::string>> env;
    for (const auto& e : server.env()) env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    std::erase_if(env, [](const auto& e) { return e.first != "PIPEWIRE_RUNTIME_DIR"; });
    return env;
}

/// The name of the one camera node of an instance on a data folder not the user's own: "vellumtide-camera-"
/// and the folder's eight hex digits; empty while there is none, or more than one.
std::string tagged_node(const test::PipeWireServer& server) {
    const auto names = server.node_names("vellumtide-camera-");
    static const std::regex tagged("vellumtide-camera-[0-9a-f]{8}");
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

/// The window as it is now, at its normal and at its minimum size, in the screenshot folder (taken at once: a
/// streaming phone's preview never settles).
void save_window(const std::string& name) {
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->main)), name));
    const auto normal = s->display->geometry(s->main);
    ASSERT_TRUE(s->display->resize_drawn(s->main, 880, 600, s->program->data() / "logs" / "qml.log"));
    ASSERT_TRUE(scroll_to_camera_row());
    // The page's end is lower than the row there: a little back up, so the whole row shows.
    const auto box = s->display->geometry(s->main);
    ASSERT_EQ(s->display->xdotool_at(box.x + box.width * 2 / 3, box.y + box.height / 2, {"click", "--repeat", "3", "--delay", "30", "4"}), 0);
    EXPECT_TRUE(PrivateDisplay::save(s->display->capture(s->display->geometry(s->main)), name + "-minimum"));
    ASSERT_TRUE(s->display->resize_drawn(s->main, normal.width, normal.height, s->program->data() / "logs" / "qml.log"));
    ASSERT_TRUE(scroll_to_camera_row());
}

Rgb pixel(const std::string& rgb, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * w + x) * 3;
    if (at + 3 > rgb.size()) return {-1000, -1000, -1000};
    return {static_cast<std::uint8_t>(rgb[at]), static_cast<std::uint8_t>(rgb[at + 1]), static_cast<std::uint8_t>(rgb[at + 2])};
}

bool near(Rgb got, Rgb want, int by) {
    return std::abs(got.r - want.r) <= by && std::abs(got.g - want.g) <= by && std::abs(got.b - want.b) <= by;
}

/// What each quarter of an RGB picture `w` x `h` has where the phone's pattern has its colours, when any differs.
std::string pattern_mismatch(const std::string& rgb, std::uint32_t w = width, std::uint32_t h = height) {
    std::string out;
    const double xs[2] = {0.25, 0.75}, ys[2] = {0.2, 0.65};
    for (int q = 0; q < 4; ++q) {
        const auto got = pixel(rgb, w, static_cast<std::uint32_t>(xs[q % 2] * w), static_cast<std::uint32_t>(ys[q / 2] * h));
        if (!near(got, quarters[q], 20)) {
            out += "quarter " + std::to_string(q) + ": " + std::to_string(got.r) + "," + std::to_string(got.g) + "," +
                   std::to_string(got.b) + "; ";
        }
    }
    return out;
}

/// Whether the picture is the idle card: the card's background in all four corners.
bool shows_card(const std::string& rgb, std::uint32_t w, std::uint32_t h) {
    for (const auto& [x, y] : {std::pair{2u, 2u}, std::pair{w - 3, 2u}, std::pair{2u, h - 3}, std::pair{w - 3, h - 3}})
        if (!near(pixel(rgb, w, x, y), card_background, 6)) return false;
    return true;
}

/// The phone's frame number its bottom band's 16 blocks spell, most significant first; none when the picture is
/// not the phone's or a block is neither black nor white.
std::optional<unsigned> frame_number(const std::string& rgb, std::uint32_t w, std::uint32_t h) {
    if (!pattern_mismatch(rgb, w, h).empty()) return std::nullopt;
    unsigned n = 0;
    for (std::uint32_t bit = 0; bit < 16; ++bit) {
        const auto c = pixel(rgb, w, static_cast<std::uint32_t>((bit + 0.5) * w / 16), static_cast<std::uint32_t>(0.95 * h));
        const int level = (c.r + c.g + c.b) / 3;
        if (level > 60 && level < 190) return std::nullopt;
        n = (n << 1) | (level >= 190 ? 1u : 0u);
    }
    return n;
}

using Sampled = test::PipeWireReader::Picture;

Rgb rgb(test::PipeWireReader::Rgb c) { return {c.r, c.g, c.b}; }

bool shows_card(const Sampled& picture) {
    return std::ranges::all_of(picture.corners, [](auto c) { return near(rgb(c), card_background, 6); });
}

std::optional<unsigned> frame_number(const Sampled& picture) {
    for (int q = 0; q < 4; ++q)
        if (!near(rgb(picture.quarters[q]), quarters[q], 20)) return std::nullopt;
    unsigned n = 0;
    for (const auto c : picture.band) {
        const int level = (c.r + c.g + c.b) / 3;
        if (level > 60 && level < 190) return std::nullopt;
        n = (n << 1) | (level >= 190 ? 1u : 0u);
    }
    return n;
}

/// One buffer of the node, read as RGB at the size it offers, by a reader that links, reads and goes.
std::string read_one(const std::string& name) {
    const auto frame = s->pipewire_dir.path() / (name + ".rgb");
    const auto read = s->pipewire->run("gst-launch-1.0 -q pipewiresrc target-object=" + s->node +
                                       " num-buffers=1 ! videoconvert ! video/x-raw,format=RGB ! filesink location='" +
                                       frame.string() + "'");
    return read.code == 0 ? read_all(frame) : "gst-launch-1.0: " + read.out;
}

/// A program that keeps the camera open, as a video call does, following the sizes the node renegotiates.
class LastingReader {
public:
    LastingReader() : m_reader(s->pipewire_dir.path() / "runtime", s->node) {}
    [[nodiscard]] bool started() const { return m_reader.started(); }
    [[nodiscard]] std::size_t frames() const { return m_reader.count(); }
    /// Awaits pictures of the phone after picture `from`, of `size` ("1920x1080") when given, whose frame numbers
    /// go up: the reader still gets new ones.
    [[nodiscard]] bool advancing(std::size_t from, const std::string& size = {}) const {
        std::optional<unsigned> first;
        std::size_t at = from;
        return eventually([&] {
            for (const std::size_t count = frames(); at < count; ++at) {
                const auto picture = m_reader.picture(at);
                if (!picture || (!size.empty() && size_of(*picture) != size)) continue;
                const auto n = frame_number(*picture);
                if (!n) continue;
                if (!first) first = n;
                else if (*n > *first) return true;
            }
            return false;
        });
    }
    /// Awaits the card, of `size` when given, in a picture after picture `from`, and five more pictures after it.
    [[nodiscard]] bool card_after(std::size_t from, const std::string& size = {}) const {
        std::optional<std::size_t> card;
        std::size_t at = from;
        return eventually([&] {
            for (const std::size_t count = frames(); !card && at < count; ++at) {
                const auto picture = m_reader.picture(at);
                if (picture && shows_card(*picture) && (size.empty() || size_of(*picture) == size)) card = at;
            }
            return card && frames() > *card + 5;
        });
    }
    /// The sizes of the last pictures, for a failure's message.
    [[nodiscard]] std::string last() const {
        std::string out = std::to_string(frames()) + " pictures;";
        for (std::size_t i = frames() >= 3 ? frames() - 3 : 0; i < frames(); ++i)
            if (const auto p = m_reader.picture(i))
                out += " " + size_of(*p) + (shows_card(*p) ? " card" : frame_number(*p) ? " phone" : " other");
        return out;
    }

private:
    static std::string size_of(const Sampled& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); }
    test::PipeWireReader m_reader;
};

/// The file of the frame mapping the instance on `data` writes.
fs::path mapping_file(const fs::path& data) {
    std::string name = vcam::shm::instance_namespace(data);
    for (const char c : vcam::shm::frame_mapping_local) name.push_back(c == '/' ? '_' : c);
    return fs::path("/dev/shm") / name;
}

/// The frame number of the phone's picture the program wrote last, from its picture time in the mapping.
std::optional<std::uint64_t> mapping_frame(const fs::path& data) {
    const int fd = ::open(mapping_file(data).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::uint32_t has_frame = 0;
    std::uint64_t time = 0;
    const bool read = ::pread(fd, &has_frame, sizeof has_frame, vcam::shm::off_has_frame) == sizeof has_frame &&
                      ::pread(fd, &time, sizeof time, vcam::shm::off_timestamp) == sizeof time;
    ::close(fd);
    if (!read || has_frame == 0) return std::nullopt;
    return time / phone_period_us;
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

TEST_F(PipeWireCamera, TheCameraIsThereBeforeAPhoneStreamsAndShowsTheCard) {
    // A run on a data folder of its own: its node's name carries the folder's tag, its description the folder.
    ASSERT_TRUE(eventually([] { return !(s->node = tagged_node(*s->pipewire)).empty(); }))
        << s->pipewire->run("pw-dump").out << log();
    const std::string description = "Scripted Phone (Vellumtide, " + s->program->data().filename().string() + ")";
    EXPECT_TRUE(eventually([&] {
        return s->pipewire->node_props(s->node).find("\"node.description\": \"" + description + "\"") != std::string::npos;
    })) << s->pipewire->node_props(s->node);
    EXPECT_NE(s->pipewire->node_props(s->node).find("\"media.class\": \"Video/Source\""), std::string::npos);

    const auto card = read_one("card");
    ASSERT_EQ(card.size(), std::size_t{width} * height * 3) << card.substr(0, 2000) << log();
    EXPECT_TRUE(shows_card(card, width, height));
    EXPECT_NE(pattern_mismatch(card), "");
    ASSERT_TRUE(scroll_to_camera_row());
    EXPECT_TRUE(s->reader->find("label", "^Available to apps that use PipeWire cameras$", 30).has_value()) << log();
    ASSERT_NO_FATAL_FAILURE(save_window("pipewire-camera-row"));
}

TEST_F(PipeWireCamera, SetUpOnACopyThatIsNotInstalledSaysWhyInTheWindow) {
    // The suite's program runs from the build folder, which is not the installed copy.
    ASSERT_TRUE(s->reader->press("push button", "^Set up$")) << log();
    EXPECT_TRUE(s->reader->find("label", "^Available to apps that use PipeWire cameras\\. Set up failed: only the installed copy "
                                         "registers the camera; this copy runs from .+", 60).has_value())
        << log();
    EXPECT_NE(log().find("virtual camera set-up failed"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(save_window("pipewire-camera-row-set-up-failed"));
}

TEST_F(PipeWireCamera, AReaderKeepsGettingPicturesAcrossAResolutionChangeAndThePhoneStopping) {
    LastingReader reader;
    ASSERT_TRUE(reader.started());
    ASSERT_TRUE(reader.card_after(0, "1280x720")) << reader.last() << log();
    ASSERT_TRUE(start_webcam(*s));
    ASSERT_TRUE(reader.advancing(reader.frames(), "1280x720")) << reader.last() << log();

    // 1080p: the phone streams anew at that size, and the same node takes it with its reader still linked.
    ASSERT_TRUE(s->reader->press("page tab", "^1080p$")) << log();
    ASSERT_TRUE(s->reader->find("label", "^Streaming 1920 . 1080 . 30 fps from Scripted Phone$", 60)) << log();
    EXPECT_TRUE(reader.advancing(reader.frames(), "1920x1080")) << reader.last() << log();

    // The phone stops: the reader is shown the card, and it keeps coming.
    ASSERT_TRUE(s->reader->press("push button", "^Stop webcam$")) << log();
    ASSERT_TRUE(s->reader->find("push button", "^Start webcam$", 60).has_value()) << log();
    EXPECT_TRUE(reader.card_after(reader.frames(), "1920x1080")) << reader.last() << log();
    // The card follows the resolution chosen while no phone streams.
    ASSERT_TRUE(s->reader->press("page tab", "^720p$")) << log();
    EXPECT_TRUE(reader.card_after(reader.frames(), "1280x720")) << reader.last() << log();
    EXPECT_EQ(s->pipewire->node_names("vellumtide-camera").size(), 1u) << "one node all along";
}

TEST_F(PipeWireCamera, ANewReaderGetsAPictureOfNowNotTheOneTheLastReaderSaw) {
    ASSERT_TRUE(start_webcam(*s));
    // Once the phone's pictures replaced the card, a reader reads one.
    std::string first;
    ASSERT_TRUE(eventually([&] { return frame_number(first = read_one("first"), width, height).has_value(); }))
        << pattern_mismatch(first) << log();
    const auto earlier = *frame_number(first, width, height);
    // With nobody reading, the phone goes on: two seconds of its pictures pass through the program.
    std::optional<std::uint64_t> now;
    ASSERT_TRUE(eventually([&] { return (now = mapping_frame(s->program->data())) && *now >= earlier + 60; }))
        << (now ? std::to_string(*now) : std::string("no picture")) << " after " << earlier;
    const auto second = read_one("second");
    const auto later = frame_number(second, width, height);
    ASSERT_TRUE(later) << pattern_mismatch(second);
    // The decoder may hold a picture or two back from the one the mapping names.
    EXPECT_GE(*later + 5, *now) << "the first picture of a new reader is from frame " << *later << "; the phone was at "
                                << *now << ", the earlier reader saw " << earlier;
}

TEST_F(PipeWireCamera, AfterTheServerRestartsTheCameraComesBack) {
    ASSERT_TRUE(s->pipewire->has_node(s->node)) << "the stream of the previous case";
    s->pipewire->stop();
    // Without a server the row says PipeWire programs can't open the camera.
    ASSERT_TRUE(s->reader->find("label", "^Unavailable to apps that use PipeWire cameras: no PipeWire server is running\\..*",
                                30).has_value())
        << log();
    ASSERT_NO_FATAL_FAILURE(save_window("pipewire-camera-row-no-server"));
    s->pipewire->start();
    ASSERT_TRUE(s->pipewire->started()) << s->pipewire->log();
    ASSERT_TRUE(eventually([] { return s->pipewire->has_node(s->node); })) << s->pipewire->run("pw-dump").out << log();
    // (The set-up's failure of an earlier case is still told after it.)
    EXPECT_TRUE(s->reader->find("label", "^Available to apps that use PipeWire cameras(\\. .*)?$", 30).has_value()) << log();
    LastingReader reader;
    EXPECT_TRUE(reader.advancing(0, "1280x720")) << reader.last() << log();
}

TEST_F(PipeWireCamera, QuittingBySigtermRemovesTheNodeItself) {
    ASSERT_TRUE(s->pipewire->has_node(s->node)) << log();
    ASSERT_EQ(::kill(s->program->program().pid(), SIGTERM), 0);
    const auto code = s->program->program().wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << log();
    EXPECT_NE(log().find("quitting on a signal signal=SIGTERM"), std::string::npos) << log();
    // The program took the node off and the server confirmed it, before the program's connection closed; a
    // program that only dies leaves the node to the server and logs no such line.
    EXPECT_NE(log().find("removed the PipeWire camera node=" + s->node), std::string::npos) << log();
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
    static bool has_mapping(const fs::path& data) { return fs::exists(mapping_file(data)); }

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
    const std::string own_node = "vellumtide-camera";
    std::string other_node;
    ASSERT_TRUE(eventually([&] {
        return m_pipewire->has_node(own_node) && !(other_node = tagged_node(*m_pipewire)).empty();
    })) << m_pipewire->run("pw-dump").out << m_own.log() << m_other.log();
    EXPECT_EQ(m_pipewire->node_names("vellumtide-camera").size(), 2U);
    for (const auto& node : {own_node, other_node})
        EXPECT_NE(m_pipewire->node_props(node).find("\"media.class\": \"Video/Source\""), std::string::npos) << node;
    // A camera picker tells them apart: the other instance's description names its data folder.
    const std::string other_description =
        "Scripted Phone (Vellumtide, " + m_other.program->data().filename().string() + ")";
    EXPECT_TRUE(eventually([&] {
        return m_pipewire->node_props(own_node).find("\"node.description\": \"Scripted Phone (Vellumtide)\"") !=
                   std::string::npos &&
               m_pipewire->node_props(other_node).find("\"node.description\": \"" + other_description + "\"") !=
                   std::string::npos;
    })) << m_pipewire->node_props(own_node) << m_pipewire->node_props(other_node);
    EXPECT_TRUE(has_mapping(m_own.program->data())) << m_own.log();
    EXPECT_TRUE(has_mapping(m_other.program->data())) << m_other.log();

    ASSERT_NO_FATAL_FAILURE(quit(m_other));
    EXPECT_TRUE(eventually([&] { return !m_pipewire->has_node(other_node); })) << m_pipewire->run("pw-dump").out;
    EXPECT_TRUE(m_pipewire->has_node(own_node)) << m_own.log();
    ASSERT_NO_FATAL_FAILURE(quit(m_own));
    EXPECT_TRUE(eventually([&] { return m_pipewire->node_names("vellumtide-camera").empty(); }))
        << m_pipewire->run("pw-dump").out;
}

}  // namespace
}  // namespace vellumtide::desktop
