/*
 * Decides which features a pair of devices can use, use in part, unlock or not use at all. Two
 * static tables describe each feature as a list of requirement clauses; evaluate_requirements
 * checks such a list against the pair and collects one unlock step and one reason why the feature
 * is impossible. feature_states turns that outcome into a state per feature, and evaluate_features
 * runs both tables over the same two devices and merges the results. The order of clauses matters:
 * where several fail, it helps decide which step or reason is reported.
 */
#include "vellumtide/core/identity/features.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ostream>

namespace vellumtide::core::identity {
namespace {

using R = Requirement;
using PL = protocol::PowerLevel;
using P = Permission;

// Clause builders. "ph" checks the pair's first device (the phone, or the peer phone), "pc" the second (the
// computer, or this phone).
R ph(std::string_view name) { return R{.kind = R::Kind::Capability, .name = name}; }
// The flag makes evaluate_requirements look in the second device's capabilities instead of the
// first's.
R pc(std::string_view name) { return R{.kind = R::Kind::Capability, .on_second = true, .name = name}; }
// Only the capability is checked. The permission plays no part in passing; it names the step
// offered when the capability is absent.
R ph_perm(std::string_view name, P permission) {
    return R{.kind = R::Kind::Capability, .name = name, .missing = R::Missing::Permission, .permission = permission};
}
// The level is not a condition by itself: a phone that has the capability passes at any level.
// When it is absent, the level decides between offering to raise the power and reporting that this
// phone cannot do it.
R ph_power(std::string_view name, PL level) {
    return R{.kind = R::Kind::Capability, .name = name, .missing = R::Missing::Power, .power = level};
}
R pc_addon(std::string_view name, std::string_view addon) {
    return R{.kind = R::Kind::Capability, .on_second = true, .name = name, .missing = R::Missing::Addon, .addon = addon};
}
// Unlike ph_power, this clause fails on a level that is too low even if the phone holds the
// capability.
R power(PL level) { return R{.kind = R::Kind::Power, .power = level}; }
R android(std::uint32_t version) { return R{.kind = R::Kind::AndroidVersion, .number = version}; }
R windows(std::uint32_t build) { return R{.kind = R::Kind::WindowsBuild, .number = build}; }
R path(PathKind kind) { return R{.kind = R::Kind::Path, .path = kind}; }
R toggle(std::string_view name) { return R{.kind = R::Kind::Toggle, .name = name}; }

// With an empty limited list the feature can never come out as partial.
FeatureSpec row(std::string_view name, std::vector<R> full) { return FeatureSpec{name, std::move(full), {}, {}}; }
// The limited list is tried only after the full one fails; the label then becomes the text of the
// partial state.
FeatureSpec row(std::string_view name, std::vector<R> full, std::string_view label, std::vector<R> limited) {
    return FeatureSpec{name, std::move(full), std::move(limited), label};
}

// Orders the levels for comparison. Basic and levels not named here share rank 0, so a clause
// asking for Basic is met by every phone.
int rank(PL level) {
    switch (level) {
        case PL::Assist: return 1;
        case PL::Elevated: return 2;
        default: return 0;
    }
}

bool is_first_class(UnlockAction::Kind kind) {
    using K = UnlockAction::Kind;
    return kind == K::GrantPermission || kind == K::EnablePath || kind == K::EnableToggle;
}

// Compares only second-class steps; first-class ones get 0 but consider settles them before it
// asks for a cost. The target is matched by its text, so "elevated" must stay the name that
// raise_power stores for that level.
int cost(const UnlockAction& action) {
    using K = UnlockAction::Kind;
    switch (action.kind) {
        case K::RaisePower: return action.target == "elevated" ? 2 : 1;
        case K::EnableAddon: return 1;
        case K::UpdateApp: return 2;
        default: return 0;
    }
}

/// A first-class step (one the user takes in a settings screen) beats any second-class one; among first-class
/// steps the earliest stays; among second-class ones the cheaper wins and the earliest of equal cost stays.
void consider(std::optional<UnlockAction>& chosen, UnlockAction candidate) {
    if (!chosen) {
        chosen = std::move(candidate);
        return;
    }
    // Traced: raising to elevated (cost 2) comes first, enabling an addon (cost 1) replaces it, a
    // toggle replaces the addon because it is first-class, and a permission found after that
    // changes nothing.
    const bool chosen_first = is_first_class(chosen->kind);
    if (is_first_class(candidate.kind)) {
        if (!chosen_first) chosen = std::move(candidate);
        return;
    }
    if (!chosen_first && cost(candidate) < cost(*chosen)) chosen = std::move(candidate);
}

// Takes the number after the second dot: "10.0.22631" gives 22631, and so does "10.0.22631.1"
// since reading stops at the next dot. With fewer than two dots, or no digit after the second,
// there is no build number.
std::optional<std::uint32_t> windows_build(std::string_view os_ver) {
    const auto first = os_ver.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = os_ver.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return leading_number(os_ver.substr(second + 1));
}

// A stored setting wins over the default, also when it is false. A name known to neither counts as
// off.
bool toggle_on(const FeatureToggles& toggles, std::string_view name) {
    if (auto it = toggles.find(name); it != toggles.end()) return it->second;
    return toggle_default(name).value_or(false);
}

}  // namespace

std::string_view to_string(PathKind kind) {
    switch (kind) {
        case PathKind::Lan: return "lan";
        case PathKind::Usb: return "usb";
        case PathKind::Relay: return "relay";
    }
    return {};
}

std::string_view to_string(Permission permission) {
    // Indexed by the enumerator's value, so this list must keep the order of Permission. Adding or
    // moving an enumerator means changing it here too.
    static constexpr std::array<std::string_view, 10> names = {
        "notification_access", "dnd_access", "write_settings", "sms",    "phone",
        "contacts",            "photos",     "storage",        "camera", "microphone"};
    const auto index = static_cast<std::size_t>(permission);
    return index < names.size() ? names[index] : std::string_view{};
}

UnlockAction UnlockAction::raise_power(PL level) {
    // A feature asks for one of three levels; any other is shown as the lowest.
    const bool asked = level == PL::Assist || level == PL::Elevated;
    // This text is also what cost reads to tell the levels apart.
    return {Kind::RaisePower, std::string(protocol::to_string(asked ? level : PL::Basic))};
}
UnlockAction UnlockAction::grant_permission(Permission permission) {
    return {Kind::GrantPermission, std::string(to_string(permission))};
}
UnlockAction UnlockAction::enable_addon(std::string_view addon) { return {Kind::EnableAddon, std::string(addon)}; }
UnlockAction UnlockAction::enable_path(PathKind kind) { return {Kind::EnablePath, std::string(to_string(kind))}; }
UnlockAction UnlockAction::enable_toggle(std::string_view toggle) { return {Kind::EnableToggle, std::string(toggle)}; }
UnlockAction UnlockAction::update_app(bool desktop) { return {Kind::UpdateApp, desktop ? "desktop" : "phone"}; }

std::string_view UnlockAction::action_name() const {
    switch (kind) {
        case Kind::RaisePower: return "raisePower";
        case Kind::GrantPermission: return "grantPermission";
        case Kind::EnableAddon: return "enableAddon";
        case Kind::EnablePath: return "enablePath";
        case Kind::EnableToggle: return "enableToggle";
        case Kind::UpdateApp: return "updateApp";
    }
    // Reached only by a value outside the enumerators.
    return "updateApp";
}

std::string_view FeatureState::kind_name() const {
    switch (kind) {
        case Kind::Available: return "available";
        case Kind::Partial: return "partial";
        case Kind::Locked: return "locked";
        case Kind::Unsupported: return "unsupported";
    }
    return "unsupported";
}

// GoogleTest finds this by argument lookup and uses it in failure messages, for example: partial
// "clipboard.limit.manual" raisePower:elevated.
void PrintTo(const FeatureState& state, std::ostream* os) {
    *os << state.kind_name();
    if (!state.text.empty()) *os << " \"" << state.text << '"';
    if (state.action) *os << " " << state.action->action_name() << ":" << state.action->target;
}

// None means the name is unknown, which a caller can tell from a toggle that is off by default. A
// toggle newly used in a feature table needs an entry here, or toggle_on treats it as off until
// the pair's settings name it.
std::optional<bool> toggle_default(std::string_view name) {
    static constexpr std::array<std::string_view, 14> on = {
        "mic",      "calls",     "files",     "media",      "photos",     "webcam",     "toggles",
        "messages", "contacts",  "clipboard", "mirroring",  "recordings", "pc_actions", "notifications"};
    static constexpr std::array<std::string_view, 5> off = {"storage", "commands", "pc_mirror", "remote_input",
                                                            "remote_files"};
    if (std::ranges::find(on, name) != on.end()) return true;
    if (std::ranges::find(off, name) != off.end()) return false;
    return std::nullopt;
}

// Reads the digits at the start and ignores what follows: "14" and "14.1" both give 14. Text that
// starts with anything else, a sign or a space included, gives none.
std::optional<std::uint32_t> leading_number(std::string_view text) {
    const auto end = std::ranges::find_if(text, [](char c) { return c < '0' || c > '9'; });
    const auto digits = static_cast<std::size_t>(end - text.begin());
    if (digits == 0) return std::nullopt;
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + digits, value);
    // A number too large for 32 bits, such as 4294967296, ends here as none and is not cut down to
    // fit.
    if (ec != std::errc() || ptr != text.data() + digits) return std::nullopt;
    return value;
}

// Clauses here take the phone as the first device and the computer as the second. The table is
// built on the first call and shared from then on; its names are views of string literals, so they
// stay valid.
const std::vector<FeatureSpec>& phone_with_computer_features() {
    // Rows with a label have a reduced form whose list drops or swaps the hard clause: the ringer
    // row leaves out the do-not-disturb permission, the clipboard row swaps automatic reading for
    // sharing by hand. The app window row asks for the elevated level twice, once through the
    // capability and once directly, so announcing the capability is not enough.
    static const std::vector<FeatureSpec> table = {
        row("device.find_phone", {ph("device.ring")}),
        row("device.battery", {ph("device.battery")}),
        row("device.pc_actions", {pc("pc.power"), toggle("pc_actions")}),
        row("device.links_to_pc", {pc("link.open")}),
        row("device.links_to_phone", {ph("link.open")}),
        row("toggles.dnd", {ph_perm("toggles.dnd", P::DndAccess), pc("toggles.show"), toggle("toggles")}),
        row("toggles.ringer",
            {ph("toggles.ringer"), ph_perm("toggles.dnd", P::DndAccess), pc("toggles.show"), toggle("toggles")},
            "toggles.limit.silent", {ph("toggles.ringer"), pc("toggles.show"), toggle("toggles")}),
        row("toggles.flashlight", {ph_power("toggles.flashlight", PL::Basic), pc("toggles.show"), toggle("toggles")}),
        row("toggles.volume", {ph("toggles.volume"), pc("toggles.show"), toggle("toggles")}),
        row("toggles.brightness",
            {ph_perm("toggles.brightness", P::WriteSettings), pc("toggles.show"), toggle("toggles")}),
        row("toggles.wifi", {ph_power("toggles.wifi", PL::Elevated), pc("toggles.show"), toggle("toggles")}),
        row("toggles.bluetooth", {ph_power("toggles.bluetooth", PL::Elevated), pc("toggles.show"), toggle("toggles")}),
        row("notifications.mirror", {ph_perm("notify.mirror", P::NotificationAccess), toggle("notifications")}),
        row("notifications.reply", {ph_perm("notify.reply", P::NotificationAccess), toggle("notifications")}),
        row("notifications.sensitive", {ph_power("notify.sensitive", PL::Elevated), toggle("notifications")}),
        row("messages.sms", {ph_perm("sms.read", P::Sms), ph_perm("sms.send", P::Sms), toggle("messages")}),
        row("calls.alerts", {ph_perm("call.state", P::Phone), toggle("calls")}),
        row("calls.control", {ph_perm("call.state", P::Phone), ph_perm("call.control", P::Phone), toggle("calls")}),
        row("calls.log", {ph_perm("call.log", P::Phone), toggle("calls")}),
        row("calls.dial", {ph_perm("call.dial", P::Phone), toggle("calls")}),
        row("contacts.read", {ph_perm("contacts.read", P::Contacts), toggle("contacts")}),
        row("clipboard.pc_to_phone", {ph("clip.write"), toggle("clipboard")}),
        row("clipboard.auto_phone_to_pc", {ph_power("clip.read.auto", PL::Elevated), toggle("clipboard")},
            "clipboard.limit.manual", {ph("clip.share"), toggle("clipboard")}),
        row("files.send", {ph("files.transfer"), pc("files.transfer"), toggle("files")}),
        row("files.recent_photos", {ph_perm("photos.read", P::Photos), toggle("photos")}),
        row("files.recordings", {ph("files.transfer"), pc("recorder"), toggle("recordings")}),
        row("files.storage", {ph_perm("storage.read", P::Storage), ph_perm("storage.write", P::Storage),
                              pc("storage.mount"), toggle("storage")}),
        row("mirroring.view", {ph("mirror.capture"), pc("mirror.view"), toggle("mirroring")}),
        row("mirroring.control",
            {ph("mirror.capture"), ph_power("mirror.input", PL::Assist), pc("mirror.view"), toggle("mirroring")}),
        row("mirroring.app_windows", {ph_power("mirror.virtual_display", PL::Elevated), power(PL::Elevated),
                                      android(11), pc("mirror.view"), toggle("mirroring")}),
        row("mirroring.audio", {ph_power("mirror.audio", PL::Elevated), pc("mirror.listen"), toggle("mirroring")},
            "mirroring.limit.audio_some_apps", {ph("mirror.audio.playback"), pc("mirror.listen"), toggle("mirroring")}),
        row("mirroring.sound", {ph("mirror.sound"), pc("mirror.listen"), toggle("mirroring")}),
        row("media.phone_control",
            {ph_perm("media.control", P::NotificationAccess), pc("media.remote"), toggle("media")}),
        row("media.pc_control", {pc("media.control"), ph("media.remote"), toggle("media")}),
        row("media.play_on_phone", {pc("media.stream"), ph("media.watch"), toggle("media")}),
        row("media.pc_audio", {pc("pc.audio"), toggle("pc_actions")}),
        row("camera.webcam", {ph_perm("camera.stream", P::Camera), pc("camera.virtual"), pc_addon("addon.vcam", "vcam"),
                              windows(22000), toggle("webcam")}),
        row("media.phone_mic", {ph("mic.stream"), pc("mic.listen"), toggle("mic")}),
        row("camera.continuity", {ph_perm("camera.capture", P::Camera), pc("camera.continuity"), toggle("photos")}),
        row("input.remote", {pc("input.inject")}),
        row("input.deck", {pc("deck.actions")}),
        row("remote.pc_files", {pc("files.browse"), path(PathKind::Relay), toggle("remote_files")}),
    };
    return table;
}

// Here the first device is the peer phone and the second this one, so nearly every clause asks
// what the peer can do. The notifications row also asks whether this phone can show them.
const std::vector<FeatureSpec>& phone_with_phone_features() {
    static const std::vector<FeatureSpec> table = {
        row("pair.battery", {ph("device.battery")}),
        row("pair.ring", {ph("device.ring")}),
        row("pair.notifications",
            {ph_perm("notify.mirror", P::NotificationAccess), pc("notify.show"), toggle("notifications")}),
        row("pair.clipboard", {ph("clip.write"), toggle("clipboard")}),
        row("pair.files", {ph("files.transfer"), toggle("files")}),
        row("pair.links", {ph("link.open")}),
    };
    return table;
}

// Goes through the whole list without stopping at the first failure, because a later clause may
// offer a better step or a reason that rules the feature out. An empty list counts as held.
RequirementsOutcome evaluate_requirements(std::span<const Requirement> requirements, const FeaturePair& pair) {
    RequirementsOutcome out;
    const DeviceRecord& phone = pair.first;
    auto unsupported = [&](std::string reason) {
        // The first reason stays; later ones are dropped.
        if (!out.unsupported) out.unsupported = std::move(reason);
    };
    for (const Requirement& r : requirements) {
        switch (r.kind) {
            case R::Kind::Capability: {
                const DeviceRecord& side = r.on_second ? pair.second : pair.first;
                if (side.capabilities.contains(r.name)) break;
                out.all_held = false;
                // What a missing capability means depends on the clause: a step the user can take,
                // or a limit of the phone.
                switch (r.missing) {
                    case R::Missing::Power:
                        // The level is there but the capability is not: this phone cannot do it at all.
                        if (rank(phone.power) >= rank(r.power))
                            unsupported("notOnThisDevice");
                        else
                            consider(out.action, UnlockAction::raise_power(r.power));
                        break;
                    case R::Missing::Permission:
                        consider(out.action, UnlockAction::grant_permission(r.permission));
                        break;
                    case R::Missing::Addon: consider(out.action, UnlockAction::enable_addon(r.addon)); break;
                    case R::Missing::UpdateApp: {
                        // Between phones, being second says nothing about the kind of device, so
                        // the side's own form decides. With a computer in the pair, the second
                        // device is the computer.
                        const bool desktop = pair.phone_with_phone
                                                 ? form_factor(side.info) == FormFactor::Computer
                                                 : r.on_second;
                        consider(out.action, UnlockAction::update_app(desktop));
                        break;
                    }
                }
                break;
            }
            case R::Kind::Power:
                if (rank(phone.power) >= rank(r.power)) break;
                out.all_held = false;
                consider(out.action, UnlockAction::raise_power(r.power));
                break;
            // Skipped for a first device that does not run Android. A version that cannot be read
            // passes too, so only a version known to be too low rules the feature out: "10"
            // against 11 gives "android:11".
            case R::Kind::AndroidVersion: {
                if (phone.info.os != "android") break;
                const auto version = leading_number(phone.info.os_ver);
                if (!version || *version >= r.number) break;
                out.all_held = false;
                unsupported("android:" + std::to_string(r.number));
                break;
            }
            // Same leniency as for Android: another system or an unreadable build passes.
            // "10.0.19045" against 22000 gives "windows:22000".
            case R::Kind::WindowsBuild: {
                const DeviceRecord& computer = pair.second;
                if (computer.info.os != "windows") break;
                const auto build = windows_build(computer.info.os_ver);
                if (!build || *build >= r.number) break;
                out.all_held = false;
                unsupported("windows:" + std::to_string(r.number));
                break;
            }
            case R::Kind::Path:
                // The path must be among those given for the pair; otherwise the step is to enable
                // it.
                if (std::ranges::find(pair.paths, r.path) != pair.paths.end()) break;
                out.all_held = false;
                consider(out.action, UnlockAction::enable_path(r.path));
                break;
            case R::Kind::Toggle:
                if (toggle_on(pair.toggles, r.name)) break;
                out.all_held = false;
                consider(out.action, UnlockAction::enable_toggle(r.name));
                break;
        }
    }
    return out;
}

// Gives one entry per row, in table order. The states are tried from best to worst: available,
// partial, unsupported, then locked with a step.
std::vector<std::pair<std::string, FeatureState>> feature_states(const std::vector<FeatureSpec>& table,
                                                                 const FeaturePair& pair, bool served) {
    using K = FeatureState::Kind;
    std::vector<std::pair<std::string, FeatureState>> out;
    out.reserve(table.size());
    for (const FeatureSpec& spec : table) {
        std::string name(spec.name);
        // The table does not fit these kinds of device, so no clause is read and every feature
        // gets the same reason.
        if (!served) {
            out.emplace_back(std::move(name), FeatureState{K::Unsupported, "deviceKinds", std::nullopt});
            continue;
        }
        RequirementsOutcome full = evaluate_requirements(spec.full, pair);
        if (full.all_held) {
            out.emplace_back(std::move(name), FeatureState{K::Available, {}, std::nullopt});
        } else if (!spec.limited.empty() && evaluate_requirements(spec.limited, pair).all_held) {
            // The step to the full form is only worth showing when the full form is possible on this pair.
            auto action = full.unsupported ? std::nullopt : std::move(full.action);
            out.emplace_back(std::move(name), FeatureState{K::Partial, std::string(spec.limit_label), std::move(action)});
        } else if (full.unsupported) {
            // A reason that rules the feature out beats any step found beside it. A webcam row
            // that fails on both the Windows build and a switched-off toggle is unsupported, since
            // turning the toggle on would not make it work.
            out.emplace_back(std::move(name), FeatureState{K::Unsupported, std::move(*full.unsupported), std::nullopt});
        } else if (!full.action) {
            // Keeps a locked state from being built without a step to show.
            out.emplace_back(std::move(name), FeatureState{K::Unsupported, "notOnThisDevice", std::nullopt});
        } else {
            out.emplace_back(std::move(name), FeatureState{K::Locked, {}, std::move(full.action)});
        }
    }
    return out;
}

// The result holds the names of both tables whatever the pair is; a table that does not apply adds
// its features as unsupported. Either device may be the phone, as the roles are worked out here.
std::map<std::string, FeatureState> evaluate_features(const DeviceRecord& self, const DeviceRecord& peer,
                                                      std::span<const PathKind> paths,
                                                      const FeatureToggles& peer_toggles) {
    std::map<std::string, FeatureState> out;
    const FormFactor self_form = form_factor(self.info);
    const FormFactor peer_form = form_factor(peer.info);

    const bool self_is_phone = self_form == FormFactor::Mobile && peer_form == FormFactor::Computer;
    const bool peer_is_phone = peer_form == FormFactor::Mobile && self_form == FormFactor::Computer;
    // When neither side is a phone facing a computer, these two are still bound, but the table is
    // then not served and they go unread.
    const DeviceRecord& phone = self_is_phone ? self : peer;
    const DeviceRecord& computer = self_is_phone ? peer : self;
    for (auto& [name, state] : feature_states(phone_with_computer_features(),
                                              FeaturePair{phone, computer, paths, peer_toggles, false},
                                              self_is_phone || peer_is_phone))
        out.emplace(std::move(name), std::move(state));

    // Judged by the operating system and not by form factor, so two Android tablets count as well.
    const bool both_android = self.info.os == "android" && peer.info.os == "android";
    // The peer goes first, so these states tell what this device can do with the peer. Names
    // already in the map would be kept, which is why the two tables must not share any.
    for (auto& [name, state] :
         feature_states(phone_with_phone_features(), FeaturePair{peer, self, paths, peer_toggles, true}, both_android))
        out.emplace(std::move(name), std::move(state));
    return out;
}

}  // namespace vellumtide::core::identity
