#pragma once
// What a palette command is handed when the feature offering it carries it out (its `offers::PaletteCommand`
// handler, on the GUI thread): the palette, the core host and node it runs over, the command as parsed, and the
// outcome the palette applies once it has closed.

#include "palette/palette_commands.hpp"
#include "qt/engine_parts.hpp"

#include <QObject>
#include <QString>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::core::node {
class Node;
}
namespace vellumtide::desktop::bridge::app {
class AppLink;  // bridge/app.hpp
}
namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::palette {

/// What the controller does once the palette is closed: the page to show, the phone to select (its position
/// in the device list), whether to run the doctor's checks and whether to ask for a file to hand off.
struct Outcome {
    std::optional<QString> page;
    std::optional<int> device;
    bool doctor = false;
    bool handoff = false;
};

struct PaletteRun {
    /// The palette's object (the window shell's `Commands`): the engine the command runs in, and where a command
    /// queues what it does once the palette has closed.
    QObject& palette;
    /// None for a palette over nothing.
    core_host::CoreHost* host = nullptr;
    /// The core's node; none before it runs (or without a core host).
    std::shared_ptr<core::node::Node> node;
    const command_palette::Command& command;
    Outcome& outcome;
    /// The application link its notices and dialling go through; none for a palette over nothing.
    bridge::app::AppLink* app = nullptr;

    /// The command in the form its offer's id names (an offer is only handed commands of its own stem).
    template <class Form>
    [[nodiscard]] const Form& as() const {
        return std::get<Form>(command);
    }
    /// The part the palette's engine was handed under `name`; none outside the program's engine.
    template <class Part>
    [[nodiscard]] std::shared_ptr<Part> part(const char* name) const {
        return qt::part_of<Part>(engine(), name);
    }
    [[nodiscard]] const QJSEngine* engine() const;
    /// Shows `page` once the palette is closed.
    void go(QString page) const;
    /// Shows `page` with `device` selected; the selection stays as it is when the phone is not listed.
    void go(QString page, const protocol::DeviceId& device) const;
    /// A toast; nothing without an application link.
    void notice(std::string text) const;
    /// The phone's display name, or `fallback` when it has none.
    [[nodiscard]] std::string device_name(const protocol::DeviceId& device, std::string_view fallback) const;
};

/// A text of the palette's commands in the user's language, %1 and %2 filled.
[[nodiscard]] std::string tr_palette(std::string_view text, std::initializer_list<std::string> args = {});
/// Said for a command whose feature this build does not have, rather than pretending it ran.
void not_supported(bridge::app::AppLink* app, std::string_view feature);

}  // namespace vellumtide::desktop::palette
