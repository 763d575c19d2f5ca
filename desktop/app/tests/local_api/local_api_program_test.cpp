// The local automation API of the real program on a private X server with a phone paired: a script with the
// token reaches the phone through curl, one without is refused, another user of the PC holding the port is
// never handed the token, and the settings page says where the server listens, or why it could not.
#include "vellumtide/core/deck/deck_actions.hpp"
#include "vellumtide/core/session/action_parts.hpp"
#include "vellumtide/core/session/clipboard_writer.hpp"
#include "vellumtide/core/session/ringer.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/http/testing/raw_client.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include "loopback_port.hpp"
#include "paired_display.hpp"
#include "screen_reader.hpp"
#include "test_user.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {
namespace {

namespace ts = test_support;

/// The phone's side: rings, clips and task notices the PC asked for.
class PhoneSide final : public core::session::Ringer,
                        public core::session::ClipboardWriter,
                        public core::session::DeckPcActions {
public:
    std::expected<void, std::string> show_task_notification(const protocol::DeviceId&,
                                                            const protocol::TaskNotify& notice) override {
        std::lock_guard lock(m_mutex);
        m_notices.push_back(notice.title);
        return {};
    }
    [[nodiscard]] std::vector<std::string> notices() {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }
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
    std::vector<std::string> m_notices;
};

/// The soft limit of open files of the process `pid`, as the kernel lists it.
std::string soft_file_limit(pid_t pid) {
    const auto text = read_all("/proc/" + std::to_string(pid) + "/limits");
    const auto at = text.find("Max open files");
    if (at == std::string::npos) return {};
    std::istringstream words(text.substr(at + 14));
    std::string soft;
    words >> soft;
    return soft;
}

class LocalApiProgram : public PairedOnDisplay {
protected:
    ts::TestNodeOptions phone_options() override {
        ts::TestNodeOptions options;
        options.capabilities = {"clip.write", "task.notify"};
        options.action_parts =
            core::session::parts_of<core::session::Ringer, core::session::ClipboardWriter, core::session::DeckPcActions>(
                m_phone);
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
        return run_shell("curl -sS --max-time 20 -w ' %{http_code}' " + args + " http://127.0.0.1:" +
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

    /// Starts the program again after a run that was ended, without the phone, and awaits its window.
    void start_again() {
        const auto started = m_paired->start_program(m_executable);
        ASSERT_TRUE(started) << started.error();
        m_main = m_display->await_window("Vellumtide");
        ASSERT_NE(m_main, 0U) << "no main window\n" << log();
        ASSERT_TRUE(eventually([&] { return count(log(), "interface loaded") > m_loads; })) << log();
        m_loads = count(log(), "interface loaded");
    }

    /// The token file's path.
    [[nodiscard]] fs::path token_file() const { return m_paired->data() / "api-token.json"; }

    std::shared_ptr<PhoneSide> m_phone = std::make_shared<PhoneSide>();
    std::uint16_t m_port = 0;
    std::size_t m_loads = 1;
};

TEST_F(LocalApiProgram, AScriptWithTheTokenReachesThePhone) {
    LoopbackPort port;
    port.release();
    ASSERT_NO_FATAL_FAILURE(set_toggle("clipboard", true));
    // Started with a soft limit of open files below the hard one, as many sessions start programs: it takes
    // the hard one.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlimit ours = files;
    ASSERT_GT(files.rlim_max, 1024U) << "the test needs a hard limit above 1,024";
    files.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    start_with_api(port.port());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &ours), 0);
    if (HasFatalFailure()) return;
    EXPECT_EQ(soft_file_limit(m_paired->program().pid()), std::to_string(ours.rlim_max));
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
    // A notice says how many phones took it.
    EXPECT_EQ(curl(bearer + " -d '{\"title\":\"Build done\",\"body\":\"all green\"}'", "/v1/notify"),
              "{\"ok\":true,\"phones\":1,\"queued\":0} 200");
    EXPECT_TRUE(eventually([&] { return !m_phone->notices().empty(); })) << log();
    EXPECT_EQ(m_phone->notices(), std::vector<std::string>{"Build done: all green"});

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

TEST_F(LocalApiProgram, AnotherUserHoldingThePortIsNeverHandedTheToken) {
    LoopbackPort port;
    port.release();
    // A first run publishes its token for the port and is killed, so its file stays behind.
    ASSERT_NO_FATAL_FAILURE(start_with_api(port.port()));
    const auto first = token();
    ASSERT_EQ(first.size(), 64U) << log();
    m_paired->program().stop();
    ASSERT_TRUE(fs::exists(token_file()));

    // Another user of this PC listens on the port before the next start.
    const TestUser other(m_dir.path(), {}, "vtapi");
    ASSERT_TRUE(other.made());
    const auto holder = other.run(
        m_dir.path(), {"/usr/bin/python3", "-c",
                       "import socket,sys,time\n"
                       "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                       "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(8); print('holding', flush=True)\n"
                       "time.sleep(600)",
                       std::to_string(port.port())});
    ASSERT_TRUE(eventually([&] { return holder->out().find("holding") != std::string::npos; })) << holder->err();

    // The next run cannot listen there: it takes the file away, and its settings row says why.
    const auto refusals = count(log(), "can't bind local automation API");
    ASSERT_NO_FATAL_FAILURE(start_again());
    ASSERT_TRUE(eventually([&] { return count(log(), "can't bind local automation API") > refusals; })) << log();
    EXPECT_FALSE(fs::exists(token_file())) << read_all(token_file());
    ASSERT_NO_FATAL_FAILURE(shoot_connection_section("local-api-port-of-another-user"));

    // Once the port is free again, the next start listens with a token of its own; the old one is worth nothing.
    holder->stop();
    m_paired->program().stop();
    const auto starts = count(log(), "started local automation API");
    ASSERT_NO_FATAL_FAILURE(start_again());
    ASSERT_TRUE(eventually([&] { return count(log(), "started local automation API") > starts; })) << log();
    const auto second = token();
    ASSERT_EQ(second.size(), 64U) << log();
    EXPECT_NE(second, first);
    EXPECT_EQ(curl("-H 'Authorization: Bearer " + first + "'", "/v1/devices"),
              "{\"error\":\"unauthorized\",\"ok\":false} 401");
    EXPECT_TRUE(curl("-H 'Authorization: Bearer " + second + "'", "/v1/devices").ends_with(" 200"));
}

TEST_F(LocalApiProgram, AnotherUsersHeldConnectionsNeverTakeTheOwnersPlace) {
    LoopbackPort port;
    port.release();
    ASSERT_NO_FATAL_FAILURE(start_with_api(port.port()));
    ASSERT_TRUE(eventually([&] { return log().find("started local automation API") != std::string::npos; })) << log();
    const auto secret = token();
    ASSERT_EQ(secret.size(), 64U) << log();

    // A script of this user has connected and not yet sent its request.
    const int script = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(script, 0);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_script{script};
    sockaddr_in api{};
    api.sin_family = AF_INET;
    api.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    api.sin_port = htons(m_port);
    ASSERT_EQ(::connect(script, reinterpret_cast<sockaddr*>(&api), sizeof api), 0);

    // Another user of this PC opens 80 connections without a token, 8 from each of ten loopback addresses
    // (well under what one address may hold), more than all callers not known yet may hold at once, and tells
    // how many of them the program closed within a second, by when the program has taken them all.
    const TestUser other(m_dir.path(), {}, "vtflo");
    ASSERT_TRUE(other.made());
    const auto flood = other.run(
        m_dir.path(), {"/usr/bin/python3", "-c",
                       "import select,socket,sys,time\n"
                       "held=[]\n"
                       "for i in range(80):\n"
                       "    s=socket.socket(); s.bind(('127.0.0.%d' % (2 + i % 10), 0))\n"
                       "    s.connect(('127.0.0.1', int(sys.argv[1]))); held.append(s)\n"
                       "closed=set(); end=time.monotonic()+1\n"
                       "while time.monotonic() < end:\n"
                       "    ready,_,_=select.select([s for s in held if s not in closed], [], [], max(0, end-time.monotonic()))\n"
                       "    closed.update(s for s in ready if not s.recv(1))\n"
                       "print('closed', len(closed), flush=True)\n"
                       "time.sleep(600)",
                       std::to_string(m_port)});
    ASSERT_TRUE(eventually([&] { return flood->out().find("closed") != std::string::npos; })) << flood->err();
    // All but the 8 one user may hold were closed at once: they took each other's places.
    EXPECT_EQ(flood->out(), "closed 72\n");

    // The script's request, sent only now, is answered: none of them took the script's place.
    const std::string request = "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                                "\r\nAuthorization: Bearer " + secret + "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(script, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer(12, '\0');
    ASSERT_EQ(::recv(script, answer.data(), answer.size(), MSG_WAITALL), static_cast<ssize_t>(answer.size()))
        << log();
    EXPECT_EQ(answer, "HTTP/1.1 200");

    // A pool of a hundred of this user's threads that connect first and write half a second later, while the
    // other user still holds what it may: every one is answered, none closed for room.
    EXPECT_EQ(platform::http::test_client::late_callers(m_port, request, 100, std::chrono::milliseconds(500), 200),
              100)
        << log();
    EXPECT_EQ(flood->poll(), std::nullopt) << flood->err();
}

/// The program read by a screen reader of the test's own, which presses the settings' switches as a person
/// using one does.
class LocalApiSwitch : public LocalApiProgram {
protected:
    std::vector<std::pair<std::string, std::string>> extra_env() override {
        // In the program's own folder, whose runtime folder the program shares with the reader's bus.
        m_reader = std::make_unique<ScreenReader>(m_dir.path(), display());
        return m_reader->program_env();
    }

    std::unique_ptr<ScreenReader> m_reader;
};

TEST_F(LocalApiSwitch, TurnedOnItListensAndNeverSaysItCannot) {
    LoopbackPort port;
    port.release();
    std::ofstream(m_paired->data() / "desktop-settings.json")
        << R"({"walkthroughCompleted": true, "localApiEnabled": false, "localApiPort": )" << port.port() << "}";
    m_port = port.port();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(m_paired->hand_task("show-me:settings:connection"), 0);
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(m_reader->press("check box", "^Local automation API$")) << log();
        const auto secret = token();
        ASSERT_EQ(secret.size(), 64U) << round << "\n" << log();
        EXPECT_TRUE(curl("-H 'Authorization: Bearer " + secret + "'", "/v1/devices").ends_with(" 200"));
        ASSERT_TRUE(m_reader->press("check box", "^Local automation API$")) << log();
        ASSERT_TRUE(eventually([&] { return !fs::exists(token_file()); })) << round;
    }
    // The row says it can't listen only after one of these words in the log; none came.
    EXPECT_EQ(count(log(), "can't bind local automation API"), 0U) << log();
    EXPECT_EQ(count(log(), "can't write api-token.json"), 0U) << log();
    EXPECT_EQ(count(log(), "started local automation API"), 5U) << log();
}

}  // namespace
}  // namespace vellumtide::desktop::test
