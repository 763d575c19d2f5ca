#include "calls/call_notices.hpp"

#include "core_host/core_host.hpp"
#include "base/logging.hpp"

#include "vellumtide/files/local_file.hpp"

#include <cstdio>
#include <system_error>

namespace vellumtide::desktop::calls {
namespace {

namespace ev = core::node::event;
using platform::windows::ToastButton;
using platform::windows::ToastRequest;
constexpr std::string_view log_target = "vellumtide_desktop::core_host";

}  // namespace

std::function<void(bool)> media_pause_not_built() {
    return [](bool pause) {
        logging::log(log_target, logging::Level::Info,
                     pause ? "PC media not paused for a call: media controls aren't part of this build"
                           : "PC media not resumed after a call: media controls aren't part of this build");
    };
}

CallNotices::CallNotices(std::shared_ptr<const reactions::Context> context)
    : m_context(std::move(context)),
      m_tables(m_context->facilities().call_tables != nullptr ? m_context->facilities().call_tables : &m_own_tables) {}

void CallNotices::after_apply(const core::node::NodeEvent& event) {
    if (const auto* e = std::get_if<ev::PeerRemoved>(&event)) forget(e->peer);
    if (const auto* e = std::get_if<ev::PeerLink>(&event);
        e && std::holds_alternative<core::node::LinkOffline>(e->state))
        forget(e->peer);
    if (const auto* e = std::get_if<ev::CallUpdate>(&event)) calls(*e);
    if (const auto* e = std::get_if<ev::PeerCapabilities>(&event); e && control_available(e->peer)) {
        if (const auto active = m_tables->active(e->peer)) {
            bool shown = false;
            {
                std::lock_guard lock(m_active_toasts_mutex);
                const auto found = m_active_toast_ids.find(e->peer);
                shown = found != m_active_toast_ids.end() && found->second == active->id;
            }
            if (!shown) notify_active(e->peer, *active);
        }
    }
    if (m_context->facilities().call_events) m_context->facilities().call_events(event);
}

bool CallNotices::control_available(const protocol::DeviceId& device) const {
    auto& shared = m_context->host().shared();
    std::lock_guard lock(shared.state_mutex);
    auto caps = shared.state.peer_caps.find(device);
    if (caps == shared.state.peer_caps.end()) return false;
    auto found = caps->second.find("calls.control");
    return found != caps->second.end() && found->second.kind == core::identity::FeatureState::Kind::Available;
}

void CallNotices::clear_ringing(const protocol::DeviceId& device) {
    if (auto gone = m_tables->clear_ringing(device)) {
        m_context->remove_toast("calls", device.to_string() + " " + *gone);
        m_context->host().notify(state::mask_calls);
    }
}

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

void CallNotices::leave(const protocol::DeviceId& device) {
    const reactions::Context& c = *m_context;
    // Media paused for calls comes back when the last phone's call is over, also when automations paused it.
    if (m_tables->leave_call(device) && c.facilities().pause_media) c.facilities().pause_media(false);
}

void CallNotices::forget(const protocol::DeviceId& device) {
    clear_ringing(device);
    clear_active(device);
    leave(device);
}

void CallNotices::reshow_silenced(const protocol::DeviceId& device, const std::string& call_id) const {
    if (auto call = m_tables->ringing(device); call && call->id == call_id) notify_incoming(device, *call, true);
}

void CallNotices::reshow_active(const protocol::DeviceId& device, const std::string& call_id) const {
    if (auto call = m_tables->active(device); call && call->id == call_id) notify_active(device, *call);
}

void CallNotices::notify_incoming(const protocol::DeviceId& device, const protocol::CallState& call,
                                  bool silenced) const {
    const reactions::Context& c = *m_context;
    const std::string phone_name = c.name_of(device).value_or("your phone");
    const std::string key = device.to_string() + " " + call.id;
    ToastRequest toast;
    toast.group = "calls";
    toast.key = key;
    toast.title = caller_text(call, c.tr("Calls", "Unknown caller"));
    toast.body = call.name && !blank(*call.name) && call.number ? *call.number + " \u00b7 on " + phone_name
                                                                : c.tr("Calls", "Calling %1", {phone_name});
    toast.attribution = std::string(reactions::toast_attribution);
    if (control_available(device)) {
        toast.buttons = {ToastButton{"answer", "Answer"}, ToastButton{"decline", "Decline"}};
        if (!silenced) toast.buttons.push_back(ToastButton{"silence", "Silence"});
    }
    if (call.photo && !c.facilities().cache_images_dir.empty()) {
        // One file per phone, rewritten by its next ringing call: named by the call, a phone could fill the disk.
        char name[40];
        std::snprintf(name, sizeof name, "call-%016llx.jpg",
                      static_cast<unsigned long long>(reactions::name_hash(device.to_string())));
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

void CallNotices::notify_active(const protocol::DeviceId& device, const protocol::CallState& call) const {
    const reactions::Context& c = *m_context;
    ToastRequest toast;
    toast.group = "calls";
    toast.key = "active " + device.to_string() + " " + call.id;
    toast.title = c.tr("Calls", "On a call with %1", {caller_text(call, c.tr("Calls", "Unknown caller"))});
    toast.body = "On " + c.name_of(device).value_or("your phone");
    toast.attribution = std::string(reactions::toast_attribution);
    if (call.controls) {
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

void CallNotices::calls(const ev::CallUpdate& e) {
    const reactions::Context& c = *m_context;
    const auto& d = e.peer;
    const auto& call = e.call;
    if (call.state == "ended") leave(d);
    if (call.state == "ringing" || call.state == "active") {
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
            if (replaced) c.remove_toast("calls", "active " + d.to_string() + " " + replaced->id);
            if (control_available(d)) notify_active(d, call);
            c.host().notify(state::mask_calls);
        }
        clear_ringing(d);
        return;
    }
    const auto active = m_tables->active(d);
    if (call.state == "ended" || (active && active->id == call.id)) clear_active(d);
    if (call.state == "ended" && call.missed) {
        clear_ringing(d);
        const std::string name = c.name_of(d).value_or("your phone");
        ToastRequest toast;
        toast.group = "calls";
        toast.key = "missed " + d.to_string() + " " + call.id;
        toast.title = c.tr("Calls", "Missed call from %1", {caller_text(call, c.tr("Calls", "Unknown caller"))});
        toast.body = "On " + name;
        toast.attribution = std::string(reactions::toast_attribution);
        toast.private_texts = true;
        std::string notice = toast.title;
        c.show(std::move(toast));
        c.in_app_private(std::move(notice));
    } else if (call.state == "ringing" && call.incoming) {
        if (auto replaced = m_tables->set_ringing(d, call)) c.remove_toast("calls", d.to_string() + " " + *replaced);
        notify_incoming(d, call, false);
        c.in_app_private(c.tr("Calls", "%1 is calling", {caller_text(call, c.tr("Calls", "Unknown caller"))}));
        c.host().notify(state::mask_calls);
    } else {
        clear_ringing(d);
    }
}

}  // namespace vellumtide::desktop::calls
