/*
 * Serves two sides that meet at one socket path and one set of unit names. The install step builds
 * the systemd units, writes them, has systemctl start them and later takes them away; the running
 * program looks for the socket, starts a waiter and connects. The waiter is a shell process apart
 * from this one, so it can outlive the program and start its successor; its id is what
 * cancel_update_waiter needs if the task then fails to start. Both the waiter and systemctl are
 * spawned through run_quietly.
 */
#include "updater/task.hpp"

#include "updater/update_service.hpp"
#include "base/spawn_args.hpp"

#include "vellumtide/files/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vellumtide::desktop::updater {
namespace {

namespace fs = std::filesystem;

// Absolute because posix_spawn, unlike posix_spawnp, doesn't search PATH.
constexpr const char* systemctl_program = "/bin/systemctl";

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

/// Runs `args` (an absolute program first) with its streams on /dev/null and waits; its exit code, -1 when it
/// could not start or did not exit. Without `wait`, its process id (-1 when it could not start).
int run_quietly(std::vector<std::string> args, posix_spawnattr_t* attributes = nullptr, bool wait = true) {
    const auto argv = spawn::argv_of(args);
    pid_t pid = 0;
    // The inner scope destroys `streams` before errno is set below, so its cleanup can't overwrite
    // the reason for a failed start.
    const int spawned = [&] {
        const spawn::QuietStreams streams;
        return ::posix_spawn(&pid, argv[0], streams.get(), attributes, argv.data(), environ);
    }();
    if (spawned != 0) {
        // posix_spawn returns its error rather than setting errno; storing it there lets
        // start_update_waiter name the reason after a -1.
        errno = spawned;
        return -1;
    }
    // The child is not reaped on this path; for the update waiter, cancel_update_waiter does that.
    if (!wait) return pid;
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would still be 0 and read as a
    // successful exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// A path as one word of a unit's ExecStart: quoted, with systemd's specifiers and variables kept literal.
std::optional<std::string> unit_word(const std::string& path) {
    // For example, /opt/50% $x becomes "/opt/50%% $$x", quotes included; the quotes keep the space
    // from splitting the word.
    std::string out = "\"";
    for (const char c : path) {
        // The cast matters where char is signed: bytes of a UTF-8 name from 0x80 up would be
        // negative there and be refused as control characters. A real control character, such as a
        // newline, would end the unit's line early.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c == '%') out += "%%";
        else if (c == '$') out += "$$";
        else if (c == '\\' || c == '"') (out += '\\') += c;
        else out += c;
    }
    return out + "\"";
}

// The waiter, in the shell; the values come in as its arguments, never inside the script.
constexpr std::string_view waiter_script = R"sh(pid=$1; program=$2; version=$3; shift 3
log="$(dirname "$program")/update.log"
start=$(date +%s); deadline=$((start + 600))
sleep 3
while [ "$(date +%s)" -lt "$deadline" ]; do
  [ "$("$program" -V 2>/dev/null)" = "vellumtide-desktop $version" ] && break
  if [ -f "$log" ] && [ "$(stat -c %Y "$log" 2>/dev/null || echo 0)" -ge "$start" ]; then
    last=$(tail -n 1 "$log" 2>/dev/null)
    case "$last" in ""|*[Ii][Nn][Ss][Tt][Aa][Ll][Ll][Ii][Nn][Gg]*) ;; *) break ;; esac
  fi
  sleep 2
done
while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
exec "$program" "$@"
)sh";

}  // namespace

// Both the unit's ListenStream and the program's connect take the path from here, so the installer
// and the program must see the same environment value to meet at one socket.
fs::path task_socket() {
    if (const char* path = std::getenv("VELLUMTIDE_UPDATE_TASK_SOCKET"); path != nullptr && path[0] == '/')
        return path;
    return fs::path(default_task_socket);
}

bool update_task_exists() {
    struct stat st {};
    const fs::path socket = task_socket();
    // lstat looks at the entry itself, so a symbolic link doesn't pass even when it leads to a
    // socket.
    return ::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid());
}

UpdateResult<void> run_update_task() {
    const std::string path = task_socket().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as the array is refused too, because the copy below includes the
    // terminating zero: an array of 108 bytes holds at most 107 characters.
    if (path.size() >= sizeof address.sun_path)
        return std::unexpected(UpdateError::install("update task: the socket's path is too long"));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    platform::files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(UpdateError::install("update task: " + errno_text(errno)));
    int connected = 0;
    do {
        connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    // Success means the listening socket took the connection, not that an update ran; the waiter
    // watches for the outcome.
    if (connected != 0) return std::unexpected(UpdateError::install("update task: " + errno_text(errno)));
    // The connection is the whole request: who made it is all the service reads from it.
    return {};
}

UpdateResult<int> start_update_waiter(int pid, const fs::path& program, std::string_view version,
                                      const std::vector<std::string>& args) {
    // After -c and the script, the next word becomes the shell's $0. The id, program and version
    // are then $1 to $3, and the script's "shift 3" leaves only `args` in "$@" for the new
    // program.
    std::vector<std::string> words = {"/bin/sh", "-c", std::string(waiter_script), "vellumtide-update-waiter",
                                      std::to_string(pid), program.string(), std::string(version)};
    words.insert(words.end(), args.begin(), args.end());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own keeps signals meant for this program's process group or terminal from
    // reaching the waiter.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const int started = run_quietly(std::move(words), &attributes, false);
    posix_spawnattr_destroy(&attributes);
    if (started < 0) return std::unexpected(UpdateError::install("relauncher: " + errno_text(errno)));
    return started;
}

void cancel_update_waiter(int waiter) {
    // An id of 0 would make kill signal this process's whole group, and -1 nearly every process
    // the user may signal.
    if (waiter <= 0) return;
    ::kill(waiter, SIGKILL);
    // Reaps the killed child so that it doesn't stay behind as a zombie.
    while (::waitpid(waiter, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::vector<std::string> restart_arguments_for(bool activate_after) {
    if (activate_after) return {"--updated"};
    return {"--minimized", "--updated"};
}

bool usual_version(std::string_view version) {
    if (version.empty()) return false;
    for (const char c : version) {
        // Spelled-out ranges don't depend on the locale, as isalnum would. "1.4.0-rc.1" passes;
        // "1.4+2" fails on the plus sign.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::optional<fs::path> task_unit_folder() {
    if (const char* folder = std::getenv("VELLUMTIDE_SYSTEMD_UNIT_DIR"); folder != nullptr && folder[0] == '/')
        return fs::path(folder);
    std::error_code ec;
    // /run/systemd/system exists only while systemd is the running init, so merely having it
    // installed isn't enough. An error in the lookup counts as no.
    if (::geteuid() == 0 && fs::is_directory("/run/systemd/system", ec)) return fs::path("/etc/systemd/system");
    return std::nullopt;
}

std::optional<std::string> hidden_from_task(const fs::path& folder) {
    const auto under = [](const fs::path& path) -> std::optional<std::string> {
        for (const std::string_view top : {"/tmp", "/var/tmp"}) {
            const fs::path base(top);
            // Compares whole path components, not characters: /tmp/app lies under /tmp, while
            // /tmpfiles/app differs at its second component and doesn't.
            const auto [end, rest] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
            if (end == base.end()) return std::string(top);
        }
        return std::nullopt;
    };
    std::error_code ec;
    // The normalized path is tried first, so /opt/../tmp/app is caught without touching the disk.
    // Links are followed only if that finds nothing; weakly_canonical also accepts a folder that
    // doesn't exist yet.
    const fs::path plain = folder.lexically_normal();
    auto top = under(plain);
    if (!top) {
        const fs::path resolved = fs::weakly_canonical(plain, ec);
        if (!ec) top = under(resolved);
    }
    if (!top) return std::nullopt;
    return "Vellumtide can't be kept up to date in " + folder.string() + ": its update task gets a " + *top +
           " of its own. Choose a folder outside " + *top + ".";
}

UpdateResult<std::vector<std::pair<std::string, std::string>>> task_units(const fs::path& program) {
    const auto exec = unit_word(program.string());
    const auto socket = unit_word(task_socket().string());
    if (!exec || !socket)
        return std::unexpected(UpdateError::install("the program's path can't be written into a unit: " + program.string()));
    // unregister_update_task searches for exactly this line to recognize its own units, so a
    // change here must be made there too.
    const std::string exec_start = "ExecStart=" + *exec + " --update-service\n";
    // The service's temporary folder is its own; the install folder may lie anywhere, so nothing more is hidden.
    const std::string hardening = "NoNewPrivileges=yes\nPrivateTmp=yes\n";
    std::vector<std::pair<std::string, std::string>> units;
    // With Accept=yes systemd starts an instance of the template that shares the socket's name, so
    // "vellumtide-update.socket" needs "vellumtide-update@.service"; renaming one alone breaks the
    // link.
    units.emplace_back(task_socket_unit,
                       "[Unit]\nDescription=Vellumtide update requests\n\n[Socket]\nListenStream=" +
                           task_socket().string() +
                           "\nSocketMode=0666\nAccept=yes\n# One run at a time; a flood of requests waits or is refused.\n"
                           "MaxConnections=1\n\n[Install]\nWantedBy=sockets.target\n");
    units.emplace_back(task_instance_unit, "[Unit]\nDescription=Vellumtide update\n\n[Service]\nType=simple\n" +
                                               exec_start + "StandardInput=null\n" + hardening);
    // The timer starts this one, with no connection behind it.
    units.emplace_back(task_service_unit,
                       "[Unit]\nDescription=Vellumtide update\n\n[Service]\nType=oneshot\n" + exec_start + hardening);
    // A timer without a Unit= line starts the service of the same name. The first run comes 15
    // minutes after boot and later ones 12 hours after the last start, each put off by a random
    // delay of up to an hour.
    units.emplace_back(task_timer_unit,
                       "[Unit]\nDescription=Vellumtide update checks\n\n[Timer]\nOnBootSec=15min\nOnUnitActiveSec=12h\n"
                       "RandomizedDelaySec=1h\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n");
    return units;
}

UpdateResult<void> register_update_task(const fs::path& folder, const fs::path& program) {
    if (const auto hidden = hidden_from_task(program.parent_path())) return std::unexpected(UpdateError::install(*hidden));
    // The texts are built before the folder is touched, so a path that can't be written into a
    // unit leaves nothing on disk.
    auto units = task_units(program);
    if (!units) return std::unexpected(units.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(UpdateError::disk("can't create " + folder.string() + ": " + ec.message()));
    for (const auto& [name, text] : *units) {
        if (auto saved = platform::files::save_atomically(folder / name, text, platform::files::SaveOptions(0644)); !saved)
            return std::unexpected(UpdateError::disk(platform::files::describe(saved.error())));
    }
    // Only the system's own unit folder is systemd's to load; a folder named for a test is just written.
    if (folder == "/etc/systemd/system" && fs::is_directory("/run/systemd/system", ec)) {
        (void)run_quietly({systemctl_program, "daemon-reload"});
        // The reload comes first so that systemd knows the new texts. Only the socket and the
        // timer are enabled, since they start the services on demand; this exit code alone decides
        // the result.
        if (run_quietly({systemctl_program, "enable", "--now", std::string(task_socket_unit), std::string(task_timer_unit)}) != 0)
            return std::unexpected(UpdateError::install("systemd didn't start the update task"));
    }
    return {};
}

void unregister_update_task(const fs::path& folder, const fs::path& program) {
    const auto exec = unit_word(program.string());
    if (!exec) return;
    // Only units this copy wrote: their service starts this very program.
    std::error_code ec;
    const fs::path instance = folder / task_instance_unit;
    // O_NOFOLLOW refuses a symbolic link in the unit's place, and O_NONBLOCK keeps a FIFO there
    // from blocking the open.
    const int fd = ::open(instance.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    std::string text(16'384, '\0');
    const auto n = ::read(fd, text.data(), text.size());
    ::close(fd);
    // A failed read leaves an empty text, which can't match below, so nothing is removed.
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // The quotes and the rest of the line make the match exact: a copy at /opt/a doesn't claim the
    // units of /opt/ab.
    if (text.find("ExecStart=" + *exec + " --update-service\n") == std::string::npos) return;
    const bool system_folder = folder == "/etc/systemd/system" && fs::is_directory("/run/systemd/system", ec);
    // Disabling comes before the deletion because systemctl reads the units' [Install] sections to
    // find the links to remove; the reload afterwards makes systemd forget the deleted files.
    if (system_folder)
        (void)run_quietly({systemctl_program, "disable", "--now", std::string(task_socket_unit), std::string(task_timer_unit)});
    for (const std::string_view name : {task_socket_unit, task_instance_unit, task_service_unit, task_timer_unit})
        fs::remove(folder / name, ec);
    if (system_folder) (void)run_quietly({systemctl_program, "daemon-reload"});
}

}  // namespace vellumtide::desktop::updater
