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

/// Why the camera's records were not written or removed, by kind; the words are what the command line prints.
struct VcamError {
    enum class Kind {
        Unresolved,    // the executable's own path, or the registry folder, is not known
        NotInstalled,  // this copy is not the installed one, whose library stays where the records point
        Missing,       // the library is not beside the executable
        Registry,      // the registry refused to write or remove a key
    };
    Kind kind = Kind::Registry;
    std::string message;

    bool operator==(const VcamError&) const = default;
};

template <typename T>
using VcamResult = std::expected<T, VcamError>;

[[nodiscard]] std::string class_key();
[[nodiscard]] std::string server_key();
[[nodiscard]] std::string source_key();

/// Opens or creates `key` and sets the string values in order; `Registry`, "RegCreateKeyExW(<key>) failed: ...",
/// otherwise.
[[nodiscard]] VcamResult<void> write_key(const platform::windows::Registry& registry,
                                        std::string_view key,
                                        std::span<const platform::windows::RegistryValue> values);

/// Writes the records for the library beside `executable`. Only the installed copy registers: any other copy
/// would leave the system pointing at a library that goes away with that copy, so it is refused (`NotInstalled`)
/// with a text saying so. `Missing`, "missing <path>", when the library is not there. No rollback of records
/// already written.
[[nodiscard]] VcamResult<void> register_library(const platform::windows::Registry& registry,
                                               const std::filesystem::path& executable, bool installed_copy);
/// Removes both trees; a tree already gone counts as removed. The first other failure (`Registry`).
[[nodiscard]] VcamResult<void> unregister(const platform::windows::Registry& registry);
/// Whether the server key names an existing regular file (at most 511 characters).
[[nodiscard]] bool registered_path(const platform::windows::Registry& registry);

}  // namespace vellumtide::desktop::vcam_registration
