#pragma once
// A user of the system for a test that needs someone other than root: made with the system's own tool, removed
// after the test. Needs root.

#include "program.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop {

/// A user of the system made for one test and removed after it, named `prefix` and this process's id. Users that
/// a killed run left behind (their name carries the run's process id) are removed before a new one is made.
class TestUser {
public:
    /// `home` is the home the user is given (none made); empty: the system's default, never made.
    explicit TestUser(const std::filesystem::path& scratch, const std::filesystem::path& home = {},
                      std::string prefix = "vtupd")
        : m_scratch(scratch), m_prefix(std::move(prefix)) {
        sweep();
        m_name = m_prefix + std::to_string(::getpid());
        std::vector<std::string> args{"--system", "--no-create-home"};
        if (!home.empty()) args.insert(args.end(), {"--home-dir", home.string()});
        args.insert(args.end(), {"--shell", "/usr/sbin/nologin", "--user-group", m_name});
        Program add(scratch, args, {}, "/usr/sbin/useradd");
        EXPECT_EQ(add.wait(), 0) << add.err();
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16'384);
        if (::getpwnam_r(m_name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
            m_uid = found->pw_uid;
            m_gid = found->pw_gid;
        }
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;
    ~TestUser() {
        if (m_uid) remove(m_scratch, m_name);
    }

    [[nodiscard]] bool made() const { return m_uid.has_value(); }
    [[nodiscard]] uid_t uid() const { return m_uid.value_or(0); }
    [[nodiscard]] gid_t gid() const { return m_gid; }

    /// `args` run as this user (the system's own tool drops to it), in `folder`.
    [[nodiscard]] std::unique_ptr<Program> run(const std::filesystem::path& folder, std::vector<std::string> args) const {
        std::vector<std::string> all{"--reuid=" + std::to_string(uid()), "--regid=" + std::to_string(gid()),
                                     "--clear-groups"};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<Program>(folder, all, std::vector<std::string>{}, "/usr/bin/setpriv");
    }

private:
    static void remove(const std::filesystem::path& scratch, const std::string& name) {
        Program del(scratch, {name}, {}, "/usr/sbin/userdel");
        (void)del.wait();
    }
    void sweep() const {
        std::ifstream passwd("/etc/passwd");
        for (std::string line; std::getline(passwd, line);) {
            if (!line.starts_with(m_prefix)) continue;
            const std::string name = line.substr(0, line.find(':'));
            const std::string digits = name.substr(m_prefix.size());
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
            if (::kill(static_cast<pid_t>(std::stol(digits)), 0) != 0 && errno == ESRCH) remove(m_scratch, name);
        }
    }

    std::filesystem::path m_scratch;
    std::string m_prefix;
    std::string m_name;
    std::optional<uid_t> m_uid;
    gid_t m_gid = 0;
};

}  // namespace vellumtide::desktop
