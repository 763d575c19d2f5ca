#pragma once
// Three small acts on the desktop shell: run a command line the user wrote, open a file, folder, program or
// link, and lock the session. Each reports success or an error of a kind with its text; the callers decide what
// to show. Only the
// user's own command line is ever parsed by a shell: a target or its parameters never are.

#include <expected>
#include <string>
#include <string_view>

namespace vellumtide::desktop::remote_control::pc_shell {

struct ShellError {
    enum class Kind {
        Empty,       // the command line is blank
        NotStarted,  // the program could not be started; the text is the system's
        Failed,      // the opener or the locker ran and ended with a failure status
    };
    Kind kind = Kind::Failed;
    std::string message;

    bool operator==(const ShellError&) const = default;
};

template <typename T>
using ShellResult = std::expected<T, ShellError>;

/// Starts the trimmed command line with "/bin/sh -c", standard streams on /dev/null, and does not wait for it:
/// `Empty`, "empty command", for a blank line; `NotStarted`, "failed to run command: " and the system's text,
/// when it cannot start.
[[nodiscard]] ShellResult<void> run_command(std::string_view command_line);

/// Opens `target` with the desktop's opener ("xdg-open"), or with `parameters` (split at white space, never
/// through a shell) starts `target` itself as a program with them. `Failed`, "xdg-open returned N", for the
/// opener's failure status N (2: the target does not exist), or `NotStarted` with the system's text when nothing
/// could start.
[[nodiscard]] ShellResult<void> shell_open(std::string_view target, std::string_view parameters);

/// Locks the session ("loginctl lock-session"); `NotStarted` or `Failed` with the failure's text.
[[nodiscard]] ShellResult<void> lock_workstation();

}  // namespace vellumtide::desktop::remote_control::pc_shell
