#pragma once
// A pid namespace for what a test starts, so that nothing it leaves running outlives the test. Its first process,
// a holder that only waits, ends with the test process however that ends (a pipe only this process writes to
// closes) and at destruction; the kernel then kills every process left in the namespace,
// those that left their session or lost their parent included. Children the calling thread starts between
// `enter` and `leave` are made in it; the test itself stays where it is, its pid and /proc unchanged. Needs root.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vellumtide::test_support {

class PidSpace {
public:
    PidSpace() {
        m_own = ::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
        int alive[2];
        if (m_own < 0 || ::pipe2(alive, O_CLOEXEC) != 0) return;
        if (::unshare(CLONE_NEWPID) == 0) {
            m_holder = ::fork();
            if (m_holder == 0) hold(alive);
            if (m_holder > 0)
                m_space = ::open(("/proc/" + std::to_string(m_holder) + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC);
        }
        ::close(alive[0]);
        m_alive = alive[1];
        leave();
    }

    ~PidSpace() {
        leave();
        if (m_holder > 0) {
            ::kill(m_holder, SIGKILL);
            while (::waitpid(m_holder, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        for (const int fd : {m_space, m_own, m_alive})
            if (fd >= 0) ::close(fd);
    }

    PidSpace(const PidSpace&) = delete;
    PidSpace& operator=(const PidSpace&) = delete;

    [[nodiscard]] bool ready() const { return m_holder > 0 && m_space >= 0 && m_own >= 0; }
    /// The calling thread's children are made in the space from now on.
    [[nodiscard]] bool enter() const { return m_space >= 0 && ::setns(m_space, CLONE_NEWPID) == 0; }
    /// And in the test's own namespace again.
    void leave() const {
        if (m_own >= 0) (void)::setns(m_own, CLONE_NEWPID);
    }

    /// Children started while it lives are made in the space.
    class Inside {
    public:
        explicit Inside(const PidSpace& space) : m_space(space), m_entered(space.enter()) {}
        ~Inside() { m_space.leave(); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        [[nodiscard]] bool entered() const { return m_entered; }

    private:
        const PidSpace& m_space;
        bool m_entered;
    };

private:
    /// The holder, in the child of a fork (only calls safe there): the namespace's first process, it waits until
    /// this process goes (the pipe's last write end closes) or its thread does (the death signal). Never returns.
    [[noreturn]] static void hold(const int alive[2]) {
        ::close(alive[1]);
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
        char byte = 0;
        while (::read(alive[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }

    int m_own = -1;
    int m_alive = -1;  // write end of the holder's pipe
    int m_space = -1;
    pid_t m_holder = -1;
};

}  // namespace vellumtide::test_support
