/*
 * Routes phone events to the PC's input object: remote-control events go through apply, events
 * from a phone's view of the screen through apply_view. Both visit the event's variant and make at
 * most two calls on PcInput, which builds and sends the input records. Nothing is kept here
 * between events. slide_key and view_key are pure lookups that settle which key a command stands
 * for before PcInput is called.
 */
#include "remote_control/apply.hpp"

#include <type_traits>
#include <variant>
#include <vector>

namespace vellumtide::desktop::remote_control {

using protocol::RemoteInput;

// Page Down and Page Up carry the extended flag, which on Windows tells the dedicated keys from
// their numeric keypad twins. Black is 0x42, the letter B, as letter keys use their upper-case
// ASCII value.
SlideKey slide_key(RemoteInput::SlideAction action) {
    switch (action) {
        case RemoteInput::SlideAction::Next: return {vk::page_down, key_flag::extended};
        case RemoteInput::SlideAction::Previous: return {vk::page_up, key_flag::extended};
        case RemoteInput::SlideAction::Start: return {vk::f5, 0};
        case RemoteInput::SlideAction::Stop: return {vk::escape, 0};
        case RemoteInput::SlideAction::Black: return {0x42, 0};
    }
    // Reached only by a value outside the enumerators above, which then acts like Next.
    return {vk::page_down, key_flag::extended};
}

void apply(PcInput& input, const RemoteInput& event, const LaserSink& laser) {
    // The branch is picked by type at compile time. An alternative without a branch still compiles
    // and does nothing, so a new event type needs its own branch here.
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, RemoteInput::Move>) {
                input.move_relative(e.dx, e.dy);
            } else if constexpr (std::is_same_v<E, RemoteInput::Press>) {
                // Anything other than Right or Middle counts as Left; likewise, any action below
                // other than Down or Up counts as a click.
                const auto button = e.button == RemoteInput::Button::Right    ? Button::Right
                                    : e.button == RemoteInput::Button::Middle ? Button::Middle
                                                                              : Button::Left;
                const auto action = e.action == RemoteInput::ButtonAction::Down ? ButtonAction::Down
                                    : e.action == RemoteInput::ButtonAction::Up ? ButtonAction::Up
                                                                                : ButtonAction::Click;
                input.button(button, action);
            } else if constexpr (std::is_same_v<E, RemoteInput::Scroll>) {
                input.scroll(e.dx, e.dy);
            } else if constexpr (std::is_same_v<E, RemoteInput::Text>) {
                input.type_text(e.text);
            } else if constexpr (std::is_same_v<E, RemoteInput::Key>) {
                std::vector<Modifier> mods;
                mods.reserve(e.mods.size());
                // The modifier crosses over by its number, so both enums must number the same keys
                // alike; renumbering one alone would hold the wrong key.
                for (const auto m : e.mods) mods.push_back(static_cast<Modifier>(static_cast<std::uint8_t>(m)));
                input.send_named_key(e.key, mods);
            } else if constexpr (std::is_same_v<E, RemoteInput::Slide>) {
                const auto key = slide_key(e.action);
                input.press_key(key.vk, key.flags);
            } else if constexpr (std::is_same_v<E, RemoteInput::Laser>) {
                // Calling an empty std::function throws, so without a sink the event is dropped.
                if (laser) laser(e.on, e.x, e.y);
            }
        },
        event.event);
}

std::optional<ViewKey> view_key(std::string_view phone_key) {
    static constexpr std::string_view same[] = {"up", "down", "left", "right", "tab", "enter", "delete", "backspace"};
    for (const auto name : same) {
        // Returns the array's own literal, not the caller's text, so the view in the result
        // outlives phone_key.
        if (phone_key == name) return ViewKey{name, std::nullopt};
    }
    if (phone_key == "back") return ViewKey{"escape", std::nullopt};
    if (phone_key == "recents") return ViewKey{"task_view", std::nullopt};
    if (phone_key == "home") return ViewKey{"a", Modifier::Win};
    if (phone_key == "notifications") return ViewKey{"n", Modifier::Win};
    return std::nullopt;
}

void apply_view(PcInput& input, const protocol::MirrorInput& event) {
    using protocol::MirrorInput;
    std::visit(
        [&input](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, MirrorInput::Touch>) {
                const auto action = e.action == MirrorInput::TouchAction::Down ? PointerAction::Down
                                    : e.action == MirrorInput::TouchAction::Up ? PointerAction::Up
                                                                               : PointerAction::Move;
                input.pointer_absolute(action, e.x, e.y);
            } else if constexpr (std::is_same_v<E, MirrorInput::Scroll>) {
                // Wheel records carry no position, so the pointer must move first for the scroll
                // to land where the phone points.
                input.move_absolute(e.x, e.y);
                input.scroll(e.dx, e.dy);
            } else if constexpr (std::is_same_v<E, MirrorInput::Text>) {
                input.type_text(e.text);
            } else if constexpr (std::is_same_v<E, MirrorInput::Key>) {
                if (const auto key = view_key(e.key)) {
                    if (key->modifier) {
                        const Modifier held[] = {*key->modifier};
                        input.send_named_key(key->name, held);
                    } else {
                        input.send_named_key(key->name, {});
                    }
                }
            }
        },
        event.event);
}

}  // namespace vellumtide::desktop::remote_control
