#pragma once
// Running a system tool the stand-ins read (NetworkManager's and nftables' command-line clients): found on PATH,
// started without a shell, its standard output read up to a bound.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::windows::command {

struct Run {
    int status = -1;  // the exit code; -1 when the tool did not exit normally
    std::string output;
};

/// The full path of `name` in a folder of PATH where it may be run; none when it is not there.
[[nodiscard]] std::optional<std::string> find_on_path(std::string_view name);

enum class RunFailure {
    NotStarted,  // the program could not be started
    TimedOut,    // it had not ended within the limit: it was killed
};

/// Runs `program` with `args` (no shell; standard input from /dev/null), its standard output read whole but
/// kept only up to `max_output` bytes. Blocks until it ends, for at most `limit`: a program still running then is
/// killed and waited for, and `TimedOut` returned.
[[nodiscard]] std::expected<Run, RunFailure> run(const std::string& program, const std::vector<std::string>& args,
                                                 std::size_t max_output, std::chrono::milliseconds limit);

}  // namespace vellumtide::platform::windows::command
