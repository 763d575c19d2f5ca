// The installed program on a data folder of its own (`--data-dir`, a separate instance): it leaves the version
// file as it found it, shows no update notice and never reads the release feed (a loopback HTTPS server of the
// test's own counts the reads), though its settings turn automatic checks on and the schedule says at once. The
// same run with the test suites' switch does all three, which shows that the case can see them.
#include <gtest/gtest.h>

#include "base/app_version.hpp"
#include "program.hpp"
#include "temp_dir.hpp"
#include "updater/release_server.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using updater::test_support::FeedSigner;
using updater::test_support::ReleaseServer;

constexpr std::string_view feed_path = "/wrenfold/vellumtide/channels/stable.json";

struct FolderRun {
    std::string name;
    /// Whether the run has the test suites' switch that makes a data folder follow updates.
    bool tests_switch;
    std::vector<std::string> args;
    /// What the data folder's version file holds before the run; none for no file.
    std::optional<std::string> version_before;
    /// What it holds after; none for no file.
    std::optional<std::string> version_after;
    /// The update notice shown, as the notification log line names it; none for no notice at all.
    std::optional<std::string> notice;
};

void PrintTo(const FolderRun& run, std::ostream* out) { *out << run.name; }

class ASecondDataFolder : public testing::TestWithParam<FolderRun> {
protected:
    void SetUp() override {
        (void)updater::test_support::trusted_ca();
        // The installed copy, which alone checks on a schedule.
        const std::error_code ec = updater::test_support::install_copy(VELLUMTIDE_DESKTOP_EXE, installed());
        ASSERT_FALSE(ec) << ec.message();
        fs::create_directories(m_dir.path() / "run");
        fs::permissions(m_dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(data());
        const std::string origin = m_server.origin();
        const std::string feed = R"({"schema": 1, "channel": "stable", "version": "0.1.6", "name": null, "notes": ")" +
                                 origin + R"(/wrenfold/vellumtide/releases/tag/v0.1.6", "files": []})";
        m_signer.publish(m_server, "stable", feed);
        std::ofstream(data() / "desktop-settings.json", std::ios::binary)
            << R"({"updateFeedUrl": ")" << origin << R"(", "updateSigningKey": ")" << m_signer.key_text()
            << R"(", "updateChannel": "stable", "autoUpdate": true, "installUpdates": false})";
    }

    [[nodiscard]] fs::path installed() const { return m_dir.path() / "programs" / "Vellumtide"; }
    [[nodiscard]] fs::path data() const { return m_dir.path() / "data folder"; }
    [[nodiscard]] std::string log() const { return read_all(data() / "logs" / "vellumtide.log"); }
    [[nodiscard]] std::vector<std::string> env(bool tests_switch) const {
        std::vector<std::string> out{"XDG_CONFIG_HOME=" + (m_dir.path() / "config").string(),
                                     "XDG_RUNTIME_DIR=" + (m_dir.path() / "run").string(),
                                     "XDG_DATA_HOME=" + (m_dir.path() / "share").string(),
                                     "HOME=" + (m_dir.path() / "home").string(),
                                     "SSL_CERT_FILE=" + updater::test_support::trusted_ca_file().string(),
                                     "ProgramFiles=" + (m_dir.path() / "programs").string(),
                                     "ProgramData=" + (m_dir.path() / "shared").string(),
                                     "VELLUMTIDE_UPDATE_SCHEDULE=first=0,retest=500",
                                     // The notifications the program shows, each a line of the log.
                                     "VELLUMTIDE_LOG=info,vellumtide_desktop::toast=debug",
                                     "QT_QPA_PLATFORM=offscreen",
                                     "VELLUMTIDE_NO_ADB=1"};
        if (tests_switch) out.emplace_back("VELLUMTIDE_TEST_UPDATES_ON_DATA_DIR=1");
        return out;
    }
    [[nodiscard]] std::size_t feed_reads() const { return m_server.seen(std::string(feed_path)).size(); }

    TempDir m_dir;
    ReleaseServer m_server{updater::test_support::trusted_ca().server_tls("IP:127.0.0.1")};
    FeedSigner m_signer;
};

TEST_P(ASecondDataFolder, LeavesTheVersionFileShowsNoUpdateNoticeAndNeverChecks) {
    const auto& c = GetParam();
    const fs::path version_file = data() / "last-version";
    if (c.version_before) std::ofstream(version_file, std::ios::binary) << *c.version_before;
    std::vector<std::string> args{"--data-dir", data().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string exe = (installed() / "vellumtide-desktop").string();
    Program program(m_dir.path(), args, env(c.tests_switch), exe);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(eventually([&] { return program.poll() || log().find("interface loaded") != std::string::npos; }) &&
                !program.poll())
        << log() << program.err();
    // With the switch the check comes at once; without it, none may have come by the time the run has ended.
    if (c.tests_switch) {
        EXPECT_TRUE(eventually([&] { return feed_reads() >= 1; })) << log();
    }
    Program quit(m_dir.path(), {"--data-dir", data().string(), "--quit"}, env(c.tests_switch), exe);
    EXPECT_EQ(quit.wait(), 0);
    EXPECT_EQ(program.wait(), 0) << log();

    EXPECT_EQ(fs::exists(version_file), c.version_after.has_value());
    EXPECT_EQ(read_all(version_file), c.version_after.value_or(""));
    const std::string text = log();
    EXPECT_EQ(text.find("toast shown group=update "), c.notice ? text.find(*c.notice) : std::string::npos) << text;
    EXPECT_EQ(feed_reads() > 0, c.tests_switch) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ASecondDataFolder,
    testing::Values(FolderRun{"AfterAnUpdate", false, {}, "0.0.1", "0.0.1", std::nullopt},
                    FolderRun{"ToldAnUpdateFailed", false, {"--updated"}, std::nullopt, std::nullopt, std::nullopt},
                    FolderRun{"WithTheTestsSwitchAfterAnUpdate", true, {}, "0.0.1", app_version,
                              "toast shown group=update key=updated title=Vellumtide is updated to 0.1.5"},
                    FolderRun{"WithTheTestsSwitchToldAnUpdateFailed", true, {"--updated"}, std::nullopt,
                              app_version, "toast shown group=update key=updated title=The update didn't install"}),
    [](const testing::TestParamInfo<FolderRun>& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::desktop
