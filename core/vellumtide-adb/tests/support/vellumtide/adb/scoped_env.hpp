#pragma once
// An environment variable set (or unset) for one test, with the old value put back afterwards. Only for tests
// that set it while none of their tasks run.

#include <cstdlib>
#include <optional>
#include <string>

namespace vellumtide::adb::testing {

class ScopedEnv {
public:
    /// `value` null: unset.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        set(value);
    }
    ~ScopedEnv() { set(m_old ? m_old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value) const {
        if (value) {
            ::setenv(m_name.c_str(), value, 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace vellumtide::adb::testing
