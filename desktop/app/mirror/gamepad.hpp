#pragma once
// A game controller on this PC drives the mirrored phone: its state is read every 16 ms while one is there
// (every 250 ms while none is), the dead zones applied, and each changed state sent to the window input goes
// to. The controller is read through evdev here: the first input device with gamepad buttons.

#include "mirror/window_key.hpp"

#include "vellumtide/protocol/messages/input.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vellumtide::desktop::mirror {

using GamepadState = protocol::MirrorInput::Gamepad;

/// The controller's buttons in the phone's layout.
namespace pad_button {
inline constexpr std::uint16_t up = 0x0001, down = 0x0002, left = 0x0004, right = 0x0008, start = 0x0010,
                               back = 0x0020, left_thumb = 0x0040, right_thumb = 0x0080, left_shoulder = 0x0100,
                               right_shoulder = 0x0200, a = 0x1000, b = 0x2000, x = 0x4000, y = 0x8000;
}  // namespace pad_button

/// Dead zones: a trigger below 31 reads 0, a left-stick axis whose size is below 7850 and a right-stick axis
/// below 8690 read 0, each axis on its own.
[[nodiscard]] GamepadState dead_zoned(GamepadState reading);

class GamepadSource {
public:
    virtual ~GamepadSource() = default;
    /// The controller's state now (sticks up and right positive); none while no controller is there.
    [[nodiscard]] virtual std::optional<GamepadState> read() = 0;
};

/// An axis's range as the device gives it.
struct AxisRange {
    int min = -32768, max = 32767;
};

/// The controller whose evdev `input_event` records come through `fd` (its device, or a recording of one in a
/// file or a pipe), read without blocking: buttons in the phone's layout, sticks with up positive, triggers 0 to
/// 255 and the hat as the D-pad, each axis over its range in `ranges` (else -32768 to 32767). It owns `fd`; the
/// end of the input reads as the controller unplugged.
[[nodiscard]] std::shared_ptr<GamepadSource> evdev_records(int fd, const std::map<std::uint16_t, AxisRange>& ranges);

/// Controllers under `folder` ("/dev/input"): the first "event*" device that has gamepad buttons, looked for
/// again at most every two seconds while none is open; a device that goes away reads as none.
[[nodiscard]] std::shared_ptr<GamepadSource> evdev_gamepads(std::filesystem::path folder = "/dev/input");

/// What the poll reaches: the window input goes to now (none: no window shows) and the send of a state to it.
struct GamepadTarget {
    std::function<std::optional<WindowKey>()> window;
    std::function<void(const WindowKey&, const GamepadState&)> send;
};

inline constexpr std::chrono::milliseconds pad_read_every{16};
inline constexpr std::chrono::milliseconds pad_look_every{250};

/// The one poll of the process, started by whoever set `running` from false to true: reads `source` while a
/// window shows, sends each changed state (one all-zero state once a controller goes), and ends, clearing
/// `running`, once no window shows; a window that shows again meanwhile keeps it going.
[[nodiscard]] boost::asio::awaitable<void> gamepad_poll(std::shared_ptr<GamepadSource> source, GamepadTarget target,
                                                        std::shared_ptr<std::atomic<bool>> running);

}  // namespace vellumtide::desktop::mirror
