#include "local_api/router.hpp"

#include "core_host/core_host.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <mutex>
#include <tuple>

namespace vellumtide::desktop::local_api {
namespace {

using nlohmann::json;

protocol::DeviceId id_of(std::uint8_t fill) {
    protocol::DeviceId::Bytes bytes{};
    bytes.fill(fill);
    return protocol::DeviceId(bytes);
}

state::DeviceEntry device(std::uint8_t fill, std::string name, core::node::LinkState link) {
    state::DeviceEntry d;
    d.device = id_of(fill);
    d.info.name = std::move(name);
    d.info.os = "android";
    d.link = link;
    return d;
}

/// A host without a node, its device list as a test sets it, and facilities that record what they are asked.
class Router : public testing::Test {
protected:
    void SetUp() override {
        auto made = core_host::CoreHost::create(m_dir.path());
        ASSERT_TRUE(made) << made.error();
        m_host = std::move(*made);
        m_facilities.unix_ms = [] { return std::int64_t{1234}; };
        m_facilities.start_camera = [this](std::size_t position, std::string mode) {
            std::lock_guard lock(m_mutex);
            m_cameras.emplace_back(position, std::move(mode));
        };
        m_facilities.write_clipboard = [this](std::string text) -> std::expected<void, std::string> {
            std::lock_guard lock(m_mutex);
            if (m_clipboard_fails) return std::unexpected(std::string("the clipboard watcher isn't running"));
            m_clipboard = std::move(text);
            return {};
        };
        m_facilities.read_clipboard = [this] {
            std::lock_guard lock(m_mutex);
            return m_clipboard;
        };
    }

    void set_devices(std::vector<state::DeviceEntry> list) {
        std::lock_guard lock(m_host->shared().state_mutex);
        m_host->shared().state.devices = std::move(list);
    }

    ApiResponse ask(std::string method, std::string path, std::string body = {},
                    std::map<std::string, std::string> query = {}) {
        ApiRequest request{.method = std::move(method), .path = std::move(path), .query = std::move(query),
                           .headers = {}, .body = std::move(body)};
        auto answer = boost::asio::co_spawn(m_host->runtime().executor(),
                                            route(*m_host, m_facilities, std::move(request)), boost::asio::use_future);
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        return answer.get();
    }

    TempDir m_dir;
    std::unique_ptr<core_host::CoreHost> m_host;
    Facilities m_facilities;
    std::mutex m_mutex;
    std::vector<std::pair<std::size_t, std::string>> m_cameras;
    std::string m_clipboard;
    bool m_clipboard_fails = false;
};

TEST_F(Router, UnknownMethodsAndPathsAreNotFound) {
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/v1/send"}, {"POST", "/v1/devices"}, {"GET", "/v1/devices/"}, {"GET", "/V1/devices"},
             {"HEAD", "/v1/devices"}, {"OPTIONS", "/v1/send"}, {"GET", "/"}, {"GET", "/v1/%64evices"}}) {
        const auto answer = ask(method, path);
        EXPECT_EQ(answer.status, 404) << method << " " << path;
        EXPECT_EQ(answer.reason, "Not Found");
        EXPECT_EQ(answer.body.dump(), R"({"error":"not_found","ok":false})") << method << " " << path;
    }
}

// The server limits only the answers that may wait: one it takes for at once must come without a wait, on a
// runtime of one thread that runs nothing else, for whatever the request holds.
TEST_F(Router, AnswersTakenForAtOnceNeverWait) {
    set_devices({device(1, "Pixel", core::node::LinkConnected{})});
    m_facilities.media_sessions = [] { return std::vector<PcMediaSession>{{"playing.app", true}}; };
    m_facilities.play_on_phone = [](std::string) { return true; };
    const std::vector<std::tuple<std::string, std::string, std::string>> at_once = {
        {"GET", "/v1/devices", ""},      {"GET", "/v1/timeline", ""},     {"POST", "/v1/camera", "{}"},
        {"POST", "/v1/play-on-phone", ""}, {"POST", "/v1/devices", ""},   {"GET", "/v1/send", ""},
        {"HEAD", "/v1/clipboard", ""},   {"DELETE", "/v1/ring", ""},      {"GET", "/", ""}};
    for (const auto& [method, path, body] : at_once) {
        ApiRequest request{.method = method, .path = path, .query = {}, .headers = {}, .body = body};
        ASSERT_TRUE(answers_at_once(request)) << method << " " << path;
        boost::asio::io_context alone;
        auto answer = boost::asio::co_spawn(alone, route(*m_host, m_facilities, std::move(request)),
                                            boost::asio::use_future);
        alone.poll();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << method << " " << path;
        ApiResponse routed;
        EXPECT_NO_THROW(routed = answer.get()) << method << " " << path;
        // The server's answer from the head alone is the same answer, on the calling thread.
        const ApiRequest again{.method = method, .path = path, .query = {}, .headers = {}, .body = body};
        const auto now = answer_now(*m_host, m_facilities, again);
        ASSERT_TRUE(now.has_value()) << method << " " << path;
        EXPECT_EQ(response_bytes(*now), response_bytes(routed)) << method << " " << path;
    }
    const std::vector<std::pair<std::string, std::string>> waiting = {
        {"POST", "/v1/send"}, {"POST", "/v1/ring"}, {"POST", "/v1/notify"}, {"POST", "/v1/clipboard"},
        {"GET", "/v1/clipboard"}};
    for (const auto& [method, path] : waiting) {
        const ApiRequest request{.method = method, .path = path, .query = {}, .headers = {}, .body = {}};
        EXPECT_FALSE(answers_at_once(request)) << method << " " << path;
        EXPECT_FALSE(answer_now(*m_host, m_facilities, request).has_value()) << method << " " << path;
    }
}

TEST_F(Router, BodiesThatAreNotTheirRecordAreInvalidJson) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/v1/send", ""},
        {"/v1/send", R"({"paths":"/etc/hosts"})"},
        {"/v1/send", R"({"text":"a","text":"b"})"},
        {"/v1/send", R"({"text":"a"} x)"},
        {"/v1/send", R"({"paths":[1]})"},
        {"/v1/send", R"(["a"])"},
        {"/v1/send", "{"},
        {"/v1/notify", ""},
        {"/v1/notify", R"({"body":"no title"})"},
        {"/v1/notify", R"({"title":5})"},
        {"/v1/clipboard", ""},
        {"/v1/clipboard", R"({"device":"x"})"},
        {"/v1/ring", "   "},
        {"/v1/ring", R"({"device":1})"},
        {"/v1/camera", "\n"},
        {"/v1/camera", R"({"mode":["photo"]})"},
        {"/v1/play-on-phone", R"({"player":true})"},
    };
    for (const auto& [path, body] : cases) {
        const auto answer = ask("POST", path, body);
        EXPECT_EQ(answer.status, 400) << path << " " << body;
        EXPECT_EQ(answer.body.dump(), R"({"error":"invalid_json","ok":false})") << path << " " << body;
    }
    EXPECT_TRUE(m_cameras.empty());
}

TEST_F(Router, ExtraMembersAndNullsAreIgnored) {
    const auto answer = ask("POST", "/v1/ring", R"({"device":null,"x":{"y":1,"y":2},"z":[{}]})");
    EXPECT_EQ(answer.body.dump(), R"({"ok":true})");
}

TEST_F(Router, ASendWithNothingInItIsRefused) {
    for (const std::string body : {R"({})", R"({"paths":[],"text":"   "})", R"({"url":" ","text":""})"}) {
        const auto answer = ask("POST", "/v1/send", body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(answer.body.dump(), R"({"error":"empty_send_payload","ok":false})") << body;
    }
    EXPECT_EQ(ask("POST", "/v1/send", R"({"text":"hello"})").body.dump(), R"({"ok":true})");
}

TEST_F(Router, WithoutANodeTheActionsStillAnswerOk) {
    set_devices({device(1, "Pixel", core::node::LinkConnected{})});
    EXPECT_EQ(ask("POST", "/v1/ring", "").body.dump(), R"({"ok":true})");
    EXPECT_EQ(ask("GET", "/v1/timeline").body.dump(), R"({"items":[],"ok":true})");
}

TEST_F(Router, ANoticeNoPhoneCanTakeIsAConflict) {
    // Without a node, whether a device is listed or not.
    set_devices({device(1, "Pixel", core::node::LinkConnected{})});
    const auto answer = ask("POST", "/v1/notify", R"({"title":"Build done"})");
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body.dump(), R"({"error":"no_phone","ok":false})");
    set_devices({});
    EXPECT_EQ(ask("POST", "/v1/notify", R"({"title":"Build done"})").status, 409);
}

TEST_F(Router, ABlankTitleIsMissing) {
    const auto answer = ask("POST", "/v1/notify", R"({"title":"  \t","body":"x"})");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body.dump(), R"({"error":"missing_title","ok":false})");
}

TEST_F(Router, DevicesListEveryPairedDeviceInOrder) {
    auto charging = device(2, "Tablet", core::node::LinkConnected{.rtt_ms = 3, .path = core::node::PathKind::Usb});
    charging.status.emplace();
    charging.status->level = 80;
    charging.status->charging = true;
    set_devices({device(1, "Pixel", core::node::LinkOffline{}), charging, device(3, "Old", core::node::LinkPending{})});
    const auto answer = ask("GET", "/v1/devices", "ignored");
    ASSERT_EQ(answer.status, 200);
    const json expected = {
        {"devices",
         {{{"battery", nullptr}, {"id", id_of(1).to_string()}, {"link", "offline"}, {"name", "Pixel"},
           {"online", false}, {"platform", "android"}},
          {{"battery", {{"charging", true}, {"level", 80}}}, {"id", id_of(2).to_string()}, {"link", "usb"},
           {"name", "Tablet"}, {"online", true}, {"platform", "android"}},
          {{"battery", nullptr}, {"id", id_of(3).to_string()}, {"link", "connecting"}, {"name", "Old"},
           {"online", false}, {"platform", "android"}}}},
        {"ok", true}};
    EXPECT_EQ(answer.body, expected);
    EXPECT_TRUE(answer.body.dump().starts_with(R"({"devices":[{"battery":null,"id":)"));
    set_devices({});
    EXPECT_EQ(ask("GET", "/v1/devices").body.dump(), R"({"devices":[],"ok":true})");
}

TEST_F(Router, TheDeviceTextPicksAPairedDevice) {
    set_devices({device(1, "Pixel 8", core::node::LinkOffline{}), device(2, "Galaxy Tab", core::node::LinkConnected{}),
                 device(3, "Pixel Fold", core::node::LinkConnected{})});
    const auto unpaired = id_of(9).to_string();
    const std::vector<std::pair<std::optional<std::string>, protocol::DeviceId>> cases = {
        {std::nullopt, id_of(2)},                        // the first connected one
        {"   ", id_of(2)},                                // blank is no text
        {"pIxEl", id_of(1)},                              // a name holds it, any ASCII letter case
        {" fold ", id_of(3)},                             // trimmed
        {id_of(3).to_string().substr(0, 6), id_of(3)},    // an id's first letters
        {"nothing like it", id_of(2)},                    // no match: the first connected one
        {unpaired, id_of(9)},                             // a well-formed id is taken as it is
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(resolve_device(*m_host, text), expected) << text.value_or("none");
    set_devices({device(1, "Pixel 8", core::node::LinkOffline{}), device(2, "Tab", core::node::LinkOffline{})});
    EXPECT_EQ(resolve_device(*m_host, std::nullopt), id_of(1));
    set_devices({});
    EXPECT_EQ(resolve_device(*m_host, "pixel"), std::nullopt);
}

TEST_F(Router, TimelineLimitIsReadStrictlyAndHeldInBounds) {
    const std::vector<std::pair<std::optional<std::string>, std::uint32_t>> cases = {
        {std::nullopt, 20}, {"", 20},   {"0", 1},    {"1", 1},     {"249", 249},         {"250", 250},
        {"1000", 250},      {"-3", 20}, {"abc", 20}, {"+7", 7},    {" 7", 20},           {"4294967295", 250},
        {"4294967296", 20}, {"7x", 20},
    };
    for (const auto& [value, expected] : cases) {
        std::map<std::string, std::string> query;
        if (value) query["limit"] = *value;
        EXPECT_EQ(timeline_limit(query), expected) << value.value_or("none");
    }
}

TEST_F(Router, CameraModesAndThePickedPhonesPlace) {
    set_devices({device(1, "Pixel", core::node::LinkOffline{}), device(2, "Tab", core::node::LinkConnected{})});
    const std::vector<std::pair<std::string, std::string>> taken = {
        {"", "photo"}, {"{}", "photo"}, {R"({"mode":""})", "photo"}, {R"({"mode":" scan "})", "scan"},
        {R"({"mode":"photo","device":"pixel"})", "photo"}};
    for (const auto& [body, mode] : taken) {
        const auto answer = ask("POST", "/v1/camera", body);
        EXPECT_EQ(answer.body.dump(), R"({"mode":")" + mode + R"(","ok":true})") << body;
    }
    const auto refused = ask("POST", "/v1/camera", R"({"mode":"Scan"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body.dump(), R"({"error":"invalid_mode","ok":false})");
    const std::vector<std::pair<std::size_t, std::string>> expected = {
        {1, "photo"}, {1, "photo"}, {1, "photo"}, {1, "scan"}, {0, "photo"}};
    EXPECT_EQ(m_cameras, expected);
}

TEST_F(Router, PlayOnPhoneNeedsAPlayerAndAPhone) {
    std::vector<PcMediaSession> sessions;
    bool phone = false;
    std::vector<std::string> played;
    m_facilities.media_sessions = [&] { return sessions; };
    m_facilities.play_on_phone = [&](std::string app) {
        if (phone) played.push_back(std::move(app));
        return phone;
    };

    EXPECT_EQ(ask("POST", "/v1/play-on-phone").body.dump(), R"({"error":"nothing_playing","ok":false})");
    sessions = {{"paused.app", false}, {"playing.app", true}, {"", false}};
    const auto no_phone = ask("POST", "/v1/play-on-phone", "{}");
    EXPECT_EQ(no_phone.status, 409);
    EXPECT_EQ(no_phone.body.dump(), R"({"error":"no_phone","ok":false})");
    phone = true;
    EXPECT_EQ(ask("POST", "/v1/play-on-phone").body.dump(), R"({"ok":true,"player":"playing.app"})");
    EXPECT_EQ(ask("POST", "/v1/play-on-phone", R"({"player":""})").body.dump(), R"({"ok":true,"player":""})");
    EXPECT_EQ(ask("POST", "/v1/play-on-phone", R"({"player":" paused.app"})").status, 404);
    EXPECT_EQ(played, (std::vector<std::string>{"playing.app", ""}));
}

TEST_F(Router, TheClipboardIsWrittenAndReadBack) {
    EXPECT_EQ(ask("POST", "/v1/clipboard", R"({"text":""})").body.dump(), R"({"ok":true})");
    EXPECT_EQ(ask("POST", "/v1/clipboard", R"({"text":" two words "})").body.dump(), R"({"ok":true})");
    EXPECT_EQ(ask("GET", "/v1/clipboard").body.dump(), R"({"history":[],"ok":true,"text":" two words "})");
    m_clipboard_fails = true;
    const auto refused = ask("POST", "/v1/clipboard", R"({"text":"x"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.reason, "Internal Server Error");
    EXPECT_EQ(refused.body.dump(), R"({"error":"the clipboard watcher isn't running","ok":false})");
}

}  // namespace
}  // namespace vellumtide::desktop::local_api
