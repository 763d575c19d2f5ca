#pragma once
// A shell command run to its end from a test, for the outside tools a test reads (curl, ls, zbarimg, gdb).

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vellumtide::desktop {

/// What a shell command printed on its standard output, and its exit code (-1 when it did not exit).
struct ShellRun {
    int code = -1;
    std::string out;
};

/// Runs `command` in a shell and waits for it.
inline ShellRun run_shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace vellumtide::desktop
