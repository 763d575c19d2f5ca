#pragma once
// The scripted phone program as a child process of a test: commands written to its standard input, its events
// read line by line from its standard output and awaited. The child runs in a process group of its own and dies
// with the thread that started it (PR_SET_PDEATHSIG), so neither a failed assertion nor a killed test run
// leaves it behind; the destructor kills the group and reaps it.

// Relative, so every user of this header finds it whatever it links.
#include "../../../../support/include/vellumtide/test_support/child_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vellumtide::test_support {

class PhoneProcess {
public:
    /// A wait's bound when it fails: wide, as tests run beside builds on a loaded machine.
    static constexpr std::chrono::seconds default_limit{240};

    /// Starts the program on `data_dir` (made when missing; the phone's key and store stay there, so a second
    /// run is the same phone) with `args` after the data folder ("--script", FILE; "--pc", HOST:PORT).
    explicit PhoneProcess(std::filesystem::path data_dir, std::vector<std::string> args = {},
                          std::string executable = VELLUMTIDE_SCRIPTED_PHONE_EXE)
        : m_data(std::move(data_dir)) {
        std::error_code ec;
        std::filesystem::create_directories(m_data, ec);
        m_err = m_data / "stderr.log";
        std::vector<std::string> argv_text{std::move(executable), "--data-dir", m_data.string()};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);

        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Started without copying this process (see child_start.hpp).
        ChildStart child;
        child.argv = argv.data();
        child.envp = environ;
        child.fds = {in[0], out[1], err};
        child.own_group = true;
        const pid_t pid = start_child(child);
        ::close(in[0]);
        ::close(out[1]);
        if (err >= 0) ::close(err);
        if (pid < 0) {
            ::close(in[1]);
            ::close(out[0]);
            return;
        }
        // Set from both sides, so the group exists whichever runs first.
        ::setpgid(pid, pid);
        m_pid = pid;
        m_in = in[1];
        m_reader = std::thread([this, fd = out[0]] { read_lines(fd); });
        if (auto ready = await("ready")) m_id = ready->substr(6);
    }

    PhoneProcess(const PhoneProcess&) = delete;
    PhoneProcess& operator=(const PhoneProcess&) = delete;

    ~PhoneProcess() { kill(); }

    [[nodiscard]] bool started() const { return m_pid > 0 && !m_id.empty(); }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    /// The phone's device id (z-base-32), from its "ready" line.
    [[nodiscard]] const std::string& id() const { return m_id; }
    [[nodiscard]] const std::filesystem::path& data() const { return m_data; }

    /// Writes one command line; false when the program no longer reads.
    bool send(std::string_view command) {
        if (m_in < 0) return false;
        std::string line(command);
        line += '\n';
        std::string_view left = line;
        while (!left.empty()) {
            const auto n = ::write(m_in, left.data(), left.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    /// The next event whose first word is `word` and whose text contains `part`; it and every line before it are
    /// taken. None after `within` or once the program has ended without one.
    std::optional<std::string> await(std::string_view word, std::string_view part = {},
                                     std::chrono::seconds within = default_limit) {
        return await_unless(word, [] { return false; }, part, within);
    }

    /// As `await`, but gives up once `give_up` holds: for an event that the other side's failure rules out. It is
    /// asked again on every line and on `wake`.
    std::optional<std::string> await_unless(std::string_view word, const std::function<bool()>& give_up,
                                            std::string_view part = {}, std::chrono::seconds within = default_limit) {
        std::unique_lock lock(m_mutex);
        std::optional<std::string> found;
        m_changed.wait_for(lock, within, [&] {
            for (auto at = m_unread.begin(); at != m_unread.end(); ++at) {
                if (first_word(*at) == word && at->find(part) != std::string::npos) {
                    found = *at;
                    m_unread.erase(m_unread.begin(), at + 1);
                    return true;
                }
            }
            return m_ended || give_up();
        });
        return found;
    }

    /// Has awaits look at their give-up condition again.
    void wake() {
        std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    }

    /// Sends `command` and awaits its outcome: success on "ok <verb>", the text of "error <verb>: ..." otherwise.
    /// Only the outcome's line is taken.
    std::expected<void, std::string> command(std::string_view command, std::chrono::seconds within = default_limit) {
        const std::string verb(first_word(command));
        if (!send(command)) return std::unexpected("the phone does not read: " + transcript());
        std::unique_lock lock(m_mutex);
        std::optional<std::expected<void, std::string>> outcome;
        m_changed.wait_for(lock, within, [&] {
            for (auto at = m_unread.begin(); at != m_unread.end(); ++at) {
                const auto first = first_word(*at);
                if (first == "ok" && *at == "ok " + verb) {
                    outcome.emplace();
                } else if (first == "error" && at->starts_with("error " + verb + ":")) {
                    outcome.emplace(std::unexpected(at->substr(7 + verb.size())));
                } else {
                    continue;
                }
                // Only the outcome is taken: the events before it are still there to await.
                m_unread.erase(at);
                return true;
            }
            return m_ended;
        });
        if (outcome) return *outcome;
        lock.unlock();
        return std::unexpected("no outcome of \"" + std::string(command) + "\": " + transcript());
    }

    /// Every line the program wrote so far, taken or not.
    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_all;
    }

    /// Standard output and standard error so far, for failure messages.
    [[nodiscard]] std::string transcript() const {
        std::string text;
        for (const auto& line : lines()) text += line + "\n";
        std::ifstream err(m_err);
        std::stringstream s;
        s << err.rdbuf();
        return text + s.str();
    }

    /// Closes its input (the program quits at its end) and awaits the exit code.
    std::optional<int> finish(std::chrono::seconds within = default_limit) {
        close_input();
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, within, [&] { return m_ended; });
        if (!m_ended) return std::nullopt;
        lock.unlock();
        return reap(false);
    }

    /// Kills the program's whole group and reaps it. Idempotent.
    void kill() {
        close_input();
        (void)reap(true);
        if (m_reader.joinable()) m_reader.join();
    }

private:
    static std::string_view first_word(std::string_view line) { return line.substr(0, line.find(' ')); }

    void close_input() {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }

    std::optional<int> reap(bool force) {
        if (m_pid <= 0) return m_code;
        if (force) ::kill(-m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        // The group may hold a child the program started (zbarimg): it goes too.
        ::kill(-m_pid, SIGKILL);
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
        return m_code;
    }

    void read_lines(int fd) {
        std::string pending;
        char buffer[4096];
        while (true) {
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::lock_guard lock(m_mutex);
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                m_unread.push_back(pending.substr(0, end));
                m_all.push_back(m_unread.back());
                pending.erase(0, end + 1);
            }
            m_changed.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    std::filesystem::path m_data;
    std::filesystem::path m_err;
    pid_t m_pid = -1;
    int m_in = -1;
    std::optional<int> m_code;
    std::string m_id;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_unread;
    std::vector<std::string> m_all;
    bool m_ended = false;
};

}  // namespace vellumtide::test_support
