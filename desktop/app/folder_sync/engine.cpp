/*
 * Brings the PC folder and the phone folder of each enabled rule into step. `sync_all` first drops
 * what it remembers of rules that are gone, then `sync_rule` lists both sides, plans against the
 * states both last agreed on, and carries out the downloads, uploads and conflicts one after
 * another. Each finished transfer is settled at once, in memory and in the store when there is
 * one, so a pass that breaks off keeps what it achieved. Changes the pass itself makes on the PC
 * are noted, and `made_here` later tells them from the user's.
 */
#include "folder_sync/engine.hpp"

#include "folder_sync/beneath.hpp"
#include "base/logging.hpp"

#include "vellumtide/core/store/store.hpp"
#include "vellumtide/crypto/blake3.hpp"
#include "vellumtide/files/no_replace.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vellumtide::desktop::folder_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::folder_sync";
// The most one read from the phone can bring, so a download's memory use does not grow with the
// file.
constexpr std::size_t chunk_bytes = 65'536;

RequestError io_error(std::string_view what, int error) {
    return RequestError::io(std::string(what) + ": " + std::strerror(error));
}
// Reads errno at the call, so it has to come right after the system call that failed.
RequestError io_error(std::string_view what) { return io_error(what, errno); }

// Leaves the access time alone and sets the modification time: 1500 ms becomes 1 s and 500'000'000
// ns. Negative times become 0, as they do in `entry_of`, so a time written here reads back as the
// same number of milliseconds.
void set_mtime(int fd, std::int64_t ms) {
    ms = std::max<std::int64_t>(ms, 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000}};
    (void)::futimens(fd, times);
}

// One `write` may take less than it was given, so the rest is offered again until nothing is left.
// A result of 0 counts as a failure, which keeps the loop from spinning.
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
        // Reads at an explicit offset and so leaves the descriptor's own position untouched.
        // `download_file` relies on this: it can hash the file from the start while writing goes
        // on at the end.
        const auto n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

/// Removes the file of that name in the folder at the end of the scope unless told to keep it.
struct PartGuard {
    int folder = -1;  // borrowed
    std::string name;
    UniqueFd file{};
    // Set once the file has been renamed into place, or when a broken download is worth resuming.
    bool keep = false;
    ~PartGuard() {
        file.close();
        if (!keep) ::unlinkat(folder, name.c_str(), 0);
    }
};

/// The folder that holds `relative` below the rule's folder, reached without following a link.
std::expected<UniqueFd, RequestError> parent_of(const fs::path& folder, std::string_view relative, bool make) {
    // The root's descriptor closes on return; the parent's stays valid without it.
    auto root = open_rule_folder(folder);
    if (!root) return std::unexpected(RequestError::io("can't open the synced folder: " + root.error().message()));
    auto parent = open_beneath(root->get(), split_path(relative).folder, make);
    if (!parent) {
        // `open_beneath` reports a link as ELOOP, which is this condition; it gets a message of
        // its own because the user can remove the link.
        if (parent.error() == std::errc::too_many_symbolic_link_levels)
            return std::unexpected(RequestError::io("a link is in the way, and links are not followed"));
        return std::unexpected(RequestError::io("can't open the folder: " + parent.error().message()));
    }
    return std::move(*parent);
}

/// Whether `name` in `folder` is still what the plan saw: the same regular file unchanged, or still nothing.
bool still_as_seen(int folder, std::string_view name, const std::optional<SyncEntry>& seen) {
    struct stat status {};
    // A name that is absent matches a plan that saw nothing there. An error other than ENOENT
    // proves neither, so it counts as changed, and so does a link or a folder now under that name.
    if (::fstatat(folder, std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT && !seen;
    return seen && S_ISREG(status.st_mode) && entry_of(seen->path, status) == *seen;
}

/// Renames within `folder` unless `to` exists: 0, or the error (EEXIST when taken).
int rename_new(int folder, const std::string& from, const std::string& to) {
    // The check and the rename are one step, so a file that appears in between is not replaced.
    const auto moved = platform::files::rename_no_replace(folder, from, folder, to);
    return moved ? 0 : moved.error().value();
}

/// Moves `from` in `folder` to a free name for a conflict copy: the wanted one, else " 2", " 3"... after its
/// closing bracket; never over another file. The name it took.
std::expected<std::string, int> move_aside(int folder, const std::string& from, std::string_view wanted) {
    // The number goes in after the last ")": "a (b).txt" is followed by "a (b) 2.txt", then "a (b)
    // 3.txt", up to 999. A wanted name without a bracket has no place for a number, so it gets a
    // single try.
    const auto close = wanted.rfind(')');
    for (int n = 1; n < 1000; ++n) {
        if (n > 1 && close == std::string_view::npos) break;
        const std::string name = n == 1 ? std::string(wanted)
                                        : std::string(wanted.substr(0, close + 1)) + " " + std::to_string(n) +
                                              std::string(wanted.substr(close + 1));
        // Renaming is itself the test for a free name; looking first would leave a gap in which
        // another program could take it.
        const int failed = rename_new(folder, from, name);
        if (failed == 0) {
            (void)::fsync(folder);
            return name;
        }
        // Another name can help when this one is taken; other errors would come back for every
        // name, so they end the search.
        if (failed != EEXIST) return std::unexpected(failed);
    }
    return std::unexpected(EEXIST);
}

// The path of `name` in the folder that holds `relative`: "a/b.txt" and "c.txt" give "a/c.txt",
// while "b.txt" and "c.txt" give plain "c.txt".
std::string beside(std::string_view relative, std::string_view name) {
    const auto folder = split_path(relative).folder;
    return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

/// A PC file as it is now with the BLAKE3 of its content, opened without following a link.
struct HashedFile {
    SyncEntry state;
    platform::crypto::Blake3Digest digest;
    /// The file read, still open: an upload sends this, not whatever the path names by then.
    UniqueFd file;
};

std::expected<HashedFile, RequestError> hash_pc_file(const fs::path& folder, const std::string& relative) {
    auto parent = parent_of(folder, relative, false);
    if (!parent) return std::unexpected(parent.error());
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the type check
    // below then turns the pipe away.
    UniqueFd fd(::openat(parent->get(), std::string(split_path(relative).name).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // The status comes from the open descriptor and not from the path, so size, time and digest
    // describe one and the same file even when the name is given to another meanwhile.
    if (!fd || ::fstat(fd.get(), &status) != 0) return std::unexpected(io_error("can't read the file"));
    if (!S_ISREG(status.st_mode)) return std::unexpected(RequestError::io("not a regular file"));
    platform::crypto::Blake3Hasher hasher;
    if (!hash_into(fd.get(), static_cast<std::uint64_t>(status.st_size), hasher))
        return std::unexpected(io_error("can't read the file"));
    return HashedFile{entry_of(relative, status), hasher.finalize(), std::move(fd)};
}

/// The phone side of a rule: its files to `max_depth`, sorted, and the sub-folders that could not be listed.
struct PhoneListing {
    std::vector<SyncEntry> files;
    std::set<std::string> unlisted;
};

/// The failure when the rule's own folder cannot be listed.
std::expected<PhoneListing, RequestError> list_phone_folder(SyncPhone& phone, const std::string& base) {
    PhoneListing out;
    struct Folder {
        std::string relative;
        int depth;
    };
    // Folders wait in a queue and are listed level by level, the rule's own folder first as "" at
    // depth 0.
    std::deque<Folder> queue{{"", 0}};
    while (!queue.empty()) {
        const Folder folder = std::move(queue.front());
        queue.pop_front();
        auto entries = phone.list(join_phone_path(base, folder.relative));
        if (!entries) {
            // Without the rule's own folder there is nothing to compare, so the whole listing
            // fails. A sub-folder that fails is noted in `unlisted`, so that its files are not
            // mistaken for deleted ones.
            if (folder.relative.empty()) return std::unexpected(entries.error());
            out.unlisted.insert(folder.relative);
            continue;
        }
        for (const auto& entry : *entries) {
            if (entry.name.empty() || never_synced(entry.name) || !portable_name(entry.name)) continue;
            const std::string relative = folder.relative.empty() ? entry.name : folder.relative + "/" + entry.name;
            if (entry.is_dir) {
                // A folder at `max_depth` is still listed for its files, but its sub-folders are
                // not entered.
                if (folder.depth < max_depth) queue.push_back({relative, folder.depth + 1});
            } else {
                out.files.push_back({relative, entry.size, std::max<std::int64_t>(entry.modified, 0)});
            }
        }
    }
    // Sorting has to come first, as `unique` finds equal paths only when they are neighbours.
    std::ranges::sort(out.files, {}, &SyncEntry::path);
    // A phone that names one file twice gets one plan for it.
    const auto repeated = std::ranges::unique(out.files, {}, &SyncEntry::path);
    out.files.erase(repeated.begin(), repeated.end());
    return out;
}

/// What both sides agreed on belongs to a rule's phone and folders as well as its id: a rule given the id of a
/// removed one, or pointed at other folders, starts afresh.
std::string rule_key(const settings::FolderSyncRule& rule) {
    // The rule's mode and its on/off switch are not part of the key, so changing either keeps the
    // memory; another phone or folder gives a new key, and `sync_all` drops the old one.
    return rule.id + '\n' + rule.phone_id + '\n' + rule.phone_folder + '\n' + rule.pc_folder;
}

std::vector<std::string> rule_keys(const std::vector<settings::FolderSyncRule>& rules) {
    std::vector<std::string> keys;
    keys.reserve(rules.size());
    for (const auto& rule : rules) keys.push_back(rule_key(rule));
    return keys;
}

void warn_store(std::string_view what, const RequestError& error) {
    logging::log(log_target, logging::Level::Warn, what, {{"err", error.message()}});
}

}  // namespace

// Streams the phone's file into a part file beside the target, checks it, and renames it to its
// final name as the last step, so the real name does not show a half-written file. `kept_apart` is
// set in the result when the PC's file had changed and the download took the conflict name
// instead.
std::expected<Downloaded, RequestError> download_file(SyncPhone& phone, const std::string& phone_path,
                                                      const DownloadTarget& target) {
    auto parent = parent_of(target.folder, target.relative, true);
    if (!parent) return std::unexpected(parent.error());
    // Borrowed from `parent`, which is declared before the guard and therefore outlives it: the
    // guard still needs this descriptor when it removes the part file.
    const int folder = parent->get();
    const std::string name(split_path(target.relative).name);
    const std::string part = part_path(name).string();

    // A download the phone broke off is kept with the phone's time on it: the same file still on the phone
    // goes on from there.
    std::uint64_t have = 0;
    std::optional<std::int64_t> part_time;
    struct stat kept {};
    if (::fstatat(folder, part.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(kept.st_mode))
            return std::unexpected(RequestError::io("something that is not a file is in the way of the download"));
        have = static_cast<std::uint64_t>(kept.st_size);
        part_time = entry_of(part, kept).modified_ms;
    }
    // Asks for the bytes from `have` on; whether they really continue the kept part is known once
    // the phone's size and time are in.
    auto opened = phone.read(phone_path, have);
    if (!opened) return std::unexpected(opened.error());
    // With 300 bytes kept of a 1000-byte file, the phone must report the part's own time and a
    // length of 700. The test of `have` against the size comes before the subtraction, which could
    // wrap around otherwise. A part already as long as the file is fetched afresh.
    bool resume = have > 0 && part_time && *part_time == opened->meta.modified && have < opened->meta.size &&
                  opened->meta.length == opened->meta.size - have;
    // The kept part belongs to another version or cannot be continued, so the first stream is let
    // go and the file is read again from its start.
    if (have > 0 && !resume) {
        opened->bytes.reset();
        have = 0;
        opened = phone.read(phone_path, 0);
        if (!opened) return std::unexpected(opened.error());
    }
    // Taken after a possible second read, so that the checks below go by the answer whose bytes
    // are used.
    const auto meta = opened->meta;
    if (!resume && meta.length != meta.size) return std::unexpected(RequestError::protocol("the phone's read length differs from its size"));
    struct statvfs room {};
    // Counts the bytes still to come, so resuming at 300 of 1000 needs room for 700. When the file
    // system gives no answer the download goes ahead, and a full disk shows up as a failed write.
    if (::fstatvfs(folder, &room) == 0 && meta.size - have > static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize)
        return std::unexpected(RequestError::io("not enough free space for the download"));

    // From here on, leaving the function removes the part file unless `keep` is set. The returns
    // above come before the guard, so a phone that cannot be read or a lack of space leaves an
    // earlier part for the next pass.
    PartGuard guard{folder, part};
    // Opened for reading as well as writing, because the same descriptor hashes the content later.
    // O_TRUNC is left out when resuming, as it would throw the kept bytes away.
    guard.file = UniqueFd(::openat(folder, part.c_str(),
                                   resume ? (O_RDWR | O_NOFOLLOW | O_CLOEXEC)
                                          : (O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC),
                                   0644));
    const int fd = guard.file.get();
    if (fd < 0) return std::unexpected(io_error("can't write the download"));
    platform::crypto::Blake3Hasher hasher;
    // The digest has to cover the whole file, so the kept bytes are fed in before the new ones.
    if (resume && !hash_into(fd, have, hasher)) return std::unexpected(io_error("can't read the kept download"));
    // Hashing did not move the file position, which is still 0 after the open; without the seek
    // the new bytes would overwrite the kept ones.
    if (resume && ::lseek(fd, static_cast<off_t>(have), SEEK_SET) < 0) return std::unexpected(io_error("can't seek"));

    std::uint64_t received = have;
    std::vector<std::uint8_t> chunk(chunk_bytes);
    while (true) {
        auto got = opened->bytes->read(chunk);
        if (!got) {
            // The link broke: what arrived stays for the next pass, marked with the version it belongs to.
            set_mtime(fd, meta.modified);
            // An empty part offers nothing to resume and is removed. The time set just before is
            // what the next pass compares with the phone's.
            guard.keep = received > 0;
            return std::unexpected(got.error());
        }
        if (*got == 0) break;
        received += *got;
        // Tested before the write, so the part file does not grow past the announced size. The
        // part is dropped in this case, since its bytes do not fit the version they claim to be.
        if (received > meta.size) return std::unexpected(RequestError::protocol("the phone sent more than the file's size"));
        const std::span<const std::uint8_t> bytes(chunk.data(), *got);
        hasher.update(bytes);
        if (!write_all(fd, bytes)) return std::unexpected(io_error("can't write the download"));
    }
    // An orderly end that comes too early is not a broken link: the part is removed and the next
    // attempt starts from the beginning.
    if (received != meta.size) return std::unexpected(RequestError::protocol("the phone sent less than the file's size"));

    // Read back what reached the disk before it replaces anything.
    platform::crypto::Blake3Hasher written;
    struct stat status {};
    const auto digest = hasher.finalize();
    // The size is compared as well as the digest, because hashing stops after `meta.size` bytes
    // and would miss anything behind them.
    if (::fstat(fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != meta.size ||
        !hash_into(fd, meta.size, written) || written.finalize() != digest)
        return std::unexpected(RequestError::io("the download on disk differs from what the phone sent"));
    // The phone's time, so both sides read as equal after a restart too.
    set_mtime(fd, meta.modified);
    // Content and time are flushed before the rename, so that after a power cut the final name
    // does not stand for data that was still unwritten.
    if (::fsync(fd) != 0) return std::unexpected(io_error("can't save the download"));

    Downloaded done{Agreed{meta.size, std::max<std::int64_t>(meta.modified, 0), digest}, std::nullopt};
    // The plan went by the listing made before the download: a PC file edited, replaced or made since is the
    // user's newer work and is never put aside unseen.
    if (still_as_seen(folder, name, target.seen)) {
        // A file the plan saw may be replaced. Where it saw none, the rename refuses an existing
        // name, so a file made since the check gives EEXIST and the download goes aside below.
        const int failed = target.seen ? (::renameat(folder, part.c_str(), folder, name.c_str()) == 0 ? 0 : errno)
                                       : rename_new(folder, part, name);
        if (failed == 0) {
            (void)::fsync(folder);
            guard.keep = true;
            return done;
        }
        if (failed != EEXIST) return std::unexpected(io_error("can't put the download in place", failed));
    }
    // The part file is already in the right folder, so the last name of the conflict path is
    // enough.
    const auto aside = move_aside(folder, part, split_path(target.conflict).name);
    if (!aside) return std::unexpected(io_error("can't keep the phone's version apart", aside.error()));
    guard.keep = true;
    done.kept_apart = beside(target.relative, *aside);
    return done;
}

// The order of the tests is the priority: with 3 files synced and one rule failed, the text speaks
// of the 3 files. `failed` counts rules whose phone folder could not be listed, not single files.
// %1 is left for the caller to fill in.
std::string_view summary_text(const SyncSummary& summary) {
    if (summary.denied > 0) return "The phone hasn't let this PC into its files yet. Allow it on the phone.";
    if (summary.synced > 0) return "Synced %1 file(s).";
    if (summary.failed > 0) return "Couldn't read the folder on the phone. Check that it's connected.";
    if (summary.no_rules) return "No folders are set to sync. Add one in Settings › Files & Sync.";
    return "Folders are up to date.";
}

// Empty when no link was left out. For three links the text names the first as %1 and reads right
// with 2 as %2.
std::string_view linked_text(const SyncSummary& summary) {
    if (summary.linked == 0) return {};
    if (summary.linked == 1) return "Links aren't followed: %1 was left out.";
    return "Links aren't followed: %1 and %2 more were left out.";
}

// `store_of` may be empty or return null, in which case agreed states live in memory alone;
// `phone_of` is called without such a test and has to be set. `max_agreed` limits the files
// remembered per rule.
Engine::Engine(PhoneOf phone_of, StoreOf store_of, std::size_t max_agreed)
    : m_phone_of(std::move(phone_of)), m_store_of(std::move(store_of)), m_max_agreed(max_agreed) {}

SyncSummary Engine::sync_all(const std::vector<settings::FolderSyncRule>& rules, std::int64_t unix_ms,
                             const std::string& pc_name) {
    SyncSummary summary;
    summary.no_rules = std::ranges::none_of(rules, [](const settings::FolderSyncRule& rule) { return rule.enabled; });
    // Made from all rules, the disabled ones too, so switching a rule off for a while does not
    // lose its states.
    const auto keys = rule_keys(rules);
    {
        // A removed rule's states are never used again, even by a new rule given the same id later.
        std::lock_guard lock(m_mutex);
        const auto gone = [&](const auto& kept) { return std::ranges::find(keys, kept.first) == keys.end(); };
        std::erase_if(m_last, gone);
        std::erase_if(m_told_links, gone);
        std::erase_if(m_full, [&](const std::string& key) { return std::ranges::find(keys, key) == keys.end(); });
    }
    if (auto* store = m_store_of ? m_store_of() : nullptr) {
        // The store forgets the same rules as the maps above; otherwise `agreed_of` could load
        // their states again.
        if (auto dropped = store->keep_synced_rules(keys); !dropped) warn_store("can't forget removed folder sync rules", dropped.error());
    }
    for (const auto& rule : rules) {
        if (!rule.enabled) continue;
        const auto phone = m_phone_of(rule.phone_id);
        // A phone that is not at hand is no failure: the rule is passed over and the summary stays
        // as it was.
        if (!phone) continue;
        std::error_code ec;
        fs::create_directories(rule.pc_folder, ec);
        if (ec || rule.pc_folder.empty() || !fs::path(rule.pc_folder).is_absolute()) continue;
        sync_rule(rule, *phone, date_stamp(unix_ms), pc_name, summary);
    }
    return summary;
}

// Returns a copy, so callers can walk and compare it without holding the lock while other methods
// change the map.
LastSynced Engine::agreed_of(const std::string& key) {
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_last.find(key); found != m_last.end()) return found->second;
    }
    // The store is read with the lock released, so a slow read does not hold up other callers.
    LastSynced loaded;
    if (auto* store = m_store_of ? m_store_of() : nullptr) {
        if (auto rows = store->synced_files(key, m_max_agreed)) {
            for (auto& row : *rows) loaded.insert_or_assign(std::move(row.path), Agreed{row.size, row.modified_ms, row.hash});
        } else {
            warn_store("can't read what folder sync last agreed on", rows.error());
        }
    }
    std::lock_guard lock(m_mutex);
    // If another call has put states under this key meanwhile, those stay and are returned, as
    // they may already hold newer settlements than the rows just read.
    return m_last.try_emplace(key, std::move(loaded)).first->second;
}

// Records files as agreed, first in memory and then in the store, which gets just the rows that
// memory accepted.
void Engine::settle(const std::string& key, const std::vector<std::pair<std::string, Agreed>>& files) {
    std::vector<core::store::SyncedFile> rows;
    std::size_t over = 0;
    {
        std::lock_guard lock(m_mutex);
        // Creates an empty entry when the key is unknown, and `agreed_of` would then take that for
        // the full memory and not read the store. So `agreed_of` has to run first for a key, as
        // `sync_rule` does.
        auto& last = m_last[key];
        for (const auto& [path, agreed] : files) {
            // The limit stops new paths, not updates: with a limit of 2 and "a" and "b" known, a
            // new state for "a" is taken while "c" is counted in `over`.
            if (last.size() >= m_max_agreed && !last.contains(path)) {
                ++over;
                continue;
            }
            last.insert_or_assign(path, agreed);
            rows.push_back({path, agreed.size, agreed.modified_ms, agreed.hash});
        }
    }
    // `insert` reports whether the key was new, so the message comes once per rule and not on each
    // pass.
    if (over > 0 && m_full.insert(key).second)
        logging::log(log_target, logging::Level::Debug, "too many files in a synced folder to remember them all",
                     {{"limit", std::to_string(m_max_agreed)}});
    auto* store = m_store_of ? m_store_of() : nullptr;
    if (store == nullptr || rows.empty()) return;
    if (auto saved = store->save_synced_files(key, rows); !saved) warn_store("can't keep what folder sync agreed on", saved.error());
}

// Drops the paths from memory and store alike; left in the store, they would return with the next
// load.
void Engine::forget(const std::string& key, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    {
        std::lock_guard lock(m_mutex);
        auto& last = m_last[key];
        for (const auto& path : paths) last.erase(path);
    }
    if (auto* store = m_store_of ? m_store_of() : nullptr) {
        if (auto gone = store->forget_synced_files(key, paths); !gone) warn_store("can't forget files folder sync no longer sees", gone.error());
    }
}

void Engine::tell_links(const settings::FolderSyncRule& rule, const std::string& key, const PcListing& pc,
                        SyncSummary& summary) {
    // Has to come before the count is raised: a count of 0 marks the first rule with links, whose
    // first link stands for the whole pass.
    if (!pc.linked.empty() && summary.linked == 0) summary.first_linked = (fs::path(rule.pc_folder) / *pc.linked.begin()).string();
    summary.linked += pc.linked.size();
    std::set<std::string> new_ones;
    {
        // Each link is logged once for as long as it stays; the summary names them on every pass.
        std::lock_guard lock(m_mutex);
        auto& told = m_told_links[key];
        std::ranges::set_difference(pc.linked, told, std::inserter(new_ones, new_ones.end()));
        // Replaced, not added to, so a link that is removed and later comes back is logged again.
        told = pc.linked;
    }
    // Logged from the copy in `new_ones` after the lock is released.
    for (const auto& path : new_ones)
        logging::log(log_target, logging::Level::Info, "a link in a synced folder is left out: links are not followed",
                     {{"rule", rule.id}, {"path", path}});
}

// Carries out one pass of one rule. A file that cannot be transferred is logged and left for a
// later pass while the others go on; an unlisted phone folder ends the pass before the PC's side
// is looked at.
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
    const std::string key = rule_key(rule);
    const fs::path pc_folder = rule.pc_folder;
    const PcListing pc = list_pc_folder(pc_folder);
    tell_links(rule, key, pc, summary);
    // The states as they were before this pass. `settle` changes the shared map during the pass
    // but not this copy, so the conflict branch below judges by the same states as the plan.
    const LastSynced last = agreed_of(key);
    const auto& on_phone = listed->files;
    const auto actions = plan(rule.mode, on_phone, listed->unlisted, pc, last, date8, pc_name);
    {
        // `record_equal` works on a copy of its own, and the paths it returns are looked up there
        // with `at`, so each must have an entry in it. They are settled without a transfer.
        LastSynced working = last;
        std::vector<std::pair<std::string, Agreed>> equal;
        for (auto& path : record_equal(on_phone, pc.files, working)) equal.emplace_back(path, working.at(path));
        settle(key, equal);
    }
    // Keys and pointers refer to the entries in `listed` and `pc`, so those two lists must stay
    // unchanged until the pass ends.
    std::unordered_map<std::string_view, const SyncEntry*> phone_by_path, pc_by_path;
    for (const auto& entry : on_phone) phone_by_path.emplace(entry.path, &entry);
    for (const auto& entry : pc.files) pc_by_path.emplace(entry.path, &entry);
    const auto pc_entry = [&](const std::string& path) -> std::optional<SyncEntry> {
        const auto found = pc_by_path.find(path);
        return found == pc_by_path.end() ? std::nullopt : std::optional(*found->second);
    };

    // What a download or a conflict copy changes on the PC is the pass's own, not the user's: noted, so the
    // folder watch does not start another pass for it.
    const auto note_folders = [&](const std::string& path, std::vector<std::string>& missing) {
        // For "a/b/c.txt" this tests "a" and then "a/b". It has to run before the download, which
        // creates the missing ones, and it looks at a link itself, so a dangling link counts as
        // present.
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(pc_folder / path.substr(0, slash), ec))) missing.push_back(path.substr(0, slash));
        }
    };
    const auto download = [&](const std::string& path, const std::optional<SyncEntry>& seen) {
        const DownloadTarget target{pc_folder, path, seen, conflict_name(path, date8, pc_name)};
        std::vector<std::string> made_folders;
        note_folders(path, made_folders);
        auto done = download_file(phone, join_phone_path(rule.phone_folder, path), target);
        // Noted even when the download failed, as its folders may have been made before that. A
        // file kept apart leaves `path` with the user's own edit, which must not pass for the
        // engine's work.
        for (const auto& folder : made_folders) note_made(pc_folder, folder);
        if (done && !done->kept_apart) note_made(pc_folder, path);
        if (!done) {
            logging::log(log_target, logging::Level::Debug, "can't fetch a file from the phone",
                         {{"rule", rule.id}, {"path", path}, {"err", done.error().message()}});
            return;
        }
        if (done->kept_apart)
            logging::log(log_target, logging::Level::Info,
                         "the PC's file changed while the phone's came: the phone's version is kept apart",
                         {{"rule", rule.id}, {"path", path}, {"copy", *done->kept_apart}});
        // Agreed on the phone's version even when it went aside: the PC's newer edit then goes to the phone next.
        settle(key, {{path, done->agreed}});
        ++summary.synced;
    };
    // The PC's version keeps a name of its own; an earlier copy of that name is never written over.
    const auto keep_pc_version = [&](const std::string& path) {
        // Nothing is created here: if the folder is gone, there is no PC version to keep and the
        // conflict is given up for this pass.
        const auto parent = parent_of(pc_folder, path, false);
        std::expected<std::string, int> copy = std::unexpected(EINVAL);
        if (parent)
            copy = move_aside(parent->get(), std::string(split_path(path).name),
                              split_path(conflict_name(path, date8, pc_name)).name);
        if (!copy) {
            logging::log(log_target, logging::Level::Debug, "can't keep the PC's version of a conflict",
                         {{"rule", rule.id}, {"path", path}});
            return false;
        }
        // The name is free now, and that absence is what gets noted; a download that follows notes
        // the new file over it.
        note_made(pc_folder, path);
        logging::log(log_target, logging::Level::Info, "both sides changed a file: the PC's version is kept apart",
                     {{"rule", rule.id}, {"path", path}, {"copy", beside(path, *copy)}});
        return true;
    };
    const auto upload = [&](const std::string& path) {
        const std::string phone_path = join_phone_path(rule.phone_folder, path);
        // The phone's file must still be the one the plan saw: one changed since is not written over.
        auto now = phone.stat(phone_path);
        if (!now) {
            logging::log(log_target, logging::Level::Debug, "can't send a file to the phone",
                         {{"rule", rule.id}, {"path", path}, {"err", now.error().message()}});
            return;
        }
        const auto planned = phone_by_path.find(path);
        if (*now && (planned == phone_by_path.end() ||
                     !agree((*now)->size, (*now)->modified, planned->second->size, planned->second->modified_ms))) {
            // The upload turns into a conflict. The phone's version is fetched only after the PC's
            // has moved aside, and with nothing expected under the name, so a file made there
            // meanwhile is not replaced.
            if (keep_pc_version(path)) download(path, std::nullopt);
            return;
        }
        auto local = hash_pc_file(pc_folder, path);
        if (!local) {
            logging::log(log_target, logging::Level::Debug, "can't send a file to the phone",
                         {{"rule", rule.id}, {"path", path}, {"err", local.error().message()}});
            return;
        }
        if (const auto slash = path.rfind('/'); slash != std::string::npos)
            (void)phone.mkdir(join_phone_path(rule.phone_folder, path.substr(0, slash)));
        auto done = phone.upload(phone_path, std::move(local->file));
        if (!done) {
            logging::log(log_target, logging::Level::Debug, "can't send a file to the phone",
                         {{"rule", rule.id}, {"path", path}, {"err", done.error().message()}});
            return;
        }
        // Size and time are those the phone reports for its new file, since later listings are
        // compared with them. The digest starts out unset.
        Agreed agreed{done->size, std::max<std::int64_t>(done->modified, 0)};
        // The digest holds only when the file sent is the one that was read.
        auto parent = parent_of(pc_folder, path, false);
        // A file edited during the upload fails this test and is settled without a digest, which
        // also rules out the shortcut for conflicts below.
        if (parent && done->size == local->state.size && still_as_seen(parent->get(), split_path(path).name, local->state))
            agreed.hash = local->digest;
        settle(key, {{path, agreed}});
        ++summary.synced;
    };

    for (const auto& action : actions) {
        switch (action.kind) {
        case SyncAction::Kind::Download: download(action.path, pc_entry(action.path)); break;
        case SyncAction::Kind::Upload: upload(action.path); break;
        case SyncAction::Kind::Conflict: {
            // A PC file whose content is still what both agreed on (only its time moved) has nothing to keep.
            const auto record = last.find(action.path);
            const auto seen = pc_entry(action.path);
            // Equal size is the cheap test before hashing. Say both sides agreed on 1000 bytes and
            // the PC file still has 1000 but a later time: if its digest matches the recorded one,
            // the phone's version replaces it and no copy is made.
            if (record != last.end() && record->second.hash && seen && seen->size == record->second.size) {
                const auto local = hash_pc_file(pc_folder, action.path);
                // The file hashed must also be the one listed, or the digest would speak for
                // another file than the one about to be replaced. `download` gets `seen` and
                // checks it once more before the rename.
                if (local && local->state == *seen && local->digest == *record->second.hash) {
                    download(action.path, seen);
                    break;
                }
            }
            // When the PC's version cannot be moved aside nothing is downloaded, so both versions
            // stay where they are.
            if (keep_pc_version(action.path)) download(action.path, std::nullopt);
            break;
        }
        }
    }

    // Files gone from both sides need no memory; what could not be seen on either side is kept.
    std::vector<std::string> absent;
    // Read again, because the pass has settled files since `last` was taken. What it transferred
    // stands in at least one of the two listings and so is not dropped here.
    for (const auto& [path, agreed] : agreed_of(key)) {
        if (phone_by_path.contains(path) || pc_by_path.contains(path)) continue;
        // Without these tests a sub-folder the phone failed to list just once could lose its
        // states, though its files may still be there.
        if (!covered_by(pc.unreadable, path) && !covered_by(pc.linked, path) && !covered_by(listed->unlisted, path))
            absent.push_back(path);
    }
    forget(key, absent);
}

// What the rule's two sides last agreed on, loaded from the store if it is not in memory yet.
LastSynced Engine::remembered(const settings::FolderSyncRule& rule) { return agreed_of(rule_key(rule)); }

// Describes the item itself, not what a link points to. A failed `lstat` gives the default value,
// so an absent item can be noted and compared too. The time is in nanoseconds, finer than in
// `entry_of`, and of the mode just the file type counts, so changed permissions make no
// difference.
Engine::Made Engine::made_state(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    return {true, static_cast<unsigned>(status.st_mode & S_IFMT), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_dev), static_cast<std::int64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// Called after the change is done, since it notes what is at the path at that moment; a second
// note for the same path replaces the first.
void Engine::note_made(const fs::path& root, const std::string& relative) {
    const Made now = made_state(root / relative);
    std::lock_guard lock(m_mutex);
    // Bounded: forgetting only costs one more pass that finds nothing to do.
    if (m_made.size() >= 4096) m_made.clear();
    m_made.insert_or_assign(std::pair{root, relative}, now);
}

// Tells whether all the changed items are still exactly as the engine left them. No items, or one
// named "", gives false, and so does a single item without a note.
bool Engine::made_here(const fs::path& root, const std::set<std::string>& items) {
    if (items.empty() || items.contains("")) return false;
    std::map<std::string, Made> noted;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& item : items) {
            const auto found = m_made.find(std::pair{root, item});
            if (found == m_made.end()) return false;
            // Copied out so that the file system is asked with the lock released.
            noted.emplace(item, found->second);
        }
    }
    // A downloaded file the user has edited since differs from its note in size or time, which
    // makes the answer false. The notes are not used up, so a second report of the same change
    // gets the same answer.
    return std::ranges::all_of(noted, [&](const auto& one) { return made_state(root / one.first) == one.second; });
}

}  // namespace vellumtide::desktop::folder_sync
