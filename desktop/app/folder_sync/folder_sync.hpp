#pragma once
// The folder sync feature of the program: passes over the folder sync rules once the node runs and every 60
// seconds, when a rule's phone connects or says its storage changed, when a rule's PC folder has changed and
// been quiet for a moment, and when the user asks ("Sync now"). One pass at a time, on a thread of its own;
// quitting cancels what a pass waits on.

#include "core_host/context.hpp"
#include "state/event_stage.hpp"
#include "folder_sync/engine.hpp"
#include "folder_sync/folder_watch.hpp"

#include "vellumtide/runtime/cancellation.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vellumtide::desktop::folder_sync {

/// What "Sync now" says of a pass: the summary's text put in the user's language by `translate` (context,
/// text), the count filled in, and then the links left out, when there were any.
[[nodiscard]] std::string notice_text(const SyncSummary& summary,
                                      const std::function<std::string(std::string_view, std::string_view)>& translate);

/// The name the feature is handed to the interface's types under.
inline constexpr const char* qml_part = "vellumtide.folder_sync";

class Feature final : public core_host::EventStage, public std::enable_shared_from_this<Feature> {
public:
    using Clock = std::chrono::steady_clock;
    /// Time between the passes nobody asked for.
    static constexpr auto period = std::chrono::seconds(60);
    /// A phone's change notices are gathered this long before a pass.
    static constexpr auto settle = std::chrono::milliseconds(350);

    [[nodiscard]] static std::shared_ptr<Feature> start(const DesktopContext& context);
    ~Feature() override;

    void after_apply(const core::node::NodeEvent& event) override;
    /// One more pass; `done` gets its summary on the feature's thread (not called when the node has not
    /// started or the feature stops first).
    void sync_now(std::function<void(const SyncSummary&)> done);
    /// Ends the feature's threads; before the core runtime stops.
    void stop();

private:
    explicit Feature(const DesktopContext& context);
    void run();
    void want_pass(Clock::duration after);
    [[nodiscard]] std::vector<settings::FolderSyncRule> rules() const;
    void watch_rule_folders();

    const DesktopContext& m_context;
    platform::runtime::CancellationToken m_cancel;
    Engine m_engine;
    std::unique_ptr<FolderWatch> m_watch;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::optional<Clock::time_point> m_wanted;
    std::deque<std::function<void(const SyncSummary&)>> m_asked;
    std::thread m_thread;
};

}  // namespace vellumtide::desktop::folder_sync
