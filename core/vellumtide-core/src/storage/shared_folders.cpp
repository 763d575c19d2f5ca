/*
 * Carries out storage actions on the folders a PC shares, keeping peers' paths inside them. Each
 * action fetches the current roots, maps the path to a root and a rest with `resolve` or
 * `resolve_below`, then has `resolve_shared_path` turn that into a real place before touching the
 * disk. Actions that create folders resolve again afterwards, because the first answer was given
 * before those folders existed. `pc_shared_roots` builds a list of roots from the user's
 * environment and user-dirs settings.
 */
#include "vellumtide/core/storage/shared_folders.hpp"

#include "storage/shared_path.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/no_replace.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::core::storage {

namespace fs = std::filesystem;
using Kind = StorageError::Kind;

namespace {

// The same text for every refusal, so a peer does not learn which check stopped it.
StorageError denied() { return StorageError{Kind::AccessDenied, "access denied"}; }
StorageError not_found() { return StorageError{Kind::NotFound, "not found"}; }

/// The system's text of a failed call, in the form peers are shown.
StorageError system_error(const std::error_code& error) {
    // Kept apart from `Other` so that the peer gets an answer of its own for a full disk.
    if (error == std::errc::no_space_on_device) return StorageError{Kind::NoSpace, "not enough space"};
    // On Linux a refused permission reads "Permission denied (os error 13)".
    return StorageError{Kind::Other, error.message() + " (os error " + std::to_string(error.value()) + ")"};
}

// Reads `errno`, so it has to be called straight after the failed call, before anything else can
// overwrite it.
StorageError errno_error() { return system_error(std::error_code(errno, std::generic_category())); }

// Whole milliseconds, rounded down: 1 s and 500'000'000 ns give 1500. Times before 1970 become 0,
// so callers never see a negative value; `list` treats 0 as no usable time.
std::int64_t ms_of(const struct timespec& time) {
    const std::int64_t ms = static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
    return ms > 0 ? ms : 0;
}

/// Where a peer's path lands: the top level, or a root and the rest below it (possibly empty).
struct Resolved {
    // Null means the top level. Otherwise it points into the list given to `resolve`, so that list
    // must outlive this value.
    const SharedRoot* root = nullptr;
    std::string rest;
};

// Works on the text alone, without touching the disk. "/Downloads/a/b.txt" gives the root named
// "Downloads" and the rest "a/b.txt"; "Downloads" gives an empty rest; "" and "/" give the top
// level. Leading slashes are dropped, but an empty segment later on is refused, so "Downloads/a/"
// and "Downloads//a" are denied.
std::expected<Resolved, StorageError> resolve(const std::vector<SharedRoot>& roots, std::string_view path) {
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return std::unexpected(denied());
    }
    // U+0080..U+009F, which the bytes above do not catch.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        // In UTF-8 these characters are the byte 0xC2 followed by 0x80 to 0x9F, so two
        // neighbouring bytes have to be looked at together.
        if (static_cast<unsigned char>(path[i]) == 0xC2 && static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(path[i + 1]) <= 0x9F) {
            return std::unexpected(denied());
        }
    }
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return Resolved{};
    for (std::string_view left = path;;) {
        const std::size_t slash = left.find('/');
        const std::string_view segment = left.substr(0, slash);
        // Refusing ".." here keeps "Downloads/../x" from climbing out of its root by spelling
        // alone; links are dealt with on the resolved path.
        if (segment.empty() || segment == "." || segment == "..") return std::unexpected(denied());
        if (slash == std::string_view::npos) break;
        left.remove_prefix(slash + 1);
    }
    const std::size_t slash = path.find('/');
    const std::string_view first = path.substr(0, slash);
    for (const auto& root : roots) {
        // Names must match exactly, case included, and the first root of that name wins.
        if (root.name == first) {
            return Resolved{&root, slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1))};
        }
    }
    // A top level the PC does not share is refused as every other place outside the shared folders is.
    return std::unexpected(denied());
}

/// The root and a non-empty rest: the top level and a shared root itself are not to be changed.
std::expected<Resolved, StorageError> resolve_below(const std::vector<SharedRoot>& roots, std::string_view path) {
    auto resolved = resolve(roots, path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (resolved->root == nullptr || resolved->rest.empty()) return std::unexpected(denied());
    return resolved;
}

bool is_hidden(std::string_view name) { return name.starts_with(hidden_prefix); }

// An empty rest resolves the root folder itself, giving a path that can be compared with other
// resolved places.
std::expected<fs::path, StorageError> real_root(const SharedRoot& root) {
    return resolve_shared_path(root.folder, "", SharedTarget::Existing);
}

// Component-wise, as the path resolution compares.
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

/// The parent folder of a place to create, made with its missing parents and checked to lie inside the root.
std::expected<void, StorageError> make_parent_inside(const SharedRoot& root, std::string_view rest) {
    const std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view parent = rest.substr(0, slash);
    auto place = resolve_shared_path(root.folder, parent, SharedTarget::ToCreate);
    if (!place) return std::unexpected(std::move(place.error()));
    std::error_code error;
    fs::create_directories(*place, error);
    if (error) return std::unexpected(system_error(error));
    // The folders exist only now, so the parent is resolved once more as an existing place; a
    // failure here is reported as denied, whatever its cause.
    auto made = resolve_shared_path(root.folder, parent, SharedTarget::Existing);
    if (!made) return std::unexpected(denied());
    if (!fs::is_directory(*made, error)) return std::unexpected(system_error(std::make_error_code(std::errc::not_a_directory)));
    return {};
}

}  // namespace

SharedFolders::SharedFolders(Roots roots) : m_roots(std::move(roots)) {}

std::expected<std::vector<StorageEntry>, StorageError> SharedFolders::list(std::string_view path) const {
    // This local has to live until the end of the method, since `resolved->root` points into it.
    // The same holds in the methods below.
    const auto roots = m_roots();
    if (!roots) return std::unexpected(denied());
    auto resolved = resolve(*roots, path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::vector<StorageEntry> entries;
    if (resolved->root == nullptr) {
        for (const auto& root : *roots) {
            struct stat status {};
            // `lstat` does not follow links, so a root that is itself a link is left out of the
            // top level, as is one that is missing or not a folder.
            if (::lstat(root.folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
            std::int64_t modified = ms_of(status.st_mtim);
            // A root whose time came out as 0 is shown with the current time instead.
            if (modified == 0) {
                modified = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count());
            }
            entries.push_back(StorageEntry{root.name, 0, modified, true});
        }
        return entries;
    }
    auto folder = resolve_shared_path(resolved->root->folder, resolved->rest, SharedTarget::Existing);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto root = real_root(*resolved->root);
    if (!root) return std::unexpected(std::move(root.error()));
    std::error_code error;
    // Listing a file answers "not found", the mirror of `open`, which answers the same for a
    // folder.
    if (!fs::is_directory(*folder, error)) return std::unexpected(not_found());
    fs::directory_iterator it(*folder, error);
    if (error) return std::unexpected(denied());
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        // Skipped names simply do not appear; one odd name does not fail the whole listing.
        if (!protocol::messages::is_valid_file_name(name) || is_hidden(name)) continue;
        std::error_code entry_error;
        // Follows links to their end, so a broken link fails here and is skipped. For a link that
        // stays inside, the entry keeps the link's name but takes size, time and kind from what it
        // points to.
        const fs::path real = fs::canonical(it->path(), entry_error);
        // Links that lead out of the shared folder are not shown.
        if (entry_error || !is_within(real, *root)) continue;
        struct stat status {};
        if (::stat(real.c_str(), &status) != 0) continue;
        const bool dir = S_ISDIR(status.st_mode);
        // Only folders and regular files are listed; sockets, pipes and devices are left out.
        if (!dir && !S_ISREG(status.st_mode)) continue;
        entries.push_back(StorageEntry{name, dir ? 0 : static_cast<std::uint64_t>(status.st_size),
                                       ms_of(status.st_mtim), dir});
    }
    return entries;
}

std::expected<session::StorageFile, StorageError> SharedFolders::open(std::string_view path) const {
    const auto roots = m_roots();
    if (!roots) return std::unexpected(denied());
    auto resolved = resolve_below(*roots, path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto place = resolve_shared_path(resolved->root->folder, resolved->rest, SharedTarget::Existing);
    if (!place) return std::unexpected(std::move(place.error()));
    std::error_code error;
    if (fs::is_directory(*place, error)) return std::unexpected(not_found());
    // Takes the root and the rest again, not the `place` found above, which served only for the
    // checks.
    return open_shared_file(resolved->root->folder, resolved->rest);
}

std::expected<void, StorageError> SharedFolders::mkdir(std::string_view path) const {
    const auto roots = m_roots();
    if (!roots) return std::unexpected(denied());
    auto resolved = resolve_below(*roots, path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto place = resolve_shared_path(resolved->root->folder, resolved->rest, SharedTarget::ToCreate);
    if (!place) return std::unexpected(std::move(place.error()));
    std::error_code error;
    // Missing parents are made as well, and a folder that already exists is no error, so repeating
    // a mkdir succeeds.
    fs::create_directories(*place, error);
    if (error) return std::unexpected(system_error(error));
    if (!fs::is_directory(*place, error)) return std::unexpected(system_error(std::make_error_code(std::errc::file_exists)));
    // The first resolution judged a place that might not have existed yet; this one confirms that
    // what is there now still resolves under the root.
    if (!resolve_shared_path(resolved->root->folder, resolved->rest, SharedTarget::Existing)) {
        return std::unexpected(denied());
    }
    return {};
}

std::expected<void, StorageError> SharedFolders::rename(std::string_view from, std::string_view to) const {
    const auto roots = m_roots();
    if (!roots) return std::unexpected(denied());
    auto source = resolve_below(*roots, from);
    if (!source) return std::unexpected(std::move(source.error()));
    auto target = resolve_below(*roots, to);
    if (!target) return std::unexpected(std::move(target.error()));
    // Moving between shared folders is refused: each is its own place on the PC.
    if (source->root != target->root) return std::unexpected(denied());
    const SharedRoot& root = *source->root;
    // The old place must exist, while the new one may still be missing, together with its parents.
    auto old_place = resolve_shared_path(root.folder, source->rest, SharedTarget::Existing);
    if (!old_place) return std::unexpected(std::move(old_place.error()));
    auto new_place = resolve_shared_path(root.folder, target->rest, SharedTarget::ToCreate);
    if (!new_place) return std::unexpected(std::move(new_place.error()));
    auto top = real_root(root);
    if (!top) return std::unexpected(std::move(top.error()));
    // A link naming the shared folder itself would move the whole folder.
    if (*old_place == *top || *new_place == *top) return std::unexpected(denied());
    std::error_code error;
    // `symlink_status` looks at the link itself, so even a broken link counts as a taken name.
    // Checking before the parents are made means a refused rename leaves no new folders behind.
    // Renaming a place to itself gets past this check.
    if (fs::exists(fs::symlink_status(*new_place, error)) && *new_place != *old_place) {
        return std::unexpected(StorageError{Kind::Other, "a file or folder with that name already exists"});
    }
    if (auto parent = make_parent_inside(root, target->rest); !parent) return std::unexpected(std::move(parent.error()));
    if (auto moved = platform::files::rename_no_replace(*old_place, *new_place); !moved) {
        // Something may have taken the name since the check above; the peer then gets the same
        // text as there.
        if (moved.error() == std::errc::file_exists) {
            return std::unexpected(StorageError{Kind::Other, "a file or folder with that name already exists"});
        }
        return std::unexpected(system_error(moved.error()));
    }
    return {};
}

std::expected<void, StorageError> SharedFolders::remove(std::string_view path, bool confirmed) const {
    const auto roots = m_roots();
    if (!roots) return std::unexpected(denied());
    auto resolved = resolve_below(*roots, path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto place = resolve_shared_path(resolved->root->folder, resolved->rest, SharedTarget::Existing);
    if (!place) return std::unexpected(std::move(place.error()));
    // Comes after the path was resolved, so an unconfirmed delete of a missing path gets the
    // resolution's error, and only an existing one gets "access denied".
    if (!confirmed) return std::unexpected(denied());
    auto top = real_root(*resolved->root);
    if (!top) return std::unexpected(std::move(top.error()));
    // A link below the root can lead back to the root, which the test for a non-empty rest does
    // not catch; without this the whole shared folder would be removed.
    if (*place == *top) return std::unexpected(denied());
    std::error_code error;
    // Links inside a removed folder are removed themselves, never followed.
    fs::remove_all(*place, error);
    if (error) return std::unexpected(system_error(error));
    return {};
}

// Puts a fully written staged file at the peer's path, replacing a file already there, then sets
// its time and reports the result. The steps build on each other: the parent must exist before the
// move, and the time can be set only once the file is in place.
std::expected<StorageWriteDone, StorageError> SharedFolders::commit(std::string_view path, const fs::path& staged,
                                                                   std::optional<std::int64_t> modified) const {
    const auto roots = m_roots();
    if (!roots) return std::unexpected(denied());
    auto resolved = resolve_below(*roots, path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const SharedRoot& root = *resolved->root;
    auto target = resolve_shared_path(root.folder, resolved->rest, SharedTarget::ToCreate);
    if (!target) return std::unexpected(std::move(target.error()));
    if (auto parent = make_parent_inside(root, resolved->rest); !parent) return std::unexpected(std::move(parent.error()));
    std::error_code error;
    if (fs::is_directory(*target, error)) return std::unexpected(system_error(std::make_error_code(std::errc::is_a_directory)));
    // The cause of the failure is not looked at: whatever stopped the direct move, the copy is
    // tried next.
    if (!platform::files::put_in_place(staged, *target)) {
        // Another volume: a copy beside the target, moved over it once complete.
        const fs::path part = target->parent_path() / ("." + target->filename().string() + std::string(part_suffix));
        // Overwriting lets a part file left by an earlier attempt be replaced. Since the part lies
        // in the target's own folder, the closing move does not cross volumes.
        fs::copy_file(staged, part, fs::copy_options::overwrite_existing, error);
        if (!error) {
            if (auto placed = platform::files::put_in_place(part, *target); !placed) error = placed.error().error;
        }
        // Holds the failure of either the copy or the move. The cleanup uses its own error code so
        // that this first cause is the one reported.
        if (error) {
            std::error_code ignored;
            fs::remove(part, ignored);
            return std::unexpected(system_error(error));
        }
    }
    // A negative time is skipped, as its remainder would give negative nanoseconds, which
    // `futimens` refuses.
    if (modified && *modified >= 0) {
        // `O_NOFOLLOW` makes the open fail if the name has become a link, and `O_NONBLOCK` keeps
        // it from hanging on a pipe. A failure is passed over, as the content is already in place.
        const int fd = ::open(target->c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            // The first entry leaves the access time alone. The second splits the milliseconds:
            // 1'234'567 becomes 1234 s and 567'000'000 ns.
            const struct timespec times[2] = {{0, UTIME_OMIT},
                                              {static_cast<time_t>(*modified / 1000),
                                               static_cast<long>((*modified % 1000) * 1'000'000)}};
            (void)::futimens(fd, times);
            ::close(fd);
        }
    }
    struct stat status {};
    if (::stat(target->c_str(), &status) != 0) return std::unexpected(errno_error());
    return StorageWriteDone{static_cast<std::uint64_t>(status.st_size), modified ? *modified : ms_of(status.st_mtim)};
}

// Starts from the usual folder names under HOME and lets user-dirs.dirs override them. Without an
// absolute HOME nothing is shared; without a readable settings file the defaults stand. The
// folders are not checked for existence here.
std::vector<SharedRoot> pc_shared_roots(const std::function<const char*(const char*)>& getenv) {
    const char* home = getenv("HOME");
    if (home == nullptr || *home != '/') return {};
    const fs::path home_dir(home);
    const char* config_home = getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of ".config" under HOME.
    const fs::path config =
        (config_home != nullptr && *config_home == '/' ? fs::path(config_home) : home_dir / ".config") / "user-dirs.dirs";
    struct Known {
        std::string_view name;
        std::string_view key;
        fs::path folder;
    };
    // The names are what peers use as the first path segment; they stay the same wherever the
    // settings put the folder.
    std::vector<Known> known{{"Downloads", "XDG_DOWNLOAD_DIR=", home_dir / "Downloads"},
                             {"Documents", "XDG_DOCUMENTS_DIR=", home_dir / "Documents"},
                             {"Desktop", "XDG_DESKTOP_DIR=", home_dir / "Desktop"},
                             {"Pictures", "XDG_PICTURES_DIR=", home_dir / "Pictures"}};
    std::ifstream in(config);
    std::string line;
    while (std::getline(in, line)) {
        for (auto& folder : known) {
            // The key must start the line, so comments and indented lines are passed over. If a
            // key appears twice, the later usable value wins.
            if (!line.starts_with(folder.key)) continue;
            std::string value = line.substr(folder.key.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (value.starts_with("$HOME")) {
                // "$HOME/Files" leaves "/Files" after the cut. `relative_path` drops that leading
                // slash; joined as it stands, an absolute path would replace `home_dir` and give
                // "/Files".
                folder.folder = home_dir / fs::path(value.substr(5)).relative_path();
            } else if (value.starts_with('/')) {
                // Any value that starts with neither "$HOME" nor a slash is ignored, and the
                // folder keeps what it had.
                folder.folder = fs::path(value);
            }
        }
    }
    std::vector<SharedRoot> roots;
    for (auto& folder : known) {
        // user-dirs names HOME itself for a folder the user turned off: that would share the whole home.
        const fs::path clean = folder.folder.lexically_normal();
        // HOME is compared with and without a trailing slash because normalising keeps that slash:
        // "$HOME/" becomes "/home/u/", which differs from "/home/u". A folder set to "/" is
        // dropped too, as it would share the whole file system.
        if (clean == home_dir.lexically_normal() || clean == (home_dir / "").lexically_normal() || clean == "/") continue;
        roots.push_back(SharedRoot{std::string(folder.name), std::move(folder.folder)});
    }
    return roots;
}

}  // namespace vellumtide::core::storage
