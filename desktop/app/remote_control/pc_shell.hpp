#pragma once
// Three small acts on the desktop shell: run a command line the user wrote, open a file, folder, program or
// link, and lock the session. Each reports success or an error text; the callers decide what to show. Only the
// user's own command line is ever parsed by a shell: a target or its parameters never are.

#include <expected>
#include <string>
#include <string_view>

namespace vellumtide::desktop::remote_control::pc_shell {

/// Starts the trimmed command line with "/bin/sh -c", standard streams on /dev/null, and does not wait for it:
/// "empty command" for a blank line, "failed to run command: " and the system's text when it cannot start.
[[nodiscard]] std::expected<void, std::string> run_command(std::string_view command_line);

/// Opens `target` with the desktop's opener ("xdg-open"), or with `parameters` (split at white space, never
/// through a shell) starts `target` itself as a program with them. "xdg-open returned N" for the opener's
/// failure status N (2: the target does not exist), or the system's text when nothing could start.
[[nodiscard]] std::expected<void, std::string> shell_open(std::string_view target, std::string_view parameters);

/// Locks the session ("loginctl lock-session"); its failure's text.
[[nodiscard]] std::expected<void, std::string> lock_workstation();

}  // namespace vellumtide::desktop::remote_control::pc_shell
