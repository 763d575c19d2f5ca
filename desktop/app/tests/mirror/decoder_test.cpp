// A window's stream on the decoding thread, over a real H.264 stream made here with x264: pictures come out in
// their colours, a broken packet asks for a key frame and the picture comes back with the next one, and a codec
// without a decoder or a thread the system cannot make ends the window with its reason; a picture larger than any
// screen is converted down to one. Streams share the one thread and take turns on it, each with its own bounded
// queue.

#include "mirror/decoder_thread.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace vellumtide::desktop::mirror {
namespace {

using namespace std::chrono_literals;

struct Encoded {
    bool key = false;
    std::vector<std::uint8_t> bytes;
};

/// `count` pictures of `w` × `h` (64 × 48 unless told), left half red and right half blue, as x264 baseline with
/// one key frame first.
std::vector<Encoded> encode(int count, int w = 64, int h = 48) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    EXPECT_NE(codec, nullptr);
    if (!codec) return {};
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = w;
    ctx->height = h;
    ctx->time_base = {1, 30};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = 600;
    ctx->max_b_frames = 0;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "profile", "baseline", 0);
    av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = w;
    frame->height = h;
    (void)av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    std::vector<Encoded> out;
    for (int n = 0; n < count; ++n) {
        (void)av_frame_make_writable(frame);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) frame->data[0][y * frame->linesize[0] + x] = x < w / 2 ? 76 : 41;
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = x < w / 4 ? 90 : 240;
                frame->data[2][y * frame->linesize[2] + x] = x < w / 4 ? 240 : 110;
            }
        frame->pts = n;
        frame->pict_type = n == 0 || n == count / 2 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        (void)avcodec_send_frame(ctx, frame);
        while (avcodec_receive_packet(ctx, packet) == 0) {
            out.push_back({(packet->flags & AV_PKT_FLAG_KEY) != 0, {packet->data, packet->data + packet->size}});
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BgraPicture> pictures;
    int key_frames_asked = 0;
    std::optional<std::string> failed;
    bool ended = false;

    DecoderOutput output() {
        DecoderOutput out;
        out.show = [this](BgraPicture p) {
            note([&] { pictures.push_back(std::move(p)); });
            return std::vector<std::uint8_t>{};
        };
        out.need_key_frame = [this] { note([&] { ++key_frames_asked; }); };
        out.failed = [this](std::string why) { note([&] { failed = std::move(why); }); };
        out.ended = [this] { note([&] { ended = true; }); };
        return out;
    }
    template <class F>
    void note(F f) {
        {
            std::lock_guard lock(mutex);
            f();
        }
        changed.notify_all();
    }
    template <class P>
    bool wait(P done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, done);
    }
};

TEST(DecoderStream, ShowsThePicturesInTheirColours) {
    const auto packets = encode(6);
    ASSERT_FALSE(packets.empty());
    Seen seen;
    DecoderStream thread(seen.output());
    thread.configure("h264", 64, 48);
    for (const auto& p : packets) ASSERT_TRUE(thread.offer(p.key, 0, p.bytes));
    thread.stop();
    ASSERT_TRUE(seen.wait([&] { return seen.ended; }));
    ASSERT_FALSE(seen.pictures.empty());
    const auto& picture = seen.pictures.back();
    ASSERT_EQ(picture.width, 64u);
    ASSERT_EQ(picture.height, 48u);
    const auto pixel = [&](int x, int y) { return &picture.pixels[(static_cast<std::size_t>(y) * 64 + x) * 4]; };
    // BGRA: the left half is red, the right half blue.
    EXPECT_GT(pixel(8, 24)[2], 150);
    EXPECT_LT(pixel(8, 24)[0], 100);
    EXPECT_GT(pixel(56, 24)[0], 150);
    EXPECT_LT(pixel(56, 24)[2], 100);
    EXPECT_EQ(seen.key_frames_asked, 0);
}

TEST(DecoderStream, APictureLargerThanAnyWindowShowsIsConvertedDownToOneItsShapeKept) {
    // 5120 x 2880 is 1.78 times the pixels of a 3840 x 2160 screen.
    const auto packets = encode(1, 5120, 2880);
    ASSERT_FALSE(packets.empty());
    Seen seen;
    DecoderStream thread(seen.output());
    thread.configure("h264", 5120, 2880);
    for (const auto& p : packets) ASSERT_TRUE(thread.offer(p.key, 0, p.bytes));
    thread.stop();
    ASSERT_TRUE(seen.wait([&] { return seen.ended; }));
    ASSERT_EQ(seen.pictures.size(), 1u);
    const auto& picture = seen.pictures.back();
    EXPECT_EQ(picture.width, 3840u);
    EXPECT_EQ(picture.height, 2160u);
    ASSERT_EQ(picture.pixels.size(), std::size_t{3840} * 2160 * 4);
    const auto pixel = [&](int x, int y) { return &picture.pixels[(static_cast<std::size_t>(y) * 3840 + x) * 4]; };
    EXPECT_GT(pixel(400, 1000)[2], 150);
    EXPECT_LT(pixel(400, 1000)[0], 100);
    EXPECT_GT(pixel(3400, 1000)[0], 150);
    EXPECT_LT(pixel(3400, 1000)[2], 100);
}

TEST(DecoderStream, ThePixelsAShownPictureGivesBackCarryTheNextOne) {
    const auto packets = encode(6);
    ASSERT_FALSE(packets.empty());
    Seen seen;
    std::vector<const std::uint8_t*> buffers;
    std::vector<int> reds;
    auto output = seen.output();
    output.show = [&](BgraPicture p) {
        seen.note([&] {
            buffers.push_back(p.pixels.data());
            reds.push_back(p.pixels[(24 * 64 + 8) * 4 + 2]);
        });
        return std::move(p.pixels);
    };
    DecoderStream thread(std::move(output));
    thread.configure("h264", 64, 48);
    for (const auto& p : packets) ASSERT_TRUE(thread.offer(p.key, 0, p.bytes));
    thread.stop();
    ASSERT_TRUE(seen.wait([&] { return seen.ended; }));
    ASSERT_GE(buffers.size(), 2u);
    for (std::size_t i = 1; i < buffers.size(); ++i) EXPECT_EQ(buffers[i], buffers[0]) << "picture " << i;
    for (const int red : reds) EXPECT_GT(red, 150);
}

TEST(DecoderStream, ABrokenPacketAsksForAKeyFrameAndTheNextKeyFrameRecovers) {
    auto packets = encode(10);
    ASSERT_GE(packets.size(), 10u);
    ASSERT_TRUE(packets[5].key);
    // Packet 2 is cut to its first bytes: it cannot decode.
    packets[2].bytes.resize(std::min<std::size_t>(packets[2].bytes.size(), 6));
    Seen seen;
    DecoderStream thread(seen.output());
    thread.configure("h264", 64, 48);
    for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(thread.offer(packets[i].key, i, packets[i].bytes));
    ASSERT_TRUE(seen.wait([&] { return seen.key_frames_asked > 0; }));
    std::size_t before = 0;
    {
        std::lock_guard lock(seen.mutex);
        before = seen.pictures.size();
    }
    // The pictures before the broken packet showed (a backlog may skip all but the last of them).
    EXPECT_GE(before, 1u);
    for (std::size_t i = 5; i < packets.size(); ++i) ASSERT_TRUE(thread.offer(packets[i].key, i, packets[i].bytes));
    thread.stop();
    ASSERT_TRUE(seen.wait([&] { return seen.ended; }));
    EXPECT_GT(seen.pictures.size(), before);
    EXPECT_EQ(thread.failed_packets(), 1u);
}

TEST(DecoderStream, TheQueueHoldsABoundedNumberOfBytes) {
    Seen seen;
    auto output = seen.output();
    // The thread is held inside the decoder's opening, so nothing leaves the queue meanwhile.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> opening;
    output.open = [&opening, released](std::string_view) -> MediaResult<std::unique_ptr<VideoDecoder>> {
        opening.set_value();
        released.wait();
        return std::unexpected(MediaError::refused("held"));
    };
    DecoderStream thread(std::move(output));
    thread.configure("h264", 64, 48);
    opening.get_future().wait();
    const std::vector<std::uint8_t> big((8u << 20) - 4096, 0);
    std::size_t taken = 0;
    while (taken < 100 && thread.offer(false, 0, big)) ++taken;
    EXPECT_EQ(taken, DecoderStream::capacity_bytes / big.size());
    // Small packets still fit beside them.
    EXPECT_TRUE(thread.offer(false, 0, {1}));
    release.set_value();
}

TEST(DecoderStream, ACodecWithoutADecoderEndsTheWindowWithItsReason) {
    Seen seen;
    auto output = seen.output();
    output.open = [](std::string_view codec) -> MediaResult<std::unique_ptr<VideoDecoder>> {
        return std::unexpected(MediaError::unsupported("no " + std::string(codec)));
    };
    DecoderStream thread(std::move(output));
    thread.configure("h265", 64, 48);
    ASSERT_TRUE(seen.wait([&] { return seen.failed.has_value(); }));
    EXPECT_EQ(*seen.failed, "This PC can't decode H265 video.");
    EXPECT_FALSE(thread.offer(true, 0, {1, 2, 3}));
}

TEST(DecoderStream, AThreadTheSystemCannotMakeEndsTheWindowWithItsReasonAndTakesNothing) {
    // The system makes no thread the first time only.
    int attempts = 0;
    const auto worker = std::make_shared<DecoderWorker>([&attempts](std::function<void()> body) -> std::expected<void, std::error_code> {
        if (++attempts == 1) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        return spawn_decoder_thread(std::move(body));
    });
    Seen seen;
    DecoderStream thread(seen.output(), worker);
    ASSERT_TRUE(seen.wait([&] { return seen.failed.has_value(); }));
    EXPECT_EQ(*seen.failed, cant_start_decoder);
    EXPECT_TRUE(thread.ended());
    // Nothing waits on a thread that is not there: the format, packets and the stop all return at once.
    thread.configure("h264", 64, 48);
    EXPECT_FALSE(thread.offer(true, 0, {1, 2, 3}));
    thread.stop();
    EXPECT_EQ(thread.shown(), 0U);

    // The next window's stream tries again, and is shown.
    const auto packets = encode(3);
    ASSERT_FALSE(packets.empty());
    Seen next;
    DecoderStream again(next.output(), worker);
    again.configure("h264", 64, 48);
    for (const auto& p : packets) ASSERT_TRUE(again.offer(p.key, 0, p.bytes));
    again.stop();
    ASSERT_TRUE(next.wait([&] { return next.ended; }));
    EXPECT_FALSE(next.pictures.empty());
    EXPECT_EQ(attempts, 2);
}

TEST(DecoderStream, AStreamLetGoFromItsOwnOutputDoesNotWaitForItself) {
    // The window ends, and drops its stream, on hearing the stream failed: on the decoding thread itself.
    Seen seen;
    auto holder = std::make_shared<std::unique_ptr<DecoderStream>>();
    auto output = seen.output();
    output.open = [](std::string_view) -> MediaResult<std::unique_ptr<VideoDecoder>> {
        return std::unexpected(MediaError::unsupported("none"));
    };
    output.failed = [&seen, holder](std::string why) {
        holder->reset();
        seen.note([&] { seen.failed = std::move(why); });
    };
    *holder = std::make_unique<DecoderStream>(std::move(output), std::make_shared<DecoderWorker>());
    (*holder)->configure("h264", 64, 48);
    EXPECT_TRUE(seen.wait([&] { return seen.failed.has_value(); }));
}

/// A decoder that writes down, for each packet, the stream it came from, the thread and that thread's name,
/// and gives a 2 x 2 picture for it.
struct Turns {
    std::mutex mutex;
    std::string order;
    std::set<std::thread::id> threads;
    std::set<std::string> names;

    class Decoder final : public VideoDecoder {
    public:
        Decoder(Turns& turns, char stream) : m_turns(turns), m_stream(stream) {}
        const std::string& codec() const override { return m_codec; }
        MediaResult<std::size_t> decode(std::span<const std::uint8_t>, std::uint64_t) override {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(m_turns.mutex);
            m_turns.order += m_stream;
            m_turns.threads.insert(std::this_thread::get_id());
            m_turns.names.insert(name);
            return 1;
        }
        MediaResult<BgraPicture> newest_bgra(std::uint32_t, std::uint32_t, std::vector<std::uint8_t>) override {
            return BgraPicture{2, 2, std::vector<std::uint8_t>(16)};
        }
        void flush() override {}

    private:
        Turns& m_turns;
        char m_stream;
        std::string m_codec = "h264";
    };
};

TEST(DecoderWorker, StreamsTakeTurnsOnOneThreadAndAFullQueueDropsOnlyItsOwnPackets) {
    int attempts = 0;
    const auto worker = std::make_shared<DecoderWorker>([&attempts](std::function<void()> body) {
        ++attempts;
        return spawn_decoder_thread(std::move(body));
    });
    Turns turns;
    // Stream a's decoder opens only when let: meanwhile both queues fill.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> opening;
    Seen seen_a, seen_b;
    auto output_a = seen_a.output();
    output_a.open = [&](std::string_view) -> MediaResult<std::unique_ptr<VideoDecoder>> {
        opening.set_value();
        released.wait();
        return std::make_unique<Turns::Decoder>(turns, 'a');
    };
    auto output_b = seen_b.output();
    output_b.open = [&](std::string_view) -> MediaResult<std::unique_ptr<VideoDecoder>> {
        return std::make_unique<Turns::Decoder>(turns, 'b');
    };
    DecoderStream a(std::move(output_a), worker);
    DecoderStream b(std::move(output_b), worker);
    EXPECT_EQ(worker->streams(), 2u);
    a.configure("h264", 2, 2);
    opening.get_future().wait();

    // a's packets fill its queue and the next is dropped; b's queue is its own.
    std::size_t taken = 0;
    while (taken <= DecoderStream::capacity && a.offer(true, taken, {1})) ++taken;
    EXPECT_EQ(taken, DecoderStream::capacity);
    b.configure("h264", 2, 2);
    constexpr std::size_t b_packets = 30;
    for (std::size_t i = 0; i < b_packets; ++i) ASSERT_TRUE(b.offer(true, i, {1})) << i;
    a.stop();
    b.stop();
    release.set_value();
    ASSERT_TRUE(seen_a.wait([&] { return seen_a.ended; }));
    ASSERT_TRUE(seen_b.wait([&] { return seen_b.ended; }));

    // One packet of each in turn while both have some: b's thirty came between a's first thirty-one.
    std::lock_guard lock(turns.mutex);
    std::string expected;
    for (std::size_t i = 0; i < b_packets; ++i) expected += "ab";
    expected += std::string(DecoderStream::capacity - b_packets, 'a');
    EXPECT_EQ(turns.order, expected);
    EXPECT_EQ(turns.threads.size(), 1u);
    EXPECT_EQ(turns.names, std::set<std::string>{"mirror-decoder"});
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(seen_b.pictures.empty());
    EXPECT_EQ(worker->streams(), 0u);
}

TEST(DecoderStream, BehindThePhoneOnlyThePictureOfTheLastQueuedPacketIsShownWithin200ms) {
    // Three packets wait while the decoder opens. The first is shown (nothing was for 200 ms), the second is
    // decoded but skipped as one more waits behind it, and the last, with none behind it, is shown.
    Turns turns;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> opening;
    Seen seen;
    auto output = seen.output();
    output.open = [&](std::string_view) -> MediaResult<std::unique_ptr<VideoDecoder>> {
        opening.set_value();
        released.wait();
        return std::make_unique<Turns::Decoder>(turns, 'a');
    };
    DecoderStream stream(std::move(output), std::make_shared<DecoderWorker>());
    stream.configure("h264", 2, 2);
    opening.get_future().wait();
    for (std::uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(stream.offer(true, i, {1}));
    stream.stop();
    release.set_value();
    ASSERT_TRUE(seen.wait([&] { return seen.ended; }));
    EXPECT_EQ(turns.order, "aaa");
    EXPECT_EQ(stream.shown(), 2u);
}

TEST(DecoderWorker, AStreamWhoseDecodingThrowsEndsAloneAndTheOthersGoOn) {
    struct Throwing final : VideoDecoder {
        const std::string& codec() const override { return m_codec; }
        MediaResult<std::size_t> decode(std::span<const std::uint8_t>, std::uint64_t) override { throw std::bad_alloc(); }
        MediaResult<BgraPicture> newest_bgra(std::uint32_t, std::uint32_t, std::vector<std::uint8_t>) override {
            return std::unexpected(MediaError::unsupported("none"));
        }
        void flush() override {}
        std::string m_codec = "h264";
    };
    const auto worker = std::make_shared<DecoderWorker>();
    Seen seen_a, seen_b;
    auto output_a = seen_a.output();
    output_a.open = [](std::string_view) -> MediaResult<std::unique_ptr<VideoDecoder>> { return std::make_unique<Throwing>(); };
    DecoderStream a(std::move(output_a), worker);
    DecoderStream b(seen_b.output(), worker);
    a.configure("h264", 64, 48);
    ASSERT_TRUE(a.offer(true, 0, {1}));
    ASSERT_TRUE(seen_a.wait([&] { return seen_a.failed.has_value(); }));
    EXPECT_EQ(*seen_a.failed, cant_start_decoder);
    EXPECT_TRUE(a.ended());

    const auto packets = encode(3);
    ASSERT_FALSE(packets.empty());
    b.configure("h264", 64, 48);
    for (const auto& p : packets) ASSERT_TRUE(b.offer(p.key, 0, p.bytes));
    b.stop();
    ASSERT_TRUE(seen_b.wait([&] { return seen_b.ended; }));
    EXPECT_FALSE(seen_b.pictures.empty());
}

}  // namespace
}  // namespace vellumtide::desktop::mirror
