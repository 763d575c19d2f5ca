#pragma once
// This PC's screen shared with a phone as the part that serves the phone's viewing requests.

#include "vellumtide/core/pc_screen/screen_actions.hpp"

#include <memory>

namespace vellumtide::desktop::core_host {
class CoreHost;
}
namespace vellumtide::desktop::remote_control {
class PcInput;
}
namespace vellumtide::desktop::flow {
class ClipboardFocus;  // clipboard/focus.hpp
}
namespace vellumtide::desktop::remote_input {
struct Times;  // remote_control/remote_input.hpp
}

namespace vellumtide::desktop::pc_mirror {

class PcMirror;

class ScreenShare final : public core::pc_screen::ScreenActions {
public:
    /// Phones view this PC's screen through `pc_mirror` (none: never) and drive it through `input` (none:
    /// never); requests show in `host`'s state. A viewer's input is kept in `times` and makes it the phone of
    /// `focus`, as remote control's does (each none: not kept).
    ScreenShare(core_host::CoreHost& host, std::shared_ptr<remote_control::PcInput> input,
                std::shared_ptr<PcMirror> pc_mirror, std::shared_ptr<remote_input::Times> times,
                std::shared_ptr<flow::ClipboardFocus> focus);

    /// Shares this PC's whole screen with the phone (its session 0 only).
    [[nodiscard]] std::expected<void, std::string> start_mirror(const protocol::DeviceId& peer,
                                                              protocol::MirrorStart options) override;
    /// The phone stopped viewing this PC's screen.
    void stop_mirror(const protocol::DeviceId& peer, std::uint32_t session) override;
    /// Input from the view of the phone that watches this PC's whole screen; anyone else's is dropped.
    void mirror_input(const protocol::DeviceId& peer, std::uint32_t session, protocol::MirrorInput input) override;
    void request_key_frame(const protocol::DeviceId& peer, std::uint32_t session) override;
    /// A phone no longer allowed to view this PC's screen (its switch went off) stops viewing it.
    void pc_screen_allowed(const protocol::DeviceId& peer, bool allowed) override;
    /// Keeps the request for the user's answer and brings the window forward with it.
    void pc_screen_requested(const protocol::DeviceId& peer, protocol::MirrorStart options) override;

private:
    core_host::CoreHost* m_host;
    std::shared_ptr<remote_control::PcInput> m_input;
    std::shared_ptr<PcMirror> m_pc_mirror;
    std::shared_ptr<remote_input::Times> m_times;
    std::shared_ptr<flow::ClipboardFocus> m_focus;
};

}  // namespace vellumtide::desktop::pc_mirror
