#pragma once
// The file through which scripts learn where the local automation API listens and which bearer token it takes:
// "api-token.json" in the data folder, private to the user, replaced whole so that a reader never sees half.

#include "vellumtide/files/atomic_file.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::local_api {

inline constexpr std::string_view token_file_name = "api-token.json";

struct TokenFile {
    std::uint16_t port = 0;  // never 0 in a valid file
    std::string token;       // 64 hexadecimal digits
    bool operator==(const TokenFile&) const = default;
};

/// The file in `data_dir` when it exists and is valid (port not 0, a token of 64 hexadecimal digits of either
/// case); nothing otherwise, without a word.
[[nodiscard]] std::optional<TokenFile> read_token_file(const std::filesystem::path& data_dir);

/// Writes the file (owner-only) with `port` and `token`, creating the folder; its full path, or the step that
/// failed (the folder's creation counts as `Create`).
[[nodiscard]] std::expected<std::filesystem::path, platform::files::SaveError> write_token_file(
    const std::filesystem::path& data_dir, std::uint16_t port, std::string_view token);

/// The file's text: four lines, "port" then "token", no line break after the closing brace.
[[nodiscard]] std::string token_file_text(std::uint16_t port, std::string_view token);

/// Why no token could be made. One kind: only the random source can fail; a kind all the same, so the local
/// API's start never reads the words.
struct TokenError {
    enum class Kind {
        NoRandom,  // the secure random source failed
    };
    Kind kind = Kind::NoRandom;
    std::string message;
    bool operator==(const TokenError&) const = default;
};

/// A new token: 32 bytes of the secure random source as 64 lower-case hex digits; `NoRandom`, "no secure random
/// source for the API token", when the source fails.
[[nodiscard]] std::expected<std::string, TokenError> make_token();

}  // namespace vellumtide::desktop::local_api
