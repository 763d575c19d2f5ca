#include "remote_control/apply.hpp"

#include <type_traits>
#include <variant>
#include <vector>

namespace vellumtide::desktop::remote_control {

using protocol::RemoteInput;

SlideKey slide_key(RemoteInput::SlideAction action) {
    switch (action) {
        case RemoteInput::SlideAction::Next: return {vk::page_down, key_flag::extended};
        case RemoteInput::SlideAction::Previous: return {vk::page_up, key_flag::extended};
        case RemoteInput::SlideAction::Start: return {vk::f5, 0};
        case RemoteInput::SlideAction::Stop: return {vk::escape, 0};
        case RemoteInput::SlideAction::Black: return {0x42, 0};
    }
    return {vk::page_down, key_flag::extended};
}

void apply(PcInput& input, const RemoteInput& event, const LaserSink& laser) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, RemoteInput::Move>) {
                input.move_relative(e.dx, e.dy);
            } else if constexpr (std::is_same_v<E, RemoteInput::Press>) {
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
                for (const auto m : e.mods) mods.push_back(static_cast<Modifier>(static_cast<std::uint8_t>(m)));
                input.send_named_key(e.key, mods);
            } else if constexpr (std::is_same_v<E, RemoteInput::Slide>) {
                const auto key = slide_key(e.action);
                input.press_key(key.vk, key.flags);
            } else if constexpr (std::is_same_v<E, RemoteInput::Laser>) {
                if (laser) laser(e.on, e.x, e.y);
            }
        },
        event.event);
}

}  // namespace vellumtide::desktop::remote_control
