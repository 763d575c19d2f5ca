#pragma once
// The registry, in place of the Windows one: text and 32-bit values under key paths, one JSON file per hive in
// a folder of this user's configuration (the machine-wide hive too, as this platform gives a user program no
// machine-wide store). Key paths and value names compare as Windows compares them, ignoring ASCII case.
// Writes replace the hive's file by a rename under a lock file, so other processes see whole hives only.
// Hives written before values had kinds hold text only; such a value reads as text, and as a 32-bit value when
// it is a decimal number, as those hives stored numbers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::platform::windows {

enum class Hive {
    CurrentUser,   // HKEY_CURRENT_USER
    LocalMachine,  // HKEY_LOCAL_MACHINE
};

struct RegistryError {
    enum class Kind {
        NotFound,  // the key or the value is not there
        Io,        // the hive's file could not be read, written or locked
        Corrupt,   // the hive's file is not a hive this code wrote
        Invalid,   // a key path, value name or datum that cannot be stored (empty path, text not UTF-8)
        WrongKind, // the value is there but of the other kind (text read as a number, or the other way)
    };
    Kind kind;
    std::string message;
    bool operator==(const RegistryError&) const = default;
};

/// One string value to set; an absent name is the key's default value.
struct RegistryValue {
    std::optional<std::string> name;
    std::string data;
};

/// A key below another one, by its relative path, with its values.
struct RegistrySubkey {
    std::string path;
    std::vector<RegistryValue> values;
};

/// The registry folder of a user: "<XDG_CONFIG_HOME>/vellumtide/registry" when that variable holds an absolute
/// path, else "<HOME>/.config/vellumtide/registry"; none when neither gives an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> registry_folder(std::optional<std::string_view> xdg_config_home,
                                                                   std::optional<std::string_view> home);
/// `registry_folder` of this process's environment.
[[nodiscard]] std::optional<std::filesystem::path> default_registry_folder();

/// A view of the hives kept in one folder. Cheap to copy; every call reads or writes the files afresh, so
/// several processes and threads may use the same folder at once.
class Registry {
public:
    explicit Registry(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    /// Opens or creates `key` (with its missing parents) and sets `values` in order, all in one write.
    /// `create` false: the key must exist already (`NotFound` otherwise), as when a key is opened for writing.
    [[nodiscard]] std::expected<void, RegistryError> set_values(Hive hive, std::string_view key,
                                                               std::span<const RegistryValue> values,
                                                               bool create = true) const;
    /// The string value `name` (none: the default value) of `key`; `NotFound` when either is missing,
    /// `WrongKind` for a 32-bit value.
    [[nodiscard]] std::expected<std::string, RegistryError> get_string(Hive hive, std::string_view key,
                                                                      std::optional<std::string_view> name) const;
    /// Opens or creates `key` and sets the 32-bit value `name` (none: the default value).
    [[nodiscard]] std::expected<void, RegistryError> set_dword(Hive hive, std::string_view key,
                                                              std::optional<std::string_view> name,
                                                              std::uint32_t value) const;
    /// The 32-bit value `name` of `key`; `NotFound` when either is missing, `WrongKind` for a text value.
    [[nodiscard]] std::expected<std::uint32_t, RegistryError> get_dword(Hive hive, std::string_view key,
                                                                       std::optional<std::string_view> name) const;
    /// Removes one value; `NotFound` when the key or the value is missing.
    [[nodiscard]] std::expected<void, RegistryError> delete_value(Hive hive, std::string_view key,
                                                                 std::optional<std::string_view> name) const;
    /// Removes `key` with every key below it; `NotFound` when it is missing.
    [[nodiscard]] std::expected<void, RegistryError> delete_tree(Hive hive, std::string_view key) const;
    /// Replaces `key` and everything below it with `subkeys` (and `key` itself, without values), in one write:
    /// readers see the old tree or the new one.
    [[nodiscard]] std::expected<void, RegistryError> replace_tree(Hive hive, std::string_view key,
                                                                 std::span<const RegistrySubkey> subkeys) const;
    [[nodiscard]] bool key_exists(Hive hive, std::string_view key) const;
    /// The names of the keys directly below `key`, in the order they were made.
    [[nodiscard]] std::expected<std::vector<std::string>, RegistryError> subkeys(Hive hive,
                                                                               std::string_view key) const;

    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }
    /// The file that holds `hive`.
    [[nodiscard]] std::filesystem::path hive_file(Hive hive) const;

private:
    std::filesystem::path m_folder;
};

/// A text value under HKEY_LOCAL_MACHINE as the system's fixed 2048-byte read gives it: cut at its first NUL,
/// none when it is missing, not text, or longer than 1023 UTF-16 units. Never fails otherwise.
[[nodiscard]] std::optional<std::string> read_hklm_string(const Registry& registry, std::string_view key,
                                                          std::string_view name);

/// Keys every Windows user has; the stand-in reports them as present before anything is written under them.
inline constexpr std::string_view run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace vellumtide::platform::windows
