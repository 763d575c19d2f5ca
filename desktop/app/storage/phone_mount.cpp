#define FUSE_USE_VERSION 31

#include "storage/phone_mount.hpp"

#include "base/logging.hpp"

#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/storage/client.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/files/mount_table.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumtide::desktop::phone_storage {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::storage";
/// A phone that sends nothing for this long fails the read: a read never hangs on a phone that went.
constexpr auto read_limit = 30s;

PhoneTree& tree() { return *static_cast<PhoneTree*>(fuse_get_context()->private_data); }

int op_getattr(const char* path, struct stat* out, struct fuse_file_info*) { return tree().getattr(path, *out); }

// A read folder holds the listing it took at its start (none before), so its later turns go on in the same one.
int op_opendir(const char*, struct fuse_file_info* info) {
    info->fh = reinterpret_cast<std::uint64_t>(new PhoneTree::FolderSnapshot());
    return 0;
}

int op_releasedir(const char*, struct fuse_file_info* info) {
    delete reinterpret_cast<PhoneTree::FolderSnapshot*>(info->fh);
    return 0;
}

int op_readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info* info,
               enum fuse_readdir_flags) {
    // Handed out a reply at a time, each entry with the place of the next ("." 1, ".." 2, then the folder's from
    // 3): the library keeps no copy of a whole big folder, only the reply it fills.
    constexpr auto none = static_cast<fuse_fill_dir_flags>(0);
    if (offset < 0) return -EINVAL;
    PhoneTree::FolderSnapshot unopened;
    auto& snapshot = info->fh != 0 ? *reinterpret_cast<PhoneTree::FolderSnapshot*>(info->fh) : unopened;
    if (offset == 0) snapshot.reset();
    if (offset < 1 && filler(buffer, ".", nullptr, 1, none) != 0) return 0;
    if (offset < 2 && filler(buffer, "..", nullptr, 2, none) != 0) return 0;
    auto place = static_cast<std::size_t>(std::max<off_t>(offset, 2)) + 1;
    return tree().readdir(path, place - 3, snapshot, [&](const std::string& name, const struct stat& attributes) {
        return filler(buffer, name.c_str(), &attributes, static_cast<off_t>(place++), none) == 0;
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
int op_unlink(const char* path) { return tree().unlink(path); }
int op_rmdir(const char* path) { return tree().rmdir(path); }

int op_rename(const char* from, const char* to, unsigned int flags) {
    // Swapping two items has no request on the phone.
    if ((flags & RENAME_EXCHANGE) != 0) return -EINVAL;
    return tree().rename(from, to, (flags & RENAME_NOREPLACE) == 0);
}

// Times and modes are the phone's own: setting them is accepted and changes nothing, so copying tools go on.
int op_chmod(const char*, mode_t, struct fuse_file_info*) { return 0; }
int op_chown(const char*, uid_t, gid_t, struct fuse_file_info*) { return 0; }
int op_utimens(const char*, const struct timespec[2], struct fuse_file_info*) { return 0; }

void* op_init(struct fuse_conn_info* connection, struct fuse_config* config) {
    connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    // The library keeps a record of its own, with the name, of every item the kernel knows, until the kernel
    // forgets it; the kernel keeps the names it was handed for as long as it has room. Entries of a listing
    // are not handed over with their attributes (`ls -l` looks each one up, answered from the kept listing),
    // and a name whose time is up is forgotten as soon as nothing uses it: what the library holds is what the
    // programs in the folder use, not every name ever listed.
    connection->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
    config->entry_timeout = 0;
    config->attr_timeout = 1;
    config->negative_timeout = 0;
    config->use_ino = 0;
    return fuse_get_context()->private_data;
}

const struct fuse_operations& operations() {
    static const struct fuse_operations ops = [] {
        struct fuse_operations o {};
        o.getattr = op_getattr;
        o.opendir = op_opendir;
        o.readdir = op_readdir;
        o.releasedir = op_releasedir;
        o.open = op_open;
        o.create = op_create;
        o.read = op_read;
        o.write = op_write;
        o.truncate = op_truncate;
        o.flush = op_flush;
        o.release = op_release;
        o.mkdir = op_mkdir;
        o.unlink = op_unlink;
        o.rmdir = op_rmdir;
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

/// `task` on the runtime, unless the program stops first: what waits on the phone then fails as if it were gone.
template <typename T>
std::expected<T, RequestError> until_stopped(platform::runtime::Runtime& runtime,
                                             const platform::runtime::CancellationToken& stop,
                                             boost::asio::awaitable<std::expected<T, RequestError>> task) {
    if (stop.is_cancelled()) return std::unexpected(RequestError::offline());
    auto raced = runtime.block_on(platform::runtime::with_cancellation(stop, std::move(task)));
    if (!raced) return std::unexpected(RequestError::offline());
    return std::move(*raced);
}

class NodeReader final : public PhoneReader {
public:
    NodeReader(platform::runtime::Runtime& runtime, platform::runtime::Clock& clock,
               platform::runtime::CancellationToken stop, std::shared_ptr<const core::storage::Client> client,
               core::storage::PhoneRead read)
        : m_runtime(runtime), m_clock(clock), m_stop(std::move(stop)), m_client(std::move(client)),
          m_read(std::move(read)), m_left(m_read.meta.length) {}
    ~NodeReader() override {
        // A reader given up early tells the phone to stop sending.
        if (m_left > 0) m_read.stream.recv->stop(0);
    }
    std::expected<std::size_t, RequestError> read(std::span<std::uint8_t> buffer) override {
        if (m_pos == m_have) {
            if (m_left == 0) return 0;
            const auto filled = refill(buffer.size());
            if (!filled) return std::unexpected(filled.error());
        }
        const std::size_t n = std::min(buffer.size(), m_have - m_pos);
        std::memcpy(buffer.data(), m_ahead.data() + m_pos, n);
        m_pos += n;
        return n;
    }

private:
    /// Most a refill takes in at once: a file read in order crosses to the runtime once per this many bytes,
    /// not once per request of the kernel.
    static constexpr std::size_t ahead_most = 1024 * 1024;
    /// A refill quicker than this lets the next one take twice as much; a slower one halves it, so a slow
    /// phone's bytes never wait long for a big buffer to fill.
    static constexpr auto quick_fill = std::chrono::milliseconds(20);

    std::expected<void, RequestError> refill(std::size_t asked) {
        asked = std::max<std::size_t>(asked, 1);
        const std::size_t target = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::clamp(m_target, asked, std::max(asked, ahead_most)), m_left));
        if (m_ahead.size() < target) m_ahead.resize(target);
        const auto started = std::chrono::steady_clock::now();
        // One wait on the runtime fills the whole buffer: the stream's pieces are small, and a wait per piece
        // costs more than the copy.
        auto reading = read_full(*m_read.stream.recv, std::span(m_ahead).first(target));
        if (m_stop.is_cancelled()) return std::unexpected(RequestError::offline());
        auto stopping = m_runtime.block_on(platform::runtime::with_cancellation(
            m_stop, platform::runtime::with_timeout(m_clock, read_limit, std::move(reading))));
        if (!stopping) return std::unexpected(RequestError::offline());
        auto& raced = *stopping;
        if (!raced) return std::unexpected(RequestError::timed_out());
        if (!*raced) return std::unexpected(RequestError::offline());
        // The phone ended the stream before the bytes it announced: the read fails, it is not a short file.
        if (**raced == 0) return std::unexpected(RequestError::offline());
        m_left -= **raced;
        m_have = **raced;
        m_pos = 0;
        m_target = std::chrono::steady_clock::now() - started < quick_fill ? std::min(target * 2, ahead_most)
                                                                            : std::max(target / 2, asked);
        return {};
    }

    /// Pieces until the buffer is full or the stream ends; what came before a broken link is given first.
    static boost::asio::awaitable<std::expected<std::size_t, core::session::LinkError>> read_full(
        core::session::RecvHalf& recv, std::span<std::uint8_t> buffer) {
        std::size_t done = 0;
        while (done < buffer.size()) {
            auto got = co_await recv.read_some(buffer.subspan(done));
            if (!got) {
                if (done > 0) co_return done;
                co_return std::unexpected(std::move(got.error()));
            }
            if (*got == 0) break;
            done += *got;
        }
        co_return done;
    }
    platform::runtime::Runtime& m_runtime;
    platform::runtime::Clock& m_clock;
    platform::runtime::CancellationToken m_stop;
    std::shared_ptr<const core::storage::Client> m_client;  // keeps the node the stream comes through
    core::storage::PhoneRead m_read;
    /// Bytes the phone has still to send.
    std::uint64_t m_left;
    /// What came and was not handed on yet: m_ahead[m_pos, m_have).
    std::vector<std::uint8_t> m_ahead;
    std::size_t m_have = 0;
    std::size_t m_pos = 0;
    std::size_t m_target = 0;
};

class NodeFiles final : public PhoneFiles {
public:
    NodeFiles(platform::runtime::Runtime& runtime, platform::runtime::Clock& clock,
              std::function<std::shared_ptr<const core::storage::Client>()> client, protocol::DeviceId phone,
              std::function<void(const RequestError&)> failed)
        : m_runtime(runtime), m_clock(clock), m_client(std::move(client)), m_phone(std::move(phone)),
          m_failed(std::move(failed)) {}

    std::expected<PhoneListing, RequestError> list(const std::string& path) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        auto listed = until_stopped(m_runtime, m_stop, live->first->listing(live->second, path));
        if (!listed && m_failed) m_failed(listed.error());
        return listed;
    }
    std::expected<std::unique_ptr<PhoneReader>, RequestError> read(const std::string& path,
                                                                  std::uint64_t offset) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        auto started = until_stopped(m_runtime, m_stop, live->first->read(live->second, path, offset, std::nullopt));
        if (!started) {
            if (m_failed) m_failed(started.error());
            return std::unexpected(started.error());
        }
        return std::make_unique<NodeReader>(m_runtime, m_clock, m_stop, live->first, std::move(*started));
    }
    std::expected<void, RequestError> upload(const std::string& path, const fs::path& local) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        auto written = until_stopped(m_runtime, m_stop,
                                     live->first->write(live->second, core::storage::random_id(), path, local));
        if (!written) return std::unexpected(written.error());
        return {};
    }
    std::expected<void, RequestError> mkdir(const std::string& path) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        return until_stopped(m_runtime, m_stop, live->first->mkdir(live->second, path));
    }
    std::expected<void, RequestError> rename(const std::string& from, const std::string& to) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        return until_stopped(m_runtime, m_stop, live->first->rename(live->second, from, to));
    }
    std::expected<void, RequestError> remove(const std::string& path) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        // Deleting in the file manager is the user's own act: it counts as confirmed.
        return until_stopped(m_runtime, m_stop, live->first->remove(live->second, path, true));
    }
    void stop() override { m_stop.cancel(); }

private:
    std::expected<std::pair<std::shared_ptr<const core::storage::Client>, core::storage::SessionPtr>, RequestError>
    live_session() {
        auto client = m_client();
        if (!client) return std::unexpected(RequestError::offline());
        auto session = client->live_session(m_phone);
        if (!session) return std::unexpected(RequestError::offline());
        return std::pair{std::move(client), std::move(session)};
    }
    platform::runtime::Runtime& m_runtime;
    platform::runtime::Clock& m_clock;
    std::function<std::shared_ptr<const core::storage::Client>()> m_client;
    protocol::DeviceId m_phone;
    std::function<void(const RequestError&)> m_failed;
    /// Cancelled as the program quits.
    platform::runtime::CancellationToken m_stop;
};

bool run_fusermount_detach(const fs::path& point) {
    const char* argv[] = {"fusermount3", "-u", "-z", point.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, "fusermount3", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Whether the folder holds anything (an unreadable one counts as holding something: it is left alone).
bool holds_anything(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator items(folder, error);
    if (error) return error != std::errc::no_such_file_or_directory;
    return items != fs::directory_iterator();
}

/// Removes `folder`'s empty folders below it; the files and links kept, which were put there while nothing was
/// mounted and so never reached the phone. Links are kept as files, never followed.
std::size_t prune_empty(const fs::path& folder) {
    std::size_t kept = 0;
    std::error_code error;
    std::vector<fs::path> dirs;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) dirs.push_back(it->path());
        else ++kept;
    }
    if (error) return kept + 1;
    for (const auto& dir : dirs) {
        // A mount found in there is not walked: it is counted and left.
        if (platform::files::is_mount_point(dir)) {
            ++kept;
            continue;
        }
        const auto below = prune_empty(dir);
        if (below == 0) fs::remove(dir, error);
        kept += below;
    }
    return kept;
}

}  // namespace

std::size_t tidy_old_folder(const fs::path& folder) {
    std::error_code error;
    if (platform::files::is_mount_point(folder)) return 0;
    const auto kept = fs::exists(folder, error) ? prune_empty(folder) : 0;
    if (kept == 0) {
        fs::remove(folder, error);
    } else {
        logging::log(log_target, logging::Level::Info, "kept files that never reached the phone in its old folder",
                     {{"kept", std::to_string(kept)}, {"folder", folder.string()}});
    }
    // The folder of all phones' folders goes with the last of them.
    fs::remove(folder.parent_path(), error);
    return kept;
}

std::vector<fs::path> clear_stale_mounts(const fs::path& data_dir) {
    std::vector<fs::path> left;
    const fs::path base = data_dir / "phone-storage";
    for (const auto& point : platform::files::mounts_below(base)) {
        // What the user mounted at the folder itself is not ours.
        if (point == base.lexically_normal()) continue;
        if (::umount2(point.c_str(), MNT_DETACH) == 0) {
            logging::log(log_target, logging::Level::Info, "took down a phone storage mount left behind",
                         {{"folder", point.string()}});
            continue;
        }
        const int error = errno;
        // Without the right to unmount, the FUSE helper does it for the user who mounted. The folder goes to it
        // as an argument of its own, never through a shell.
        if (run_fusermount_detach(point)) {
            logging::log(log_target, logging::Level::Info, "took down a phone storage mount left behind",
                         {{"folder", point.string()}});
            continue;
        }
        logging::log(log_target, logging::Level::Warn, "can't take down a phone storage mount left behind",
                     {{"folder", point.string()}, {"error", std::strerror(error)}});
        left.push_back(point);
    }
    return left;
}

std::shared_ptr<PhoneFiles> node_phone_files(platform::runtime::Runtime& runtime,
                                             std::function<std::shared_ptr<const core::storage::Client>()> client,
                                             protocol::DeviceId phone,
                                             std::function<void(const RequestError&)> failed,
                                             platform::runtime::Clock* clock) {
    return std::make_shared<NodeFiles>(runtime, clock != nullptr ? *clock : platform::runtime::steady_clock(),
                                       std::move(client), std::move(phone), std::move(failed));
}

std::expected<std::unique_ptr<Mount>, MountError> Mount::start(std::shared_ptr<PhoneTree> tree, fs::path folder) {
    using Kind = MountError::Kind;
    if (const auto error = platform::files::make_private_folder(folder)) {
        return std::unexpected(MountError{Kind::Folder, "can't make the folder: " + error.message()});
    }
    std::unique_ptr<Mount> mount(new Mount());
    mount->m_tree = std::move(tree);
    mount->m_folder = std::move(folder);
    const char* argv[] = {"vellumtide-phone-storage", "-o", "fsname=vellumtide,subtype=vellumtide,default_permissions"};
    struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    mount->m_fuse = fuse_new(&args, &operations(), sizeof(struct fuse_operations), mount->m_tree.get());
    // The arguments' parse leaves copies of its own behind.
    fuse_opt_free_args(&args);
    if (mount->m_fuse == nullptr) return std::unexpected(MountError{Kind::Setup, "can't set up the file system"});
    if (fuse_mount(mount->m_fuse, mount->m_folder.c_str()) != 0) {
        fuse_destroy(mount->m_fuse);
        mount->m_fuse = nullptr;
        return std::unexpected(MountError{Kind::Mount, "can't mount (is /dev/fuse there?)"});
    }
    mount->m_thread = std::thread([fuse = mount->m_fuse] {
        pthread_setname_np(pthread_self(), "storage-mount");
        // Requests are served side by side (up to the loop's ten threads): a listing never waits behind an
        // upload or a slow phone's read.
        (void)fuse_loop_mt(fuse, 0);
    });
    // A handle on the mount's own top, to wake the loop when it is taken down (see below).
    mount->m_top = platform::files::UniqueFd(::open(mount->m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return mount;
}

Mount::~Mount() {
    if (m_fuse == nullptr) return;
    fuse_exit(m_fuse);
    // The loop notices it should end only when a request comes. A program holding a folder of the mount (a
    // shell that cd'd into it) keeps the kernel's side alive, so nothing else would come: a request of our own
    // wakes it. It is asked from a thread of its own, since the loop may end before it reads it; the request
    // then fails once the device is closed below.
    std::thread waker;
    if (m_top) {
        waker = std::thread([top = m_top.get()] {
            struct statvfs ignored {};
            (void)::fstatvfs(top, &ignored);
        });
    }
    if (m_thread.joinable()) m_thread.join();
    // Detaches the mount even while it is in use (lazily, as `fusermount3 -uz` does) and closes the device, which
    // fails whatever the kernel still asks of it.
    fuse_unmount(m_fuse);
    if (waker.joinable()) waker.join();
    // Closed before the loop's memory goes, once the waker is done with it.
    m_top.close();
    fuse_destroy(m_fuse);
    std::error_code ignored;
    fs::remove(m_folder, ignored);
}

Mounts::Mounts(fs::path data_dir, MakeFiles make_files, Cut cut, NotSent not_sent)
    : m_data_dir(std::move(data_dir)), m_make_files(std::move(make_files)), m_cut(std::move(cut)),
      m_not_sent(std::move(not_sent)) {
    (void)clear_stale_mounts(m_data_dir);
}

Mounts::~Mounts() { unmount_all(); }

bool Mounts::mount(const protocol::DeviceId& phone, const std::string& folder_name) {
    const auto wanted = mount_folder(m_data_dir, folder_name);
    std::unique_ptr<Mount> moved;
    std::lock_guard lock(m_mutex);
    if (auto found = m_mounts.find(phone); found != m_mounts.end()) {
        if (found->second->folder() == wanted) return true;
        moved = std::move(found->second);
        m_mounts.erase(found);
        const auto old_folder = moved->folder();
        moved.reset();
        (void)tidy_old_folder(old_folder);
    }
    // Two phones never share a folder: the names are told apart before they get here, and one taken all the
    // same is left to its phone.
    for (const auto& [other, mount] : m_mounts) {
        if (mount->folder() == wanted) {
            logging::log(log_target, logging::Level::Warn, "can't show the phone's storage",
                         {{"device", phone.short_form()}, {"error", std::string("its folder is another phone's")}});
            return true;
        }
    }
    // Mounting would hide what was put in the folder while nothing was mounted there: it stays in sight.
    if (!platform::files::is_mount_point(wanted) && holds_anything(wanted)) {
        if (m_blocked.insert(wanted).second) {
            logging::log(log_target, logging::Level::Warn, "can't show the phone's storage",
                         {{"device", phone.short_form()},
                          {"error", std::string("its folder holds files of this PC that never reached the phone")},
                          {"folder", wanted.string()}});
        }
        return false;
    }
    m_blocked.erase(wanted);
    PhoneTree::Cut cut;
    if (m_cut) cut = [notify = m_cut, phone](const std::string& folder, std::size_t shown) { notify(phone, folder, shown); };
    PhoneTree::NotSent not_sent;
    if (m_not_sent) {
        not_sent = [notify = m_not_sent, phone](const std::string& path, const std::string& kept, const RequestError& why) {
            notify(phone, path, kept, why);
        };
    }
    auto tree = std::make_shared<PhoneTree>(m_make_files(phone),
                                            m_data_dir / "cache" / "phone-storage" / phone.short_form(),
                                            m_data_dir / "phone-storage-kept" / phone.short_form(), std::move(cut),
                                            std::move(not_sent));
    if (m_stopped) tree->stop();
    auto started = Mount::start(std::move(tree), wanted);
    if (!started) {
        logging::log(log_target, logging::Level::Warn, "can't show the phone's storage",
                     {{"error", started.error().message}});
        return true;
    }
    logging::log(log_target, logging::Level::Info, "phone storage mounted",
                 {{"device", phone.short_form()}, {"folder", (*started)->folder().string()}});
    m_mounts.emplace(phone, std::move(*started));
    return true;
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
    const auto folder = gone->folder();
    gone.reset();
    logging::log(log_target, logging::Level::Info, "phone storage unmounted", {{"device", phone.short_form()}});
    (void)tidy_old_folder(folder);
}

void Mounts::unmount_all() {
    std::map<protocol::DeviceId, std::unique_ptr<Mount>> gone;
    {
        std::lock_guard lock(m_mutex);
        gone.swap(m_mounts);
    }
    gone.clear();
    std::error_code ignored;
    fs::remove(m_data_dir / "phone-storage", ignored);
}

void Mounts::stop_requests() {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    for (const auto& [phone, mount] : m_mounts) mount->tree().stop();
}

std::size_t Mounts::send_not_sent(const protocol::DeviceId& phone) {
    std::shared_ptr<PhoneTree> tree;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_mounts.find(phone); found != m_mounts.end()) tree = found->second->shared_tree();
    }
    return tree ? tree->send_not_sent() : 0;
}

void Mounts::changed(const protocol::DeviceId& phone, const std::string& folder) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_mounts.find(phone); found != m_mounts.end()) found->second->tree().forget(folder);
}

bool Mounts::mounted(const protocol::DeviceId& phone) {
    std::lock_guard lock(m_mutex);
    return m_mounts.contains(phone);
}

std::vector<protocol::DeviceId> Mounts::phones() {
    std::lock_guard lock(m_mutex);
    std::vector<protocol::DeviceId> out;
    for (const auto& [phone, mount] : m_mounts) out.push_back(phone);
    return out;
}

std::optional<fs::path> Mounts::folder(const protocol::DeviceId& phone) {
    std::lock_guard lock(m_mutex);
    const auto found = m_mounts.find(phone);
    if (found == m_mounts.end()) return std::nullopt;
    return found->second->folder();
}

}  // namespace vellumtide::desktop::phone_storage
