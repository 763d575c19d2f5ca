#pragma once
// Whether this PC's sound server runs, as one connection to it that stays open tells: the connection says at once
// when the server goes away, and while there is none the folder of its socket is watched, so a server that starts
// later is reached as soon as its socket appears. Nothing polls while the answer stands.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellumtide::desktop::audio {

/// The local socket the client library reaches the server by, from `PULSE_SERVER`, `PULSE_RUNTIME_PATH` and
/// `XDG_RUNTIME_DIR` (any may be null); none when the server is named by an address that is no local socket.
[[nodiscard]] std::optional<std::string> server_socket(const char* pulse_server, const char* runtime_path,
                                                       const char* xdg_runtime);

class ServerWatch {
public:
    /// Starts watching; `running` is called on the watch's own thread each time the answer changes: true once
    /// the server answers, false when it goes away or none answers within `server_limit`. None when the client
    /// library can't be loaded: the PC then has no sound for good.
    [[nodiscard]] static std::unique_ptr<ServerWatch> start(std::function<void(bool running)> running);
    ~ServerWatch();
    /// How many changes in the watched folders it has looked at.
    [[nodiscard]] std::uint64_t folder_wakes() const;
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    struct State;

private:
    ServerWatch() = default;
    std::unique_ptr<State> m_state;
};

}  // namespace vellumtide::desktop::audio
