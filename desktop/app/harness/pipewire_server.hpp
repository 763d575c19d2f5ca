#pragma once
// A private PipeWire server for a test: `pipewire` and `wireplumber` on the test's own runtime folder and D-Bus
// session, so only this test's clients meet there. Both are killed with the test (and with the thread that
// started them, should the test be killed). The command-line clients (pw-dump, gst-launch-1.0) are run against
// it through `run`.

#include "program.hpp"
#include "session_bus.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::test {

class PipeWireServer {
public:
    explicit PipeWireServer(const fs::path& folder) : m_folder(folder) {
        for (const char* sub : {"runtime", "home", "config", "state", "cache"}) fs::create_directories(folder / sub);
        m_bus = std::make_unique<SessionBus>(folder / "bus");
        m_env = {"XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
                 "PIPEWIRE_RUNTIME_DIR=" + (folder / "runtime").string(),
                 "XDG_CONFIG_HOME=" + (folder / "config").string(),
                 "XDG_STATE_HOME=" + (folder / "state").string(),
                 "XDG_CACHE_HOME=" + (folder / "cache").string(),
                 m_bus->environment()};
        start();
    }

    /// Starts both daemons (again, after `stop`); `started` says whether they came up.
    void start() {
        auto daemon_env = m_env;
        daemon_env.push_back("HOME=" + (m_folder / "home").string());
        m_ready = false;
        m_pipewire = std::make_unique<Program>(m_folder, std::vector<std::string>{}, daemon_env, "pipewire");
        if (!m_pipewire->started()) return;
        if (!eventually([&] { return fs::exists(m_folder / "runtime" / "pipewire-0") || m_pipewire->poll().has_value(); }) ||
            m_pipewire->poll().has_value())
            return;
        m_wireplumber = std::make_unique<Program>(m_folder, std::vector<std::string>{}, daemon_env, "wireplumber");
        if (!m_wireplumber->started()) return;
        // Ready once the session manager is a client of the server: from then on it links readers to nodes.
        m_ready = eventually([&] {
            return run("pw-dump").out.find("\"WirePlumber\"") != std::string::npos || m_wireplumber->poll().has_value();
        }) && !m_wireplumber->poll().has_value();
    }

    /// Kills both daemons, as a crash of the server would end them; the server's socket goes with them.
    void stop() {
        m_ready = false;
        if (m_wireplumber) m_wireplumber->stop();
        if (m_pipewire) m_pipewire->stop();
        std::error_code ec;
        for (const char* left : {"pipewire-0", "pipewire-0.lock", "pipewire-0-manager", "pipewire-0-manager.lock"})
            fs::remove(m_folder / "runtime" / left, ec);
    }

    /// Whether both daemons run; when not, `log` says why.
    [[nodiscard]] bool started() const { return m_ready; }
    [[nodiscard]] std::string log() const {
        return "pipewire:\n" + (m_pipewire ? m_pipewire->err() : std::string("not started")) + "\nwireplumber:\n" +
               (m_wireplumber ? m_wireplumber->err() : std::string("not started"));
    }
    /// The environment entries ("NAME=value") that lead a client to this server.
    [[nodiscard]] const std::vector<std::string>& env() const { return m_env; }

    /// Runs a fixed command of the test with this server's environment, bounded to a minute.
    [[nodiscard]] ShellRun run(const std::string& command) const {
        std::string line;
        for (const auto& e : m_env) line += e.substr(0, e.find('=') + 1) + "'" + e.substr(e.find('=') + 1) + "' ";
        return run_shell(line + "timeout 60 " + command + " 2>&1");
    }
    /// Whether the server lists a node of this name now.
    [[nodiscard]] bool has_node(std::string_view name) const {
        return run("pw-dump").out.find("\"node.name\": \"" + std::string(name) + "\"") != std::string::npos;
    }
    /// The names of the nodes the server lists now that begin with `prefix`, in its order.
    [[nodiscard]] std::vector<std::string> node_names(std::string_view prefix) const {
        const auto dump = run("pw-dump").out;
        const std::string key = "\"node.name\": \"" + std::string(prefix);
        std::vector<std::string> names;
        for (auto at = dump.find(key); at != std::string::npos; at = dump.find(key, at + 1)) {
            const auto begin = at + key.size() - prefix.size();
            const auto end = dump.find('"', begin);
            if (end == std::string::npos) break;
            names.push_back(dump.substr(begin, end - begin));
        }
        return names;
    }
    /// The node's properties as pw-dump prints them, from its name up to the end of its props; empty without it.
    [[nodiscard]] std::string node_props(std::string_view name) const {
        const auto dump = run("pw-dump").out;
        const auto at = dump.find("\"node.name\": \"" + std::string(name) + "\"");
        if (at == std::string::npos) return {};
        const auto begin = dump.rfind("\"props\": {", at);
        const auto end = dump.find('}', at);
        return dump.substr(begin == std::string::npos ? at : begin, end - (begin == std::string::npos ? at : begin));
    }

private:
    fs::path m_folder;
    std::unique_ptr<SessionBus> m_bus;
    std::vector<std::string> m_env;
    std::unique_ptr<Program> m_pipewire;
    std::unique_ptr<Program> m_wireplumber;
    bool m_ready = false;
};

}  // namespace vellumtide::desktop::test
