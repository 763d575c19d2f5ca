#pragma once
// The records that let the system find the virtual camera library: its class key with the library path and a
// camera source key under the same class id, in the machine-wide registry hive (the stand-in's file here).

#include "vellumtide/windows/registry.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumtide::desktop::vcam_registration {

inline constexpr std::string_view class_id = "{8E6C3B74-5D4A-4B9E-9A12-7C8F1E2D3A40}";
/// The library beside the executable (the platform's name for the `vellumtide_vcam` shared library).
inline constexpr std::string_view library_file_name = "libvellumtide_vcam.so";

[[nodiscard]] std::string class_key();
[[nodiscard]] std::string server_key();
[[nodiscard]] std::string source_key();

/// Opens or creates `key` and sets the string values in order; "RegCreateKeyExW(<key>) failed: ..." otherwise.
[[nodiscard]] std::expected<void, std::string> write_key(const platform::windows::Registry& registry,
                                                        std::string_view key,
                                                        std::span<const platform::windows::RegistryValue> values);

/// Writes the records for the library beside `executable`. Only the installed copy registers: any other copy
/// would leave the system pointing at a library that goes away with that copy, so it is refused with a text
/// saying so. "missing <path>" when the library is not there. No rollback of records already written.
[[nodiscard]] std::expected<void, std::string> register_library(const platform::windows::Registry& registry,
                                                               const std::filesystem::path& executable,
                                                               bool installed_copy);
/// Removes both trees; a tree already gone counts as removed. The first other failure's text.
[[nodiscard]] std::expected<void, std::string> unregister(const platform::windows::Registry& registry);
/// Whether the server key names an existing regular file (at most 511 characters).
[[nodiscard]] bool registered_path(const platform::windows::Registry& registry);

}  // namespace vellumtide::desktop::vcam_registration
