// Links to phones: a link or street address, given or copied on this PC, opened on a phone. The phone is asked on
// the core runtime; every outcome is a notice.

#include "devices/phone_links.hpp"

#include "core_host/core_host.hpp"
#include "base/i18n.hpp"
#include "core_host/request_clients.hpp"

#include "vellumtide/core/clipboard/clip_kind.hpp"
#include "vellumtide/core/clipboard/handoff.hpp"
#include "vellumtide/core/requests/node_client.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include "bridge/app.hpp"
#include "qt/appsupport.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::desktop::devices {

namespace {

using core::handoff::LinkKind;
using protocol::DeviceId;

std::string tr_links(std::string_view text, std::initializer_list<std::string> args = {}) {
    const std::vector<std::string> filled(args);
    return i18n::fill_args(i18n::tr("Links", text), filled);
}

/// What `text` opens on a phone: its first link, else a street address as a map link; none otherwise.
std::optional<LinkKind> handoff_target(std::string_view text) {
    if (auto link = core::handoff::classify_link(text)) return link;
    const auto kind = core::clip_kind::classify(text);
    if (!kind || kind->kind != core::clip_kind::Kind::StreetAddress) return std::nullopt;
    return core::handoff::classify_link(core::handoff::geo_uri_for(text));
}

/// One notice for the outcome: its title and the sentence under it.
void notify(bridge::app::AppLink& app, const std::string& title, const std::string& body) {
    app.toast(title + ". " + body);
}

boost::asio::awaitable<void> send_link_task(bridge::app::AppLink& app,
                                            std::shared_ptr<const core::requests::NodeClient> node, DeviceId device,
                                            std::string name, LinkKind target) {
    std::string body;
    if (target.kind == LinkKind::Kind::Map)
        body = tr_links("%1: tap the notification on your phone to open in Maps.", {target.title});
    else if (target.kind == LinkKind::Kind::Video && target.start)
        body = tr_links("%1: tap the notification on your phone to continue watching.", {target.title});
    else
        body = tr_links("Tap the notification on your phone to open it.");
    auto opening = node->open_link(device, target.url, std::nullopt);
    auto opened = co_await std::move(opening);
    if (opened) {
        // Queued for a phone that is away: the offline notice with its Undo says so instead.
        if (app.notify_offline_queued(device, std::nullopt)) co_return;
        notify(app, tr_links("Sent to %1", {name}), body);
    } else if (opened.error().kind() == core::RequestError::Kind::Unsupported) {
        notify(app, tr_links("Couldn't send it"), tr_links("Update Vellumtide on %1.", {name}));
    } else {
        notify(app, tr_links("Couldn't send it"), bridge::request_error_text(opened.error()));
    }
}

void send_to_phone(core_host::CoreHost& host, const DeviceId& device, std::string name, LinkKind target) {
    auto node = client_of<core::requests::NodeClient>(host);
    if (!node) return;
    host.spawn(send_link_task(host.app(), std::move(node), device, std::move(name), std::move(target)));
}

}  // namespace

bool is_handoff_text(std::string_view text) { return handoff_target(text).has_value(); }

void open_on_phone(core_host::CoreHost& host, const DeviceId& device, const std::string& text) {
    std::string name;
    {
        auto& shared = host.shared();
        std::lock_guard lock(shared.state_mutex);
        name = shared.state.device_name(device).value_or(tr_links("your phone"));
    }
    auto target = handoff_target(text);
    // Text that is no link still goes, as its own title: the phone decides what it makes of it.
    if (!target) target = LinkKind{LinkKind::Kind::Web, text, {}, text, std::nullopt, std::nullopt};
    send_to_phone(host, device, std::move(name), std::move(*target));
}

void open_copied_link(core_host::CoreHost* host) {
    if (host == nullptr) return;
    const auto* clipboard = QGuiApplication::clipboard();
    const std::string copied = clipboard != nullptr ? clipboard->text().toStdString() : std::string();
    if (platform::encoding::utf8::trim(copied).empty()) {
        notify(host->app(), tr_links("Copy a link or address first"),
               tr_links("Copy a web link, video URL, or street address, then choose this again to open it on your "
                        "phone."));
        return;
    }
    auto target = handoff_target(copied);
    if (!target) {
        notify(host->app(), tr_links("That's not a link or address"),
               tr_links("Copy a web link (https://…), geo: URI, or street address, then choose this again."));
        return;
    }
    std::optional<std::pair<DeviceId, std::string>> phone;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& devices = shared.state.devices;
        const auto connected = std::ranges::find_if(devices, [](const state::DeviceEntry& e) {
            return std::holds_alternative<core::node::LinkConnected>(e.link);
        });
        // A connected phone first; otherwise the first paired one, which gets it when it is back.
        const auto chosen = connected != devices.end() ? connected : devices.begin();
        if (chosen != devices.end()) phone.emplace(chosen->device, chosen->info.name);
    }
    if (!phone) {
        notify(host->app(), tr_links("No phone to open it on"),
               tr_links("Pair a phone first, or enable opening links on your phone."));
        return;
    }
    send_to_phone(*host, phone->first, std::move(phone->second), std::move(*target));
}

}  // namespace vellumtide::desktop::devices
