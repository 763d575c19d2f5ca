#pragma once
// What the kernel says of a process's memory (/proc/<pid>/status), for the tests that hold the program to a bound.

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace vellumtide::desktop {

/// The size `field` of the process `pid` ("VmRSS", "VmHWM", "RssAnon"...), in KiB; 0 when it cannot be read.
inline std::uint64_t status_kib(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
    return 0;
}

}  // namespace vellumtide::desktop
