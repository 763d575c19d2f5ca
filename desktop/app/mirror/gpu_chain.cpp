/*
 * Opens a video decoder on the first GPU adapter that takes the codec, else in software, and wraps
 * a GPU decoder so it can be replaced while its stream runs. Calls go straight through to the
 * current inner decoder; a failed decode or picture read starts the move to the next adapter or to
 * software. The wrapper keeps the codec, the adapters already left and the picture bound, because
 * each replacement has to be opened and set up from them. The failure itself is still returned to
 * the caller.
 */
#include "mirror/gpu_chain.hpp"

#include "base/logging.hpp"

#include <algorithm>

namespace vellumtide::desktop::mirror {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::mirror";

// Both calls fail with the same reason, so opening a decoder through this backend ends in the
// software one.
class NoAdapters final : public GpuBackend {
public:
    MediaResult<std::vector<GpuAdapter>> adapters() override {
        return std::unexpected(MediaError::unsupported("no GPU video decoding on this system"));
    }
    MediaResult<std::unique_ptr<VideoDecoder>> open(std::string_view, const GpuAdapter&) override {
        return std::unexpected(MediaError::unsupported("no GPU video decoding on this system"));
    }
};

struct OnAdapter {
    std::unique_ptr<VideoDecoder> decoder;
    GpuAdapter adapter;
};

/// The first adapter not in `skip` that opens `codec`; the last adapter's error when none does.
MediaResult<OnAdapter> open_gpu(GpuBackend& backend, std::string_view codec,
                                               const std::vector<std::uint64_t>& skip) {
    auto adapters = backend.adapters();
    if (!adapters) return std::unexpected(adapters.error());
    // Returned as it stands when the list is empty or every adapter in it is skipped.
    auto last = MediaError::unsupported("no adapter left to try");
    for (const auto& adapter : *adapters) {
        if (std::ranges::find(skip, adapter.luid) != skip.end()) continue;
        auto opened = backend.open(codec, adapter);
        if (opened) {
            logging::log(log_target, logging::Level::Info, "GPU video decoder initialized",
                         {{"codec", std::string(codec)}, {"adapter", adapter.description}});
            return OnAdapter{std::move(*opened), adapter};
        }
        logging::log(log_target, logging::Level::Debug, "GPU decoder unavailable on adapter",
                     {{"error", opened.error().message}, {"codec", std::string(codec)}, {"adapter", adapter.description}});
        // Kept in case no later adapter opens; only the last refusal is returned, the earlier ones
        // are just logged.
        last = opened.error();
    }
    return std::unexpected(last);
}

/// A decoder that leaves an adapter whose decoding failed for the next one, and at last for software.
class ChainDecoder final : public VideoDecoder {
public:
    ChainDecoder(std::string codec, std::unique_ptr<VideoDecoder> inner, std::optional<GpuAdapter> adapter,
                 std::vector<std::uint64_t> tried, std::shared_ptr<GpuBackend> backend, SoftwareOpen software)
        : m_codec(std::move(codec)), m_inner(std::move(inner)), m_adapter(std::move(adapter)),
          m_tried(std::move(tried)), m_backend(std::move(backend)), m_software(std::move(software)) {}

    const std::string& codec() const override { return m_codec; }
    // An adapter is set exactly while the inner decoder runs on a GPU.
    bool on_gpu() const override { return m_adapter.has_value(); }

    MediaResult<std::size_t> decode(std::span<const std::uint8_t> packet, std::uint64_t time) override {
        // The failed packet is not given to the replacement, which starts without the earlier
        // pictures; the caller sees the error and has to continue from a key frame.
        auto decoded = m_inner->decode(packet, time);
        // A picture refused for its size would be refused by any adapter.
        if (!decoded && decoded.error().kind != MediaError::Kind::Oversized) fall_back();
        return decoded;
    }
    MediaResult<BgraPicture> newest_bgra(std::uint32_t width, std::uint32_t height,
                                                        std::vector<std::uint8_t> reuse) override {
        // Any error here changes the decoder, whatever its kind, unlike in `decode`.
        auto picture = m_inner->newest_bgra(width, height, std::move(reuse));
        if (!picture) fall_back();
        return picture;
    }
    MediaResult<Nv12Surface> newest_nv12() override { return m_inner->newest_nv12(); }
    void flush() override { m_inner->flush(); }
    void bound_pictures(std::uint32_t width, std::uint32_t height) override {
        // Remembered as well as passed on, since a decoder opened later knows nothing of it.
        m_bound = {width, height};
        m_inner->bound_pictures(width, height);
    }

private:
    void fall_back() {
        // Already in software: there is nothing further to fall back to.
        if (!m_adapter) return;
        // Worked on as a copy and stored only when a replacement opens. With adapters 1, 2 and 3,
        // a failure on 1 moves to 2 with {1} stored, and a failure there moves to 3 with {1, 2}.
        auto skip = m_tried;
        skip.push_back(m_adapter->luid);
        // The old decoder goes only once its replacement exists.
        if (auto next = open_gpu(*m_backend, m_codec, skip)) {
            m_inner = std::move(next->decoder);
            // The bound must be set before the replacement gets its first packet, or larger
            // pictures would no longer be held to it.
            m_inner->bound_pictures(m_bound.first, m_bound.second);
            m_adapter = next->adapter;
            m_tried = std::move(skip);
            return;
        }
        logging::log(log_target, logging::Level::Info, "GPU adapters exhausted; decoding in software",
                     {{"codec", m_codec}});
        // Without a software decoder the failing one stays in place, so `m_inner` is never null;
        // the next failure goes through the adapters again.
        if (!m_software) return;
        if (auto software = m_software(m_codec)) {
            m_inner = std::move(*software);
            m_inner->bound_pictures(m_bound.first, m_bound.second);
            // Clearing the adapter marks the stream as software, which makes this step final.
            m_adapter.reset();
            m_tried = std::move(skip);
        }
    }

    std::string m_codec;
    std::unique_ptr<VideoDecoder> m_inner;
    std::optional<GpuAdapter> m_adapter;
    std::vector<std::uint64_t> m_tried;
    std::pair<std::uint32_t, std::uint32_t> m_bound{0, 0};
    std::shared_ptr<GpuBackend> m_backend;
    SoftwareOpen m_software;
};

}  // namespace

std::shared_ptr<GpuBackend> system_gpu_backend() {
    // Made on the first call and shared by all later ones.
    static const auto backend = std::make_shared<NoAdapters>();
    return backend;
}

MediaResult<std::unique_ptr<VideoDecoder>> open_gpu_first(std::string_view codec,
                                                                       std::shared_ptr<GpuBackend> backend,
                                                                       SoftwareOpen software) {
    std::string name(codec);
    // Every name but these two, an unknown or empty one included, is opened as H.264.
    if (name != "h265" && name != "av1") name = "h264";
    if (backend) {
        auto gpu = open_gpu(*backend, name, {});
        if (gpu) {
            // The decoder shares the backend and keeps the software opener, as it may need both
            // long after this call. The list of adapters left starts empty.
            return std::make_unique<ChainDecoder>(name, std::move(gpu->decoder), std::move(gpu->adapter),
                                                  std::vector<std::uint64_t>{}, std::move(backend), std::move(software));
        }
        logging::log(log_target, logging::Level::Info, "no GPU video decoding; decoding in software",
                     {{"error", gpu.error().message}});
    }
    if (!software) return std::unexpected(MediaError::unsupported("no software decoder"));
    // Returned without the wrapper, since a software decoder has nothing to fall back to.
    return software(name);
}

MediaResult<std::unique_ptr<VideoDecoder>> open_video_decoder(std::string_view codec) {
    return open_gpu_first(codec, system_gpu_backend(), open_decoder);
}

}  // namespace vellumtide::desktop::mirror
