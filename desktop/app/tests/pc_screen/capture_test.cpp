// Capture of a private X server's screen as screen sharing takes it: a test window drawn in four known colours
// is listed from the window manager's client list, read alone and as a rectangle of the screen, the pointer is
// drawn into whole-screen pictures only, and the whole screen encoded reads back (ffprobe, libavcodec) at the
// encoded size with the window's colours in their place.
#include <gtest/gtest.h>

#include "pc_screen/encoder.hpp"
#include "pc_screen/picture.hpp"
#include "pc_screen/share.hpp"
#include "pc_screen/x11_capture.hpp"

#include "temp_dir.hpp"
#include "x_display.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <X11/Xatom.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::pc_screen {
namespace {

using test::PrivateDisplay;

struct Rgb {
    int r, g, b;
};
// In the order top left, top right, bottom left, bottom right: q % 2 is the column and q / 2 the
// row wherever these are indexed.
constexpr Rgb quadrant_colours[4] = {{230, 30, 30}, {30, 200, 40}, {40, 60, 220}, {250, 250, 250}};

class Capture : public testing::Test {
protected:
    void SetUp() override {
        m_display = std::make_unique<PrivateDisplay>(m_dir.path() / "x");
        ASSERT_TRUE(m_display->started()) << m_display->error();
        Display* x = m_display->x();
        const Window root = DefaultRootWindow(x);
        XSetWindowAttributes attributes{};
        // Keeps a window manager from moving or framing the window, so the position and size given
        // here are the ones the tests can expect.
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        m_window = XCreateWindow(x, root, 200, 150, 320, 240, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attributes);
        // The three escaped bytes are an en dash in UTF-8, so the title reads back intact only if
        // it is treated as UTF-8 throughout.
        const std::string title = "Pattern \xE2\x80\x93 test";
        XChangeProperty(x, m_window, XInternAtom(x, "_NET_WM_NAME", False), XInternAtom(x, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        // Selected before mapping, or the Expose event could pass unseen and the wait below would
        // not end. Drawing has to wait for that event, since what is painted into a window not yet
        // visible is lost.
        XSelectInput(x, m_window, ExposureMask);
        XMapRaised(x, m_window);
        XEvent event;
        XWindowEvent(x, m_window, ExposureMask, &event);
        GC gc = XCreateGC(x, m_window, 0, nullptr);
        for (int q = 0; q < 4; ++q) {
            const auto& c = quadrant_colours[q];
            // Packs the colour as 0xRRGGBB, which is a pixel value directly on a 24-bit TrueColor
            // visual.
            XSetForeground(x, gc, (unsigned long)(c.r << 16 | c.g << 8 | c.b));
            XFillRectangle(x, m_window, gc, (q % 2) * 160, (q / 2) * 120, 160, 120);
        }
        XFreeGC(x, gc);
        // Standing in for a window manager: the client list names the window.
        const unsigned long list[] = {m_window};
        XChangeProperty(x, root, XInternAtom(x, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 1);
        // Waits until the server has carried out the drawing and the property changes, so the
        // capture opened next finds them in place.
        XSync(x, False);
        auto capture = X11Capture::open(m_display->name());
        ASSERT_TRUE(capture) << capture.error().message;
        m_capture = std::move(*capture);
    }

    // Pixels are stored as blue, green, red, alpha in rows without padding, so the channels are
    // read in reverse. In a picture 320 wide, (80, 60) starts at byte (60 * 320 + 80) * 4 = 77120.
    static Rgb at(const std::vector<std::uint8_t>& bgra, Size size, int x, int y) {
        const auto* p = &bgra[(std::size_t(y) * size.width + x) * 4];
        return {p[2], p[1], p[0]};
    }
    // The limit holds for each channel on its own and is inclusive; 0 asks for an exact match.
    static bool near(Rgb a, Rgb b, int by) {
        return std::abs(a.r - b.r) <= by && std::abs(a.g - b.g) <= by && std::abs(a.b - b.b) <= by;
    }

    // Members are destroyed in reverse order: the capture goes before the display it reads, and
    // the display before the folder it was given.
    TempDir m_dir;
    std::unique_ptr<PrivateDisplay> m_display;
    Window m_window = 0;
    std::unique_ptr<X11Capture> m_capture;
};

TEST_F(Capture, TheWindowIsListedAndReadAloneAndAsARectangleOfTheScreen) {
    const auto windows = m_capture->windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].id, m_window);
    EXPECT_EQ(windows[0].title, "Pattern \xE2\x80\x93 test");
    EXPECT_EQ(windows[0].x, 200);
    EXPECT_EQ(windows[0].y, 150);
    EXPECT_EQ(windows[0].width, 320u);
    EXPECT_EQ(windows[0].height, 240u);

    std::vector<std::uint8_t> alone;
    const auto size = m_capture->capture_window(m_window, alone);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (Size{320, 240}));
    std::vector<std::uint8_t> region;
    // The region is left, top, right, bottom, so the window at (200, 150) ends at 200 + 320 = 520
    // and 150 + 240 = 390. The target has the region's own size, so nothing is scaled and the
    // colours can be compared exactly.
    const auto source = m_capture->capture_screen(Region{200, 150, 520, 390}, {320, 240}, region);
    ASSERT_TRUE(source);
    EXPECT_EQ(*source, (Size{320, 240}));
    for (int q = 0; q < 4; ++q) {
        // The centre of the quadrant; for q = 3 that is (240, 180).
        const int x = (q % 2) * 160 + 80, y = (q / 2) * 120 + 60;
        EXPECT_TRUE(near(at(alone, *size, x, y), quadrant_colours[q], 0)) << q;
        EXPECT_TRUE(near(at(region, *size, x, y), quadrant_colours[q], 0)) << q;
    }
    EXPECT_EQ(alone[3], 255) << "captured pictures are opaque";
    // Xlib's default handler ends the process on a BadWindow error, so the capture has to turn it
    // into an empty result.
    EXPECT_FALSE(m_capture->capture_window(0x7fffff, alone)) << "a window that does not exist gives no picture";
}

TEST_F(Capture, ThePointerIsDrawnIntoWholeScreenPicturesOnly) {
    // This spot lies outside the test window, which ends at (520, 390), so the two pictures should
    // differ by the pointer alone.
    ASSERT_EQ(m_display->xdotool_at(1000, 800), 0);
    const auto desktop = m_capture->desktop_size();
    std::vector<std::uint8_t> whole;
    // The target is the desktop's own size, so its pixels line up one to one with those of the
    // part read below.
    ASSERT_TRUE(m_capture->capture_screen(std::nullopt, desktop, whole));
    std::vector<std::uint8_t> part;
    ASSERT_TRUE(m_capture->capture_screen(Region{1000, 800, 1032, 832}, {32, 32}, part));
    int differing = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (!near(at(whole, desktop, 1000 + x, 800 + y), at(part, {32, 32}, x, y), 0)) ++differing;
    // Of 1024 pixels more than 10 must differ, which leaves the pointer's exact shape open.
    EXPECT_GT(differing, 10) << "the pointer's image lies over the screen's picture";
}

TEST_F(Capture, TheWholeScreenEncodedReadsBackAtTheEncodedSizeWithItsColours) {
    const auto desktop = m_capture->desktop_size();
    const auto target = target_size(desktop.width, desktop.height, 1280);
    std::vector<std::uint8_t> bgra;
    std::vector<std::uint8_t> nv12;
    auto encoder = VideoEncoder::open("h264", target, 30, 4'000'000);
    ASSERT_TRUE(encoder) << encoder.error().message;
    std::vector<std::uint8_t> stream;
    std::vector<EncodedPacket> packets;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(m_capture->capture_screen(std::nullopt, target, bgra));
        bgra_to_nv12(bgra, target, nv12);
        // The timestamps step by 33'333, one thirtieth of a second in microseconds, to fit the 30
        // frames per second given to the encoder.
        auto out = (*encoder)->encode(nv12, std::uint64_t(i) * 33'333);
        ASSERT_TRUE(out) << out.error().message;
        // One call can hand back no packet or several. The bytes are added to the stream before
        // the packet is moved away.
        for (auto& p : *out) {
            stream.insert(stream.end(), p.bytes.begin(), p.bytes.end());
            packets.push_back(std::move(p));
        }
    }
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().keyframe);
    const auto file = m_dir.path() / "screen.h264";
    // The temporary stream closes at the end of this statement, so the file is complete when
    // ffprobe opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                              file.string() + "'";
    std::FILE* pipe = ::popen(probe.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    // The result is kept and the pipe closed before anything is asserted, as a failed ASSERT
    // returns at once and would leave the pipe open.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    ASSERT_TRUE(read && status == 0) << "ffprobe (Debian package ffmpeg) reads the stream";
    EXPECT_EQ(std::string(line), std::to_string(target.width) + "," + std::to_string(target.height) + "\n");

    // Decoded as the phone does: each quadrant's centre, scaled to the encoded size, has its colour's luma.
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(decoder);
    ASSERT_EQ(avcodec_open2(c, decoder, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::uint8_t> luma;
    int stride = 0;
    for (const auto& p : packets) {
        // Allocates the payload together with the zeroed padding that libavcodec requires behind
        // its input; pointing the packet at the vector's bytes would lack it.
        av_new_packet(pkt, int(p.bytes.size()));
        std::copy(p.bytes.begin(), p.bytes.end(), pkt->data);
        avcodec_send_packet(c, pkt);
        av_packet_unref(pkt);
        // A packet sent may yield no picture yet, so the decoder is read until it has none ready.
        // The last picture overwrites the earlier ones.
        while (avcodec_receive_frame(c, frame) == 0) {
            // The decoder may pad its rows, so the distance between rows is kept and used for
            // indexing in place of the width.
            stride = frame->linesize[0];
            luma.assign(frame->data[0], frame->data[0] + std::size_t(stride) * frame->height);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    ASSERT_FALSE(luma.empty());
    const double sx = double(target.width) / desktop.width, sy = double(target.height) / desktop.height;
    for (int q = 0; q < 4; ++q) {
        // Window position plus quadrant centre in desktop pixels, then scaled: for q = 3 that is
        // (440, 330) times sx and sy.
        const int x = int((200 + (q % 2) * 160 + 80) * sx), y = int((150 + (q / 2) * 120 + 60) * sy);
        const auto& k = quadrant_colours[q];
        const int expected = (47 * k.r + 157 * k.g + 16 * k.b + 128) / 256 + 16;
        // Scaling and lossy coding shift the values a little, hence the margin.
        EXPECT_NEAR(luma[std::size_t(y) * stride + x], expected, 8) << "quadrant " << q;
    }
    // Wraps the last captured picture without copying it, so `bgra` has to stay alive and
    // unchanged until `copy` has run.
    QImage shot(bgra.data(), int(target.width), int(target.height), QImage::Format_RGB32);
    EXPECT_TRUE(PrivateDisplay::save(shot.copy(), "pc-screen-capture"));
}

/// What a phone takes off a share's stream until it has decoded `pictures` pictures: the packets in order.
struct Viewed {
    std::vector<core::mirror::OutPacket> packets;
    int decoded = 0;
    int width = 0, height = 0;
    // Brightness plane of the last decoded picture, with rows `stride` bytes apart.
    std::vector<std::uint8_t> luma;
    int stride = 0;
};

/// `codec`: the one the share is expected to go out in, which the phone decodes it with.
Viewed view_share(X11Capture& capture, ShareOptions options, int pictures, std::string_view codec = "h264") {
    // The share runs on a thread of its own while this one takes packets until enough pictures are
    // decoded. If the share ends early, the loop ends too and `decoded` stays short, so callers
    // assert it before they look at the picture.
    core::mirror::MirrorStream stream(false, false);
    std::atomic<bool> stop{false};
    std::atomic<bool> keyframe{false};
    std::optional<ShareEnd> end;
    std::thread sharing([&] {
        end = run_share(capture, stream, options, {stop, keyframe}, [](bool, std::string, auto) {});
        // Closing the stream is what lets the loop below notice that the share ended by itself.
        stream.close();
    });
    Viewed viewed;
    const AVCodec* decoder = avcodec_find_decoder(codec == "h265" ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(decoder);
    (void)avcodec_open2(c, decoder, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // The stream's queue is drained as its writer task would; each picture is decoded as the phone does.
    while (viewed.decoded < pictures && !stream.closed()) {
        auto packet = stream.try_take();
        if (!packet) {
            std::this_thread::yield();
            continue;
        }
        // A format packet describes the stream and holds no picture data. It is kept in the list
        // but must not reach the decoder.
        if (packet->kind != core::mirror::PacketKind::Format) {
            av_new_packet(pkt, int(packet->payload.size()));
            std::copy(packet->payload.begin(), packet->payload.end(), pkt->data);
            avcodec_send_packet(c, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(c, frame) == 0) {
                ++viewed.decoded;
                viewed.width = frame->width, viewed.height = frame->height, viewed.stride = frame->linesize[0];
                viewed.luma.assign(frame->data[0], frame->data[0] + std::size_t(viewed.stride) * frame->height);
            }
        }
        // Moved last, because the payload is still read above.
        viewed.packets.push_back(std::move(*packet));
    }
    // The thread uses the stream, the flags and the caller's capture by reference, so it has to be
    // stopped and joined before this function returns.
    stop = true;
    sharing.join();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return viewed;
}

// The brightness expected of a colour in the decoded picture, where black is 16 and adding 128
// rounds the division. For the first quadrant (230, 30, 30): (10810 + 4710 + 480 + 128) / 256 =
// 63, plus 16 gives 79.
int luma_of(Rgb k) { return (47 * k.r + 157 * k.g + 16 * k.b + 128) / 256 + 16; }

TEST_F(Capture, SharingOneWindowSendsItsFormatThenAKeyFrameWithParameterSetsAndOnlyItsArea) {
    ShareOptions options;
    options.fps = 30;
    options.bitrate = 2'000'000;
    options.window = static_cast<std::uint32_t>(m_window);
    options.codecs = {"h264"};
    const auto viewed = view_share(*m_capture, options, 3);
    ASSERT_EQ(viewed.decoded, 3);
    ASSERT_GE(viewed.packets.size(), 2u);
    EXPECT_EQ(viewed.packets[0].kind, core::mirror::PacketKind::Format);
    // The size comes ahead of any picture data, so a viewer can set up its decoder first.
    EXPECT_EQ(viewed.packets[0].payload, format_payload("h264", {320, 240}));
    EXPECT_EQ(viewed.packets[1].kind, core::mirror::PacketKind::KeyFrame);
    // A decoder can start on this packet alone, as it brings the parameter sets along.
    EXPECT_TRUE(VideoEncoder::holds_parameter_sets("h264", viewed.packets[1].payload));
    // The picture is the window and nothing of the screen around it: 320 x 240, its four colours filling it.
    EXPECT_EQ(viewed.width, 320);
    EXPECT_EQ(viewed.height, 240);
    for (int q = 0; q < 4; ++q) {
        // Two opposite corners, 8 pixels inside the quadrant: (168, 128) and (312, 232) for q = 3.
        // A picture that was shifted, or held some of the surrounding screen, would show another
        // colour there, which the centres might miss.
        const std::array<std::pair<int, int>, 2> corners = {
            std::pair{(q % 2) * 160 + 8, (q / 2) * 120 + 8}, std::pair{(q % 2) * 160 + 152, (q / 2) * 120 + 112}};
        for (const auto& [x, y] : corners)
            EXPECT_NEAR(viewed.luma[std::size_t(y) * viewed.stride + x], luma_of(quadrant_colours[q]), 10)
                << "quadrant " << q << " at " << x << "," << y;
    }
}

// The share goes out in HEVC wherever the phone lists it, in whatever place; in H.264 for any other list.
TEST_F(Capture, AShareGoesOutInHevcWhenThePhoneDecodesItAndInH264Otherwise) {
    const struct {
        std::vector<std::string> codecs;
        std::string codec;
    } cases[] = {
        {{"h265", "h264"}, "h265"},
        {{"h264", "h265"}, "h265"},
        {{"av1", "h264"}, "h264"},
        {{"av1"}, "h264"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec + " from a list of " + std::to_string(c.codecs.size()));
        ShareOptions options;
        options.fps = 30;
        options.bitrate = 2'000'000;
        options.window = static_cast<std::uint32_t>(m_window);
        options.codecs = c.codecs;
        // The expected codec also picks the decoder, so decoded pictures confirm the codec as well
        // as the format packet does.
        const auto viewed = view_share(*m_capture, options, 2, c.codec);
        ASSERT_EQ(viewed.decoded, 2);
        ASSERT_GE(viewed.packets.size(), 2u);
        EXPECT_EQ(viewed.packets[0].payload, format_payload(c.codec, {320, 240}));
        EXPECT_TRUE(VideoEncoder::holds_parameter_sets(c.codec, viewed.packets[1].payload));
        EXPECT_EQ(viewed.width, 320);
    }
}

TEST_F(Capture, AShareEndsWhenItsWindowGoesAndTheWholeScreenIsSentAtItsTargetSize) {
    ShareOptions options;
    options.max_size = 100;  // raised to the least a session sends, 320
    options.fps = 500;       // held to 60
    // An empty list is treated like one without HEVC: the share goes out in H.264, as the format
    // payload below shows.
    options.codecs = {};
    const auto viewed = view_share(*m_capture, options, 1);
    ASSERT_EQ(viewed.decoded, 1);
    const auto desktop = m_capture->desktop_size();
    const auto target = target_size(desktop.width, desktop.height, 320);
    EXPECT_EQ(viewed.packets[0].payload, format_payload("h264", target));
    EXPECT_EQ(viewed.width, int(target.width));

    options.window = 0x7fffff;
    core::mirror::MirrorStream stream(false, false);
    std::atomic<bool> stop{false};
    std::atomic<bool> keyframe{false};
    // Called on this thread with `stop` left false, so it has to return by itself once it finds no
    // window.
    EXPECT_EQ(run_share(*m_capture, stream, options, {stop, keyframe}, [](bool, std::string, auto) {}),
              ShareEnd::WindowGone);
    // Not even a format packet may be queued, so the window has to be looked for before the format
    // is announced.
    EXPECT_FALSE(stream.try_take()) << "nothing is sent for a window that is not there";
}

}  // namespace
}  // namespace vellumtide::desktop::pc_screen
