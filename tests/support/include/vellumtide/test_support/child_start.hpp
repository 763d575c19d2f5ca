#pragma once
// Starting a test's child program without copying the test process. A fork of a test process built with the
// sanitizers copies its many mappings' page tables and leaves every written page copy-on-write until the
// child's exec; a vfork child borrows the parent's memory instead (the calling thread waits until the exec or
// the exit). The child therefore runs only direct system calls, no instrumented code and no interceptor, so it
// changes nothing the parent relies on. Under ThreadSanitizer vfork is a fork, which the same code serves.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <csignal>

namespace vellumtide::test_support {

/// How a child starts: the descriptors it gets, its process group, and what it runs.
struct ChildStart {
    const char* const* argv = nullptr;  ///< argv[0] is the program
    char* const* envp = nullptr;
    bool search_path = false;  ///< argv[0] without a '/' is looked up in this process's PATH, as execvp does
    /// Files opened (created, truncated, mode 0600) as the child's standard input, output and error; null: none.
    std::array<const char*, 3> files{};
    /// Open descriptors put in place as standard input, output and error where no file is named; -1: inherited.
    std::array<int, 3> fds{-1, -1, -1};
    bool own_group = false;  ///< the child leads a process group of its own
    /// Write end of a close-on-exec pipe: gets a byte when the child never reached its program; -1: none.
    int report = -1;
};

namespace child_start_detail {

// A kernel `struct sigaction` for rt_sigaction (glibc's layout differs).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

/// The child's side. Runs on the parent's stack below its frame and in its memory, so: no sanitizer checks, no
/// libc wrapper that a sanitizer intercepts, nothing written outside this frame. Never returns.
[[noreturn, gnu::noinline, gnu::no_sanitize("address", "undefined", "thread")]] inline void
run_child(const ChildStart& start, const sigset_t& mask, pid_t parent) noexcept {
    bool ready = true;
    if (start.own_group) (void)::syscall(SYS_setpgid, 0, 0);
    for (int target = 0; target < 3 && ready; ++target) {
        int fd = start.fds[target];
        if (start.files[target] != nullptr) {
            const int flags = target == 0 ? O_RDONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
            fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, start.files[target], flags, 0600));
            ready = fd >= 0;
        }
        // dup2 onto itself would keep close-on-exec; a descriptor already in place only loses the flag.
        if (ready && fd >= 0)
            ready = fd == target ? ::syscall(SYS_fcntl, fd, F_SETFD, 0) == 0 : ::syscall(SYS_dup2, fd, target) == target;
    }
    // Killed with the thread that started it; a parent already gone before the request took hold is caught by
    // the check after it.
    ready = ready && ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) == 0 &&
            ::syscall(SYS_getppid) == parent;
    if (ready) {
        // The parent's handlers must not run in its memory from here on; the program gets the parent's mask.
        for (int signal = 1; signal < 65; ++signal) {
            KernelSigaction action{};
            if (::syscall(SYS_rt_sigaction, signal, nullptr, &action, 8) != 0) continue;
            if (action.handler == SIG_DFL || action.handler == SIG_IGN) continue;
            action = KernelSigaction{SIG_DFL, 0, nullptr, 0};
            (void)::syscall(SYS_rt_sigaction, signal, &action, nullptr, 8);
        }
        (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, 8);
        // glibc's exec functions are not intercepted and use only the stack, as its own posix_spawn relies on.
        if (start.search_path)
            ::execvpe(start.argv[0], const_cast<char* const*>(start.argv), start.envp);
        else
            ::execve(start.argv[0], const_cast<char* const*>(start.argv), start.envp);
    }
    if (start.report >= 0) {
        const char failed = 1;
        (void)::syscall(SYS_write, start.report, &failed, 1);
    }
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// Kept apart so that nothing of the caller lives in the frame the child shares.
[[gnu::noinline]] inline pid_t vfork_child(const ChildStart& start, const sigset_t& mask, pid_t parent) {
    const pid_t pid = ::vfork();
    if (pid == 0) run_child(start, mask, parent);
    return pid;
}

}  // namespace child_start_detail

/// Starts the child; returns once it runs its program or has failed to (then it exits with 127 and writes to
/// `report`). Its pid, or -1 when no child could be made. The child is killed when the calling thread ends.
[[nodiscard]] inline pid_t start_child(const ChildStart& start) {
    // All signals stay blocked while the child borrows this memory; it restores the mask for its program.
    sigset_t all;
    sigset_t mask;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &mask);
    const pid_t pid = child_start_detail::vfork_child(start, mask, ::getpid());
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    return pid;
}

}  // namespace vellumtide::test_support
