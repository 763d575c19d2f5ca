/*
 * Turns node events into mounts and unmounts of phones' storage. The node's stage calls
 * `after_apply`, which only queues a job; one worker thread runs the jobs in the order they came,
 * so changes for a phone never overlap there. A job for a link, capability or removal event looks
 * at the phone's state afresh, while a storage change is passed on to the mounts. Once `stop` has
 * begun, new jobs are dropped.
 */
#include "storage/phone_storage.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/storage/node_storage.hpp"

#include <variant>

namespace vellumtide::desktop::phone_storage {

namespace event = core::node::event;

std::shared_ptr<Feature> Feature::start(const DesktopContext& context) {
    std::shared_ptr<Feature> feature(new Feature(context));
    // The thread holds a plain pointer, so it does not keep the feature alive; `stop` joins it
    // before the members go.
    feature->m_thread = std::thread([raw = feature.get()] {
        pthread_setname_np(pthread_self(), "storage-mounts");
        raw->run();
    });
    context.host.add_stage(feature);
    return feature;
}

Feature::Feature(const DesktopContext& context) : m_host(context.host), m_data_dir(context.data_dir) {
    m_mounts = std::make_unique<Mounts>(m_data_dir, [host = &m_host](const protocol::DeviceId& phone) {
        return node_phone_files(host->runtime(), [host] { return host->try_node(); }, phone);
    });
}

Feature::~Feature() { stop(); }

void Feature::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void Feature::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Woken with an empty queue means stopping, since `stop` clears the queue.
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Run without the lock, so a slow mount does not hold up `post`.
        job();
    }
}

void Feature::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
    // Only after the join: a job still under way could otherwise mount a phone again.
    m_mounts->unmount_all();
}

void Feature::reconsider(const protocol::DeviceId& phone) {
    const auto node = m_host.try_node();
    bool wanted = node && node->session(phone) != nullptr;
    if (wanted) {
        // A lookup that gives no answer counts as a no, and the phone is unmounted.
        const auto declared = node->peer_declares_method(phone, "storage.read");
        const auto allowed = core::storage::storage_permission(*node, phone);
        wanted = declared && *declared && allowed && *allowed && node->toggle_on(phone, "storage");
    }
    if (wanted) {
        m_mounts->mount(phone);
    } else {
        m_mounts->unmount(phone);
    }
}

void Feature::after_apply(const core::node::NodeEvent& happened) {
    // The stage never waits: mounting and unmounting happen on the feature's own thread.
    std::optional<protocol::DeviceId> phone;
    if (const auto* link = std::get_if<event::PeerLink>(&happened)) phone = link->peer;
    else if (const auto* caps = std::get_if<event::PeerCapabilities>(&happened)) phone = caps->peer;
    else if (const auto* removed = std::get_if<event::PeerRemoved>(&happened)) phone = removed->peer;
    else if (const auto* changed = std::get_if<event::PhoneStorageChanged>(&happened)) {
        post([self = shared_from_this(), peer = changed->peer, path = changed->path] {
            self->m_mounts->changed(peer, path);
        });
        return;
    }
    if (!phone) return;
    // The job carries only the phone, not the event: several queued events for one phone all
    // settle on its state when they run.
    post([self = shared_from_this(), peer = *phone] { self->reconsider(peer); });
}

std::optional<std::filesystem::path> Feature::folder_of(const protocol::DeviceId& phone) {
    if (!m_mounts->mounted(phone)) return std::nullopt;
    return mount_folder(m_data_dir, phone);
}

}  // namespace vellumtide::desktop::phone_storage
