#pragma once
// The clipboard history: clips sent to and received from phones, kept in the data folder in one sealed file
// ("clipboard_history.enc") and one sealed file per image ("clipboard_images/<id>.enc"). At most 50 entries;
// unpinned entries older than 7 days go; images of 1 byte to 16 MiB, unpinned ones trimmed past 128 MiB in all.
// A text longer than `kept_text_bytes` is sealed whole in a file of its own ("clipboard_texts/<id>.enc"); the
// history file, and every listing, holds only its first lines.
// One-time codes never enter it, and nothing of a clip is logged. Any thread; one lock guards the state.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/platform/key_protector.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::core::clipboard {

inline constexpr std::int64_t max_age_seconds = 604'800;
inline constexpr std::size_t max_entries = 50;
inline constexpr std::uint64_t max_total_bytes = 134'217'728;
inline constexpr std::size_t max_image_bytes = 16'777'216;
inline constexpr std::string_view history_file_name = "clipboard_history.enc";
inline constexpr std::string_view history_temp_name = "clipboard_history.enc.tmp";
inline constexpr std::string_view images_folder_name = "clipboard_images";
inline constexpr std::string_view texts_folder_name = "clipboard_texts";
inline constexpr std::size_t kept_text_bytes = 16'384;
/// What a listing shows of a text kept apart: its first lines, at most this many bytes.
inline constexpr std::size_t head_lines = 12;
inline constexpr std::size_t head_bytes = 2'048;

enum class ClipEntryKind { Text, Image };

struct ClipEntry {
    std::string id;
    ClipEntryKind kind = ClipEntryKind::Text;
    std::string text;
    std::optional<std::string> mime;
    std::string device_name;
    bool incoming = false;
    std::int64_t timestamp = 0;
    bool pinned = false;
    /// `text` is only the clip's first lines; `entry` gives it whole.
    bool cut = false;
    bool operator==(const ClipEntry&) const = default;
};

struct StoredEntry {
    ClipEntry entry;
    /// The hash of what the entry's own file holds: its picture, or its text kept apart.
    std::optional<std::uint64_t> image_hash;
    std::uint64_t size = 0;
    bool operator==(const StoredEntry&) const = default;
};

struct StoredState {
    bool enabled = true;
    std::uint64_t next_id = 1;
    std::vector<StoredEntry> items;
    bool operator==(const StoredState&) const = default;
};

/// The recorded entry's id and the ids this addition's pruning removed, in the order of removal.
struct Added {
    std::string id;
    std::vector<std::string> removed;
    bool operator==(const Added&) const = default;
};

struct ClipImage {
    std::string mime;
    std::vector<std::uint8_t> bytes;
};

struct Usage {
    std::size_t entries = 0;
    std::uint64_t bytes = 0;
};

/// "clip_" and the number, zero-padded to at least 8 digits.
[[nodiscard]] std::string entry_id(std::uint64_t number);
/// 64-bit FNV-1a of the bytes.
[[nodiscard]] std::uint64_t image_hash(std::span<const std::uint8_t> bytes);
/// The compact JSON document of the state; the writer's message when the text cannot be written (invalid UTF-8).
[[nodiscard]] std::expected<std::string, std::string> write_document(const StoredState& state);
/// The state a document holds, in its current or its older form; none when neither reads.
[[nodiscard]] std::optional<StoredState> read_document(std::string_view document);

class ClipboardHistory {
public:
    /// Unix seconds; the system clock when none is given.
    using Clock = std::function<std::int64_t()>;

    /// Reads the sealed files of `data_dir`; a missing, foreign-sealed or garbled file gives an empty history that
    /// is on. Never fails.
    [[nodiscard]] static std::shared_ptr<ClipboardHistory> load(std::filesystem::path data_dir,
                                                               std::shared_ptr<const platform::KeyProtector> protector,
                                                               Clock clock = {});

    /// None when not recorded: blank, a one-time code or holding one, or the history off.
    [[nodiscard]] std::optional<Added> add_text(std::string_view text, std::string_view device_name, bool incoming);
    /// None when not recorded: 0 or more than 16 MiB, the history off, or its file could not be written.
    [[nodiscard]] std::optional<Added> add_image(std::string_view mime, std::span<const std::uint8_t> bytes,
                                                 std::string_view device_name, bool incoming);
    /// The entries matching the query (text, device name, type, or "image"/"picture"/"photo" for images), in order;
    /// a text kept apart is its first lines, and only they are searched.
    [[nodiscard]] std::vector<ClipEntry> search(std::optional<std::string_view> query = std::nullopt);
    /// The entry with its whole text (unsealed from its own file when kept apart); none when that file is gone.
    [[nodiscard]] std::optional<ClipEntry> entry(std::string_view id);
    /// The entry as listings show it (a text kept apart is its first lines, `cut`); never reads a file.
    [[nodiscard]] std::optional<ClipEntry> listed(std::string_view id);
    [[nodiscard]] std::optional<ClipImage> image(std::string_view id);
    /// Whether an entry with the id existed and its flag changed.
    bool set_pinned(std::string_view id, bool pinned);
    /// Whether an entry with the id existed and was removed (with its image file).
    bool remove(std::string_view id);
    [[nodiscard]] std::expected<void, RequestError> clear();
    [[nodiscard]] std::expected<void, RequestError> set_enabled(bool enabled);
    [[nodiscard]] bool enabled();
    [[nodiscard]] Usage usage();
    [[nodiscard]] std::filesystem::path image_path(std::string_view id) const;
    [[nodiscard]] std::filesystem::path text_path(std::string_view id) const;

    ClipboardHistory(std::filesystem::path data_dir, std::shared_ptr<const platform::KeyProtector> protector,
                     Clock clock, StoredState state);

private:
    [[nodiscard]] std::expected<void, RequestError> save();
    /// `add_text` for a text longer than `kept_text_bytes`: sealed whole into its own file, its first lines listed.
    [[nodiscard]] std::optional<Added> add_long_text(std::string_view text, std::string_view device_name, bool incoming);
    std::vector<std::string> prune();
    void restore_order();
    /// Removes the entry's own file, if it has one.
    void remove_file_of(const StoredEntry& item) const;
    std::string take_id();
    /// Seals `plain` into `file` through "<file>.tmp" and a rename; the file and its folder are the user's alone.
    [[nodiscard]] std::expected<void, RequestError> write_sealed(const std::filesystem::path& file,
                                                                 std::span<const std::uint8_t> plain) const;

    std::filesystem::path m_data_dir;
    std::shared_ptr<const platform::KeyProtector> m_protector;
    Clock m_clock;
    std::mutex m_mutex;
    StoredState m_state;
};

}  // namespace vellumtide::core::clipboard
