#pragma once
// The phone-storage feature of the program: each paired phone whose storage this PC may use (its "storage"
// switch on, the phone offering its storage) is mounted as a folder, connected or not; the mount follows the
// phone's switch, its name and its change notices, and goes when the program ends.

#include "core_host/context.hpp"
#include "state/event_stage.hpp"
#include "storage/phone_mount.hpp"
#include "storage/refusal_prompt.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vellumtide::desktop::phone_storage {

/// For a quit cut short while the mounts still wait on a phone: takes this run's mounts down (detached, as
/// `clear_stale_mounts` does) and closes this process's FUSE devices, which ends the kernel's side of them, so
/// what waits on them, in this program or another, fails rather than waiting for ever once the process is gone.
/// Only just before the process ends: the mounts' own threads are left where they are.
void cut_mounts_short(const std::filesystem::path& data_dir);

class Feature final : public core_host::EventStage, public std::enable_shared_from_this<Feature> {
public:
    /// Takes down what a killed run left mounted and follows the node's events from now on; a phone that
    /// refuses its storage is told of through `notice` (texts put in the user's language by `translate`).
    [[nodiscard]] static std::shared_ptr<Feature> start(const DesktopContext& context,
                                                        RefusalPrompt::Send notice = {},
                                                        RefusalPrompt::Translate translate = {});
    ~Feature() override;

    void after_apply(const core::node::NodeEvent& event) override;
    /// Fails what the mounts wait on from the phones, and what they ask from now on: at the start of a quit, so
    /// the rest of it does not wait behind a phone that takes its time (a copy cut short is lost anyway).
    void stop_requests();
    /// Unmounts every phone and ends the feature's thread; before the core runtime stops.
    void stop();
    /// The folder of the phone's storage while it is mounted.
    [[nodiscard]] std::optional<std::filesystem::path> folder_of(const protocol::DeviceId& phone);

private:
    Feature(const DesktopContext& context, RefusalPrompt::Send notice, RefusalPrompt::Translate translate);
    /// Mounts or unmounts the phone as its switches and offers now say.
    void reconsider(const protocol::DeviceId& phone);
    /// Queues `reconsider` of every paired phone.
    void reconsider_all();
    void post(std::function<void()> job);
    void run();

    core_host::CoreHost& m_host;
    std::filesystem::path m_data_dir;
    std::shared_ptr<RefusalPrompt> m_prompt;
    std::unique_ptr<Mounts> m_mounts;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::atomic<bool> m_pass_queued = false;
    std::thread m_thread;
};

}  // namespace vellumtide::desktop::phone_storage
