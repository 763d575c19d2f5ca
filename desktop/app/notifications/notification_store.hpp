#pragma once
// The per-app notification rules and the notification history, kept across runs in two JSON files of the
// data folder. The data live in the application state; this module reads them in at start, writes them again
// (coalesced, two seconds after a change, each file replaced through a temporary file and a rename) and trims
// the history every ten minutes. A file that does not read is left for the next save to replace.

#include "state/app_state.hpp"
#include "vellumtide/files/atomic_file.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop {
struct DesktopContext;
}

namespace vellumtide::desktop::notification_store {

inline constexpr std::string_view rules_file = "notification-rules.json";
inline constexpr std::string_view history_file = "notification-history.json";

enum class AppRule : std::uint8_t { Show, Quiet, Hidden };

[[nodiscard]] std::string_view rule_word(AppRule rule);
[[nodiscard]] std::optional<AppRule> rule_of(std::string_view word);

struct AppEntry {
    std::string name;
    AppRule rule = AppRule::Show;
    bool expanded = false;
    bool operator==(const AppEntry&) const = default;
};

struct Rules {
    bool history = true;
    std::map<std::string, AppEntry> apps;  // by app id, in byte order
    bool operator==(const Rules&) const = default;
};

/// `text` with every one-time code in it masked: each code the code finder reads (in any of its languages, the
/// finder that offers codes for copying), and runs of 4 to 8 capital letters and digits or digits in spaced groups
/// in a text that speaks of a code in English. The history file never holds a code in the clear.
[[nodiscard]] std::string redact_codes(std::string_view text);
/// The entry as the history file keeps it: codes in its texts redacted, also one the finder reads only with the
/// title before the text.
[[nodiscard]] state::HistoryEntry for_file(state::HistoryEntry entry);

/// The files' exact text.
[[nodiscard]] std::string encode_rules(const Rules& rules);
[[nodiscard]] std::string encode_history(const std::vector<state::HistoryEntry>& history);
/// Why a rules or history file was refused.
struct ReadError {
    enum class Kind {
        Malformed,  // not JSON: a byte-order mark, a syntax error, text after the value, a member twice
        Invalid,    // JSON, but a value breaks the file's rules: missing, mistyped, out of range, an unknown rule
    };
    Kind kind = Kind::Invalid;
    std::string message;
    bool operator==(const ReadError&) const = default;
    /// The words, as a failing check prints them.
    friend std::ostream& operator<<(std::ostream& os, const ReadError& error) { return os << error.message; }
};

/// The files read strictly: one bad value refuses the whole file, with the reason.
[[nodiscard]] std::expected<Rules, ReadError> parse_rules(std::string_view bytes);
[[nodiscard]] std::expected<std::vector<state::HistoryEntry>, ReadError> parse_history(std::string_view bytes);

/// Writes through "<name>.tmp" and a rename; the target keeps its old content on any failure.
[[nodiscard]] std::expected<void, platform::files::SaveError> save_rules(const std::filesystem::path& path,
                                                                        const Rules& rules);
[[nodiscard]] std::expected<void, platform::files::SaveError> save_history(
    const std::filesystem::path& path, const std::vector<state::HistoryEntry>& history);

/// The rules document of the state, and the state's fields from a rules document.
[[nodiscard]] Rules rules_of(const state::AppState& state);
void apply_rules(const Rules& rules, state::AppState& state);

/// Reads both files into `state` (its lock held by the caller); logs what does not read, and sets aside as
/// "<name>.bad" a file that does not parse, is not a regular file or is too large (rules 4 MiB, history 64 MiB).
void load(const std::filesystem::path& data_dir, state::AppState& state, std::int64_t now_ms);
/// Starts the trimming thread, schedules the first save and saves both files into the context's data folder
/// after every change of rules or history. What the threads and the listener share lives as long as they do.
void start(const DesktopContext& context);
/// Deletes the history file and the cached notification pictures (the other features' files stay).
void clear_history(const std::filesystem::path& data_dir);

}  // namespace vellumtide::desktop::notification_store
