/*
 * Finds the X11 window behind a media player, given the player's id and the title it is playing.
 * The id is turned into a list of program names, while a fresh X connection yields the top-level
 * windows, each paired with a program name read from /proc. The final match works on those two
 * plain lists and makes no X calls of its own. Program names are lower-cased on both sides so that
 * they compare exactly, and a failure on the X side shows up as fewer windows or none, not as an
 * error.
 */
#include "media/player_windows.hpp"

#include "base/os_text.hpp"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vellumtide::desktop::media {

namespace {

/// A part of the lower-cased player id, and the browser program it names.
struct BrowserNeedle {
    // Must be lower case, since it is searched for in an id that has already been lower-cased.
    std::string_view needle;
    std::string_view exe;
};

// Every entry whose needle occurs anywhere in the id adds its program, so one id can give several.
// Two entries share a needle where the same browser runs under two program names. An id with
// "msedge" also matches "edge", and exe_names drops the second "msedge".
constexpr std::array<BrowserNeedle, 15> browser_needles{{
    {"chromium", "chromium"},
    {"chrome", "chrome"},
    {"msedge", "msedge"},
    {"edge", "msedge"},
    {"brave", "brave"},
    {"opera", "opera"},
    {"vivaldi", "vivaldi"},
    {"firefox", "firefox"},
    {"firefox", "firefox-esr"},
    {"zen", "zen"},
    {"floorp", "floorp"},
    {"librewolf", "librewolf"},
    {"waterfox", "waterfox"},
    // Firefox's own player id on some systems: sixteen hexadecimal digits.
    {"308046b0af4a39cb", "firefox"},
    {"308046b0af4a39cb", "firefox-esr"},
}};

// Holds each program that browser_needles can give, once. A browser added there has to be added
// here too before is_browser_exe knows it.
constexpr std::array<std::string_view, 12> browser_exes{"zen",     "brave",     "opera",    "chrome",
                                                        "msedge",  "floorp",    "vivaldi",  "firefox",
                                                        "chromium", "waterfox", "librewolf", "firefox-esr"};

/// This program's own windows are never a player's.
constexpr std::string_view own_exe = "vellumtide-desktop";
// Counted in characters by clipped, so a title may take more bytes than this.
constexpr std::size_t title_limit = 511;
/// WM_STATE's value for a minimised window.
constexpr std::uint32_t iconic_state = 3;

/// At most `limit` characters of UTF-8 text, cut between characters.
std::string clipped(std::string text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte of the form 10xxxxxx continues a character, so only the first byte of each is
        // counted. With limit 2, "héllo" reaches the limit at the first "l", byte 3, and is cut to
        // "hé" with both bytes of "é" kept.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == limit) {
            text.resize(i);
            break;
        }
        ++chars;
    }
    return text;
}

/// The file name of the program running as `pid`, lower-cased; empty when it cannot be read.
std::string program_of(std::uint32_t pid) {
    if (pid == 0) return {};
    std::array<char, 4096> buffer{};
    const auto link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink writes no terminating zero, so the length it returns bounds the view below. A
    // process that has ended, or whose link may not be read, gives -1 and thus an empty name.
    const auto n = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    std::string_view path(buffer.data(), static_cast<std::size_t>(n));
    // A program replaced on disk since it started still names its old file.
    if (path.ends_with(" (deleted)")) path.remove_suffix(10);
    // "/usr/lib/firefox/firefox (deleted)" has lost its suffix by now and gives "firefox".
    const auto slash = path.rfind('/');
    return ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Owns the X connection and the atoms looked up on it, so each early return in top_level_windows
// releases both. Pass it by reference: the destructor of a copy would disconnect the same
// connection again.
struct Connection {
    xcb_connection_t* connection = nullptr;
    xcb_ewmh_connection_t ewmh{};
    bool ewmh_ready = false;
    xcb_window_t root = 0;
    ~Connection() {
        // The EWMH data is wiped only once it has been filled, and before the connection it refers
        // to is closed.
        if (ewmh_ready) xcb_ewmh_connection_wipe(&ewmh);
        if (connection) xcb_disconnect(connection);
    }
};

std::string title_of(Connection& x, xcb_window_t window) {
    xcb_ewmh_get_utf8_strings_reply_t name{};
    if (xcb_ewmh_get_wm_name_reply(&x.ewmh, xcb_ewmh_get_wm_name(&x.ewmh, window), &name, nullptr)) {
        // The property's text has no terminating zero, so its length is passed, and it is copied
        // before the wipe frees it.
        std::string title(name.strings, name.strings_len);
        xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        return clipped(std::move(title), title_limit);
    }
    std::string title;
    // Older programs set only WM_NAME. The length 512 is in units of four bytes, so at most 2048
    // bytes are fetched.
    if (auto* legacy = xcb_get_property_reply(
            x.connection, xcb_get_property(x.connection, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 512), nullptr)) {
        // Latin-1 by the protocol's rule: each byte is its own character.
        const auto* bytes = static_cast<const unsigned char*>(xcb_get_property_value(legacy));
        for (int i = 0; i < xcb_get_property_value_length(legacy); ++i) {
            const unsigned char c = bytes[i];
            if (c < 0x80) {
                title.push_back(static_cast<char>(c));
            } else {
                // Latin-1 from 0x80 up becomes two UTF-8 bytes: 0xE9 ("é") gives 0xC3 and 0xA9.
                title.push_back(static_cast<char>(0xC0 | (c >> 6)));
                title.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        std::free(legacy);
    }
    return clipped(to_text(title), title_limit);
}

/// Whether the window is minimised: hidden by the window manager, or iconic by its own state.
bool minimised(Connection& x, xcb_window_t window) {
    xcb_ewmh_get_atoms_reply_t states{};
    bool hidden = false;
    if (xcb_ewmh_get_wm_state_reply(&x.ewmh, xcb_ewmh_get_wm_state(&x.ewmh, window), &states, nullptr)) {
        hidden = std::find(states.atoms, states.atoms + states.atoms_len, x.ewmh._NET_WM_STATE_HIDDEN) !=
                 states.atoms + states.atoms_len;
        xcb_ewmh_get_atoms_reply_wipe(&states);
    }
    if (hidden) return true;
    // WM_STATE is not a predefined atom, so it is looked up by name. The 1 asks for an existing
    // atom only: if no client has ever made it, the answer is XCB_ATOM_NONE and no window can
    // carry the property.
    const auto wm_state = xcb_intern_atom_reply(x.connection, xcb_intern_atom(x.connection, 1, 8, "WM_STATE"), nullptr);
    if (!wm_state) return false;
    const xcb_atom_t atom = wm_state->atom;
    std::free(wm_state);
    if (atom == XCB_ATOM_NONE) return false;
    bool iconic = false;
    if (auto* reply = xcb_get_property_reply(x.connection, xcb_get_property(x.connection, 0, window, atom, atom, 0, 2),
                                             nullptr)) {
        // The length is in bytes, so 4 ensures that the first 32-bit value, the state, is there to
        // read.
        if (xcb_get_property_value_length(reply) >= 4)
            iconic = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply)) == iconic_state;
        std::free(reply);
    }
    return iconic;
}

}  // namespace

// The comparison is exact, so it expects a lower-case file name without a path, as
// top_level_windows puts in TopWindow::exe.
bool is_browser_exe(std::string_view exe) { return std::ranges::find(browser_exes, exe) != browser_exes.end(); }

// "org.mpris.MediaPlayer2.firefox.instance_1_23" first gives "firefox" and "firefox-esr" from the
// needles; its last part is then cut to end in ".firefox" and gives "firefox" again, which is
// dropped as a duplicate. An id without a needle or a dot, such as "vlc", gives no names, and the
// player can then be found by title alone.
std::vector<std::string> exe_names(std::string_view app_id) {
    std::vector<std::string> names;
    const auto id = ascii_lower(app_id);
    for (const auto& [needle, exe] : browser_needles)
        if (id.find(needle) != std::string::npos) names.emplace_back(exe);
    std::string_view last(id);
    if (const auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) last = last.substr(slash + 1);
    // A bus name's ".instance<pid>" tells instances apart; the program is the part before it.
    if (const auto instance = last.rfind(".instance"); instance != std::string_view::npos) last = last.substr(0, instance);
    if (last.size() > 3 && last.ends_with(".exe")) {
        names.emplace_back(last.substr(0, last.size() - 4));
    } else if (const auto dot = last.rfind('.');
               dot != std::string_view::npos && dot + 1 < last.size() && last.find('!') == std::string_view::npos) {
        names.emplace_back(last.substr(dot + 1));
    }
    // Each name once, where it first came.
    std::vector<std::string> once;
    for (auto& name : names)
        if (std::ranges::find(once, name) == once.end()) once.push_back(std::move(name));
    return once;
}

std::vector<TopWindow> top_level_windows(bool include_minimised) {
    std::vector<TopWindow> found;
    Connection x;
    int screen_number = 0;
    x.connection = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns an object even when it fails, so the error has to be asked for; the
    // destructor of x still frees it.
    if (xcb_connection_has_error(x.connection)) return found;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(x.connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return found;
    x.root = screens.data->root;
    x.ewmh_ready = xcb_ewmh_init_atoms_replies(&x.ewmh, xcb_ewmh_init_atoms(x.connection, &x.ewmh), nullptr) != 0;
    if (!x.ewmh_ready) return found;

    // The window manager's list when one runs; the server's own top-level windows otherwise.
    std::vector<xcb_window_t> windows;
    xcb_ewmh_get_windows_reply_t list{};
    if (xcb_ewmh_get_client_list_reply(&x.ewmh, xcb_ewmh_get_client_list(&x.ewmh, 0), &list, nullptr)) {
        // The window ids are copied because the reply that holds them is freed next.
        windows.assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
    } else if (auto* tree = xcb_query_tree_reply(x.connection, xcb_query_tree(x.connection, x.root), nullptr)) {
        const auto* children = xcb_query_tree_children(tree);
        windows.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    for (const auto window : windows) {
        auto* attributes =
            xcb_get_window_attributes_reply(x.connection, xcb_get_window_attributes(x.connection, window), nullptr);
        if (!attributes) continue;  // gone since the list was read
        const bool override_redirect = attributes->override_redirect != 0;
        const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (override_redirect) continue;
        const bool iconic = minimised(x, window);
        // Minimised windows are usually unmapped, so being viewable is demanded only of the
        // others; a minimised one depends on include_minimised alone.
        if (iconic ? !include_minimised : !viewable) continue;
        bool owned = false;
        if (auto* reply = xcb_get_property_reply(
                x.connection,
                xcb_get_property(x.connection, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr)) {
            // A window that names another in WM_TRANSIENT_FOR, such as a dialog, is left out.
            owned = xcb_get_property_value_length(reply) >= 4 &&
                    *static_cast<const xcb_window_t*>(xcb_get_property_value(reply)) != XCB_WINDOW_NONE;
            std::free(reply);
        }
        if (owned) continue;
        std::uint32_t pid = 0;
        // Without a process id a window cannot be tied to a program, so it is skipped; an id whose
        // program cannot be read is skipped below.
        if (!xcb_ewmh_get_wm_pid_reply(&x.ewmh, xcb_ewmh_get_wm_pid(&x.ewmh, window), &pid, nullptr)) continue;
        auto exe = program_of(pid);
        if (exe.empty()) continue;
        found.push_back(TopWindow{std::move(exe), title_of(x, window), window});
    }
    return found;
}

std::optional<TopWindow> pick_player_window(const std::vector<std::string>& names,
                                            const std::vector<TopWindow>& windows, std::string_view title) {
    // Points into the caller's list, which outlives the call; the result is a copy.
    std::vector<const TopWindow*> candidates;
    for (const auto& w : windows)
        if (std::ranges::find(names, w.exe) != names.end()) candidates.push_back(&w);
    const auto wanted = lower(ascii_trim(title));
    // An empty text is found in every title, so without this test a session with no title would
    // take the first candidate.
    if (!wanted.empty()) {
        for (const auto* w : candidates)
            if (lower(w->title).find(wanted) != std::string::npos) return *w;
    }
    if (candidates.size() == 1) return *candidates.front();
    // Counted in characters, not bytes.
    const auto characters = std::ranges::count_if(wanted, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    // A short title turns up in unrelated windows by chance: "日本" is 6 bytes but 2 characters, so
    // it stops here. An empty title stops here as well.
    if (characters <= 2) return std::nullopt;
    const TopWindow* only = nullptr;
    for (const auto& w : windows) {
        if (w.exe == own_exe || lower(w.title).find(wanted) == std::string::npos) continue;
        // A second match makes the title ambiguous, and no window is given rather than a guess.
        if (only != nullptr) return std::nullopt;
        only = &w;
    }
    if (only == nullptr) return std::nullopt;
    return *only;
}

// Each call opens its own X connection and reads the windows anew. Minimised windows count because
// a player can go on playing while minimised.
std::optional<TopWindow> player_window(std::string_view app_id, std::string_view title) {
    return pick_player_window(exe_names(app_id), top_level_windows(true), title);
}

}  // namespace vellumtide::desktop::media
