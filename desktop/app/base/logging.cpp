#include "base/logging.hpp"

#include "vellumtide/files/local_file.hpp"
#include "base/os_text.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace vellumtide::desktop::logging {
namespace {

namespace fs = std::filesystem;

std::string_view trim_ascii(std::string_view text) { return ascii_trim(text, " \t"); }

std::optional<Level> parse_level(std::string_view text) {
    const std::string l = ascii_lower(trim_ascii(text));
    if (l == "off") return Level::Off;
    if (l == "error") return Level::Error;
    if (l == "warn" || l == "warning") return Level::Warn;
    if (l == "info") return Level::Info;
    if (l == "debug") return Level::Debug;
    if (l == "trace") return Level::Trace;
    return std::nullopt;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::Off: return spdlog::level::off;
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    }
    return spdlog::level::info;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return Level::Error;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::trace: return Level::Trace;
    default: return Level::Off;
    }
}

/// The level as the line shows it, in capitals.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view text = "TRACE";
        switch (from_spdlog(msg.level)) {
        case Level::Error: text = "ERROR"; break;
        case Level::Warn: text = "WARN"; break;
        case Level::Info: text = "INFO"; break;
        case Level::Debug: text = "DEBUG"; break;
        default: break;
        }
        dest.append(text.data(), text.data() + text.size());
    }
    [[nodiscard]] std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

/// The program's log: passes an event on to the file when the filter lets its target through at its level;
/// loggers made by other modules (the core's) carry only the most verbose level, so the per-target test is made
/// here. `init_logging` makes it the sink of spdlog's default logger, where every logger of this file finds it.
class FilterSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    FilterSink(Filter filter, std::shared_ptr<spdlog::sinks::sink> file)
        : m_filter(std::move(filter)), m_file(std::move(file)) {}

    [[nodiscard]] const Filter& filter() const { return m_filter; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (!m_file) return;
        const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        if (!m_filter.enabled(target, from_spdlog(msg.level))) return;
        m_file->log(msg);
    }
    void flush_() override {
        if (m_file) m_file->flush();
    }

private:
    Filter m_filter;
    std::shared_ptr<spdlog::sinks::sink> m_file;
};

/// The log file, moved aside to the previous file before a line would take it past `rotate_above_bytes`: a
/// long run, or a peer that makes the program log, cannot grow the folder past two files of the limit.
class SizeBoundFile final : public spdlog::sinks::base_sink<std::mutex> {
public:
    /// Opens `file` for appending; `Unopenable` with the system's words when it cannot be opened.
    static std::expected<std::shared_ptr<SizeBoundFile>, LogFileError> open(fs::path file) {
        auto sink = std::shared_ptr<SizeBoundFile>(new SizeBoundFile(std::move(file)));
        if (!sink->reopen())
            return std::unexpected(LogFileError{LogFileError::Kind::Unopenable,
                                                "can't open " + sink->m_path.string() + ": " + std::strerror(errno)});
        return sink;
    }
    ~SizeBoundFile() override {
        if (m_file != nullptr) std::fclose(m_file);
    }
    SizeBoundFile(const SizeBoundFile&) = delete;
    SizeBoundFile& operator=(const SizeBoundFile&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (m_file != nullptr && m_size + line.size() > rotate_above_bytes) {
            // Other processes of the same folder (a second start) append too: the size on disk decides.
            std::fflush(m_file);
            struct stat st {};
            if (::fstat(::fileno(m_file), &st) == 0) m_size = static_cast<std::uintmax_t>(st.st_size);
            if (m_size > 0 && m_size + line.size() > rotate_above_bytes) rotate();
        }
        if (m_file == nullptr && !reopen()) return;
        if (std::fwrite(line.data(), 1, line.size(), m_file) == line.size()) m_size += line.size();
    }
    void flush_() override {
        if (m_file != nullptr) std::fflush(m_file);
    }

private:
    explicit SizeBoundFile(fs::path file) : m_path(std::move(file)) {}

    // Opened here rather than by the C library, which would make the file readable by everyone.
    [[nodiscard]] static std::FILE* open_private(const fs::path& path, int flags, const char* mode) {
        auto fd = platform::files::open_private(path, flags);
        if (!fd) {
            errno = fd.error().value();
            return nullptr;
        }
        std::FILE* file = ::fdopen(*fd, mode);
        if (file == nullptr) ::close(*fd);
        return file;
    }

    bool reopen() {
        if (m_file != nullptr) std::fclose(m_file);
        m_file = open_private(m_path, O_APPEND, "ab");
        if (m_file == nullptr) return false;
        struct stat st {};
        m_size = ::fstat(::fileno(m_file), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
        return true;
    }

    void rotate() {
        std::error_code ec;
        const fs::path previous = m_path.parent_path() / previous_log_file_name;
        // Another process may have moved the file already: then the one at the path is new and stays.
        struct stat ours {};
        struct stat named {};
        const bool same = ::fstat(::fileno(m_file), &ours) == 0 && ::stat(m_path.c_str(), &named) == 0 &&
                          ours.st_dev == named.st_dev && ours.st_ino == named.st_ino;
        if (same) fs::rename(m_path, previous, ec);
        if (same && ec) {
            // A file that cannot be moved aside is started again rather than left to grow without end.
            std::fclose(m_file);
            m_file = open_private(m_path, O_TRUNC, "wb");
            m_size = 0;
            return;
        }
        (void)reopen();
    }

    fs::path m_path;
    std::FILE* m_file = nullptr;
    std::uintmax_t m_size = 0;
};

/// The name of the default logger the log is made under; the core's modules log through it.
constexpr const char* default_logger_name = "vellumtide";

/// The handler the fatal-error hook hands over to. `std::set_terminate` takes a plain function, which can reach
/// what it chains to only through the process: the runtime's handler is the process's, and so is this.
std::terminate_handler& previous_terminate() {
    static std::terminate_handler previous = nullptr;
    return previous;
}

/// The program's log once `init_logging` made it; none before. Looked up by name, as every logger is: a thread
/// still logging while the process ends finds nothing rather than the registry's default logger being freed.
std::shared_ptr<FilterSink> the_log() {
    const auto fallback = spdlog::get(default_logger_name);
    if (!fallback || fallback->sinks().empty()) return nullptr;
    return std::dynamic_pointer_cast<FilterSink>(fallback->sinks().front());
}

/// Each event reaches the file when it is logged: nothing is held back across events, and other processes
/// writing to the same file (a second start) interleave whole lines in time order.
std::shared_ptr<spdlog::logger> flushing_logger(const std::string& name, std::shared_ptr<spdlog::sinks::sink> sink) {
    auto made = std::make_shared<spdlog::logger>(name, std::move(sink));
    made->flush_on(spdlog::level::trace);
    return made;
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    const auto sink = the_log();
    if (!sink) return nullptr;
    auto created = flushing_logger(name, sink);
    created->set_level(to_spdlog(sink->filter().level_for(target)));
    try {
        spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
        // Another thread made the target's logger meanwhile: that one is used.
        if (auto first = spdlog::get(name)) return first;
    }
    return created;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }

bool needs_quotes(std::string_view value) {
    return value.empty() || value.find_first_of(" \"=") != std::string_view::npos ||
           std::any_of(value.begin(), value.end(), is_control);
}

// A field or message carrying a line break would forge a second line in the log: control characters are
// written as escapes, so every event stays one line.
void append_escaped(std::string& line, std::string_view text, bool quoted) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (is_control(c)) {
            const auto byte = static_cast<unsigned char>(c);
            line += "\\x";
            line += hex[byte >> 4];
            line += hex[byte & 0xf];
        } else {
            if (quoted && (c == '"' || c == '\\')) line += '\\';
            line += c;
        }
    }
}

void on_terminate() {
    std::string description = "main thread: terminate called";
    if (const auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            description = std::string("an exception ended the program: ") + e.what();
        } catch (...) {
            description = "an exception of unknown type ended the program";
        }
    }
    log(desktop_target, Level::Error, "panic: " + description);
    flush();
    if (const std::terminate_handler previous = previous_terminate(); previous != nullptr) previous();
    std::abort();
}

}  // namespace

Filter Filter::default_filter() {
    Filter f;
    f.m_directives = {
        {std::nullopt, Level::Info},
        {"vellumtide_p2p", Level::Warn},
        {"ngtcp2", Level::Warn},
        {"gnutls", Level::Warn},
        {"vellumtide_mdns", Level::Error},
    };
    return f;
}

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto part = trim_ascii(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!part.empty()) {
            const auto eq = part.find('=');
            if (eq == std::string_view::npos) {
                auto level = parse_level(part);
                if (!level) return std::nullopt;
                f.m_directives.push_back({std::nullopt, *level});
            } else {
                const auto target = trim_ascii(part.substr(0, eq));
                auto level = parse_level(part.substr(eq + 1));
                if (target.empty() || !level) return std::nullopt;
                f.m_directives.push_back({std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (f.m_directives.empty()) return std::nullopt;
    return f;
}

Level Filter::level_for(std::string_view target) const {
    // Without a directive for everything, targets no directive names are off.
    Level level = Level::Off;
    std::size_t best = 0;
    bool have_prefix = false;
    for (const auto& d : m_directives) {
        if (!d.target) {
            if (!have_prefix) level = d.level;
            continue;
        }
        if (target.starts_with(*d.target) && (!have_prefix || d.target->size() >= best)) {
            best = d.target->size();
            level = d.level;
            have_prefix = true;
        }
    }
    return level;
}

Level Filter::most_verbose() const {
    Level most = Level::Off;
    for (const auto& d : m_directives) most = std::max(most, d.level);
    return most;
}

Filter filter_from(std::optional<std::string_view> variable) {
    if (variable) {
        if (auto parsed = Filter::parse(*variable)) return *parsed;
    }
    return Filter::default_filter();
}

std::expected<fs::path, LogFileError> prepare_log_file(const fs::path& data_dir) {
    const fs::path folder = data_dir / log_folder_name;
    std::error_code ec;
    // The log names phones, files and the user's own actions: the folder and its files are the user's alone.
    if (const auto made = platform::files::make_private_folder(folder); made && !fs::is_directory(folder, ec))
        return std::unexpected(LogFileError{LogFileError::Kind::NoFolder, made.message()});
    if (!fs::is_directory(folder, ec))
        return std::unexpected(LogFileError{LogFileError::Kind::NoFolder, "not a folder: " + folder.string()});
    const fs::path file = folder / log_file_name;
    const auto size = fs::file_size(file, ec);
    if (!ec && size > rotate_above_bytes) {
        // A failed rename leaves the big file in use; it is tried again at the next start.
        fs::rename(file, folder / previous_log_file_name, ec);
    }
    return file;
}

void init_logging(const fs::path& data_dir) {
    // A later call finds the first one's logger and changes nothing: no folder made, no file moved aside.
    if (spdlog::get(default_logger_name)) return;
    const char* variable = std::getenv(std::string(filter_variable).c_str());
    Filter filter = filter_from(variable == nullptr ? std::nullopt : std::optional<std::string_view>(variable));

    std::shared_ptr<spdlog::sinks::sink> file;
    auto path = prepare_log_file(data_dir);
    if (path) {
        if (auto opened = SizeBoundFile::open(*path)) file = std::move(*opened);
        else path = std::unexpected(std::move(opened.error()));
    }
    if (!path) std::fprintf(stderr, "vellumtide: can't open the log file: %s\n", path.error().message.c_str());
    if (file) {
        auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc,
                                                                     std::string("\n"));
        formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %n: %v");
        file->set_formatter(std::move(formatter));
    }

    // The core's modules log through the default logger or loggers made from its sinks; the sink filters
    // them by target, so every logger passes what the most verbose directive allows.
    auto fallback = flushing_logger(default_logger_name, std::make_shared<FilterSink>(filter, std::move(file)));
    try {
        // Registered by name before it becomes the default: of two first calls at once, one gets the name.
        spdlog::register_logger(fallback);
    } catch (const spdlog::spdlog_ex&) {
        return;
    }
    spdlog::set_default_logger(fallback);
    spdlog::set_level(to_spdlog(filter.most_verbose()));
    spdlog::flush_on(spdlog::level::trace);
}

void install_panic_hook() {
    static std::once_flag once;
    std::call_once(once, [] { previous_terminate() = std::set_terminate(on_terminate); });
}

void report_panic(std::string_view thread_name, std::string_view description) {
    const std::string who = thread_name.empty() ? std::string("<unnamed>") : std::string(thread_name);
    log(desktop_target, Level::Error, "panic: thread '" + who + "' panicked: " + std::string(description));
    flush();
    std::fprintf(stderr, "thread '%s' panicked: %.*s\n", who.c_str(), static_cast<int>(description.size()),
                 description.data());
}

std::string format_event(std::string_view message, std::initializer_list<Field> fields) {
    std::string line;
    append_escaped(line, message, false);
    for (const auto& f : fields) {
        line += ' ';
        line += f.name;
        line += '=';
        if (needs_quotes(f.value)) {
            line += '"';
            append_escaped(line, f.value, true);
            line += '"';
        } else {
            line += f.value;
        }
    }
    return line;
}

void log(std::string_view target, Level level, std::string_view message, std::initializer_list<Field> fields) {
    if (level == Level::Off) return;
    auto logger = logger_for(target);
    if (!logger || !logger->should_log(to_spdlog(level))) return;
    logger->log(to_spdlog(level), "{}", format_event(message, fields));
}

void flush() {
    if (const auto sink = the_log()) sink->flush();
}

}  // namespace vellumtide::desktop::logging
