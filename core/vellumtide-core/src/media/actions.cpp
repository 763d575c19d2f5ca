/*
 * Maps media actions to their wire words and back through one shared table, and uses it to write
 * the CBOR body of a media.command message.
 */
#include "vellumtide/core/media/actions.hpp"

#include "vellumtide/protocol/cbor.hpp"

#include <array>
#include <utility>

namespace vellumtide::core::media {

namespace {

constexpr std::array<std::pair<std::string_view, Action>, 5> words{{{"play", Action::Play},
                                                                    {"pause", Action::Pause},
                                                                    {"next", Action::Next},
                                                                    {"previous", Action::Previous},
                                                                    {"seek", Action::Seek}}};

}  // namespace

std::optional<Action> action_of(std::string_view word) {
    for (const auto& [text, action] : words) {
        if (text == word) return action;
    }
    return std::nullopt;
}

std::string_view word_of(Action action) {
    for (const auto& [text, a] : words) {
        if (a == action) return text;
    }
    // Reached only by an Action value without a row in the table.
    return "play";
}

protocol::Message command_message(std::string_view player, Action action, std::optional<std::uint64_t> position) {
    protocol::cbor::Writer w;
    // The map size must equal the pairs written: 3 with a position, 2 without. A position of 0 is
    // still sent, because the test is for presence, not value.
    w.map(position ? 3 : 2).key("player").text(player).key("action").text(word_of(action));
    if (position) w.key("position").uint(*position);
    protocol::Message message{"media.command"};
    message.b = w.take();
    return message;
}

}  // namespace vellumtide::core::media
