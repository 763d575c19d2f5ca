#include "notifications/notifications.hpp"

#include "core_host/core_host.hpp"
#include "notifications/notification_images.hpp"

#include "vellumtide/core/clipboard/otp.hpp"
#include "vellumtide/core/notifications/client.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/requests/bodies.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

namespace vellumtide::desktop::notifications {

namespace {

namespace ev = core::node::event;
namespace pw = platform::windows;

constexpr std::string_view context = "Notifications";

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

/// Named toast groups of the program's other features; any other group is a phone's id.
bool named_group(std::string_view group) {
    static constexpr std::array<std::string_view, 7> names{"files",  "sends",   "calls",    "update",
                                                           "photos", "battery", "clipboard"};
    return std::ranges::find(names, group) != names.end();
}

}  // namespace

pw::ToastProgress live_progress(const protocol::Notification& n) {
    pw::ToastProgress progress;
    const auto& live = *n.live;
    progress.status = has_text(live.chip) ? *live.chip : has_text(n.text) ? *n.text : std::string("Live");
    if (live.indeterminate) return progress;
    if (live.progress && live.max && *live.max != 0) {
        const double value = std::min(1.0, static_cast<double>(*live.progress) / static_cast<double>(*live.max));
        progress.value = value;
        // Rounded half away from zero; the value never exceeds 1, so the label never exceeds 100 %.
        const double percent = std::clamp(std::round(value * 100.0), 0.0, 100.0);
        progress.label = std::to_string(static_cast<unsigned>(percent)) + "%";
        return progress;
    }
    if (live.chip) progress.label = *live.chip;
    return progress;
}

std::optional<std::string> one_time_code(const protocol::Notification& n) {
    const std::string text = n.text.value_or("");
    if (auto code = core::otp::find_code(text)) return code;
    const auto blank = [](std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; };
    if (!n.title || blank(*n.title) || blank(text)) return std::nullopt;
    auto code = core::otp::find_code(*n.title + ": " + text);
    if (!code) return std::nullopt;
    if (text.find(*code) != std::string::npos) return code;
    // "123-456" in the text stands for the code the finder gives as "123456".
    if (code->size() == 6 && std::ranges::all_of(code->substr(0, 3), [](char c) { return (c & 0x80) == 0; }) &&
        text.find(code->substr(0, 3) + "-" + code->substr(3)) != std::string::npos)
        return code;
    return std::nullopt;
}

pw::ToastRequest toast_of(const protocol::Notification& n, const protocol::DeviceId& device,
                          const std::optional<std::string>& device_name, const std::optional<std::filesystem::path>& icon,
                          const std::optional<std::filesystem::path>& picture,
                          const std::function<std::string(std::string_view)>& tr) {
    pw::ToastRequest t;
    t.group = device.to_string();
    t.key = n.key;
    t.title = n.title ? *n.title : n.app_name;
    t.body = n.text.value_or("");
    t.attribution = device_name ? n.app_name + " \u00b7 " + *device_name : n.app_name;
    if (one_time_code(n)) t.buttons.push_back(pw::ToastButton{"copy_otp", tr("Copy code")});
    for (const auto& action : n.actions) {
        if (action.reply) {
            if (!t.reply) t.reply = pw::ToastReply{action.id, action.title};
            continue;
        }
        t.buttons.push_back(pw::ToastButton{action.id, action.title});
    }
    t.icon = icon;
    t.image = picture;
    t.silent = n.silent;
    t.private_texts = true;
    if (n.live) t.progress = live_progress(n);
    return t;
}

Notifications::Notifications(DesktopContext context, Services services)
    : m_context(std::move(context)), m_services(std::move(services)) {}

std::string Notifications::tr(std::string_view text) const {
    return m_services.translate ? m_services.translate(context, text) : std::string(text);
}

void Notifications::before_apply(const core::node::NodeEvent& event) {
    const protocol::DeviceId* device = nullptr;
    std::vector<protocol::Notification> single;
    const std::vector<protocol::Notification>* items = nullptr;
    bool full_list = false;
    if (const auto* posted = std::get_if<ev::NotificationPosted>(&event)) {
        device = &posted->peer;
        single.push_back(posted->notification);
        items = &single;
    } else if (const auto* replaced = std::get_if<ev::NotificationsReplaced>(&event)) {
        device = &replaced->peer;
        items = &replaced->items;
        full_list = true;
    } else {
        return;
    }
    namespace ni = notification_images;
    const auto& data_dir = m_context.data_dir;
    auto icons = ni::save_icons(*items, data_dir);
    auto pictures = ni::save_pictures(*items, *device, ni::images_dir(data_dir));
    std::vector<std::filesystem::path> dropped;
    {
        auto& shared = m_context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        auto& state = shared.state;
        const auto unchanged = full_list ? ni::unchanged_without_picture(*items, *device, state.notifications)
                                         : std::vector<state::NotificationKey>{};
        dropped = ni::record(state, icons, pictures, unchanged, *device, *items);
    }
    // Each picture file belongs to one notification only: the ones no longer wanted go with their entries.
    for (const auto& path : dropped) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    if (!icons.empty()) m_context.state().notify(state::mask_notification_apps);
}

void Notifications::after_apply(const core::node::NodeEvent& event) {
    std::visit(
        [&]<typename E>(const E& e) {
            if constexpr (std::is_same_v<E, ev::NotificationPosted>) {
                posted(e.peer, e.notification);
            } else if constexpr (std::is_same_v<E, ev::NotificationsReplaced>) {
                synced(e.peer, e.items);
            } else if constexpr (std::is_same_v<E, ev::NotificationRemoved>) {
                removed(e.peer, e.key);
            } else if constexpr (std::is_same_v<E, ev::PeerRemoved>) {
                forget_device(e.peer);
            } else if constexpr (std::is_same_v<E, ev::PhoneToggles>) {
                if (e.state.dnd && sync_dnd_on()) clear_device_toasts(e.peer);
            }
        },
        event);
}

void Notifications::resynced() {
    const auto services = m_context.host.records().services;
    if (!services) return;
    const auto record = services->get().notifications;
    if (!record) return;
    std::set<protocol::DeviceId> devices;
    {
        auto& shared = m_context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& e : shared.state.notifications) devices.insert(e.device);
    }
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [device, keys] : m_toasted)
            if (!keys.empty()) devices.insert(device);
    }
    std::vector<Key> gone;
    for (const auto& device : devices) {
        // A phone the node heard nothing from this session has nothing to correct.
        const auto listing = record->phone_listing(device);
        if (!listing) continue;
        {
            auto& shared = m_context.state().shared();
            std::lock_guard lock(shared.state_mutex);
            for (const auto& e : shared.state.notifications)
                if (e.device == device && listing->gone(e.notification.key)) gone.emplace_back(device, e.notification.key);
        }
        std::lock_guard lock(m_mutex);
        if (const auto toasted = m_toasted.find(device); toasted != m_toasted.end())
            for (const auto& key : toasted->second)
                if (listing->gone(key)) gone.emplace_back(device, key);
    }
    if (gone.empty()) return;
    std::ranges::sort(gone);
    const auto [first, last] = std::ranges::unique(gone);
    gone.erase(first, last);
    state::ChangeMask mask = 0;
    {
        auto& shared = m_context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        const state::Now now{m_context.unix_ms(), m_context.clock.now()};
        for (const auto& [device, key] : gone)
            mask |= shared.state.apply(core::node::NodeEvent{ev::NotificationRemoved{key, device}}, now);
    }
    if (mask != 0) m_context.state().notify(mask);
    for (const auto& [device, key] : gone) removed(device, key);
}

void Notifications::posted(const protocol::DeviceId& device, const protocol::Notification& n) {
    {
        auto& shared = m_context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        if (shared.state.is_dismissed(device, n)) return;
    }
    // Found and copied whatever the app's rule and the phone's do-not-disturb say about its toast.
    if (auto code = one_time_code(n)) {
        remember_code({device, n.key}, *code);
        auto_copy_code(*code);
    }
    const bool quiet_phone = sync_dnd_on();
    std::optional<std::string> name;
    std::optional<std::filesystem::path> icon;
    std::optional<std::filesystem::path> picture;
    bool dnd = false;
    bool shown = true;
    {
        auto& shared = m_context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& state = shared.state;
        // A notification the user dismissed here stays dismissed while the phone repeats it unchanged.
        if (state.is_dismissed(device, n)) return;
        if (auto it = state.phone_toggles.find(device); it != state.phone_toggles.end()) dnd = it->second.dnd;
        name = state.device_name(device);
        if (auto it = state.app_icons.find(n.app); it != state.app_icons.end()) icon = it->second;
        if (auto it = state.notification_pictures.find({device, n.key}); it != state.notification_pictures.end())
            picture = it->second;
        if (auto it = state.app_rules.find(n.app); it != state.app_rules.end() && it->second != "show") shown = false;
    }
    if (!shown) return;
    const Key key{device, n.key};
    {
        std::lock_guard lock(m_mutex);
        if (quiet_phone && dnd) return;
        if (n.live && m_live.contains(key)) {
            // A live notification only moves its bar; its toast does not pop up again.
            if (m_services.toasts) m_services.toasts->update_progress(device.to_string(), n.key, live_progress(n));
            return;
        }
        if (n.live) m_live.insert(key);
        else m_live.erase(key);
        if (m_toasted[device].insert(n.key).second) m_toasted_order.push_back(key);
        // A phone may post without end; the oldest toasts go first, as the server drops them too.
        while (m_toasted_order.size() > max_toasted) {
            const auto& [d, k] = m_toasted_order.front();
            if (auto it = m_toasted.find(d); it != m_toasted.end()) it->second.erase(k);
            m_live.erase(m_toasted_order.front());
            m_toasted_order.pop_front();
        }
    }
    if (m_services.toasts)
        m_services.toasts->send(toast_of(n, device, name, icon, picture, [&](std::string_view t) { return tr(t); }));
}

void Notifications::synced(const protocol::DeviceId& device, const std::vector<protocol::Notification>& items) {
    std::set<std::string> current;
    std::map<Key, CodeLook> looks;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& n : items)
            if (const auto it = m_code_looks.find({device, n.key}); it != m_code_looks.end()) looks.insert(*it);
    }
    for (const auto& n : items) {
        current.insert(n.key);
        auto look = looks.find({device, n.key});
        if (look == looks.end() || look->second.title != n.title || look->second.text != n.text)
            look = looks.insert_or_assign({device, n.key}, CodeLook{n.title, n.text, one_time_code(n)}).first;
        if (look->second.code) remember_code({device, n.key}, *look->second.code);
    }
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_code_looks, [&](const auto& entry) { return entry.first.first == device; });
        m_code_looks.merge(looks);
    }
    forget_codes([&](const Key& k) { return k.first == device && !current.contains(k.second); });
    std::vector<std::string> gone;
    {
        std::lock_guard lock(m_mutex);
        auto& keys = m_toasted[device];
        for (auto it = keys.begin(); it != keys.end();) {
            if (current.contains(*it)) {
                ++it;
                continue;
            }
            gone.push_back(*it);
            std::erase(m_toasted_order, Key{device, *it});
            it = keys.erase(it);
        }
        std::erase_if(m_live, [&](const Key& k) { return k.first == device && !current.contains(k.second); });
    }
    if (m_services.toasts)
        for (const auto& k : gone) m_services.toasts->remove(device.to_string(), k);
}

void Notifications::removed(const protocol::DeviceId& device, const std::string& key) {
    forget_codes([&](const Key& k) { return k.first == device && k.second == key; });
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_toasted_order, Key{device, key});
        if (auto it = m_toasted.find(device); it != m_toasted.end()) it->second.erase(key);
        m_live.erase({device, key});
    }
    if (m_services.toasts) m_services.toasts->remove(device.to_string(), key);
}

void Notifications::forget_device(const protocol::DeviceId& device) {
    forget_codes([&](const Key& k) { return k.first == device; });
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_code_looks, [&](const auto& entry) { return entry.first.first == device; });
    }
    clear_device_toasts(device);
}

void Notifications::remember_code(const Key& key, std::string code) {
    std::lock_guard lock(m_mutex);
    if (m_codes.insert_or_assign(key, std::move(code)).second) m_code_order.push_back(key);
    while (m_code_order.size() > max_codes) {
        m_codes.erase(m_code_order.front());
        m_code_order.pop_front();
    }
}

void Notifications::forget_codes(const std::function<bool(const Key&)>& which) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_codes, [&](const auto& entry) { return which(entry.first); });
    std::erase_if(m_code_order, which);
}

std::optional<std::string> Notifications::code_for(const protocol::DeviceId& device, const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_codes.find({device, key});
    if (it == m_codes.end()) return std::nullopt;
    return it->second;
}

bool Notifications::auto_copy_on() const {
    const auto saved = m_context.saved_settings();
    return saved && saved->auto_copy_otp;
}

bool Notifications::sync_dnd_on() {
    if (const auto saved = m_context.saved_settings()) return saved->sync_dnd;
    std::lock_guard lock(m_mutex);
    return m_sync_dnd;
}

void Notifications::copy_code(std::string_view code) {
    const auto first = code.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || !m_services.copy_private) return;
    const auto trimmed = std::string(code.substr(first, code.find_last_not_of(" \t\r\n") - first + 1));
    m_services.copy_private(trimmed, [self = shared_from_this()] {
        if (self->m_services.in_app_toast) self->m_services.in_app_toast(self->tr("Code copied"));
    });
}

void Notifications::auto_copy_code(std::string_view code) {
    if (!auto_copy_on()) return;
    const auto first = code.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return;
    std::string trimmed(code.substr(first, code.find_last_not_of(" \t\r\n") - first + 1));
    const auto now = m_context.clock.now();
    {
        std::lock_guard lock(m_mutex);
        // The same code arriving again within ten seconds (a re-post, a second phone) is copied once.
        if (m_last_auto_copy && m_last_auto_copy->first == trimmed &&
            (m_last_auto_copy->second >= now || now - m_last_auto_copy->second < std::chrono::seconds(10)))
            return;
        m_last_auto_copy = std::pair{trimmed, now};
    }
    copy_code(trimmed);
}

void Notifications::clear_device_toasts(const protocol::DeviceId& device) {
    {
        std::lock_guard lock(m_mutex);
        m_toasted.erase(device);
        std::erase_if(m_live, [&](const Key& k) { return k.first == device; });
        std::erase_if(m_toasted_order, [&](const Key& k) { return k.first == device; });
    }
    if (m_services.toasts) m_services.toasts->remove_group(device.to_string());
}

void Notifications::remove_app_toasts(const std::string& app) {
    std::vector<Key> listed;
    {
        auto& shared = m_context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& e : shared.state.notifications)
            if (e.notification.app == app) listed.emplace_back(e.device, e.notification.key);
    }
    for (const auto& [device, key] : listed) removed(device, key);
}

void Notifications::set_sync_dnd(bool on) {
    {
        std::lock_guard lock(m_mutex);
        m_sync_dnd = on;
    }
    if (!on) return;
    std::vector<protocol::DeviceId> quiet;
    {
        auto& shared = m_context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& [device, toggles] : shared.state.phone_toggles)
            if (toggles.dnd) quiet.push_back(device);
    }
    for (const auto& device : quiet) clear_device_toasts(device);
}

void Notifications::failure_toast(const core::RequestError& error) const {
    if (!m_services.in_app_toast) return;
    if (error.kind() == core::RequestError::Kind::Gone) {
        m_services.in_app_toast(tr("That notification is gone from the phone."));
        return;
    }
    m_services.in_app_toast(m_services.error_text ? m_services.error_text(error) : error.message());
}

void Notifications::start_phone_action(std::string_view device_text, std::string key, std::string action,
                                       std::optional<std::string> reply) {
    const auto device = protocol::DeviceId::from_str(device_text);
    if (!device) return;
    auto notifications = m_context.client<core::notifications::Client>();
    if (!notifications) return;
    if (reply) {
        {
            auto& shared = m_context.state().shared();
            std::lock_guard lock(shared.state_mutex);
            shared.state.notification_replies[{*device, key}].push_back(
                state::NotificationReply{*reply, m_context.unix_ms(), true});
        }
        m_context.state().notify(state::mask_notifications);
    }
    auto self = shared_from_this();
    auto message = core::requests::bodies::notify_action(key, action, reply);
    m_context.spawn([](std::shared_ptr<Notifications> self,
                    std::shared_ptr<const core::notifications::Client> notifications, protocol::DeviceId device,
                    std::string key, protocol::Message message,
                    std::optional<std::string> reply) -> boost::asio::awaitable<void> {
        auto answer = core::requests::expect_reply(
            co_await notifications->request(device, std::move(message)), protocol::type_ok);
        if (!self) co_return;
        if (answer && reply) {
            // A reply the phone took joins the conversation the notification belongs to, as one typed there;
            // the store trims it and keeps a blank one out.
            auto& host = self->m_context.host;
            auto thread = host.store().record_reply_by_notification_key(device, key, *reply, self->m_context.unix_ms());
            if (thread && *thread) host.emit_event(core::node::event::ChatChanged{**thread, device});
        }
        if (reply) {
            bool found = false;
            {
                auto& shared = self->m_context.state().shared();
                std::lock_guard lock(shared.state_mutex);
                auto& list = shared.state.notification_replies[{device, key}];
                auto it = std::ranges::find_if(
                    list, [&](const state::NotificationReply& r) { return r.pending && r.text == *reply; });
                if (it != list.end()) {
                    found = true;
                    if (answer) it->pending = false;
                    else list.erase(it);
                }
            }
            if (found) self->m_context.state().notify(state::mask_notifications);
        }
        if (!answer) self->failure_toast(answer.error());
    }(self, std::move(notifications), *device, std::move(key), std::move(message), std::move(reply)));
}

void Notifications::dismiss(std::string_view device_text, std::string key) {
    const auto device = protocol::DeviceId::from_str(device_text);
    if (!device) return;
    auto notifications = m_context.client<core::notifications::Client>();
    if (!notifications) return;
    state::ChangeMask mask = 0;
    {
        auto& shared = m_context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        auto& state = shared.state;
        auto it = std::ranges::find_if(state.notifications, [&](const state::NotificationEntry& e) {
            return e.device == *device && e.notification.key == key;
        });
        if (it != state.notifications.end()) state.dismissed[{*device, key}] = it->notification.when;
        // Gone from here as if the phone had removed it: out of the list and, with the history on, into it.
        mask = state.apply(core::node::NodeEvent{ev::NotificationRemoved{key, *device}},
                           state::Now{m_context.unix_ms(), m_context.clock.now()});
    }
    if (mask != 0) m_context.state().notify(mask);
    removed(*device, key);
    protocol::Message message("notify.dismiss");
    {
        protocol::cbor::MapBuilder map;
        protocol::cbor::put_text(map, "key", key);
        message.b = map.finish();
    }
    auto self = shared_from_this();
    m_context.spawn([](std::shared_ptr<Notifications> self,
                    std::shared_ptr<const core::notifications::Client> notifications, protocol::DeviceId device,
                    protocol::Message message) -> boost::asio::awaitable<void> {
        auto answer = core::requests::expect_reply(
            co_await notifications->request(device, std::move(message)), protocol::type_ok);
        if (self && !answer) self->failure_toast(answer.error());
    }(self, std::move(notifications), *device, std::move(message)));
}

void Notifications::on_toast_activated(pw::ToastActivation activation) {
    using Kind = pw::ToastActivation::Kind;
    if (named_group(activation.group)) {
        named_group_activated(std::move(activation));
        return;
    }
    switch (activation.kind) {
    case Kind::Open:
        open_phone_toast(activation.group, activation.key);
        return;
    case Kind::Action:
        if (activation.action == "copy_otp") {
            const auto device = protocol::DeviceId::from_str(activation.group);
            if (!device) return;
            auto code = code_for(*device, activation.key);
            if (!code) {
                // Not recorded (the table forgot it): the listed notification's own code, when it has one.
                auto& shared = m_context.state().shared();
                std::lock_guard lock(shared.state_mutex);
                for (const auto& e : shared.state.notifications)
                    if (e.device == *device && e.notification.key == activation.key) code = one_time_code(e.notification);
            }
            if (code) copy_code(*code);
            return;
        }
        start_phone_action(activation.group, std::move(activation.key), std::move(activation.action), std::nullopt);
        return;
    case Kind::Reply:
        start_phone_action(activation.group, std::move(activation.key), std::move(activation.action),
                           std::move(activation.text));
        return;
    case Kind::Dismissed:
        dismiss(activation.group, std::move(activation.key));
        return;
    }
}

void Notifications::open_phone_toast(const std::string& group, const std::string& key) {
    std::optional<std::pair<std::string, std::string>> app;  // package and label
    const auto device = protocol::DeviceId::from_str(group);
    if (device && m_services.open_phone_app) {
        auto& shared = m_context.state().shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& state = shared.state;
        const auto caps = state.peer_caps.find(*device);
        const bool windows = caps != state.peer_caps.end() && [&] {
            const auto f = caps->second.find("mirroring.app_windows");
            return f != caps->second.end() && f->second.kind == core::identity::FeatureState::Kind::Available;
        }();
        // The notification may have moved to the history since its toast was shown.
        const auto take = [&](const protocol::Notification& n) {
            app = std::pair{n.app, n.app_name.empty() ? n.app : n.app_name};
        };
        if (windows) {
            for (const auto& e : state.notifications)
                if (!app && e.device == *device && e.notification.key == key) take(e.notification);
            for (const auto& e : state.history)
                if (!app && e.device == *device && e.notification.key == key) take(e.notification);
        }
    }
    if (app) m_services.open_phone_app(*device, app->first, app->second);
    else if (m_services.show_main_window) m_services.show_main_window();
}

std::optional<std::filesystem::path> Notifications::received_file(const std::string& path) {
    if (path.empty()) return std::nullopt;
    auto& shared = m_context.state().shared();
    std::lock_guard lock(shared.state_mutex);
    for (const auto& e : shared.state.transfers)
        if (e.transfer.incoming && e.transfer.state == state::TransferSnapshot::State::Done &&
            e.transfer.saved_path == path)
            return std::filesystem::path(path);
    return std::nullopt;
}

void Notifications::named_group_activated(pw::ToastActivation activation) {
    using Kind = pw::ToastActivation::Kind;
    const auto& s = m_services;
    const auto& group = activation.group;
    auto& key = activation.key;
    const auto& id = activation.action;
    // Only a body click or a button does anything here: replies and dismissals are the phones' business.
    if (activation.kind != Kind::Open && activation.kind != Kind::Action) return;
    const bool open = activation.kind == Kind::Open;
    if (group == "files") {
        // The key is a received file's path, or "req:" and the id of an offer that waits for the user.
        const std::string offer = key.starts_with("req:") ? key.substr(4) : key;
        if (!open && id == "accept") {
            if (s.accept_offer) s.accept_offer(offer);
        } else if (!open && id == "decline") {
            if (s.cancel_transfer) s.cancel_transfer(offer);
        } else if (open || id == "open") {
            if (auto file = received_file(key); file && s.open_file) s.open_file(*file);
        } else if (auto file = received_file(key); file && s.show_in_folder) {
            s.show_in_folder(*file);
        }
        return;
    }
    if (group == "photos") {
        if (s.photo_action) s.photo_action(std::move(key), open ? std::nullopt : std::optional(id));
        return;
    }
    if (open) {
        if (s.show_main_window) s.show_main_window();
        return;
    }
    if (group == "sends") {
        if (id == "cancel" && s.cancel_transfer) s.cancel_transfer(std::move(key));
    } else if (group == "calls") {
        if (s.call_action) s.call_action(std::move(key), id);
    } else if (group == "update") {
        if (s.start_update_install) s.start_update_install();
    } else if (group == "clipboard") {
        if (id == "clip_action" && s.run_clip_suggestion) s.run_clip_suggestion();
    }
}

void Notifications::ask_reply(std::string_view device_text, std::string key, std::string action) {
    const auto device = protocol::DeviceId::from_str(device_text);
    if (!device) return;
    if (m_services.show_main_window) m_services.show_main_window();
    if (m_services.ask_reply) m_services.ask_reply(*device, std::move(key), std::move(action));
}

std::shared_ptr<Notifications> make(DesktopContext context, Services services) {
    auto& host = context.host;
    auto module = std::make_shared<Notifications>(std::move(context), std::move(services));
    host.add_stage(module);
    return module;
}

}  // namespace vellumtide::desktop::notifications
