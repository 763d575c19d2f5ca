#pragma once
// The window an offer's handler acts on (GUI thread): its page, its toasts, bringing it forward, the phone it
// shows, and the feature objects the window holds that a tray entry or a launch task reaches. The application
// controller is the one window; a feature reaches it through this, never through the controller's header.

#include "vellumtide/protocol/device_id.hpp"

#include <QObject>
#include <QString>

#include <optional>

namespace vellumtide::desktop::command_palette {
class ProgramPalette;
}
namespace vellumtide::desktop::core_host {
class CoreHost;
}
namespace vellumtide::desktop::devices {
class DevicesController;
}
namespace vellumtide::desktop::guide {
class GuideController;
}
namespace vellumtide::desktop::prompts {
class PromptsController;
}
namespace vellumtide::desktop::shelf {
class ShelfController;
}
namespace vellumtide::desktop::shell {
class PaletteController;
}

namespace vellumtide::desktop::offers {

class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window() = default;

    /// Shows `page` and brings the window forward.
    virtual void openPage(const QString& page) = 0;
    /// Shows `page` where the window is.
    virtual void setCurrentPage(const QString& page) = 0;
    /// Brings the window forward.
    virtual void activate() = 0;
    /// An in-app toast.
    virtual void emitToast(const QString& message) = 0;
    /// Asks the shown page for files to send.
    virtual void requestFilePicker() = 0;

    /// The selected phone, by its place in the device list.
    [[nodiscard]] virtual int currentDevice() const = 0;
    virtual void setCurrentDevice(int device) = 0;
    /// The phone an action acts on: the selected phone when it is connected, else a connected one; none, and a
    /// notice saying so, when no phone is connected or there is no core host.
    [[nodiscard]] virtual std::optional<protocol::DeviceId> connectedPhoneOrNotice() = 0;
    /// The core host the window acts on; none for a window over nothing.
    [[nodiscard]] virtual core_host::CoreHost* coreHost() const = 0;

    /// The window's feature objects; none outside an engine.
    [[nodiscard]] virtual devices::DevicesController* devices() = 0;
    [[nodiscard]] virtual prompts::PromptsController* prompts() = 0;
    [[nodiscard]] virtual guide::GuideController* guide() = 0;
    [[nodiscard]] virtual shell::PaletteController* palette() = 0;
    [[nodiscard]] virtual shelf::ShelfController* shelf() = 0;
    /// The command palette the window's `Commands` shows; none outside an engine.
    [[nodiscard]] virtual command_palette::ProgramPalette* programPalette() = 0;
};

/// The window `object` is; none when it is none.
[[nodiscard]] inline Window* window_of(QObject* object) { return dynamic_cast<Window*>(object); }

}  // namespace vellumtide::desktop::offers
