#include "folder_sync/engine.hpp"

#include "logging.hpp"

#include "vellumtide/crypto/blake3.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vellumtide::desktop::folder_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::folder_sync";
constexpr std::size_t chunk_bytes = 65'536;

RequestError io_error(std::string_view what) { return RequestError::io(std::string(what) + ": " + std::strerror(errno)); }

std::int64_t mtime_ms(const struct stat& status) {
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
}

void set_mtime(int fd, std::int64_t ms) {
    ms = std::max<std::int64_t>(ms, 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000}};
    (void)::futimens(fd, times);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

/// Feeds the first `length` bytes of the open file to `hasher`; false when fewer could be read.
bool hash_into(int fd, std::uint64_t length, platform::crypto::Blake3Hasher& hasher) {
    std::vector<std::uint8_t> buffer(8192);
    std::uint64_t done = 0;
    while (done < length) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        const auto n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

/// Removes the file at the end of the scope unless told to keep it.
struct PartGuard {
    fs::path path;
    int fd = -1;
    bool keep = false;
    ~PartGuard() {
        if (fd >= 0) ::close(fd);
        if (!keep) ::unlink(path.c_str());
    }
};

/// The phone folder's files to `max_depth`, sorted; the failure when the rule's own folder cannot be listed.
std::expected<std::vector<SyncEntry>, RequestError> list_phone_folder(SyncPhone& phone, const std::string& base) {
    std::vector<SyncEntry> out;
    struct Folder {
        std::string relative;
        int depth;
    };
    std::deque<Folder> queue{{"", 0}};
    while (!queue.empty()) {
        const Folder folder = std::move(queue.front());
        queue.pop_front();
        auto entries = phone.list(join_phone_path(base, folder.relative));
        if (!entries) {
            if (folder.relative.empty()) return std::unexpected(entries.error());
            continue;
        }
        for (const auto& entry : *entries) {
            if (entry.name.empty() || never_synced(entry.name) || !portable_name(entry.name)) continue;
            const std::string relative = folder.relative.empty() ? entry.name : folder.relative + "/" + entry.name;
            if (entry.is_dir) {
                if (folder.depth < max_depth) queue.push_back({relative, folder.depth + 1});
            } else {
                out.push_back({relative, entry.size, std::max<std::int64_t>(entry.modified, 0)});
            }
        }
    }
    std::ranges::sort(out, {}, &SyncEntry::path);
    // A phone that names one file twice gets one plan for it.
    const auto repeated = std::ranges::unique(out, {}, &SyncEntry::path);
    out.erase(repeated.begin(), repeated.end());
    return out;
}

/// A free name for the conflict copy: the plain one, else " 2", " 3"... before its extension.
std::optional<std::string> free_conflict_path(const fs::path& pc_folder, const std::string& wanted) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(pc_folder / wanted, ec))) return wanted;
    const auto slash = wanted.rfind('/');
    const auto close = wanted.rfind(')');
    if (close == std::string::npos || (slash != std::string::npos && close < slash)) return std::nullopt;
    for (int n = 2; n < 1000; ++n) {
        std::string candidate = wanted.substr(0, close + 1) + " " + std::to_string(n) + wanted.substr(close + 1);
        if (!fs::exists(fs::symlink_status(pc_folder / candidate, ec))) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::expected<Agreed, RequestError> download_file(SyncPhone& phone, const std::string& phone_path, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(RequestError::io(ec.message()));
    const fs::path part = part_path(target);

    // A download the phone broke off is kept with the phone's time on it: the same file still on the phone
    // goes on from there.
    std::uint64_t have = 0;
    std::optional<std::int64_t> part_time;
    struct stat kept {};
    if (::lstat(part.c_str(), &kept) == 0) {
        if (S_ISREG(kept.st_mode)) {
            have = static_cast<std::uint64_t>(kept.st_size);
            part_time = mtime_ms(kept);
        } else {
            return std::unexpected(RequestError::io("something that is not a file is in the way of the download"));
        }
    }
    auto opened = phone.read(phone_path, have);
    if (!opened) return std::unexpected(opened.error());
    bool resume = have > 0 && part_time && *part_time == opened->meta.modified && have < opened->meta.size &&
                  opened->meta.length == opened->meta.size - have;
    if (have > 0 && !resume) {
        opened->bytes.reset();
        have = 0;
        opened = phone.read(phone_path, 0);
        if (!opened) return std::unexpected(opened.error());
    }
    const auto meta = opened->meta;
    if (!resume && meta.length != meta.size) return std::unexpected(RequestError::protocol("the phone's read length differs from its size"));
    struct statvfs room {};
    if (::statvfs(target.parent_path().c_str(), &room) == 0 &&
        meta.size - have > static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize)
        return std::unexpected(RequestError::io("not enough free space for the download"));

    PartGuard guard{part};
    guard.fd = ::open(part.c_str(), resume ? (O_RDWR | O_NOFOLLOW | O_CLOEXEC) : (O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC), 0644);
    if (guard.fd < 0) return std::unexpected(io_error("can't write the download"));
    platform::crypto::Blake3Hasher hasher;
    if (resume && !hash_into(guard.fd, have, hasher)) return std::unexpected(io_error("can't read the kept download"));
    if (resume && ::lseek(guard.fd, static_cast<off_t>(have), SEEK_SET) < 0) return std::unexpected(io_error("can't seek"));

    std::uint64_t received = have;
    std::vector<std::uint8_t> chunk(chunk_bytes);
    while (true) {
        auto got = opened->bytes->read(chunk);
        if (!got) {
            // The link broke: what arrived stays for the next pass, marked with the version it belongs to.
            set_mtime(guard.fd, meta.modified);
            guard.keep = received > 0;
            return std::unexpected(got.error());
        }
        if (*got == 0) break;
        received += *got;
        if (received > meta.size) return std::unexpected(RequestError::protocol("the phone sent more than the file's size"));
        const std::span<const std::uint8_t> bytes(chunk.data(), *got);
        hasher.update(bytes);
        if (!write_all(guard.fd, bytes)) return std::unexpected(io_error("can't write the download"));
    }
    if (received != meta.size) return std::unexpected(RequestError::protocol("the phone sent less than the file's size"));
    if (::fsync(guard.fd) != 0) return std::unexpected(io_error("can't save the download"));

    // Read back what reached the disk before it replaces anything.
    platform::crypto::Blake3Hasher written;
    struct stat status {};
    if (::fstat(guard.fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != meta.size ||
        !hash_into(guard.fd, meta.size, written) || written.finalize() != hasher.finalize())
        return std::unexpected(RequestError::io("the download on disk differs from what the phone sent"));
    // The phone's time, so both sides read as equal after a restart too.
    set_mtime(guard.fd, meta.modified);
    if (auto placed = platform::files::put_in_place(part, target); !placed)
        return std::unexpected(RequestError::io("can't put the download in place: " + placed.error().error.message()));
    guard.keep = true;
    return Agreed{meta.size, std::max<std::int64_t>(meta.modified, 0)};
}

std::string_view summary_text(const SyncSummary& summary) {
    if (summary.denied > 0) return "The phone hasn't let this PC into its files yet. Allow it on the phone.";
    if (summary.synced > 0) return "Synced %1 file(s).";
    if (summary.failed > 0) return "Couldn't read the folder on the phone. Check that it's connected.";
    return "Folders are up to date.";
}

SyncSummary Engine::sync_all(const std::vector<settings::FolderSyncRule>& rules, std::int64_t unix_ms,
                             const std::string& pc_name) {
    SyncSummary summary;
    {
        // A removed rule's states are never used again, even by a new rule given the same id later.
        std::lock_guard lock(m_mutex);
        std::erase_if(m_last, [&](const auto& kept) {
            return std::ranges::none_of(rules, [&](const auto& rule) { return rule.id == kept.first; });
        });
    }
    for (const auto& rule : rules) {
        if (!rule.enabled) continue;
        const auto phone = m_phone_of(rule.phone_id);
        if (!phone) continue;
        std::error_code ec;
        fs::create_directories(rule.pc_folder, ec);
        if (ec || rule.pc_folder.empty() || !fs::path(rule.pc_folder).is_absolute()) continue;
        sync_rule(rule, *phone, date_stamp(unix_ms), pc_name, summary);
    }
    return summary;
}

void Engine::sync_rule(const settings::FolderSyncRule& rule, SyncPhone& phone, const std::string& date8,
                       const std::string& pc_name, SyncSummary& summary) {
    auto listed = list_phone_folder(phone, rule.phone_folder);
    if (!listed) {
        if (listed.error().kind() == RequestError::Kind::Denied) {
            ++summary.denied;
        } else {
            logging::log(log_target, logging::Level::Debug, "can't list the phone folder",
                         {{"rule", rule.id}, {"err", listed.error().message()}});
            ++summary.failed;
        }
        return;
    }
    const fs::path pc_folder = rule.pc_folder;
    const PcListing pc = list_pc_folder(pc_folder);
    LastSynced last;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_last.find(rule.id); found != m_last.end()) last = found->second;
    }
    const auto actions = plan(rule.mode, *listed, pc, last, date8, pc_name);
    LastSynced working = last;
    record_equal(*listed, pc.files, working);

    const auto download = [&](const std::string& path) {
        auto done = download_file(phone, join_phone_path(rule.phone_folder, path), pc_folder / path);
        if (!done) {
            logging::log(log_target, logging::Level::Debug, "can't fetch a file from the phone",
                         {{"rule", rule.id}, {"path", path}, {"err", done.error().message()}});
            return;
        }
        working[path] = *done;
        ++summary.synced;
    };
    for (const auto& action : actions) {
        switch (action.kind) {
        case SyncAction::Kind::Download: download(action.path); break;
        case SyncAction::Kind::Upload: {
            if (const auto slash = action.path.rfind('/'); slash != std::string::npos)
                (void)phone.mkdir(join_phone_path(rule.phone_folder, action.path.substr(0, slash)));
            auto done = phone.upload(join_phone_path(rule.phone_folder, action.path), pc_folder / action.path);
            if (!done) {
                logging::log(log_target, logging::Level::Debug, "can't send a file to the phone",
                             {{"rule", rule.id}, {"path", action.path}, {"err", done.error().message()}});
                break;
            }
            working[action.path] = {done->size, std::max<std::int64_t>(done->modified, 0)};
            ++summary.synced;
            break;
        }
        case SyncAction::Kind::Conflict: {
            // The PC's version keeps a name of its own; an earlier copy of that name is never written over.
            const auto copy = free_conflict_path(pc_folder, action.conflict_path);
            if (!copy) break;
            std::error_code ec;
            fs::create_directories((pc_folder / *copy).parent_path(), ec);
            if (ec || ::rename((pc_folder / action.path).c_str(), (pc_folder / *copy).c_str()) != 0) {
                logging::log(log_target, logging::Level::Debug, "can't keep the PC's version of a conflict",
                             {{"rule", rule.id}, {"path", action.path}});
                break;
            }
            logging::log(log_target, logging::Level::Info, "both sides changed a file: the PC's version is kept apart",
                         {{"rule", rule.id}, {"path", action.path}, {"copy", *copy}});
            download(action.path);
            break;
        }
        }
    }
    std::lock_guard lock(m_mutex);
    m_last[rule.id] = std::move(working);
}

LastSynced Engine::remembered(const std::string& rule_id) {
    std::lock_guard lock(m_mutex);
    const auto found = m_last.find(rule_id);
    return found == m_last.end() ? LastSynced{} : found->second;
}

}  // namespace vellumtide::desktop::folder_sync
