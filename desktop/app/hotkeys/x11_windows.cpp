/*
 * Answers over an X connection of its own which application window is in front, which suitable one
 * is highest in the stacking order, and whether a given window is shown and under what title. Both
 * searches pass what they find through `candidate`, which turns down windows that are hidden,
 * belong to this process or are not ordinary application windows. A caller can wait on `change_fd`
 * and then call `take_changes` to learn whether the active window changed. The public calls that
 * talk to the server hold one mutex, and the private helpers rely on it being held.
 */
#include "hotkeys/x11_windows.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::hotkeys {
namespace {

using win::foreground::Candidate;

/// Never remembered: the shell's own surfaces and input helpers.
constexpr std::string_view excluded_classes[] = {"Progman",
                                                 "WorkerW",
                                                 "Shell_TrayWnd",
                                                 "MultitaskingViewFrame",
                                                 "NotifyIconOverflowWindow",
                                                 "Windows.UI.Core.CoreWindow",
                                                 "TopLevelWindowForOverflowXamlIsland"};
constexpr std::string_view excluded_titles[] = {"Default IME", "MSCTFIME UI"};
/// Window types that never take the focus the way an application window does.
constexpr std::string_view excluded_types[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",         "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_UTILITY",      "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",   "_NET_WM_WINDOW_TYPE_DND"};
// Each window looked at costs several round trips to the server, so one walk through the stack is
// bounded.
constexpr std::size_t stacking_limit = 256;
/// As the system's fixed buffers: 256 UTF-16 units for a title, 128 for a class, the last for the end.
constexpr std::size_t title_units = 255;
constexpr std::size_t class_units = 127;

// xcb hands replies over as malloc'ed blocks that the caller must free.
struct Free {
    void operator()(void* p) const { std::free(p); }
};
// Null stands for a failed request, for example about a window that has just been closed, so each
// reply is tested before use.
template <typename T>
using Reply = std::unique_ptr<T, Free>;

// The code points Unicode counts as white space, so a title made of no-break or ideographic spaces
// is trimmed to nothing. The zero-width space U+200B is not among them.
bool is_space(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// Decodes UTF-8 leniently (a broken sequence becomes U+FFFD), keeping at most `units` UTF-16 units.
std::u32string decode(std::string_view bytes, std::size_t units) {
    std::u32string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The high bits of the first byte give the length: 0xC3 starts two bytes, 0xE2 three, 0xF0
        // four. A stray continuation byte such as 0xA9 gives 0 and stays U+FFFD.
        const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t c = 0xFFFD;
        // A broken sequence uses up a single byte, so decoding picks up again at the very next one
        // and intact text after it survives.
        int taken = 1;
        if (length == 1) {
            c = b;
        } else if (length > 1 && i + static_cast<std::size_t>(length) <= bytes.size()) {
            // The mask keeps the payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes.
            // For C3 A9 this is 3, and the loop makes it (3 << 6) | 0x29, which is U+00E9.
            char32_t v = b & (0x7F >> length);
            bool ok = true;
            for (int k = 1; k < length; ++k) {
                const auto n = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
                ok = ok && (n & 0xC0) == 0x80;
                v = (v << 6) | (n & 0x3F);
            }
            // The smallest value each length may carry, indexed by length. C0 AF decodes to 0x2F,
            // below 0x80, so this overlong form is refused; surrogates and values past U+10FFFF
            // are refused too.
            const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && v >= least[length] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                c = v;
                taken = length;
            }
        }
        // A code point from U+10000 up takes two UTF-16 units and is not split: with 254 of 255
        // units used, the text ends before it.
        const std::size_t need = c >= 0x10000 ? 2 : 1;
        if (used + need > units) break;
        used += need;
        out.push_back(c);
        i += static_cast<std::size_t>(taken);
    }
    return out;
}

// Expects what `decode` returns, with no surrogates and nothing above U+10FFFF, and does not check
// again. U+00E9 becomes C3 A9.
std::string encode(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Owns the connection passed in and closes it at the end. The mutex is not recursive, so a private
// helper must not call a public method that locks.
class X11Windows final : public win::foreground::WindowReader {
public:
    X11Windows(xcb_connection_t* connection, xcb_window_t root, std::uint32_t own_pid)
        : m_connection(connection), m_root(root), m_own_pid(own_pid) {
        // The order must match `AtomIndex`, whose values index m_atoms; WM_HINTS is a predefined
        // atom and is appended as the last one. A new name needs its place in both lists.
        for (const char* name : {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID", "_NET_WM_NAME",
                                 "UTF8_STRING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE",
                                 "_NET_WM_WINDOW_TYPE"})
            m_atoms.push_back(atom(name));
        m_atoms.push_back(XCB_ATOM_WM_HINTS);
        for (const auto type : excluded_types) m_excluded_types.push_back(atom(std::string(type).c_str()));
        // The window manager names the active window on the root: its changes come as events on this
        // connection, so the window in front is looked at when it changes rather than on a timer.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~X11Windows() override { xcb_disconnect(m_connection); }
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    std::optional<Candidate> front() override {
        std::lock_guard lock(m_mutex);
        xcb_window_t window = 0;
        if (const auto active = cardinals(m_root, active_window, XCB_ATOM_WINDOW); !active.empty()) window = active.front();
        // Without a window manager that names the active window, the input focus decides. The
        // focus may sit on an inner window, so its top-level window is taken. A window that was
        // named but is no candidate gives none, with no second try through the focus.
        if (window == 0) {
            const Reply<xcb_get_input_focus_reply_t> focus(
                xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
            if (focus) window = top_level(focus->focus);
        }
        return candidate(window);
    }

    // The descriptor belongs to the connection and must not be closed by the caller. Its being
    // readable only means that something arrived; `take_changes` tells whether it matters.
    int change_fd() override { return xcb_get_file_descriptor(m_connection); }

    bool take_changes() override {
        std::lock_guard lock(m_mutex);
        bool changed = false;
        // Runs until the queue is empty even after a hit, so several changes are reported as one.
        // Events of other kinds, and changes of other root properties, are dropped.
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* notice = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                changed = changed || (notice->window == m_root && notice->atom == m_atoms[active_window]);
            }
            std::free(event);
        }
        return changed;
    }

    std::optional<Candidate> first_stacked() override {
        std::lock_guard lock(m_mutex);
        // The window manager's list where there is one (its frames hide the clients from the tree), else the
        // root's children; both run from the bottom up.
        std::vector<std::uint32_t> order = cardinals(m_root, client_list_stacking, XCB_ATOM_WINDOW);
        if (order.empty()) {
            const Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
            if (!tree) return std::nullopt;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            order.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
        std::size_t looked = 0;
        // Walks backwards, from the top of the stack down. The limit counts the windows looked at,
        // not the ones that fit, so a suitable window below the first 256 is not found.
        for (auto it = order.rbegin(); it != order.rend() && looked < stacking_limit; ++it, ++looked)
            if (auto found = candidate(*it)) return found;
        return std::nullopt;
    }

    // Tests only that the window is mapped and not hidden; the other conditions of `candidate` are
    // not applied.
    bool shown(std::uint64_t window) override {
        std::lock_guard lock(m_mutex);
        return visible(static_cast<xcb_window_t>(window));
    }

    // Empty when the window has no title or no longer exists.
    std::string title(std::uint64_t window) override {
        std::lock_guard lock(m_mutex);
        return title_of(static_cast<xcb_window_t>(window));
    }

private:
    enum AtomIndex { active_window, client_list_stacking, wm_pid, wm_name, utf8_string, wm_state, state_hidden, state_above, window_type, wm_hints };

    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the name if it is unknown, so the atom is valid even
        // before another program uses it.
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::string_view(name).size()), name),
            nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    /// A property's bytes, at most `longest` of them; none when missing or of another type.
    std::optional<std::string> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t longest) {
        // The server counts the length in four-byte units, so the byte limit is rounded up: 1020
        // bytes ask for 255 units.
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, (longest + 3) / 4), nullptr));
        if (!reply || reply->type != type) return std::nullopt;
        const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    std::vector<std::uint32_t> cardinals(xcb_window_t window, AtomIndex name, xcb_atom_t type) {
        std::vector<std::uint32_t> out;
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_atoms[name], type, 0, 4096), nullptr));
        // Only 32-bit items can be read as an array of integers. Any other format, like a missing
        // property, gives an empty list, and the callers treat that as "not set".
        if (!reply || reply->type != type || reply->format != 32) return out;
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        // The reply's length is in bytes, hence the division by four.
        out.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
        return out;
    }

    /// The child of the root that holds `window`.
    xcb_window_t top_level(xcb_window_t window) {
        // Climbs one parent per round trip until the parent is the root. The depth is bounded, and
        // the root itself, no window, or a window that goes away during the climb gives 0.
        for (int depth = 0; window != 0 && window != m_root && depth < 64; ++depth) {
            const Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
            if (!tree) return 0;
            if (tree->parent == m_root) return window;
            window = tree->parent;
        }
        return 0;
    }

    bool visible(xcb_window_t window) {
        if (window == 0) return false;
        const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
        // Viewable means that the window and all its ancestors are mapped. A window manager may
        // mark a window hidden without that showing in the map state, so the state list is read as
        // well.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;
        const auto states = cardinals(window, wm_state, XCB_ATOM_ATOM);
        return std::ranges::find(states, m_atoms[state_hidden]) == states.end();
    }

    std::string title_of(xcb_window_t window) {
        auto text = property(window, m_atoms[wm_name], m_atoms[utf8_string], 4 * title_units);
        // The older property is read only when the UTF-8 one is missing or of another type; a
        // UTF-8 title that is present but empty stays empty.
        if (!text) text = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 4 * title_units);
        if (!text) return {};
        // A UTF-16 unit takes at most three bytes of UTF-8, so 1020 bytes hold at least 340 units
        // and the byte limit does not shorten the 255 kept. Trimming comes after the cut, so the
        // result can be shorter still.
        std::u32string decoded = decode(text->substr(0, text->find('\0')), title_units);
        const auto first = std::ranges::find_if_not(decoded, is_space);
        decoded.erase(decoded.begin(), first);
        while (!decoded.empty() && is_space(decoded.back())) decoded.pop_back();
        return encode(decoded);
    }

    std::string class_of(xcb_window_t window) {
        // WM_CLASS holds the instance name and then the class name, each ended by a zero byte.
        const auto text = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 4 * class_units * 2);
        if (!text) return {};
        // For "term", zero, "Term", zero, the first zero is at 4 and the class is "Term". Without
        // a zero the class is empty, which matches none of the excluded classes.
        const auto end = text->find('\0');
        if (end == std::string::npos) return {};
        const std::string rest = text->substr(end + 1);
        return encode(decode(rest.substr(0, rest.find('\0')), class_units));
    }

    std::optional<Candidate> candidate(xcb_window_t window) {
        // The tests run one request at a time, and the window may close between them. Its replies
        // then come back missing, and one closed before its title is read is turned down by one of
        // the tests.
        if (!visible(window)) return std::nullopt;
        const auto pid = cardinals(window, wm_pid, XCB_ATOM_CARDINAL);
        // A window that does not state its process is turned down, since it could not be told from
        // this program's own windows.
        if (pid.empty() || pid.front() == 0 || pid.front() == m_own_pid) return std::nullopt;
        const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
        // Windows with override_redirect bypass the window manager, as menus and tooltips commonly
        // do.
        if (!attributes || attributes->override_redirect != 0) return std::nullopt;
        for (const auto type : cardinals(window, window_type, XCB_ATOM_ATOM))
            if (std::ranges::find(m_excluded_types, type) != m_excluded_types.end()) return std::nullopt;
        // WM_HINTS: flags, then the input field; a window that asks for no input never takes the focus.
        if (const auto hints = cardinals(window, wm_hints, XCB_ATOM_WM_HINTS); hints.size() >= 2 &&
                                                                                        (hints[0] & 1u) != 0 && hints[1] == 0)
            return std::nullopt;
        const std::string klass = class_of(window);
        if (std::ranges::find(excluded_classes, klass) != std::end(excluded_classes)) return std::nullopt;
        std::string name = title_of(window);
        if (name.empty() || std::ranges::find(excluded_titles, name) != std::end(excluded_titles)) return std::nullopt;
        // Being kept above others does not rule a window out; it is passed on in the result.
        const auto states = cardinals(window, wm_state, XCB_ATOM_ATOM);
        const bool topmost = std::ranges::find(states, m_atoms[state_above]) != states.end();
        return Candidate{{window, std::move(name)}, topmost};
    }

    std::mutex m_mutex;
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    std::uint32_t m_own_pid;
    // Indexed by `AtomIndex`; filled in the constructor and not changed afterwards.
    std::vector<xcb_atom_t> m_atoms;
    std::vector<xcb_atom_t> m_excluded_types;
};

}  // namespace

// Returns null when no display can be reached, so the caller has to test the result. Windows of
// the process `own_pid` are left out of both searches.
std::shared_ptr<win::foreground::WindowReader> x11_window_reader(std::uint32_t own_pid) {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection) != 0) {
        // A connection that failed must still be disconnected to free its object.
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen that DISPLAY names; only the root of that one is watched and searched.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    // The reader takes over the connection and disconnects it when the last shared pointer goes.
    return std::make_shared<X11Windows>(connection, screens.data->root, own_pid);
}

}  // namespace vellumtide::desktop::hotkeys
