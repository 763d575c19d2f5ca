#pragma once
// Running a system tool the stand-ins read (NetworkManager's and nftables' command-line clients): found on PATH,
// started without a shell, its standard output read up to a bound.

#include <cstddef>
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

/// Runs `program` with `args` (no shell; standard input from /dev/null), its standard output read whole but
/// kept only up to `max_output` bytes; none when it could not start. Blocks until it ends.
[[nodiscard]] std::optional<Run> run(const std::string& program, const std::vector<std::string>& args,
                                     std::size_t max_output);

}  // namespace vellumtide::platform::windows::command
