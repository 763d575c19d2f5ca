/*
 * Runs a PipeWireSource in this process against a PipeWire server private to each test, and checks
 * what a camera reader gets from its node. ClientEnv must be in place before a source is opened,
 * because it sets the variables the client finds its server by. Pictures go from a Phone thread
 * through the source's offer to the node, and come back as an RGB file from gst-launch or through
 * a linked PipeWireReader. Connecting takes its own time, so the tests poll with eventually before
 * they check.
 */
#include "webcam/pipewire_source.hpp"

#include "pipewire_reader.hpp"
#include "pipewire_server.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vellumtide::desktop::webcam {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// Points this process's PipeWire clients at `env`'s server for the test's length.
class ClientEnv {
public:
    explicit ClientEnv(const std::vector<std::string>& env) {
        for (const auto& e : env) {
            const auto name = e.substr(0, e.find('='));
            const char* before = std::getenv(name.c_str());
            // The old value is copied before setenv, which may invalidate the pointer getenv gave.
            // nullopt marks a variable that was unset, which is not the same as one set to an
            // empty string.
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

/// One buffer of `node` read as RGB at the size it offers; empty when the read failed.
std::string read_one(const test::PipeWireServer& server, const std::string& node, const fs::path& file) {
    // The caps name no size and videoconvert doesn't scale, so the file's length shows the size
    // the node offered: 320 x 240 gives 230,400 bytes, 160 x 120 gives 57,600.
    const auto read = server.run("gst-launch-1.0 -q pipewiresrc target-object=" + node +
                                 " num-buffers=1 ! videoconvert ! video/x-raw,format=RGB ! filesink location='" +
                                 file.string() + "'");
    return read.code == 0 ? read_all(file) : std::string();
}

/// The RGB of pixel `at` of a picture `width` pixels wide.
std::string rgb_at(const std::string& rgb, std::size_t x, std::size_t y, std::size_t width) {
    const std::size_t at = (y * width + x) * 3;
    // An empty or short file ends here, so the comparison fails with a word instead of reading
    // past the end.
    if (at + 3 > rgb.size()) return "outside";
    // char may be signed, so without the cast 0xe0 would print as -32 rather than 224.
    return std::to_string(static_cast<std::uint8_t>(rgb[at])) + "," + std::to_string(static_cast<std::uint8_t>(rgb[at + 1])) +
           "," + std::to_string(static_cast<std::uint8_t>(rgb[at + 2]));
}

/// The phone's pictures of one size and colour, offered at its frame rate until the object goes.
class Phone {
public:
    // The thread keeps a reference to the source, so the source must outlive the Phone.
    Phone(PipeWireSource& source, std::uint32_t width, std::uint32_t height)
        : m_thread([&source, width, height, this] {
              const auto picture = solid(width, height, 0xe0, 0x80, 0x20);
              for (std::uint64_t t = 0; !m_done; t += 33'333) {
                  (void)source.offer(width, height, picture, t);
                  std::this_thread::sleep_for(33ms);  // the phone's frame rate, not a wait for anything
              }
          }) {}
    ~Phone() {
        // The loop sees the flag after its current offer and sleep at the latest; once join
        // returns, this object offers nothing more.
        m_done = true;
        m_thread.join();
    }

private:
    // Declared before m_thread, so it is initialised before the thread that reads it starts.
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

TEST(PipeWireSource, WithoutAServerItWaitsAndTheNodeComesWithTheServer) {
    TempDir dir;
    const fs::path runtime = dir.path() / "pw" / "runtime";
    fs::create_directories(runtime);
    ClientEnv env({"PIPEWIRE_RUNTIME_DIR=" + runtime.string(), "XDG_RUNTIME_DIR=" + runtime.string()});
    // The callback may come from another thread, so told is guarded. Both are declared before the
    // source so that they outlive it and its callback.
    std::mutex told_mutex;
    std::vector<std::string> told;
    auto opened = PipeWireSource::open({source_node_name("late"), "Vellumtide", 320, 240, 30},
                                       [&](bool connected, const std::string& reason) {
                                           std::lock_guard lock(told_mutex);
                                           told.push_back(connected ? "connected" : reason);
                                       });
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto source = std::move(*opened);
    // A missing server is no error for open: it succeeds, and has already reported the reason once
    // by the time it returns.
    EXPECT_FALSE(source->connected());
    {
        std::lock_guard lock(told_mutex);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told.front().find("no PipeWire server"), std::string::npos) << told.front();
    }
    // Until then the client's modules are let go: each try loads them again.
    EXPECT_EQ(read_all("/proc/self/maps").find("libpipewire-module-"), std::string::npos) << read_all("/proc/self/maps");
    // The server starts after the source: its socket appearing brings the node.
    test::PipeWireServer server(dir.path() / "pw");
    ASSERT_TRUE(server.started()) << server.log();
    EXPECT_TRUE(eventually([&] { return server.has_node(source_node_name("late")); })) << server.run("pw-dump").out;
    EXPECT_TRUE(source->connected());
    // Taken only after the last wait, as holding it during eventually could block the callback
    // that reports the connection. Being the last local, it is also released before the server and
    // the source are torn down.
    std::lock_guard lock(told_mutex);
    EXPECT_EQ(told.back(), "connected");
}

TEST(PipeWireSource, AReaderSeesTheCardThenThePhoneAtEachSizeAndTheNodeGoesWhenRemoved) {
    TempDir dir;
    test::PipeWireServer server(dir.path() / "pw");
    ASSERT_TRUE(server.started()) << server.log();
    ClientEnv env(server.env());

    constexpr std::uint32_t width = 320, height = 240;
    const std::string name = source_node_name("abcd2345");
    auto opened = PipeWireSource::open({name, source_description("Pixel 9", "work"), width, height, 30});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto source = std::move(*opened);
    ASSERT_TRUE(eventually([&] { return server.has_node(name); })) << server.run("pw-dump").out;
    const auto props = server.node_props(name);
    EXPECT_NE(props.find("\"media.class\": \"Video/Source\""), std::string::npos) << props;
    EXPECT_NE(props.find("\"node.description\": \"Pixel 9 (Vellumtide, work)\""), std::string::npos) << props;

    // No phone yet: the card, on its dark background.
    source->show_card("Pixel 9");
    const auto card = read_one(server, name, dir.path() / "card.rgb");
    ASSERT_EQ(card.size(), std::size_t{width} * height * 3);
    EXPECT_EQ(rgb_at(card, 2, 2, width), "17,19,24");
    EXPECT_EQ(rgb_at(card, width - 3, height - 3, width), "17,19,24");

    // The phone's pictures, at the node's size and then at another, which the same node takes on.
    for (const auto& [w, h] : {std::pair{width, height}, std::pair{width / 2, height / 2}}) {
        // Lives for one pass of the loop, so its thread has ended before the next size begins and
        // before remove is called below.
        Phone phone(*source, w, h);
        const auto picture = read_one(server, name, dir.path() / ("phone-" + std::to_string(w) + ".rgb"));
        ASSERT_EQ(picture.size(), std::size_t{w} * h * 3) << w;
        for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{w / 2, h / 2}, std::pair{w - 1, h - 1}})
            EXPECT_EQ(rgb_at(picture, x, y, w), "224,128,32") << w << " at " << x << "," << y;
    }
    EXPECT_GT(source->queued(), 0u);
    EXPECT_TRUE(server.has_node(name)) << "one node all along";

    EXPECT_TRUE(source->remove()) << "the server confirms the node's removal";
    // Not polled: a true result from remove means the node is already gone.
    EXPECT_FALSE(server.has_node(name)) << server.run("pw-dump").out;
    source.reset();
}

TEST(PipeWireSource, ALinkedReaderFollowsANewSizeOnTheSameNode) {
    TempDir dir;
    test::PipeWireServer server(dir.path() / "pw");
    ASSERT_TRUE(server.started()) << server.log();
    ClientEnv env(server.env());
    const std::string name = source_node_name("resize");
    auto opened = PipeWireSource::open({name, "Vellumtide", 320, 240, 30});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto source = std::move(*opened);
    ASSERT_TRUE(eventually([&] { return server.has_node(name); })) << server.run("pw-dump").out;
    // Started before any phone picture is offered and kept for both sizes, so the second size must
    // reach it without a new reader.
    test::PipeWireReader reader(dir.path() / "pw" / "runtime", name);
    ASSERT_TRUE(reader.started());
    // Awaits a picture of the phone's colour of `w` x `h` after picture `from`; the index after it.
    const auto phone_picture = [&](std::size_t from, std::uint32_t w, std::uint32_t h) -> std::optional<std::size_t> {
        std::optional<std::size_t> found;
        (void)eventually([&] {
            // from keeps its place between polls, so each index is examined once, however often
            // eventually calls this.
            for (; from < reader.count(); ++from) {
                const auto p = reader.picture(from);
                // Size alone would not do: the node is opened at 320 x 240, so a picture of that
                // size may arrive before the phone's. The first quarter's red and blue tell the
                // phone's colour.
                if (p && p->width == w && p->height == h && p->quarters[0].r == 0xe0 && p->quarters[0].b == 0x20) {
                    // A match at index 4 returns 5, where the next search starts.
                    found = from + 1;
                    return true;
                }
            }
            return false;
        });
        return found;
    };
    std::optional<std::size_t> seen;
    {
        Phone phone(*source, 320, 240);
        seen = phone_picture(0, 320, 240);
        ASSERT_TRUE(seen) << reader.count() << " pictures";
    }
    {
        Phone phone(*source, 640, 360);
        EXPECT_TRUE(phone_picture(*seen, 640, 360)) << reader.count() << " pictures";
    }
    EXPECT_EQ(server.node_names("vellumtide-camera").size(), 1u);
}

}  // namespace
}  // namespace vellumtide::desktop::webcam
