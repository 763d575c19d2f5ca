#pragma once
// This PC's keyboard and mouse, driven for phones: pointer positions, relative moves, wheel deltas, button
// changes, named keys and text become input records (one list per operation, handed to the sink in one call),
// with one small pointer state per process. The records keep the desktop's own input encoding (virtual keys,
// 0..65535 absolute coordinates, wheel units of 120 a notch); the sink applies them to the display server.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumtide::desktop::remote_control {

namespace mouse_flag {
inline constexpr std::uint32_t move = 0x0001;
inline constexpr std::uint32_t left_down = 0x0002;
inline constexpr std::uint32_t left_up = 0x0004;
inline constexpr std::uint32_t right_down = 0x0008;
inline constexpr std::uint32_t right_up = 0x0010;
inline constexpr std::uint32_t middle_down = 0x0020;
inline constexpr std::uint32_t middle_up = 0x0040;
inline constexpr std::uint32_t wheel = 0x0800;
inline constexpr std::uint32_t hwheel = 0x1000;
inline constexpr std::uint32_t absolute = 0x8000;
}  // namespace mouse_flag

namespace key_flag {
inline constexpr std::uint32_t extended = 0x1;
inline constexpr std::uint32_t up = 0x2;
inline constexpr std::uint32_t unicode = 0x4;
}  // namespace key_flag

/// One pointer event: a move (relative pixels, or 0..65535 across the primary screen with `absolute`), button
/// changes and wheel data (`data`, 120 a notch; positive is up or right).
struct MouseRecord {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int32_t data = 0;
    std::uint32_t flags = 0;
    bool operator==(const MouseRecord&) const = default;
};

/// One key event: a virtual key with scan code 0, or with `unicode` a UTF-16 unit as the scan code.
struct KeyRecord {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;
    bool operator==(const KeyRecord&) const = default;
};

using InputRecord = std::variant<MouseRecord, KeyRecord>;

/// Applies the records of one operation, together. Failures are not reported: input is best effort.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void send(std::span<const InputRecord> records) = 0;
};

/// A modifier byte as phones and deck tiles name them.
enum class Modifier : std::uint8_t { Ctrl = 0, Alt = 1, Shift = 2, Win = 3 };
enum class Button { Left, Right, Middle };
enum class ButtonAction { Down, Up, Click };
/// `pointer_absolute`'s action.
enum class PointerAction : std::uint8_t { Down = 0, Move = 1, Up = 2 };

/// Virtual keys this layer sends.
namespace vk {
inline constexpr std::uint16_t back = 0x08, tab = 0x09, enter = 0x0D, shift = 0x10, control = 0x11, menu = 0x12,
                               escape = 0x1B, space = 0x20, page_up = 0x21, page_down = 0x22, end = 0x23,
                               home = 0x24, left = 0x25, up = 0x26, right = 0x27, down = 0x28, insert = 0x2D,
                               del = 0x2E, lwin = 0x5B, f1 = 0x70, f5 = 0x74, f12 = 0x7B, volume_mute = 0xAD,
                               volume_down = 0xAE, volume_up = 0xAF, next_track = 0xB0, prev_track = 0xB1,
                               play_pause = 0xB3;
}  // namespace vk

/// The injection layer. Thread-safe: the pointer state is held under one lock only while it is read and
/// updated, and the sink is called after the lock is released.
class PcInput {
public:
    /// `lock` locks the session for the named key "lock" (no key is sent for it).
    PcInput(std::shared_ptr<InputSink> sink, std::function<void()> lock);

    void pointer_absolute(PointerAction action, float x, float y);
    void move_absolute(float x, float y);
    void scroll(float dx, float dy);
    void move_relative(float dx, float dy);
    void button(Button button, ButtonAction action);
    void send_named_key(std::string_view name, std::span<const Modifier> modifiers);
    void type_text(std::string_view text);
    /// One key pressed and released in one call (a presentation key, say).
    void press_key(std::uint16_t virtual_key, std::uint32_t press_flags);
    void release_buttons();

    /// The records `send_named_key` sends; empty for an unknown name and for "lock".
    [[nodiscard]] static std::vector<InputRecord> named_key_records(std::string_view name,
                                                                    std::span<const Modifier> modifiers);
    /// The records `type_text` sends.
    [[nodiscard]] static std::vector<InputRecord> text_records(std::string_view text);

    struct PointerState {
        float move_x = 0, move_y = 0;
        float scroll_h = 0, scroll_v = 0;
        bool left = false, right = false, middle = false;
    };
    [[nodiscard]] PointerState state() const;

private:
    void send(const std::vector<InputRecord>& records);

    std::shared_ptr<InputSink> m_sink;
    std::function<void()> m_lock;
    mutable std::mutex m_mutex;
    PointerState m_state;
};

}  // namespace vellumtide::desktop::remote_control
