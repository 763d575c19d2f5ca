/*
 * Decides whether remote-control and mirror input events are within bounds, and normalises the
 * phone's toggle state. Both is_valid methods visit the event variant with one lambda per
 * alternative, and the lambdas lean on shared helpers for ranges, key words and text. Events are
 * accepted or refused whole and never altered, whereas PhoneToggles::sanitize pulls percentages
 * into range and refuses only an unknown ringer mode.
 */
#include "vellumtide/protocol/messages/input.hpp"

#include "vellumtide/encoding/utf8.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace vellumtide::protocol {

namespace utf8 = platform::encoding::utf8;

namespace {

constexpr float max_remote_move = 4000.0f;
constexpr float max_remote_scroll = 200.0f;
constexpr float max_mirror_scroll = 100.0f;
constexpr std::size_t max_remote_text_bytes = 256;
constexpr std::size_t max_mirror_text_bytes = 4096;
constexpr std::size_t max_modifiers = 4;

// The array size must match the number of words. With a larger size the spare slots would be empty
// strings, and contains would then accept an empty key. The same holds for the two lists below.
constexpr std::array<std::string_view, 27> remote_keys_any_mods{
    "up", "down", "left", "right", "home", "end", "page_up", "page_down", "tab", "enter", "space", "escape",
    "backspace", "delete", "win", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12"};

constexpr std::array<std::string_view, 7> remote_keys_no_mods{"cut", "copy", "paste", "undo", "select_all", "lock",
                                                               "task_view"};

constexpr std::array<std::string_view, 18> mirror_keys{
    "up", "down", "left", "right", "home", "back", "recents", "notifications", "enter",
    "tab", "delete", "backspace", "cut", "copy", "select_all", "lock", "keyboard_on", "keyboard_off"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

// The limit applies to the magnitude and is inclusive: with 4000, both 4000 and -4000 pass, while
// NaN and infinities fail.
bool within(float value, float limit) { return std::isfinite(value) && std::fabs(value) <= limit; }

bool in_unit(float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; }

bool is_remote_text(std::string_view text) {
    // The limit counts UTF-8 bytes, not characters, so 128 two-byte letters fill it.
    if (text.empty() || text.size() > max_remote_text_bytes) {
        return false;
    }
    for (char32_t c : utf8::Scalars(text)) {
        if (utf8::is_control(c)) {
            return false;
        }
    }
    return true;
}

bool is_remote_key(const RemoteInput::Key& key) {
    if (key.mods.size() > max_modifiers) {
        return false;
    }
    for (std::size_t i = 0; i < key.mods.size(); ++i) {
        // Looks for the same modifier among the later entries only, so each pair is compared once.
        // For the last entry the range is empty.
        if (std::find(key.mods.begin() + static_cast<std::ptrdiff_t>(i) + 1, key.mods.end(), key.mods[i]) !=
            key.mods.end()) {
            return false;
        }
    }
    if (contains(remote_keys_any_mods, key.key)) {
        return true;
    }
    if (contains(remote_keys_no_mods, key.key)) {
        // These words already name a complete action, so a modifier beside them is refused.
        return key.mods.empty();
    }
    if (key.key.size() == 1) {
        const char c = key.key.front();
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            // A single lowercase letter or digit counts as a key only with a modifier: "c" with
            // one passes, "c" alone and "C" do not.
            return !key.mods.empty();
        }
    }
    return false;
}

// Merges several lambdas into one visitor. An event alternative that no lambda accepts makes
// std::visit fail to compile, so a new kind of event cannot slip past is_valid unnoticed.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Clang before 17 does not deduce an aggregate's arguments by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

bool RemoteInput::is_valid() const {
    return std::visit(
        Overloaded{
            [](const Move& m) { return within(m.dx, max_remote_move) && within(m.dy, max_remote_move); },
            [](const Press&) { return true; },
            [](const Scroll& s) { return within(s.dx, max_remote_scroll) && within(s.dy, max_remote_scroll); },
            [](const Text& t) { return is_remote_text(t.text); },
            [](const Key& k) { return is_remote_key(k); },
            [](const Slide&) { return true; },
            [](const Laser& l) {
                if (!std::isfinite(l.x) || !std::isfinite(l.y)) {
                    return false;
                }
                // Position matters only while the laser is on: x = 3 passes with on false and
                // fails with on true. Non-finite values are refused in both cases.
                return !l.on || (in_unit(l.x) && in_unit(l.y));
            },
        },
        event);
}

bool MirrorInput::is_valid() const {
    return std::visit(
        Overloaded{
            [](const Touch& t) { return in_unit(t.x) && in_unit(t.y); },
            [](const Scroll& s) {
                return in_unit(s.x) && in_unit(s.y) && within(s.dx, max_mirror_scroll) &&
                       within(s.dy, max_mirror_scroll);
            },
            [](const Key& k) { return contains(mirror_keys, k.key); },
            [](const Text& t) { return !t.text.empty() && t.text.size() <= max_mirror_text_bytes; },
            [](const Gamepad&) { return true; },
        },
        event);
}

// An unknown ringer word refuses the whole set, while a volume of 150 is lowered to 100.
std::optional<PhoneToggles> PhoneToggles::sanitize(PhoneToggles toggles) {
    if (toggles.ringer != "ring" && toggles.ringer != "vibrate" && toggles.ringer != "silent") {
        return std::nullopt;
    }
    constexpr std::uint8_t max_percent = 100;
    toggles.volume = std::min(toggles.volume, max_percent);
    toggles.brightness = std::min(toggles.brightness, max_percent);
    return toggles;
}

} // namespace vellumtide::protocol
