// The island of the running program while a paired phone sends it a file: the real program on a private X
// server with a phone-role node dialling it over loopback QUIC. The phone's sending stream holds after its
// first MiB until the test lets it go, so the transfer is seen while it runs on any machine; the island shows
// it at the top centre of the screen, compact and then expanded under the pointer, and leaves once the end
// banner has run out.

#include "paired_program.hpp"
#include "program.hpp"
#include "settings.hpp"
#include "temp_dir.hpp"

#include "vellumtide/core/node/requests/phone_actions.hpp"
#include "vellumtide/core/transfer/files.hpp"
#include "vellumtide/core/transfer/stream.hpp"
#include "vellumtide/runtime/watch.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "x_display.hpp"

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

TEST(IslandProgram, ShowsAPhonesTransferWhileItRunsThenLeaves) {
    TempDir dir;
    test::PrivateDisplay display(dir.path() / "x");
    ASSERT_TRUE(display.started()) << display.error();
    PairedProgram paired(dir.path(), display.env());
    ASSERT_TRUE(settings::Writer(paired.data()).update([](settings::Settings& s) { s.vellum_island = true; }));
    ts::TestNodeOptions phone_options;
    phone_options.file_transfer = true;
    const auto pair = paired.pair(phone_options);
    ASSERT_TRUE(pair) << pair.error();
    const auto started = paired.start_program();
    ASSERT_TRUE(started) << started.error();
    const auto connected = paired.connect(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    ASSERT_TRUE(connected) << connected.error();
    ts::TestNode& phone = paired.phone();

    // Nothing going on: no island.
    EXPECT_TRUE(display.windows("Vellum Island").empty());

    auto gate = std::make_shared<Gate>();
    phone.files()->set_stream_wrapper([gate](std::unique_ptr<FileStream> inner) -> std::unique_ptr<FileStream> {
        return std::make_unique<GatedStream>(std::move(inner), gate);
    });
    const fs::path source = dir.path() / "holiday-photos.zip";
    write_file(source, file_size);
    auto sending = core::node::requests::send_files(phone.handle(), paired.pc().bytes(), {source});
    const auto id = paired.runtime().block_on(std::move(sending));
    ASSERT_TRUE(id) << id.error().message();

    const Window island = display.await_window("Vellum Island");
    ASSERT_NE(island, 0u) << "no island while the phone's transfer runs; " << paired.program().err();
    EXPECT_TRUE(gate->held) << "the island showed before the transfer reached its hold";
    const test::Box box = display.geometry(island);
    EXPECT_EQ(box, (test::Box{(test::PrivateDisplay::width - 400) / 2, 8, 400, 104}));

    // Compact: the 340 x 40 capsule 2 pixels below the window's top, centred; nothing 84 pixels down.
    const int cx = box.centre_x();
    const int compact_y = box.y + 2 + 20;
    const int expanded_only_y = box.y + 84;
    ASSERT_TRUE(eventually([&] { return capsule_colour(display.pixel(cx, compact_y)); }))
        << "capsule pixel " << display.pixel(cx, compact_y).name().toStdString();
    EXPECT_FALSE(capsule_colour(display.pixel(cx, expanded_only_y)));
    // No compositing manager runs here: the window is cut to the capsule's halo, 346 x 46 at (27, -1).
    EXPECT_EQ(shape_extents(display, island), (test::Box{27, -1, 346, 46}));
    EXPECT_TRUE(test::PrivateDisplay::save(display.capture(box), "island-transfer-compact"));

    // Under the pointer the capsule grows to 380 x 88.
    ASSERT_EQ(display.xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(compact_y)}), 0);
    ASSERT_TRUE(eventually([&] { return capsule_colour(display.pixel(cx, expanded_only_y)); }))
        << "the capsule did not grow under the pointer";
    EXPECT_TRUE(eventually([&] { return shape_extents(display, island) == test::Box{7, -1, 386, 94}; }))
        << shape_extents(display, island);
    EXPECT_TRUE(test::PrivateDisplay::save(display.capture(box), "island-transfer-expanded"));

    // Let the transfer go: it ends, the banner runs out, the island leaves.
    ASSERT_EQ(display.xdotool({"mousemove", "--sync", "10", "1000"}), 0);
    gate->open.send(true);
    EXPECT_TRUE(eventually([&] { return display.windows("Vellum Island").empty(); }))
        << "the island stayed after the transfer ended";
    // The program and this process share HOME, so its receive folder is the one computed here.
    const fs::path received = core::transfer::default_receive_folder(paired.data()) / "holiday-photos.zip";
    EXPECT_TRUE(eventually([&] { return fs::exists(received) && fs::file_size(received) == file_size; }))
        << "the file did not arrive at " << received;

    EXPECT_EQ(paired.quit(), 0);
    EXPECT_EQ(paired.program().wait(), 0);
    paired.stop_phone();
}

}  // namespace
}  // namespace vellumtide::desktop
