#pragma once
// A phone's storage as a folder of the PC: one FUSE 3 file system per connected phone whose storage may be
// used, at <data folder>/phone-storage/<folder named after the phone>, served by a `PhoneTree` over the phone's live
// session. Mounted when the phone connects, unmounted when it goes, when its storage is switched off and when
// the program ends; a mount a killed run left behind is taken down at start.

#include "storage/mount_folder.hpp"
#include "storage/phone_tree.hpp"

#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct fuse;

namespace vellumtide::core::storage {
class Client;  // storage/client.hpp
}
namespace vellumtide::platform::runtime {
class Runtime;
}

namespace vellumtide::desktop::phone_storage {

/// Takes down what is still mounted below <data folder>/phone-storage (a killed run's mounts); the folders that
/// were not taken down.
std::vector<std::filesystem::path> clear_stale_mounts(const std::filesystem::path& data_dir);

/// Tidies the folder a phone's storage was mounted at once it is not: its empty folders go, the folder itself
/// when nothing else is left in it (and the folder of all phones' folders when it was the last), and files put
/// there while nothing was mounted, which never reached the phone, stay (logged); their number.
std::size_t tidy_old_folder(const std::filesystem::path& folder);

/// The phone's storage through the storage's request client (none while no node runs: the phone is offline):
/// each call blocks on the core runtime (never call it from there). `failed` hears each listing or read the
/// phone did not answer with what was asked. `clock` times the reads (the node's clock); none: the steady clock.
[[nodiscard]] std::shared_ptr<PhoneFiles> node_phone_files(
    platform::runtime::Runtime& runtime, std::function<std::shared_ptr<const core::storage::Client>()> client,
    protocol::DeviceId phone, std::function<void(const RequestError&)> failed = {},
    platform::runtime::Clock* clock = nullptr);

/// One mounted file system; unmounted when it goes.
class Mount {
public:
    /// Mounts `tree` at `folder` (made when missing) and serves it on a thread of its own; why not (`Folder`,
    /// `Setup`, `Mount`).
    [[nodiscard]] static std::expected<std::unique_ptr<Mount>, MountError> start(std::shared_ptr<PhoneTree> tree,
                                                                                std::filesystem::path folder);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }
    [[nodiscard]] PhoneTree& tree() { return *m_tree; }
    [[nodiscard]] std::shared_ptr<PhoneTree> shared_tree() { return m_tree; }

private:
    Mount() = default;
    std::shared_ptr<PhoneTree> m_tree;
    std::filesystem::path m_folder;
    ::fuse* m_fuse = nullptr;
    /// The mount's top folder, opened without reading it.
    platform::files::UniqueFd m_top;
    std::thread m_thread;
};

/// The mounts of the program's phones, by phone.
class Mounts {
public:
    using MakeFiles = std::function<std::shared_ptr<PhoneFiles>(const protocol::DeviceId&)>;
    /// Hears of a phone's folder listed only in part: the phone, the folder, how many of its entries show.
    using Cut = std::function<void(const protocol::DeviceId&, const std::string&, std::size_t)>;
    /// Hears of a written file the phone did not take: the phone, the file's path, the copy kept here, why.
    using NotSent =
        std::function<void(const protocol::DeviceId&, const std::string&, const std::string&, const RequestError&)>;
    /// Hidden and temporary files made in a phone's folder, and written files the phone did not take, are kept at
    /// <data folder>/phone-storage-kept/<phone>.
    Mounts(std::filesystem::path data_dir, MakeFiles make_files, Cut cut = {}, NotSent not_sent = {});
    ~Mounts();
    /// Mounts the phone's storage at <data folder>/phone-storage/`folder_name` unless it is mounted there (a
    /// mount under another name, as after the phone was renamed, is moved); logs a failure. A folder holding
    /// files of this PC is not mounted over: false then.
    bool mount(const protocol::DeviceId& phone, const std::string& folder_name);
    /// Unmounts the phone and tidies its folder.
    void unmount(const protocol::DeviceId& phone);
    /// Unmounts every phone, as the program ends: the folders go when nothing is left in them.
    void unmount_all();
    /// Fails what the mounts wait on from their phones now, and whatever they ask later: the program quits, and
    /// nothing it does after waits behind a phone that takes its time.
    void stop_requests();
    /// Sends the phone the files written in its folder that it did not take (it is back); how many it took.
    std::size_t send_not_sent(const protocol::DeviceId& phone);
    /// The phone says a folder of its storage changed.
    void changed(const protocol::DeviceId& phone, const std::string& folder);
    [[nodiscard]] bool mounted(const protocol::DeviceId& phone);
    /// The phones mounted now.
    [[nodiscard]] std::vector<protocol::DeviceId> phones();
    /// The folder the phone's storage is mounted at now.
    [[nodiscard]] std::optional<std::filesystem::path> folder(const protocol::DeviceId& phone);

private:
    std::filesystem::path m_data_dir;
    MakeFiles m_make_files;
    Cut m_cut;
    NotSent m_not_sent;
    std::mutex m_mutex;
    bool m_stopped = false;
    std::map<protocol::DeviceId, std::unique_ptr<Mount>> m_mounts;
    /// Folders not mounted over for the files of this PC in them, logged once until that changes.
    std::set<std::filesystem::path> m_blocked;
};

}  // namespace vellumtide::desktop::phone_storage
