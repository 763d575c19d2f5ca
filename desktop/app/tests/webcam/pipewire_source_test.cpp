#include "webcam/pipewire_source.hpp"

#include "pipewire_server.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace vellumtide::desktop::webcam {
namespace {

using namespace std::chrono_literals;

/// Points this process's PipeWire clients at `env`'s server for the test's length.
class ClientEnv {
public:
    explicit ClientEnv(const std::vector<std::string>& env) {
        for (const auto& e : env) {
            const auto name = e.substr(0, e.find('='));
            const char* before = std::getenv(name.c_str());
            m_saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            ::setenv(name.c_str(), e.substr(e.find('=') + 1).c_str(), 1);
        }
    }
    ~ClientEnv() {
        for (const auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

/// A picture of one colour, as the decoder gives it: B, G, R, A bytes.
std::vector<std::uint8_t> solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = b, pixels[i + 1] = g, pixels[i + 2] = r, pixels[i + 3] = 0xff;
    }
    return pixels;
}

TEST(PipeWireSource, WithoutAServerOpeningFailsAtOnceWithAReason) {
    TempDir dir;
    ClientEnv env({"PIPEWIRE_RUNTIME_DIR=" + dir.path().string(), "XDG_RUNTIME_DIR=" + dir.path().string()});
    auto source = PipeWireSource::open({"vellumtide-camera-none", "Pixel (Vellumtide)", 320, 240, 30});
    ASSERT_FALSE(source.has_value());
    EXPECT_NE(source.error().find("PipeWire"), std::string::npos) << source.error();
}

TEST(PipeWireSource, ReaderGetsPicturesOfTheFormatAndTheNodeGoesWithTheSource) {
    TempDir dir;
    test::PipeWireServer server(dir.path() / "pw");
    ASSERT_TRUE(server.started()) << server.log();
    ClientEnv env(server.env());

    constexpr std::uint32_t width = 320, height = 240;
    const std::string name = source_node_name("abcd2345");
    auto opened = PipeWireSource::open({name, source_description("Pixel 9"), width, height, 30});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto source = std::move(*opened);
    ASSERT_TRUE(eventually([&] { return server.has_node(name); })) << server.run("pw-dump").out;
    const auto props = server.node_props(name);
    EXPECT_NE(props.find("\"media.class\": \"Video/Source\""), std::string::npos) << props;
    EXPECT_NE(props.find("\"node.description\": \"Pixel 9 (Vellumtide)\""), std::string::npos) << props;

    // Pictures of another size never reach the stream.
    const auto wrong = solid(width / 2, height / 2, 0, 0, 0);
    EXPECT_FALSE(source->offer(width / 2, height / 2, wrong, 0));

    // The phone's pictures keep coming while a reader opens the node.
    std::atomic<bool> done{false};
    std::thread phone([&] {
        const auto picture = solid(width, height, 0xe0, 0x80, 0x20);
        for (std::uint64_t t = 0; !done; t += 33'333) {
            (void)source->offer(width, height, picture, t);
            std::this_thread::sleep_for(33ms);  // the phone's frame rate, not a wait for anything
        }
    });
    const auto frame = dir.path() / "frame.rgb";
    const auto read = server.run("gst-launch-1.0 -q pipewiresrc target-object=" + name +
                                 " num-buffers=1 ! videoconvert ! video/x-raw,format=RGB ! filesink location='" +
                                 frame.string() + "'");
    done = true;
    phone.join();
    ASSERT_EQ(read.code, 0) << read.out;
    const auto bytes = read_all(frame);
    ASSERT_EQ(bytes.size(), std::size_t{width} * height * 3);
    for (const std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 3}) {
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[at]), 0xe0) << at;
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[at + 1]), 0x80) << at;
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[at + 2]), 0x20) << at;
    }
    EXPECT_GT(source->queued(), 0u);

    source.reset();
    EXPECT_TRUE(eventually([&] { return !server.has_node(name); })) << server.run("pw-dump").out;
}

}  // namespace
}  // namespace vellumtide::desktop::webcam
