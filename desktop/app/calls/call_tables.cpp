#include "calls/call_tables.hpp"

#include "bridge/app.hpp"
#include "home/home_summary.hpp"
#include "core_host/core_host.hpp"
#include "image/image_cache.hpp"
#include "base/logging.hpp"
#include "messages/conversation_store.hpp"
#include "state/app_state.hpp"

#include "vellumtide/files/local_file.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

namespace vellumtide::desktop::calls {

namespace {

namespace requests = core::requests;
namespace telephony = core::telephony;
using protocol::DeviceId;
constexpr std::string_view log_target = "vellumtide_desktop::calls";

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed(std::string_view text) {
    while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

void reset_for(CallsState& s, const DeviceId& phone) {
    const auto generation = s.generation + 1;
    s = CallsState{};
    s.generation = generation;
    s.selected = phone;
}

struct Snapshot {
    DeviceId phone;
    std::uint64_t generation = 0;
};

std::optional<Snapshot> snapshot(CallsRecord& calls, const std::function<void(CallsState&)>& before = {}) {
    std::optional<Snapshot> out;
    calls.with([&](CallsState& s) {
        if (before) before(s);
        if (s.selected) out = Snapshot{*s.selected, s.generation};
    });
    return out;
}

boost::asio::awaitable<void> read_call_log(std::shared_ptr<CallsRecord> calls, core_host::CoreHost* host,
                                           std::shared_ptr<core::node::Node> node, Snapshot at,
                                           std::optional<std::int64_t> before) {
    // Named first: a temporary in a co_await expression is not destroyed safely by this compiler.
    auto asking = requests::call_log(std::move(node), at.phone, log_page, before);
    auto page = co_await std::move(asking);
    // Written before the phone is checked: a page for a phone no longer followed still leaves its files.
    std::map<std::string, std::filesystem::path> photos;
    if (page) photos = cache_photos(image_cache::folder(host->data_dir()), at.phone, "call-log-", *page);
    bool again = false;
    calls->with([&](CallsState& s) {
        if (before) {
            s.loading_older = false;
            ++s.older_answered;
        } else if (s.log_refreshing == at.generation) {
            again = std::exchange(s.log_again, false);
            s.log_refreshing.reset();
        }
        if (s.generation != at.generation) {
            // The phone is no longer followed: its newest page still feeds the home page's digest.
            if (page && !before) home::store_home_calls(*host, at.phone, *page);
            return;
        }
        if (!page) {
            logging::log(log_target, logging::Level::Debug, "can't read call log", {{"error", page.error().message()}});
            s.log_status = s.log.empty() ? failure_status(page.error()) : LoadStatus::Ready;
            if (before) s.older_failed = true;
            return;
        }
        s.older_failed = false;
        take_log_page(*host, s, at.phone, std::move(*page), before.has_value());
        std::set<std::string> held;
        for (const auto& entry : s.log) held.insert(entry.id);
        keep_photos(s.log_photos, std::move(photos), held);
        s.log_status = LoadStatus::Ready;
    });
    host->notify(state::mask_calls);
    if (again) calls->load_call_log(*host, std::nullopt);
}

boost::asio::awaitable<void> list_contacts(std::shared_ptr<CallsRecord> calls, core_host::CoreHost* host,
                                           std::shared_ptr<core::node::Node> node, Snapshot at) {
    std::vector<telephony::ContactRecord> rows;
    std::optional<core::RequestError> first_error;
    for (std::uint32_t page = 0; page < contacts_pages; ++page) {
        auto asking = telephony::list_contacts(node, at.phone, std::nullopt, page * contacts_page, contacts_page);
        auto got = co_await std::move(asking);
        if (!got) {
            if (page == 0) first_error = got.error();
            else
                logging::log(log_target, logging::Level::Debug, "can't list the rest of the contacts",
                             {{"error", got.error().message()}, {"page", std::to_string(page)}});
            break;
        }
        const bool last = got->size() < contacts_page;
        for (auto& row : *got) rows.push_back(std::move(row));
        if (last) break;
    }
    std::map<std::string, std::filesystem::path> photos;
    if (!first_error) photos = cache_photos(image_cache::folder(host->data_dir()), at.phone, "contact-", rows);
    calls->with([&](CallsState& s) {
        if (s.generation != at.generation) return;
        if (first_error) {
            logging::log(log_target, logging::Level::Debug, "can't list contacts", {{"error", first_error->message()}});
            s.contacts_status = s.contacts.empty() ? failure_status(*first_error) : LoadStatus::Ready;
            return;
        }
        s.contacts = std::move(rows);
        std::set<std::string> held;
        for (const auto& contact : s.contacts) held.insert(contact.id);
        keep_photos(s.contact_photos, std::move(photos), held);
        s.contacts_status = LoadStatus::Ready;
    });
    host->notify(state::mask_calls);
}

boost::asio::awaitable<void> list_sims(std::shared_ptr<CallsRecord> calls, core_host::CoreHost* host,
                                       std::shared_ptr<core::node::Node> node, Snapshot at) {
    auto asking = telephony::sim_list(std::move(node), at.phone);
    auto list = co_await std::move(asking);
    if (!list) {
        logging::log(log_target, logging::Level::Debug, "can't list the phone's SIMs", {{"error", list.error().message()}});
        co_return;
    }
    calls->with([&](CallsState& s) {
        if (s.generation == at.generation) s.sims = std::move(*list);
    });
    host->notify(state::mask_calls);
}

std::string dial_failure_text(const core::RequestError& error) {
    using K = core::RequestError::Kind;
    switch (error.kind()) {
    case K::NotPaired:
    case K::Offline:
    case K::TimedOut: return "The phone isn't connected.";
    case K::Denied: return "Calls are turned off for this phone.";
    case K::Unsupported:
        return "The phone doesn't place calls for this PC. Allow it in the Vellumtide app on the phone.";
    default: return "The phone couldn't place that call.";
    }
}

boost::asio::awaitable<void> place_call(std::shared_ptr<CallsRecord> calls, core_host::CoreHost* host,
                                        std::shared_ptr<core::node::Node> node, DeviceId phone, std::string number,
                                        std::optional<std::string> sim) {
    auto asking = telephony::dial(std::move(node), phone, std::move(number), std::move(sim));
    auto placed = co_await std::move(asking);
    calls->with([](CallsState& s) { s.dialing = false; });
    host->notify(state::mask_calls);
    if (!placed) host->app().toast(dial_failure_text(placed.error()));
}

/// The phone lists a finished call a moment after it reported the end: the log is asked for then.
boost::asio::awaitable<void> refresh_after_call(std::shared_ptr<CallsRecord> calls, core_host::CoreHost* host) {
    auto waiting = host->clock().sleep_for(
        std::chrono::duration_cast<platform::runtime::Clock::duration>(log_after_call_delay));
    (void)co_await std::move(waiting);
    calls->load_call_log(*host, std::nullopt);
}

/// Deletes the call-log, contact and caller photos of the image cache: their names carry no phone.
void delete_call_photos(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with("call-") && !name.starts_with("contact-")) continue;
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
    }
}

/// Says in the window why a call action failed.
void say_failure(bridge::app::AppLink& app, const core::RequestError& error) {
    if (error.kind() == core::RequestError::Kind::Gone) app.toast("That call is over.");
    else app.toast(bridge::request_error_text(error));
}

boost::asio::awaitable<void> control_call(bridge::app::AppLink& app, std::shared_ptr<core::node::Node> node,
                                          DeviceId phone, std::string call_id, requests::CallAction action) {
    auto asking = requests::call_action(std::move(node), phone, std::move(call_id), action);
    auto done = co_await std::move(asking);
    if (!done) say_failure(app, done.error());
}

/// A toast button's action, then the toast's follow-up when it worked: the silenced ringing toast again, or
/// the ongoing call's toast once the phone has had time to report the new state.
boost::asio::awaitable<void> act_from_toast_task(core_host::CoreHost& host, std::shared_ptr<core::node::Node> node,
                                                 DeviceId phone, std::string call_id, requests::CallAction action,
                                                 bool ongoing, ToastFollowUp follow_up) {
    auto& app = host.app();
    auto& clock = host.clock();
    auto asking = requests::call_action(std::move(node), phone, call_id, action);
    auto done = co_await std::move(asking);
    if (!done) {
        say_failure(app, done.error());
        co_return;
    }
    if (!ongoing) {
        if (action.kind == requests::CallAction::Kind::Silence && follow_up.silenced) follow_up.silenced(phone, call_id);
        co_return;
    }
    if (action.kind == requests::CallAction::Kind::Decline || !follow_up.changed) co_return;
    auto waiting = clock.sleep_for(std::chrono::duration_cast<platform::runtime::Clock::duration>(toast_refresh_delay));
    (void)co_await std::move(waiting);
    follow_up.changed(phone, call_id);
}

}  // namespace

std::string photo_file_name(std::string_view prefix, const DeviceId& phone, std::string_view id,
                            const std::vector<std::uint8_t>& photo) {
    const auto key = messages::fnv1a(phone.to_string() + " " + std::string(id));
    const auto bytes = messages::fnv1a(std::string_view(reinterpret_cast<const char*>(photo.data()), photo.size()));
    return std::string(prefix) + messages::hex16(key ^ bytes) + ".jpg";
}

template <typename Row>
std::map<std::string, std::filesystem::path> cache_photos(const std::filesystem::path& folder, const DeviceId& phone,
                                                         std::string_view prefix, const std::vector<Row>& rows) {
    std::map<std::string, std::filesystem::path> out;
    if (platform::files::make_private_folder(folder)) return out;
    for (const auto& row : rows) {
        if (!row.photo) continue;
        const auto& photo = *row.photo;
        // What a phone may send, and only a picture Qt reads at a sane size: the page decodes these files.
        if (photo.size() > max_photo_bytes || !messages::is_safe_picture(photo)) continue;
        const auto path = folder / photo_file_name(prefix, phone, row.id, photo);
        std::error_code missing;
        if (!std::filesystem::exists(path, missing) || missing) {
            if (!platform::files::write_private(path, photo)) continue;
        }
        out.insert_or_assign(row.id, path);
    }
    return out;
}

template std::map<std::string, std::filesystem::path> cache_photos<requests::CallLogEntry>(
    const std::filesystem::path&, const DeviceId&, std::string_view, const std::vector<requests::CallLogEntry>&);
template std::map<std::string, std::filesystem::path> cache_photos<telephony::ContactRecord>(
    const std::filesystem::path&, const DeviceId&, std::string_view, const std::vector<telephony::ContactRecord>&);

void keep_photos(std::map<std::string, std::filesystem::path>& held, std::map<std::string, std::filesystem::path> photos,
                 const std::set<std::string>& ids) {
    const auto drop = [](const std::filesystem::path& file) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    };
    for (auto& [id, path] : photos) {
        auto [it, added] = held.try_emplace(id, path);
        if (added || it->second == path) continue;
        drop(it->second);
        it->second = std::move(path);
    }
    std::erase_if(held, [&](const auto& entry) {
        if (ids.contains(entry.first)) return false;
        drop(entry.second);
        return true;
    });
}

std::map<DeviceId, std::string> load_peer_map(const std::filesystem::path& path) {
    std::map<DeviceId, std::string> table;
    // A SIM name per phone: a larger file is not ours.
    const auto text = platform::files::read_kept(path, {.max_bytes = 1024 * 1024, .aside_suffix = ".bad"});
    if (!text) return table;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return table;
    for (const auto& [name, value] : json.items()) {
        if (!value.is_string()) return {};
    }
    for (const auto& [name, value] : json.items()) {
        if (auto id = DeviceId::from_str(name)) table[*id] = value.get<std::string>();
    }
    return table;
}

void SimChoices::load_once() {
    if (m_loaded) return;
    m_table = load_peer_map(m_file);
    m_loaded = true;
}

std::optional<std::string> SimChoices::chosen(const DeviceId& phone) {
    std::lock_guard lock(m_mutex);
    load_once();
    auto it = m_table.find(phone);
    return it == m_table.end() ? std::nullopt : std::optional(it->second);
}

bool SimChoices::choose(const DeviceId& phone, std::string sim) {
    std::lock_guard lock(m_mutex);
    load_once();
    m_table[phone] = std::move(sim);
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, value] : m_table) out[id.to_string()] = value;
    // Through "call-sims.json.tmp" and a rename, readable by the user alone.
    if (auto written = platform::files::write_private(m_file, out.dump()); !written) {
        logging::log(log_target, logging::Level::Warn, "can't save the SIM choice",
                     {{"error", written.error().message()}});
        return false;
    }
    return true;
}

std::optional<std::string> effective_sim(const std::optional<std::string>& chosen, const protocol::SimList& list) {
    if (list.sims.size() < 2) return std::nullopt;
    if (chosen) {
        for (const auto& sim : list.sims)
            if (sim.id == *chosen) return chosen;
    }
    if (list.default_sim) return list.default_sim;
    return list.sims.front().id;
}

std::string_view status_word(LoadStatus status) {
    static constexpr std::string_view words[] = {"idle", "loading", "ready", "offline", "off", "unsupported", "failed"};
    return words[static_cast<std::size_t>(status)];
}

LoadStatus failure_status(const core::RequestError& error) {
    using K = core::RequestError::Kind;
    switch (error.kind()) {
    case K::NotPaired:
    case K::Offline:
    case K::TimedOut: return LoadStatus::Offline;
    case K::Denied: return LoadStatus::Off;
    case K::Unsupported: return LoadStatus::Unsupported;
    default: return LoadStatus::Failed;
    }
}

void CallsRecord::with(const std::function<void(CallsState&)>& f) {
    std::lock_guard lock(m_mutex);
    f(m_state);
}

void take_log_page(core_host::CoreHost& host, CallsState& s, const DeviceId& phone,
                   std::vector<requests::CallLogEntry> page, bool older) {
    merge_log(s, std::move(page), older);
    // The digest is fed from the log as held, not the page: the phone is not asked twice.
    home::store_home_calls(host, phone, s.log);
}

namespace {

void bound_log(CallsState& s) {
    if (s.log.size() < max_held_log) return;
    s.log.erase(s.log.begin() + static_cast<std::ptrdiff_t>(max_held_log), s.log.end());
    s.more_log = false;
}

}  // namespace

void merge_log(CallsState& s, std::vector<requests::CallLogEntry> page, bool older) {
    if (older) {
        s.more_log = page.size() >= log_page;
        for (auto& entry : page) s.log.push_back(std::move(entry));
        bound_log(s);
        return;
    }
    const std::int64_t cutoff = page.empty() ? std::numeric_limits<std::int64_t>::max() : page.back().date;
    std::vector<requests::CallLogEntry> kept;
    for (auto& entry : s.log)
        if (entry.date < cutoff) kept.push_back(std::move(entry));
    const bool full = page.size() >= log_page;
    if (full) s.more_log = true;
    else if (kept.empty()) s.more_log = false;
    s.log = std::move(page);
    for (auto& entry : kept) s.log.push_back(std::move(entry));
    bound_log(s);
}

std::string_view CallsRecord::trim_held(core_host::CoreHost* host) {
    std::string_view done = "empty";
    with([&](CallsState& s) {
        if (s.dialing || s.loading_older) {
            done = "busy";
            return;
        }
        if (s.log.empty() && s.contacts.empty() && s.sims.sims.empty() && s.log_photos.empty() &&
            s.contact_photos.empty() && s.log_status == LoadStatus::Idle && s.contacts_status == LoadStatus::Idle)
            return;
        const auto phone = s.selected;
        const auto generation = s.generation + 1;
        s = CallsState{};
        s.generation = generation;
        s.selected = phone;
        done = "dropped";
    });
    if (done == "dropped" && host != nullptr) host->notify(state::mask_calls);
    return done;
}

void CallsRecord::open(core_host::CoreHost& host, const DeviceId& phone, bool log_and_sims) {
    bool changed = false;
    bool fetch = true;
    with([&](CallsState& s) {
        if (s.selected != phone) {
            reset_for(s, phone);
            changed = true;
        } else if (!log_and_sims) {
            fetch = s.contacts.empty() && s.contacts_status != LoadStatus::Loading;
        }
    });
    if (changed) host.notify(state::mask_calls);
    if (log_and_sims) load_call_log(host, std::nullopt);
    if (fetch) fetch_contacts(host);
    if (log_and_sims) load_sims(host);
}

void CallsRecord::load_call_log(core_host::CoreHost& host, std::optional<std::int64_t> before) {
    auto node = host.try_node();
    bool joined = false;
    auto at = snapshot(*this, [&](CallsState& s) {
        if (!before && s.log.empty()) s.log_status = LoadStatus::Loading;
        if (before || !node || !s.selected) return;
        if (s.log_refreshing == s.generation) {
            s.log_again = true;
            joined = true;
        } else {
            s.log_refreshing = s.generation;
        }
    });
    if (joined) return;
    if (!at) node.reset();
    if (node) {
        host.notify(state::mask_calls);
        host.spawn(read_call_log(shared_from_this(), &host, std::move(node), *at, before));
        return;
    }
    // Nothing will answer, so nothing would clear the mark that an older page is on its way.
    if (before) {
        with([](CallsState& s) {
            s.loading_older = false;
            ++s.older_answered;
        });
    }
    host.notify(state::mask_calls);
}

void CallsRecord::fetch_contacts(core_host::CoreHost& host) {
    auto at = snapshot(*this, [](CallsState& s) {
        if (s.contacts.empty()) s.contacts_status = LoadStatus::Loading;
    });
    if (!at) return;
    host.notify(state::mask_calls);
    auto node = host.try_node();
    if (!node) return;
    host.spawn(list_contacts(shared_from_this(), &host, std::move(node), *at));
}

void CallsRecord::load_sims(core_host::CoreHost& host) {
    auto at = snapshot(*this);
    if (!at) return;
    auto node = host.try_node();
    if (!node) return;
    host.spawn(list_sims(shared_from_this(), &host, std::move(node), *at));
}

void CallsRecord::dial(core_host::CoreHost& host, const DeviceId& phone, std::string_view number) {
    auto wanted = trimmed(number);
    if (wanted.empty()) return;
    // Without a core nothing would ever clear the mark, and the call buttons would stay off.
    auto node = host.try_node();
    if (!node) return;
    std::optional<std::string> sim;
    with([&](CallsState& s) {
        s.dialing = true;
        sim = m_sims.chosen(phone);
        // The SIMs held belong to the followed phone only; another phone's stored choice goes as it is.
        if (s.selected == phone) sim = effective_sim(sim, s.sims);
    });
    host.notify(state::mask_calls);
    host.spawn(place_call(shared_from_this(), &host, std::move(node), phone, std::move(wanted), std::move(sim)));
}

bool feature_available(core_host::CoreHost& host, const DeviceId& phone, std::string_view feature) {
    auto& shared = host.shared();
    std::lock_guard lock(shared.state_mutex);
    const auto caps = shared.state.peer_caps.find(phone);
    if (caps == shared.state.peer_caps.end()) return false;
    const auto found = caps->second.find(std::string(feature));
    return found != caps->second.end() && found->second.kind == core::identity::FeatureState::Kind::Available;
}

void control(core_host::CoreHost& host, const DeviceId& phone, std::string call_id, requests::CallAction action) {
    auto node = host.try_node();
    if (!node) return;
    host.spawn(control_call(host.app(), std::move(node), phone, std::move(call_id), action));
}

void CallsRecord::follow_event(core_host::CoreHost& host, const core::node::NodeEvent& event) {
    namespace ev = core::node::event;
    const auto followed = [this](const DeviceId& phone) {
        bool is = false;
        with([&](CallsState& s) { is = s.selected == phone; });
        return is;
    };
    if (const auto* e = std::get_if<ev::CallLogChanged>(&event)) {
        if (followed(e->peer)) load_call_log(host, std::nullopt);
    } else if (const auto* e = std::get_if<ev::ContactsChanged>(&event)) {
        if (followed(e->peer)) fetch_contacts(host);
    } else if (const auto* e = std::get_if<ev::CallUpdate>(&event)) {
        if (e->call.state == "ended" && followed(e->peer)) {
            if (host.try_node()) host.spawn(refresh_after_call(shared_from_this(), &host));
        }
    } else if (const auto* e = std::get_if<ev::PeerCapabilities>(&event)) {
        // Features that became available load what is neither loading nor loaded.
        const auto available = [&](std::string_view name) {
            const auto found = e->features.find(std::string(name));
            return found != e->features.end() && found->second.kind == core::identity::FeatureState::Kind::Available;
        };
        bool load_log = false;
        bool load_contacts = false;
        with([&](CallsState& s) {
            if (s.selected != e->peer) return;
            const auto done = [](LoadStatus status) { return status == LoadStatus::Loading || status == LoadStatus::Ready; };
            load_log = available("calls.log") && !done(s.log_status);
            load_contacts = available("contacts.read") && !done(s.contacts_status);
        });
        if (load_log) load_call_log(host, std::nullopt);
        if (load_contacts) fetch_contacts(host);
    } else if (const auto* e = std::get_if<ev::PeerRemoved>(&event)) {
        delete_call_photos(image_cache::folder(host.data_dir()));
        bool was = false;
        with([&](CallsState& s) {
            if (s.selected != e->peer) return;
            was = true;
            const auto generation = s.generation + 1;
            s = CallsState{};
            s.generation = generation;
        });
        if (was) host.notify(state::mask_calls);
    } else if (const auto* e = std::get_if<ev::PeerLink>(&event)) {
        const bool offline = std::holds_alternative<core::node::LinkOffline>(e->state);
        const bool connected = std::holds_alternative<core::node::LinkConnected>(e->state);
        bool was = false;
        bool load_log = false;
        bool load_contacts = false;
        with([&](CallsState& s) {
            if (s.selected != e->peer) return;
            was = true;
            const auto settle = [](LoadStatus& status, bool empty) {
                if (empty) status = LoadStatus::Offline;
                else if (status == LoadStatus::Loading) status = LoadStatus::Ready;
            };
            if (offline) {
                settle(s.log_status, s.log.empty());
                settle(s.contacts_status, s.contacts.empty());
            }
            const auto done = [](LoadStatus status) { return status == LoadStatus::Loading || status == LoadStatus::Ready; };
            load_log = connected && !done(s.log_status);
            load_contacts = connected && !done(s.contacts_status);
        });
        if (offline && was) host.notify(state::mask_calls);
        if (load_log) load_call_log(host, std::nullopt);
        if (load_contacts) fetch_contacts(host);
    }
}

void act_from_toast(core_host::CoreHost& host, std::string_view key, std::string_view button,
                    ToastFollowUp follow_up) {
    if (key.starts_with("missed ")) return;
    const bool ongoing = key.starts_with("active ");
    if (ongoing) key.remove_prefix(7);
    const auto space = key.find(' ');
    if (space == std::string_view::npos) return;
    const auto phone = DeviceId::from_str(key.substr(0, space));
    if (!phone) return;
    std::optional<requests::CallAction> action;
    if (button == "answer") action = requests::CallAction::answer();
    else if (button == "decline" || button == "end") action = requests::CallAction::decline();
    else if (button == "silence") action = requests::CallAction::silence();
    else if (button == "mute") action = requests::CallAction::mute(true);
    else if (button == "unmute") action = requests::CallAction::mute(false);
    else if (button == "speaker") action = requests::CallAction::speaker(true);
    else if (button == "earpiece") action = requests::CallAction::speaker(false);
    if (!action) return;
    auto node = host.try_node();
    if (!node) return;
    host.spawn(act_from_toast_task(host, std::move(node), *phone, std::string(key.substr(space + 1)), *action,
                                   ongoing, std::move(follow_up)));
}

}  // namespace vellumtide::desktop::calls
