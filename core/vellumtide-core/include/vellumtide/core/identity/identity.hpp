#pragma once
// This device's lasting identity: the Ed25519 key kept sealed in "identity.key" in the data folder, the install
// id that names this installation, and the coarse form factor of any device.

#include "vellumtide/core/key_protector.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/device_info.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::identity {

/// The key file in the data folder: the magic, one method byte, then the sealed 32-byte seed to the end.
inline constexpr std::string_view key_file_name = "identity.key";
inline constexpr std::string_view key_file_magic = "VTK1";

/// Fixed for ever: changing it changes every installation's install id.
inline constexpr std::string_view install_id_context = "vellumtide install id 2026 v1";
static_assert(install_id_context.size() == 29);

/// Where this platform keeps the text the install id is derived from.
inline constexpr std::string_view machine_id_path = "/etc/machine-id";

struct IdentityKey {
    platform::crypto::Ed25519Seed seed;
    protocol::DeviceId id;  // the public key
    bool operator==(const IdentityKey&) const = default;
};

/// The identity key from "identity.key" in `data_dir`, or a new one written there (mode 0600, by rename) when the
/// file is absent. A file that is there but damaged, sealed another way or not openable is never replaced: the
/// result is `Storage` with a text saying which; read, seal and write failures are `Io`. Blocking file I/O.
[[nodiscard]] std::expected<IdentityKey, RequestError> load_or_create(const std::filesystem::path& data_dir,
                                                                      const KeyProtector& protector);

/// 32 lower-case hex characters derived (one way) from the machine's identifier text; none when the text is
/// blank. White space around the text does not change the id.
[[nodiscard]] std::optional<std::string> install_id(std::string_view machine_text);

/// The machine identifier text at `path`; none when it cannot be read.
[[nodiscard]] std::optional<std::string> read_machine_text(
    const std::filesystem::path& path = std::filesystem::path(machine_id_path));

enum class FormFactor : std::uint8_t { Mobile = 0, Computer = 1, Unknown = 2 };

[[nodiscard]] std::string_view to_string(FormFactor form_factor);

/// Phone or tablet is mobile, desktop or laptop a computer; an unknown kind is decided by the exact `os` text.
[[nodiscard]] FormFactor form_factor(const protocol::DeviceInfo& info);

}  // namespace vellumtide::core::identity
