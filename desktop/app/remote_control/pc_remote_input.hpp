#pragma once
// Remote control as the part that applies a phone's remote input to this PC.

#include "vellumtide/core/remote/input_sink.hpp"

#include <memory>

namespace vellumtide::desktop::core_host {
class CoreHost;
}
namespace vellumtide::desktop::flow {
class ClipboardFocus;  // clipboard/focus.hpp
}
namespace vellumtide::desktop::remote_input {
struct Times;  // remote_control/remote_input.hpp
}

namespace vellumtide::desktop::remote_control {

class PcInput;

class PcRemoteInput final : public core::remote::InputSink {
public:
    /// Input goes through `input` (none: only the laser shows); what it does shows in `host`'s state. `times`
    /// keeps when the laser and the input last came, `focus` the phone the user works with: the program's own,
    /// shared with the screen share.
    PcRemoteInput(core_host::CoreHost& host, std::shared_ptr<PcInput> input,
                  std::shared_ptr<remote_input::Times> times, std::shared_ptr<flow::ClipboardFocus> focus);

    /// Applies a phone's remote input: pointer, buttons, wheel, text, keys and slides through the injection
    /// layer, the laser as the dot over the screen. Always succeeds: input is best effort.
    [[nodiscard]] std::expected<void, std::string> remote_input(const protocol::DeviceId& peer,
                                                              protocol::RemoteInput event) override;
    /// Releases the buttons phone input left pressed.
    void remote_input_stopped(const protocol::DeviceId& peer) override;

private:
    core_host::CoreHost* m_host;
    std::shared_ptr<PcInput> m_input;
    std::shared_ptr<remote_input::Times> m_times;
    std::shared_ptr<flow::ClipboardFocus> m_focus;
};

}  // namespace vellumtide::desktop::remote_control
