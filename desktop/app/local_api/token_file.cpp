/*
 * Turns the API's port and token into a small JSON file and back. `make_token` supplies the token,
 * `write_token_file` formats it with `token_file_text` and saves it, and `read_token_file` checks
 * size, JSON, shape, port and token in turn. It gives up at the first check that fails, so a
 * caller can't tell a missing file from a broken one. `token_length` ties the making of tokens to
 * their checking.
 */
#include "local_api/token_file.hpp"

#include "base/strict_json.hpp"

#include "vellumtide/crypto/random.hpp"
#include "vellumtide/encoding/hex.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace vellumtide::desktop::local_api {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t token_length = 64;

bool valid_token(std::string_view token) {
    if (token.size() != token_length) return false;
    for (const char c : token)
        if (platform::encoding::hex::digit_value(c) < 0) return false;
    return true;
}

std::optional<std::uint16_t> port_of(const nlohmann::ordered_json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    // Unsigned and signed values are read apart so that neither is converted before its range
    // check: 70000 and -1 are refused, not wrapped. A 0 passes here and is refused by the caller.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(n);
    }
    const auto n = value.get<std::int64_t>();
    if (n < 0 || n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

}  // namespace

std::optional<TokenFile> read_token_file(const fs::path& data_dir) {
    std::ifstream in(data_dir / token_file_name, std::ios::binary);
    if (!in) return std::nullopt;
    // The file is four short lines; a huge one is not ours.
    std::string text;
    text.resize(4096);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A full buffer means the file may go on, so 4095 bytes is the most that is accepted.
    if (in.gcount() == static_cast<std::streamsize>(text.size())) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto parsed = strict_json::parse(text);
    if (!parsed || !parsed->duplicates.empty()) return std::nullopt;
    const auto& value = parsed->value;
    std::optional<std::uint16_t> port;
    const nlohmann::ordered_json* token = nullptr;
    // Two shapes are read: an object with "port" and "token", where other keys are ignored, or an
    // array of exactly those two values in that order.
    if (value.is_object()) {
        if (!value.contains("port") || !value.contains("token")) return std::nullopt;
        port = port_of(value["port"]);
        // Points into `parsed`, which must outlive it.
        token = &value["token"];
    } else if (value.is_array() && value.size() == 2) {
        port = port_of(value[0]);
        token = &value[1];
    } else {
        return std::nullopt;
    }
    if (!port || *port == 0 || !token->is_string()) return std::nullopt;
    auto token_text = token->get<std::string>();
    if (!valid_token(token_text)) return std::nullopt;
    return TokenFile{.port = *port, .token = std::move(token_text)};
}

std::string token_file_text(std::uint16_t port, std::string_view token) {
    // Going through JSON lets `dump` add the quotes and any escapes.
    const nlohmann::json token_string = std::string(token);
    return "{\n  \"port\": " + std::to_string(port) + ",\n  \"token\": " + token_string.dump() + "\n}";
}

std::expected<fs::path, platform::files::SaveError> write_token_file(const fs::path& data_dir, std::uint16_t port,
                                                                     std::string_view token) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return std::unexpected(platform::files::SaveError{platform::files::SaveStep::Create, data_dir, ec});
    const auto path = data_dir / token_file_name;
    // The token lets any local program act on the user's phones: the file is the user's alone.
    auto saved = platform::files::save_atomically(path, token_file_text(port, token),
                                                  platform::files::SaveOptions(0600));
    if (!saved) return std::unexpected(std::move(saved.error()));
    return path;
}

std::expected<std::string, TokenError> make_token() {
    // Each byte becomes two hex digits, so 32 bytes give the 64 that `valid_token` asks for.
    std::array<std::uint8_t, token_length / 2> bytes{};
    if (auto filled = platform::crypto::random_bytes(bytes); !filled)
        return std::unexpected(TokenError{TokenError::Kind::NoRandom, "no secure random source for the API token"});
    return platform::encoding::hex::encode(bytes);
}

}  // namespace vellumtide::desktop::local_api
