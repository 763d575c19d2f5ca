#pragma once
// The command language of the palette's entries: what an entry's id asks for, read without running it, and
// what a phone quick-toggle command sends and says. Carrying the commands out is the application controller's;
// nothing here reads the application state or talks to a phone.

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/protocol/messages/input.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vellumtide::desktop::command_palette {

/// "nav:" + page (any text, empty too).
struct NavPage {
    std::string page;
    bool operator==(const NavPage&) const = default;
};
/// "nav_device:" + a position in the device list.
struct NavDevice {
    int index = 0;
    bool operator==(const NavDevice&) const = default;
};

/// An id without an argument: "action:" + a name of lower-case letters, digits and "_" that no form with an
/// argument starts with ("action:pair"). The feature offering it carries it out; the palette knows none by name.
struct Plain {
    std::string id;
    bool operator==(const Plain&) const = default;
};

/// An action on one phone: "action:" + a name as a `Plain` id has + ":" + phone ("action:ring:" + phone). `stem`
/// is the id up to the phone ("action:ring:"); the feature offering it carries it out.
struct OnPhone {
    std::string stem;
    protocol::DeviceId device;
    bool operator==(const OnPhone&) const = default;
};

/// "toggle:" + phone + ":" + name [+ ":" + value]; only the names a phone toggle command knows.
struct Toggle {
    protocol::DeviceId device;
    std::string name;
    std::optional<std::string> value;
    bool operator==(const Toggle&) const = default;
};
/// "text_thread:" + phone + ":" + thread id.
struct TextThread {
    protocol::DeviceId device;
    std::string thread;
    bool operator==(const TextThread&) const = default;
};
/// "text_contact:" + phone + ":" + address [+ TAB + name]; without a tab the address is the name too.
struct TextContact {
    protocol::DeviceId device;
    std::string address;
    std::string name;
    bool operator==(const TextContact&) const = default;
};
/// "call_contact:" + phone + ":" + number.
struct CallContact {
    protocol::DeviceId device;
    std::string number;
    bool operator==(const CallContact&) const = default;
};
/// "mirror_app:" + phone + ":" + package [+ TAB + label]; without a tab the package is the label too.
struct MirrorApp {
    protocol::DeviceId device;
    std::string package;
    std::string label;
    bool operator==(const MirrorApp&) const = default;
};
/// "clip_copy:" + a clipboard-history entry id.
struct ClipCopy {
    std::string entry;
    bool operator==(const ClipCopy&) const = default;
};
/// "timeline_open:" + a file path.
struct TimelineOpen {
    std::string path;
    bool operator==(const TimelineOpen&) const = default;
};

using Command = std::variant<NavPage, NavDevice, Plain, OnPhone, Toggle, TextThread, TextContact, CallContact,
                             MirrorApp, ClipCopy, TimelineOpen>;

/// The command an id names, the id trimmed of white space first; none for an empty id, an id no form matches,
/// a phone part that is no device id, a missing argument or separator, a position that is not plain decimal
/// digits (a leading "+" allowed) or an unknown toggle name. Those ids do nothing when run; a `Plain` id no
/// feature offers says it is not supported.
[[nodiscard]] std::optional<Command> parse(std::string_view id);

/// The part of a command's id that names what it does, without its argument: the whole id of a `Plain`
/// ("action:pair"), the form's prefix otherwise ("action:ring:", "toggle:", "nav:"). The features offer the
/// palette's commands by it.
[[nodiscard]] std::string_view stem(const Command& command);

/// What a toggle command sends to the phone and the confirmation shown (as written, not translated).
struct TogglePlan {
    protocol::PhoneToggleValue value;
    std::string toast;
    bool operator==(const TogglePlan&) const = default;
};
/// The switches turn to the opposite of the phone's last report (on when there is none, or no flashlight
/// state); the ringer is set to the command's value, sent as "ring" (the sounding mode as the phone names it)
/// for "normal" or no value.
[[nodiscard]] TogglePlan plan_toggle(const Toggle& toggle, const std::optional<protocol::PhoneToggles>& snapshot);
/// `snapshot` with the toggle set to what `plan` sends.
[[nodiscard]] protocol::PhoneToggles with_toggle(protocol::PhoneToggles snapshot, const Toggle& toggle,
                                                 const TogglePlan& plan);

}  // namespace vellumtide::desktop::command_palette
