#pragma once
// Where the bytes of a phone's write into this PC's storage wait until complete: a name fixed by the phone and
// the offer, so a repeated offer for the same file resumes into the same staging file.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::identity {

inline constexpr std::string_view staging_extension = ".part";
inline constexpr std::size_t max_staging_offer_id = 64;

/// SipHash-1-3 under the zero key of the offer's path bytes, one byte 0xFF, then the size as 8 little-endian bytes.
[[nodiscard]] std::uint64_t staging_hash(std::string_view path, std::uint64_t size);

/// "<id>-<hash as 16 lower-case hex digits>.part"; none when the id is not 1 to 64 printable ASCII characters
/// without "/" or "\" (the protocol layer checks that first; this keeps a bad id from leaving the folder).
[[nodiscard]] std::optional<std::string> staging_file_name(const protocol::StorageWriteOffer& offer);

/// `data_dir`/incoming/storage/<phone id text>/<staging file name>. Pure: creates nothing.
[[nodiscard]] std::optional<std::filesystem::path> staging_path(const std::filesystem::path& data_dir,
                                                                const protocol::DeviceId& phone,
                                                                const protocol::StorageWriteOffer& offer);

}  // namespace vellumtide::core::identity
