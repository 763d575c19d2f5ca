// The GPU-first decoder chain, with a backend that fails where each case says: which adapter a decoder opens on,
// where it goes when decoding fails there, and that it ends in software and never goes back.

#include <gtest/gtest.h>

#include "mirror/gpu_chain.hpp"

#include <map>
#include <set>

namespace vellumtide::desktop::mirror {
namespace {

/// Decodes, or fails every packet; says where it runs.
class FakeDecoder final : public VideoDecoder {
public:
    FakeDecoder(std::string where, bool fails, bool gpu) : m_where(std::move(where)), m_fails(fails), m_gpu(gpu) {}
    const std::string& codec() const override { return m_codec; }
    bool on_gpu() const override { return m_gpu; }
    MediaResult<std::size_t> decode(std::span<const std::uint8_t>, std::uint64_t) override {
        if (m_fails) return std::unexpected(MediaError::refused("decoding failed on " + m_where));
        return 1;
    }
    MediaResult<BgraPicture> newest_bgra(std::uint32_t, std::uint32_t, std::vector<std::uint8_t>) override {
        // The picture's width says where it was decoded: the adapter's identity, 0 in software.
        return BgraPicture{m_where == "software" ? 0u : static_cast<std::uint32_t>(std::stoul(m_where)), 1, {}};
    }
    void flush() override {}

private:
    std::string m_codec = "h264";
    std::string m_where;
    bool m_fails;
    bool m_gpu;
};

struct Backend final : GpuBackend {
    std::vector<GpuAdapter> listed;
    std::set<std::uint64_t> cannot_open;    // adapters whose decoder does not open
    std::set<std::uint64_t> fails_decoding;  // adapters whose decoder opens and then fails every packet
    std::vector<std::uint64_t> opened;       // adapters asked, in order
    bool unlisted = false;

    MediaResult<std::vector<GpuAdapter>> adapters() override {
        if (unlisted) return std::unexpected(MediaError::unsupported("no adapters here"));
        return listed;
    }
    MediaResult<std::unique_ptr<VideoDecoder>> open(std::string_view, const GpuAdapter& adapter) override {
        opened.push_back(adapter.luid);
        if (cannot_open.contains(adapter.luid)) return std::unexpected(MediaError::refused("E_FAIL"));
        return std::make_unique<FakeDecoder>(std::to_string(adapter.luid), fails_decoding.contains(adapter.luid), true);
    }
};

/// Where the decoder's next picture comes from: an adapter's identity, or 0 for software.
std::uint32_t where(VideoDecoder& decoder) { return decoder.newest_bgra(0, 0, {})->width; }

struct Case {
    const char* name;
    std::vector<std::uint64_t> adapters;
    std::set<std::uint64_t> cannot_open;
    std::set<std::uint64_t> fails_decoding;
    bool software_opens;
    std::uint32_t opens_on;                 // 0: software
    std::vector<std::uint32_t> after_fails;  // where it runs after each failed packet
};

class GpuChain : public testing::TestWithParam<Case> {};

TEST_P(GpuChain, OpensOnTheFirstAdapterThatWorksAndFallsBackInOrder) {
    const auto& c = GetParam();
    auto backend = std::make_shared<Backend>();
    for (auto luid : c.adapters) backend->listed.push_back({luid, "adapter " + std::to_string(luid)});
    backend->cannot_open = c.cannot_open;
    backend->fails_decoding = c.fails_decoding;
    int software_opened = 0;
    SoftwareOpen software = [&](std::string_view) -> MediaResult<std::unique_ptr<VideoDecoder>> {
        ++software_opened;
        if (!c.software_opens) return std::unexpected(MediaError::unsupported("no software decoder"));
        return std::make_unique<FakeDecoder>("software", false, false);
    };
    auto decoder = open_gpu_first("h264", backend, software);
    ASSERT_TRUE(decoder) << decoder.error().message;
    EXPECT_EQ(where(**decoder), c.opens_on);
    EXPECT_EQ((*decoder)->on_gpu(), c.opens_on != 0);
    const std::uint8_t packet[] = {0, 0, 1, 5};
    for (const auto expected : c.after_fails) {
        EXPECT_FALSE((*decoder)->decode(packet, 0));
        EXPECT_EQ(where(**decoder), expected);
    }
    // Where it ended it stays: no adapter it left (or that never opened) is asked again, and software is never
    // handed back to a GPU.
    const auto asked = backend->opened.size();
    (void)(*decoder)->decode(packet, 0);
    EXPECT_EQ(backend->opened.size(), asked);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, GpuChain,
    testing::Values(
        Case{"FirstAdapterWorks", {11, 22}, {}, {}, true, 11, {}},
        Case{"FirstAdapterCannotDecodeTheCodec", {11, 22}, {11}, {}, true, 22, {}},
        Case{"NoAdapterOpensSoSoftware", {11, 22}, {11, 22}, {}, true, 0, {}},
        Case{"NoAdaptersAtAllSoSoftware", {}, {}, {}, true, 0, {}},
        Case{"FailingOnTheFirstMovesToTheSecondThenSoftware", {11, 22}, {}, {11, 22}, true, 11, {22, 0}},
        Case{"WithoutASoftwareDecoderItStaysOnTheLastAdapter", {11, 22}, {}, {11, 22}, false, 11, {22, 22}},
        Case{"AnAdapterThatCannotOpenIsPassedOver", {11, 22, 33}, {22}, {11, 33}, true, 11, {33, 0}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(GpuChainSystem, ThisBuildListsNoAdaptersAndDecodesInSoftware) {
    auto listed = system_gpu_backend()->adapters();
    EXPECT_FALSE(listed);
    auto decoder = open_video_decoder("h264");
    ASSERT_TRUE(decoder) << decoder.error().message;
    EXPECT_FALSE((*decoder)->on_gpu());
    EXPECT_EQ((*decoder)->codec(), "h264");
}

TEST(GpuChainSystem, AnUnlistableSystemDecodesInSoftware) {
    auto backend = std::make_shared<Backend>();
    backend->unlisted = true;
    auto decoder = open_gpu_first("h265", backend, [](std::string_view) -> MediaResult<std::unique_ptr<VideoDecoder>> {
        return std::make_unique<FakeDecoder>("software", false, false);
    });
    ASSERT_TRUE(decoder);
    EXPECT_FALSE((*decoder)->on_gpu());
    EXPECT_TRUE(backend->opened.empty());
}

}  // namespace
}  // namespace vellumtide::desktop::mirror
