#pragma once
// Input events for a mirrored screen and from a phone used as a remote, and the phone's toggle
// state, with the checks each passes before it is sent or acted on.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellumtide::protocol {

/// One event from a phone used as a remote pointer, keyboard and presenter.
struct RemoteInput {
    enum class Button { Left, Right, Middle };
    enum class ButtonAction { Down, Up, Click };
    enum class Modifier { Ctrl, Alt, Shift, Win };
    enum class SlideAction { Next, Previous, Start, Stop, Black };

    struct Move { float dx = 0, dy = 0; bool operator==(const Move&) const = default; };
    struct Press { Button button = Button::Left; ButtonAction action = ButtonAction::Click;
                   bool operator==(const Press&) const = default; };
    struct Scroll { float dx = 0, dy = 0; bool operator==(const Scroll&) const = default; };
    struct Text { std::string text; bool operator==(const Text&) const = default; };
    struct Key { std::string key; std::vector<Modifier> mods;
                 bool operator==(const Key&) const = default; };
    struct Slide { SlideAction action = SlideAction::Next; bool operator==(const Slide&) const = default; };
    struct Laser { bool on = false; float x = 0, y = 0; bool operator==(const Laser&) const = default; };

    // Declaration order matches the wire's variant order.
    std::variant<Move, Press, Scroll, Text, Key, Slide, Laser> event = Move{};
    bool operator==(const RemoteInput&) const = default;

    /// True when the event may be acted on. Allocates nothing.
    [[nodiscard]] bool is_valid() const;
};

/// One input event for a mirrored screen.
struct MirrorInput {
    enum class TouchAction { Down, Move, Up };

    struct Touch { TouchAction action = TouchAction::Down; float x = 0, y = 0;
                   bool operator==(const Touch&) const = default; };
    struct Scroll { float x = 0, y = 0, dx = 0, dy = 0; bool operator==(const Scroll&) const = default; };
    struct Key { std::string key; bool operator==(const Key&) const = default; };
    struct Text { std::string text; bool operator==(const Text&) const = default; };
    struct Gamepad {
        std::uint16_t buttons = 0;
        std::int16_t lx = 0, ly = 0, rx = 0, ry = 0;
        std::uint8_t lt = 0, rt = 0;
        bool operator==(const Gamepad&) const = default;
    };

    std::variant<Touch, Scroll, Key, Text, Gamepad> event = Touch{};
    bool operator==(const MirrorInput&) const = default;

    /// True when the event may be sent or applied. Allocates nothing.
    [[nodiscard]] bool is_valid() const;
};

/// The toggle state a phone reports.
struct PhoneToggles {
    bool dnd = false;
    std::string ringer;
    std::optional<bool> flashlight;
    std::uint8_t volume = 0;
    std::uint8_t brightness = 0;
    bool wifi = false;
    bool bluetooth = false;
    bool operator==(const PhoneToggles&) const = default;

    /// Volume and brightness at most 100, or nothing when the ringer mode is unknown.
    [[nodiscard]] static std::optional<PhoneToggles> sanitize(PhoneToggles toggles);
};

} // namespace vellumtide::protocol
