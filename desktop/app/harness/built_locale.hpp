#pragma once
// A locale the machine need not have installed, built with localedef into a test's folder and put in force for
// one category while the object lives: the program runs under the user's locale (Qt sets it at start), and what
// a locale changes (a Turkish "I" that does not lower to "i", a decimal comma) must not change what it compares.

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumtide::desktop {

/// What the C library lowers `c` to under the locale in force. The compiler treats std::tolower as the "C"
/// locale's: it folds a constant argument, and takes a result compared with a capital letter as never equal. A
/// check that a locale took effect calls it through a pointer the compiler can't see through.
inline int lowered_at_run_time(int c) {
    int (*volatile lower)(int) = &::tolower;
    return lower(c);
}

class BuiltLocale {
public:
    /// Builds `name` (as "tr_TR.UTF-8": the source before the dot, the charmap after it) in `folder` and sets
    /// `category` to it; `in_force()` says whether that worked (localedef from libc-bin, sources from "locales").
    BuiltLocale(const std::filesystem::path& folder, const std::string& name, int category = LC_CTYPE)
        : m_category(category) {
        const auto dot = name.find('.');
        if (dot == std::string::npos) return;
        std::filesystem::create_directories(folder);
        const std::string source = name.substr(0, dot);
        const std::string charmap = name.substr(dot + 1);
        const std::string out = (folder / name).string();
        const pid_t child = ::fork();
        if (child < 0) return;
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::execlp("localedef", "localedef", "-i", source.c_str(), "-f", charmap.c_str(), out.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // localedef answers 1 for mere warnings with the locale written: whether setlocale takes it decides.
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return;
        if (const char* was = std::getenv("LOCPATH")) m_old_locpath = was;
        m_old_locale = std::setlocale(category, nullptr);
        ::setenv("LOCPATH", folder.c_str(), 1);
        m_in_force = std::setlocale(category, name.c_str()) != nullptr;
        if (!m_in_force) restore();
    }
    BuiltLocale(const BuiltLocale&) = delete;
    BuiltLocale& operator=(const BuiltLocale&) = delete;
    ~BuiltLocale() {
        if (m_in_force) restore();
    }

    [[nodiscard]] bool in_force() const { return m_in_force; }

private:
    void restore() {
        // The old search path first: the old locale is found where it was found before.
        if (m_old_locpath) ::setenv("LOCPATH", m_old_locpath->c_str(), 1);
        else ::unsetenv("LOCPATH");
        std::setlocale(m_category, m_old_locale.c_str());
    }

    int m_category;
    bool m_in_force = false;
    std::string m_old_locale;
    std::optional<std::string> m_old_locpath;
};

}  // namespace vellumtide::desktop
