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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop {

/// A user of the system made for one test and removed after it. Users that a killed run left behind (their
/// name carries the run's process id) are removed before a new one is made.
class TestUser {
public:
    TestUser(const std::filesystem::path& scratch, const std::filesystem::path& home) : m_scratch(scratch) {
        namespace fs = std::filesystem;
        sweep();
        m_name = std::string(prefix) + std::to_string(::getpid());
        Program add(scratch, {"--system", "--no-create-home", "--home-dir", home.string(), "--shell", "/usr/sbin/nologin",
                              "--user-group", m_name},
                    {}, "/usr/sbin/useradd");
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

private:
    static constexpr std::string_view prefix = "vtupd";

    static void remove(const std::filesystem::path& scratch, const std::string& name) {
        Program del(scratch, {name}, {}, "/usr/sbin/userdel");
        (void)del.wait();
    }
    void sweep() const {
        std::ifstream passwd("/etc/passwd");
        for (std::string line; std::getline(passwd, line);) {
            if (!line.starts_with(prefix)) continue;
            const std::string name = line.substr(0, line.find(':'));
            const std::string digits = name.substr(prefix.size());
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
            if (::kill(static_cast<pid_t>(std::stol(digits)), 0) != 0 && errno == ESRCH) remove(m_scratch, name);
        }
    }

    std::filesystem::path m_scratch;
    std::string m_name;
    std::optional<uid_t> m_uid;
    gid_t m_gid = 0;
};

}  // namespace vellumtide::desktop
