/*
 * Grabs the configured combinations on the X root window and turns their key presses into calls of
 * the handler. `registerAll` drops the old grabs, reads the texts from `Keys`, maps each to a key
 * code and X modifiers and grabs it; the socket notifier then runs `drain`, which matches each
 * press against the list of grabs. A `configure` on another thread only queues a `registerAll`, so
 * the grabs and the connection stay with the grabber's own thread. Once the display closes the
 * connection is null, and both `registerAll` and `drain` return early.
 */
#include "hotkeys/x11_hotkeys.hpp"

#include "base/logging.hpp"

#include <QSocketNotifier>
#include <QStringList>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace vellumtide::desktop::hotkeys {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::hotkeys";

// Caps Lock and Num Lock (Mod2 on every common layout) must not stop a combination from firing.
constexpr std::uint16_t lock_variants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The lock bits are left out, so `drain` compares only Shift, Control, Alt and Win: a state of
// 0x1c (Control, Alt and Num Lock) is masked to 0x0c.
constexpr std::uint16_t relevant_mods =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// mod_norepeat has no X counterpart and is dropped here; `drain` sees to firing once. Control with
// Alt (0x3) gives 0x0c.
std::uint16_t x_modifiers(std::uint32_t modifiers) {
    std::uint16_t mods = 0;
    if ((modifiers & mod_alt) != 0) mods |= XCB_MOD_MASK_1;
    if ((modifiers & mod_control) != 0) mods |= XCB_MOD_MASK_CONTROL;
    if ((modifiers & mod_shift) != 0) mods |= XCB_MOD_MASK_SHIFT;
    if ((modifiers & mod_win) != 0) mods |= XCB_MOD_MASK_4;
    return mods;
}

/// The X key symbol of a parsed key: letters are the lower-case symbols, digits and space their own codes.
xcb_keysym_t x_keysym(std::uint32_t key) {
    // 'C' (0x43) becomes 'c' (0x63); in the next case F5 (0x74) becomes 0xffc2.
    if (key >= 'A' && key <= 'Z') return key - 'A' + 'a';
    if (key >= key_f1 && key < key_f1 + 12) return 0xffbe + (key - key_f1);  // XK_F1...
    return key;
}

std::string x_error_text(std::uint8_t code) {
    if (code == 10) return "BadAccess: another program holds this combination";
    return "X error " + std::to_string(code);
}

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace

struct Grabber::Impl {
    std::shared_ptr<Keys> keys;
    Handler pressed;
    // Null when no display was reached, and again once `drain` finds it closed. Declared before
    // the notifier, so the notifier watching this connection's socket is destroyed first.
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection;
    xcb_window_t root = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    struct Grab {
        Slot slot;
        xcb_keycode_t keycode;
        std::uint16_t mods;
    };
    // Holds one entry per lock variant, so a registered slot has four; the entries follow the
    // order of `slots`.
    std::vector<Grab> grabs;
    // The server time of the latest release of each key code, kept to recognise auto-repeat.
    std::map<xcb_keycode_t, xcb_timestamp_t> last_release;

    /// The first key code whose first or second level gives `sym`; 0 when the keyboard has none.
    xcb_keycode_t keycode_of(xcb_keysym_t sym) {
        const xcb_setup_t* setup = xcb_get_setup(connection.get());
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto cookie = xcb_get_keyboard_mapping(connection.get(), setup->min_keycode, static_cast<std::uint8_t>(count));
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
            xcb_get_keyboard_mapping_reply(connection.get(), cookie, nullptr), &std::free);
        if (!reply) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        const int per = reply->keysyms_per_keycode;
        const int total = xcb_get_keyboard_mapping_keysyms_length(reply.get());
        // The first level of every key is searched before the second level of any, so a key that
        // gives the symbol without Shift wins. Key codes start at min_keycode: with a minimum of
        // 8, index 2 is key code 10.
        for (int level = 0; level < std::min(per, 2); ++level)
            for (int i = 0; i < count && i * per + level < total; ++i)
                if (syms[i * per + level] == sym) return static_cast<xcb_keycode_t>(setup->min_keycode + i);
        return 0;
    }

    void ungrab_all() {
        for (const Grab& g : grabs) xcb_ungrab_key(connection.get(), g.keycode, root, g.mods);
        grabs.clear();
        xcb_flush(connection.get());
    }

    /// Grabs every lock variant of the combination, or none: the error of the first refused one.
    std::optional<std::string> grab(Slot slot, xcb_keycode_t keycode, std::uint16_t mods) {
        // Ctrl+Alt+C has mods 0x0c, and its four grabs use 0x0c, 0x0e, 0x1c and 0x1e. They are
        // collected apart from `grabs`, so that a refusal undoes just these and leaves the other
        // slots alone.
        std::vector<Grab> done;
        for (const std::uint16_t variant : lock_variants) {
            const auto modifiers = static_cast<std::uint16_t>(mods | variant);
            auto cookie = xcb_grab_key_checked(connection.get(), 1, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC);
            // The check waits for the server's answer, so a refusal is known for this very variant
            // instead of turning up later among the events.
            if (xcb_generic_error_t* error = xcb_request_check(connection.get(), cookie)) {
                const std::string text = x_error_text(error->error_code);
                std::free(error);
                for (const Grab& g : done) xcb_ungrab_key(connection.get(), g.keycode, root, g.mods);
                return text;
            }
            done.push_back({slot, keycode, modifiers});
        }
        grabs.insert(grabs.end(), done.begin(), done.end());
        return std::nullopt;
    }
};

bool available() {
    // The result is kept for the life of the process, so a display that appears or goes away later
    // does not change the answer. The probing connection is closed at once.
    static const bool reachable = [] {
        const std::unique_ptr<xcb_connection_t, ConnectionCloser> c(xcb_connect(nullptr, nullptr));
        return c && xcb_connection_has_error(c.get()) == 0;
    }();
    return reachable;
}

Grabber::Grabber(std::shared_ptr<Keys> keys, Handler pressed, QObject* parent)
    : QObject(parent), m_impl(std::make_unique<Impl>()) {
    m_impl->keys = std::move(keys);
    m_impl->pressed = std::move(pressed);
    int screen_number = 0;
    m_impl->connection.reset(xcb_connect(nullptr, &screen_number));
    // xcb_connect returns a connection object even when it fails; only its error state tells.
    if (xcb_connection_has_error(m_impl->connection.get()) != 0) {
        m_impl->connection.reset();
        logging::log(log_target, logging::Level::Info, "no global hotkeys: no X display");
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_impl->connection.get()));
    // DISPLAY may name a screen other than the first, so the roots are stepped through to that
    // one.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    m_impl->root = screens.data->root;
    m_impl->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_impl->connection.get()),
                                                         QSocketNotifier::Read);
    connect(m_impl->notifier.get(), &QSocketNotifier::activated, this, &Grabber::drain);
    // Attached before the first registration, so that a `configure` landing in between queues
    // another pass instead of being missed.
    m_impl->keys->attach(*this);
    registerAll();
}

Grabber::~Grabber() {
    // Detaching comes first, so that no other thread can ask a grabber that is being taken down.
    // Qt drops the calls still queued for a destroyed object.
    m_impl->keys->detach(*this);
    m_impl->notifier.reset();
    if (m_impl->connection) m_impl->ungrab_all();
}

void Grabber::request_registration() {
    // Queued even on the grabber's own thread: `configure` calls this with a mutex held, and the
    // grabbing with its round trips to the server must not run under it.
    QMetaObject::invokeMethod(this, &Grabber::registerAll, Qt::QueuedConnection);
}

void Grabber::registerAll() {
    if (!m_impl->connection) return;
    // Everything goes before anything is grabbed, so a slot whose text no longer parses ends up
    // with no grab at all.
    m_impl->ungrab_all();
    const Texts texts = m_impl->keys->configured();
    for (const Slot slot : slots) {
        const std::string& text = texts.of(slot);
        const auto hotkey = parse(text);
        if (!hotkey) continue;
        const xcb_keycode_t keycode = m_impl->keycode_of(x_keysym(hotkey->key));
        std::optional<std::string> error;
        if (keycode == 0)
            error = "no key on this keyboard gives it";
        else
            error = m_impl->grab(slot, keycode, x_modifiers(hotkey->modifiers));
        if (error)
            logging::log(log_target, logging::Level::Debug, failure_text(slot), {{"hotkey", text}, {"error", *error}});
    }
    xcb_flush(m_impl->connection.get());
    QStringList names;
    for (const Slot slot : registered()) names << QString::number(static_cast<int>(slot));
    logging::log(log_target, logging::Level::Info, "global hotkeys registered",
                 {{"ids", names.join(QLatin1Char(',')).toStdString()}});
    // Replies read while grabbing may have queued events the socket no longer signals.
    drain();
}

std::vector<Slot> Grabber::registered() const {
    std::vector<Slot> out;
    for (const auto& g : m_impl->grabs)
        if (std::ranges::find(out, g.slot) == out.end()) out.push_back(g.slot);
    return out;
}

void Grabber::drain() {
    xcb_connection_t* c = m_impl->connection.get();
    if (c == nullptr) return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
        // The top bit marks an event sent by another client and is no part of the type.
        const auto type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            const auto* key = reinterpret_cast<const xcb_key_release_event_t*>(event);
            m_impl->last_release[key->detail] = key->time;
            continue;
        }
        if (type != XCB_KEY_PRESS) continue;
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        // The server's auto-repeat sends a release and a press at one time: held down, a combination fires once.
        if (const auto released = m_impl->last_release.find(key->detail);
            released != m_impl->last_release.end() && released->second == key->time)
            continue;
        const auto mods = static_cast<std::uint16_t>(key->state & relevant_mods);
        // When two slots hold the same combination, the entry of the earlier slot matches first
        // and the break leaves the later one silent.
        for (const auto& g : m_impl->grabs) {
            if (g.keycode != key->detail || (g.mods & relevant_mods) != mods) continue;
            if (m_impl->pressed) m_impl->pressed(g.slot);
            break;
        }
    }
    // Looked at after the queue is empty, so presses that arrived before the display closed still
    // reach the handler.
    if (xcb_connection_has_error(c) != 0) {
        // The display went away: nothing more will come.
        m_impl->notifier->setEnabled(false);
        m_impl->notifier.release()->deleteLater();  // this runs inside its signal
        m_impl->grabs.clear();
        m_impl->connection.reset();
        logging::log(log_target, logging::Level::Info, "global hotkeys stopped: the X display closed");
    }
}

}  // namespace vellumtide::desktop::hotkeys
