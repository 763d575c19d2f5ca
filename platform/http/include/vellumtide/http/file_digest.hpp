#pragma once
// The SHA-256 digest of a file, as offered beside a file that is sent or checked after a download.

#include <expected>
#include <filesystem>
#include <string>

namespace vellumtide::platform::http {

/// SHA-256 of a file's content as 64 lower-case hex digits; a text naming the file when it cannot be read.
[[nodiscard]] std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

}  // namespace vellumtide::platform::http
