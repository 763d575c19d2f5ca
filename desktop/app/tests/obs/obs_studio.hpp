#pragma once
// OBS Studio itself (Debian's obs-studio, its WebSocket 5 server) as a child process with a home of its own: a
// profile and a scene collection written here (the server on a free port with a password, two empty scenes,
// recordings into the test's folder), rendering in software on the display whose environment it is given.

#include "obs/obs_client.hpp"

#include "loopback_port.hpp"
#include "program.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vellumtide::desktop::obs {

inline constexpr std::string_view obs_password = "tide pass 42";

/// OBS Studio with a home of its own under `folder`: the global settings, the profile "Vellumtide" and the scene
/// collection "Vellumtide" (scenes "Talk" and "Live"), its recordings into `recordings()`.
class ObsStudio {
    using json = nlohmann::json;

public:
    ObsStudio(const fs::path& folder, std::vector<std::pair<std::string, std::string>> display_env)
        : m_folder(folder), m_display_env(std::move(display_env)), m_port(test::free_port()) {
        const auto config = m_folder / "config" / "obs-studio";
        fs::create_directories(config / "basic" / "profiles" / "Vellumtide");
        fs::create_directories(config / "basic" / "scenes");
        fs::create_directories(recordings());
        write_settings();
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
            {"scene_order", {{{"name", "Talk"}}, {{"name", "Live"}}}},
            {"sources",
             {scene("Talk", "5f0c7f52-8a0e-4f2e-9a51-0c1d2e3f4a01"), scene("Live", "5f0c7f52-8a0e-4f2e-9a51-0c1d2e3f4a02")}},
            {"groups", json::array()},
            {"quick_transitions", json::array()},
            {"modules", json::object()},
        };
        std::ofstream(config / "basic" / "scenes" / "Vellumtide.json") << collection.dump();
    }

    /// Starts OBS and awaits its WebSocket server's answer; why not, when it gave none.
    [[nodiscard]] std::string start() {
        // The free port may be taken by another program between its choice and OBS's bind: OBS then runs without
        // its server, so it is started again on another.
        std::string why;
        for (int attempt = 0; attempt < 3; ++attempt) {
            why = start_once();
            if (why.find("Listen failed: Address already in use") == std::string::npos) return why;
            quit();
            m_port = test::free_port();
            write_settings();
        }
        return why;
    }

    /// Ends OBS with `signal` (SIGTERM: as a desktop session's end asks it to quit) and awaits its end, killed
    /// should it hang.
    void quit(int signal = SIGTERM) {
        if (!m_obs) return;
        ::kill(m_obs->pid(), signal);
        if (!m_obs->wait(60s)) m_obs->stop();
    }

    [[nodiscard]] Connection connection(std::optional<std::string> with = std::string(obs_password)) const {
        return Connection{m_port, std::move(with)};
    }
    [[nodiscard]] fs::path recordings() const { return m_folder / "recordings with space"; }
    [[nodiscard]] std::string log() const { return m_obs ? m_obs->out() + m_obs->err() : std::string(); }

private:
    /// The global settings, the WebSocket server's port among them.
    void write_settings() const {
        // FirstRun and the version seen keep the set-up wizard and the what's-new page away; the WebSocket
        // server's own FirstLoad would otherwise make up a password of its own.
        std::ofstream(m_folder / "config" / "obs-studio" / "global.ini")
            << "[General]\nFirstRun=true\nLastVersion=486539266\nEnableAutoUpdates=false\n"
               "[Basic]\nProfile=Vellumtide\nProfileDir=Vellumtide\n"
               "SceneCollection=Vellumtide\nSceneCollectionFile=Vellumtide\n"
               "[BasicWindow]\nSysTrayEnabled=true\nWarnBeforeStartingRecord=false\n"
               "WarnBeforeStoppingRecord=false\n"
               "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort="
            << m_port << "\nAlertsEnabled=false\nAuthRequired=true\nServerPassword=" << obs_password << "\n";
    }

    [[nodiscard]] std::string start_once() {
        std::vector<std::string> env{"HOME=" + (m_folder / "home").string(), "XDG_CONFIG_HOME=" + (m_folder / "config").string(),
                                     "LIBGL_ALWAYS_SOFTWARE=1", "XDG_RUNTIME_DIR=" + (m_folder / "runtime").string()};
        for (const auto& [name, value] : m_display_env) env.push_back(name + "=" + value);
        fs::create_directories(m_folder / "home");
        fs::create_directories(m_folder / "runtime");
        fs::permissions(m_folder / "runtime", fs::perms::owner_all);
        m_obs = std::make_unique<Program>(
            m_folder,
            std::vector<std::string>{"--minimize-to-tray", "--disable-updater", "--disable-missing-files-check", "--multi",
                                     "--profile", "Vellumtide", "--collection", "Vellumtide"},
            env, "obs");
        if (!m_obs->started()) return "obs is missing (Debian package obs-studio)";
        const auto unbound = [&] { return log().find("Listen failed") != std::string::npos; };
        if (!eventually([&] {
                return m_obs->poll().has_value() || unbound() || query("GetVersion", connection()).has_value();
            }) ||
            m_obs->poll().has_value() || unbound())
            return "OBS's WebSocket server did not answer: " + m_obs->out() + m_obs->err();
        return {};
    }

    fs::path m_folder;
    std::vector<std::pair<std::string, std::string>> m_display_env;
    std::uint16_t m_port;
    std::unique_ptr<Program> m_obs;
};

}  // namespace vellumtide::desktop::obs
