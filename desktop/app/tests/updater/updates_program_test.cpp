// Updates in the real program on a private X server, a phone paired: the settings' version row checks a signed
// release feed on a release server of the test's own (HTTPS with a test CA), offers the build it finds, and its
// button downloads the installer (the server dropping the connection part-way), verifies it, swaps the installed
// copy and restarts as the new version. With the update task there (systemd's socket activation, run here by
// its own tool as this user), the program hands the update to the task's service instead and comes back as the
// new version once the service has installed it. A download that does not match the feed's checksum is refused.
#include <gtest/gtest.h>

#include "paired_display.hpp"
#include "screen_reader.hpp"
#include "updater/install.hpp"
#include "updater/release_server.hpp"

#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/crypto/sha256.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/hex.hpp"
#include "vellumtide/test_support/processes.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {
namespace {

namespace fs = std::filesystem;
namespace crypto = platform::crypto;
using updater::test_support::ReleaseServer;

constexpr std::string_view installer_name = "Vellumtide-0.1.6-linux-x64.tar.gz";
const std::string installer_path = "/wrenfold/vellumtide/releases/download/v0.1.6/" + std::string(installer_name);

// The new version: a stand-in program that answers -V as 0.1.6 and notes how it was started. The note appears
// whole (written beside it, then renamed): the test reads it as soon as it exists.
constexpr std::string_view new_program = R"(#!/bin/sh
if [ "$1" = "-V" ]; then echo "vellumtide-desktop 0.1.6"; exit 0; fi
note="${VELLUMTIDE_TEST_STARTED_WITH:-$(dirname "$0")/started-with}"
echo "$@" > "$note.part" && mv -f "$note.part" "$note"
)";

// The main window's navigation rail and the settings page's own rail, as the settings suite measures them.
constexpr int settings_rail_index = 7;
constexpr int connection_section_index = 8;

std::string sha_of(std::string_view bytes) {
    return platform::encoding::hex::encode(*crypto::sha256(crypto::bytes_of(bytes)));
}

class UpdatesOnScreen : public PairedOnDisplay {
protected:
    void TearDown() override {
        PairedOnDisplay::TearDown();
        end_update_waiters();
    }

    /// The relaunchers the program started for this case's copy: each would otherwise wait out its ten minutes
    /// for a program whose folder the case removes. They left the program's session, so they are found by the
    /// copy's path among their arguments.
    void end_update_waiters() const {
        for (const pid_t waiter : vellumtide::test_support::processes_with({"vellumtide-update-waiter", m_dir.path().string()}))
            ::kill(waiter, SIGKILL);
    }

    std::vector<std::pair<std::string, std::string>> extra_env() override {
        (void)updater::test_support::trusted_ca();
        m_reader = std::make_unique<ScreenReader>(m_dir.path(), display());
        auto env = m_reader->program_env();
        std::vector<std::pair<std::string, std::string>> out(env.begin(), env.end());
        out.emplace_back("SSL_CERT_FILE", updater::test_support::trusted_ca_file().string());
        out.emplace_back("ProgramFiles", programs().string());
        out.emplace_back("ProgramData", (m_dir.path() / "shared").string());
        // The automatic loop's first cycle at once, and nobody at the PC for long enough the moment it looks.
        out.emplace_back("VELLUMTIDE_UPDATE_SCHEDULE", "first=0,retest=500,idle=0");
        // The case's data folder follows updates as the default folder does.
        out.emplace_back("VELLUMTIDE_TEST_UPDATES_ON_DATA_DIR", "1");
        out.emplace_back("VELLUMTIDE_UPDATE_TASK_SOCKET", task_socket().string());
        // Where the new version notes how it was started: outside the programs folder, which a case makes
        // read-only for the program.
        out.emplace_back("VELLUMTIDE_TEST_STARTED_WITH", started_with().string());
        // The elevation tool the test provides, when a case does.
        out.emplace_back("PATH", tools().string() + ":" + std::getenv("PATH"));
        return out;
    }

    [[nodiscard]] fs::path tools() const { return m_dir.path() / "tools"; }
    [[nodiscard]] fs::path started_with() const { return m_dir.path() / "started-with"; }

    /// The program as a user runs a copy only root may change: it sees the programs folder read-only (its own
    /// mount namespace, a read-only bind mount), so it can't swap the copy itself. The elevation tool, which
    /// asks nobody here, runs what it is given outside that view with a cleared environment, as it would.
    void run_as_for_a_copy_it_may_not_change() {
        fs::create_directories(tools());
        const fs::path wrapper = tools() / "read-only-programs";
        std::ofstream(wrapper) << "#!/bin/sh\nexec unshare -m --propagation private /bin/sh -c "
                                  "'mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"' sh '"
                               << programs().string() << "' '" << (installed() / "vellumtide-desktop").string()
                               << "' \"$@\"\n";
        std::string passed = "SSL_CERT_FILE='" + updater::test_support::trusted_ca_file().string() + "' HOME='" +
                             (m_dir.path() / "root-home").string() + "' TMPDIR='" + (m_dir.path() / "service-tmp").string() + "'";
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) passed += " " + std::string(name) + "='" + value + "'";
        fs::create_directories(m_dir.path() / "service-tmp");
        std::ofstream(tools() / "pkexec") << "#!/bin/sh\necho \"$@\" >> '" << (m_dir.path() / "elevated").string()
                                          << "'\nexec nsenter --mount=/proc/" << ::getpid() << "/ns/mnt -- env -i PKEXEC_UID="
                                          << ::getuid() << " " << passed << " \"$@\"\n";
        for (const fs::path& file : {wrapper, tools() / "pkexec"}) fs::permissions(file, fs::perms::owner_all);
        m_executable = wrapper.string();
    }

    [[nodiscard]] fs::path task_socket() const { return m_dir.path() / "update.sock"; }

    /// The update task as systemd runs it: one run of the installed copy's update service per connection to
    /// the socket, the connection handed over; started by systemd's own socket activation tool, as this user.
    void start_update_task() {
        std::vector<std::string> args{"--listen=" + task_socket().string(), "--accept"};
        const std::vector<std::string> passed{
            "SSL_CERT_FILE=" + updater::test_support::trusted_ca_file().string(),
            "ProgramData=" + (m_dir.path() / "shared").string(), "TMPDIR=" + (m_dir.path() / "service-tmp").string(),
            "HOME=" + (m_dir.path() / "service-home").string()};
        fs::create_directories(m_dir.path() / "service-tmp");
        for (const auto& value : passed) args.push_back("--setenv=" + value);
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) args.push_back("--setenv=" + std::string(name) + "=" + value);
        args.push_back((installed() / "vellumtide-desktop").string());
        args.emplace_back("--update-service");
        m_task = std::make_unique<Program>(m_dir.path(), args, std::vector<std::string>{}, "/usr/bin/systemd-socket-activate");
        ASSERT_TRUE(m_task->started());
        ASSERT_TRUE(eventually([&] { return fs::exists(task_socket()) || m_task->poll().has_value(); }));
        ASSERT_FALSE(m_task->poll().has_value()) << m_task->err();
    }

    /// The update service's settings beside the installed copy, as the administrator keeps them, naming what
    /// `publish` serves and signs.
    void write_service_settings() {
        for (const fs::path& folder : {programs(), installed()}) fs::permissions(folder, fs::perms(0755));
        const fs::path file = installed() / "update-service.json";
        std::ofstream(file) << R"({"updateFeedUrl": ")" << m_server.origin() << R"(", "updateSigningKey": ")"
                            << m_key_text << R"("})";
        fs::permissions(file, fs::perms(0644));
    }

    [[nodiscard]] fs::path programs() const { return m_dir.path() / "programs"; }
    [[nodiscard]] fs::path installed() const { return programs() / "Vellumtide"; }
    [[nodiscard]] std::string qml_log() { return read_all(paired().data() / "logs" / "qml.log"); }

    /// The built program as the installed copy (a hard link: the same file, no copy of it).
    void install_program() {
        const std::error_code ec = updater::test_support::install_copy(VELLUMTIDE_DESKTOP_EXE, installed());
        ASSERT_FALSE(ec) << ec.message();
        m_executable = (installed() / "vellumtide-desktop").string();
    }

    /// Publishes stable 0.1.6 with `installer` (whose checksum the feed gives as `sha256`), signed, and points the
    /// program's settings at the server.
    void publish(const std::string& installer, const std::string& sha256, int drops, bool automatic = false) {
        const std::string origin = m_server.origin();
        const std::string feed = R"({"schema": 1, "channel": "stable", "version": "0.1.6", "name": null, "notes": ")" +
                                 origin + R"(/wrenfold/vellumtide/releases/tag/v0.1.6", "files": [{"name": ")" +
                                 std::string(installer_name) + R"(", "url": ")" + origin + installer_path +
                                 R"(", "sha256": ")" + sha256 + R"(", "size": )" + std::to_string(installer.size()) +
                                 "}]}";
        const auto keys = *crypto::ed25519_generate();
        const auto signature = *crypto::ed25519_sign(keys.seed, crypto::bytes_of(feed));
        m_server.set("/wrenfold/vellumtide/channels/stable.json", {.body = feed});
        m_server.set("/wrenfold/vellumtide/channels/stable.json.sig", {.body = platform::encoding::base64::encode(signature)});
        m_server.set(installer_path, {.body = installer, .ranges = true, .drop_after = installer.size() / 3, .drops = drops});
        m_key_text = platform::encoding::base64::encode(keys.public_key);
        std::ofstream(paired().data() / "desktop-settings.json", std::ios::binary)
            << R"({"updateFeedUrl": ")" << origin << R"(", "updateSigningKey": ")"
            << m_key_text << R"(", "autoUpdate": )"
            << (automatic ? "true" : "false") << "}";
    }

    /// The installer: a gzip tarball holding the new program, made with tar.
    std::string make_installer() {
        const fs::path stage = m_dir.path() / "stage";
        fs::create_directories(stage);
        std::ofstream(stage / "vellumtide-desktop", std::ios::binary) << new_program;
        fs::permissions(stage / "vellumtide-desktop", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        // Padding makes the file big enough to be dropped part-way.
        std::ofstream(stage / "padding", std::ios::binary) << std::string(3 * 1024 * 1024, '\0');
        const fs::path out = m_dir.path() / "installer.tar.gz";
        const std::string command = "tar -czf '" + out.string() + "' -C '" + stage.string() + "' vellumtide-desktop padding";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return read_all(out);
    }

    void open_connection_settings() {
        const Box box = m_display->geometry(main_window());
        // As the settings suite lays the rails out at this height.
        const double squeeze = std::max(0, 628 - box.height);
        const double first_top = 7 + 38 + 31 - std::min(19.0, squeeze);
        const double step = 56 + std::max(0.0, 6 - std::max(0.0, squeeze - 19) / 7);
        ASSERT_EQ(m_display->click_at(box.x + 40, box.y + static_cast<int>(first_top + settings_rail_index * step) + 17), 0);
        ASSERT_TRUE(eventually([&] { return count(qml_log(), "page shown: settings") >= 1; })) << qml_log();
        ASSERT_EQ(m_display->click_at(box.x + 80 + 22 + 116, box.y + 52 + 22 + connection_section_index * 46 + 21), 0);
        ASSERT_TRUE(eventually([&] { return count(qml_log(), "settings section shown: connection") >= 1; })) << qml_log();
    }

    void save(std::string_view name) const {
        EXPECT_TRUE(PrivateDisplay::save(m_display->settled_capture(m_display->geometry(main_window())), name));
    }
    void save_at_both_sizes(const std::string& name) {
        save(name);
        ASSERT_TRUE(m_display->resize_drawn(main_window(), 880, 600, paired().data() / "logs" / "qml.log"));
        save(name + "-min");
    }

    ReleaseServer m_server{updater::test_support::trusted_ca().server_tls("IP:127.0.0.1")};
    std::unique_ptr<ScreenReader> m_reader;
    std::string m_key_text;
    std::unique_ptr<Program> m_task;
};

// Suites of their own, so they run beside the first.
class UpdatesHandedOver : public UpdatesOnScreen {};

TEST_F(UpdatesHandedOver, HandsTheUpdateToTheUpdateTaskAndComesBackAsTheNewVersion) {
    ASSERT_NO_FATAL_FAILURE(install_program());
    const std::string installer = make_installer();
    publish(installer, sha_of(installer), 0);
    ASSERT_NO_FATAL_FAILURE(write_service_settings());
    ASSERT_NO_FATAL_FAILURE(start_update_task());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_connection_settings());
    ASSERT_TRUE(m_reader->press("push button", "^Check for updates$")) << log();
    ASSERT_TRUE(m_reader->press("push button", "^Update to 0\\.1\\.6$")) << log();

    const auto code = paired().program().wait();
    ASSERT_TRUE(code.has_value()) << "the program did not quit for the update\n" << log();
    EXPECT_EQ(*code, 0) << log();
    EXPECT_NE(log().find("updating; quitting for the installer"), std::string::npos) << log();
    // The service, run as the task runs it, put the new version in place, and the waiter started it.
    ASSERT_TRUE(eventually([&] { return fs::exists(started_with()); }))
        << log() << read_all(installed() / "update.log") << m_task->err();
    EXPECT_EQ(read_all(started_with()), "--updated --data-dir " + paired().data().string() + "\n");
    const std::string service_log = read_all(installed() / "update.log");
    EXPECT_TRUE(service_log.ends_with("] installing 0.1.6\n")) << service_log;
    EXPECT_EQ(count(service_log, "\n"), 1u) << "one run: " << service_log;
    EXPECT_EQ(m_server.seen(installer_path).size(), 1u) << "the service took the program's verified download";
    Program version(m_dir.path(), {"-V"}, {}, (installed() / "vellumtide-desktop").string());
    ASSERT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), "vellumtide-desktop 0.1.6\n");
    EXPECT_TRUE(fs::exists(installed() / "update-service.json")) << "the service's settings stay with the copy";
}

TEST_F(UpdatesOnScreen, FindsDownloadsInstallsAndRestartsAsTheNewVersion) {
    ASSERT_NO_FATAL_FAILURE(install_program());
    const std::string installer = make_installer();
    publish(installer, sha_of(installer), 1);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_connection_settings());

    ASSERT_TRUE(m_reader->press("push button", "^Check for updates$")) << log();
    ASSERT_TRUE(m_reader->find("push button", "^Update to 0\\.1\\.6$").has_value()) << log();
    EXPECT_EQ(m_server.seen("/wrenfold/vellumtide/channels/stable.json").size(), 1u);
    ASSERT_NO_FATAL_FAILURE(save_at_both_sizes("updates-available"));

    ASSERT_TRUE(m_reader->press("push button", "^Update to 0\\.1\\.6$")) << log();
    const auto code = paired().program().wait();
    ASSERT_TRUE(code.has_value()) << "the program did not quit for the update\n" << log();
    EXPECT_EQ(*code, 0) << log();
    const auto downloads = m_server.seen(installer_path);
    ASSERT_EQ(downloads.size(), 2u) << "dropped once, then resumed";
    EXPECT_EQ(downloads[1].range, "bytes=" + std::to_string(installer.size() / 3) + "-");

    // The waiter starts the new program once the old one has gone.
    ASSERT_TRUE(eventually([&] { return fs::exists(started_with()); })) << log();
    EXPECT_EQ(read_all(started_with()), "--updated --data-dir " + paired().data().string() + "\n");
    Program version(m_dir.path(), {"-V"}, {}, (installed() / "vellumtide-desktop").string());
    ASSERT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), "vellumtide-desktop 0.1.6\n");
    EXPECT_TRUE(fs::exists(updater::previous_copy_of(installed()) / "vellumtide-desktop"))
        << "the previous copy stays until the new one has started";
}

TEST_F(UpdatesHandedOver, AtAQuietMomentTheTaskInstallsAndTheProgramReturnsInTheTray) {
    ASSERT_NO_FATAL_FAILURE(install_program());
    const std::string installer = make_installer();
    publish(installer, sha_of(installer), 0, true);
    ASSERT_NO_FATAL_FAILURE(write_service_settings());
    ASSERT_NO_FATAL_FAILURE(start_update_task());
    ASSERT_TRUE(paired().start_program(m_executable)) << log();
    const auto code = paired().program().wait();
    ASSERT_TRUE(code.has_value()) << "the program did not quit for the update\n" << log();
    EXPECT_EQ(*code, 0) << log();
    EXPECT_NE(log().find("installing the update at a quiet moment"), std::string::npos) << log();
    ASSERT_TRUE(eventually([&] { return fs::exists(started_with()); })) << log() << read_all(installed() / "update.log");
    EXPECT_EQ(read_all(started_with()), "--minimized --updated --data-dir " + paired().data().string() + "\n");
    EXPECT_TRUE(read_all(installed() / "update.log").ends_with("] installing 0.1.6\n"));
}

TEST_F(UpdatesHandedOver, ATaskThatDoesNotAnswerFallsBackToTheWayWithoutIt) {
    ASSERT_NO_FATAL_FAILURE(install_program());
    const std::string installer = make_installer();
    publish(installer, sha_of(installer), 0);
    // The task's socket is there, but nothing listens on it any more.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, task_socket().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_connection_settings());
    ASSERT_TRUE(m_reader->press("push button", "^Check for updates$")) << log();
    ASSERT_TRUE(m_reader->press("push button", "^Update to 0\\.1\\.6$")) << log();
    const auto code = paired().program().wait();
    ASSERT_TRUE(code.has_value()) << "the program did not quit for the update\n" << log();
    EXPECT_NE(log().find("the update task didn't start; asking for permission instead"), std::string::npos) << log();
    EXPECT_NE(log().find("Connection refused"), std::string::npos) << log();
    ASSERT_TRUE(eventually([&] { return fs::exists(started_with()); })) << log();
    EXPECT_EQ(read_all(started_with()), "--updated --data-dir " + paired().data().string() + "\n");
    Program version(m_dir.path(), {"-V"}, {}, (installed() / "vellumtide-desktop").string());
    ASSERT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), "vellumtide-desktop 0.1.6\n");
    EXPECT_FALSE(fs::exists(installed() / "update.log")) << "no service ran";
}

class UpdatesWithPermission : public UpdatesOnScreen {};

TEST_F(UpdatesWithPermission, WithoutTheTaskACopyOnlyRootMayChangeIsUpdatedWithPermission) {
    ASSERT_NO_FATAL_FAILURE(install_program());
    const std::string installer = make_installer();
    publish(installer, sha_of(installer), 0);
    ASSERT_NO_FATAL_FAILURE(write_service_settings());
    ASSERT_NO_FATAL_FAILURE(run_as_for_a_copy_it_may_not_change());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_connection_settings());
    ASSERT_TRUE(m_reader->press("push button", "^Check for updates$")) << log();
    ASSERT_TRUE(m_reader->press("push button", "^Update to 0\\.1\\.6$")) << log();

    const auto code = paired().program().wait();
    ASSERT_TRUE(code.has_value()) << "the program did not quit for the update\n" << log();
    EXPECT_EQ(*code, 0) << log();
    EXPECT_EQ(read_all(m_dir.path() / "elevated"), (installed() / "vellumtide-desktop").string() + " --update-service\n")
        << "the update service, asked for through the elevation tool";
    const std::string service_log = read_all(installed() / "update.log");
    EXPECT_TRUE(service_log.ends_with("] installing 0.1.6\n")) << service_log;
    ASSERT_TRUE(eventually([&] { return fs::exists(started_with()); })) << log();
    EXPECT_EQ(read_all(started_with()), "--updated --data-dir " + paired().data().string() + "\n");
    Program version(m_dir.path(), {"-V"}, {}, (installed() / "vellumtide-desktop").string());
    ASSERT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), "vellumtide-desktop 0.1.6\n");
}

TEST_F(UpdatesOnScreen, InstallsOnItsOwnAtAQuietMomentAndRestartsInTheTray) {
    ASSERT_NO_FATAL_FAILURE(install_program());
    const std::string installer = make_installer();
    publish(installer, sha_of(installer), 0, true);
    ASSERT_TRUE(paired().start_program(m_executable)) << log();
    const auto code = paired().program().wait();
    ASSERT_TRUE(code.has_value()) << "the program did not quit for the update\n" << log();
    EXPECT_EQ(*code, 0) << log();
    EXPECT_NE(log().find("installing the update at a quiet moment"), std::string::npos) << log();
    ASSERT_TRUE(eventually([&] { return fs::exists(started_with()); })) << log();
    EXPECT_EQ(read_all(started_with()), "--minimized --updated --data-dir " + paired().data().string() + "\n");
}

TEST_F(UpdatesOnScreen, ADownloadThatDoesNotMatchTheFeedIsRefusedAndDeleted) {
    ASSERT_NO_FATAL_FAILURE(install_program());
    const std::string installer = make_installer();
    publish(installer, std::string(64, 'e'), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(open_connection_settings());
    ASSERT_TRUE(m_reader->press("push button", "^Check for updates$")) << log();
    ASSERT_TRUE(m_reader->press("push button", "^Update to 0\\.1\\.6$")) << log();
    ASSERT_TRUE(eventually([&] { return count(log(), "update download failed") >= 1; })) << log();
    EXPECT_NE(log().find("checksum mismatch"), std::string::npos) << log();
    ASSERT_TRUE(m_reader->find("alert", "The download was damaged, so it wasn't installed\\. Try again\\.").has_value());
    ASSERT_NO_FATAL_FAILURE(save_at_both_sizes("updates-damaged"));
    EXPECT_TRUE(paired().running()) << "nothing was installed: the program goes on";
    const fs::path shared = m_dir.path() / "shared" / "Vellumtide" / "updates";
    EXPECT_FALSE(fs::exists(shared / installer_name));
    EXPECT_FALSE(fs::exists(shared / (std::string(installer_name) + ".part")));
    EXPECT_EQ(read_all(installed() / "vellumtide-desktop").size(), fs::file_size(VELLUMTIDE_DESKTOP_EXE));
}

}  // namespace
}  // namespace vellumtide::desktop::test
