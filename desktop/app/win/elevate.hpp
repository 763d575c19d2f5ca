#pragma once
// Elevated start, the stand-in for the shell's "run as administrator" on this system: the program is started
// through the system's elevation tool ("pkexec", looked up on PATH), which asks the user, with the parameters as
// separate words (never a shell). Asking happens after the start, so a declined prompt is known when the
// started process ends: `wait` reports it as `Cancelled`, apart from every other failure.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::win::elevate {

struct RunAsError {
    enum class Kind { Cancelled, Os };
    Kind kind = Kind::Os;
    /// The system's error number (Os); 0 for Cancelled.
    int code = 0;
    bool operator==(const RunAsError&) const = default;
};

/// A started elevated process; its owner waits for it (which also releases it).
struct ElevatedProcess {
    pid_t pid = -1;
};

/// Starts `program` with `parameters` (split at blanks) elevated; returns without waiting.
[[nodiscard]] std::expected<ElevatedProcess, RunAsError> run_as(std::string_view program, std::string_view parameters);
/// The same with the parameters as given, one word each (values that hold blanks stay whole).
[[nodiscard]] std::expected<ElevatedProcess, RunAsError> run_as(std::string_view program,
                                                                const std::vector<std::string>& parameters);

/// Waits at most `within` for the process. Its exit code; `Cancelled` when the user declined the prompt; none on
/// a time-out (the process is left running and may be waited for again).
[[nodiscard]] std::optional<std::expected<int, RunAsError>> wait(ElevatedProcess process, std::chrono::milliseconds within);

}  // namespace vellumtide::desktop::win::elevate
