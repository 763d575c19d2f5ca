/*
 * Turns pointer, wheel, key and text operations into input records and hands them to the sink, one
 * batch per operation. The helpers at the top convert values, key names and UTF-8; the methods
 * build records from them and pass them to send. The pressed buttons and the fractions of wheel
 * and pointer movement not yet sent are shared state under m_mutex, which is released before the
 * sink is called. A button pressed with Down stays recorded until an Up, a click or
 * release_buttons clears it.
 */
#include "pc_input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace vellumtide::desktop::remote_control {
namespace {

/// Rounds half away from zero and saturates to 32 bits.
std::int32_t round_saturated(double v) {
    const double r = std::round(v);
    // Converting a double outside the 32-bit range to an integer is undefined, so both ends are
    // caught before the cast. NaN would pass both tests, which is why the public methods turn away
    // non-finite input first.
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// Maps a fraction of the screen to the 0 to 65535 range Windows uses for absolute positions.
// Values outside 0 to 1 stick to the edge, and 0.5 gives 32767.5, rounded to 32768.
std::int32_t absolute_coordinate(float v) { return round_saturated(std::clamp(v, 0.0f, 1.0f) * 65535.0); }

// A modifier's key code with the flags for pressing and for releasing it. The two are stored
// separately so that the Windows key keeps its extended flag on release as well.
struct ModifierKey {
    std::uint16_t vk;
    std::uint32_t press;
    std::uint32_t release;
};

ModifierKey modifier_key(Modifier m) {
    switch (m) {
        case Modifier::Ctrl: return {vk::control, 0, key_flag::up};
        case Modifier::Alt: return {vk::menu, 0, key_flag::up};
        case Modifier::Shift: return {vk::shift, 0, key_flag::up};
        case Modifier::Win: return {vk::lwin, key_flag::extended, key_flag::up | key_flag::extended};
    }
    // A value outside the enumerators is treated as Ctrl.
    return {vk::control, 0, key_flag::up};
}

// A key as the table knows it: its code, whether it needs the extended flag, and a modifier the
// name itself brings along, such as Ctrl for "copy".
struct NamedKey {
    std::uint16_t vk;
    bool extended;
    std::optional<Modifier> implied;
};

/// The key table, exact lower-case names only.
std::optional<NamedKey> named_key(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        // Windows key codes for letters and digits equal their upper-case ASCII values, so 'c'
        // becomes 'C' and '7' stays '7'. An upper-case letter is not accepted as a name.
        if (c >= 'a' && c <= 'z') return NamedKey{static_cast<std::uint16_t>('A' + (c - 'a')), false, std::nullopt};
        if (c >= '0' && c <= '9') return NamedKey{static_cast<std::uint16_t>(c), false, std::nullopt};
        return std::nullopt;
    }
    // Function keys f1 to f12. This branch returns in every case, so a two or three character name
    // starting with 'f' would never be found in the table below.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int n = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        // The leading zero test turns away "f01", which would otherwise count as 1; "f13" fails
        // the range. "f5" gives n = 5 and so the code four after F1.
        if (name[1] == '0' || n < 1 || n > 12) return std::nullopt;
        return NamedKey{static_cast<std::uint16_t>(vk::f1 + n - 1), false, std::nullopt};
    }
    struct Entry {
        std::string_view name;
        NamedKey key;
    };
    static constexpr Entry table[] = {
        {"up", {vk::up, true, std::nullopt}},
        {"down", {vk::down, true, std::nullopt}},
        {"left", {vk::left, true, std::nullopt}},
        {"right", {vk::right, true, std::nullopt}},
        {"home", {vk::home, true, std::nullopt}},
        {"end", {vk::end, true, std::nullopt}},
        {"page_up", {vk::page_up, true, std::nullopt}},
        {"page_down", {vk::page_down, true, std::nullopt}},
        {"insert", {vk::insert, true, std::nullopt}},
        {"delete", {vk::del, true, std::nullopt}},
        {"tab", {vk::tab, false, std::nullopt}},
        {"enter", {vk::enter, false, std::nullopt}},
        {"space", {vk::space, false, std::nullopt}},
        {"escape", {vk::escape, false, std::nullopt}},
        {"backspace", {vk::back, false, std::nullopt}},
        {"task_view", {vk::tab, false, Modifier::Win}},
        {"cut", {0x58, false, Modifier::Ctrl}},
        {"copy", {0x43, false, Modifier::Ctrl}},
        {"paste", {0x56, false, Modifier::Ctrl}},
        {"undo", {0x5A, false, Modifier::Ctrl}},
        {"redo", {0x59, false, Modifier::Ctrl}},
        {"select_all", {0x41, false, Modifier::Ctrl}},
        {"volume_up", {vk::volume_up, true, std::nullopt}},
        {"volume_down", {vk::volume_down, true, std::nullopt}},
        {"volume_mute", {vk::volume_mute, true, std::nullopt}},
        {"play_pause", {vk::play_pause, true, std::nullopt}},
        {"next_track", {vk::next_track, true, std::nullopt}},
        {"prev_track", {vk::prev_track, true, std::nullopt}},
    };
    for (const auto& entry : table)
        if (entry.name == name) return entry.key;
    return std::nullopt;
}

/// The next code point of UTF-8 `text` at `i`, advancing `i`; U+FFFD for a broken sequence.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The lead byte's high bits give the number of continuation bytes, and its remaining bits
    // start the code point. A byte that can't lead a sequence is skipped alone and gives one
    // U+FFFD.
    if ((lead & 0xE0) == 0xC0) extra = 1, cp = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) extra = 2, cp = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) extra = 3, cp = lead & 0x07;
    else {
        ++i;
        return 0xFFFD;
    }
    // Checked before the loop so that no continuation byte is read past the end. A sequence the
    // text is too short for uses up what remains and gives a single U+FFFD.
    if (i + static_cast<std::size_t>(extra) >= text.size()) {
        i = text.size();
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = byte(i + static_cast<std::size_t>(k));
        if ((c & 0xC0) != 0x80) {
            // Stops at the offending byte without consuming it, so it is decoded in its own right
            // next: E2 41 42 gives U+FFFD, then "A" and "B".
            i += static_cast<std::size_t>(k);
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    // Four bytes can encode more than Unicode allows: F4 90 80 80 comes to 0x110000 and is
    // replaced.
    return cp > 0x10FFFF ? 0xFFFD : cp;
}

}  // namespace

PcInput::PcInput(std::shared_ptr<InputSink> sink, std::function<void()> lock)
    : m_sink(std::move(sink)), m_lock(std::move(lock)) {}

// The common way out to the sink. An empty batch is dropped here, so callers needn't check whether
// an unknown key or a tiny movement produced records; without a sink nothing is sent.
void PcInput::send(const std::vector<InputRecord>& records) {
    if (!records.empty() && m_sink) m_sink->send(records);
}

PcInput::PointerState PcInput::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

// Position and button change travel in one record, so the press or release happens at the given
// point. The left button is recorded here too, which lets release_buttons end a touch that never
// got its Up.
void PcInput::pointer_absolute(PointerAction action, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    std::uint32_t flags = mouse_flag::move | mouse_flag::absolute;
    if (action == PointerAction::Down) {
        flags |= mouse_flag::left_down;
        std::lock_guard lock(m_mutex);
        m_state.left = true;
    } else if (action == PointerAction::Up) {
        flags |= mouse_flag::left_up;
        std::lock_guard lock(m_mutex);
        m_state.left = false;
    }
    send({MouseRecord{absolute_coordinate(x), absolute_coordinate(y), 0, flags}});
}

void PcInput::move_absolute(float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    send({MouseRecord{absolute_coordinate(x), absolute_coordinate(y), 0, mouse_flag::move | mouse_flag::absolute}});
}

void PcInput::scroll(float dx, float dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    std::int32_t h_units = 0;
    std::int32_t v_units = 0;
    {
        // The fractions are read and replaced under one lock, so concurrent scrolls can't lose
        // each other's remainder.
        std::lock_guard lock(m_mutex);
        // A wheel notch is 120 units on Windows. What rounding leaves over is carried to the next
        // call: two scrolls of dx 0.004 add 0.48 each, so the first sends nothing and the second
        // reaches 0.96, sends 1 and carries -0.04.
        const float h = m_state.scroll_h + 120.0f * dx;
        // The vertical sign is flipped: dy 0.5 sends -60 units, which Windows takes as scrolling
        // towards the user.
        const float v = m_state.scroll_v - 120.0f * dy;
        h_units = round_saturated(h);
        v_units = round_saturated(v);
        m_state.scroll_h = h - static_cast<float>(h_units);
        m_state.scroll_v = v - static_cast<float>(v_units);
    }
    std::vector<InputRecord> records;
    if (v_units != 0) records.emplace_back(MouseRecord{0, 0, v_units, mouse_flag::wheel});
    if (h_units != 0) records.emplace_back(MouseRecord{0, 0, h_units, mouse_flag::hwheel});
    send(records);
}

void PcInput::move_relative(float dx, float dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    std::int32_t x_px = 0;
    std::int32_t y_px = 0;
    {
        std::lock_guard lock(m_mutex);
        // Slow movement adds up through the same kind of carry: with dx 0.4 each time, the first
        // call sends nothing, the second sends 1 pixel and keeps -0.2, and the third is at 0.2 and
        // sends nothing.
        const float x = m_state.move_x + dx;
        const float y = m_state.move_y + dy;
        x_px = round_saturated(x);
        y_px = round_saturated(y);
        m_state.move_x = x - static_cast<float>(x_px);
        m_state.move_y = y - static_cast<float>(y_px);
    }
    if (x_px != 0 || y_px != 0) send({MouseRecord{x_px, y_px, 0, mouse_flag::move}});
}

void PcInput::button(Button which, ButtonAction action) {
    std::uint32_t press = mouse_flag::left_down;
    std::uint32_t release = mouse_flag::left_up;
    {
        std::lock_guard lock(m_mutex);
        // The pointer selects the state field along with the flags, so the update below serves all
        // three buttons. Only Down leaves it true; a click ends with its own release.
        bool* pressed = &m_state.left;
        if (which == Button::Right) {
            press = mouse_flag::right_down, release = mouse_flag::right_up, pressed = &m_state.right;
        } else if (which == Button::Middle) {
            press = mouse_flag::middle_down, release = mouse_flag::middle_up, pressed = &m_state.middle;
        }
        *pressed = action == ButtonAction::Down;
    }
    std::vector<InputRecord> records;
    // A click passes both tests and so sends press and release in one batch, in that order.
    if (action != ButtonAction::Up) records.emplace_back(MouseRecord{0, 0, 0, press});
    if (action != ButtonAction::Down) records.emplace_back(MouseRecord{0, 0, 0, release});
    send(records);
}

// Lets go of the buttons still recorded as pressed. State is copied and cleared in one locked
// step, so a second call finds nothing to release; the carried scroll and movement fractions are
// dropped with it.
void PcInput::release_buttons() {
    PointerState was;
    {
        std::lock_guard lock(m_mutex);
        was = m_state;
        m_state = {};
    }
    std::vector<InputRecord> records;
    if (was.left) records.emplace_back(MouseRecord{0, 0, 0, mouse_flag::left_up});
    if (was.right) records.emplace_back(MouseRecord{0, 0, 0, mouse_flag::right_up});
    if (was.middle) records.emplace_back(MouseRecord{0, 0, 0, mouse_flag::middle_up});
    send(records);
}

// Builds the whole chord: modifiers down, key down and up, modifiers up in reverse order. "copy"
// gives Ctrl down, C down, C up, Ctrl up. An unknown name gives no records, even when modifiers
// were passed.
std::vector<InputRecord> PcInput::named_key_records(std::string_view name, std::span<const Modifier> modifiers) {
    const auto key = named_key(name);
    if (!key) return {};
    std::vector<Modifier> held;
    if (key->implied) held.push_back(*key->implied);
    // Skips a modifier already held, whether implied by the name or listed twice, so "copy" passed
    // with Ctrl still presses Ctrl once.
    for (const auto m : modifiers)
        if (std::find(held.begin(), held.end(), m) == held.end()) held.push_back(m);
    std::vector<InputRecord> records;
    records.reserve(held.size() * 2 + 2);
    for (const auto m : held) records.emplace_back(KeyRecord{modifier_key(m).vk, 0, modifier_key(m).press});
    const std::uint32_t flags = key->extended ? key_flag::extended : 0;
    records.emplace_back(KeyRecord{key->vk, 0, flags});
    records.emplace_back(KeyRecord{key->vk, 0, flags | key_flag::up});
    for (auto m = held.rbegin(); m != held.rend(); ++m)
        records.emplace_back(KeyRecord{modifier_key(*m).vk, 0, modifier_key(*m).release});
    return records;
}

void PcInput::send_named_key(std::string_view name, std::span<const Modifier> modifiers) {
    // "lock" isn't in the key table: it runs the callback given at construction, ignores the
    // modifiers and sends no records.
    if (name == "lock") {
        if (m_lock) m_lock();
        return;
    }
    send(named_key_records(name, modifiers));
}

std::vector<InputRecord> PcInput::text_records(std::string_view text) {
    std::vector<InputRecord> records;
    records.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        // Carriage returns are dropped and line feeds become Enter, so a "\r\n" line end presses
        // Enter once.
        if (cp == U'\r') continue;
        if (cp == U'\n') {
            records.emplace_back(KeyRecord{vk::enter, 0, 0});
            records.emplace_back(KeyRecord{vk::enter, 0, key_flag::up});
            continue;
        }
        // Unicode key records hold one 16-bit unit, so a code point above 0xFFFF goes as a
        // surrogate pair. For U+1F600, v is 0xF600, giving high 0xD83D and low 0xDE00. Both units
        // go down before either is released.
        if (cp >= 0x10000) {
            const auto v = static_cast<std::uint32_t>(cp - 0x10000);
            const auto high = static_cast<std::uint16_t>(0xD800 + (v >> 10));
            const auto low = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
            records.emplace_back(KeyRecord{0, high, key_flag::unicode});
            records.emplace_back(KeyRecord{0, low, key_flag::unicode});
            records.emplace_back(KeyRecord{0, low, key_flag::unicode | key_flag::up});
            records.emplace_back(KeyRecord{0, high, key_flag::unicode | key_flag::up});
        } else {
            const auto unit = static_cast<std::uint16_t>(cp);
            records.emplace_back(KeyRecord{0, unit, key_flag::unicode});
            records.emplace_back(KeyRecord{0, unit, key_flag::unicode | key_flag::up});
        }
    }
    return records;
}

void PcInput::type_text(std::string_view text) { send(text_records(text)); }

void PcInput::press_key(std::uint16_t virtual_key, std::uint32_t press_flags) {
    send({KeyRecord{virtual_key, 0, press_flags}, KeyRecord{virtual_key, 0, press_flags | key_flag::up}});
}

}  // namespace vellumtide::desktop::remote_control
