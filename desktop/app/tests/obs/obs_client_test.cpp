#include "obs/obs_client.hpp"

#include "obs/obs_settings.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/windows/data_protection.hpp"

#include "obs_server.hpp"
#include "program.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <fstream>

namespace vellumtide::desktop::obs {
using desktop::ObsServer;
namespace {

using nlohmann::json;

TEST(ObsActions, BecomeTheirRequests) {
    // The "scene:" prefix must match in case, and blanks around the name after it are dropped.
    // Short words and the toggle requests match in any case, so "RECORD" and "ToggleRecord" give
    // the same request. Whatever isn't recognised becomes the request type unchanged, without
    // trimming: " record" keeps its blank and "Scene:Live" is sent as it stands.
    const std::vector<std::pair<std::string, Request>> cases = {
        {"scene:Live", {"SetCurrentProgramScene", {{"sceneName", "Live"}}}},
        {"scene:  Big Screen \t", {"SetCurrentProgramScene", {{"sceneName", "Big Screen"}}}},
        {"scene:", {"SetCurrentProgramScene", {{"sceneName", ""}}}},
        {"Scene:Live", {"Scene:Live", json::object()}},
        {"RECORD", {"ToggleRecord", json::object()}},
        {"ToggleRecord", {"ToggleRecord", json::object()}},
        {"pause", {"ToggleRecordPause", json::object()}},
        {"Stream", {"ToggleStream", json::object()}},
        {"togglevirtualcam", {"ToggleVirtualCam", json::object()}},
        {"replay", {"SaveReplayBuffer", json::object()}},
        {"GetVersion", {"GetVersion", json::object()}},
        {" record", {" record", json::object()}},
        {"", {"", json::object()}},
    };
    for (const auto& [action, expected] : cases) EXPECT_EQ(request_of(action), expected) << action;
}

TEST(ObsAuth, FollowsTheProtocolsTwoHashes) {
    // Computed with Python's hashlib and base64 from the protocol description's formula.
    EXPECT_EQ(auth_response("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                            "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
              "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

class ObsExchange : public testing::Test {
protected:
    // A second call replaces the first server and leaves earlier references dangling. The port is
    // checked with EXPECT because a fatal assertion can't be used in a function that returns a
    // value.
    ObsServer& server(std::vector<std::string> extra = {}) {
        m_server = std::make_unique<ObsServer>(m_dir.path(), std::move(extra));
        EXPECT_NE(m_server->port(), 0) << "the OBS stand-in did not start: " << m_server->err();
        return *m_server;
    }
    // Needs a running server(). Leaving out the password stands for a user who has stored none.
    ObsResult<void> ask(std::string_view action, std::optional<std::string> password = {}) {
        return request(action, Connection{m_server->port(), std::move(password)});
    }
    // Declared before the server, so the directory is still there while the server is being
    // destroyed.
    TempDir m_dir;
    std::unique_ptr<ObsServer> m_server;
};

TEST_F(ObsExchange, SwitchesScenesAndTogglesRecording) {
    auto& obs = server();
    ASSERT_TRUE(ask("GetVersion"));
    ASSERT_TRUE(ask("scene:  Live "));
    EXPECT_EQ(obs.state()["scene"], "Live");
    ASSERT_TRUE(ask("record"));
    EXPECT_EQ(obs.state()["recording"], true);
    // Same request as "record" above, so the second toggle turns recording off again.
    ASSERT_TRUE(ask("TOGGLERECORD"));
    EXPECT_EQ(obs.state()["recording"], false);
    // The server's own explanation is passed on behind "OBS: ", with the kind Failed. The
    // connection worked; just the request was turned down.
    EXPECT_EQ(ask("scene:Nowhere"), std::unexpected(ObsError{ObsError::Kind::Failed, "OBS: No source was found by the name of `Nowhere`."}));
    EXPECT_EQ(ask("Scene:Live"), std::unexpected(ObsError{ObsError::Kind::Failed, "OBS: Your request type is not valid."}));
    // Both refused requests must have left the scene from the earlier switch in place.
    EXPECT_EQ(obs.state()["scene"], "Live");
    EXPECT_EQ(obs.state()["unmasked"], 0) << "every client frame is masked";
}

TEST_F(ObsExchange, AnswersAPasswordChallenge) {
    server({"--password", "hunter2"});
    EXPECT_TRUE(ask("GetVersion", "hunter2"));
    // A missing and a wrong password share a kind but not a text: one tells the user to add it,
    // the other to check it.
    EXPECT_EQ(ask("GetVersion"),
              std::unexpected(ObsError{ObsError::Kind::Password,
                                       "OBS asks for a password. Add it in Settings › Shortcuts & Rules › OBS Studio."}));
    EXPECT_EQ(ask("GetVersion", "wrong"),
              std::unexpected(ObsError{ObsError::Kind::Password,
                                       "OBS rejected the password. Check it in Settings › Shortcuts & Rules › OBS Studio."}));
}

TEST_F(ObsExchange, AStoredPasswordIsNotSentUnasked) {
    auto& obs = server();
    EXPECT_TRUE(ask("GetVersion", "unasked"));
    EXPECT_EQ(obs.state()["requests"].size(), 1U);
}

TEST_F(ObsExchange, APingIsAnsweredAndTheExchangeGoesOn) {
    // The call succeeds only if the client keeps reading after the ping until its real answer
    // comes.
    server({"--mode", "ping"});
    EXPECT_TRUE(ask("GetVersion"));
}

struct Misbehaviour {
    const char* mode;
    ObsError::Kind kind;
    const char* text;
};

class ObsMisbehaving : public ObsExchange, public testing::WithParamInterface<Misbehaviour> {};

TEST_P(ObsMisbehaving, EndsTheCallWithItsText) {
    server({"--mode", GetParam().mode});
    EXPECT_EQ(ask("GetVersion"), std::unexpected(ObsError{GetParam().kind, GetParam().text}));
}

// A dropped connection and a silent server give the same kind and text, so the user can't tell
// them apart; "mute" is also Lost but has a text of its own. A refused or wrong handshake counts
// as NotObs, while unreadable or oversized data counts as Protocol.
const Misbehaviour misbehaviours[] = {
    {"junk", ObsError::Kind::Protocol, "OBS sent unreadable data."},
    {"drop", ObsError::Kind::Lost, "OBS didn't answer in time."},
    {"http200", ObsError::Kind::NotObs, "OBS refused the connection."},
    {"badaccept", ObsError::Kind::NotObs, "The service on that port isn't OBS."},
    {"huge", ObsError::Kind::Protocol, "OBS sent an oversized message."},
    {"silent", ObsError::Kind::Lost, "OBS didn't answer in time."},
    {"mute", ObsError::Kind::Lost, "The socket was closed due to a timeout"},
};

// The mode becomes part of the test's name, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Modes, ObsMisbehaving, testing::ValuesIn(misbehaviours),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(ObsSettings, OpenThePasswordOnlyWhenItIsSealedText) {
    TempDir dir;
    // Sealing and opening go through this one protector, whose key lives in the temporary
    // directory.
    auto protector = platform::windows::UserKeyProtector::open(dir.path() / "key");
    ASSERT_TRUE(protector);
    const auto seal = [&](std::string_view text) {
        const auto sealed = (*protector)->protect({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        return platform::encoding::base64::encode(*sealed);
    };
    const auto connection_with = [&](const std::string& members) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before it is read. Each call overwrites the previous settings.
        std::ofstream(dir.path() / "desktop-settings.json") << "{" << members << "}";
        return saved_connection(dir.path(), protector->get());
    };
    const auto sealed = connection_with(R"("obsPort": 4460, "obsPassword": ")" + seal("hunter2") + "\"");
    EXPECT_EQ(sealed.port, 4460);
    EXPECT_EQ(sealed.password, "hunter2");
    // Zero can't be connected to, so the port falls back to 4455.
    EXPECT_EQ(connection_with(R"("obsPort": 0)").port, 4455);
    EXPECT_EQ(connection_with(R"("obsPassword": "not base64!")").password, std::nullopt);
    EXPECT_EQ(connection_with(R"("obsPassword": "aGVsbG8=")").password, std::nullopt) << "never sealed";
    // This one decodes and unseals correctly, but a lone 0xff byte is not valid UTF-8, so it is
    // still no password.
    EXPECT_EQ(connection_with(R"("obsPassword": ")" + seal("\xff") + "\"").password, std::nullopt);
}

TEST(ObsUnreachable, NamesThePort) {
    // Finds a port on which nothing listens: binding with port 0 lets the system choose one,
    // getsockname() reads it back, and closing the socket frees it before the request is made.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto port = ntohs(addr.sin_port);
    ::close(fd);
    EXPECT_EQ(request("GetVersion", Connection{port, std::nullopt}),
              std::unexpected(ObsError{ObsError::Kind::Unreachable,
                                       "OBS isn't reachable on port " + std::to_string(port) + ". Turn on its WebSocket server."}));
}

}  // namespace
}  // namespace vellumtide::desktop::obs
