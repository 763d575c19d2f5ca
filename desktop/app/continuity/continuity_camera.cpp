/*
 * Asks a phone for a photo or a scanned document, copies the result to the clipboard and pastes it
 * into the X11 window the user came from. Starting a capture records it as pending and spawns a
 * coroutine that sends the request; node events later reach the stage, which takes the record out
 * and reports the end or hands the bytes to the copy service. Taking the record out under its
 * mutex decides who reports. When the window is gone by then, a paste prompt is stored instead.
 * Coroutines and the paste thread share the state by shared pointer, so they may outlive the
 * camera object.
 */
#include "continuity/continuity_camera.hpp"

#include "core_host/core_host.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "base/threads.hpp"

#include "bridge/app.hpp"
#include "qt/appsupport.hpp"
#include "vellumtide/core/mirror/continuity_captures.hpp"
#include "vellumtide/core/mirror/mirroring.hpp"

#include <xcb/xcb.h>


#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace vellumtide::desktop::continuity_camera {
namespace {

using namespace std::chrono_literals;
namespace requests = core::requests;

constexpr std::string_view log_target = "vellumtide_desktop::continuity_camera";
constexpr std::string_view context = "ContinuityCamera";
/// The window needs a moment in front before it takes keys.
constexpr auto paste_settle = 65ms;

// One capture that was asked for and has not ended yet.
struct Pending {
    // The window to paste back into; with none the picture is only copied to the clipboard.
    std::optional<win::foreground::Target> target;
    std::string request_id;
    std::string device_name;
    protocol::DeviceId device;
    Mode mode = Mode::Photo;
    // The phone was not connected when asked. Such a capture is left out of `status()` and
    // survives a lost link.
    bool queued = false;
};

}  // namespace

struct ContinuityCamera::State {
    // The capture in progress and the paste prompt: two parts of one record, each taken only to copy fields.
    mutable std::mutex state_mutex;
    // At most one: a new `start` swaps the old one out and cancels it on its phone.
    std::optional<Pending> pending;
    std::optional<PastePrompt> prompt;
    // Tells apart ids made within the same millisecond.
    std::atomic<std::uint64_t> counter{0};

    // Separate from `state_mutex`, so that reading the paste function never waits for the capture
    // record.
    std::mutex keys_mutex;
    std::function<void()> paste_keys;
};

namespace {

using State = ContinuityCamera::State;

bool connected(const state::DeviceEntry& entry) { return std::holds_alternative<core::node::LinkConnected>(entry.link); }

// The text is translated before the argument goes in, so the lookup sees the fixed string with its
// %1 and not a text that differs per phone.
std::string fill(std::string_view text, std::string arg) {
    const std::array<std::string, 1> args = {std::move(arg)};
    return i18n::fill_args(i18n::tr(context, text), args);
}

protocol::CaptureMode wire_mode(Mode mode) { return mode == Mode::Scan ? protocol::CaptureMode::Scan : protocol::CaptureMode::Photo; }

/// Takes the pending capture out when `matches` holds for it.
template <typename Match>
std::optional<Pending> take_pending(State& state, Match matches) {
    // Matching and removing share one lock: of two callers after the same capture, one gets it and
    // the other gets none. `matches` runs with the lock held, so it must not lock `state_mutex`
    // itself.
    std::lock_guard lock(state.state_mutex);
    if (!state.pending || !matches(*state.pending)) return std::nullopt;
    // Exchanged rather than moved from: a moved-from optional still counts as holding a value, and
    // the capture would look pending.
    return std::exchange(state.pending, std::nullopt);
}

// The owning parameters come by value because the coroutine runs on after `start` has returned;
// `host` is a plain reference and has to outlive the task.
boost::asio::awaitable<void> capture_task(core_host::CoreHost& host, std::shared_ptr<State> state,
                                          std::shared_ptr<core::node::Node> node,
                                          std::optional<Pending> replaced, Pending asked, bool was_connected) {
    if (replaced) {
        // The old capture is cancelled before the new one is asked for. The result is dropped: a
        // failed cancel does not hold the new request back.
        auto cancelling =
            requests::cancel_camera_capture(node, host.records(), replaced->device, replaced->request_id, "replaced");
        (void)co_await std::move(cancelling);
    }
    auto requesting = core::node::continuity::request_camera_capture(node, host.records(), asked.device,
                                                                     asked.request_id, wire_mode(asked.mode));
    auto outcome = co_await std::move(requesting);
    if (outcome) {
        // Success with the phone away is reported as queued. The pending record stays in either
        // case, until an event or a cancel takes it out.
        if (!was_connected) (void)host.app().notify_offline_queued(asked.device, std::nullopt);
        co_return;
    }
    // Only the capture still pending speaks: a replaced or delivered one ends quietly.
    if (!take_pending(*state, [&](const Pending& p) { return p.request_id == asked.request_id; })) co_return;
    // The record is already out here, so whoever reads `status()` on this notice no longer sees
    // the capture.
    changed(host);
    const auto& error = outcome.error();
    logging::log(log_target, logging::Level::Warn, "can't ask the phone for a capture", {{"error", error.message()}});
    std::string text;
    // Refusals the user can act on get wording of their own; other errors show the request's own
    // message after the phone's name.
    switch (error.kind()) {
        case core::RequestError::Kind::Offline: text = asked.device_name + " is not connected."; break;
        case core::RequestError::Kind::Denied: text = fill("Allow Photos access for %1 in Settings first.", asked.device_name); break;
        case core::RequestError::Kind::Unsupported:
            text = asked.device_name + " doesn\u2019t support Continuity Camera yet.";
            break;
        default: {
            const std::array<std::string, 2> args = {asked.device_name, error.message()};
            text = i18n::fill_args(i18n::tr(context, "Couldn\u2019t open camera on %1: %2"), args);
        }
    }
    host.app().toast(std::move(text));
}

// Takes its arguments by value, as it may still run when `cancel` has returned. The outcome is
// ignored, since the record was removed on this side beforehand.
boost::asio::awaitable<void> cancel_task(std::shared_ptr<core::node::Node> node, core::requests::FeatureRecords records,
                                         Pending taken, std::string reason) {
    auto cancelling = requests::cancel_camera_capture(std::move(node), std::move(records), taken.device,
                                                      taken.request_id, std::move(reason));
    (void)co_await std::move(cancelling);
}

}  // namespace

// Strips spaces and the control characters from tab to carriage return, then lowers ASCII letters
// without asking the locale: " Scan\n" gives `Mode::Scan`, while "scans" or an empty text gives
// none.
std::optional<Mode> parse_mode(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) text.remove_suffix(1);
    std::string lower(text);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "photo") return Mode::Photo;
    if (lower == "scan") return Mode::Scan;
    return std::nullopt;
}

ContinuityCamera::ContinuityCamera() : m_state(std::make_shared<State>()) {}

ContinuityCamera::~ContinuityCamera() = default;

// Returns a copy, so the caller may use the prompt after the lock is released.
std::optional<PastePrompt> ContinuityCamera::paste_prompt() const {
    std::lock_guard lock(m_state->state_mutex);
    return m_state->prompt;
}

void ContinuityCamera::set_paste_prompt(PastePrompt next) {
    std::lock_guard lock(m_state->state_mutex);
    m_state->prompt = std::move(next);
}

// Tells whether there was a prompt to remove.
bool ContinuityCamera::clear_paste_prompt() {
    std::lock_guard lock(m_state->state_mutex);
    return std::exchange(m_state->prompt, std::nullopt).has_value();
}

// Called in this code after `state_mutex` is released, so a listener that asks for `status()` at
// once can take the lock.
void changed(core_host::CoreHost& host) { host.notify(state::mask_continuity); }

Status ContinuityCamera::status() const {
    std::lock_guard lock(m_state->state_mutex);
    const auto& pending = m_state->pending;
    // A queued capture reads as no capture in progress, the same as when nothing is pending.
    if (!pending || pending->queued) return {};
    const bool scan = pending->mode == Mode::Scan;
    return {true, scan ? "scan" : "photo",
            fill(scan ? "Scan a document on %1\u2026" : "Take a photo on %1\u2026", pending->device_name)};
}

// Prefers the wanted phone if connected, then the first connected one, then the wanted one though
// offline, then the first. With three phones and only index 2 connected, a preferred 0 gives 2;
// with none connected, a preferred 5 gives 0. None only for an empty list.
std::optional<std::size_t> pick_phone(core_host::CoreHost& host, std::size_t preferred) {
    auto& shared = host.shared();
    std::lock_guard lock(shared.state_mutex);
    const auto& devices = shared.state.devices;
    if (devices.empty()) return std::nullopt;
    if (preferred < devices.size() && connected(devices[preferred])) return preferred;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (connected(devices[i])) return i;
    }
    return preferred < devices.size() ? preferred : 0;
}

// Builds ids such as "cc-1700000000000-1". The counter begins again at each run, so the time part
// keeps runs apart; a clock set before 1970 counts as 0.
std::string ContinuityCamera::next_request_id() {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return "cc-" + std::to_string(std::max<std::int64_t>(0, now.count())) + "-" + std::to_string(++m_state->counter);
}

void ContinuityCamera::start(core_host::CoreHost& host, std::optional<win::foreground::Target> target,
                             std::size_t preferred, Mode mode) {
    const auto index = pick_phone(host, preferred);
    if (!index) {
        host.app().toast(i18n::tr(context, "Pair your phone first to take a photo or scan a document."));
        return;
    }
    Pending asked;
    bool is_connected = false;
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& state = shared.state;
        // The list was unlocked since `pick_phone` chose, and may have become shorter.
        if (*index >= state.devices.size()) return;
        const auto& entry = state.devices[*index];
        asked.device = entry.device;
        // The name kept in the state wins; the one in the device's own entry is the fallback.
        asked.device_name = state.device_name(entry.device).value_or(entry.info.name);
        is_connected = connected(entry);
    }
    asked.target = std::move(target);
    asked.request_id = next_request_id();
    asked.mode = mode;
    asked.queued = !is_connected;
    std::optional<Pending> replaced;
    {
        // The record goes in before the request is spawned, so even a quick answer finds it. A
        // prompt left from an earlier capture goes in the same step, as the clipboard is about to
        // change.
        std::lock_guard lock(m_state->state_mutex);
        m_state->prompt.reset();
        replaced = std::exchange(m_state->pending, asked);
    }
    changed(host);
    logging::log(log_target, logging::Level::Info, "asking the phone for a capture",
                 {{"mode", mode == Mode::Scan ? "scan" : "photo"}, {"request", asked.request_id}});
    // For a phone that is away, `capture_task` gives the notice instead, once the request has been
    // accepted.
    if (is_connected) {
        host.app().toast(fill(mode == Mode::Scan ? "Opening document scanner on %1\u2026" : "Opening camera on %1\u2026",
                                asked.device_name));
    }
    auto node = host.try_node();
    if (!node) return;
    host.spawn(capture_task(host, m_state, std::move(node), std::move(replaced), std::move(asked), is_connected));
}

// Takes out whatever is pending, queued or not. Since the record goes first, a refusal of the
// original request that arrives later finds nothing and shows no message.
void ContinuityCamera::cancel(core_host::CoreHost& host) {
    auto taken = take_pending(*m_state, [](const Pending&) { return true; });
    if (!taken) return;
    changed(host);
    auto node = host.try_node();
    if (!node) return;
    host.spawn(cancel_task(std::move(node), host.records(), std::move(*taken), "cancelled"));
}

void ContinuityCamera::set_paste_keys(std::function<void()> press_paste) {
    std::lock_guard lock(m_state->keys_mutex);
    m_state->paste_keys = std::move(press_paste);
}

// True means the thread was started, not that anything was pasted. A thread is used because the
// work waits for X server replies and sleeps; it captures the window and the shared state, not
// `this`, so it may outlast the camera.
bool ContinuityCamera::paste(const win::foreground::Target& target) {
    try {
        // The keys are read when they are pressed; the thread keeps what it reads them from.
        std::thread([window = target.window, state = m_state] {
            threads::name_current("continuity-paste");
            paste_into_window(window, [&state] {
                std::function<void()> press;
                {
                    // Copied under the lock and called outside it, so pressing the keys does not
                    // block `set_paste_keys`.
                    std::lock_guard lock(state->keys_mutex);
                    press = state->paste_keys;
                }
                if (press) press();
            });
        }).detach();
        return true;
    } catch (const std::system_error&) {
        // `std::thread` throws this when the system can't start another thread.
        return false;
    }
}

namespace {

/// The window is unmapped and its WM_STATE says iconic: minimised, not closed.
bool iconic(xcb_connection_t* x, xcb_window_t id) {
    // Looked up without creating it: if no program has ever named WM_STATE on this server, the
    // answer is no atom and the window does not count as minimised.
    auto* state_atom = xcb_intern_atom_reply(x, xcb_intern_atom(x, 1, 8, "WM_STATE"), nullptr);
    bool minimised = false;
    if (state_atom != nullptr && state_atom->atom != XCB_ATOM_NONE) {
        // Reads one 32-bit unit from the start of the property: the state field, where 3 is
        // IconicState. A window without the property gives a length of 0, which the check below
        // turns away.
        auto* value = xcb_get_property_reply(
            x, xcb_get_property(x, 0, id, state_atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
        minimised = value != nullptr && xcb_get_property_value_length(value) >= 4 &&
                    *static_cast<const std::uint32_t*>(xcb_get_property_value(value)) == 3;
        // Replies from xcb are allocated with malloc and belong to the caller; freeing null is
        // harmless.
        std::free(value);
    }
    std::free(state_atom);
    return minimised;
}

}  // namespace

// Accepts the same windows as `paste_into_window`: viewable, or unmapped but minimised. Window 0
// stands for none.
bool window_shown(std::uint64_t window) {
    if (window == 0) return false;
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    bool open = false;
    if (x != nullptr && xcb_connection_has_error(x) == 0) {
        const auto id = static_cast<xcb_window_t>(window);
        // A window that no longer exists comes back as a null reply; xcb drops the error since no
        // place for it is given.
        auto* attributes = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, id), nullptr);
        // A minimised window counts: the paste shows it again.
        open = attributes != nullptr && (attributes->map_state == XCB_MAP_STATE_VIEWABLE ||
                                         (attributes->map_state == XCB_MAP_STATE_UNMAPPED && iconic(x, id)));
        std::free(attributes);
    }
    // `xcb_connect` gives an object even when it fails to connect, and that one has to be released
    // too.
    if (x != nullptr) xcb_disconnect(x);
    return open;
}

// Checks that the window exists, maps it if minimised, raises and focuses it, waits, then presses
// the keys if it is still viewable. Blocks on server replies and sleeps, so it belongs off the GUI
// thread. Each way out closes the connection.
void paste_into_window(std::uint64_t window, const std::function<void()>& press_paste) {
    if (window == 0) return;
    // A connection of its own: this thread never touches Qt's.
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (x == nullptr || xcb_connection_has_error(x) != 0) {
        if (x != nullptr) xcb_disconnect(x);
        return;
    }
    const auto id = static_cast<xcb_window_t>(window);
    // Asks the server anew on each call, as the state changes while this function works.
    const auto shown = [&] {
        auto* attributes = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, id), nullptr);
        const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    };
    // True only for the window itself: focus held by one of its child windows reads as false, and
    // the activation below is then simply asked for again.
    const auto focused = [&] {
        auto* focus = xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr);
        const bool has = focus != nullptr && focus->focus == id;
        std::free(focus);
        return has;
    };
    auto* attributes = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, id), nullptr);
    // Both answers are kept before the reply is freed.
    const bool exists = attributes != nullptr;
    const bool unmapped = exists && attributes->map_state == XCB_MAP_STATE_UNMAPPED;
    std::free(attributes);
    // Gone, or hidden and not merely minimised: nothing to paste into. A minimised window is unmapped and
    // carries WM_STATE iconic; it is shown again.
    if (!exists) {
        xcb_disconnect(x);
        return;
    }
    if (unmapped) {
        if (!iconic(x, id)) {
            xcb_disconnect(x);
            return;
        }
        // Mapping is how a client asks for a minimised window to return to normal. The request
        // leaves xcb's buffer with the round trip in `focused()` just below.
        xcb_map_window(x, id);
    }
    if (!focused()) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(x, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        // Asked of the window manager where there is one; set directly as well for a session without one.
        auto* active = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr);
        if (active != nullptr && active->atom != XCB_ATOM_NONE) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
            // Zeroed, so the time and the requestor's active window stay 0, which means not given.
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = id;
            message.type = active->atom;
            message.data.data32[0] = 2;  // a pager's ask: honoured even without a user time
            // Sent to the root window with these two masks, because that is where a window manager
            // listens for such requests.
            xcb_send_event(x, 0, screen->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
        }
        std::free(active);
        // The checked form waits for the server's verdict. Focusing a window that is not viewable
        // yet is an error in X; it is collected and dropped here, and `shown()` below decides
        // whether to go on.
        if (auto* error = xcb_request_check(x, xcb_set_input_focus_checked(x, XCB_INPUT_FOCUS_PARENT, id,
                                                                          XCB_CURRENT_TIME))) {
            std::free(error);
        }
        xcb_flush(x);
    }
    if (!shown()) {
        xcb_disconnect(x);
        return;
    }
    std::this_thread::sleep_for(paste_settle);
    // Asked again after the pause, as the window may have closed or been hidden in the meantime.
    if (shown()) {
        if (press_paste) press_paste();
        logging::log(log_target, logging::Level::Info, "pasted a capture", {{"focused", focused() ? "yes" : "no"}});
    }
    xcb_disconnect(x);
}

// Handles three events that can end a capture: the phone cancelled it, its picture was saved, or
// the link to the phone went down. Without a matching pending record, a cancel or a lost link
// changes nothing.
void CaptureStage::after_apply(const core::node::NodeEvent& event) {
    namespace ev = core::node::event;
    if (const auto* cancelled = std::get_if<ev::CameraCaptureCancelled>(&event)) {
        // With an id, only that capture matches, so a late cancel for a replaced "cc-5-1" leaves
        // the pending "cc-6-2" alone. Without one, the pending capture of that phone is meant.
        auto taken = take_pending(*m_camera->m_state, [&](const Pending& p) {
            return cancelled->request_id.empty() ? p.device == cancelled->peer : p.request_id == cancelled->request_id;
        });
        if (!taken) return;
        changed(m_host);
        const auto reason = cancelled->reason.value_or("");
        logging::log(log_target, logging::Level::Info, "continuity capture ended", {{"reason", reason}});
        const auto text = reason == "permission_denied" ? "Camera permission was denied on %1."
                          : reason == "busy"            ? "Camera is busy on %1."
                                                        : "Camera capture cancelled on %1.";
        if (m_services.in_app_toast) m_services.in_app_toast(fill(text, taken->device_name));
    } else if (const auto* saved = core::node::event_as<core::node::continuity::CameraCaptureSaved>(event)) {
        received(saved->capture);
    } else if (const auto* link = std::get_if<ev::PeerLink>(&event)) {
        // A link that comes up ends nothing; the other link states count as lost.
        if (std::holds_alternative<core::node::LinkConnected>(link->state)) return;
        // A capture asked while the phone was there is lost with it; one queued for its return stays.
        if (take_pending(*m_camera->m_state, [&](const Pending& p) { return p.device == link->peer && !p.queued; }))
            changed(m_host);
    }
}

void CaptureStage::received(const core::node::continuity::Capture& capture) {
    auto& state = *m_camera->m_state;
    // The exact request is tried first, then whatever is pending for the same phone. A picture
    // that matches neither is still copied, but has no window to be pasted into.
    auto taken = take_pending(state, [&](const Pending& p) { return p.request_id == capture.request_id; });
    if (!taken) taken = take_pending(state, [&](const Pending& p) { return p.device == capture.peer; });
    std::string device_name;
    if (taken) {
        device_name = taken->device_name;
    } else {
        auto& shared = m_host.shared();
        std::lock_guard lock(shared.state_mutex);
        // Without a pending record the name comes from the state, or from the short device id if
        // the phone has none there.
        device_name = shared.state.device_name(capture.peer).value_or(capture.peer.short_form());
    }
    logging::log(log_target, logging::Level::Info, "continuity capture received",
                 {{"bytes", std::to_string(capture.bytes.size())}, {"matched", taken ? "yes" : "no"}});
    if (!m_services.copy_image) return;
    const bool scan = capture.mode == protocol::CaptureMode::Scan;
    auto target = taken ? taken->target : std::nullopt;
    // The callback may come after this method has returned, so it holds copies of the name and
    // target. It refers to the stage weakly: a copy under way does not keep the stage alive, and a
    // result that comes after its end is dropped.
    m_services.copy_image(
        capture.bytes, capture.mime,
        [weak = weak_from_this(), scan, device_name, target](std::optional<std::string> error) {
            const auto self = weak.lock();
            if (!self) return;
            const auto& services = self->m_services;
            auto& host = self->m_host;
            auto& camera = *self->m_camera;
            const auto toast = [&](std::string text) {
                if (services.in_app_toast) services.in_app_toast(std::move(text));
            };
            // Nothing is pasted or prompted after a failed copy, as the clipboard does not hold
            // the picture.
            if (error) {
                logging::log(log_target, logging::Level::Warn, "can't copy continuity camera image to clipboard",
                             {{"error", *error}});
                changed(host);
                toast(fill("Couldn\u2019t copy image to clipboard: %1", *error));
                return;
            }
            const std::string kind_title = scan ? "Scanned document" : "Photo";
            const std::string kind = scan ? "scanned document" : "photo";
            if (!target) {
                (void)camera.clear_paste_prompt();
                changed(host);
                toast(kind_title + " from " + device_name + " copied to clipboard");
                return;
            }
            // Trimmed for display only. The cast to unsigned char matters: `isspace` is undefined
            // for negative values, which bytes of a UTF-8 title can be.
            std::string name = target->title;
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(name.begin());
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
            if (name.empty()) name = "your previous window";
            // Asked now and not at the start, since the window may have closed while the picture
            // was being taken.
            if (services.window_shown && services.window_shown(target->window)) {
                (void)camera.clear_paste_prompt();
                changed(host);
                toast(kind_title + " from " + device_name + " pasted into " + name);
                if (services.paste) services.paste(*target);
                return;
            }
            // Set before listeners are notified, so that they find the prompt when they look for
            // it.
            camera.set_paste_prompt(
                {kind_title + " ready on clipboard",
                 "\u201c" + name + "\u201d is no longer open, so Vellumtide didn\u2019t paste automatically. "
                 "Switch to the window where you want your " + kind + " from " + device_name +
                     " and click Paste into active window, or press Ctrl+V anywhere.",
                 name});
            changed(host);
            if (services.request_activate) services.request_activate();
        });
}

std::shared_ptr<CaptureStage> add_stage(core_host::CoreHost& host, std::shared_ptr<ContinuityCamera> camera,
                                        Services services) {
    // Has to be owned by a shared pointer: otherwise `weak_from_this` in `received` would be empty
    // and each copy's result would be dropped.
    auto stage = std::make_shared<CaptureStage>(host, std::move(camera), std::move(services));
    host.add_stage(stage);
    return stage;
}

}  // namespace vellumtide::desktop::continuity_camera
