#pragma once
// The program's log: one file "vellumtide.log" in the data folder's "logs" folder (moved to "vellumtide.1.log"
// at start when it has grown past 4 MiB, and while running before a line would take it past), filtered by level
// per target, and the fatal-error hook that writes every fatal error into it before the usual report.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::logging {

/// From most to least severe; `Off` in a filter lets nothing through.
enum class Level { Off, Error, Warn, Info, Debug, Trace };

/// The environment variable whose filter replaces the default one, in the form "info,target::prefix=debug".
inline constexpr std::string_view filter_variable = "VELLUMTIDE_LOG";
/// A log file larger than this is moved aside at start; while the program runs, before a line would make it so.
inline constexpr std::uintmax_t rotate_above_bytes = 4'194'304;
inline constexpr std::string_view log_folder_name = "logs";
inline constexpr std::string_view log_file_name = "vellumtide.log";
inline constexpr std::string_view previous_log_file_name = "vellumtide.1.log";

/// Target of the program entry's own events.
inline constexpr std::string_view desktop_target = "vellumtide_desktop";

/// Which events pass: a level for everything and levels for target prefixes (the longest matching prefix wins).
class Filter {
public:
    struct Directive {
        std::optional<std::string> target;  // none: everything
        Level level = Level::Info;
        bool operator==(const Directive&) const = default;
    };

    /// INFO for everything; WARN for the peer-to-peer transport and its QUIC and TLS layers; ERROR for the
    /// multicast discovery engine.
    [[nodiscard]] static Filter default_filter();
    /// Comma-separated directives, each "level" or "target=level" (level: off, error, warn, info, debug, trace,
    /// any letter case); none when any directive does not parse or the text holds none.
    [[nodiscard]] static std::optional<Filter> parse(std::string_view text);

    [[nodiscard]] Level level_for(std::string_view target) const;
    [[nodiscard]] bool enabled(std::string_view target, Level level) const { return level <= level_for(target); }
    /// The most verbose level any target may log at: the cheap first test of every event.
    [[nodiscard]] Level most_verbose() const;
    [[nodiscard]] const std::vector<Directive>& directives() const { return m_directives; }

private:
    std::vector<Directive> m_directives;
};

/// The filter of `variable` when it is set and valid, else the default.
[[nodiscard]] Filter filter_from(std::optional<std::string_view> variable);

/// Why the log has no file.
struct LogFileError {
    enum class Kind {
        NoFolder,    // the log folder could not be made, or something other than a folder is in its place
        Unopenable,  // the log file could not be opened for appending
    };
    Kind kind = Kind::NoFolder;
    std::string message;
    bool operator==(const LogFileError&) const = default;
    /// The words, as a failing check prints them.
    friend std::ostream& operator<<(std::ostream& os, const LogFileError& error) { return os << error.message; }
};

/// Makes the log folder, rotates the log file when it is larger than `rotate_above_bytes` (a failed rename is
/// ignored) and returns the log file's path; `NoFolder` with the system's words when the folder cannot be made.
[[nodiscard]] std::expected<std::filesystem::path, LogFileError> prepare_log_file(
    const std::filesystem::path& data_dir);

/// Makes the log of the data folder spdlog's default logger, which every `log` call goes through, once per process
/// (a later call changes nothing). Never fails: when the file cannot be opened it writes "vellumtide: can't open
/// the log file: ..." to standard error and events pass the filter and go nowhere.
void init_logging(const std::filesystem::path& data_dir);

/// Replaces the fatal-error hook: a fatal error is logged as ERROR "panic: ..." (target `vellumtide_desktop`),
/// then the hook that was installed before runs.
void install_panic_hook();

/// Logs a fatal error that ended a thread: ERROR "panic: " + `description`, then the default report
/// ("thread '<name>' panicked: ...") on standard error. Called by the worker threads' entry.
void report_panic(std::string_view thread_name, std::string_view description);

/// One named value of an event.
struct Field {
    std::string_view name;
    std::string value;
};

/// Emits one event: "<message> name=value ..." under `target` (values with spaces or quotes are quoted).
void log(std::string_view target, Level level, std::string_view message, std::initializer_list<Field> fields = {});

/// Writes everything logged so far to the file. Called before the process ends.
void flush();

/// The line text of an event as it is written after the time, level and target (for tests and the report).
[[nodiscard]] std::string format_event(std::string_view message, std::initializer_list<Field> fields);

}  // namespace vellumtide::desktop::logging
