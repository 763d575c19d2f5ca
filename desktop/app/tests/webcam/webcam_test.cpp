// The webcam session over a core host without a node: the options the phone is asked with, the stream sink's
// bounded queue (a full one drops and asks for a key frame), and the decoding thread writing its pictures, mirrored
// when asked, into the virtual camera's mapping while the session streams.

#include "webcam/webcam.hpp"

#include "core_host/core_host.hpp"
#include "temp_dir.hpp"

#include "shm_fixture.hpp"
#include "vellumtide/vcam/shm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vellumtide::desktop::webcam {
namespace {

namespace shm = vcam::shm;

struct Preset {
    std::uint32_t cell;
    bool front;
    Options options;
};
class OptionsFor : public ::testing::TestWithParam<Preset> {};
TEST_P(OptionsFor, TakesThePresetOfTheHeight) {
    EXPECT_EQ(options_for(GetParam().cell, GetParam().front), GetParam().options);
}
INSTANTIATE_TEST_SUITE_P(Heights, OptionsFor,
                         ::testing::Values(Preset{720, false, {"back", 1280, 720, 30, 4'000'000}},
                                           Preset{1080, true, {"front", 1920, 1080, 30, 8'000'000}},
                                           Preset{2160, false, {"back", 3840, 2160, 30, 20'000'000}},
                                           Preset{900, false, {"back", 1280, 720, 30, 4'000'000}}));

TEST(HeightClass, GoesByTheShorterSide) {
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
        {1920, 1080, 1080}, {1080, 1920, 1080}, {3840, 2160, 2160}, {1600, 900, 720}, {2000, 2000, 2160}, {999, 1999, 720}};
    for (const auto& [w, h, cls] : cases) EXPECT_EQ(height_class(w, h), cls) << w << "x" << h;
}

/// A decoder whose pictures are a fixed 4 x 2 picture; `hold` makes a decode wait until `release`.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool inside = false;
    std::uint64_t decoded = 0;
};

class FakeDecoder final : public mirror::VideoDecoder {
public:
    explicit FakeDecoder(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    const std::string& codec() const override { return m_codec; }
    mirror::MediaResult<std::size_t> decode(std::span<const std::uint8_t>, std::uint64_t) override {
        std::unique_lock lock(m_gate->mutex);
        m_gate->inside = true;
        m_gate->changed.notify_all();
        m_gate->changed.wait(lock, [&] { return !m_gate->hold; });
        m_gate->inside = false;
        ++m_gate->decoded;
        m_gate->changed.notify_all();
        return std::size_t{1};
    }
    mirror::MediaResult<mirror::BgraPicture> newest_bgra(std::uint32_t, std::uint32_t, std::vector<std::uint8_t>) override {
        mirror::BgraPicture p{4, 2, {}};
        // Pixel x of each row is (x, x, x, 255).
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint8_t x = 0; x < 4; ++x) p.pixels.insert(p.pixels.end(), {x, x, x, 255});
        return p;
    }
    mirror::MediaResult<mirror::Nv12Surface> newest_nv12() override {
        // A 4 x 2 picture in a surface 16 lines high, every luma byte 100.
        mirror::Nv12Surface s{4, 2, 4, 16, false, false, nullptr};
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(4 * 16, std::uint8_t{100});
        bytes->resize(4 * 16 * 3 / 2, 128);
        s.bytes = std::move(bytes);
        return s;
    }
    void flush() override {}

private:
    std::shared_ptr<Gate> m_gate;
    std::string m_codec = "h264";
};

/// A decoder that only says where it decodes.
class PlacedDecoder final : public mirror::VideoDecoder {
public:
    explicit PlacedDecoder(bool gpu) : m_gpu(gpu) {}
    const std::string& codec() const override { return m_codec; }
    bool on_gpu() const override { return m_gpu; }
    mirror::MediaResult<std::size_t> decode(std::span<const std::uint8_t>, std::uint64_t) override { return 0; }
    mirror::MediaResult<mirror::BgraPicture> newest_bgra(std::uint32_t, std::uint32_t, std::vector<std::uint8_t>) override {
        return std::unexpected(mirror::MediaError::empty("none"));
    }
    void flush() override {}

private:
    bool m_gpu;
    std::string m_codec = "h265";
};

TEST(HevcProbe, OnlyAGpuDecoderCountsAndTheProgramsOwnIsSoftware) {
    using Open = std::function<mirror::MediaResult<std::unique_ptr<mirror::VideoDecoder>>(std::string_view)>;
    struct Case {
        const char* what;
        Open open;
        bool offered;
    };
    std::vector<std::string> asked;
    const auto placed = [&asked](bool gpu) -> Open {
        return [&asked, gpu](std::string_view codec) -> mirror::MediaResult<std::unique_ptr<mirror::VideoDecoder>> {
            asked.emplace_back(codec);
            return std::make_unique<PlacedDecoder>(gpu);
        };
    };
    const Case cases[] = {
        {"a GPU decoder", placed(true), true},
        {"a software decoder", placed(false), false},
        {"no decoder", [&asked](std::string_view codec) -> mirror::MediaResult<std::unique_ptr<mirror::VideoDecoder>> {
             asked.emplace_back(codec);
             return std::unexpected(mirror::MediaError::unsupported("no hevc"));
         }, false},
        // libavcodec's, which decodes in software.
        {"the program's", [](std::string_view codec) { return mirror::open_decoder(codec); }, false},
    };
    for (const auto& c : cases) EXPECT_EQ(webcam::probe_hevc_with(c.open), c.offered) << c.what;
    EXPECT_EQ(asked, (std::vector<std::string>{"h265", "h265", "h265"}));
    // The program's probe, once and kept.
    EXPECT_FALSE(webcam::probe_hevc());
    EXPECT_FALSE(webcam::probe_hevc());
}

protocol::DeviceId phone() {
    std::array<std::uint8_t, 32> bytes{};
    bytes[0] = 7;
    return protocol::DeviceId(bytes);
}

protocol::WebcamParams format(std::uint32_t w, std::uint32_t h) {
    protocol::WebcamParams f;
    f.codec = "h264";
    f.width = w;
    f.height = h;
    f.max_height = 1080;
    return f;
}

class WebcamSession : public ::testing::Test {
protected:
    void SetUp() override {
        m_namespace = "webcamtest." + std::to_string(::getpid()) + ".";
        ::setenv("VELLUMTIDE_VCAM_NAMESPACE", m_namespace.c_str(), 1);
        // A PipeWire server of the desktop running these tests never gets their cameras.
        ::setenv("PIPEWIRE_RUNTIME_DIR", (m_dir.path() / "no-pipewire").c_str(), 1);
        shm::remove_mapping(shm::frame_mapping_global);
        shm::remove_mapping(shm::frame_mapping_local);
        shm::remove_mapping(shm::gpu_mapping_global);
        shm::remove_mapping(shm::gpu_mapping_local);
        auto mapping = shm::create_mapping(shm::frame_mapping_global, shm::frame_mapping_bytes);
        ASSERT_TRUE(mapping);
        m_camera.emplace(std::move(*mapping));
        auto host = core_host::CoreHost::create(m_dir.path());
        ASSERT_TRUE(host) << host.error();
        m_host = std::move(*host);
        m_context.emplace(DesktopContext::of(*m_host));
        m_card = IdleCard::start(*m_context);
        // The camera's mapping is there: the first look joins it.
        m_card->publish();
        ASSERT_TRUE(m_card->joined());
        Services services;
        services.open_decoder = [gate = m_gate](std::string_view) -> mirror::MediaResult<std::unique_ptr<mirror::VideoDecoder>> {
            return std::make_unique<FakeDecoder>(gate);
        };
        m_webcam = make(*m_context, std::move(services), m_card);
    }
    void TearDown() override {
        m_webcam->close();
        m_card->stop();
        m_camera.reset();
        shm::remove_mapping(shm::frame_mapping_global);
        shm::remove_mapping(shm::frame_mapping_local);
        shm::remove_mapping(shm::gpu_mapping_global);
        shm::remove_mapping(shm::gpu_mapping_local);
    }
    std::uint32_t header(std::size_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, m_camera->data() + offset, 4);
        return v;
    }
    std::uint64_t decoded() const {
        std::lock_guard lock(m_gate->mutex);
        return m_gate->decoded;
    }
    void await_decoded(std::uint64_t n) {
        std::unique_lock lock(m_gate->mutex);
        ASSERT_TRUE(m_gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_gate->decoded >= n; }));
    }

    TempDir m_dir;
    std::string m_namespace;
    std::optional<shm::Mapping> m_camera;
    std::unique_ptr<core_host::CoreHost> m_host;
    std::optional<DesktopContext> m_context;
    std::shared_ptr<IdleCard> m_card;
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    std::shared_ptr<Webcam> m_webcam;
};

TEST_F(WebcamSession, AStartWithoutAPhoneChangesNothing) {
    m_webcam->start(std::nullopt);
    EXPECT_EQ(m_webcam->status(), Status{});
}

TEST_F(WebcamSession, TheStreamsFormatStreamsAndKeepsItsHeight) {
    auto sink = m_webcam->open_sink(phone());
    sink->configure(format(1920, 1080));
    const auto status = m_webcam->status();
    EXPECT_EQ(status.phase, Phase::Streaming);
    EXPECT_EQ(status.device, phone());
    EXPECT_EQ(status.width, 1920u);
    EXPECT_EQ(m_webcam->height(), 1080u);
    EXPECT_EQ(settings::load(m_dir.path()).webcam_height, 1080u);
    EXPECT_FALSE(m_webcam->uhd());
    // The end of the stream ends the session.
    sink->stop();
    sink.reset();
    EXPECT_EQ(m_webcam->status().phase, Phase::Idle);
}

TEST_F(WebcamSession, AReplacedStreamEndingLeavesItsSuccessorStreaming) {
    auto first = m_webcam->open_sink(phone());
    first->configure(format(1280, 720));
    // The phone restarts with new options: its new stream begins before the old one ends.
    auto second = m_webcam->open_sink(phone());
    second->configure(format(1920, 1080));
    first->stop();
    first.reset();
    EXPECT_EQ(m_webcam->status().phase, Phase::Streaming);
    EXPECT_EQ(m_webcam->status().width, 1920u);
    second->stop();
    second.reset();
    EXPECT_EQ(m_webcam->status().phase, Phase::Idle);
}

TEST_F(WebcamSession, AFullQueueDropsThePacketAndAsksForOneKeyFrame) {
    auto sink = m_webcam->open_sink(phone());
    sink->configure(format(4, 2));
    {
        std::lock_guard lock(m_gate->mutex);
        m_gate->hold = true;
    }
    sink->push(true, 1, {1});
    {
        // The thread is inside the first packet's decode: the queue takes the next ones.
        std::unique_lock lock(m_gate->mutex);
        ASSERT_TRUE(m_gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_gate->inside; }));
    }
    for (std::uint64_t n = 0; n < queue_capacity; ++n) sink->push(false, 2 + n, {2});
    EXPECT_EQ(m_webcam->keyframe_requests(), 0u);
    sink->push(false, 100, {3});
    EXPECT_EQ(m_webcam->keyframe_requests(), 1u);
    // Each packet dropped asks again.
    sink->push(false, 101, {3});
    EXPECT_EQ(m_webcam->keyframe_requests(), 2u);
    {
        std::lock_guard lock(m_gate->mutex);
        m_gate->hold = false;
    }
    m_gate->changed.notify_all();
    // Everything queued decodes; the dropped packet never reaches the decoder.
    await_decoded(1 + queue_capacity);
    sink->stop();
    sink.reset();
    EXPECT_EQ(m_gate->decoded, 1 + queue_capacity);
}

TEST(DecoderQueue, HoldsAtMostItsBytesOfPackets) {
    DecoderQueue queue;
    const std::size_t large = 8u << 20;
    std::size_t queued = 0;
    while (queue.try_send(DecoderQueue::Packet{false, queued, std::vector<std::uint8_t>(large)}) ==
           DecoderQueue::Offer::Queued)
        ++queued;
    EXPECT_EQ(queued, queue_capacity_bytes / large);
    // Taking one makes room for one more.
    ASSERT_TRUE(queue.receive().has_value());
    EXPECT_EQ(queue.try_send(DecoderQueue::Packet{false, 99, std::vector<std::uint8_t>(large)}), DecoderQueue::Offer::Queued);
    queue.close();
    EXPECT_EQ(queue.try_send(DecoderQueue::Packet{}), DecoderQueue::Offer::Closed);
}

TEST_F(WebcamSession, PicturesReachTheCameraMirroredWhenAsked) {
    struct Case {
        bool mirror;
        std::uint8_t first;
    };
    for (const auto c : {Case{false, 0}, Case{true, 3}}) {
        m_webcam->set_mirror(c.mirror);
        auto sink = m_webcam->open_sink(phone());
        sink->configure(format(4, 2));
        sink->push(true, 42, {1});
        sink->stop();
        // The sink goes once its thread ended: the picture is written by then.
        sink.reset();
        EXPECT_EQ(header(shm::off_width), 4u);
        EXPECT_EQ(header(shm::off_height), 2u);
        EXPECT_EQ(m_camera->data()[shm::off_pixels], c.first) << "mirror " << c.mirror;
        EXPECT_EQ(settings::load(m_dir.path()).webcam_mirror, c.mirror);
    }
    // With the session over the camera shows its card again.
    EXPECT_EQ(header(shm::off_has_frame), 0u);
}

TEST_F(WebcamSession, PicturesGoAsSharedTexturesUnlessMirroredOrTheCameraCannotReadThem) {
    struct Case {
        const char* what;
        bool mirror;
        std::int32_t reader_error;
        bool textured;
    };
    const Case cases[] = {
        {"the decoder's surface is shared", false, 0, true},
        {"a mirrored picture is turned on the CPU", true, 0, false},
        {"the camera reported it can't read textures", false, static_cast<std::int32_t>(0x887A0005), false},
    };
    for (const auto& c : cases) {
        // The camera application's library holds the hand-off mapping while it runs.
        auto handoff = shm::create_mapping(shm::gpu_mapping_global, shm::gpu_mapping_bytes);
        ASSERT_TRUE(handoff) << c.what;
        shm::store_reader_error(handoff->data(), c.reader_error);
        std::memset(m_camera->data() + shm::off_has_frame, 0, 4);
        m_webcam->set_mirror(c.mirror);
        auto sink = m_webcam->open_sink(phone());
        sink->configure(format(4, 2));
        // Counted before the push: the decoding thread may be done with the packet before the push returns.
        const auto start = decoded();
        sink->push(true, 1, {1});
        ASSERT_NO_FATAL_FAILURE(await_decoded(start + 1)) << c.what;
        // The second packet is decoded only once the first picture went out.
        const auto before = decoded();
        sink->push(false, 2, {1});
        ASSERT_NO_FATAL_FAILURE(await_decoded(before + 1)) << c.what;
        std::vector<std::uint8_t> blob;
        const bool named = shm::read_descriptor(handoff->data(), blob) == shm::DescriptorRead::Good;
        EXPECT_EQ(named, c.textured) << c.what;
        if (named) {
            const auto d = shm::validate_descriptor(blob);
            ASSERT_TRUE(d) << c.what;
            EXPECT_EQ(d->visible_width, 4u);
            EXPECT_EQ(d->visible_height, 2u);
            EXPECT_EQ(d->texture_height, 16u);
            EXPECT_GE(d->frame_number, 1u);
        }
        EXPECT_EQ(header(shm::off_has_frame), c.textured ? 0u : 1u) << c.what << ": the frame mapping";
        sink->stop();
        sink.reset();
        // The stream over, no texture is named any more.
        EXPECT_NE(shm::read_descriptor(handoff->data(), blob), shm::DescriptorRead::Good) << c.what;
    }
}

// With no window left the previews' owners are forgotten and the preview's picture goes; the program's own frame
// mapping goes while no camera joined and no phone streams (a joined camera keeps its mapping and its card), and a
// second trim has nothing left to let go.
TEST_F(WebcamSession, TrimmingForgetsThePreviewsAndTheOwnMappingButNotAJoinedCamera) {
    m_webcam->set_preview_visible(preview_settings, true);
    ASSERT_TRUE(m_webcam->preview_wanted());
    const auto joined = m_webcam->trim();
    EXPECT_EQ(joined.owners, preview_settings);
    EXPECT_FALSE(joined.mapping) << "the camera's own mapping was let go";
    EXPECT_TRUE(m_card->joined());
    EXPECT_FALSE(m_webcam->preview_wanted());

    // A card that never found a camera writes pictures into a mapping of the program's own.
    m_webcam->close();
    m_card->stop();
    m_camera.reset();
    shm::remove_mapping(shm::frame_mapping_global);
    m_card = IdleCard::start(*m_context);
    // Shared: the feature outlives this body until the fixture closes it.
    const auto dropped = std::make_shared<std::vector<std::string>>();
    Services services;
    services.drop = [dropped](const std::string& stream) { dropped->push_back(stream); };
    m_webcam = make(*m_context, std::move(services), m_card);
    ASSERT_TRUE(m_webcam->frame_writer()) << "no mapping of the program's own";
    ASSERT_FALSE(m_card->joined());
    m_webcam->set_preview_visible(preview_home, true);
    const auto own = m_webcam->trim();
    EXPECT_EQ(own.owners, preview_home);
    EXPECT_TRUE(own.mapping);
    EXPECT_EQ(*dropped, std::vector<std::string>{preview_stream});
    const auto again = m_webcam->trim();
    EXPECT_EQ(again.owners, 0u);
    EXPECT_FALSE(again.mapping);
    // Pictures coming later get a mapping again.
    EXPECT_TRUE(m_webcam->frame_writer());
}

// Another local user made objects under the camera's names before the program (the names can be worked out):
// the program neither joins theirs nor writes pictures into them; the camera stays dark instead.
TEST_F(WebcamSession, NamesAnotherUserTookFirstGetNoPicture) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may act as another user";
    m_webcam->close();
    m_card->stop();
    m_camera.reset();
    shm::remove_mapping(shm::frame_mapping_global);
    std::vector<std::string> planted;
    for (const auto name : {shm::frame_mapping_global, shm::frame_mapping_local})
        planted.push_back(shm::system_name(name));
    ASSERT_EQ(vcam::testing::as_other_user([&] {
                  for (const auto& sys : planted) {
                      const int fd = ::shm_open(sys.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
                      const auto size = static_cast<off_t>(shm::frame_mapping_bytes);
                      if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::ftruncate(fd, size) != 0) return 1;
                      ::close(fd);
                  }
                  return 0;
              }),
              0);
    m_card = IdleCard::start(*m_context);
    m_webcam = make(*m_context, {}, m_card);
    m_card->publish();
    EXPECT_FALSE(m_card->joined());
    EXPECT_FALSE(m_webcam->frame_writer()) << "pictures would go into another user's object";
    for (const auto& sys : planted) {
        const int fd = ::shm_open(sys.c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0) << sys;
        std::array<std::uint8_t, shm::header_bytes> head{};
        head.fill(0xAA);
        EXPECT_EQ(::pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        ::close(fd);
        EXPECT_EQ(std::ranges::count(head, 0), static_cast<std::ptrdiff_t>(head.size())) << sys << " was written";
    }
}

}  // namespace
}  // namespace vellumtide::desktop::webcam
