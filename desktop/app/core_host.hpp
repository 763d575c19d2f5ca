#pragma once
// The core host: where the desktop meets the core node. It owns the core runtime (two worker threads; every
// runtime thread, blocking pool included, named "vellumtide-core"), starts the node there in the background,
// holds the node handle for every task that needs it, and at exit shuts the node down within a time limit.
// The application state record, the listeners and the core host's reactions to node events build on the
// seam kept here (`CoreShared`, `notify`, `listen`).

#include "state.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/startup.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/runtime/notify.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::core_host {

using state::AppState;
using state::ChangeMask;
using state::CoreStatus;
using state::mask_core_status;

/// The node's shutdown is abandoned after this long at exit.
inline constexpr std::chrono::milliseconds shutdown_limit{2000};

/// One user-interface object's registration: the bits it shows and a refresh that queues onto the GUI
/// thread, returning false once its object is gone (the registration is then dropped).
struct Listener {
    ChangeMask mask = 0;
    std::function<bool()> refresh;
};

/// The listener list and the application state, each behind its own mutex. A writer changes the state under
/// its mutex, releases it, then calls `notify`: the state mutex is never held while the listener one is taken.
struct CoreShared {
    std::mutex listeners_mutex;
    std::vector<Listener> listeners;
    std::mutex state_mutex;
    AppState state;
};

class CoreHost {
public:
    /// Builds the runtime, sets the core status to starting and starts the node with `config` as the first
    /// task; returns at once. The error when the runtime cannot be built. `pc_actions` is the desktop's
    /// PC-action object, kept for the node.
    [[nodiscard]] static std::expected<std::unique_ptr<CoreHost>, std::string> start(
        core::node::StartConfig config, std::shared_ptr<core::session::PcActions> pc_actions,
        platform::runtime::RuntimeOptions runtime = {});

    /// Stops the runtime. The program's own core host is never destroyed: it ends with the process.
    ~CoreHost();
    CoreHost(const CoreHost&) = delete;
    CoreHost& operator=(const CoreHost&) = delete;
    CoreHost(CoreHost&&) = delete;
    CoreHost& operator=(CoreHost&&) = delete;

    [[nodiscard]] platform::runtime::Runtime& runtime() { return *m_runtime; }
    [[nodiscard]] const std::filesystem::path& data_dir() const { return m_data_dir; }
    [[nodiscard]] CoreShared& shared() { return *m_shared; }
    [[nodiscard]] const std::shared_ptr<core::session::PcActions>& pc_actions() const { return m_pc_actions; }

    /// Runs `task` detached on the core runtime; its result is dropped, a failure logged by the runtime.
    void spawn(boost::asio::awaitable<void> task);
    /// The node once it has started; none when it failed to start (at once, then and later). Awaited in tasks.
    [[nodiscard]] boost::asio::awaitable<std::shared_ptr<core::node::Node>> node();
    /// The node when it has started; never waits.
    [[nodiscard]] std::shared_ptr<core::node::Node> try_node() const;
    [[nodiscard]] CoreStatus status();

    /// Wakes every listener whose bits meet `mask`; one whose refresh reports its object gone is dropped.
    void notify(ChangeMask mask);
    void listen(ChangeMask mask, std::function<bool()> refresh);

    /// Blocks the caller (never a runtime thread) until the node's shutdown has finished or `limit` passed:
    /// false and WARN "core shutdown timed out" when it passed. True at once when no node started. The runtime
    /// keeps running.
    bool shutdown(std::chrono::milliseconds limit = shutdown_limit);

private:
    CoreHost(std::unique_ptr<platform::runtime::Runtime> runtime, std::filesystem::path data_dir,
             std::shared_ptr<core::session::PcActions> pc_actions);
    boost::asio::awaitable<void> run(core::node::StartConfig config);
    void set_status(CoreStatus status);

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::filesystem::path m_data_dir;
    std::shared_ptr<core::session::PcActions> m_pc_actions;
    std::shared_ptr<CoreShared> m_shared;
    mutable std::mutex m_node_mutex;
    std::shared_ptr<core::node::Node> m_node;  // set once by `run`, never cleared
    platform::runtime::Notify m_node_ready;
};

// The process-wide core host.

/// Starts the process's core host (`CoreHost::start`) and publishes it. A second call is a fatal error
/// "core host started twice".
[[nodiscard]] std::expected<CoreHost*, std::string> start(core::node::StartConfig config,
                                                          std::shared_ptr<core::session::PcActions> pc_actions);
/// The process's core host; before `start` a fatal error "core host is started in main before Qt".
[[nodiscard]] CoreHost& get();
/// The process's core host, or none before `start`; never fatal.
[[nodiscard]] CoreHost* try_get();
/// `get().spawn(task)`.
void spawn(boost::asio::awaitable<void> task);
/// The node when the core host exists and the node has started; never waits, never fatal.
[[nodiscard]] std::shared_ptr<core::node::Node> try_node();
/// Shuts the process's node down within the limit; nothing when there is no core host.
void shutdown();

}  // namespace vellumtide::desktop::core_host
