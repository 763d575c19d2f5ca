#include "remote_control/x11_input.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

namespace vellumtide::desktop::remote_control {
namespace {

// Input is best effort: an X error of a fake event is not the program's end.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

constexpr std::uint32_t unicode_tag = 0x10000000;
constexpr std::uint32_t xf86_audio_mute = 0x1008FF12;
constexpr std::uint32_t xf86_audio_lower = 0x1008FF11;
constexpr std::uint32_t xf86_audio_raise = 0x1008FF13;
constexpr std::uint32_t xf86_audio_play = 0x1008FF14;
constexpr std::uint32_t xf86_audio_prev = 0x1008FF16;
constexpr std::uint32_t xf86_audio_next = 0x1008FF17;

}  // namespace

struct X11InputSink::Connection {
    Display* display = nullptr;
    int screen = 0;
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

X11InputSink::X11InputSink(std::string display) : m_display_name(std::move(display)) {}

X11InputSink::~X11InputSink() {
    std::lock_guard lock(m_mutex);
    if (!m_x) return;
    // Lent key codes go back to holding nothing.
    for (const auto& [keysym, keycode] : m_lent) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(m_x->display, static_cast<int>(keycode), 2, none, 1);
    }
    XSync(m_x->display, False);
}

bool X11InputSink::connect_locked() {
    if (m_x) return true;
    if (m_failed) return false;
    Display* display = XOpenDisplay(m_display_name.empty() ? nullptr : m_display_name.c_str());
    if (!display) {
        m_failed = true;
        return false;
    }
    XSetErrorHandler(ignore_x_error);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        m_failed = true;
        return false;
    }
    m_x = std::make_unique<Connection>();
    m_x->display = display;
    m_x->screen = DefaultScreen(display);
    // Key codes that hold no symbol at all are free to lend.
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (map) {
        for (int code = max_code; code >= min_code; --code) {
            bool empty = true;
            for (int k = 0; k < per_code; ++k)
                if (map[(code - min_code) * per_code + k] != NoSymbol) empty = false;
            if (empty) m_spare.push_back(static_cast<unsigned>(code));
            if (m_spare.size() >= 16) break;
        }
        XFree(map);
    }
    return true;
}

bool X11InputSink::available() {
    std::lock_guard lock(m_mutex);
    return connect_locked();
}

std::uint32_t X11InputSink::keysym_of_virtual_key(std::uint16_t v) {
    if (v >= 'A' && v <= 'Z') return static_cast<std::uint32_t>('a' + (v - 'A'));
    if (v >= '0' && v <= '9') return v;
    if (v >= vk::f1 && v <= vk::f12) return XK_F1 + (v - vk::f1);
    switch (v) {
        case vk::back: return XK_BackSpace;
        case vk::tab: return XK_Tab;
        case vk::enter: return XK_Return;
        case vk::shift: return XK_Shift_L;
        case vk::control: return XK_Control_L;
        case vk::menu: return XK_Alt_L;
        case vk::escape: return XK_Escape;
        case vk::space: return XK_space;
        case vk::page_up: return XK_Prior;
        case vk::page_down: return XK_Next;
        case vk::end: return XK_End;
        case vk::home: return XK_Home;
        case vk::left: return XK_Left;
        case vk::up: return XK_Up;
        case vk::right: return XK_Right;
        case vk::down: return XK_Down;
        case vk::insert: return XK_Insert;
        case vk::del: return XK_Delete;
        case vk::lwin: return XK_Super_L;
        case vk::volume_mute: return xf86_audio_mute;
        case vk::volume_down: return xf86_audio_lower;
        case vk::volume_up: return xf86_audio_raise;
        case vk::next_track: return xf86_audio_next;
        case vk::prev_track: return xf86_audio_prev;
        case vk::play_pause: return xf86_audio_play;
        default: return 0;
    }
}

std::uint32_t X11InputSink::keysym_of_char(char32_t c) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint32_t>(c);
    return 0x01000000u | static_cast<std::uint32_t>(c);
}

X11InputSink::Resolved X11InputSink::resolve(std::uint32_t keysym) {
    Display* d = m_x->display;
    if (auto lent = m_lent.find(keysym); lent != m_lent.end()) return {lent->second, false};
    if (const KeyCode code = XKeysymToKeycode(d, keysym); code != 0) {
        if (XkbKeycodeToKeysym(d, code, 0, 0) == keysym) return {code, false};
        if (XkbKeycodeToKeysym(d, code, 0, 1) == keysym) return {code, true};
    }
    if (m_spare.empty()) return {};
    const unsigned code = m_spare[m_next_spare];
    m_next_spare = (m_next_spare + 1) % m_spare.size();
    std::erase_if(m_lent, [&](const auto& entry) { return entry.second == code; });
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(d, static_cast<int>(code), 2, both, 1);
    // The server tells clients of the new map before any key event that follows.
    XSync(d, False);
    m_lent.emplace(keysym, code);
    return {code, false};
}

void X11InputSink::key(std::uint32_t keysym, bool down, std::uint32_t tag) {
    Display* d = m_x->display;
    if (down) {
        const auto r = resolve(keysym);
        if (r.keycode == 0) return;
        const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
        if (r.shifted && shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, r.keycode, True, CurrentTime);
        m_down[tag] = r;
        return;
    }
    const auto found = m_down.find(tag);
    if (found == m_down.end()) return;
    const auto r = found->second;
    m_down.erase(found);
    XTestFakeKeyEvent(d, r.keycode, False, CurrentTime);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (r.shifted && shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
}

void X11InputSink::mouse(const MouseRecord& r) {
    Display* d = m_x->display;
    if (r.flags & mouse_flag::move) {
        if (r.flags & mouse_flag::absolute) {
            // 0..65535 spans the primary screen, edge pixels included.
            const int w = DisplayWidth(d, m_x->screen);
            const int h = DisplayHeight(d, m_x->screen);
            const auto x = static_cast<int>(std::lround(static_cast<double>(r.dx) * (w - 1) / 65535.0));
            const auto y = static_cast<int>(std::lround(static_cast<double>(r.dy) * (h - 1) / 65535.0));
            XTestFakeMotionEvent(d, m_x->screen, x, y, CurrentTime);
        } else {
            // From where the pointer is, as an absolute move: the server's pointer acceleration would otherwise
            // scale the phone's moves a second time.
            Window root = 0, child = 0;
            int x = 0, y = 0, wx = 0, wy = 0;
            unsigned int mask = 0;
            if (XQueryPointer(d, RootWindow(d, m_x->screen), &root, &child, &x, &y, &wx, &wy, &mask)) {
                const long w = DisplayWidth(d, m_x->screen), h = DisplayHeight(d, m_x->screen);
                const long nx = std::clamp<long>(long(x) + r.dx, 0, w - 1);
                const long ny = std::clamp<long>(long(y) + r.dy, 0, h - 1);
                XTestFakeMotionEvent(d, m_x->screen, int(nx), int(ny), CurrentTime);
            }
        }
    }
    const auto button = [&](unsigned number, bool down) { XTestFakeButtonEvent(d, number, down ? True : False, CurrentTime); };
    if (r.flags & mouse_flag::left_down) button(1, true);
    if (r.flags & mouse_flag::left_up) button(1, false);
    if (r.flags & mouse_flag::right_down) button(3, true);
    if (r.flags & mouse_flag::right_up) button(3, false);
    if (r.flags & mouse_flag::middle_down) button(2, true);
    if (r.flags & mouse_flag::middle_up) button(2, false);
    // The core protocol scrolls in whole notches: finer wheel data waits until it makes one.
    const auto notches = [&](std::int32_t& carried, std::int32_t data, unsigned positive, unsigned negative) {
        carried += data;
        while (carried >= 120) button(positive, true), button(positive, false), carried -= 120;
        while (carried <= -120) button(negative, true), button(negative, false), carried += 120;
    };
    if (r.flags & mouse_flag::wheel) notches(m_wheel_v, r.data, 4, 5);
    if (r.flags & mouse_flag::hwheel) notches(m_wheel_h, r.data, 7, 6);
}

void X11InputSink::send(std::span<const InputRecord> records) {
    std::lock_guard lock(m_mutex);
    if (!connect_locked()) return;
    for (const auto& record : records) {
        if (const auto* m = std::get_if<MouseRecord>(&record)) {
            mouse(*m);
            continue;
        }
        const auto& k = std::get<KeyRecord>(record);
        const bool down = (k.flags & key_flag::up) == 0;
        if ((k.flags & key_flag::unicode) == 0) {
            if (const auto keysym = keysym_of_virtual_key(k.vk)) key(keysym, down, k.vk);
            continue;
        }
        const std::uint16_t unit = k.scan;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The character is whole only with its low half; its release is the low half's.
            if (down) m_high = unit;
            continue;
        }
        char32_t c = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (m_high == 0) continue;
            c = 0x10000 + ((static_cast<char32_t>(m_high) - 0xD800) << 10) + (unit - 0xDC00);
            if (!down) m_high = 0;
        }
        key(keysym_of_char(c), down, unicode_tag | static_cast<std::uint32_t>(c));
    }
    XSync(m_x->display, False);
}

}  // namespace vellumtide::desktop::remote_control
