#pragma once
// What folder sync last found equal on both sides of a rule, one row a file, so a restart resumes from it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vellumtide::core::store {

/// One file of a folder sync rule as both sides last agreed on it.
struct SyncedFile {
    /// Below the rule's folder, parts joined with "/".
    std::string path;
    std::uint64_t size = 0;
    /// Milliseconds since 1970, as the phone keeps it.
    std::int64_t modified_ms = 0;
    /// BLAKE3 of the content, when it was read.
    std::optional<std::array<std::uint8_t, 32>> hash = std::nullopt;
    bool operator==(const SyncedFile&) const = default;
};

}  // namespace vellumtide::core::store
