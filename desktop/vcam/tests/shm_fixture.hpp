#pragma once
// Each test gets its own namespace for the shared names, removed again on every exit.

#include "vellumtide/vcam/shm.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vellumtide::vcam::testing {

/// The other local user of these tests (nobody).
inline constexpr uid_t other_user = 65534;

/// Runs `step` in a child process that is `other_user`; the child's exit code, 125 when it could not become that
/// user. Only root may start it. The step runs after a fork: it makes system calls on what it was given only.
template <typename Step>
int as_other_user(Step step) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(other_user, other_user, other_user) != 0 ||
            ::setresuid(other_user, other_user, other_user) != 0)
            ::_exit(125);
        ::_exit(step());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ShmNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_namespace = "vcamtest." + std::to_string(::getpid()) + "." + info->test_suite_name() + "." + info->name() + ".";
        for (char& c : m_namespace)
            if (c == '/') c = '_';
        ::setenv("VELLUMTIDE_VCAM_NAMESPACE", m_namespace.c_str(), 1);
        remove_all();
    }
    void TearDown() override { remove_all(); }
    static void remove_all() {
        for (auto name : {shm::frame_mapping_global, shm::frame_mapping_local, shm::gpu_mapping_global, shm::gpu_mapping_local})
            shm::remove_mapping(name);
    }
    std::string m_namespace;
};

}  // namespace vellumtide::vcam::testing
