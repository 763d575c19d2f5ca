// The OBS control against OBS Studio itself (Debian's obs-studio, its WebSocket 5 server) on a private X server:
// a profile and a scene collection written here (the server on a free port with a password, two empty scenes,
// recordings into this test's folder), OBS rendering in software. One OBS serves the suite; the last case ends it
// and starts it again. The tests' stand-in keeps the faults OBS itself won't show (malformed frames, stalls).
#include <gtest/gtest.h>

#include "obs/obs_client.hpp"

#include "program.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop::obs {
namespace {

using nlohmann::json;
using test::PrivateDisplay;

constexpr std::string_view password = "tide pass 42";

/// A port nothing listens on now, for OBS to take.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

/// OBS Studio with a home of its own under `folder`: the global settings, the profile "Vellumtide" and the scene
/// collection "Vellumtide" (scenes "Talk" and "Screen"), its recordings into `recordings()`.
class ObsStudio {
public:
    ObsStudio(const fs::path& folder, const PrivateDisplay& display)
        : m_folder(folder), m_display(display), m_port(free_port()) {
        const auto config = m_folder / "config" / "obs-studio";
        fs::create_directories(config / "basic" / "profiles" / "Vellumtide");
        fs::create_directories(config / "basic" / "scenes");
        fs::create_directories(recordings());
        // FirstRun and the version seen keep the set-up wizard and the what's-new page away; the WebSocket
        // server's own FirstLoad would otherwise make up a password of its own.
        std::ofstream(config / "global.ini") << "[General]\nFirstRun=true\nLastVersion=486539266\nEnableAutoUpdates=false\n"
                                                "[Basic]\nProfile=Vellumtide\nProfileDir=Vellumtide\n"
                                                "SceneCollection=Vellumtide\nSceneCollectionFile=Vellumtide\n"
                                                "[BasicWindow]\nSysTrayEnabled=true\nWarnBeforeStartingRecord=false\n"
                                                "WarnBeforeStoppingRecord=false\n"
                                                "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort="
                                             << m_port << "\nAlertsEnabled=false\nAuthRequired=true\nServerPassword="
                                             << password << "\n";
        std::ofstream(config / "basic" / "profiles" / "Vellumtide" / "basic.ini")
            << "[General]\nName=Vellumtide\n[Output]\nMode=Simple\n[SimpleOutput]\nFilePath=" << recordings().string()
            << "\nRecFormat=mkv\nRecQuality=Stream\nStreamEncoder=x264\nVBitrate=300\nABitrate=64\n"
               "[Video]\nBaseCX=320\nBaseCY=180\nOutputCX=320\nOutputCY=180\nFPSType=0\nFPSCommon=10\n"
               "[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n";
        const auto scene = [](std::string_view name, std::string_view uuid) {
            return json{{"id", "scene"},       {"versioned_id", "scene"}, {"name", name},  {"uuid", uuid},
                        {"settings", {{"items", json::array()}, {"id_counter", 0}, {"custom_size", false}}},
                        {"enabled", true},     {"flags", 0},              {"mixers", 0},   {"volume", 1.0}};
        };
        const json collection = {
            {"name", "Vellumtide"},
            {"current_scene", "Talk"},
            {"current_program_scene", "Talk"},
            {"current_transition", "Cut"},
            {"transitions", json::array()},
            {"scene_order", {{{"name", "Talk"}}, {{"name", "Screen"}}}},
            {"sources",
             {scene("Talk", "5f0c7f52-8a0e-4f2e-9a51-0c1d2e3f4a01"), scene("Screen", "5f0c7f52-8a0e-4f2e-9a51-0c1d2e3f4a02")}},
            {"groups", json::array()},
            {"quick_transitions", json::array()},
            {"modules", json::object()},
        };
        std::ofstream(config / "basic" / "scenes" / "Vellumtide.json") << collection.dump();
    }

    /// Starts OBS and awaits its WebSocket server's answer; why not, when it gave none.
    [[nodiscard]] std::string start() {
        std::vector<std::string> env{"HOME=" + (m_folder / "home").string(), "XDG_CONFIG_HOME=" + (m_folder / "config").string(),
                                     "LIBGL_ALWAYS_SOFTWARE=1", "XDG_RUNTIME_DIR=" + (m_folder / "runtime").string()};
        for (const auto& [name, value] : m_display.env()) env.push_back(name + "=" + value);
        fs::create_directories(m_folder / "home");
        fs::create_directories(m_folder / "runtime");
        fs::permissions(m_folder / "runtime", fs::perms::owner_all);
        m_obs = std::make_unique<Program>(
            m_folder,
            std::vector<std::string>{"--minimize-to-tray", "--disable-updater", "--disable-missing-files-check", "--multi",
                                     "--profile", "Vellumtide", "--collection", "Vellumtide"},
            env, "obs");
        if (!m_obs->started()) return "obs is missing (Debian package obs-studio)";
        if (!eventually([&] { return m_obs->poll().has_value() || query("GetVersion", connection()).has_value(); }) ||
            m_obs->poll().has_value())
            return "OBS's WebSocket server did not answer: " + m_obs->out() + m_obs->err();
        return {};
    }

    /// Asks OBS to quit as a desktop session's end would, and awaits its end (killed should it hang).
    void quit() {
        if (!m_obs) return;
        ::kill(m_obs->pid(), SIGTERM);
        if (!m_obs->wait(60s)) m_obs->stop();
    }

    [[nodiscard]] Connection connection(std::optional<std::string> with = std::string(password)) const {
        return Connection{m_port, std::move(with)};
    }
    [[nodiscard]] fs::path recordings() const { return m_folder / "recordings with space"; }
    [[nodiscard]] std::string log() const { return m_obs ? m_obs->out() + m_obs->err() : std::string(); }

private:
    fs::path m_folder;
    const PrivateDisplay& m_display;
    std::uint16_t m_port;
    std::unique_ptr<Program> m_obs;
};

class ObsStudioControl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        s_display = std::make_unique<PrivateDisplay>(s_dir->path() / "x");
        if (!s_display->started()) {
            s_error = s_display->error();
            return;
        }
        s_obs = std::make_unique<ObsStudio>(s_dir->path() / "obs", *s_display);
        s_error = s_obs->start();
    }
    static void TearDownTestSuite() {
        s_obs.reset();
        s_display.reset();
        s_dir.reset();
    }
    void SetUp() override { ASSERT_EQ(s_error, "") << "OBS Studio must run here"; }

    static ObsResult<json> ask(std::string_view action) { return query(action, s_obs->connection()); }
    /// The value `member` of OBS's answer to `action`, null when OBS refused.
    static json answer(std::string_view action, std::string_view member) {
        const auto got = ask(action);
        return got && got->contains(member) ? (*got)[member] : json();
    }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::unique_ptr<PrivateDisplay> s_display;
    static inline std::unique_ptr<ObsStudio> s_obs;
    static inline std::string s_error;
};

const ObsError wrong_password{ObsError::Kind::Password,
                              "OBS rejected the password. Check it in Settings › Shortcuts & Rules › OBS Studio."};
const ObsError no_password{ObsError::Kind::Password,
                           "OBS asks for a password. Add it in Settings › Shortcuts & Rules › OBS Studio."};

TEST_F(ObsStudioControl, ConnectsWithThePasswordAndRefusesAnyOther) {
    const auto version = ask("GetVersion");
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ((*version)["rpcVersion"], 1);
    EXPECT_TRUE((*version)["obsVersion"].get<std::string>().starts_with("29.")) << *version;
    EXPECT_EQ(query("GetVersion", s_obs->connection("tide pass 43")), std::unexpected(wrong_password));
    EXPECT_EQ(request("GetVersion", s_obs->connection(std::nullopt)), std::unexpected(no_password));
    EXPECT_EQ(request("GetVersion", s_obs->connection("")), std::unexpected(no_password));
    EXPECT_TRUE(request("GetVersion", s_obs->connection())) << "a refused password leaves OBS answering";
}

TEST_F(ObsStudioControl, SwitchesBetweenTheCollectionsScenes) {
    EXPECT_EQ(answer("GetSceneList", "scenes").size(), 2U);
    for (const std::string scene : {"Screen", "Talk", "Screen"}) {
        const auto switched = request("scene: " + scene, s_obs->connection());
        ASSERT_TRUE(switched) << switched.error().message;
        EXPECT_EQ(answer("GetCurrentProgramScene", "currentProgramSceneName"), scene);
    }
    EXPECT_EQ(request("scene:Nowhere", s_obs->connection()),
              std::unexpected(ObsError{ObsError::Kind::Failed, "OBS: No source was found by the name of `Nowhere`."}));
    EXPECT_EQ(answer("GetCurrentProgramScene", "currentProgramSceneName"), "Screen");
}

TEST_F(ObsStudioControl, RecordsIntoTheProfilesFolder) {
    ASSERT_EQ(answer("GetRecordStatus", "outputActive"), false);
    const auto started = request("record", s_obs->connection());
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_TRUE(eventually([] { return answer("GetRecordStatus", "outputActive") == true; }, 30s)) << s_obs->log();
    // A few of its frames written before the stop, so the file holds a picture.
    EXPECT_TRUE(eventually([] {
        const auto bytes = answer("GetRecordStatus", "outputBytes");
        return bytes.is_number() && bytes.get<std::int64_t>() > 0;
    }, 30s));
    const auto stopped = request("RECORD", s_obs->connection());
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_TRUE(eventually([] { return answer("GetRecordStatus", "outputActive") == false; }, 30s));

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(s_obs->recordings())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files.front().extension(), ".mkv");
    const auto probed = shell("ffprobe -v error -show_entries stream=codec_type,width -of csv=p=0 '" + files.front().string() + "'");
    EXPECT_NE(probed.out.find("video,320"), std::string::npos) << probed.out;
}

// Last: it ends the suite's OBS and starts another.
TEST_F(ObsStudioControl, OutlivesOBSQuittingAndComingBack) {
    ASSERT_TRUE(request("scene:Talk", s_obs->connection()));
    s_obs->quit();
    const auto port = std::to_string(s_obs->connection().port);
    EXPECT_EQ(request("scene:Screen", s_obs->connection()),
              std::unexpected(ObsError{ObsError::Kind::Unreachable,
                                       "OBS isn't reachable on port " + port + ". Turn on its WebSocket server."}));
    const auto again = s_obs->start();
    ASSERT_EQ(again, "");
    const auto switched = request("scene:Screen", s_obs->connection());
    ASSERT_TRUE(switched) << switched.error().message;
    EXPECT_EQ(answer("GetCurrentProgramScene", "currentProgramSceneName"), "Screen");
    EXPECT_EQ(request("GetVersion", s_obs->connection("not it")), std::unexpected(wrong_password));
}

}  // namespace
}  // namespace vellumtide::desktop::obs
