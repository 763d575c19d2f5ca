#pragma once
// Runs one deck tile's action on this PC. Every action goes through a small desktop tool found on PATH
// (xdotool for keys and typing, pactl for volume, loginctl to lock, xdg-open for links), each started
// without a shell and with its arguments as separate words, so nothing in a tile is ever parsed as a command
// line, apart from a "run_command" tile, whose command the user wrote into their own deck file.

#include "vellumtide/core/deck/deck.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::deck {

/// How far one tap of a volume tile moves this PC's output level, in percent.
inline constexpr int volume_step_percent = 5;

/// What a media tile asks of this PC's player.
enum class MediaKey { PlayPause, Next, Previous };

/// Why a tile's action did not run: what it needs isn't here, the tile is gone or changed, the action is one a
/// tile may not do, or the program it started failed. The words are for the log and the toast.
struct TileError {
    enum class Kind {
        Unavailable,  // the deck isn't set up, or OBS isn't connected
        NotFound,     // no tile has that id
        Changed,      // the tile became another kind since it was pressed
        Refused,      // a link that isn't a web or map link, a program a tile may not launch, an empty command
        Failed,       // the program didn't start, or ended with a failure
    };
    Kind kind = Kind::Failed;
    std::string message;

    [[nodiscard]] static TileError unavailable(std::string m) { return {Kind::Unavailable, std::move(m)}; }
    [[nodiscard]] static TileError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
    [[nodiscard]] static TileError changed(std::string m) { return {Kind::Changed, std::move(m)}; }
    [[nodiscard]] static TileError refused(std::string m) { return {Kind::Refused, std::move(m)}; }
    [[nodiscard]] static TileError failed(std::string m) { return {Kind::Failed, std::move(m)}; }
    bool operator==(const TileError&) const = default;
};

template <typename T>
using TileResult = std::expected<T, TileError>;

struct RunContext {
    /// Where phones' files land: a program in there is never launched from a tile.
    std::filesystem::path receive_dir;
    /// What "~/" stands for.
    std::filesystem::path home_dir;
    /// Sends the rest of an "obs:" command (trimmed) to OBS, its failure as the tile's; none: such commands are
    /// refused.
    std::function<TileResult<void>(std::string_view)> obs;
    /// Plays or pauses, skips or goes back on this PC's player, its failure as the tile's; none: the media keys
    /// are pressed instead.
    std::function<TileResult<void>(MediaKey)> media;
};

/// One program to start, by its argument list (looked up on PATH when the first word has no slash).
struct Command {
    std::vector<std::string> argv;
    /// The working folder; the caller's when empty.
    std::filesystem::path cwd;
    /// Waited for (a tool whose exit status is the outcome), or started and left to run (a program or a
    /// command of the user's).
    bool wait = true;
    bool operator==(const Command&) const = default;
};

/// The programs an action starts, in order; empty for an action that does nothing here (a key name that has no
/// key, an empty text). Why, for an action that is refused.
[[nodiscard]] TileResult<std::vector<Command>> commands_for(
    const core::deck::DeckAction& action, const RunContext& context);

/// Runs the action: the tools in order, each waited for; a launched program or a command is started and left
/// to run. The first failure.
[[nodiscard]] TileResult<void> run_action(const core::deck::DeckAction& action, const RunContext& context);

/// Runs one desktop tool (looked up on PATH) and waits for it; why it failed.
[[nodiscard]] TileResult<void> run_tool(std::vector<std::string> argv);

}  // namespace vellumtide::desktop::deck
