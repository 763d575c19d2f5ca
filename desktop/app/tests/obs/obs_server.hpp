#pragma once
// The tests' own OBS stand-in (obs_server.py) as a child process on a free port, and the state it writes.

#include "program.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vellumtide::desktop {

/// The tests' own OBS stand-in (obs_server.py), started privately on a free port.
class ObsServer {
public:
    ObsServer(const fs::path& folder, std::vector<std::string> extra) : m_state(folder / "obs-state.json") {
        std::vector<std::string> args{VELLUMTIDE_OBS_SERVER, "--state", m_state.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        m_process = std::make_unique<Program>(folder, args, std::vector<std::string>{}, "python3");
        (void)eventually([&] {
            const auto out = m_process->out();
            const auto at = out.find("port ");
            if (at == std::string::npos || out.find('\n', at) == std::string::npos) return m_process->poll().has_value();
            const auto digits = out.substr(at + 5, out.find('\n', at) - at - 5);
            std::from_chars(digits.data(), digits.data() + digits.size(), m_port);
            return true;
        });
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] nlohmann::json state() const {
        std::ifstream in(m_state);
        return nlohmann::json::parse(in, nullptr, false);
    }
    [[nodiscard]] std::string err() const { return m_process->err(); }

private:
    fs::path m_state;
    std::unique_ptr<Program> m_process;
    std::uint16_t m_port = 0;
};

}  // namespace vellumtide::desktop
