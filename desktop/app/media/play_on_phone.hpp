#pragma once
// Play on phone: what this PC plays, continued on a phone. A local video file the player has open is offered to
// the phone to watch from where it is; a streaming service's page is opened on the phone and the player here
// paused; anything else offers the player itself. The players say what they play through their MPRIS
// `xesam:url`, which stands in for the browser's address bar; a player that names no file of its own is matched
// against the desktop's list of recently used files by its window titles.

#include "media/media.hpp"
#include "state/app_state.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::media {

/// The first connected device that can take what this PC plays, else the first connected one; none without a
/// connected device. Read under the state's lock by the caller.
[[nodiscard]] std::optional<PlayTarget> play_target(const state::AppState& state);

/// The player to hand over: the first of this PC's playing players that is not a music app.
[[nodiscard]] std::optional<std::string> candidate_session(const std::vector<PhoneEntry>& pc_rows);

/// Whether a file name names a video by its extension.
[[nodiscard]] bool is_video_name(std::string_view name);

/// The local video file a player's `xesam:url` names, when it is a `file:` URL to an existing regular file
/// with a video name.
[[nodiscard]] std::optional<std::filesystem::path> playing_video_file(std::string_view url);

/// The text's letters and digits (of any script), each in its full lower-case form; all else dropped.
[[nodiscard]] std::string fold_alnum(std::string_view text);

/// How well a file (a path or a name) matches a window or session title: 2 when its name without the last
/// extension folds to the title's folded form, 1 when either holds the other, 0 otherwise or when either folds to
/// under 4 characters.
[[nodiscard]] int title_match(std::string_view file, std::string_view title);

/// One file of the desktop's recently used list, with when it was last used (milliseconds since 1970).
struct RecentFile {
    std::filesystem::path path;
    std::int64_t used_ms = 0;
    bool operator==(const RecentFile&) const = default;
};

/// The recently used list of this desktop: "recently-used.xbel" in XDG_DATA_HOME (else ~/.local/share).
[[nodiscard]] std::filesystem::path recent_list_path();

/// The local files of a recently used list (XBEL), newest first (equal times keep the list's order), at most
/// 400. A missing, unreadable or oversized list gives none; entries that are not `file:` URLs are passed over.
[[nodiscard]] std::vector<RecentFile> recent_files(const std::filesystem::path& list);

/// The video file of `recent` that best matches `titles`: the highest score, then the longer folded name, then
/// the newer; it must still be a regular file with a video name. None when nothing scores.
[[nodiscard]] std::optional<std::filesystem::path> recent_video_file(const std::vector<RecentFile>& recent,
                                                                     const std::vector<std::string>& titles);

/// The titles a player shows: those of its programs' windows (not minimised), then the session's own title.
[[nodiscard]] std::vector<std::string> player_titles(std::string_view app_id, std::string_view session_title);

/// How long an accepted offer keeps the switch in its asking state.
inline constexpr std::chrono::seconds offer_asking{60};

}  // namespace vellumtide::desktop::media
