// The OBS control against OBS Studio itself (obs_studio.hpp) on a private X server. One OBS serves the suite; the
// last case ends it and starts it again. The tests' stand-in keeps the faults OBS itself won't show (malformed frames, stalls).
#include <gtest/gtest.h>

#include "obs/obs_client.hpp"

#include "obs_studio.hpp"
#include "program.hpp"
#include "temp_dir.hpp"
#include "x_display.hpp"

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop::obs {
namespace {

using nlohmann::json;
using test::PrivateDisplay;

// One folder, display and OBS are shared by the tests through static members. `s_error` carries
// the outcome of the suite's start to each test, and empty means that OBS answered.
class ObsStudioControl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        s_display = std::make_unique<PrivateDisplay>(s_dir->path() / "x");
        if (!s_display->started()) {
            s_error = s_display->error();
            return;
        }
        s_obs = std::make_unique<ObsStudio>(s_dir->path() / "obs", s_display->env());
        s_error = s_obs->start();
    }
    static void TearDownTestSuite() {
        // OBS goes first, while its display still exists, and the folder last, as both keep their
        // files in it. After a failed display `s_obs` is null, and resetting it does nothing.
        s_obs.reset();
        s_display.reset();
        s_dir.reset();
    }
    // A fatal failure here makes GoogleTest skip the test's body, which would otherwise use
    // `s_obs` while it may be null.
    void SetUp() override { ASSERT_EQ(s_error, "") << "OBS Studio must run here"; }

    // The connection is made anew at each call, because a restart may have changed the port.
    static ObsResult<json> ask(std::string_view action) { return query(action, s_obs->connection()); }
    /// The value `member` of OBS's answer to `action`, null when OBS refused.
    static json answer(std::string_view action, std::string_view member) {
        // The `contains` check is needed: on a const JSON object, `[]` with a missing key is
        // undefined behaviour.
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
    // Ties the suite to OBS 29; an installation of another major version fails here.
    EXPECT_TRUE((*version)["obsVersion"].get<std::string>().starts_with("29.")) << *version;
    EXPECT_EQ(query("GetVersion", s_obs->connection("tide pass 43")), std::unexpected(wrong_password));
    EXPECT_EQ(request("GetVersion", s_obs->connection(std::nullopt)), std::unexpected(no_password));
    // An empty password counts as none at all, so the error asks for a password instead of calling
    // it wrong.
    EXPECT_EQ(request("GetVersion", s_obs->connection("")), std::unexpected(no_password));
    EXPECT_TRUE(request("GetVersion", s_obs->connection())) << "a refused password leaves OBS answering";
}

TEST_F(ObsStudioControl, SwitchesBetweenTheCollectionsScenes) {
    EXPECT_EQ(answer("GetSceneList", "scenes").size(), 2U);
    // The collection opens on `Talk`, so each of the three turns is a real change. The blank after
    // `scene:` must not become part of the name that is read back.
    for (const std::string scene : {"Live", "Talk", "Live"}) {
        const auto switched = request("scene: " + scene, s_obs->connection());
        ASSERT_TRUE(switched) << switched.error().message;
        EXPECT_EQ(answer("GetCurrentProgramScene", "currentProgramSceneName"), scene);
    }
    EXPECT_EQ(request("scene:Nowhere", s_obs->connection()),
              std::unexpected(ObsError{ObsError::Kind::Failed, "OBS: No source was found by the name of `Nowhere`."}));
    EXPECT_EQ(answer("GetCurrentProgramScene", "currentProgramSceneName"), "Live");
}

TEST_F(ObsStudioControl, RecordsIntoTheProfilesFolder) {
    // `record` toggles, so if OBS were already recording, the first request would stop it.
    ASSERT_EQ(answer("GetRecordStatus", "outputActive"), false);
    const auto started = request("record", s_obs->connection());
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_TRUE(eventually([] { return answer("GetRecordStatus", "outputActive") == true; }, 30s)) << s_obs->log();
    // A few of its frames written before the stop, so the file holds a picture.
    EXPECT_TRUE(eventually([] {
        const auto bytes = answer("GetRecordStatus", "outputBytes");
        return bytes.is_number() && bytes.get<std::int64_t>() > 0;
    }, 30s));
    // The same action in capitals has to be understood and, with a recording running, ends it.
    const auto stopped = request("RECORD", s_obs->connection());
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_TRUE(eventually([] { return answer("GetRecordStatus", "outputActive") == false; }, 30s));

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(s_obs->recordings())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files.front().extension(), ".mkv");
    // The quotes are needed because the recordings folder has blanks in its name. The output is
    // one line per stream, type then width, and 320 is the output width set in the profile.
    const auto probed = run_shell("ffprobe -v error -show_entries stream=codec_type,width -of csv=p=0 '" + files.front().string() + "'");
    EXPECT_NE(probed.out.find("video,320"), std::string::npos) << probed.out;
}

// Last: it ends the suite's OBS and starts another, after a quit and after a crash.
TEST_F(ObsStudioControl, OutlivesOBSQuittingAndComingBack) {
    // SIGTERM lets OBS shut down in order, while SIGKILL gives it no chance to tidy up; the next
    // start must work after either.
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        // Read each turn: a start that found its port taken moved to another.
        const auto port = std::to_string(s_obs->connection().port);
        // Moves away from `Live`, so that the scene read after the restart shows the new switch
        // and not one that OBS restored.
        ASSERT_TRUE(request("scene:Talk", s_obs->connection()));
        s_obs->quit(signal);
        // `quit` has waited for the process to end, so nothing answers on the port, which
        // `connection` still reports until the next `start`.
        EXPECT_EQ(request("scene:Live", s_obs->connection()),
                  std::unexpected(ObsError{ObsError::Kind::Unreachable,
                                           "OBS isn't reachable on port " + port + ". Turn on its WebSocket server."}));
        const auto again = s_obs->start();
        ASSERT_EQ(again, "");
        const auto switched = request("scene:Live", s_obs->connection());
        ASSERT_TRUE(switched) << switched.error().message;
        EXPECT_EQ(answer("GetCurrentProgramScene", "currentProgramSceneName"), "Live");
        // The restarted OBS must still check passwords, not merely answer.
        EXPECT_EQ(request("GetVersion", s_obs->connection("not it")), std::unexpected(wrong_password));
    }
}

}  // namespace
}  // namespace vellumtide::desktop::obs
