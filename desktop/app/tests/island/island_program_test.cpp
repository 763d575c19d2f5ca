// The island of the running program while a paired phone sends it a file: the real program on a private X
// server with a phone-role node dialling it over loopback QUIC. The phone's sending stream holds after its
// first MiB until the test lets it go, so the transfer is seen while it runs on any machine; the island shows
// it at the top centre of the screen, compact and then expanded under the pointer, and leaves once the end
// banner has run out.

#include "base/settings.hpp"

#include "vellumtide/core/transfer/file_sends.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/runtime/watch.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "paired_display.hpp"

#include <X11/extensions/shape.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace ts = test_support;
using core::transfer::FileStream;
using core::transfer::StreamError;

constexpr std::uint64_t mib = 1024 * 1024;
/// Eight MiB crosses loopback in well under a second once let go; the first MiB goes before the hold.
constexpr std::uint64_t file_size = 8 * mib;
constexpr std::uint64_t held_after = 1 * mib;

/// Where the phone's sends stop until `open` is sent true; `held` turns true when a send reached it.
struct Gate {
    platform::runtime::WatchSender<bool> open{false};
    std::atomic<bool> held{false};
};

/// Passes bytes on until `held_after` of them went, then waits for the gate before each further write.
class GatedStream final : public FileStream {
public:
    GatedStream(std::unique_ptr<FileStream> inner, std::shared_ptr<Gate> gate)
        : m_inner(std::move(inner)), m_gate(std::move(gate)) {}

    boost::asio::awaitable<std::expected<void, StreamError>> write(std::span<const std::uint8_t> bytes) override {
        if (m_written + bytes.size() > held_after) {
            auto open = m_gate->open.subscribe();
            m_gate->held = true;
            while (!open.get()) {
                auto changed = open.changed();
                if (!co_await std::move(changed)) break;
            }
        }
        m_written += bytes.size();
        auto writing = m_inner->write(bytes);
        co_return co_await std::move(writing);
    }
    std::expected<void, StreamError> finish() override { return m_inner->finish(); }
    void reset(std::uint64_t code) override { m_inner->reset(code); }
    boost::asio::awaitable<std::expected<void, StreamError>> wait_received() override {
        return m_inner->wait_received();
    }
    boost::asio::awaitable<std::expected<std::size_t, StreamError>> read_some(std::span<std::uint8_t> buffer) override {
        return m_inner->read_some(buffer);
    }
    void stop(std::uint64_t code) override { m_inner->stop(code); }

private:
    std::unique_ptr<FileStream> m_inner;
    std::shared_ptr<Gate> m_gate;
    std::uint64_t m_written = 0;
};

void write_file(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(64 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) & 0xff);
    for (std::uint64_t left = size; left > 0; left -= std::min<std::uint64_t>(left, block.size()))
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size())));
}

/// The capsule's near-black blue-grey, told apart from the black an uncomposited transparent window shows.
bool capsule_colour(const QColor& c) {
    return c.blue() >= 10 && c.blue() < 50 && c.red() < 40 && c.blue() > c.red();
}

/// The bounding outline the window was cut to, in its own coordinates; all zero when it is not cut.
test::Box shape_extents(const test::PrivateDisplay& display, Window window) {
    Bool bounding = False;
    Bool clip = False;
    int bx = 0;
    int by = 0;
    int cx = 0;
    int cy = 0;
    unsigned int bw = 0;
    unsigned int bh = 0;
    unsigned int cw = 0;
    unsigned int ch = 0;
    if (XShapeQueryExtents(display.x(), window, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch) == 0 ||
        !bounding)
        return {};
    return {bx, by, static_cast<int>(bw), static_cast<int>(bh)};
}

/// The end banner's green ("#4ADE80") where the compact ring's arc starts, over the dark capsule.
bool banner_green(const QColor& c) { return c.green() > 140 && c.red() < 150 && c.blue() < 150; }

/// The program on its private X server with the island on, and the phone connected; the phone's sends hold
/// after their first MiB until `m_gate` opens.
class IslandProgram : public test::PairedOnDisplay {
protected:
    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        options.file_transfer = true;
        return options;
    }
    void SetUp() override {
        test::PairedOnDisplay::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(settings::Store(paired().data()).update([](settings::Settings& s) { s.vellum_island = true; }));
        start();
        if (HasFatalFailure()) return;
        paired().phone().files()->set_stream_wrapper(
            [gate = m_gate](std::unique_ptr<FileStream> inner) -> std::unique_ptr<FileStream> {
                return std::make_unique<GatedStream>(std::move(inner), gate);
            });
    }
    void TearDown() override {
        m_gate->open.send(true);
        test::PairedOnDisplay::TearDown();
    }

    /// Starts the phone's send of `name` (8 MiB) to the program; its transfer id.
    std::string send(const std::string& name) {
        const fs::path source = m_dir.path() / name;
        write_file(source, file_size);
        auto sending = core::requests::send_files(m_paired->phone().handle(), m_paired->phone().records(),
                                                  m_paired->pc().bytes(), {source});
        const auto id = m_paired->runtime().block_on(std::move(sending));
        EXPECT_TRUE(id) << id.error().message();
        return id.value_or("");
    }

    [[nodiscard]] fs::path received(const std::string& name) const {
        // The program and this process share HOME, so its receive folder is the one computed here.
        return core::transfer::default_receive_folder(m_paired->data()) / name;
    }

    /// The island once it shows, at its place: 400 x 104, centred, 8 pixels below the top.
    Window await_island() {
        const Window island = m_display->await_window("Vellum Island");
        EXPECT_NE(island, 0u) << "no island while the phone's transfer runs; " << log();
        if (island == 0) return 0;
        // The island shows once the transfer runs, which can be a moment before the phone's writer, past its
        // first MiB, reaches the hold: the hold is awaited, and the island must still be there after it.
        EXPECT_TRUE(eventually([&] { return m_gate->held.load(); })) << "the transfer never reached its hold";
        EXPECT_EQ(m_display->geometry(island), (test::Box{(test::PrivateDisplay::width - 400) / 2, 8, 400, 104}));
        return island;
    }

    /// A picture of `box` once it stopped changing (the same over five looks), so the drop-in and the growth have
    /// settled; the last one taken when it does not settle within the wait.
    QImage settled(const test::Box& box) {
        QImage last;
        int same = 0;
        (void)eventually([&] {
            QImage now = m_display->capture(box);
            same = now == last ? same + 1 : 0;
            last = std::move(now);
            return same >= 5;
        });
        return last;
    }

    /// Moves the pointer onto the capsule and waits for it to grow to 380 x 88.
    void expand(Window island) {
        const test::Box box = m_display->geometry(island);
        ASSERT_EQ(m_display->xdotool_at(box.centre_x(), box.y + 22), 0);
        ASSERT_TRUE(eventually([&] { return capsule_colour(m_display->pixel(box.centre_x(), box.y + 84)); }))
            << "the capsule did not grow under the pointer";
    }

    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

TEST_F(IslandProgram, ShowsAPhonesTransferWhileItRunsThenItsEndBanner) {
    // Nothing going on: no island.
    EXPECT_TRUE(m_display->windows("Vellum Island").empty());
    ASSERT_FALSE(send("holiday-photos.zip").empty());
    const Window island = await_island();
    ASSERT_NE(island, 0u);
    const test::Box box = m_display->geometry(island);

    // Compact: the 340 x 40 capsule 2 pixels below the window's top, centred; nothing 84 pixels down.
    const int cx = box.centre_x();
    ASSERT_TRUE(eventually([&] { return capsule_colour(m_display->pixel(cx, box.y + 22)); }))
        << "capsule pixel " << m_display->pixel(cx, box.y + 22).name().toStdString();
    EXPECT_FALSE(capsule_colour(m_display->pixel(cx, box.y + 84)));
    // No compositing manager runs here: the window is cut to the capsule's halo, 346 x 46 at (27, -1).
    EXPECT_EQ(shape_extents(*m_display, island), (test::Box{27, -1, 346, 46}));
    EXPECT_TRUE(test::PrivateDisplay::save(settled(box), "island-transfer-compact"));

    // From here on the island must not be hidden until its banner has run out.
    XSelectInput(m_display->x(), island, StructureNotifyMask);
    XFlush(m_display->x());

    expand(island);
    EXPECT_TRUE(eventually([&] { return shape_extents(*m_display, island) == test::Box{7, -1, 386, 94}; }))
        << shape_extents(*m_display, island);
    EXPECT_TRUE(test::PrivateDisplay::save(settled(box), "island-transfer-expanded"));

    // Let the transfer go: it ends and the compact ring turns green for the end banner, which then runs out.
    ASSERT_EQ(m_display->xdotool_at(10, 1000), 0);
    m_gate->open.send(true);
    const int ring_top_x = box.x + 30 + 8 + 12;
    const int ring_top_y = box.y + 11;
    EXPECT_TRUE(eventually([&] { return banner_green(m_display->pixel(ring_top_x, ring_top_y)); }))
        << "no end banner: " << m_display->pixel(ring_top_x, ring_top_y).name().toStdString();
    EXPECT_TRUE(test::PrivateDisplay::save(settled(box), "island-transfer-banner"));
    XSync(m_display->x(), False);
    XEvent unmapped;
    EXPECT_FALSE(XCheckTypedWindowEvent(m_display->x(), island, UnmapNotify, &unmapped))
        << "the island was hidden between the transfer and its end banner";
    EXPECT_TRUE(eventually([&] { return m_display->windows("Vellum Island").empty(); }))
        << "the island stayed after the banner";
    const fs::path file = received("holiday-photos.zip");
    EXPECT_TRUE(eventually([&] { return fs::exists(file) && fs::file_size(file) == file_size; }))
        << "the file did not arrive at " << file;
}

TEST_F(IslandProgram, ItsCancelButtonStopsThePhonesTransfer) {
    ASSERT_FALSE(send("unwanted.bin").empty());
    const Window island = await_island();
    ASSERT_NE(island, 0u);
    expand(island);
    const test::Box box = m_display->geometry(island);
    // The cancel button: 28 pixels across at the right of the 352-pixel content box, centred in the capsule.
    const int button_x = box.x + (400 - 380) / 2 + 14 + 352 - 14;
    const int button_y = box.y + 2 + 44;
    ASSERT_EQ(m_display->click_at(button_x, button_y), 0);
    // The island leaves while the phone is still held: the cancel, not the end of the send, ended it.
    EXPECT_TRUE(eventually([&] { return m_display->windows("Vellum Island").empty(); }))
        << "the island stayed after the cancel";
    m_gate->open.send(true);
    EXPECT_FALSE(fs::exists(received("unwanted.bin")));
}

/// A screen scaled to twice its pixels: the work area the island centres itself in is still the whole screen.
class ScaledIslandProgram : public IslandProgram {
protected:
    std::vector<std::pair<std::string, std::string>> extra_env() override { return {{"QT_SCALE_FACTOR", "2"}}; }
};

TEST_F(ScaledIslandProgram, StaysCentredAtTheTopOfTheScreen) {
    ASSERT_FALSE(send("scaled.zip").empty());
    const Window island = m_display->await_window("Vellum Island");
    ASSERT_NE(island, 0u) << log();
    // 400 x 104 logical pixels are 800 x 208 on the screen, 8 logical pixels (16) below its top.
    EXPECT_EQ(m_display->geometry(island), (test::Box{(test::PrivateDisplay::width - 800) / 2, 16, 800, 208}));
}

}  // namespace
}  // namespace vellumtide::desktop
