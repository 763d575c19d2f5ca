#pragma once
// Voice recordings a phone sends: once the transfer is done, the file moves into the user's recordings folder
// as "Recording <date> <time>", converted on the way to the audio format the settings ask for, with its
// markers in a text file beside it; the transfer row and the timeline entry then name the final file and a
// toast says where it is. A conversion that fails keeps the phone's own m4a.

#include "core_host/context.hpp"
#include "recordings/recording_error.hpp"
#include "base/settings.hpp"

#include "vellumtide/protocol/messages/peer_input.hpp"

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::recordings {

/// "Recording YYYY-MM-DD HH.MM" from the phone's file name when it has that shape (a " (n)" suffix dropped),
/// else from `local_now`.
[[nodiscard]] std::string recording_name(std::string_view first_file_name, const std::tm& local_now);
/// One line per marker: its time (MM:SS.mmm, or HH:MM:SS.mmm from an hour on), two spaces, its trimmed label or
/// "Marker <n>".
[[nodiscard]] std::string markers_text(const std::vector<protocol::RecordingMarker>& markers);

struct UniquePaths {
    std::filesystem::path file;
    std::filesystem::path markers;
};
/// "<name>.<ext>" and "<name>.markers.txt" in the folder, or with " (n)" from 2 on where either exists.
[[nodiscard]] UniquePaths unique_paths(const std::filesystem::path& folder, std::string_view name, std::string_view ext);
/// "Vellumtide Recordings" in the user's Documents folder, or in "recordings" in the data folder without one.
[[nodiscard]] std::filesystem::path default_folder(const std::filesystem::path& data_dir);

struct Destination {
    std::filesystem::path folder;
    settings::RecordingFormat format = settings::RecordingFormat::M4a;
};

/// The name the choices are handed to the QML engine under.
inline constexpr const char* qml_part = "vellumtide.recordings";

/// The folder and format received recordings take, as the settings page set them last, and when: made once
/// where the program is put together, read by the feature, set by the settings page. Any thread.
class Choices {
public:
    /// The settings' recordings folder and format become the ones received recordings take, as of now (until
    /// any of these three is called they are the default folder and m4a).
    void configure(const settings::Settings& settings);
    /// A new folder (none: the default); the format stays.
    void set_folder(std::optional<std::string> folder);
    /// A new format; the folder stays.
    void set_format(settings::RecordingFormat format);

    /// Where a recording received now goes: the folder and format set last, unless the data folder's settings
    /// file was written after they were set (by another process, or by hand), then the file's; an absent or
    /// empty folder is `default_folder`.
    [[nodiscard]] Destination destination(const std::filesystem::path& data_dir) const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_folder;
    settings::RecordingFormat m_format = settings::RecordingFormat::M4a;
    std::optional<std::filesystem::file_time_type> m_changed_at;
};

/// The blocking job: creates the folder, moves or converts the received file there and writes the markers;
/// the final path, or a disk error saying why the file stays where it was received.
[[nodiscard]] RecordingResult<std::filesystem::path> move_or_convert(
    const std::filesystem::path& received, const std::filesystem::path& folder, const std::string& name,
    settings::RecordingFormat format, const std::vector<protocol::RecordingMarker>& markers);

struct Services {
    /// Shows a system toast: title, body, the file it opens.
    std::function<void(std::string title, std::string body, std::filesystem::path file)> toast;
    std::function<std::string(std::string_view context, std::string_view text)> translate;
};

/// Registers the feature as a reaction stage of the context's host; recordings go where `choices` say.
void start(DesktopContext context, std::shared_ptr<const Choices> choices, Services services);

}  // namespace vellumtide::desktop::recordings
