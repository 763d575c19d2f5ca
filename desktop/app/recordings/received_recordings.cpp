/*
 * Takes voice recordings that have finished arriving and gives them their final name, format and
 * folder. start clears out old staging files and registers a Stage; its after_apply picks
 * completed incoming recordings out of the event flow, works out destination and name, and spawns
 * finish. That coroutine has move_or_convert do the file work, then updates the transfer row and
 * the timeline and shows a toast. Choices carries the folder and format between the settings side
 * and the Stage under its own mutex. If the file work fails, the recording is still reported,
 * under the path it was received at.
 */
#include "recordings/received_recordings.hpp"
#include "vellumtide/core/transfer/events.hpp"
#include "vellumtide/core/transfer/files.hpp"

#include "core_host/core_host.hpp"
#include "state/event_stage.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "recordings/audio_convert.hpp"
#include "state/app_state.hpp"

#include "vellumtide/core/store/store.hpp"
#include "vellumtide/files/staging_sweep.hpp"
#include "base/os_text.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include <unistd.h>

namespace vellumtide::desktop::recordings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::recordings";

/// Everything before the extension: the last full stop on, unless it is the first character or the name is "..".
std::string_view stem_of(std::string_view name) {
    if (name == "..") return name;
    // "voice.note.m4a" gives "voice.note", while ".m4a" comes back whole.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// An empty text passes too; is_recording_name checks the total length first, so its slices are
// never empty.
bool digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// "Recording YYYY-MM-DD HH.MM", exactly.
bool is_recording_name(std::string_view t) {
    // 10 characters of "Recording " and 16 of date and time make 26. The length test comes first
    // because the fixed positions after it would otherwise run past the end.
    return t.size() == 26 && t.starts_with("Recording ") && digits(t.substr(10, 4)) && t[14] == '-' &&
           digits(t.substr(15, 2)) && t[17] == '-' && digits(t.substr(18, 2)) && t[20] == ' ' &&
           digits(t.substr(21, 2)) && t[23] == '.' && digits(t.substr(24, 2));
}

std::string trimmed(std::string_view text) { return std::string(ascii_trim(text)); }

std::string marker_time(std::uint64_t ms) {
    char text[48];
    // Hours are left out below one hour and don't wrap above it: 75,250 ms gives "01:15.250" and
    // 3,725,004 ms gives "01:02:05.004".
    const auto millis = ms % 1000, seconds = ms / 1000 % 60, minutes = ms / 60'000 % 60, hours = ms / 3'600'000;
    if (ms < 3'600'000) {
        std::snprintf(text, sizeof text, "%02llu:%02llu.%03llu", static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(millis));
    } else {
        std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(hours),
                      static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(seconds),
                      static_cast<unsigned long long>(millis));
    }
    return text;
}

bool taken(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link that points nowhere still counts as
    // taken. A path that can't be examined counts as free, which keeps the search in unique_paths
    // from going on forever; place has the last word on the name.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

/// Claims a free name for `staged` in `folder`, the first `unique_paths` gave when it is still free: a name taken
/// since it was chosen is passed over, never replaced.
RecordingResult<fs::path> place(const fs::path& staged, const fs::path& folder, const fs::path& chosen) {
    // Only the file name of `chosen` is used, and the result can differ from it, so callers must
    // go on with the returned path.
    auto placed = core::transfer::move_to_free_name(staged, folder, chosen.filename().string());
    if (!placed) return std::unexpected(RecordingError::disk(placed.error().message()));
    return *placed;
}

// Shared by staging_file and the sweep in start; the two must agree, or leftovers would no longer
// be found.
constexpr std::string_view staging_prefix = ".vellumtide-recording-";
/// A conversion of the longest recording takes minutes: a staging file unchanged for a day is a killed writer's.
constexpr auto longest_write = std::chrono::hours(24);

/// A new empty file beside where `folder`'s recordings go, for a conversion or the markers to be written whole.
RecordingResult<fs::path> staging_file(const fs::path& folder) {
    std::string path = (folder / (std::string(staging_prefix) + "XXXXXX")).string();
    // mkstemp creates the file and writes the real name over the X's in `path`. The descriptor is
    // closed at once because only the name is needed: the writers open the file again by path.
    const int fd = ::mkstemp(path.data());
    if (fd < 0 || ::close(fd) != 0) return std::unexpected(RecordingError::disk(std::strerror(errno)));
    return fs::path(path);
}

std::string_view extension_of(settings::RecordingFormat format) {
    switch (format) {
    case settings::RecordingFormat::Mp3: return "mp3";
    case settings::RecordingFormat::Wav: return "wav";
    case settings::RecordingFormat::Flac: return "flac";
    // M4a leaves the switch for the shared return below, which also covers a value outside the
    // enum.
    case settings::RecordingFormat::M4a: break;
    }
    return "m4a";
}

std::string markers_detail(std::size_t count) {
    if (count == 0) return {};
    return count == 1 ? std::string("1 marker") : std::to_string(count) + " markers";
}

}  // namespace

// Reduces the phone's file name to its bare recording name: "x/Recording YYYY-MM-DD HH.MM (2).m4a"
// loses the folder, the extension and the " (2)". A copy number is dropped since unique_paths adds
// its own when needed. A name that doesn't fit the pattern, an empty one included, is replaced by
// one made from `local_now`.
std::string recording_name(std::string_view first_file_name, const std::tm& local_now) {
    std::string_view name = first_file_name;
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
    name = stem_of(name);
    if (const auto pair = name.rfind(" ("); pair != std::string_view::npos && name.ends_with(')')) name = name.substr(0, pair);
    if (is_recording_name(name)) return std::string(name);
    char text[40];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(text, sizeof text, "Recording %04d-%02d-%02d %02d.%02d", local_now.tm_year + 1900, local_now.tm_mon + 1,
                  local_now.tm_mday, local_now.tm_hour, local_now.tm_min);
    return text;
}

std::string markers_text(const std::vector<protocol::RecordingMarker>& markers) {
    std::string out;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        // A missing or blank label is replaced by the marker's position in the whole list, so an
        // unlabelled second marker is "Marker 2" even when the first has a label of its own.
        const auto label = markers[i].label ? trimmed(*markers[i].label) : std::string();
        out += marker_time(markers[i].at_ms) + "  " + (label.empty() ? "Marker " + std::to_string(i + 1) : label) + "\n";
    }
    return out;
}

// Looks for a name that is free for both the recording and its markers file, so that the pair
// shares one number. Nothing is reserved here; place deals with a name that is taken in the
// meantime.
UniquePaths unique_paths(const fs::path& folder, std::string_view name, std::string_view ext) {
    while (ext.starts_with('.')) ext.remove_prefix(1);
    const auto pair = [&](const std::string& base) {
        return UniquePaths{folder / (base + "." + std::string(ext)), folder / (base + ".markers.txt")};
    };
    auto paths = pair(std::string(name));
    // An old "X.markers.txt" is enough to pass over "X", even if no recording has that name; the
    // next try is "X (2)".
    for (std::uint64_t n = 2; taken(paths.file) || taken(paths.markers); ++n)
        paths = pair(std::string(name) + " (" + std::to_string(n) + ")");
    return paths;
}

fs::path default_folder(const fs::path& data_dir) {
    const char* home = std::getenv("HOME");
    // Without a home folder there is no Documents to find, so recordings go under the app's own
    // data.
    if (home == nullptr || *home == '\0') return data_dir / "recordings" / "Vellumtide Recordings";
    fs::path documents = fs::path(home) / "Documents";
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise ~/.config is used.
    const fs::path config = (config_home && *config_home == '/' ? fs::path(config_home) : fs::path(home) / ".config") /
                            "user-dirs.dirs";
    std::ifstream in(config);
    // If the file is missing the loop doesn't run and ~/Documents stands. When the key appears
    // more than once, the last usable line wins.
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // "$HOME/Papers" leaves "/Papers" after the cut. relative_path drops its leading slash, as
        // joining an absolute path would throw the home folder away.
        if (value.starts_with("$HOME")) documents = fs::path(home) / fs::path(value.substr(5)).relative_path();
        else if (value.starts_with('/')) documents = value;
    }
    return documents / "Vellumtide Recordings";
}

void Choices::configure(const settings::Settings& settings) {
    std::lock_guard lock(m_mutex);
    m_folder = settings.recordings_folder;
    m_format = settings.recordings_format;
    // Taken from the file clock, not the system clock, so that destination can compare it with the
    // settings file's write time.
    m_changed_at = fs::file_time_type::clock::now();
}

void Choices::set_folder(std::optional<std::string> folder) {
    std::lock_guard lock(m_mutex);
    m_folder = std::move(folder);
    m_changed_at = fs::file_time_type::clock::now();
}

void Choices::set_format(settings::RecordingFormat format) {
    std::lock_guard lock(m_mutex);
    m_format = format;
    m_changed_at = fs::file_time_type::clock::now();
}

Destination Choices::destination(const fs::path& data_dir) const {
    std::optional<std::string> folder;
    auto format = settings::RecordingFormat::M4a;
    std::optional<fs::file_time_type> changed_at;
    {
        // The lock covers only the copying; reading the settings file happens after it is
        // released, so a slow disk doesn't hold up the setters.
        std::lock_guard lock(m_mutex);
        folder = m_folder;
        format = m_format;
        changed_at = m_changed_at;
    }
    // The settings page sets the values here before its save reaches the file, so a recording that arrives
    // meanwhile already takes them; the file counts only when something wrote it after that.
    std::error_code unread;
    const auto written = fs::last_write_time(data_dir / settings::file_name, unread);
    // A change made here at second 5 beats a file written at second 3, and a file written at
    // second 7 beats both. On equal times, or when the file's time can't be read, the values held
    // here stay.
    if (!unread && (!changed_at || *changed_at < written)) {
        const auto file = settings::load(data_dir);
        folder = file.recordings_folder;
        format = file.recordings_format;
    }
    // An empty folder setting is treated like none at all.
    return Destination{folder && !folder->empty() ? fs::path(*folder) : default_folder(data_dir), format};
}

// Puts one received recording into `folder` and returns where it ended up. A failed or empty
// conversion falls back to keeping the M4A, so the result's extension may not match `format`.
// Errors that come up once a conversion has succeeded leave `received` where it was.
RecordingResult<fs::path> move_or_convert(const fs::path& received, const fs::path& folder, const std::string& name,
                                          settings::RecordingFormat format,
                                          const std::vector<protocol::RecordingMarker>& markers) {
    std::error_code made;
    // A folder that already exists isn't an error.
    fs::create_directories(folder, made);
    if (made) return std::unexpected(RecordingError::disk(made.message()));
    // Every file is written whole under a staging name, flushed, and only then given its name, and the folder is
    // flushed after: what the user is told was saved outlives a power cut.
    std::vector<fs::path> placed;
    // Serves both the M4a setting and the two fallbacks below, moving the received file itself
    // without decoding it.
    const auto keep_m4a = [&]() -> RecordingResult<fs::path> {
        auto kept = place(received, folder, unique_paths(folder, name, "m4a").file);
        if (kept) placed.push_back(*kept);
        return kept;
    };
    // Starts as an error because there is no path yet; each branch below either replaces it or
    // returns.
    RecordingResult<fs::path> final_path = std::unexpected(RecordingError::disk(std::string()));
    if (format == settings::RecordingFormat::M4a) {
        final_path = keep_m4a();
    } else {
        const auto ext = std::string(extension_of(format));
        // M4a was handled above, so what is neither WAV nor MP3 here is FLAC.
        const auto target = format == settings::RecordingFormat::Wav ? AudioFormat::Wav
                            : format == settings::RecordingFormat::Mp3 ? AudioFormat::Mp3
                                                                        : AudioFormat::Flac;
        auto staged = staging_file(folder);
        if (!staged) return std::unexpected(staged.error());
        auto converted = convert_audio(received, *staged, target);
        std::error_code ignored;
        // The staging file exists from the start with no bytes in it, so a size of 0 means the
        // converter wrote nothing. A failure to read the size is kept in `ignored` and handled the
        // same way.
        const auto size = converted ? fs::file_size(*staged, ignored) : 0;
        if (!converted) {
            fs::remove(*staged, ignored);
            logging::log(log_target, logging::Level::Warn, "audio conversion failed; keeping original .m4a",
                         {{"error", converted.error().message}, {"format", ext}});
            final_path = keep_m4a();
        } else if (ignored || size == 0) {
            fs::remove(*staged, ignored);
            logging::log(log_target, logging::Level::Warn, "converted audio was empty; keeping original .m4a",
                         {{"format", ext}});
            final_path = keep_m4a();
        } else if (auto flushed = core::transfer::flush_part(*staged); !flushed) {
            fs::remove(*staged, ignored);
            // Unlike a failed conversion, a failed flush points at the disk, so it is returned as
            // an error and the M4A isn't tried.
            return std::unexpected(RecordingError::disk(flushed.error().message()));
        } else {
            final_path = place(*staged, folder, unique_paths(folder, name, ext).file);
            if (!final_path) {
                fs::remove(*staged, ignored);
                return final_path;
            }
            placed.push_back(*final_path);
            // The original goes only after the converted copy has its final name, so at no point
            // is the recording without a complete file.
            fs::remove(received, ignored);
        }
    }
    if (!final_path) return final_path;
    if (!markers.empty()) {
        // Taken from the final path and not from `name`, so "X (2).mp3" gets "X (2).markers.txt".
        auto stem = std::string(stem_of(final_path->filename().string()));
        if (stem.empty()) stem = "Recording";
        // Called on the spot, so that its early returns end only the markers step. The recording
        // is in place by then, and a markers failure is logged without turning the whole result
        // into an error.
        const auto written = [&]() -> RecordingResult<fs::path> {
            auto staged = staging_file(folder);
            if (!staged) return staged;
            std::ofstream out(*staged, std::ios::binary | std::ios::trunc);
            out << markers_text(markers);
            // Closed before the check, because buffered text may fail to reach the file only now,
            // and before the flush, which works on the file by its path.
            out.close();
            std::error_code ignored;
            if (!out) {
                fs::remove(*staged, ignored);
                return std::unexpected(RecordingError::disk("write failed"));
            }
            if (auto flushed = core::transfer::flush_part(*staged); !flushed) {
                fs::remove(*staged, ignored);
                return std::unexpected(RecordingError::disk(flushed.error().message()));
            }
            auto named = place(*staged, folder, folder / (stem + ".markers.txt"));
            if (!named) fs::remove(*staged, ignored);
            return named;
        }();
        if (written) placed.push_back(*written);
        else logging::log(log_target, logging::Level::Warn, "can't write recording markers file", {{"error", written.error().message}});
    }
    core::transfer::flush_folders(folder, placed);
    return final_path;
}

namespace {

// Derives from enable_shared_from_this so that finish can be given a weak pointer; a Stage
// therefore has to be created through make_shared, as start does.
class Stage final : public core_host::EventStage, public std::enable_shared_from_this<Stage> {
public:
    Stage(DesktopContext context, std::shared_ptr<const Choices> choices, Services services)
        : m_context(std::move(context)), m_choices(std::move(choices)), m_services(std::move(services)) {}

    void after_apply(const core::node::NodeEvent& event) override {
        const auto* updated = core::node::event_as<core::transfer::TransferUpdated>(event);
        if (updated == nullptr) return;
        const auto& t = updated->transfer;
        // Lets through only incoming recordings that are done and have a saved file; the last test
        // is what makes the later saved.front() valid.
        if (!t.incoming || !t.recording || t.state.kind != core::transfer::TransferState::Kind::Done ||
            t.state.saved.empty())
            return;
        // The settings are read when the recording is done arriving, so a change made during a
        // long conversion applies to the next one.
        auto [folder, format] = m_choices->destination(m_context.data_dir);
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        auto name = recording_name(t.names.empty() ? std::string() : t.names.front(), local);
        m_context.spawn(finish(weak_from_this(), t, t.state.saved.front(), std::move(folder), std::move(name), format));
    }

private:
    // Static and given its arguments by value, so that they live in the coroutine after the event
    // is gone. With only a weak pointer, a conversion that takes minutes doesn't keep the Stage
    // alive.
    static boost::asio::awaitable<void> finish(std::weak_ptr<Stage> weak, core::transfer::Transfer transfer,
                                               fs::path received, fs::path folder, std::string name,
                                               settings::RecordingFormat format) {
        auto self = weak.lock();
        if (!self) co_return;
        auto& runtime = self->m_context.host.runtime();
        self.reset();
        auto job = [&]() { return move_or_convert(received, folder, name, format, transfer.markers); };
        auto moving = runtime.run_blocking(job);
        auto moved = co_await std::move(moving);
        fs::path final_path = received;
        if (moved) {
            final_path = *moved;
        } else {
            logging::log(log_target, logging::Level::Warn, "couldn't move or convert recording; keeping received path",
                         {{"error", moved.error().message}});
        }
        // The Stage may have gone during the wait. The file is then already in its place, and only
        // the row, timeline and toast are left out.
        self = weak.lock();
        if (!self) co_return;
        const auto title = final_path.filename().empty() ? std::string("Recording.m4a") : final_path.filename().string();
        std::error_code sized;
        const auto size = fs::file_size(final_path, sized);
        auto& host = self->m_context.host;
        state::ChangeMask mask = 0;
        {
            auto& shared = host.shared();
            std::lock_guard lock(shared.state_mutex);
            for (const auto& entry : shared.state.transfers) {
                if (entry.transfer.id != transfer.id) continue;
                // The row is copied, changed and put back through upsert_transfer, which reports
                // what changed. The loop must end right after that, as the call may alter the list
                // being walked.
                auto row = entry.transfer;
                row.saved_path = final_path.string();
                row.names = {title};
                // When the size couldn't be read the row keeps its old byte counts, while the
                // timeline entry below gets 0.
                if (!sized) row.bytes_total = row.bytes_done = size;
                mask = shared.state.upsert_transfer(std::move(row), std::chrono::steady_clock::now());
                break;
            }
        }
        // Done after the state lock is released, so that whoever is notified can take it. If the
        // transfer is no longer in the list the mask is still 0 and nobody is told.
        if (mask != 0) host.notify(mask);
        if (self->m_context.node()) {
            (void)host.store().update_timeline_by_ref(transfer.id, transfer.peer, core::store::TimelineKind::Recording,
                                                      title, markers_detail(transfer.markers.size()),
                                                      final_path.string(), sized ? 0 : size);
        }
        logging::log(log_target, logging::Level::Info, "received recording saved",
                     {{"path", final_path.string()}, {"markers", std::to_string(transfer.markers.size())}});
        if (self->m_services.toast) {
            std::string who = "your phone";
            {
                // Locked just for the name lookup, so the toast callback runs without the state
                // lock held.
                auto& shared = host.shared();
                std::lock_guard lock(shared.state_mutex);
                if (auto named = shared.state.device_name(transfer.peer)) who = *named;
            }
            const auto tr = [&](std::string_view text) {
                // With no translator set, the English text is used as it is.
                return self->m_services.translate ? self->m_services.translate("Recordings", text) : std::string(text);
            };
            const std::string args[] = {who};
            std::string body = title;
            const auto count = transfer.markers.size();
            if (count == 1) body += " \u00b7 1 marker";
            else if (count > 1) body += " \u00b7 " + std::to_string(count) + " markers";
            // The text is translated before the name goes in, so the lookup sees the fixed pattern
            // with %1; the result reads like "Recording from your phone saved".
            self->m_services.toast(i18n::fill_args(tr("Recording from %1 saved"), args), std::move(body), final_path);
        }
    }

    DesktopContext m_context;
    std::shared_ptr<const Choices> m_choices;
    Services m_services;
};

}  // namespace

void start(DesktopContext context, std::shared_ptr<const Choices> choices, Services services) {
    // What a program killed mid-conversion left beside the recordings; the folder is read once, not followed down.
    const auto folder = choices->destination(context.data_dir).folder;
    // Runs before the Stage is registered, so no conversion started by it can be under way. Only
    // the folder in use now is swept; leftovers in one chosen earlier stay there.
    const auto swept = platform::files::sweep_staging(
        folder, {.prefix = staging_prefix, .suffix = "", .longest_write = longest_write, .writer = {}});
    logging::log(log_target, logging::Level::Info, "swept recording staging files",
                 {{"folder", path_text(folder)}, {"count", std::to_string(swept)}});
    auto stage = std::make_shared<Stage>(context, std::move(choices), std::move(services));
    context.host.add_stage(stage);
}

}  // namespace vellumtide::desktop::recordings
