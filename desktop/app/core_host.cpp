/*
 * Brings up a runtime, starts the node on it as a background task and lets other threads and tasks
 * reach that node. `start` returns while the node is still starting; `run` later stores either the
 * node or a failure, wakes the tasks waiting in `node()` and then notifies the listeners. The
 * node, the state record and the listener list each have their own mutex, held in turn and not
 * nested here. The free functions at the end forward to one published instance, which has to be
 * started before `get` or `spawn` is used.
 */
#include "core_host.hpp"

#include "logging.hpp"

#include <atomic>
#include <stdexcept>

namespace vellumtide::desktop::core_host {
namespace {

namespace asio = boost::asio;
constexpr std::string_view log_target = "vellumtide_desktop::core_host";

// Readers load the pointer without a lock; the mutex only serialises `start`, whose check and
// publication must act as one step.
std::atomic<CoreHost*> published{nullptr};
std::mutex publish_mutex;

/// A broken invariant of the program: it ends the thread it happens on, logged by the fatal-error hook.
[[noreturn]] void fatal(const char* message) { throw std::logic_error(message); }

}  // namespace

std::expected<std::unique_ptr<CoreHost>, std::string> CoreHost::start(
    core::node::StartConfig config, std::shared_ptr<core::session::PcActions> pc_actions,
    platform::runtime::RuntimeOptions runtime) {
    // Replaces any thread name the caller put in the options.
    runtime.thread_name = std::string(platform::runtime::core_thread_name);
    auto built = platform::runtime::Runtime::start(std::move(runtime));
    if (!built) return std::unexpected(built.error().message());
    // `data_dir` is read here because `config` is moved into `run` below.
    std::unique_ptr<CoreHost> host(new CoreHost(std::move(*built), config.data_dir, std::move(pc_actions)));
    // Starting is set before the task is spawned; the other way round, a quick `run` could have
    // its Running or Failed status overwritten.
    host->set_status(CoreStatus{CoreStatus::Kind::Starting, {}, std::nullopt, {}});
    host->notify(mask_core_status);
    host->spawn(host->run(std::move(config)));
    return host;
}

CoreHost::CoreHost(std::unique_ptr<platform::runtime::Runtime> runtime, std::filesystem::path data_dir,
                   std::shared_ptr<core::session::PcActions> pc_actions)
    : m_runtime(std::move(runtime)),
      m_data_dir(std::move(data_dir)),
      m_pc_actions(std::move(pc_actions)),
      m_shared(std::make_shared<CoreShared>()) {}

CoreHost::~CoreHost() {
    // The node is told to shut down while the runtime that executes its work is still running.
    if (auto node = try_node()) node->shutdown();
    m_runtime->stop();
}

void CoreHost::spawn(asio::awaitable<void> task) { m_runtime->spawn(std::move(task)); }

asio::awaitable<void> CoreHost::run(core::node::StartConfig config) {
    auto started = co_await core::node::start_node(std::move(config), m_runtime->executor(),
                                                   m_runtime->blocking_executor(), platform::runtime::steady_clock());
    if (!started) {
        logging::log(log_target, logging::Level::Error, "can't start the node", {{"error", started.error().message()}});
        // The status goes before the wake-up, so a woken waiter always finds the node or the failure.
        set_status(CoreStatus{CoreStatus::Kind::Failed, {}, std::nullopt, started.error().message()});
        m_node_ready.notify_waiters();
        notify(mask_core_status);
        co_return;
    }
    auto node = std::move(*started);
    {
        // The node is stored before the status says Running, so whoever reads Running also finds
        // the node.
        std::lock_guard lock(m_node_mutex);
        m_node = node;
    }
    set_status(CoreStatus{CoreStatus::Kind::Running, node->local_hello().device.name, node->own_id(), {}});
    m_node_ready.notify_waiters();
    notify(mask_core_status);
}

asio::awaitable<std::shared_ptr<core::node::Node>> CoreHost::node() {
    for (;;) {
        // Listening first: a wake-up between the checks below and the wait is not lost.
        auto listener = m_node_ready.listen();
        if (auto node = try_node()) co_return node;
        if (status().kind == CoreStatus::Kind::Failed) co_return nullptr;
        // When the wait ends without a wake-up, the result is whatever is stored by then, possibly
        // null.
        if (!co_await listener.wait()) co_return try_node();
    }
}

std::shared_ptr<core::node::Node> CoreHost::try_node() const {
    std::lock_guard lock(m_node_mutex);
    return m_node;
}

CoreStatus CoreHost::status() {
    std::lock_guard lock(m_shared->state_mutex);
    return m_shared->state.core;
}

void CoreHost::set_status(CoreStatus status) {
    std::lock_guard lock(m_shared->state_mutex);
    m_shared->state.core = std::move(status);
}

void CoreHost::notify(ChangeMask mask) {
    if (mask == 0) return;
    std::lock_guard lock(m_shared->listeners_mutex);
    // A listener with mask 6 is refreshed for mask 2 (6 & 2 = 2) but kept untouched for mask 1 (6
    // & 1 = 0). Refreshes run under the listener mutex, so they must not call `notify` or `listen`
    // themselves.
    std::erase_if(m_shared->listeners, [&](Listener& l) { return (l.mask & mask) != 0 && !l.refresh(); });
}

void CoreHost::listen(ChangeMask mask, std::function<bool()> refresh) {
    std::lock_guard lock(m_shared->listeners_mutex);
    m_shared->listeners.push_back(Listener{mask, std::move(refresh)});
}

bool CoreHost::shutdown(std::chrono::milliseconds limit) {
    auto node = try_node();
    // Also taken while the node is still starting: nothing is waited for then.
    if (!node) return true;
    if (node->shutdown_and_wait(limit)) return true;
    logging::log(log_target, logging::Level::Warn, "core shutdown timed out");
    return false;
}

std::expected<CoreHost*, std::string> start(core::node::StartConfig config,
                                            std::shared_ptr<core::session::PcActions> pc_actions) {
    std::lock_guard lock(publish_mutex);
    if (published.load() != nullptr) fatal("core host started twice");
    auto host = CoreHost::start(std::move(config), std::move(pc_actions));
    // After a failure nothing is published, so `start` may be called again.
    if (!host) return std::unexpected(std::move(host.error()));
    // Lives until the process ends; its runtime is never stopped.
    published = host->release();
    return published.load();
}

CoreHost& get() {
    CoreHost* host = published.load();
    if (host == nullptr) fatal("core host is started in main before Qt");
    return *host;
}

CoreHost* try_get() { return published.load(); }

void spawn(asio::awaitable<void> task) { get().spawn(std::move(task)); }

std::shared_ptr<core::node::Node> try_node() {
    CoreHost* host = published.load();
    return host == nullptr ? nullptr : host->try_node();
}

void shutdown() {
    if (CoreHost* host = published.load()) host->shutdown();
}

}  // namespace vellumtide::desktop::core_host
