// Update hints between the real program and the scripted phone: the build the program's own check finds in the
// signed release feed (a loopback HTTPS server with a test CA) reaches the phone that declared "update.hint",
// and a phone's hint of a newer build makes the program look at the feed again; a hint for a channel the PC
// does not follow, or for the version it runs, does not.
#include <gtest/gtest.h>

#include "paired_program.hpp"
#include "program.hpp"
#include "temp_dir.hpp"
#include "updater/release_server.hpp"

#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/crypto/sha256.hpp"
#include "vellumtide/encoding/hex.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <fstream>

namespace vellumtide::desktop {
namespace {

namespace fs = std::filesystem;
using updater::test_support::FeedSigner;
using updater::test_support::ReleaseServer;

constexpr std::string_view feed_path = "/wrenfold/vellumtide/channels/stable.json";

class UpdateHints : public testing::Test {
protected:
    void SetUp() override {
        (void)updater::test_support::trusted_ca();
        // The program runs as the installed copy, which alone checks on a schedule: at once, then again no
        // sooner than half a second after a phone's hint.
        const std::error_code ec = updater::test_support::install_copy(VELLUMTIDE_DESKTOP_EXE, installed());
        ASSERT_FALSE(ec) << ec.message();
        m_paired = std::make_unique<PairedProgram>(
            m_dir.path() / "pc", std::vector<std::pair<std::string, std::string>>{
                                     {"SSL_CERT_FILE", updater::test_support::trusted_ca_file().string()},
                                     {"ProgramFiles", (m_dir.path() / "programs").string()},
                                     {"ProgramData", (m_dir.path() / "shared").string()},
                                     {"VELLUMTIDE_UPDATE_SCHEDULE", "first=0,retest=500"},
                                     // Its data folder checks on the schedule as the default folder does.
                                     {"VELLUMTIDE_TEST_UPDATES_ON_DATA_DIR", "1"}});
        ASSERT_TRUE(m_paired->pair());
        m_paired->stop_phone();
        m_phone = std::make_unique<test_support::PhoneProcess>(m_dir.path() / "phone");
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
        auto store = core::store::Store::open(m_paired->data());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->save_peer(*protocol::DeviceId::from_str(m_phone->id()),
                                     test_support::device_of(test_support::Role::Phone), 1'700'000'000));
        publish();
    }
    void TearDown() override {
        if (m_phone) (void)m_phone->command("quit");
        if (m_paired && m_paired->running()) (void)m_paired->quit();
    }

    [[nodiscard]] fs::path installed() const { return m_dir.path() / "programs" / "Vellumtide"; }
    [[nodiscard]] std::string log() const {
        std::string text;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_paired->data() / "logs", ec)) text += read_all(entry.path());
        return text;
    }

    /// Stable 0.1.6, signed, with its installer; automatic checks on, installing left to the user.
    void publish() {
        const std::string origin = m_server.origin();
        const std::string installer = "not a real installer";
        const std::string sha = platform::encoding::hex::encode(
            *platform::crypto::sha256(platform::crypto::bytes_of(installer)));
        const std::string url = origin + "/wrenfold/vellumtide/releases/download/v0.1.6/Vellumtide-0.1.6-linux-x64.tar.gz";
        const std::string feed = R"({"schema": 1, "channel": "stable", "version": "0.1.6", "name": null, "notes": ")" +
                                 origin + R"(/wrenfold/vellumtide/releases/tag/v0.1.6", "files": [{"name": "Vellumtide-0.1.6-linux-x64.tar.gz", "url": ")" +
                                 url + R"(", "sha256": ")" + sha + R"(", "size": )" + std::to_string(installer.size()) + "}]}";
        m_server.set(std::string(feed_path), {.body = feed});
        m_server.set(std::string(feed_path) + ".sig", {.body = m_signer.signature(feed)});
        std::ofstream(m_paired->data() / "desktop-settings.json", std::ios::binary)
            << R"({"updateFeedUrl": ")" << origin << R"(", "updateSigningKey": ")" << m_signer.key_text()
            << R"(", "updateChannel": "stable", "autoUpdate": true, "installUpdates": false})";
    }

    void start_and_connect() {
        const auto started = m_paired->start_program((installed() / "vellumtide-desktop").string());
        ASSERT_TRUE(started) << started.error();
        const auto ports = core::node::load_ports(m_paired->data());
        ASSERT_TRUE(ports);
        ASSERT_TRUE(m_phone->command("caps update.hint"));
        ASSERT_TRUE(m_phone->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)));
        ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
    }

    [[nodiscard]] std::size_t feed_reads() const { return m_server.seen(std::string(feed_path)).size(); }

    TempDir m_dir;
    ReleaseServer m_server{updater::test_support::trusted_ca().server_tls("IP:127.0.0.1")};
    FeedSigner m_signer;
    std::unique_ptr<PairedProgram> m_paired;
    std::unique_ptr<test_support::PhoneProcess> m_phone;
};

TEST_F(UpdateHints, TheFeedsBuildReachesThePhoneAndAPhonesNewerBuildMakesThePcLookAgain) {
    ASSERT_NO_FATAL_FAILURE(start_and_connect());
    // Told on the session when the check ends after the phone connected, or at the connection when before.
    const auto told = m_phone->await("recv", R"("version":"0.1.6")");
    ASSERT_TRUE(told) << m_phone->transcript() << log();
    EXPECT_NE(told->find("event.update"), std::string::npos) << *told;
    EXPECT_NE(told->find(R"("channel":"stable")"), std::string::npos) << *told;
    ASSERT_TRUE(eventually([&] { return feed_reads() >= 1; }));
    const std::size_t before = feed_reads();

    // Ignored: a channel this PC does not follow, and the version it runs. Then a newer stable build.
    ASSERT_TRUE(m_phone->command(R"(send event.update {"channel": "nightly", "version": "0.2.0-nightly.1"})"));
    ASSERT_TRUE(m_phone->command(R"(send event.update {"channel": "stable", "version": "0.1.5"})"));
    ASSERT_TRUE(m_phone->command(R"(send event.update {"channel": "stable", "version": "0.1.9"})"));
    ASSERT_TRUE(eventually([&] { return log().find("heard of a new build") != std::string::npos; })) << log();
    const std::string text = log();
    EXPECT_NE(text.find("0.1.9"), std::string::npos) << text;
    EXPECT_EQ(text.find("0.2.0-nightly.1"), std::string::npos) << text;
    EXPECT_EQ(text.find("heard of a new build"), text.rfind("heard of a new build")) << "one hint only counts\n" << text;
    // The hint made the program read the feed again, without the phone being told the same build twice.
    ASSERT_TRUE(eventually([&] { return feed_reads() > before; })) << log();
}

}  // namespace
}  // namespace vellumtide::desktop
