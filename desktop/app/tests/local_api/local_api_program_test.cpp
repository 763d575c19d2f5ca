// The local automation API of the real program on a private X server with a phone paired: a script with the
// token reaches the phone through curl, one without is refused, and the settings page says where the server
// listens, or why it could not.
#include "vellumtide/core/session/pc_actions.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include "paired_display.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {
namespace {

namespace ts = test_support;

/// The phone's side: rings and clips the PC asked for.
class PhoneSide final : public core::session::PcActions {
public:
    std::expected<void, std::string> ring() override {
        std::lock_guard lock(m_mutex);
        ++m_rings;
        return {};
    }
    std::expected<void, std::string> write_clipboard_text(std::string text, std::optional<std::string>,
                                                          std::optional<std::string>) override {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(std::move(text));
        return {};
    }
    [[nodiscard]] int rings() {
        std::lock_guard lock(m_mutex);
        return m_rings;
    }
    [[nodiscard]] std::vector<std::string> texts() {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    int m_rings = 0;
    std::vector<std::string> m_texts;
};

/// A listener of the test's own on a loopback port: free until the test lets it go, busy while held.
class LoopbackPort {
public:
    LoopbackPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 1);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~LoopbackPort() { release(); }
    void release() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

class LocalApiProgram : public PairedOnDisplay {
protected:
    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        options.capabilities = {"clip.write"};
        options.pc_actions = m_phone;
        return options;
    }

    void start_with_api(std::uint16_t port) {
        std::ofstream(m_paired->data() / "desktop-settings.json")
            << R"({"walkthroughCompleted": true, "localApiEnabled": true, "localApiPort": )" << port << "}";
        m_port = port;
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(eventually([&] { return log().find("interface loaded") != std::string::npos; })) << log();
    }

    /// The token the program published, once its file is there.
    std::string token() {
        std::string found;
        (void)eventually([&] {
            const auto text = read_all(m_paired->data() / "api-token.json");
            const auto at = text.find("\"token\": \"");
            if (at == std::string::npos) return false;
            found = text.substr(at + 10, 64);
            return found.size() == 64;
        });
        return found;
    }

    std::string curl(const std::string& args, const std::string& path) {
        return shell("curl -sS --max-time 20 -w ' %{http_code}' " + args + " http://127.0.0.1:" +
                     std::to_string(m_port) + path + " 2>&1")
            .out;
    }

    /// Shows the settings' connection section and saves the window at its first and its smallest size.
    void shoot_connection_section(const std::string& name) {
        const Box first = m_display->geometry(main_window());
        const QImage before = m_display->settled_capture(first);
        ASSERT_EQ(m_paired->hand_task("show-me:settings:connection"), 0);
        const auto qml_log = m_paired->data() / "logs" / "qml.log";
        ASSERT_TRUE(eventually([&] { return read_all(qml_log).find("settings section shown: connection") != std::string::npos; }))
            << log();
        // The page is logged as shown before it is drawn: the picture must have changed.
        ASSERT_TRUE(eventually([&] { return m_display->capture(first) != before; }));
        EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(first), name));
        ASSERT_TRUE(m_display->resize(main_window(), 320, 240));
        EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(m_display->geometry(main_window())), name + "-min"));
        ASSERT_TRUE(m_display->resize(main_window(), first.width, first.height));
    }

    std::shared_ptr<PhoneSide> m_phone = std::make_shared<PhoneSide>();
    std::uint16_t m_port = 0;
};

TEST_F(LocalApiProgram, AScriptWithTheTokenReachesThePhone) {
    LoopbackPort port;
    port.release();
    ASSERT_NO_FATAL_FAILURE(set_toggle("clipboard", true));
    ASSERT_NO_FATAL_FAILURE(start_with_api(port.port()));
    ASSERT_TRUE(eventually([&] { return log().find("started local automation API") != std::string::npos; })) << log();
    const auto secret = token();
    ASSERT_EQ(secret.size(), 64U) << read_all(m_paired->data() / "api-token.json");
    const std::string bearer = "-H 'Authorization: Bearer " + secret + "'";

    // The phone connects on its own after the program starts: it reads online once it has.
    std::string devices;
    EXPECT_TRUE(eventually([&] {
        devices = curl(bearer, "/v1/devices");
        return devices.find("\"online\":true") != std::string::npos;
    })) << devices;
    EXPECT_NE(devices.find("\"id\":\"" + phone_id().to_string() + "\""), std::string::npos) << devices;
    EXPECT_TRUE(devices.ends_with(" 200")) << devices;

    EXPECT_EQ(curl(bearer + " -X POST", "/v1/ring"), "{\"ok\":true} 200");
    EXPECT_TRUE(eventually([&] { return m_phone->rings() == 1; })) << log();
    EXPECT_EQ(curl(bearer + " -d '{\"text\":\"from a script\"}'", "/v1/send"), "{\"ok\":true} 200");
    EXPECT_TRUE(eventually([&] { return !m_phone->texts().empty(); })) << log();
    EXPECT_EQ(m_phone->texts(), std::vector<std::string>{"from a script"});

    EXPECT_EQ(curl("-X POST", "/v1/ring"), "{\"error\":\"unauthorized\",\"ok\":false} 401");
    EXPECT_EQ(m_phone->rings(), 1);
    // The token never reaches the log.
    EXPECT_EQ(log().find(secret), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(shoot_connection_section("local-api-listening"));
}

TEST_F(LocalApiProgram, ABusyPortIsShownAsSuch) {
    LoopbackPort busy;
    ASSERT_NO_FATAL_FAILURE(start_with_api(busy.port()));
    ASSERT_TRUE(eventually([&] { return log().find("can't bind local automation API") != std::string::npos; }))
        << log();
    ASSERT_NO_FATAL_FAILURE(shoot_connection_section("local-api-busy-port"));
}

}  // namespace
}  // namespace vellumtide::desktop::test
