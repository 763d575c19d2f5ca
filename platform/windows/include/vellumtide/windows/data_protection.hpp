#pragma once
// Sealing of private data for the current user, in place of the Windows data protection this platform lacks:
// AES-256-GCM under a random per-user key kept in the user's configuration folder, readable by that user only.

#include "vellumtide/platform/key_protector.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vellumtide::platform::windows {

/// The method id written beside data this protector sealed. 0 is "no platform protection" and 1 the Windows
/// data protection; never reuse either.
inline constexpr std::uint8_t user_key_method_id = 2;

/// The per-user key's file inside its folder.
inline constexpr std::string_view user_key_file_name = "data-protection.key";

/// Bound into every seal as associated data, as the Windows call takes them: a description and extra entropy.
inline constexpr std::string_view seal_description = "Vellumtide device key";
inline constexpr std::string_view seal_entropy = "vellumtide/keystore/v2";

/// Where the per-user key lives: "<XDG_CONFIG_HOME>/vellumtide" when that variable holds an absolute path, else
/// "<HOME>/.config/vellumtide"; none when neither gives an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> user_key_folder(std::optional<std::string_view> xdg_config_home,
                                                                   std::optional<std::string_view> home);
/// `user_key_folder` of this process's environment.
[[nodiscard]] std::optional<std::filesystem::path> default_user_key_folder();

/// Seals with AES-256-GCM (a fresh 12-byte nonce, then ciphertext, then the 16-byte tag). It protects data that
/// is copied away from this user's account (a copied data folder opens nowhere else); it does not protect against
/// programs running as the same user, which can read the key file.
class UserKeyProtector final : public platform::KeyProtector {
public:
    /// Opens the key in `folder`, making the folder (mode 0700) and a new random key (mode 0600) when there is no
    /// key file yet. Never replaces an existing key file: a damaged one, or one that other users can read or
    /// write, is an error. Safe against other processes opening the same folder at the same time.
    [[nodiscard]] static std::expected<std::shared_ptr<const UserKeyProtector>, platform::ProtectError> open(
        const std::filesystem::path& folder);

    UserKeyProtector(const UserKeyProtector&) = delete;
    UserKeyProtector& operator=(const UserKeyProtector&) = delete;
    UserKeyProtector(UserKeyProtector&&) = delete;
    UserKeyProtector& operator=(UserKeyProtector&&) = delete;
    ~UserKeyProtector() override;

    [[nodiscard]] std::uint8_t method_id() const override { return user_key_method_id; }
    /// Thread-safe; fails only when the crypto library or the random source fails.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, platform::ProtectError> protect(
        std::span<const std::uint8_t> plain) const override;
    /// Thread-safe; fails for anything not sealed under this key with this description and entropy, altered or cut.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, platform::ProtectError> unprotect(
        std::span<const std::uint8_t> sealed) const override;

private:
    using Key = std::array<std::uint8_t, 32>;
    struct Contexts;
    explicit UserKeyProtector(const Key& key);

    Key m_key;
    // The cipher, fetched once, and contexts already keyed: fetching and keying cost more than sealing a short
    // text, and every queued send is sealed on insert and opened on delivery.
    std::unique_ptr<Contexts> m_contexts;
};

}  // namespace vellumtide::platform::windows
