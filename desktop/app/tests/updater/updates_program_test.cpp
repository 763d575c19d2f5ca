// Updates in the real program on a private X server, a phone paired: the settings' version row checks a signed
// release feed on a release server of the test's own (HTTPS with a test CA), offers the build it finds, and its
// button downloads the installer (the server dropping the connection part-way), verifies it, swaps the installed
// copy and restarts as the new version. A download that does not match the feed's checksum is refused.
#include <gtest/gtest.h>

#include "paired_display.hpp"
#include "screen_reader.hpp"
#include "updater/install.hpp"
#include "updater/release_server.hpp"

#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/crypto/sha256.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/hex.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vellumtide::desktop::test {
namespace {

namespace fs = std::filesystem;
namespace crypto = platform::crypto;
using updater::test_support::ReleaseServer;

constexpr std::string_view installer_name = "Vellumtide-0.1.6-linux-x64.tar.gz";
const std::string installer_path = "/wrenfold/vellumtide/releases/download/v0.1.6/" + std::string(installer_name);

// The new version: a stand-in program that answers -V as 0.1.6 and notes how it was started.
constexpr std::string_view new_program = R"(#!/bin/sh
if [ "$1" = "-V" ]; then echo "vellumtide-desktop 0.1.6"; exit 0; fi
echo "$@" > "$(dirname "$0")/started-with"
)";

// The main window's navigation rail and the settings page's own rail, as the settings suite measures them.
constexpr int settings_rail_index = 7;
constexpr int connection_section_index = 8;

std::string sha_of(std::string_view bytes) {
    return platform::encoding::hex::encode(*crypto::sha256(crypto::bytes_of(bytes)));
}

class UpdatesOnScreen : public PairedOnDisplay {
protected:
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
        return out;
    }

    [[nodiscard]] fs::path programs() const { return m_dir.path() / "programs"; }
    [[nodiscard]] fs::path installed() const { return programs() / "Vellumtide"; }
    [[nodiscard]] std::string qml_log() { return read_all(paired().data() / "logs" / "qml.log"); }

    /// The built program as the installed copy (a hard link: the same file, no copy of it).
    void install_program() {
        fs::create_directories(installed());
        std::error_code ec;
        fs::create_hard_link(VELLUMTIDE_DESKTOP_EXE, installed() / "vellumtide-desktop", ec);
        if (ec) fs::copy_file(VELLUMTIDE_DESKTOP_EXE, installed() / "vellumtide-desktop", ec);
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
        std::ofstream(paired().data() / "desktop-settings.json", std::ios::binary)
            << R"({"updateFeedUrl": ")" << origin << R"(", "updateSigningKey": ")"
            << platform::encoding::base64::encode(keys.public_key) << R"(", "autoUpdate": )"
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
};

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
    ASSERT_TRUE(eventually([&] { return fs::exists(installed() / "started-with"); })) << log();
    EXPECT_EQ(read_all(installed() / "started-with"), "--updated --data-dir " + paired().data().string() + "\n");
    Program version(m_dir.path(), {"-V"}, {}, (installed() / "vellumtide-desktop").string());
    ASSERT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), "vellumtide-desktop 0.1.6\n");
    EXPECT_TRUE(fs::exists(updater::previous_copy_of(installed()) / "vellumtide-desktop"))
        << "the previous copy stays until the new one has started";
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
    ASSERT_TRUE(eventually([&] { return fs::exists(installed() / "started-with"); })) << log();
    EXPECT_EQ(read_all(installed() / "started-with"), "--minimized --updated --data-dir " + paired().data().string() + "\n");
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
