/*
 * Turns the text of a shortcut into modifier bits and a key code, and keeps the four texts in
 * force between the side that changes them and the grabber that registers them. `parse` splits a
 * text at each plus sign and hands the lower-cased pieces to `read_token`. `Keys` guards its texts
 * and its grabber pointer with two separate mutexes: `configure` stores the texts first and then
 * asks the grabber, which reads them back through `configured`.
 */
#include "hotkeys/hotkey_text.hpp"

#include "hotkeys/x11_hotkeys.hpp"
#include "base/os_text.hpp"

#include <charconv>

namespace vellumtide::desktop::hotkeys {
namespace {

std::string_view trim(std::string_view text) { return ascii_trim(text); }

struct Token {
    std::uint32_t modifier = 0;
    std::optional<std::uint32_t> key;
};

std::optional<Token> read_token(const std::string& t) {
    if (t == "alt") return Token{mod_alt, std::nullopt};
    if (t == "ctrl" || t == "control") return Token{mod_control, std::nullopt};
    if (t == "shift") return Token{mod_shift, std::nullopt};
    if (t == "win" || t == "meta" || t == "super") return Token{mod_win, std::nullopt};
    if (t == "space" || t == "spacebar") return Token{0, key_space};
    if (t.size() == 1 && t[0] >= 'a' && t[0] <= 'z') return Token{0, static_cast<std::uint32_t>(t[0] - 'a' + 'A')};
    if (t.size() == 1 && t[0] >= '0' && t[0] <= '9') return Token{0, static_cast<std::uint32_t>(t[0])};
    // A lone "f" has already been taken as a letter. The whole rest must be a number from 1 to 12:
    // "f12" gives key_f1 + 11, which is 0x7b, while "f1x" and "f13" read as nothing.
    if (t.size() >= 2 && t[0] == 'f') {
        unsigned number = 0;
        const char* end = t.data() + t.size();
        const auto [at, error] = std::from_chars(t.data() + 1, end, number);
        if (error == std::errc() && at == end && number >= 1 && number <= 12) return Token{0, key_f1 + number - 1};
    }
    return std::nullopt;
}

}  // namespace

// "Ctrl+Alt+Space" collects 0x2 and 0x1, gains mod_norepeat and ends as modifiers 0x4003 with key
// 0x20.
std::optional<Hotkey> parse(std::string_view text) {
    text = trim(text);
    if (text.empty() || ascii_lower(text) == "none") return std::nullopt;
    Hotkey hotkey;
    std::optional<std::uint32_t> key;
    for (std::size_t start = 0;;) {
        const auto plus = text.find('+', start);
        const auto token = trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        // An empty piece comes from a doubled, leading or trailing plus, as in "Ctrl+", and spoils
        // the whole text.
        if (token.empty()) return std::nullopt;
        const auto read = read_token(ascii_lower(token));
        if (!read) return std::nullopt;
        if (read->key) {
            if (key) return std::nullopt;
            key = read->key;
        }
        hotkey.modifiers |= read->modifier;
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!key || hotkey.modifiers == 0) return std::nullopt;
    hotkey.modifiers |= mod_norepeat;
    hotkey.key = *key;
    return hotkey;
}

std::string_view failure_text(Slot slot) {
    switch (slot) {
    case Slot::Photo: return "could not register Take Photo hotkey";
    case Slot::Scan: return "could not register Scan Document hotkey";
    case Slot::Palette: return "could not register Command Palette hotkey";
    case Slot::Shelf: return "could not register Shelf hotkey";
    }
    return {};
}

const std::string& Texts::of(Slot slot) const {
    switch (slot) {
    case Slot::Photo: return photo;
    case Slot::Scan: return scan;
    case Slot::Palette: return palette;
    case Slot::Shelf: return shelf;
    }
    return photo;
}

void Keys::configure(std::string photo, std::string scan, std::string palette, std::string shelf) {
    {
        std::lock_guard lock(m_texts_mutex);
        m_texts = Texts{std::string(trim(photo)), std::string(trim(scan)), std::string(trim(palette)),
                        std::string(trim(shelf))};
    }
    // The texts' lock is released by now, so the two are not held together. Holding this one makes
    // `detach` wait until the request is posted, so the grabber cannot go in the middle of the
    // call.
    std::lock_guard lock(m_living_mutex);
    if (m_living != nullptr) m_living->request_registration();
}

Texts Keys::configured() const {
    std::lock_guard lock(m_texts_mutex);
    return m_texts;
}

void Keys::attach(Grabber& grabber) {
    std::lock_guard lock(m_living_mutex);
    m_living = &grabber;
}

void Keys::detach(const Grabber& grabber) {
    std::lock_guard lock(m_living_mutex);
    // The comparison keeps the late goodbye of an old grabber from dropping one attached after it.
    if (m_living == &grabber) m_living = nullptr;
}

}  // namespace vellumtide::desktop::hotkeys
