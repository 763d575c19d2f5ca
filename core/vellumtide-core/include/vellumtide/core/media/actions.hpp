#pragma once
// The media commands one device sends another's players: their words on the wire, the body of "media.command",
// and why a player did not take one.

#include "vellumtide/protocol/message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::media {

/// The numbers stay as they are: the PC-action interface is called with them.
enum class Action : std::uint8_t { Play = 0, Pause = 1, Next = 2, Previous = 3, Seek = 4 };

/// The action of an exact, case-sensitive word; none for any other.
[[nodiscard]] std::optional<Action> action_of(std::string_view word);
[[nodiscard]] std::string_view word_of(Action action);

/// Why a player of this device did not take a command.
struct CommandFailure {
    enum class Kind {
        NoSuchPlayer,  // no player has that id
        CantDoThat,    // the player does not offer the action, or refused it
        Failed,        // anything else; `reason` says what (logged, never sent)
    };
    Kind kind = Kind::Failed;
    std::string reason;
    bool operator==(const CommandFailure&) const = default;
};

/// "media.command" {player, action, position only when given}, as a request without an id yet.
[[nodiscard]] protocol::Message command_message(std::string_view player, Action action,
                                                std::optional<std::uint64_t> position);

}  // namespace vellumtide::core::media
