#pragma once
// Play on phone: what this PC plays, continued on a phone. A local video file the player has open is offered to
// the phone to watch from where it is; a streaming service's page is opened on the phone and the player here
// paused; anything else offers the player itself. The players say what they play through their MPRIS
// `xesam:url`, which stands in for the recent-files shortcuts and the browser's address bar.

#include "media/media.hpp"
#include "state.hpp"

#include <chrono>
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

/// How long an accepted offer keeps the switch in its asking state.
inline constexpr std::chrono::seconds offer_asking{60};

}  // namespace vellumtide::desktop::media
