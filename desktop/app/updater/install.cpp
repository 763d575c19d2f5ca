/*
 * Replaces the installed program folder with the contents of a downloaded tarball and can start
 * the program again afterwards. The tarball's checksum and member list are checked before it is
 * unpacked into a sibling folder ending in ".new"; the service's own files are carried over, and
 * two renames then swap the folders. The old folder stays as a sibling ending in ".previous", from
 * which a failed second rename is undone and which remove_previous_copy deletes. The relaunch is
 * left to a shell that outlives this process, so the caller has to exit for it to go on.
 */
#include "updater/install.hpp"

#include "updater/download.hpp"
#include "updater/update_service.hpp"
#include "base/spawn_args.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vellumtide::desktop::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* tar_program = "/bin/tar";
/// A listing of an installer: far more than the program's folder holds.
constexpr std::size_t listing_limit = 4 * 1024 * 1024;

// A finished program's standard output and exit code; the status is -1 when it didn't exit by
// itself, for instance when a signal ended it.
struct Ran {
    int status = -1;
    std::string output;
};

/// Runs `program` (an absolute path, no shell) with `args`, its output read up to `listing_limit`.
UpdateResult<Ran> run(const char* program, const std::vector<std::string>& args) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child under their own numbers; the adddup2
    // below gives it the write end as standard output, a copy that survives the exec.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::unexpected(UpdateError::install("can't make a pipe: " + std::string(std::strerror(errno))));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string name = program;
    std::vector<std::string> words{name};
    words.insert(words.end(), args.begin(), args.end());
    const auto argv = spawn::argv_of(words);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns the error number itself, so the message is built from `spawned` and not
    // from errno. The parent's write end is already closed by now; while it stayed open, the read
    // loop would never see the end of the output.
    if (spawned != 0) {
        ::close(out[0]);
        return std::unexpected(UpdateError::install("can't start " + name + ": " + std::strerror(spawned)));
    }
    Ran ran;
    char buffer[65536];
    bool over = false;
    while (true) {
        const auto n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past the limit the output is still read but thrown away, so the child doesn't block on a
        // full pipe and waitpid can return.
        if (ran.output.size() + static_cast<std::size_t>(n) > listing_limit) over = true;
        if (!over) ran.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (over) return std::unexpected(UpdateError::install("the update holds too many files"));
    return ran;
}

// The views point into `text`, which must outlive them. A final line break adds no empty entry:
// "a\nb\n" gives two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text = text.substr(nl + 1);
    }
    return out;
}

/// Only relative names that stay inside the folder, of plain files and folders.
UpdateResult<void> check_members(const fs::path& tarball) {
    auto names = run(tar_program, {"-tzf", tarball.string()});
    if (!names) return std::unexpected(names.error());
    if (names->status != 0) return std::unexpected(UpdateError::install("the update isn't a readable archive"));
    // The plain listing gives exact names and the verbose one the member types; the two are
    // matched line by line below, so differing counts make the pairing meaningless and are
    // refused.
    auto verbose = run(tar_program, {"-tvzf", tarball.string()});
    if (!verbose) return std::unexpected(verbose.error());
    if (verbose->status != 0) return std::unexpected(UpdateError::install("the update isn't a readable archive"));
    const auto plain = lines_of(names->output);
    const auto typed = lines_of(verbose->output);
    if (plain.size() != typed.size() || plain.empty())
        return std::unexpected(UpdateError::install("the update's listing is unclear"));
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const std::string_view name = plain[i];
        // The first character of a verbose line is the member's type: '-' a plain file, 'd' a
        // folder, 'l' a symbolic link, 'h' a hard link. Only the first two pass.
        const char type = typed[i].empty() ? '?' : typed[i][0];
        if (type != '-' && type != 'd')
            return std::unexpected(UpdateError::install("the update holds a link or device: " + std::string(name)));
        if (name.empty() || name.starts_with('/') || name.find('\\') != std::string_view::npos)
            return std::unexpected(UpdateError::install("the update holds a path outside its folder: " + std::string(name)));
        // Compared part by part, so "a/../b" is refused while a name such as "a..b" is allowed.
        for (const auto& part : fs::path(name)) {
            if (part == "..")
                return std::unexpected(UpdateError::install("the update holds a path outside its folder: " + std::string(name)));
        }
    }
    return {};
}

}  // namespace

fs::path previous_copy_of(const fs::path& install_dir) {
    fs::path dir = install_dir;
    // A trailing slash leaves the path without a file name: "/opt/app/" becomes "/opt/app", and
    // the result is "/opt/app.previous".
    if (!dir.has_filename()) dir = dir.parent_path();
    return dir.parent_path() / (dir.filename().string() + ".previous");
}

UpdateResult<void> install_tarball(const fs::path& tarball, std::string_view sha256, const fs::path& install_dir) {
    // The file unpacked is the file checked, now.
    const auto sum = file_sha256(tarball);
    if (!sum) return std::unexpected(UpdateError::disk("can't read the update: " + sum.error().message()));
    // An exact text comparison, so `sha256` must use the same letter case as file_sha256.
    if (*sum != sha256) return std::unexpected(UpdateError::checksum("checksum mismatch"));
    if (auto checked = check_members(tarball); !checked) return checked;

    fs::path dir = install_dir;
    if (!dir.has_filename()) dir = dir.parent_path();
    // Made beside the installed folder, under the same parent, so that the swap can be done by
    // renaming instead of copying.
    const fs::path fresh = dir.parent_path() / (dir.filename().string() + ".new");
    const fs::path previous = previous_copy_of(dir);
    std::error_code ec;
    fs::remove_all(fresh, ec);
    // create_directory returns false without an error when the folder is already there, so remains
    // that remove_all could not clear also stop the install.
    if (!fs::create_directory(fresh, ec) || ec)
        return std::unexpected(UpdateError::disk("can't make " + fresh.string() + ": " + ec.message()));
    const auto unpacked = run(tar_program, {"-xzf", tarball.string(), "-C", fresh.string(), "--no-same-owner",
                                            "--no-same-permissions", "--no-overwrite-dir"});
    const auto drop_fresh = [&] {
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
    };
    if (!unpacked || unpacked->status != 0) {
        drop_fresh();
        return std::unexpected(UpdateError::install("can't unpack the update"));
    }
    // What lives beside the program but never comes with an update: the update service's settings and log.
    for (const std::string_view kept : {service_settings_file_name, service_log_file_name}) {
        struct stat old_file {};
        const fs::path from = dir / kept;
        // lstat doesn't follow links, so only a real file is carried over. A missing one is
        // skipped, and a file the update brings under the same name wins.
        if (::lstat(from.c_str(), &old_file) != 0 || !S_ISREG(old_file.st_mode) || fs::exists(fresh / kept, ec)) continue;
        fs::copy_file(from, fresh / kept, ec);
        if (ec) {
            drop_fresh();
            return std::unexpected(UpdateError::disk("can't keep " + from.string() + ": " + ec.message()));
        }
        fs::permissions(fresh / kept, static_cast<fs::perms>(old_file.st_mode & 0777), ec);
    }
    struct stat st {};
    const fs::path program = fresh / program_file_name;
    // Checked before the installed folder is touched: the program must be a regular file that its
    // owner may execute, otherwise the old copy stays in place.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
        drop_fresh();
        return std::unexpected(UpdateError::install("the update holds no " + std::string(program_file_name)));
    }
    // An error here is overwritten by the next call, but it isn't lost: renaming a folder onto one
    // that still has contents fails, and that is reported.
    fs::remove_all(previous, ec);
    fs::rename(dir, previous, ec);
    if (ec) {
        drop_fresh();
        return std::unexpected(UpdateError::disk("can't move the installed copy aside: " + ec.message()));
    }
    fs::rename(fresh, dir, ec);
    if (ec) {
        std::error_code ignored;
        // Puts the old copy back under its own name. Its result is ignored because the first
        // failure is the one to report.
        fs::rename(previous, dir, ignored);
        drop_fresh();
        return std::unexpected(UpdateError::disk("can't put the update in place: " + ec.message()));
    }
    return {};
}

// In the script $0 is "vellumtide-restart" and $1 the process number. kill -0 sends no signal and
// only tells whether the process exists; it is asked every 0.2 s. After the shift, "$@" is the
// program and its arguments, which exec starts in place of the shell.
UpdateResult<void> restart_after_exit(int pid, const fs::path& program, const std::vector<std::string>& args) {
    // The shell gets the values as arguments, never inside its script.
    std::vector<std::string> values = {"/bin/sh", "-c",
                                       "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; shift; exec \"$@\"",
                                       "vellumtide-restart", std::to_string(pid), program.string()};
    values.insert(values.end(), args.begin(), args.end());
    const auto argv = spawn::argv_of(values);
    const spawn::QuietStreams streams;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own detaches the shell from this process's terminal and process group, so
    // signals sent to those don't end it while it waits.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, "/bin/sh", streams.get(), &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return std::unexpected(UpdateError::install("relauncher: " + std::string(std::strerror(spawned))));
    // Success means only that the shell was started; whether the program comes up later isn't
    // known here.
    return {};
}

void remove_previous_copy(const fs::path& install_dir) {
    std::error_code ignored;
    // A missing copy counts as done, and a failed removal is ignored; the next install tries to
    // remove the folder again.
    fs::remove_all(previous_copy_of(install_dir), ignored);
}

}  // namespace vellumtide::desktop::updater
