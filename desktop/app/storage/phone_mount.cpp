#define FUSE_USE_VERSION 31

#include "storage/phone_mount.hpp"

#include "logging.hpp"

#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/storage/phone_storage.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/mount.h>
#include <sys/stat.h>

namespace vellumtide::desktop::phone_storage {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::storage";
/// A phone that sends nothing for this long fails the read: a read never hangs on a phone that went.
constexpr auto read_limit = 30s;

PhoneTree& tree() { return *static_cast<PhoneTree*>(fuse_get_context()->private_data); }

int op_getattr(const char* path, struct stat* out, struct fuse_file_info*) { return tree().getattr(path, *out); }

int op_readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t, struct fuse_file_info*,
               enum fuse_readdir_flags) {
    filler(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    filler(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return tree().readdir(path, [&](const std::string& name, const struct stat& attributes) {
        filler(buffer, name.c_str(), &attributes, 0, static_cast<fuse_fill_dir_flags>(0));
    });
}

int op_open(const char* path, struct fuse_file_info* info) {
    std::uint64_t handle = 0;
    const int opened = tree().open(path, info->flags, handle);
    info->fh = handle;
    return opened;
}

int op_create(const char* path, mode_t, struct fuse_file_info* info) {
    std::uint64_t handle = 0;
    const int created = tree().create(path, handle);
    info->fh = handle;
    return created;
}

int op_read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
    return static_cast<int>(tree().read(info->fh, std::span(buffer, size), static_cast<std::uint64_t>(offset)));
}

int op_write(const char*, const char* bytes, size_t size, off_t offset, struct fuse_file_info* info) {
    return static_cast<int>(tree().write(info->fh, std::span(bytes, size), static_cast<std::uint64_t>(offset)));
}

int op_truncate(const char* path, off_t size, struct fuse_file_info* info) {
    if (size < 0) return -EINVAL;
    return tree().truncate(path, static_cast<std::uint64_t>(size),
                           info != nullptr ? std::optional<std::uint64_t>(info->fh) : std::nullopt);
}

int op_flush(const char*, struct fuse_file_info* info) { return tree().flush(info->fh); }
int op_release(const char*, struct fuse_file_info* info) { return tree().release(info->fh); }
int op_mkdir(const char* path, mode_t) { return tree().mkdir(path); }
int op_remove(const char* path) { return tree().remove(path); }

int op_rename(const char* from, const char* to, unsigned int flags) {
    // Swapping two items has no request on the phone.
    if ((flags & RENAME_EXCHANGE) != 0) return -EINVAL;
    return tree().rename(from, to);
}

// Times and modes are the phone's own: setting them is accepted and changes nothing, so copying tools go on.
int op_chmod(const char*, mode_t, struct fuse_file_info*) { return 0; }
int op_chown(const char*, uid_t, gid_t, struct fuse_file_info*) { return 0; }
int op_utimens(const char*, const struct timespec[2], struct fuse_file_info*) { return 0; }

void* op_init(struct fuse_conn_info* connection, struct fuse_config* config) {
    connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    config->entry_timeout = 1;
    config->attr_timeout = 1;
    config->negative_timeout = 0;
    config->use_ino = 0;
    return fuse_get_context()->private_data;
}

const struct fuse_operations& operations() {
    static const struct fuse_operations ops = [] {
        struct fuse_operations o {};
        o.getattr = op_getattr;
        o.readdir = op_readdir;
        o.open = op_open;
        o.create = op_create;
        o.read = op_read;
        o.write = op_write;
        o.truncate = op_truncate;
        o.flush = op_flush;
        o.release = op_release;
        o.mkdir = op_mkdir;
        o.unlink = op_remove;
        o.rmdir = op_remove;
        o.rename = op_rename;
        o.chmod = op_chmod;
        o.chown = op_chown;
        o.utimens = op_utimens;
        o.init = op_init;
        return o;
    }();
    return ops;
}

// --- the phone through the node ----------------------------------------------------------------

class NodeReader final : public PhoneReader {
public:
    NodeReader(platform::runtime::Runtime& runtime, std::shared_ptr<core::node::Node> node, core::storage::PhoneRead read)
        : m_runtime(runtime), m_node(std::move(node)), m_read(std::move(read)), m_left(m_read.meta.length) {}
    ~NodeReader() override {
        // A reader given up early tells the phone to stop sending.
        if (m_left > 0) m_read.stream.recv->stop(0);
    }
    std::expected<std::size_t, RequestError> read(std::span<std::uint8_t> buffer) override {
        if (m_left == 0) return 0;
        if (buffer.size() > m_left) buffer = buffer.first(static_cast<std::size_t>(m_left));
        auto reading = read_some(*m_read.stream.recv, buffer);
        auto raced = m_runtime.block_on(platform::runtime::with_timeout(m_node->clock(), read_limit, std::move(reading)));
        if (!raced) return std::unexpected(RequestError::timed_out());
        if (!*raced) return std::unexpected(RequestError::offline());
        // The phone ended the stream before the bytes it announced: the read fails, it is not a short file.
        if (**raced == 0) return std::unexpected(RequestError::offline());
        m_left -= **raced;
        return **raced;
    }

private:
    static boost::asio::awaitable<std::expected<std::size_t, core::session::LinkError>> read_some(
        core::session::RecvHalf& recv, std::span<std::uint8_t> buffer) {
        co_return co_await recv.read_some(buffer);
    }
    platform::runtime::Runtime& m_runtime;
    std::shared_ptr<core::node::Node> m_node;
    core::storage::PhoneRead m_read;
    std::uint64_t m_left;
};

class NodeFiles final : public PhoneFiles {
public:
    NodeFiles(platform::runtime::Runtime& runtime, std::function<std::shared_ptr<core::node::Node>()> node,
              protocol::DeviceId phone)
        : m_runtime(runtime), m_node(std::move(node)), m_phone(std::move(phone)) {}

    std::expected<std::vector<StorageEntry>, RequestError> list(const std::string& path) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        return m_runtime.block_on(core::storage::phone_list(live->first, live->second, path));
    }
    std::expected<std::unique_ptr<PhoneReader>, RequestError> read(const std::string& path,
                                                                  std::uint64_t offset) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        auto started = m_runtime.block_on(core::storage::phone_read(live->first, live->second, path, offset, std::nullopt));
        if (!started) return std::unexpected(started.error());
        return std::make_unique<NodeReader>(m_runtime, live->first, std::move(*started));
    }
    std::expected<void, RequestError> upload(const std::string& path, const fs::path& local) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        auto written = m_runtime.block_on(
            core::storage::phone_write(live->first, live->second, core::storage::random_id(), path, local));
        if (!written) return std::unexpected(written.error());
        return {};
    }
    std::expected<void, RequestError> mkdir(const std::string& path) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        return m_runtime.block_on(core::storage::phone_mkdir(live->first, live->second, path));
    }
    std::expected<void, RequestError> rename(const std::string& from, const std::string& to) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        return m_runtime.block_on(core::storage::phone_rename(live->first, live->second, from, to));
    }
    std::expected<void, RequestError> remove(const std::string& path) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        // Deleting in the file manager is the user's own act: it counts as confirmed.
        return m_runtime.block_on(core::storage::phone_delete(live->first, live->second, path, true));
    }

private:
    std::expected<std::pair<std::shared_ptr<core::node::Node>, core::storage::SessionPtr>, RequestError> live_session() {
        auto node = m_node();
        if (!node) return std::unexpected(RequestError::offline());
        auto session = node->session(m_phone);
        if (!session) return std::unexpected(RequestError::offline());
        return std::pair{std::move(node), std::move(session)};
    }
    platform::runtime::Runtime& m_runtime;
    std::function<std::shared_ptr<core::node::Node>()> m_node;
    protocol::DeviceId m_phone;
};

}  // namespace

std::vector<fs::path> clear_stale_mounts(const fs::path& data_dir) {
    std::vector<fs::path> left;
    for (const auto& point : mounted_below(data_dir / "phone-storage")) {
        if (::umount2(point.c_str(), MNT_DETACH) == 0) {
            logging::log(log_target, logging::Level::Info, "took down a phone storage mount left behind",
                         {{"folder", point.string()}});
            continue;
        }
        // Without the right to unmount, the FUSE helper does it for the user who mounted.
        const std::string command = "fusermount3 -u -z '" + point.string() + "' 2>/dev/null";
        if (point.string().find('\'') == std::string::npos && std::system(command.c_str()) == 0) continue;
        logging::log(log_target, logging::Level::Warn, "can't take down a phone storage mount left behind",
                     {{"folder", point.string()}, {"error", std::strerror(errno)}});
        left.push_back(point);
    }
    return left;
}

std::shared_ptr<PhoneFiles> node_phone_files(platform::runtime::Runtime& runtime,
                                             std::function<std::shared_ptr<core::node::Node>()> node,
                                             protocol::DeviceId phone) {
    return std::make_shared<NodeFiles>(runtime, std::move(node), std::move(phone));
}

std::expected<std::unique_ptr<Mount>, std::string> Mount::start(std::shared_ptr<PhoneTree> tree, fs::path folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected("can't make the folder: " + error.message());
    std::unique_ptr<Mount> mount(new Mount());
    mount->m_tree = std::move(tree);
    mount->m_folder = std::move(folder);
    const char* argv[] = {"vellumtide-phone-storage", "-o", "fsname=vellumtide,subtype=vellumtide,default_permissions"};
    struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    mount->m_fuse = fuse_new(&args, &operations(), sizeof(struct fuse_operations), mount->m_tree.get());
    if (mount->m_fuse == nullptr) return std::unexpected(std::string("can't set up the file system"));
    if (fuse_mount(mount->m_fuse, mount->m_folder.c_str()) != 0) {
        fuse_destroy(mount->m_fuse);
        mount->m_fuse = nullptr;
        return std::unexpected(std::string("can't mount (is /dev/fuse there?)"));
    }
    mount->m_thread = std::thread([fuse = mount->m_fuse] {
        pthread_setname_np(pthread_self(), "storage-mount");
        // One request at a time: a file manager's reads come in order, and each read is a stream of its own.
        (void)fuse_loop(fuse);
    });
    return mount;
}

Mount::~Mount() {
    if (m_fuse == nullptr) return;
    fuse_exit(m_fuse);
    // Unmounting ends the kernel's connection, which wakes the loop out of its wait for the next request.
    fuse_unmount(m_fuse);
    if (m_thread.joinable()) m_thread.join();
    fuse_destroy(m_fuse);
    std::error_code ignored;
    fs::remove(m_folder, ignored);
}

Mounts::Mounts(fs::path data_dir, MakeFiles make_files)
    : m_data_dir(std::move(data_dir)), m_make_files(std::move(make_files)) {
    (void)clear_stale_mounts(m_data_dir);
}

Mounts::~Mounts() { unmount_all(); }

void Mounts::mount(const protocol::DeviceId& phone) {
    std::lock_guard lock(m_mutex);
    if (m_mounts.contains(phone)) return;
    auto tree = std::make_shared<PhoneTree>(m_make_files(phone),
                                            m_data_dir / "cache" / "phone-storage" / phone.short_form());
    auto started = Mount::start(std::move(tree), mount_folder(m_data_dir, phone));
    if (!started) {
        logging::log(log_target, logging::Level::Warn, "can't show the phone's storage", {{"error", started.error()}});
        return;
    }
    logging::log(log_target, logging::Level::Info, "phone storage mounted",
                 {{"device", phone.short_form()}, {"folder", (*started)->folder().string()}});
    m_mounts.emplace(phone, std::move(*started));
}

void Mounts::unmount(const protocol::DeviceId& phone) {
    std::unique_ptr<Mount> gone;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_mounts.find(phone);
        if (found == m_mounts.end()) return;
        gone = std::move(found->second);
        m_mounts.erase(found);
    }
    gone.reset();
    logging::log(log_target, logging::Level::Info, "phone storage unmounted", {{"device", phone.short_form()}});
}

void Mounts::unmount_all() {
    std::map<protocol::DeviceId, std::unique_ptr<Mount>> gone;
    {
        std::lock_guard lock(m_mutex);
        gone.swap(m_mounts);
    }
    gone.clear();
}

void Mounts::changed(const protocol::DeviceId& phone, const std::string& folder) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_mounts.find(phone); found != m_mounts.end()) found->second->tree().forget(folder);
}

bool Mounts::mounted(const protocol::DeviceId& phone) {
    std::lock_guard lock(m_mutex);
    return m_mounts.contains(phone);
}

}  // namespace vellumtide::desktop::phone_storage
