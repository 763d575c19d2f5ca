#include "storage/storage_feature.hpp"

#include "core_host/core_host.hpp"
#include "core_host/request_clients.hpp"

#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/core/storage/client.hpp"
#include "vellumtide/core/storage/node_storage.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace vellumtide::desktop::phone_storage {

void cut_mounts_short(const std::filesystem::path& data_dir) {
    (void)clear_stale_mounts(data_dir);
    // A thread of this process still asking its own mount (or another program's copy into it) waits on the device
    // that only this process answers: with the device closed it fails, and the process can end.
    std::vector<int> devices;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code unread;
        if (std::filesystem::read_symlink(entry.path(), unread) != "/dev/fuse" || unread) continue;
        const std::string name = entry.path().filename().string();
        int fd = -1;
        const auto [end, bad] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (bad == std::errc() && end == name.data() + name.size()) devices.push_back(fd);
    }
    for (const int fd : devices) (void)::close(fd);
}

namespace event = core::node::event;

std::shared_ptr<Feature> Feature::start(const DesktopContext& context, RefusalPrompt::Send notice,
                                        RefusalPrompt::Translate translate) {
    std::shared_ptr<Feature> feature(new Feature(context, std::move(notice), std::move(translate)));
    feature->m_thread = std::thread([raw = feature.get()] {
        pthread_setname_np(pthread_self(), "storage-mounts");
        raw->run();
    });
    context.host.add_stage(feature);
    // The paired phones whose storage is on show from the start, before any of them connects, and again after
    // each change of the core's state, the paired phones, their offers or their switches.
    feature->reconsider_all();
    context.state().listen(state::mask_core_status | state::mask_devices | state::mask_peer_caps |
                               state::mask_phone_toggles,
                           [weak = std::weak_ptr<Feature>(feature)] {
                               const auto self = weak.lock();
                               if (!self) return false;
                               self->reconsider_all();
                               return true;
                           });
    return feature;
}

Feature::Feature(const DesktopContext& context, RefusalPrompt::Send notice, RefusalPrompt::Translate translate)
    : m_host(context.host), m_data_dir(context.data_dir) {
    m_prompt = std::make_shared<RefusalPrompt>(
        std::move(notice),
        [host = &m_host](const protocol::DeviceId& phone) -> std::optional<std::string> {
            auto& shared = host->shared();
            std::lock_guard lock(shared.state_mutex);
            return shared.state.device_name(phone);
        },
        std::move(translate));
    m_mounts = std::make_unique<Mounts>(m_data_dir, [host = &m_host, prompt = m_prompt](const protocol::DeviceId& phone) {
        return node_phone_files(
            host->runtime(), [host] { return client_of<core::storage::Client>(*host); }, phone,
            [prompt, phone](const RequestError& error) { (void)prompt->failed(phone, error); }, &host->clock());
    }, [prompt = m_prompt](const protocol::DeviceId& phone, const std::string& folder, std::size_t shown) {
        (void)prompt->cut(phone, folder, shown);
    }, [prompt = m_prompt](const protocol::DeviceId& phone, const std::string& path, const std::string& kept,
                           const RequestError&) { (void)prompt->not_sent(phone, path, kept); });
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
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void Feature::stop_requests() { m_mounts->stop_requests(); }

void Feature::stop() {
    m_mounts->stop_requests();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
    m_mounts->unmount_all();
}

void Feature::reconsider_all() {
    // One pass waits at most: passes asked for while one waits are that one.
    if (m_pass_queued.exchange(true)) return;
    post([self = shared_from_this()] {
        self->m_pass_queued = false;
        std::vector<protocol::DeviceId> phones;
        {
            auto& shared = self->m_host.shared();
            std::lock_guard lock(shared.state_mutex);
            for (const auto& device : shared.state.devices) phones.push_back(device.device);
        }
        for (const auto& phone : phones) self->reconsider(phone);
        // A phone no longer paired keeps no folder.
        for (const auto& mounted : self->m_mounts->phones())
            if (std::ranges::find(phones, mounted) == phones.end()) self->m_mounts->unmount(mounted);
    });
}

void Feature::reconsider(const protocol::DeviceId& phone) {
    // Whether the phone is connected or not: while it is away its folder stays, and what needs the phone says
    // it is not there.
    const auto client = client_of<core::requests::NodeClient>(m_host);
    const auto storage = client_of<core::storage::Client>(m_host);
    bool wanted = client != nullptr && storage != nullptr;
    if (wanted) {
        const auto declared = client->peer_declares_method(phone, "storage.read");
        const auto allowed = storage->permission(phone);
        wanted = declared && *declared && allowed && *allowed && client->toggle_on(phone, "storage");
    }
    if (wanted) {
        // Named after the phone's own name, told apart from the other paired phones' folders.
        std::vector<std::pair<protocol::DeviceId, std::string>> phones;
        {
            auto& shared = m_host.shared();
            std::lock_guard lock(shared.state_mutex);
            for (const auto& device : shared.state.devices) phones.emplace_back(device.device, device.info.name);
        }
        const auto names = folder_names(phones);
        const auto name = names.find(phone);
        const std::string folder = name != names.end() ? name->second : folder_name("");
        if (!m_mounts->mount(phone, folder)) (void)m_prompt->blocked(phone, mount_folder(m_data_dir, folder).string());
    } else {
        m_mounts->unmount(phone);
    }
}

void Feature::after_apply(const core::node::NodeEvent& happened) {
    // The stage never waits: mounting and unmounting happen on the feature's own thread.
    std::optional<protocol::DeviceId> phone;
    // A phone back, or telling what it offers once back: what was written in its folder while it did not take it
    // goes now.
    bool back = false;
    if (const auto* link = std::get_if<event::PeerLink>(&happened)) {
        phone = link->peer;
        back = std::holds_alternative<core::node::LinkConnected>(link->state);
    } else if (const auto* caps = std::get_if<event::PeerCapabilities>(&happened)) {
        phone = caps->peer;
        back = true;
    } else if (const auto* removed = std::get_if<event::PeerRemoved>(&happened)) {
        phone = removed->peer;
    } else if (const auto* added = std::get_if<event::PeerAdded>(&happened)) {
        phone = added->peer;
    } else if (const auto* info = std::get_if<event::PeerInfo>(&happened)) {
        // A phone renamed moves to the folder of its new name.
        phone = info->peer;
    } else if (const auto* changed = std::get_if<event::PhoneStorageChanged>(&happened)) {
        post([self = shared_from_this(), peer = changed->peer, path = changed->path] {
            self->m_mounts->changed(peer, path);
        });
        return;
    }
    if (!phone) return;
    post([self = shared_from_this(), peer = *phone, back] {
        self->reconsider(peer);
        if (back) (void)self->m_mounts->send_not_sent(peer);
    });
}

std::optional<std::filesystem::path> Feature::folder_of(const protocol::DeviceId& phone) { return m_mounts->folder(phone); }

}  // namespace vellumtide::desktop::phone_storage
