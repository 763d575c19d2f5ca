/*
 * Turns node events into toasts, in-app notices, automation triggers and media pauses. add_stages
 * builds the stages around one shared Context, through which they reach device names, settings and
 * the facilities, several of which may be unset and then do nothing. The host hands each event to
 * the stages: DroppedSendsNotice looks at it before it is applied to the state, the other stages
 * defined here after. Photos come in through PhotoNotices::announced instead and are worked on in
 * the blocking pool. Stages remember what they have shown under their own mutexes, and release
 * these before they show a toast or run a trigger.
 */
#include "reactions.hpp"

#include "files/received_notices.hpp"
#include "i18n.hpp"
#include "logging.hpp"

#include "vellumtide/core/node/requests/queries.hpp"
#include "vellumtide/files/local_file.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace vellumtide::desktop::reactions {
namespace {

namespace ev = core::node::event;
using platform::windows::ToastButton;
using platform::windows::ToastRequest;
constexpr std::string_view log_target = "vellumtide_desktop::core_host";
constexpr std::string_view attribution = "Vellumtide";

// FNV-1a, 64 bits: a fixed-length, repeatable number for text of any length, used to name picture
// files. It isn't a cryptographic hash, so it must not be relied on to prove that two keys are
// equal.
std::uint64_t fnv1a64(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool is_offline(const core::node::LinkState& link) { return std::holds_alternative<core::node::LinkOffline>(link); }

}  // namespace

// The labels stand in the order of the names in suggestion_kind, since both are indexed by the
// same kind: 3 gives "Track", while 7 is past the end and gives "Open". A new kind has to be added
// to both tables at the same position.
std::string_view suggestion_label(std::uint8_t kind) {
    static constexpr std::string_view labels[] = {"Open", "Open in Maps", "Call", "Track", "Email"};
    return kind < std::size(labels) ? labels[kind] : labels[0];
}

// The kind is the position of the name in the table, so "phone_number" gives 2, which
// suggestion_label turns into "Call". The match is exact and case-sensitive.
std::optional<std::uint8_t> suggestion_kind(std::string_view classification) {
    static constexpr std::string_view names[] = {"web_link", "street_address", "phone_number", "tracking_number",
                                                  "email"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (names[i] == classification) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

std::optional<ClipSuggestion> node_clip_suggestion(core::node::Node& node) {
    const auto clip = core::node::requests::last_received_clipboard(node);
    // A text nobody classified offers no action.
    if (!clip || !clip->kind) return std::nullopt;
    const auto kind = suggestion_kind(*clip->kind);
    if (!kind) return std::nullopt;
    return ClipSuggestion{clip->device, clip->text, *kind};
}

ReactionSettings reaction_settings(const settings::Settings& s) {
    ReactionSettings r;
    r.battery_alerts = s.battery_alerts;
    r.battery_full_threshold = s.battery_full_threshold;
    r.suggest_clipboard_actions = s.suggest_clipboard_actions;
    r.pause_media_on_call = s.pause_media_on_call;
    r.open_shared_files = s.open_shared_files;
    return r;
}

// The returned function shares ownership of the record and takes a new snapshot at each call, so a
// changed setting counts from the next event on without rebuilding the stages.
std::function<ReactionSettings()> live_settings(std::shared_ptr<const settings::Live> live) {
    return [live = std::move(live)] { return reaction_settings(*live->snapshot()); };
}

std::function<void(bool)> media_pause_not_built() {
    return [](bool pause) {
        logging::log(log_target, logging::Level::Info,
                     pause ? "PC media not paused for a call: media controls aren't part of this build"
                           : "PC media not resumed after a call: media controls aren't part of this build");
    };
}

Context::Context(core_host::CoreHost& host, Facilities facilities)
    : m_host(host), m_facilities(std::move(facilities)) {}

// The text is translated with its placeholders still in it and filled afterwards: the lookup needs
// the constant source text, and a translation may put %1 and %2 in another order.
std::string Context::tr(std::string_view context, std::string_view text,
                        std::initializer_list<std::string> args) const {
    const std::string translated =
        m_facilities.translate ? m_facilities.translate(context, text) : std::string(text);
    const std::vector<std::string> list(args);
    return i18n::fill_args(translated, list);
}

// Holds the state's mutex for the lookup only and returns the name by value, so callers build and
// show their toasts without that lock. Callers choose their own fallback when there is no name.
std::optional<std::string> Context::name_of(const protocol::DeviceId& device) const {
    auto& shared = m_host.shared();
    std::lock_guard lock(shared.state_mutex);
    return shared.state.device_name(device);
}

ReactionSettings Context::settings() const {
    return m_facilities.settings ? m_facilities.settings() : ReactionSettings{};
}

void Context::show(ToastRequest request) const {
    if (m_facilities.toasts != nullptr) m_facilities.toasts->send(std::move(request));
}

void Context::remove_toast(std::string_view group, const std::string& key) const {
    if (m_facilities.toasts != nullptr) m_facilities.toasts->remove(group, key);
}

void Context::in_app(std::string text) const {
    if (m_facilities.in_app_toast) m_facilities.in_app_toast(std::move(text));
}

void Context::in_app_private(std::string text) const {
    if (m_facilities.in_app_private_toast) m_facilities.in_app_private_toast(std::move(text));
}

// The photo notices are made here but not added to the host, as they are no EventStage: whoever
// holds the returned Stages passes announcements to them. The received-file notices are the
// reverse case, added to the host but not returned.
Stages add_stages(core_host::CoreHost& host, Facilities facilities) {
    auto context = std::make_shared<const Context>(host, std::move(facilities));
    Stages stages;
    stages.dropped_sends = std::make_shared<DroppedSendsNotice>(context);
    stages.clipboard = std::make_shared<ClipboardSuggestions>(context);
    stages.photos = std::make_shared<PhotoNotices>(context);
    stages.calls = std::make_shared<CallNotices>(context);
    stages.battery = std::make_shared<BatteryNotices>(context);
    stages.triggers = std::make_shared<AutomationTriggers>(context);
    host.add_stage(stages.dropped_sends);
    host.add_stage(stages.clipboard);
    host.add_stage(stages.calls);
    host.add_stage(stages.battery);
    host.add_stage(stages.triggers);
    host.add_stage(std::make_shared<files::ReceivedFileNotices>(context));
    return stages;
}

void DroppedSendsNotice::before_apply(const core::node::NodeEvent& event) {
    if (const auto* dropped = std::get_if<ev::QueueDiscarded>(&event); dropped && dropped->count != 0) {
        // The name the event carries: the device is gone from the state by the time this is shown.
        m_context->in_app(m_context->tr("CoreHost", "Dropped %1 queued item(s) for %2 (device unpaired).",
                                        {std::to_string(dropped->count), dropped->name}));
    }
}

std::optional<ClipSuggestion> ClipboardSuggestions::pending_suggestion() const {
    std::lock_guard lock(m_mutex);
    return m_suggestion;
}

void ClipboardSuggestions::clear_pending() {
    std::lock_guard lock(m_mutex);
    m_suggestion.reset();
}

// Every received clipboard gives an in-app notice; only one with a suggestion also gives a system
// toast with a button. The suggestion is asked for before m_mutex is taken, so the facility never
// runs under the stage's lock.
void ClipboardSuggestions::after_apply(const core::node::NodeEvent& event) {
    const auto* e = std::get_if<ev::ClipboardReceived>(&event);
    if (e == nullptr) return;
    const Context& c = *m_context;
    const std::string name = c.name_of(e->peer).value_or("your phone");
    std::optional<ClipSuggestion> suggestion;
    if (c.settings().suggest_clipboard_actions && c.facilities().clip_suggestion) {
        suggestion = c.facilities().clip_suggestion();
        // The node keeps one record, of the last clipboard received, and it may already be another
        // phone's by now. Its action must not be offered under this phone's name.
        if (suggestion && suggestion->device != e->peer) suggestion.reset();
    }
    {
        std::lock_guard lock(m_mutex);
        // Stored even when empty, so that a plain text wipes the suggestion of the text before it,
        // and stored before any button is shown, so that a quick click already finds it.
        m_suggestion = suggestion;
    }
    const std::string notice = c.tr("Clipboard", "Copied from %1.", {name});
    if (!suggestion) {
        c.in_app(notice);
        return;
    }
    const std::string label(suggestion_label(suggestion->kind));
    if (c.facilities().in_app_toast_with_action) c.facilities().in_app_toast_with_action(notice, label);
    ToastRequest toast;
    toast.group = "clipboard";
    toast.key = "clip_suggestion";
    toast.title = c.tr("Clipboard", "Copied from %1", {name});
    toast.buttons = {ToastButton{"clip_action", label}};
    toast.silent = true;
    c.show(std::move(toast));
}

// Returns at once; decoding, writing the file and showing the toast happen in the job. The job
// owns copies of all it needs, and shared_from_this keeps this object alive until it has run,
// which requires the object to be held by a shared_ptr.
void PhotoNotices::announced(const core::photos::NewPhoto& announced) {
    NewPhoto photo{announced.peer, announced.id, announced.name, std::nullopt, announced.screenshot};
    auto job = [context = m_context, self = std::static_pointer_cast<const PhotoNotices>(shared_from_this()),
                photo = std::move(photo), thumb = announced.thumb]() mutable {
        // Only a picture that decodes within the thumbnail bounds is written, and written as the JPEG made of it.
        if (!thumb.empty() && context->facilities().checked_preview) {
            // A refused preview leaves photo.preview empty, and the toast is then shown without a
            // picture.
            if (auto checked = context->facilities().checked_preview(thumb)) photo.preview = std::move(*checked);
        }
        self->on_new_photo(photo);
    };
    auto& host = m_context->host();
    // The job is passed as a parameter and not captured: a coroutine's parameters live in its
    // frame, while the captures of this temporary lambda would be gone once the statement ends.
    // The host goes in by reference and so has to outlive the work.
    host.spawn([](core_host::CoreHost& host, decltype(job) work) -> boost::asio::awaitable<void> {
        auto showing = host.runtime().run_blocking(std::move(work));
        co_await std::move(showing);
    }(host, std::move(job)));
}

namespace {

/// Holds the toast pictures of new photos to the newest `max_photo_previews`; other files of the folder stay.
void prune_photo_previews(const std::filesystem::path& folder) {
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> previews;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop then ends,
    // and whatever was gathered so far is still pruned.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        std::error_code entry_error;
        // The folder also holds the callers' pictures, named "call-...", which this filter passes
        // over.
        if (!name.starts_with("photo-") || !name.ends_with(".jpg") || !it->is_regular_file(entry_error)) continue;
        const auto when = it->last_write_time(entry_error);
        if (!entry_error) previews.emplace_back(when, it->path());
    }
    if (previews.size() <= max_photo_previews) return;
    // Newest first, with equal times ordered by path. With 18 previews, the entries at 16 and 17,
    // the two oldest, are removed. A file that can't be removed is left for a later call.
    std::ranges::sort(previews, std::greater<>{});
    for (std::size_t i = max_photo_previews; i < previews.size(); ++i) std::filesystem::remove(previews[i].second, ec);
}

}  // namespace

void PhotoNotices::on_new_photo(const NewPhoto& photo) const {
    const Context& c = *m_context;
    logging::log(log_target, logging::Level::Debug, "a phone has a new photo",
                 {{"screenshot", photo.screenshot ? "true" : "false"}, {"preview", photo.preview ? "true" : "false"}});
    // The key identifies one photo of one phone and serves both the toast and the file name, so
    // the same photo announced again rewrites its file instead of adding one.
    const std::string key = photo.device.to_string() + " " + photo.item_id;
    std::optional<std::filesystem::path> image;
    if (photo.preview) {
        char name[40];
        // The item id is the phone's own text, so it enters the name only as 16 hex digits: no
        // separators and no excess length can reach the path. The name takes 6 + 16 + 4 characters
        // and a terminator, 27 of the 40 bytes.
        std::snprintf(name, sizeof name, "photo-%016llx.jpg", static_cast<unsigned long long>(fnv1a64(key)));
        const auto& folder = c.facilities().cache_images_dir;
        const auto path = folder / name;
        std::error_code ec = platform::files::make_private_folder(folder);
        if (!ec) {
            if (auto written = platform::files::write_private(path, *photo.preview); !written)
                ec = written.error();
        }
        // A failure to store the picture costs only the picture; the toast with its buttons is
        // still shown.
        if (ec) {
            const std::string error = ec.message();
            logging::log(log_target, logging::Level::Warn, "can't keep a photo preview", {{"error", error}});
        } else {
            image = path;
            // Pruned after the write, so the new file is counted too and the folder doesn't stay
            // at one above the limit.
            prune_photo_previews(folder);
        }
    }
    const std::string name = c.name_of(photo.device).value_or("your phone");
    ToastRequest toast;
    toast.group = "photos";
    toast.key = key;
    toast.title = c.tr("Photos", photo.screenshot ? "New screenshot" : "New photo");
    toast.body = c.tr("Photos", "From %1", {name});
    toast.attribution = std::string(attribution);
    toast.buttons = {ToastButton{"save", "Save"}, ToastButton{"copy", "Copy"}};
    toast.image = image;
    toast.silent = true;
    c.show(std::move(toast));
}

// The initialisers rely on the order of the members in the class: m_context is set before m_tables
// reads it, and m_own_tables exists before its address is taken. The mutex member makes the class
// non-copyable, so that address stays right.
CallNotices::CallNotices(std::shared_ptr<const Context> context)
    : m_context(std::move(context)),
      m_tables(m_context->facilities().call_tables != nullptr ? m_context->facilities().call_tables : &m_own_tables) {}

// Removal and going offline both drop all the phone's calls, since no "ended" report can be
// counted on after them. The call_events facility comes last, so the calls page gets the event
// once the tables are up to date.
void CallNotices::after_apply(const core::node::NodeEvent& event) {
    if (const auto* e = std::get_if<ev::PeerRemoved>(&event)) forget(e->peer);
    if (const auto* e = std::get_if<ev::PeerLink>(&event); e && is_offline(e->state)) forget(e->peer);
    if (const auto* e = std::get_if<ev::CallUpdate>(&event)) calls(*e);
    // Catches up on a call that became active before the phone offered call control: calls() then
    // kept it in the tables but showed no toast.
    if (const auto* e = std::get_if<ev::PeerCapabilities>(&event); e && control_available(e->peer)) {
        if (const auto active = m_tables->active(e->peer)) {
            bool shown = false;
            {
                // The lock must end before notify_active, which takes the same mutex; std::mutex
                // isn't recursive, so holding it would deadlock.
                std::lock_guard lock(m_active_toasts_mutex);
                const auto found = m_active_toast_ids.find(e->peer);
                // The ids are compared because the entry may belong to an earlier call of this
                // phone, whose toast says nothing about the present one.
                shown = found != m_active_toast_ids.end() && found->second == active->id;
            }
            if (!shown) notify_active(e->peer, *active);
        }
    }
    if (m_context->facilities().call_events) m_context->facilities().call_events(event);
}

// Reads the capabilities from the application state at each call. A phone with no entry, or
// without "calls.control", counts as unable, and so does a feature in a state other than
// Available.
bool CallNotices::control_available(const protocol::DeviceId& device) const {
    auto& shared = m_context->host().shared();
    std::lock_guard lock(shared.state_mutex);
    auto caps = shared.state.peer_caps.find(device);
    if (caps == shared.state.peer_caps.end()) return false;
    auto found = caps->second.find("calls.control");
    return found != caps->second.end() && found->second.kind == core::identity::FeatureState::Kind::Available;
}

// The key must be built exactly as in notify_incoming, or the toast would stay up. With no ringing
// call in the tables nothing is removed and no change is reported, so calling this twice does no
// harm.
void CallNotices::clear_ringing(const protocol::DeviceId& device) {
    if (auto gone = m_tables->clear_ringing(device)) {
        m_context->remove_toast("calls", device.to_string() + " " + *gone);
        m_context->host().notify(state::mask_calls);
    }
}

// The note of the shown toast goes first and in its own scope, even when the tables hold no active
// call. The "active " prefix keeps this toast apart from the ringing toast of the same call.
void CallNotices::clear_active(const protocol::DeviceId& device) {
    {
        std::lock_guard lock(m_active_toasts_mutex);
        m_active_toast_ids.erase(device);
    }
    if (auto gone = m_tables->clear_active(device)) {
        m_context->remove_toast("calls", "active " + device.to_string() + " " + *gone);
        m_context->host().notify(state::mask_calls);
    }
}

// The setting pause_media_on_call isn't asked here, so switching it off during a call doesn't
// leave the media paused.
void CallNotices::leave(const protocol::DeviceId& device) {
    const Context& c = *m_context;
    // Media paused for calls comes back when the last phone's call is over, also when automations paused it.
    if (m_tables->leave_call(device) && c.facilities().pause_media) c.facilities().pause_media(false);
}

void CallNotices::forget(const protocol::DeviceId& device) {
    clear_ringing(device);
    clear_active(device);
    leave(device);
}

// The id is checked because the request may come late: if the call has ended or another one rings
// by then, nothing is shown.
void CallNotices::reshow_silenced(const protocol::DeviceId& device, const std::string& call_id) const {
    if (auto call = m_tables->ringing(device); call && call->id == call_id) notify_incoming(device, *call, true);
}

void CallNotices::reshow_active(const protocol::DeviceId& device, const std::string& call_id) const {
    if (auto call = m_tables->active(device); call && call->id == call_id) notify_active(device, *call);
}

void CallNotices::notify_incoming(const protocol::DeviceId& device, const protocol::CallState& call,
                                  bool silenced) const {
    const Context& c = *m_context;
    const std::string phone_name = c.name_of(device).value_or("your phone");
    const std::string key = device.to_string() + " " + call.id;
    ToastRequest toast;
    toast.group = "calls";
    toast.key = key;
    toast.title = calls::caller_text(call, c.tr("Calls", "Unknown caller"));
    // The number goes into the body only beside a name that isn't blank: "Ann" with 555 0100 gives
    // "555 0100 · on your phone". A call with only a name or only a number gets "Calling your
    // phone".
    toast.body = call.name && !calls::blank(*call.name) && call.number
                     ? *call.number + " \u00b7 on " + phone_name
                     : c.tr("Calls", "Calling %1", {phone_name});
    toast.attribution = std::string(attribution);
    // Without call control the buttons could do nothing, so the toast only informs. Silence is
    // left out once the call has been silenced.
    if (control_available(device)) {
        toast.buttons = {ToastButton{"answer", "Answer"}, ToastButton{"decline", "Decline"}};
        if (!silenced) toast.buttons.push_back(ToastButton{"silence", "Silence"});
    }
    if (call.photo && !c.facilities().cache_images_dir.empty()) {
        // One file per phone, rewritten by its next ringing call: named by the call, a phone could fill the disk.
        char name[40];
        std::snprintf(name, sizeof name, "call-%016llx.jpg",
                      static_cast<unsigned long long>(fnv1a64(device.to_string())));
        const auto path = c.facilities().cache_images_dir / name;
        std::error_code error = platform::files::make_private_folder(c.facilities().cache_images_dir);
        if (!error) {
            if (auto written = platform::files::write_private(path, *call.photo); !written)
                error = written.error();
        }
        if (!error) {
            toast.image = path;
        } else {
            logging::log("vellumtide_desktop::calls", logging::Level::Warn, "can't keep a caller's photo",
                         {{"error", error.message()}});
        }
    }
    toast.silent = silenced;
    toast.call = true;
    // The caller's name and number are another person's: they stay out of the log, as notification texts do.
    toast.private_texts = true;
    c.show(std::move(toast));
}

// Doesn't check for call control itself: calls() and after_apply do so before calling. The id is
// recorded before the toast is sent, so that a later capabilities report doesn't show it a second
// time.
void CallNotices::notify_active(const protocol::DeviceId& device, const protocol::CallState& call) const {
    const Context& c = *m_context;
    ToastRequest toast;
    toast.group = "calls";
    toast.key = "active " + device.to_string() + " " + call.id;
    toast.title = c.tr("Calls", "On a call with %1", {calls::caller_text(call, c.tr("Calls", "Unknown caller"))});
    toast.body = "On " + c.name_of(device).value_or("your phone");
    toast.attribution = std::string(attribution);
    if (call.controls) {
        // Each button names the change it makes, not the present state: a muted call offers
        // "Unmute". A call without controls gets only "End".
        toast.buttons.push_back(call.controls->muted ? ToastButton{"unmute", "Unmute"} : ToastButton{"mute", "Mute"});
        toast.buttons.push_back(call.controls->speaker ? ToastButton{"earpiece", "Earpiece"}
                                                       : ToastButton{"speaker", "Speaker"});
    }
    toast.buttons.push_back(ToastButton{"end", "End"});
    toast.silent = true;
    toast.private_texts = true;
    {
        std::lock_guard lock(m_active_toasts_mutex);
        m_active_toast_ids[device] = call.id;
    }
    c.show(std::move(toast));
}

// Takes one report of a call through the tables, toasts and media pause. "active" is finished in
// its own branch; "ended", "ringing" and other states go on below, where the old active and
// ringing entries are cleared or replaced.
void CallNotices::calls(const ev::CallUpdate& e) {
    const Context& c = *m_context;
    const auto& d = e.peer;
    const auto& call = e.call;
    if (call.state == "ended") leave(d);
    if (call.state == "ringing" || call.state == "active") {
        // enter_call stands first so that the phone is entered whatever the setting says; behind
        // the setting, short-circuiting would skip it and leave_call would have nothing to match.
        // Outgoing calls that ring count as well.
        if (m_tables->enter_call(d) && c.settings().pause_media_on_call && c.facilities().pause_media) {
            c.facilities().pause_media(true);
        }
    }
    if (call.state == "active") {
        const auto replaced = m_tables->set_active(d, call);
        if (replaced && replaced->id == call.id) {
            // The same call again: its toast stays as it is, the card follows the new report.
            c.host().notify(state::mask_calls);
        } else {
            // The old call's id is part of its toast's key, so that toast has to be removed by the
            // old id; the new call's toast has a key of its own.
            if (replaced) c.remove_toast("calls", "active " + d.to_string() + " " + replaced->id);
            // Without call control the toast is held back, and after_apply shows it once the
            // phone's capabilities allow it.
            if (control_available(d)) notify_active(d, call);
            c.host().notify(state::mask_calls);
        }
        // An answered call no longer rings, so its incoming toast goes away. This comes after
        // set_active, so the call is never missing from both tables in between.
        clear_ringing(d);
        return;
    }
    const auto active = m_tables->active(d);
    // A call kept as active that now reports another state, such as ringing again, isn't active
    // any more.
    if (call.state == "ended" || (active && active->id == call.id)) clear_active(d);
    if (call.state == "ended" && call.missed) {
        // The incoming toast goes before the missed one appears. The "missed " prefix gives that
        // one a key which clear_ringing and clear_active never build, so it stays for the user to
        // find.
        clear_ringing(d);
        const std::string name = c.name_of(d).value_or("your phone");
        ToastRequest toast;
        toast.group = "calls";
        toast.key = "missed " + d.to_string() + " " + call.id;
        toast.title = c.tr("Calls", "Missed call from %1", {calls::caller_text(call, c.tr("Calls", "Unknown caller"))});
        toast.body = "On " + name;
        toast.attribution = std::string(attribution);
        toast.private_texts = true;
        // Copied first, because the toast is moved away on the next line.
        std::string notice = toast.title;
        c.show(std::move(toast));
        c.in_app_private(std::move(notice));
    } else if (call.state == "ringing" && call.incoming) {
        // A phone has one ringing entry, so a newer call takes the place of the older one, whose
        // toast is removed under its own id.
        if (auto replaced = m_tables->set_ringing(d, call)) c.remove_toast("calls", d.to_string() + " " + *replaced);
        notify_incoming(d, call, false);
        c.in_app_private(c.tr("Calls", "%1 is calling", {calls::caller_text(call, c.tr("Calls", "Unknown caller"))}));
        c.host().notify(state::mask_calls);
    } else {
        // Reached by a call that ended without being missed, an outgoing one that rings, and
        // states not named above: none of them should leave an incoming toast up.
        clear_ringing(d);
    }
}

// Decides under the lock which notice is due, then builds and shows it without the lock. The flags
// in the memory make each notice appear once per crossing, not at every report.
void BatteryNotices::after_apply(const core::node::NodeEvent& event) {
    const auto* e = std::get_if<ev::PhoneBattery>(&event);
    if (e == nullptr) return;
    const Context& c = *m_context;
    const ReactionSettings settings = c.settings();
    // A phone on a charger may report that it isn't charging, for example when full, so being
    // plugged in counts too.
    const bool charging = e->charging || e->plugged.has_value();
    // A setting of 30 acts as 50 and one of 250 as 100. The lower limit keeps the charged notice
    // well clear of the low-battery levels.
    const std::uint32_t threshold = std::clamp<std::uint32_t>(settings.battery_full_threshold, 50, 100);
    const std::uint8_t level = e->level;
    enum class Notice { None, Low, Charged } notice = Notice::None;
    {
        std::lock_guard lock(m_mutex);
        auto& m = m_memory[e->peer];
        if (charging) {
            m.low_notified = false;
            if (level < threshold) {
                // Below the threshold the notice is armed again. With a threshold of 80, charging
                // reports of 79, 80 and 85 give one notice, at 80.
                m.full_notified = false;
                m.seen = true;
            } else {
                const bool was_seen = std::exchange(m.seen, true);
                if (!m.full_notified) {
                    m.full_notified = true;
                    // The first report of a phone since start gives no notice: it may have been full for hours.
                    if (was_seen) notice = Notice::Charged;
                }
            }
        } else if (level >= 25) {
            // At 25 or more off the charger both notices are armed again. The gap between 15 and
            // 25 stops repeats from a wavering level: 15, 16, 15 gives one low notice, while 15,
            // 25, 15 gives two.
            m = Memory{false, false, true};
        } else {
            m.full_notified = false;
            m.seen = true;
            // Unlike the charged notice this one doesn't wait for an earlier report: a phone first
            // seen at 10% is announced at once.
            if (level <= 15 && !m.low_notified) {
                m.low_notified = true;
                notice = Notice::Low;
            }
        }
    }
    // The memory follows the phone whatever the setting, so turning alerts on later shows no stale notice.
    if (notice == Notice::None || !settings.battery_alerts) return;
    const std::string name = c.name_of(e->peer).value_or(c.tr("Battery", "Your phone"));
    ToastRequest toast;
    toast.group = "battery";
    toast.key = e->peer.to_string();
    toast.attribution = std::string(attribution);
    if (notice == Notice::Low) {
        toast.title = c.tr("Battery", "%1's battery is low", {name});
        toast.body = c.tr("Battery", "%1% left. Charge it soon.", {std::to_string(level)});
    } else {
        // The level is the reported one, not the threshold: with a threshold of 80, a jump from 78
        // to 83 reads "has reached 83% charge".
        toast.title = level >= 100 ? c.tr("Battery", "%1 is fully charged", {name})
                                   : c.tr("Battery", "%1 has reached %2% charge", {name, std::to_string(level)});
        toast.body = c.tr("Battery", "You can unplug it.");
    }
    c.show(std::move(toast));
}

// Works out changes from the last report of each phone and runs the triggers outside the lock, so
// a slow rule doesn't hold it. Call triggers keep no memory and run at every "ringing" or "ended"
// report.
void AutomationTriggers::after_apply(const core::node::NodeEvent& event) {
    const auto& run = m_context->facilities().automation;
    if (!run) return;
    if (const auto* e = std::get_if<ev::CallUpdate>(&event)) {
        if (e->call.state == "ended") run("call_ended");
        if (e->call.state == "ringing") run("call_ringing");
    } else if (const auto* e = std::get_if<ev::PhoneBattery>(&event)) {
        std::optional<Memory> previous;
        {
            std::lock_guard lock(m_mutex);
            if (auto it = m_memory.find(e->peer); it != m_memory.end()) previous = it->second;
            // Read and replaced under one lock, so that each report is compared with the one just
            // before it.
            m_memory[e->peer] = Memory{e->level, e->charging};
        }
        // Low means below 21 and not charging, so "battery_low" runs on entering that state: 22
        // then 20 runs it, 20 then 19 doesn't. Unplugging at 20 runs it again, as the report
        // before was charging. A first report that is already low runs it too.
        const bool was_low = previous && previous->level < 21 && !previous->charging;
        if (e->level < 21 && !e->charging && !was_low) {
            run("battery_low");
        } else if (e->charging && (!previous || !previous->charging)) {
            run("charging_started");
        }
    } else if (const auto* e = std::get_if<ev::PeerLink>(&event)) {
        bool came_up = false;
        {
            std::lock_guard lock(m_mutex);
            // Connecting again means the session went: the next connected report is a new session.
            if (std::holds_alternative<core::node::LinkConnected>(e->state))
                came_up = m_connected.insert(e->peer).second;
            else
                m_connected.erase(e->peer);
        }
        // Follows the offline state itself and not the set: a link that is merely connecting again
        // ends the session above without running "phone_disconnected".
        if (is_offline(e->state)) run("phone_disconnected");
        if (came_up) run("phone_connected");
    }
}

}  // namespace vellumtide::desktop::reactions
