#pragma once
// The five JSON records LocalSend devices exchange (protocol "2.1"): how each is written and strictly read.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vellumtide::core::localsend {

inline constexpr std::string_view protocol_version = "2.1";
inline constexpr std::uint16_t k_default_port = 53317;

struct MulticastDto {
    std::string alias;
    std::string version{protocol_version};
    std::optional<std::string> device_model;
    std::optional<std::string> device_type;
    std::string fingerprint;
    std::uint16_t port = k_default_port;
    std::string protocol = "https";
    bool download = false;
    std::optional<bool> announce;
    std::optional<bool> announcement;

    /// `announce` when given, else `announcement`, else false.
    [[nodiscard]] bool wants_answer() const { return announce.value_or(announcement.value_or(false)); }
    bool operator==(const MulticastDto&) const = default;
};

struct InfoDto {
    std::string alias;
    std::string version{protocol_version};
    std::optional<std::string> device_model;
    std::optional<std::string> device_type;
    std::string fingerprint;
    std::optional<std::uint16_t> port;
    std::optional<std::string> protocol;
    bool download = false;
    bool operator==(const InfoDto&) const = default;
};

struct FileDto {
    std::string id;
    std::string file_name;
    std::uint64_t size = 0;
    std::string file_type;
    std::optional<std::string> sha256;
    std::optional<std::string> preview;
    bool operator==(const FileDto&) const = default;
};

struct PrepareUploadRequestDto {
    InfoDto info;
    std::unordered_map<std::string, FileDto> files;
    bool operator==(const PrepareUploadRequestDto&) const = default;
};

struct PrepareUploadResponseDto {
    std::string session_id;
    std::unordered_map<std::string, std::string> files;
    bool operator==(const PrepareUploadResponseDto&) const = default;
};

/// Why a record was not read; the text names the cause and, where one is known, the key.
struct DecodeError {
    std::string message;
};

[[nodiscard]] std::string encode(const MulticastDto& dto);
[[nodiscard]] std::string encode(const InfoDto& dto);
[[nodiscard]] std::string encode(const FileDto& dto);
[[nodiscard]] std::string encode(const PrepareUploadRequestDto& dto);
[[nodiscard]] std::string encode(const PrepareUploadResponseDto& dto);

[[nodiscard]] std::expected<MulticastDto, DecodeError> decode_multicast(std::string_view bytes);
[[nodiscard]] std::expected<InfoDto, DecodeError> decode_info(std::string_view bytes);
[[nodiscard]] std::expected<FileDto, DecodeError> decode_file(std::string_view bytes);
[[nodiscard]] std::expected<PrepareUploadRequestDto, DecodeError> decode_prepare_request(std::string_view bytes);
[[nodiscard]] std::expected<PrepareUploadResponseDto, DecodeError> decode_prepare_response(std::string_view bytes);

/// The device type a reader keeps: the text as sent, "desktop" when absent.
[[nodiscard]] std::string device_type_or_default(const std::optional<std::string>& type);
/// "http" for "http" in any letter case, "https" for any other text, absent for absent.
[[nodiscard]] std::optional<std::string> protocol_name(const std::optional<std::string>& text);

}  // namespace vellumtide::core::localsend
