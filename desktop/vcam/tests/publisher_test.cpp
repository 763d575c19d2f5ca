// The program's GPU publisher against the camera library that reads what it publishes.
#include "vellumtide/vcam/publisher.hpp"

#include "host.hpp"
#include "shm_fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace vellumtide::vcam::gpu {
namespace {

// Loaded on first use and kept for the rest of the process. Tests that never call this run the
// publisher without the camera library.
host::Library& library() {
    static host::Library* lib = new host::Library(std::move(*host::Library::load(VCAM_LIBRARY)));
    return *lib;
}

// The whole buffer is filled with the chroma value first, then the first w x h bytes are
// overwritten with luma. What remains is the half-height chroma plane.
std::vector<std::uint8_t> nv12_texture(std::uint32_t w, std::uint32_t h, std::uint8_t luma, std::uint8_t chroma) {
    std::vector<std::uint8_t> bytes(std::size_t{w} * h * 3 / 2, chroma);
    std::memset(bytes.data(), luma, std::size_t{w} * h);
    return bytes;
}

// Time stands still unless a test moves m_now, so limits on the publisher's retries can be tested
// without sleeping.
class Publisher : public testing::ShmNamespace {
protected:
    std::chrono::steady_clock::time_point m_now{};
    GpuPublisher::Clock clock() {
        // The lambda reads m_now through the fixture at each call, so a publisher sees later
        // changes. The publisher must not outlive the fixture.
        return [this] { return m_now; };
    }
};

TEST_F(Publisher, PublishedPictureReachesTheCameraThroughTheRing) {
    // The camera comes first because opening it makes the library set up the global mapping, which
    // the publisher then joins on its first publish.
    auto camera = host::Camera::open(library(), 0);
    ASSERT_TRUE(camera) << camera.error();
    GpuPublisher publisher(clock());
    // A decoder's texture is taller than the picture (1088 rows for 1080).
    auto bytes = nv12_texture(1280, 736, 120, 90);
    auto published = publisher.publish({bytes, texture::format_nv12, 1280, 736, nullptr}, 1280, 720, false, false);
    ASSERT_TRUE(published);
    EXPECT_TRUE(*published);
    EXPECT_TRUE(publisher.joined_global());
    auto got = camera->pull();
    ASSERT_TRUE(got) << got.error();
    // Both values sit at offsets of the visible 720 rows, so the 16 extra texture rows must have
    // been skipped between luma and chroma.
    EXPECT_EQ(got->bytes[1280 * 300 + 3], 120);
    EXPECT_EQ(got->bytes[1280 * 720 + 3], 90);

    auto handoff = shm::open_mapping(shm::gpu_mapping_global, shm::gpu_mapping_bytes);
    ASSERT_TRUE(handoff);
    std::vector<std::uint8_t> blob;
    ASSERT_EQ(shm::read_descriptor(handoff->data(), blob), shm::DescriptorRead::Good);
    auto d = shm::validate_descriptor(blob);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->texture_height, 736u);
    EXPECT_EQ(d->visible_height, 720u);
    EXPECT_EQ(d->frame_number, 1u);
    EXPECT_EQ(d->slot, 0u);
    EXPECT_EQ(d->pid, static_cast<std::uint32_t>(::getpid()));

    // The next picture goes to the next slot; the camera sees it.
    bytes = nv12_texture(1280, 736, 200, 60);
    // With value_or(false) an error fails the assertion just like a plain false. The odd-height
    // check below uses value_or(true), so there an error does not pass for a refusal.
    ASSERT_TRUE(publisher.publish({bytes, texture::format_nv12, 1280, 736, nullptr}, 1280, 720, false, false).value_or(false));
    got = camera->pull();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes[5], 200);
    ASSERT_EQ(shm::read_descriptor(handoff->data(), blob), shm::DescriptorRead::Good);
    EXPECT_EQ(shm::validate_descriptor(blob)->slot, 1u);

    // An odd visible height is never published.
    EXPECT_FALSE(publisher.publish({bytes, texture::format_nv12, 1280, 736, nullptr}, 1280, 721, false, false).value_or(true));
}

TEST_F(Publisher, EveryBusySlotKeepsTheEarlierFrame) {
    // No camera runs in this test, so it creates the global mapping itself and plays the reader.
    auto handoff = shm::create_mapping(shm::gpu_mapping_global, shm::gpu_mapping_bytes);
    ASSERT_TRUE(handoff);
    GpuPublisher publisher(clock());
    auto bytes = nv12_texture(64, 64, 1, 2);
    ASSERT_TRUE(publisher.publish({bytes, texture::format_nv12, 64, 64, nullptr}, 64, 64, false, false).value_or(false));
    std::vector<std::uint8_t> blob;
    ASSERT_EQ(shm::read_descriptor(handoff->data(), blob), shm::DescriptorRead::Good);
    const auto first = *shm::validate_descriptor(blob);
    // The reader holds all three (slots 1 and 2 were never written: their key is still 0).
    std::vector<texture::SharedTexture> held;
    for (std::uint32_t slot = 0; slot < 3; ++slot) {
        auto t = texture::SharedTexture::open(shm::texture_name(first.pid, first.session, slot));
        ASSERT_TRUE(t);
        // Slot 0 was published and waits under key 1, the reader's key. Acquiring each slot with
        // its current key leaves the publisher none to write to.
        ASSERT_EQ(t->acquire(slot == 0 ? 1 : 0), S_OK);
        // The textures move into held because they must stay acquired while the next publish runs.
        held.push_back(std::move(*t));
    }
    auto busy = publisher.publish({bytes, texture::format_nv12, 64, 64, nullptr}, 64, 64, false, false);
    ASSERT_TRUE(busy);
    EXPECT_TRUE(*busy) << "an earlier frame stays published";
    // The call reports success because frame 1 can still be read, but the number shows that no new
    // frame went out.
    EXPECT_EQ(publisher.frame_number(), 1u);
}

TEST_F(Publisher, AReportedReaderErrorSwitchesPublishingOff) {
    auto handoff = shm::create_mapping(shm::gpu_mapping_global, shm::gpu_mapping_bytes);
    ASSERT_TRUE(handoff);
    shm::store_reader_error(handoff->data(), E_INVALIDARG);
    auto bytes = nv12_texture(64, 64, 1, 2);
    GpuPublisher publisher(clock());
    // The error is handed over once. After that the same publisher answers false without an error,
    // which tells the caller that nothing is published on this path.
    auto result = publisher.publish({bytes, texture::format_nv12, 64, 64, nullptr}, 64, 64, false, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), E_INVALIDARG);
    auto again = publisher.publish({bytes, texture::format_nv12, 64, 64, nullptr}, 64, 64, false, false);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    // 5 is positive, so as an HRESULT it would count as success. The publisher must turn it into
    // E_FAIL, and a fresh one is needed because the first has already switched off.
    shm::store_reader_error(handoff->data(), 5);
    GpuPublisher fresh(clock());
    auto positive = fresh.publish({bytes, texture::format_nv12, 64, 64, nullptr}, 64, 64, false, false);
    ASSERT_FALSE(positive);
    EXPECT_EQ(positive.error(), E_FAIL);
}

TEST_F(Publisher, JoinsTheGlobalMappingAtMostOncePerSecond) {
    auto local = shm::create_mapping(shm::gpu_mapping_local, shm::gpu_mapping_bytes);
    ASSERT_TRUE(local);
    GpuPublisher publisher(clock());
    auto bytes = nv12_texture(64, 64, 1, 2);
    // Only the local mapping exists at this point, so the publisher falls back to it. This first
    // attempt at time zero starts the one-second wait.
    ASSERT_TRUE(publisher.publish({bytes, texture::format_nv12, 64, 64, nullptr}, 64, 64, false, false).value_or(false));
    EXPECT_FALSE(publisher.joined_global());
    std::vector<std::uint8_t> blob;
    EXPECT_EQ(shm::read_descriptor(local->data(), blob), shm::DescriptorRead::Good);
    auto global = shm::create_mapping(shm::gpu_mapping_global, shm::gpu_mapping_bytes);
    ASSERT_TRUE(global);
    // The global mapping now exists, but at 900 ms the publisher must not look for it yet. The
    // next 100 ms complete the second, and that publish joins it.
    m_now += std::chrono::milliseconds(900);
    ASSERT_TRUE(publisher.publish({bytes, texture::format_nv12, 64, 64, nullptr}, 64, 64, false, false).value_or(false));
    EXPECT_FALSE(publisher.joined_global());
    m_now += std::chrono::milliseconds(100);
    ASSERT_TRUE(publisher.publish({bytes, texture::format_nv12, 64, 64, nullptr}, 64, 64, false, false).value_or(false));
    EXPECT_TRUE(publisher.joined_global());
    // Once the frame goes to the global mapping, the local descriptor is cleared so that it does
    // not go on naming an old frame.
    EXPECT_EQ(shm::read_descriptor(local->data(), blob), shm::DescriptorRead::None) << "the local one is withdrawn";
    EXPECT_EQ(shm::read_descriptor(global->data(), blob), shm::DescriptorRead::Good);
}

}  // namespace
}  // namespace vellumtide::vcam::gpu
