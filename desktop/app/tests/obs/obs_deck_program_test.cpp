// The deck's OBS tiles in the running program against the tests' own OBS stand-in: a phone's tap switches the
// scene and starts and stops recording in the server, OBS's refusal is the phone's failure, and a server that
// sends junk leaves the program up with the reason in its log. Then against OBS Studio itself on a private X
// server: the saved password, a wrong one, a recording in the profile's folder, and OBS quitting and coming back.
#include "obs_server.hpp"
#include "paired_program.hpp"
#include "program.hpp"
#include "temp_dir.hpp"
#include "vellumtide/core/deck/file.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/test_support/test_node.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include "obs_studio.hpp"

#include <gtest/gtest.h>

#include "x_display.hpp"

#include <fstream>

namespace vellumtide::desktop {
namespace {

namespace d = core::deck;

class ObsDeckProgram : public testing::Test {
protected:
    /// The program with an OBS stand-in in `mode` on the settings' OBS port, and a scripted phone whose
    /// remote input and commands switches are on, its deck holding three OBS tiles.
    void start(const std::string& mode) {
        m_obs = std::make_unique<ObsServer>(m_dir.path(), std::vector<std::string>{"--mode", mode});
        ASSERT_NE(m_obs->port(), 0) << m_obs->err();
        // A fatal assertion in a helper returns from that helper alone, so without the wrapper the
        // caller would go on with a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(start_on(m_obs->port()));
    }
    /// As `start`, with OBS on `port` wanting `password`, saved sealed as the settings page saves it.
    void start_on(std::uint16_t port, std::optional<std::string_view> password = {}) {
        m_paired = std::make_unique<PairedProgram>(m_dir.path() / "pc");
        ASSERT_TRUE(m_paired->pair());
        m_paired->stop_phone();
        // This phone takes the place of the one used for pairing. The store is given its id as a
        // peer further down, since it did not go through `pair` itself.
        m_phone = std::make_unique<test_support::PhoneProcess>(m_dir.path() / "phone");
        ASSERT_TRUE(m_phone->started()) << m_phone->transcript();
        // The peer, its two switches, the OBS settings and the deck are written to the data folder
        // before `start_program`, so that the program finds them as it starts.
        auto store = core::store::Store::open(m_paired->data());
        ASSERT_TRUE(store);
        const auto id = *protocol::DeviceId::from_str(m_phone->id());
        ASSERT_TRUE(store->save_peer(id, test_support::device_of(test_support::Role::Phone), 1'700'000'000));
        ASSERT_TRUE(store->set_peer_toggle(id, "remote_input", true).has_value());
        ASSERT_TRUE(store->set_peer_toggle(id, "commands", true).has_value());
        save_obs_settings(port, password);
        auto config = d::default_config();
        config.pages.push_back(d::DeckPageConfig{
            "obs",
            "OBS",
            {d::DeckTileConfig::with_defaults("live", d::RunCommand{"obs:scene: Live"}),
             d::DeckTileConfig::with_defaults("rec", d::RunCommand{"  obs:record "}),
             d::DeckTileConfig::with_defaults("nowhere", d::RunCommand{"obs:scene:Nowhere"})}});
        ASSERT_TRUE(d::save_config(config, m_paired->data() / "deck.json"));
        const auto started = m_paired->start_program();
        ASSERT_TRUE(started) << started.error();
        const auto ports = core::node::load_ports(m_paired->data());
        ASSERT_TRUE(ports);
        ASSERT_TRUE(m_phone->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)));
        ASSERT_TRUE(m_phone->command("connect " + m_paired->pc().to_string())) << m_phone->transcript();
        // The text is the start of the deck page added above, so a test's first tap comes only
        // after the phone has been sent the tiles.
        ASSERT_TRUE(m_phone->await("recv", R"({"id":"obs")")) << m_phone->transcript();
    }
    /// The settings' OBS port and password; read again at each tap.
    void save_obs_settings(std::uint16_t port, std::optional<std::string_view> password) {
        // Stays empty without a password, which leaves `obsPassword` out of the file altogether
        // instead of writing an empty one.
        std::string sealed_member;
        if (password) {
            const auto folder = platform::windows::default_user_key_folder();
            ASSERT_TRUE(folder);
            auto protector = platform::windows::UserKeyProtector::open(*folder);
            ASSERT_TRUE(protector);
            const auto sealed = (*protector)->protect({reinterpret_cast<const std::uint8_t*>(password->data()), password->size()});
            ASSERT_TRUE(sealed);
            // Sealing gives arbitrary bytes; base64 turns them into text that can stand in a JSON
            // string without escapes.
            sealed_member = R"(, "obsPassword": ")" + platform::encoding::base64::encode(*sealed) + "\"";
        }
        // The whole file is replaced at each call. The stream is a temporary, so it is flushed and
        // closed at the end of this statement, before a following tap makes the program read the
        // settings.
        std::ofstream(m_paired->data() / "desktop-settings.json")
            << R"({"walkthroughCompleted": true, "obsPort": )" << port << sealed_member << "}";
    }
    // Runs after a fatal failure in the test too, when `start` may have stopped early, hence the
    // checks for a phone or a program that was not made.
    void TearDown() override {
        if (m_phone) (void)m_phone->command("quit");
        if (m_paired && m_paired->running()) (void)m_paired->quit();
    }

    /// Taps a tile from the phone; the program's reply line.
    std::string tap(std::string_view tile) {
        const std::string type = "deck.press";
        // The tile's id goes into the JSON as it is, so it must hold nothing that needs escaping.
        if (!m_phone->command("request " + type + " {\"tile\":\"" + std::string(tile) + "\"}")) return "not sent";
        const auto sent = m_phone->await("sent", type);
        if (!sent) return "not sent";
        // The request's id is taken from the transcript as the rest of the line after `id=`. A
        // line ending in `id=7` gives ` re=7 `, and the blanks on both sides keep it from matching
        // a reply to 71.
        const auto re = " re=" + sent->substr(sent->find("id=") + 3) + " ";
        // Returned when the wait runs out. Like "not sent", it holds neither `recv ok` nor an
        // error code, so the callers' expectations fail on it and print it or the transcript.
        std::string reply = "no reply";
        (void)eventually([&] {
            for (const auto& line : m_phone->lines())
                if (line.starts_with("recv ") && line.find(re) != std::string::npos) {
                    reply = line;
                    return true;
                }
            return false;
        });
        return reply;
    }
    // Joins the log file and the program's error output, so a reason is found in whichever it
    // reached. The tests poll this, as a line may land after the phone has its reply.
    std::string log() const {
        return read_all(m_paired->data() / "logs" / "vellumtide.log") + m_paired->program().err();
    }

    // Members are destroyed in reverse order, so the folder outlives the processes that keep their
    // files in it.
    TempDir m_dir;
    std::unique_ptr<ObsServer> m_obs;
    std::unique_ptr<PairedProgram> m_paired;
    std::unique_ptr<test_support::PhoneProcess> m_phone;
};

TEST_F(ObsDeckProgram, TilesSwitchTheSceneAndRecordInObs) {
    ASSERT_NO_FATAL_FAILURE(start("normal"));
    EXPECT_TRUE(tap("live").starts_with("recv ok")) << m_phone->transcript();
    // Read once, without waiting: the test relies on the phone's `ok` coming only after the server
    // has switched and written its state.
    EXPECT_EQ(m_obs->state()["scene"], "Live");
    EXPECT_TRUE(tap("rec").starts_with("recv ok")) << m_phone->transcript();
    EXPECT_EQ(m_obs->state()["recording"], true);
    // The same tile again: the command toggles, so the second tap stops what the first one
    // started.
    EXPECT_TRUE(tap("rec").starts_with("recv ok")) << m_phone->transcript();
    EXPECT_EQ(m_obs->state()["recording"], false);
    // The phone is told only that the tap failed. OBS's own words go to the program's log, which
    // is checked next.
    const auto refused = tap("nowhere");
    EXPECT_NE(refused.find(R"("code":"INTERNAL","msg":"failed")"), std::string::npos) << refused;
    EXPECT_TRUE(eventually([&] { return log().find("OBS: No source was found by the name of") != std::string::npos; }))
        << log();
    // The refused switch must leave the scene from the first tap in place.
    EXPECT_EQ(m_obs->state()["scene"], "Live");
}

TEST_F(ObsDeckProgram, AServerSendingJunkLeavesTheProgramUp) {
    ASSERT_NO_FATAL_FAILURE(start("junk"));
    const auto refused = tap("live");
    EXPECT_NE(refused.find(R"("code":"INTERNAL","msg":"failed")"), std::string::npos) << refused;
    EXPECT_TRUE(eventually([&] { return log().find("OBS sent unreadable data.") != std::string::npos; })) << log();
    EXPECT_TRUE(m_paired->running());
    // Still serving the phone.
    EXPECT_NE(tap("nothing_here").find("NOT_FOUND"), std::string::npos);
}

TEST_F(ObsDeckProgram, TilesDriveOBSStudioItself) {
    test::PrivateDisplay display(m_dir.path() / "x");
    ASSERT_TRUE(display.started()) << display.error();
    // Declared after the display, so OBS is ended before the X server it draws on.
    obs::ObsStudio studio(m_dir.path() / "studio", display.env());
    const auto up = studio.start();
    ASSERT_EQ(up, "");
    ASSERT_NO_FATAL_FAILURE(start_on(studio.connection().port, obs::obs_password));
    // Asks OBS directly, past the program, so the checks don't rest on the program's own word. A
    // refusal, no answer or a missing member gives a null value, which a polling caller sees as
    // "not yet".
    const auto state = [&](std::string_view action, std::string_view member) {
        const auto got = obs::query(action, studio.connection());
        return got && got->contains(member) ? (*got)[member] : nlohmann::json();
    };
    const auto failed = R"("code":"INTERNAL","msg":"failed")";

    EXPECT_TRUE(tap("live").starts_with("recv ok")) << m_phone->transcript() << log();
    EXPECT_EQ(state("GetCurrentProgramScene", "currentProgramSceneName"), "Live");
    EXPECT_TRUE(tap("rec").starts_with("recv ok")) << m_phone->transcript();
    // The stop waits until some bytes are out, or the file checked below could be empty.
    // `is_number` comes first because `get` throws on the null that `state` may return.
    EXPECT_TRUE(eventually([&] {
        const auto bytes = state("GetRecordStatus", "outputBytes");
        return bytes.is_number() && bytes.get<std::int64_t>() > 0;
    }, 30s)) << studio.log();
    EXPECT_TRUE(tap("rec").starts_with("recv ok")) << m_phone->transcript();
    // OBS may still be finishing the file when the tap is answered, so the folder is read only
    // once the output is inactive.
    EXPECT_TRUE(eventually([&] { return state("GetRecordStatus", "outputActive") == false; }, 30s));
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(studio.recordings())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1U);
    EXPECT_GT(fs::file_size(files.front()), 0U);
    EXPECT_NE(tap("nowhere").find(failed), std::string::npos);
    EXPECT_TRUE(eventually([&] { return log().find("OBS: No source was found by the name of `Nowhere`.") != std::string::npos; }))
        << log();

    // Rewritten while the program runs; the next tap must already use the new password, with no
    // restart.
    ASSERT_NO_FATAL_FAILURE(save_obs_settings(studio.connection().port, "tide pass 43"));
    EXPECT_NE(tap("live").find(failed), std::string::npos);
    EXPECT_TRUE(eventually([&] { return log().find("OBS rejected the password. Check it in Settings") != std::string::npos; }))
        << log();
    ASSERT_NO_FATAL_FAILURE(save_obs_settings(studio.connection().port, obs::obs_password));

    // Leaves `Live`, so that finding `Live` after the restart can only be the work of the last
    // tap.
    ASSERT_TRUE(obs::request("scene:Talk", studio.connection()));
    studio.quit();
    EXPECT_NE(tap("live").find(failed), std::string::npos);
    // Built before OBS is started again, since `start` may move it to another port and the message
    // names the old one.
    const auto unreachable = "OBS isn't reachable on port " + std::to_string(studio.connection().port) + ".";
    EXPECT_TRUE(eventually([&] { return log().find(unreachable) != std::string::npos; })) << log();
    const auto was = studio.connection().port;
    const auto again = studio.start();
    ASSERT_EQ(again, "");
    // A start that found its port taken moved to another, which the program is told as a person would.
    if (studio.connection().port != was) {
        ASSERT_NO_FATAL_FAILURE(save_obs_settings(studio.connection().port, obs::obs_password));
    }
    EXPECT_TRUE(tap("live").starts_with("recv ok")) << m_phone->transcript() << log();
    EXPECT_EQ(state("GetCurrentProgramScene", "currentProgramSceneName"), "Live");
    EXPECT_TRUE(m_paired->running());
}

}  // namespace
}  // namespace vellumtide::desktop
