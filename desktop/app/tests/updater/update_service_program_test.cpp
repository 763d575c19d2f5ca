// The built program's update service (--update-service) as the system's update task starts it, against a
// release server of the test's own (HTTPS with a test CA): it reads its feed and key only from a settings file
// beside the program that nobody else could have written, checks the channel the copy's owner chose (never an
// asking user's), runs one at a time with a pause between one user's runs, ends a download in time, sweeps what
// earlier runs left in the temporary folder, takes the installer into a private folder (reusing the program's
// verified download when it matches), installs it in place of the copy it runs from, and ends every run with
// one line of update.log beside the program.
#include <gtest/gtest.h>

#include "program.hpp"
#include "temp_dir.hpp"
#include "test_user.hpp"
#include "updater/release_server.hpp"

#include "updater/task.hpp"

#include "vellumtide/crypto/sha256.hpp"
#include "vellumtide/encoding/hex.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
namespace crypto = platform::crypto;
using updater::test_support::FeedSigner;
using updater::test_support::ReleaseServer;

constexpr std::string_view new_program = R"(#!/bin/sh
if [ "$1" = "-V" ]; then echo "vellumtide-desktop 0.1.6"; exit 0; fi
)";

std::string sha_of(std::string_view bytes) {
    return platform::encoding::hex::encode(*crypto::sha256(crypto::bytes_of(bytes)));
}

std::string last_line(const std::string& text) {
    const auto end = text.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const auto start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

/// The message of an update.log line, its time checked and cut off.
std::string message_of(const std::string& line) {
    const auto close = line.find("] ");
    if (line.empty() || line[0] != '[' || close == std::string::npos ||
        line.find_first_not_of("0123456789", 1) != close)
        return "malformed: " + line;
    return line.substr(close + 2);
}


/// The home of `user` as the service finds it, its updates folder holding `files` (name, bytes), all the user's.
void fill_updates_folder(const fs::path& home, const TestUser& user,
                         const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path folder = home / ".cache" / "vellumtide" / "updates";
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files) std::ofstream(folder / name, std::ios::binary) << bytes;
    for (fs::path p = folder;; p = p.parent_path()) {
        EXPECT_EQ(::chown(p.c_str(), user.uid(), user.gid()), 0) << p;
        if (p == home) break;
    }
    for (const auto& [name, bytes] : files) EXPECT_EQ(::chown((folder / name).c_str(), user.uid(), user.gid()), 0);
}

/// Connects to the socket at `path` as `user` (the system's own tool drops to that user); empty when it could,
/// else what went wrong.
std::string connect_as(const fs::path& scratch, const TestUser& user, const fs::path& path) {
    Program connect(scratch,
                    {"--reuid=" + std::to_string(user.uid()), "--regid=" + std::to_string(user.gid()), "--clear-groups",
                     "/usr/bin/python3", "-c", "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])",
                     path.string()},
                    {}, "/usr/bin/setpriv");
    return connect.wait() == 0 ? std::string() : "could not connect: " + connect.err();
}

class UpdateService : public testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)updater::test_support::trusted_ca();
        s_server = new ReleaseServer(updater::test_support::trusted_ca().server_tls("IP:127.0.0.1"));
        s_signer = new FeedSigner;
        s_installer = new std::string(make_installer());
    }
    static void TearDownTestSuite() {
        delete s_installer;
        delete s_signer;
        delete s_server;
    }

    void SetUp() override {
        // The folders as an installed copy has them, whatever the process's umask.
        for (const fs::path& folder : {programs(), installed(), shared(), temp()}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms(0755));
        }
        const std::error_code ec = updater::test_support::install_copy(VELLUMTIDE_DESKTOP_EXE, installed());
        ASSERT_FALSE(ec) << ec.message();
        s_server->remove(installer_path("0.1.6"));
        s_server->remove("/wrenfold/vellumtide/channels/nightly.json");
    }

    static std::string installer_name(const std::string& version) { return "Vellumtide-" + version + "-linux-x64.tar.gz"; }
    static std::string installer_path(const std::string& version) {
        return "/wrenfold/vellumtide/releases/download/v" + version + "/" + installer_name(version);
    }

    /// `version` on `channel`, its installer's checksum given as `sha256`; the installer served unless not.
    static void publish(const std::string& channel, const std::string& version, const std::string& sha256,
                        bool serve_installer = true) {
        const std::string origin = s_server->origin();
        const std::string feed = R"({"schema": 1, "channel": ")" + channel + R"(", "version": ")" + version +
                                 R"(", "name": null, "notes": ")" + origin + "/wrenfold/vellumtide/releases/tag/v" +
                                 version + R"(", "files": [{"name": ")" + installer_name(version) + R"(", "url": ")" +
                                 origin + installer_path(version) + R"(", "sha256": ")" + sha256 +
                                 R"(", "size": )" + std::to_string(s_installer->size()) + "}]}";
        s_signer->publish(*s_server, channel, feed);
        if (serve_installer) s_server->set(installer_path(version), {.body = *s_installer, .ranges = true});
    }

    /// The service's settings beside the program, with `mode`.
    void write_settings(mode_t mode = 0644) {
        const fs::path file = installed() / "update-service.json";
        std::ofstream(file) << R"({"updateFeedUrl": ")" << s_server->origin() << R"(", "updateSigningKey": ")"
                            << s_signer->key_text() << R"("})";
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    }

    /// One service run; its exit code. `more` adds to or replaces its environment.
    int run_service(const std::vector<std::string>& more = {}) {
        std::vector<std::string> env{"SSL_CERT_FILE=" + updater::test_support::trusted_ca_file().string(),
                                     "ProgramData=" + shared().string(), "TMPDIR=" + temp().string(),
                                     "HOME=" + home().string()};
        for (const auto& extra : more) {
            const auto name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
            env.push_back(extra);
        }
        Program service(m_dir.path(), {"--update-service"}, env, (installed() / "vellumtide-desktop").string());
        EXPECT_TRUE(service.started());
        const auto code = service.wait();
        EXPECT_TRUE(code.has_value()) << service.err();
        return code.value_or(-1);
    }

    std::string log() const { return read_all(installed() / "update.log"); }
    std::string last_message() const { return message_of(last_line(log())); }
    std::string installed_version() {
        Program version(m_dir.path(), {"-V"}, {}, (installed() / "vellumtide-desktop").string());
        (void)version.wait();
        return version.out();
    }
    std::vector<fs::path> private_folders() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(temp()))
            if (entry.path().filename().string().starts_with("vellumtide-update-")) out.push_back(entry.path());
        return out;
    }
    std::size_t requests_for(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& seen : s_server->seen()) n += seen.path == path ? 1 : 0;
        return n;
    }

    /// Where the test's folders lie.
    [[nodiscard]] virtual fs::path root() const { return m_dir.path(); }
    [[nodiscard]] fs::path programs() const { return root() / "programs"; }
    [[nodiscard]] fs::path installed() const { return programs() / "Vellumtide"; }
    [[nodiscard]] fs::path shared() const { return root() / "shared"; }
    [[nodiscard]] fs::path temp() const { return root() / "tmp"; }
    [[nodiscard]] fs::path home() const { return root() / "home"; }

    /// A gzip tarball holding the new program, made with tar.
    static std::string make_installer() {
        TempDir stage;
        std::ofstream(stage.path() / "vellumtide-desktop", std::ios::binary) << new_program;
        fs::permissions(stage.path() / "vellumtide-desktop", fs::perms(0755));
        const fs::path out = stage.path() / "installer.tar.gz";
        const std::string command =
            "tar -czf '" + out.string() + "' -C '" + stage.path().string() + "' vellumtide-desktop";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return read_all(out);
    }

    TempDir m_dir;
    static inline ReleaseServer* s_server = nullptr;
    static inline FeedSigner* s_signer = nullptr;
    static inline std::string* s_installer = nullptr;
};

TEST_F(UpdateService, ChecksNothingWithoutSettingsNobodyElseCouldHaveWritten) {
    publish("stable", "0.1.6", sha_of(*s_installer));
    const std::size_t before = requests_for("/wrenfold/vellumtide/channels/stable.json");
    EXPECT_EQ(run_service(), 1);
    EXPECT_EQ(last_message(), "couldn't check: no release feed is set in " + (installed() / "update-service.json").string());
    write_settings(0666);
    EXPECT_EQ(run_service(), 1);
    EXPECT_EQ(last_message(), "couldn't check: " + (installed() / "update-service.json").string() +
                                  " may be changed by other users");
    write_settings(0644);
    ASSERT_EQ(::chmod(installed().c_str(), 0775), 0);
    EXPECT_EQ(run_service(), 1);
    EXPECT_EQ(last_message(), "couldn't check: " + installed().string() + " may be changed by other users");
    EXPECT_EQ(requests_for("/wrenfold/vellumtide/channels/stable.json"), before) << "no feed was asked for";
    EXPECT_EQ(count(log(), "\n"), 3u) << log();
    EXPECT_NE(installed_version().find("0.1.5"), std::string::npos);
}

TEST_F(UpdateService, NothingNewerIsOneLineAndNoFolder) {
    publish("stable", "0.1.5", sha_of(*s_installer));
    write_settings();
    fs::create_directory(temp() / "vellumtide-update-0123456789abcdef");
    EXPECT_EQ(run_service(), 0);
    EXPECT_EQ(last_message(), "up to date");
    EXPECT_EQ(private_folders(), std::vector<fs::path>{temp() / "vellumtide-update-0123456789abcdef"})
        << "nothing swept, nothing made";
}

TEST_F(UpdateService, InstallsTheVerifiedUpdateAndSweepsWhatEarlierRunsLeft) {
    publish("stable", "0.1.6", sha_of(*s_installer));
    write_settings();
    std::ofstream(installed() / "update.log") << "[1] up to date\n";
    fs::create_directories(temp() / "vellumtide-update-0123456789abcdef" / "inside");
    std::ofstream(temp() / "vellumtide-update-fedcba9876543210") << "a file of that name stays";
    fs::create_directory(temp() / "old-vellumtide-update-0011223344556677");
    // A run of another copy, still going on, holds its folder locked.
    const fs::path going_on = temp() / "vellumtide-update-00000000000000aa";
    fs::create_directories(going_on / "inside");
    const int held = ::open(going_on.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(run_service(), 0);
    ::close(held);
    EXPECT_EQ(last_message(), "installing 0.1.6");
    EXPECT_NE(installed_version().find("0.1.6"), std::string::npos) << "the new program is in place";
    EXPECT_TRUE(log().starts_with("[1] up to date\n")) << "the log came along: " << log();
    EXPECT_TRUE(fs::exists(installed() / "update-service.json")) << "the settings came along";
    EXPECT_FALSE(fs::exists(temp() / "vellumtide-update-0123456789abcdef"));
    EXPECT_TRUE(fs::is_regular_file(temp() / "vellumtide-update-fedcba9876543210"));
    EXPECT_TRUE(fs::is_directory(temp() / "old-vellumtide-update-0011223344556677"));
    auto folders = private_folders();
    std::ranges::sort(folders);
    EXPECT_EQ(folders, (std::vector<fs::path>{going_on, temp() / "vellumtide-update-fedcba9876543210"}))
        << "the other run's folder and the file stay; this run's own folder went with its end";
}

TEST_F(UpdateService, ADownloadBelowTheRateFloorEndsAndLeavesNoFolder) {
    // A byte every 300 ms passes any time limit of a single read, but stays far below the floor.
    publish("stable", "0.1.6", sha_of(*s_installer), false);
    s_server->set(installer_path("0.1.6"), {.body = *s_installer, .trickle = std::chrono::milliseconds(300)});
    write_settings();
    // The window is shortened for the test; the whole download's end, later still, only bounds a failure here.
    EXPECT_EQ(run_service({"VELLUMTIDE_UPDATE_RATE_WINDOW_MS=2000", "VELLUMTIDE_UPDATE_DOWNLOAD_MS=30000"}), 1);
    EXPECT_EQ(last_message(), "0.1.6 not installed: the download was too slow: less than 32 KiB in 2 s");
    EXPECT_NE(installed_version().find("0.1.5"), std::string::npos);
    EXPECT_EQ(private_folders(), std::vector<fs::path>{}) << "the run's folder went with the failure";
    s_server->remove(installer_path("0.1.6"));
}

TEST_F(UpdateService, AnInstallerThatIsNotTheSignedOneIsDeletedAndNothingChanges) {
    publish("stable", "0.1.6", sha_of("another installer"));
    write_settings();
    EXPECT_EQ(run_service(), 1);
    EXPECT_EQ(last_message(), "0.1.6 not installed: checksum mismatch");
    EXPECT_NE(installed_version().find("0.1.5"), std::string::npos);
    EXPECT_EQ(private_folders(), std::vector<fs::path>{}) << "nothing unverified is kept, nor the run's folder";
}

TEST_F(UpdateService, FollowsTheChosenChannelAndReusesTheProgramsVerifiedDownload) {
    const std::string version = "0.1.6-nightly.2";
    publish("stable", "0.1.5", sha_of(*s_installer));
    publish("nightly", version, sha_of(*s_installer), false);
    write_settings();
    fs::create_directories(shared() / "Vellumtide" / "updates");
    std::ofstream(shared() / "Vellumtide" / "updates" / "update-channel") << "nightly\n";
    std::ofstream(shared() / "Vellumtide" / "updates" / installer_name(version), std::ios::binary) << *s_installer;
    EXPECT_EQ(run_service(), 0);
    EXPECT_EQ(last_message(), "installing " + version);
    EXPECT_EQ(requests_for(installer_path(version)), 0u) << "no download";
    EXPECT_GE(requests_for("/wrenfold/vellumtide/channels/nightly.json"), 1u);
    EXPECT_NE(installed_version().find("0.1.6"), std::string::npos);
}

}  // namespace
}  // namespace vellumtide::desktop

namespace vellumtide::desktop {
namespace {

TEST_F(UpdateService, StartedByTheTasksSocketOneRunPerConnection) {
    publish("stable", "0.1.5", sha_of(*s_installer));
    write_settings();
    // systemd's socket activation as the task's units ask for it, by its own tool, as this user.
    const fs::path socket = m_dir.path() / "update.sock";
    std::vector<std::string> args{"--listen=" + socket.string(), "--accept"};
    for (const std::string& value : {"SSL_CERT_FILE=" + updater::test_support::trusted_ca_file().string(),
                                    "ProgramData=" + shared().string(), "TMPDIR=" + temp().string(),
                                    "HOME=" + home().string()})
        args.push_back("--setenv=" + value);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) args.push_back("--setenv=" + std::string(name) + "=" + value);
    args.push_back((installed() / "vellumtide-desktop").string());
    args.emplace_back("--update-service");
    Program task(m_dir.path(), args, {}, "/usr/bin/systemd-socket-activate");
    ASSERT_TRUE(eventually([&] { return fs::exists(socket) || task.poll().has_value(); }));
    ASSERT_FALSE(task.poll().has_value()) << task.err();
    const auto ask = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    };
    // The socket's file shows at its bind, a moment before it listens: a refused connection starts no run, so
    // the first ask tries again until one is taken.
    for (std::size_t run = 1; run <= 2; ++run) {
        ASSERT_TRUE(eventually(ask));
        ASSERT_TRUE(eventually([&] { return count(log(), "\n") == run; })) << log() << task.err();
        EXPECT_EQ(last_message(), "up to date");
    }
    EXPECT_FALSE(task.poll().has_value()) << "the socket stays for the next request";
}

TEST_F(UpdateService, TheMachineWideCopyFollowsRootsChannelWhoeverAsks) {
    if (::geteuid() != 0) GTEST_SKIP() << "the elevation tool names a user only to root";
    // Root's own folder says nightly, and the nightly feed has a build whose installer doesn't match: a run that
    // followed root's choice ends with the mismatch, one that followed the asking user's (nobody's folder
    // holds no channel: the build's own, stable) finds nothing newer.
    publish("stable", "0.1.5", sha_of(*s_installer));
    publish("nightly", "0.1.6-nightly.1", sha_of("another installer"));
    write_settings();
    const fs::path roots = home() / ".cache" / "vellumtide" / "updates";
    fs::create_directories(roots);
    std::ofstream(roots / "update-channel") << "nightly";
    struct Case {
        const char* name;
        std::vector<std::string> env;
        const char* message;
    };
    const Case cases[] = {
        {"root for itself", {"ProgramData=", "XDG_CACHE_HOME="}, "0.1.6-nightly.1 not installed: checksum mismatch"},
        {"root for nobody", {"ProgramData=", "XDG_CACHE_HOME=", "PKEXEC_UID=65534"}, "0.1.6-nightly.1 not installed: checksum mismatch"},
        {"a user naming itself", {"ProgramData=", "XDG_CACHE_HOME=", "PKEXEC_UID=0"}, "0.1.6-nightly.1 not installed: checksum mismatch"},
    };
    for (const auto& c : cases) {
        (void)run_service(c.env);
        EXPECT_EQ(last_message(), c.message) << c.name;
    }
}

TEST_F(UpdateService, AnotherUsersChannelChangesNothingButTheirVerifiedDownloadIsTaken) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may make a user and be asked by another";
    // The user chose nightly and fetched its installer, which the server does not serve.
    const std::string version = "0.1.6-nightly.3";
    publish("stable", "0.1.5", sha_of(*s_installer));
    publish("nightly", version, sha_of(*s_installer), false);
    write_settings();
    const fs::path user_home = root() / "user-home";
    const TestUser user(m_dir.path(), user_home);
    ASSERT_TRUE(user.made());
    fill_updates_folder(user_home, user, {{"update-channel", "nightly\n"}, {installer_name(version), *s_installer}});
    const std::vector<std::string> asked{"ProgramData=", "XDG_CACHE_HOME=" + (root() / "elsewhere").string(),
                                         "PKEXEC_UID=" + std::to_string(user.uid())};
    // Root's copy stays on root's channel, stable: nothing newer.
    EXPECT_EQ(run_service(asked), 0);
    EXPECT_EQ(last_message(), "up to date");
    EXPECT_NE(installed_version().find("0.1.5"), std::string::npos);
    // The administrator puts the copy on nightly; the user's verified download of that build is taken.
    std::ofstream(installed() / "update-service.json")
        << R"({"updateFeedUrl": ")" << s_server->origin() << R"(", "updateSigningKey": ")" << s_signer->key_text()
        << R"(", "updateChannel": "nightly"})";
    fs::remove(installed() / "update-runs");  // the pause between one user's runs is another test's
    EXPECT_EQ(run_service(asked), 0);
    EXPECT_EQ(last_message(), "installing " + version);
    EXPECT_EQ(requests_for(installer_path(version)), 0u) << "the user's verified download was taken";
    EXPECT_NE(installed_version().find("0.1.6"), std::string::npos);
}

TEST_F(UpdateService, OneRunAtATimeAPauseBetweenAUsersRunsAndADownloadEndsInTime) {
    if (::geteuid() != 0) GTEST_SKIP() << "the elevation tool names a user only to root";
    // The installer comes a byte every 5 s: without an end to the whole download, the run would last for ever.
    publish("stable", "0.1.6", sha_of(*s_installer), false);
    s_server->set(installer_path("0.1.6"), {.body = *s_installer, .trickle = std::chrono::seconds(5)});
    write_settings();
    const auto env = [&](const std::string& uid) {
        std::vector<std::string> out{"SSL_CERT_FILE=" + updater::test_support::trusted_ca_file().string(),
                                     "ProgramData=" + shared().string(), "TMPDIR=" + temp().string(),
                                     "HOME=" + home().string(), "PKEXEC_UID=" + uid, "VELLUMTIDE_UPDATE_DOWNLOAD_MS=8000"};
        return out;
    };
    const fs::path exe = installed() / "vellumtide-desktop";
    const std::size_t installer_reads = requests_for(installer_path("0.1.6"));
    const auto started = std::chrono::steady_clock::now();
    Program slow(m_dir.path(), {"--update-service"}, env("65534"), exe.string());
    ASSERT_TRUE(slow.started());
    ASSERT_TRUE(eventually([&] { return requests_for(installer_path("0.1.6")) > installer_reads || slow.poll(); }));
    ASSERT_FALSE(slow.poll().has_value()) << slow.err();
    const std::size_t feed_reads = requests_for("/wrenfold/vellumtide/channels/stable.json");
    // While it downloads, any other run (another user's too) ends at once without a check or a log line.
    for (const std::string uid : {"65534", "65533"}) {
        Program other(m_dir.path(), {"--update-service"}, env(uid), exe.string());
        EXPECT_EQ(other.wait(), 1) << uid;
        EXPECT_NE(other.err().find("another update run is going on"), std::string::npos) << uid << other.err();
    }
    EXPECT_EQ(slow.wait(std::chrono::seconds(60)), 1) << slow.err();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(last_message(), "0.1.6 not installed: the download didn't end within 8 s");
    // Without the deadline the run would take days (a byte every 5 s); with it, 8 s and the program's start.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_NE(installed_version().find("0.1.5"), std::string::npos);

    // The same user again at once: paused; another user: checked.
    s_server->remove(installer_path("0.1.6"));
    Program again(m_dir.path(), {"--update-service"}, env("65534"), exe.string());
    EXPECT_EQ(again.wait(), 1);
    EXPECT_NE(again.err().find("user 65534 asked again"), std::string::npos) << again.err();
    Program other(m_dir.path(), {"--update-service"}, env("65533"), exe.string());
    EXPECT_EQ(other.wait(), 1);
    EXPECT_EQ(last_message(), "0.1.6 not installed: HTTP 404");
    EXPECT_EQ(requests_for("/wrenfold/vellumtide/channels/stable.json"), feed_reads + 1) << "one check more, not two";
    EXPECT_EQ(private_folders(), std::vector<fs::path>{}) << "no run left its folder";
    EXPECT_EQ(count(log(), "\n"), 2u) << log();
}

/// A systemd user manager of the test's own, in a mount namespace of its own where /run/systemd/system says
/// that systemd runs the machine (the check systemd makes before it runs as a user's manager); its units lie in
/// `config/systemd/user` and its services get the environment it was started with.
class UserManager {
public:
    UserManager(const fs::path& dir, std::vector<std::string> env) : m_dir(dir), m_runtime(dir / "runtime") {
        fs::create_directories(m_runtime);
        fs::permissions(m_runtime, fs::perms(0700));
        fs::create_directories(units());
        env.push_back("XDG_RUNTIME_DIR=" + m_runtime.string());
        env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
        m_manager = std::make_unique<Program>(
            dir,
            std::vector<std::string>{"--mount", "--propagation", "private", "/bin/sh", "-c",
                                     "mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd && "
                                     "mkdir /run/systemd/system && exec /lib/systemd/systemd --user"},
            env, "/usr/bin/unshare");
        m_running = eventually([&] { return fs::exists(m_runtime / "systemd" / "private") || m_manager->poll(); }) &&
                    !m_manager->poll();
    }
    UserManager(const UserManager&) = delete;
    UserManager& operator=(const UserManager&) = delete;
    ~UserManager() {
        // Its own way out stops what it started; a manager that won't is killed with the namespace it holds.
        if (m_running && systemctl({"exit"}).code == 0) (void)m_manager->wait(std::chrono::seconds(30));
        m_manager.reset();
    }

    struct Answer {
        std::optional<int> code;
        std::string out;
    };
    Answer systemctl(const std::vector<std::string>& args) const {
        std::vector<std::string> words{"--user", "--no-pager"};
        words.insert(words.end(), args.begin(), args.end());
        // The client itself links the units it enables, in the folder the manager reads.
        Program run(m_dir, words,
                    {"XDG_RUNTIME_DIR=" + m_runtime.string(), "XDG_CONFIG_HOME=" + (m_dir / "config").string()},
                    "/usr/bin/systemctl");
        const auto code = run.wait();
        return {code, run.out() + run.err()};
    }

    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] std::string log() const { return m_manager->err(); }
    [[nodiscard]] fs::path units() const { return m_dir / "config" / "systemd" / "user"; }

private:
    fs::path m_dir;
    fs::path m_runtime;
    std::unique_ptr<Program> m_manager;
    bool m_running = false;
};

/// The folders outside /tmp, made by the test: the task's units give the service a /tmp of its own.
class UpdateServiceUnderSystemd : public UpdateService {
protected:
    [[nodiscard]] fs::path root() const override { return m_outside.path(); }

private:
    OutsideTmpDir m_outside;
};

TEST_F(UpdateServiceUnderSystemd, TheTasksUnitsRunUnderSystemdAndItsSocketServesTheUserWhoConnects) {
    if (::geteuid() != 0) GTEST_SKIP() << "a user made for the test and the manager's own mounts need root";
    const std::string version = "0.1.6-nightly.4";
    publish("stable", "0.1.5", sha_of(*s_installer));
    publish("nightly", version, sha_of(*s_installer), false);
    write_settings();
    const fs::path user_home = root() / "user-home";
    const TestUser user(m_dir.path(), user_home);
    ASSERT_TRUE(user.made());
    fill_updates_folder(user_home, user, {{"update-channel", "nightly\n"}, {installer_name(version), *s_installer}});

    // The test CA where the service's own /tmp does not hide it.
    const fs::path ca = root() / "test-ca.pem";
    fs::copy_file(updater::test_support::trusted_ca_file(), ca);
    const UserManager systemd(root(), {"SSL_CERT_FILE=" + ca.string(),
                                       "ProgramData=", "TMPDIR=/tmp", "HOME=" + home().string()});
    ASSERT_TRUE(systemd.running()) << systemd.log();
    // The units the install step writes, taken on as it has systemd take them on.
    const fs::path socket = root() / "update.sock";
    ::setenv("VELLUMTIDE_UPDATE_TASK_SOCKET", socket.c_str(), 1);
    const auto registered = updater::register_update_task(systemd.units(), installed() / "vellumtide-desktop");
    ::unsetenv("VELLUMTIDE_UPDATE_TASK_SOCKET");
    ASSERT_TRUE(registered.has_value()) << registered.error();
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"daemon-reload"},
          std::vector<std::string>{"enable", "--now", "vellumtide-update.socket", "vellumtide-update.timer"}}) {
        const auto answer = systemd.systemctl(step);
        ASSERT_EQ(answer.code, 0) << step[0] << ": " << answer.out;
    }
    EXPECT_EQ(systemd.systemctl({"is-active", "vellumtide-update.socket", "vellumtide-update.timer"}).out,
              "active\nactive\n");

    // The timer's service, started now rather than at its time: a run for root, whose folder names no channel.
    const auto checked = systemd.systemctl({"start", "vellumtide-update.service"});
    ASSERT_EQ(checked.code, 0) << checked.out << log() << systemd.systemctl({"status", "vellumtide-update.service"}).out;
    EXPECT_EQ(last_message(), "up to date") << log();
    EXPECT_NE(installed_version().find("0.1.5"), std::string::npos);

    // A user's connection: a run for that user, who has the verified nightly installer; the administrator has
    // put the copy on nightly meanwhile.
    std::ofstream(installed() / "update-service.json")
        << R"({"updateFeedUrl": ")" << s_server->origin() << R"(", "updateSigningKey": ")" << s_signer->key_text()
        << R"(", "updateChannel": "nightly"})";
    ASSERT_EQ(connect_as(m_dir.path(), user, socket), "");
    ASSERT_TRUE(eventually([&] { return count(log(), "\n") == 2; }))
        << log() << systemd.systemctl({"status", "vellumtide-update@*"}).out;
    EXPECT_EQ(last_message(), "installing " + version);
    EXPECT_EQ(requests_for(installer_path(version)), 0u) << "the user's verified download was taken";
    EXPECT_NE(installed_version().find("0.1.6"), std::string::npos);
}

}  // namespace
}  // namespace vellumtide::desktop
