#include "updater/update_service.hpp"

#include "base/logging.hpp"
#include "base/strict_json.hpp"
#include "updater/download.hpp"
#include "updater/feed.hpp"
#include "updater/install.hpp"
#include "updater/version.hpp"

#include "vellumtide/encoding/hex.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace vellumtide::desktop::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "vellumtide_desktop::updater";
/// Far more than the two settings take.
constexpr std::size_t settings_limit = 65'536;
constexpr std::size_t channel_limit = 64;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

using platform::files::UniqueFd;

/// A plain file's bytes, at most `limit` of them; never follows a link, never waits on a pipe.
UpdateResult<std::string> read_plain(const fs::path& path, std::size_t limit) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file) return std::unexpected(UpdateError::disk(errno_text(errno)));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(UpdateError::disk(errno_text(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(UpdateError::disk("not a plain file"));
    std::string out;
    char buffer[4096];
    while (true) {
        const auto n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(UpdateError::disk(errno_text(errno)));
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > limit) return std::unexpected(UpdateError::disk("too large"));
    }
    return out;
}

struct ServiceSettings {
    FeedSource source;
    /// The administrator's channel for this copy; none leaves it to the owner's updates folder.
    std::optional<UpdateChannel> channel;
};

/// The feed, key and channel the service may use: only from a file nobody else could have written.
UpdateResult<ServiceSettings> service_source(const fs::path& folder) {
    const fs::path file = folder / service_settings_file_name;
    if (const auto reason = untrusted_reason(file, ::geteuid())) {
        if (*reason == "missing")
            return std::unexpected(UpdateError::setting("no release feed is set in " + file.string()));
        return std::unexpected(UpdateError::setting(*reason));
    }
    auto text = read_plain(file, settings_limit);
    if (!text) return std::unexpected(text.error().prefixed("can't read " + file.string() + ": "));
    auto json = strict_json::parse_unique(*text);
    if (!json || !json->is_object())
        return std::unexpected(UpdateError::setting(file.string() + " is not a settings object"));
    const auto member = [&](const char* name) -> std::optional<std::string> {
        const auto it = json->find(name);
        if (it == json->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto url = member("updateFeedUrl");
    const auto key = member("updateSigningKey");
    if (!url || url->empty() || !key)
        return std::unexpected(UpdateError::setting("no release feed is set in " + file.string()));
    auto source = source_of(*url, *key);
    if (!source) return std::unexpected(std::move(source.error()));
    ServiceSettings settings{std::move(*source), std::nullopt};
    if (const auto channel = member("updateChannel")) {
        settings.channel = parse_channel(*channel);
        if (!settings.channel) return std::unexpected(UpdateError::setting("updateChannel in " + file.string() +
                                                                          " is neither stable nor nightly"));
    }
    return settings;
}

/// Copies a plain file (no link, no pipe) onto `target`, which is replaced; within the download limit.
bool copy_plain(const fs::path& from, const fs::path& target) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in) return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > download_limit)
        return false;
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return false;
    std::array<char, 262'144> buffer{};
    std::uint64_t copied = 0;
    while (true) {
        const auto n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        copied += static_cast<std::uint64_t>(n);
        if (copied > download_limit) return false;
        for (std::size_t done = 0; done < static_cast<std::size_t>(n);) {
            const auto w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n) - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += static_cast<std::size_t>(w);
        }
    }
    return ::fsync(out.get()) == 0;
}

/// Deletes the private folders ended runs left: real folders of this user named with the prefix that no run
/// holds locked (a run of another copy may be going on beside this one).
void sweep(const fs::path& base) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(private_folder_prefix)) continue;
        UniqueFd folder(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

/// This run's own folder in the temporary folder: locked while the run lives, so no other run sweeps it, and
/// removed with what it holds when the run ends, whatever the outcome.
class PrivateFolder {
public:
    static UpdateResult<PrivateFolder> make(const fs::path& base) {
        std::array<std::uint8_t, 8> bytes{};
        std::size_t got = 0;
        while (got < bytes.size()) {
            const auto n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected(UpdateError::disk("no secure random source"));
            got += static_cast<std::size_t>(n);
        }
        fs::path path = base / (std::string(private_folder_prefix) + platform::encoding::hex::encode(bytes));
        if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(UpdateError::disk(errno_text(errno)));
        PrivateFolder made(std::move(path));
        made.m_lock = UniqueFd(::open(made.m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made.m_lock || ::flock(made.m_lock.get(), LOCK_EX) != 0)
            return std::unexpected(UpdateError::disk(errno_text(errno)));
        return made;
    }
    PrivateFolder(PrivateFolder&& other) noexcept
        : m_path(std::exchange(other.m_path, {})), m_lock(std::move(other.m_lock)) {}
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        if (m_path.empty()) return;
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    explicit PrivateFolder(fs::path path) : m_path(std::move(path)) {}
    fs::path m_path;
    UniqueFd m_lock;
};

/// Who asked for this run. Started by the task, the connection it accepted comes as descriptor 3 (systemd's
/// socket hand-over) and its peer is the asking user; a listening socket handed over instead is emptied, so
/// the connections waiting in it do not start the service again at once. Started through the elevation tool,
/// the user it ran for. The descriptors are closed; none when nobody in particular asked (the timer).
std::optional<uid_t> asking_user() {
    std::optional<uid_t> asked;
    const char* pid_text = std::getenv("LISTEN_PID");
    const char* fds_text = std::getenv("LISTEN_FDS");
    if (pid_text != nullptr && fds_text != nullptr && std::strtoll(pid_text, nullptr, 10) == ::getpid()) {
        const long count = std::clamp(std::strtol(fds_text, nullptr, 10), 0L, 16L);
        for (int fd = 3; fd < 3 + count; ++fd) {
            int listening = 0;
            socklen_t size = sizeof listening;
            if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0) continue;
            if (listening != 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                for (int waiting; (waiting = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(waiting);
            } else {
                ucred peer{};
                socklen_t peer_size = sizeof peer;
                if (!asked && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0) asked = peer.uid;
            }
            ::close(fd);
        }
        ::unsetenv("LISTEN_PID");
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_FDNAMES");
        return asked;
    }
    // The elevation tool names the user only to a process it made root; anybody else setting it changes nothing.
    if (const char* uid_text = std::getenv("PKEXEC_UID"); uid_text != nullptr && ::getuid() == 0 && ::geteuid() == 0) {
        char* end = nullptr;
        const unsigned long long uid = std::strtoull(uid_text, &end, 10);
        if (end != uid_text && *end == '\0' && uid < 0xffffffffULL) asked = static_cast<uid_t>(uid);
    }
    return asked;
}

/// One run at a time for the copy, and a pause between the runs another user asks for: a flood of connections
/// to the task makes one check, not one each. Held for the life of the run.
class RunGate {
public:
    /// Why this run may not go on; none when it may (a state file that can't be opened lets it).
    std::optional<std::string> enter(const fs::path& folder, std::optional<uid_t> asked) {
        const fs::path file = folder / run_state_file_name;
        m_fd = UniqueFd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
        if (!m_fd) return std::nullopt;
        struct stat st {};
        if (::fstat(m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) return std::string("another update run is going on");
        // "<uid> <seconds>" per line, the latest run each user asked for; a few dozen users at most.
        std::string text(4096, '\0');
        const auto n = ::pread(m_fd.get(), text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        std::vector<std::pair<long long, long long>> runs;
        for (std::size_t at = 0; at < text.size();) {
            const auto end = std::min(text.find('\n', at), text.size());
            long long uid = -1;
            long long when = 0;
            if (std::sscanf(text.substr(at, end - at).c_str(), "%lld %lld", &uid, &when) == 2 && uid >= 0)
                runs.emplace_back(uid, when);
            at = end + 1;
        }
        if (!asked || *asked == ::geteuid()) return std::nullopt;
        const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
        const auto mine = std::ranges::find(runs, static_cast<long long>(*asked), &std::pair<long long, long long>::first);
        if (mine != runs.end() && now >= mine->second && now - mine->second < asked_run_pause.count())
            return "user " + std::to_string(*asked) + " asked again " + std::to_string(now - mine->second) +
                   " s after their last run; the next may come " + std::to_string(asked_run_pause.count()) +
                   " s after it";
        if (mine != runs.end()) runs.erase(mine);
        runs.emplace_back(*asked, now);
        if (runs.size() > 32) runs.erase(runs.begin(), runs.end() - 32);
        std::string out;
        for (const auto& [uid, when] : runs) out += std::to_string(uid) + " " + std::to_string(when) + "\n";
        if (::ftruncate(m_fd.get(), 0) == 0) (void)!::pwrite(m_fd.get(), out.data(), out.size(), 0);
        return std::nullopt;
    }

private:
    UniqueFd m_fd;
};

}  // namespace

std::optional<std::string> untrusted_reason(const fs::path& path, uid_t uid) {
    const fs::path absolute = path.lexically_normal();
    if (!absolute.is_absolute()) return absolute.string() + " is not an absolute path";
    bool first = true;
    for (fs::path part = absolute;; part = part.parent_path()) {
        struct stat st {};
        if (::lstat(part.c_str(), &st) != 0) {
            if (first && errno == ENOENT) return std::string("missing");
            return "can't check " + part.string() + ": " + errno_text(errno);
        }
        if (S_ISLNK(st.st_mode)) return part.string() + " is a link";
        if (first && !S_ISREG(st.st_mode)) return part.string() + " is not a plain file";
        if (!first && !S_ISDIR(st.st_mode)) return part.string() + " is not a folder";
        if (st.st_uid != 0 && st.st_uid != uid) return part.string() + " belongs to another user";
        const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // Nobody but root may rename what lies in a sticky folder of root's, so its entries stay ours.
        const bool sticky_root = !first && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
        if (others_write && !sticky_root) return part.string() + " may be changed by other users";
        first = false;
        if (!part.has_relative_path()) break;
    }
    return std::nullopt;
}

void service_log(const std::optional<fs::path>& log_file, std::string_view message) {
    logging::log(log_target, logging::Level::Info, std::string(message));
    if (!log_file) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    const std::string line = "[" + std::to_string(seconds) + "] " + std::string(message) + "\n";
    UniqueFd file(::open(log_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file) return;
    (void)!::write(file.get(), line.data(), line.size());
}

void set_channel(ChannelChoice& choice, bool nightly) {
    const UpdateChannel channel = nightly ? UpdateChannel::Nightly : UpdateChannel::Stable;
    const auto previous = choice.store_channel(channel);
    const fs::path file = updates_dir() / channel_file_name;
    const auto stored = read_plain(file, channel_limit);
    if (!stored || parse_channel(*stored) != channel) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        std::string error = ec ? "can't make " + file.parent_path().string() + ": " + ec.message() : std::string();
        if (!ec)
            if (auto saved = platform::files::save_atomically(file, channel_name(channel)); !saved)
                error = platform::files::describe(saved.error());
        if (!error.empty())
            logging::log(log_target, logging::Level::Warn, "the update task won't know the channel", {{"error", error}});
    }
    if (previous != channel) choice.request_recheck();
}

int run_service(const std::optional<fs::path>& program) {
    const std::optional<fs::path> folder =
        program ? std::optional<fs::path>(program->parent_path()) : std::nullopt;
    const std::optional<fs::path> log_file =
        folder ? std::optional<fs::path>(*folder / service_log_file_name) : std::nullopt;
    const auto end = [&](std::string message, int code) {
        service_log(log_file, message);
        return code;
    };

    // The user this run works for names the updates folder it may take a verified download from.
    const std::optional<uid_t> asked = asking_user();
    if (asked)
        logging::log(log_target, logging::Level::Info, "an update run was asked for",
                     {{"user", std::to_string(*asked)}, {"folder", updates_dir(asked).string()}});
    if (!folder) return end("couldn't check: the program's own folder is unknown", 1);
    RunGate gate;
    if (const auto refused = gate.enter(*folder, asked)) {
        // Not in update.log: a flood of requests must not grow it, nor end a waiter's wait for the run it began.
        // The service's own output goes to the system's journal.
        logging::log(log_target, logging::Level::Info, "no update run now", {{"reason", *refused}});
        std::fprintf(stderr, "vellumtide: no update run now: %s\n", refused->c_str());
        return 1;
    }
    auto settings = service_source(*folder);
    if (!settings) return end("couldn't check: " + settings.error().message, 1);
    const FeedSource* source = &settings->source;
    // The channel is the copy's owner's choice: the service's settings, else the owner's own updates folder. A
    // user who asks picks the channel only of a copy they own; the machine-wide copy stays on root's.
    ChannelChoice channel_choice;
    struct stat program_st {};
    const bool asker_owns = asked && ::lstat(program->c_str(), &program_st) == 0 && program_st.st_uid == *asked;
    if (settings->channel) {
        (void)channel_choice.store_channel(*settings->channel);
    } else if (const auto text = read_plain(updates_dir(asker_owns ? asked : std::nullopt) / channel_file_name,
                                            channel_limit)) {
        if (const auto channel = parse_channel(*text)) (void)channel_choice.store_channel(*channel);
    }
    FeedChecker checker;
    auto found = checker.check(*source, channel_choice.nightly_channel(), running_version);
    if (!found) return end("couldn't check: " + found.error().message, 1);
    if (!*found) return end("up to date", 0);
    const AvailableUpdate update = **found;
    const std::string not_installed = update.version + " not installed: ";
    // The copy the service replaces must be one nobody else could have changed either.
    if (const auto reason = untrusted_reason(*program, ::geteuid())) return end(not_installed + *reason, 1);

    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    sweep(base);
    auto private_folder = PrivateFolder::make(base);
    if (!private_folder) return end("no folder for the download: " + private_folder.error().message, 1);

    const fs::path target = private_folder->path() / update.file_name;
    bool verified = false;
    // The program may have fetched this installer already; the copy is what gets checked and installed.
    if (copy_plain(updates_dir(asked) / update.file_name, target)) {
        const auto sum = file_sha256(target);
        verified = sum && *sum == update.sha256;
        if (!verified) fs::remove(target, ec);
    }
    if (!verified) {
        if (auto downloaded = download(update.url, target, {}, source->timeouts); !downloaded)
            return end(not_installed + downloaded.error().message, 1);
        const auto sum = file_sha256(target);
        if (!sum) return end(not_installed + sum.error().message(), 1);
        if (*sum != update.sha256) {
            fs::remove(target, ec);
            return end(not_installed + "checksum mismatch", 1);
        }
    }
    if (auto installed = install_tarball(target, update.sha256, *folder); !installed)
        return end(not_installed + installed.error().message, 1);
    return end("installing " + update.version, 0);
}

}  // namespace vellumtide::desktop::updater
