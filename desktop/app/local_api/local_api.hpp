#pragma once
// The local automation API: an HTTP server on 127.0.0.1 for scripts on this PC, started, moved and stopped
// with the settings' switch and port, admitting requests that carry the token of "api-token.json" and handing
// them to the router. One object per program; it holds the one running server.

#include "local_api/router.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellumtide::desktop {
struct DesktopContext;
}
namespace vellumtide::desktop::settings {
struct Settings;
}

namespace vellumtide::desktop::local_api {

/// The port taken when the setting is 0.
inline constexpr std::uint16_t default_port = 53320;
/// Connections served at once.
inline constexpr std::size_t connection_slots = 128;
/// Of them, those whose head has not shown the token yet, told apart by the local user owning the connecting
/// socket (any user of this PC can connect from any 127.x address, so the address tells nothing). This user's:
/// past this many no connection is accepted until one shows the token, ends or has waited `own_grace`, which
/// then gives way to the next; so a script that writes its request within that is answered whatever others
/// hold. Every other user's: at most this many in all and of one user, a newer one past either taking the
/// place of the oldest of them, never of this user's (see `ServerLimits`).
inline constexpr std::size_t own_unadmitted = 64;
inline constexpr std::chrono::milliseconds own_grace{1000};
inline constexpr std::size_t others_unadmitted = 32;
inline constexpr std::size_t others_unadmitted_per_user = 8;

/// What the settings page shows of the server.
struct Status {
    /// The switch as last applied.
    bool enabled = false;
    /// The port the running server listens on; none while none runs.
    std::optional<std::uint16_t> listening;
    /// The port last asked for and why the server could not start on it (bind or token file); empty when it
    /// did, or while it is still starting.
    std::uint16_t failed_port = 0;
    std::string error;
    bool operator==(const Status&) const = default;
};

class LocalApi {
public:
    /// Serves over `context`'s core host; `facilities` are what the router reaches beyond the node.
    LocalApi(const DesktopContext& context, Facilities facilities);
    ~LocalApi();
    LocalApi(const LocalApi&) = delete;
    LocalApi& operator=(const LocalApi&) = delete;

    /// Starts, moves or stops the server for the switch and the port (0: 53320): binds first and writes the
    /// token file (a new token at each start, the running one's on a move) only once it listens; a failed bind
    /// with no server left deletes the file. One change at a time, each to its end; any thread.
    void apply(const std::filesystem::path& data_dir, std::uint16_t port_setting, bool enabled);
    /// `apply` with the data folder and the record's switch and port.
    void apply_settings(const settings::Settings& settings);
    /// `apply` with the settings saved in the data folder now: after every save of the preferences.
    void refresh_token_file();
    /// `refresh_token_file` on the core's blocking pool: returns at once (the GUI thread's form).
    void refresh_soon();
    /// Stops accepting and deletes the token file; connections being served finish.
    void stop();

    [[nodiscard]] Status status() const;
    /// Called with the new status on the thread that changed it, after each change.
    void on_status(std::function<void(const Status&)> listener);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vellumtide::desktop::local_api

namespace vellumtide::desktop::local_api {
/// The name the server is handed to the interface's engine under (`qt::give_part`), for `LocalApiStatus`.
inline constexpr const char* qml_part = "vellumtide.local_api";
}  // namespace vellumtide::desktop::local_api
