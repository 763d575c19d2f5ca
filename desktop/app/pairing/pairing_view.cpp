/*
 * Keeps a set of Qt properties in step with the application state's pairing status and passes the
 * user's commands on to the pairing flow. A command only goes to the core host; its effect comes
 * back through the change listener the constructor registers, which runs refresh. There the status
 * and the nearby list are copied under the state mutex, and the properties are written from the
 * copies once it is released. An object made without a context has no host, so its commands do
 * nothing.
 */
#include "pairing/pairing_view.hpp"

#include "bridge/listeners.hpp"
#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "pairing/pairing_flow.hpp"
#include "pairing/qr_path.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"

#include "vellumtide/core/node/net.hpp"
#include "vellumtide/protocol/pairing.hpp"
#include "qt/store_value.hpp"


#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vellumtide::desktop::qt {

namespace flow = bridge::pairing;
namespace st = state::pairing;
using core::node::event::pairing_status::Reason;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::pairing";

// The reason is a variant; an alternative other than the Reason enumeration has no text of its own
// and is given as "other".
QString failure_text(const st::Failed& failed) {
    const auto* reason = std::get_if<Reason>(&failed.reason);
    if (reason == nullptr) return QStringLiteral("other");
    switch (*reason) {
        case Reason::Denied: return QStringLiteral("rejected");
        case Reason::Declined: return QStringLiteral("declined");
        case Reason::Expired: return QStringLiteral("expired");
        case Reason::Unreachable: return QStringLiteral("unreachable");
    }
    return QStringLiteral("other");
}

/// The phone a pairing step is with, for the name lookup.
std::optional<protocol::DeviceId> peer_of(const state::PairingStatus& status) {
    // A paired status gives none although it has a phone: refresh takes that name from the status
    // itself.
    if (const auto* c = std::get_if<st::Connecting>(&status)) return c->device;
    if (const auto* c = std::get_if<st::Comparing>(&status)) return c->device;
    if (const auto* c = std::get_if<st::Confirmed>(&status)) return c->device;
    return std::nullopt;
}

}  // namespace

Pairing::Pairing(QObject* parent) : QObject(parent) { setState(QStringLiteral("idle")); }

Pairing::Pairing(DesktopContext context, QObject* parent) : Pairing(parent) {
    // The context is stored before refresh is registered, because refresh returns at once without
    // one.
    m_context.emplace(std::move(context));
    (void)bridge::listen(m_context->state(), state::mask_devices | state::mask_nearby | state::mask_pairing,
                         QtThreadHandle(this), &refresh);
}

Pairing* Pairing::create(QQmlEngine*, QJSEngine* js) {
    // Neither object gets a parent: the QML engine takes ownership of what a singleton's factory
    // returns.
    if (const auto context = part_of<const DesktopContext>(js, context_part)) return new Pairing(*context);
    return new Pairing(nullptr);
}

namespace {

/// The download page's code, worked out once.
const qr::PathResult& apk_qr() {
    // A failed encoding becomes an empty result of width 0 and stays so, since the static is
    // initialised once. apkQrPath answers that width with an empty string.
    static const qr::PathResult code = qr::render_path(Pairing::apk_page_url).value_or(qr::PathResult{});
    return code;
}

}  // namespace

QString Pairing::apkQrSvg() const { return QString::fromStdString(apk_qr().path); }

int Pairing::apkQrSize() const { return apk_qr().width; }

QString Pairing::apkQrPath() const {
    const int n = apk_qr().width;
    if (n <= 0) return {};
    const QString size = QString::number(n);
    // One arg call with both values replaces the markers in a single pass, so inserted text is
    // never searched for markers again. The view box is counted in modules, the unit of the path
    // data.
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 %1 %1' shape-rendering='crispEdges'>"
                                       "<rect width='%1' height='%1' fill='white'/><path d='%2' fill='black'/></svg>")
                            .arg(size, apkQrSvg());
    return QStringLiteral("data:image/svg+xml;utf8,") + svg;
}

void Pairing::start() {
    if (m_context) flow::begin_hosting(m_context->host);
}

void Pairing::pairNearby(const QString& device) {
    const auto id = protocol::DeviceId::from_str(device.toStdString());
    if (!id) return;
    if (m_context) flow::pair_nearby(m_context->host, *id);
}

void Pairing::confirm(bool codesMatch) {
    if (m_context) flow::confirm(m_context->host, codesMatch);
}

void Pairing::cancel() {
    if (m_context) flow::cancel(m_context->host);
}

void Pairing::setNearbyShown(bool shown) {
    if (m_context) flow::set_nearby_shown(m_context->host, shown);
}

void Pairing::refresh(Pairing& pairing) {
    if (!pairing.m_context) return;
    auto* host = &pairing.m_context->host;
    state::PairingStatus status;
    std::vector<state::NearbyEntry> nearby;
    std::optional<std::string> name;
    {
        auto& shared = host->shared();
        // Only copying and the name lookup happen under the lock. The setters below emit signals,
        // and a slot may call a command that takes this mutex again.
        std::lock_guard lock(shared.state_mutex);
        status = shared.state.pairing;
        nearby = shared.state.nearby;
        if (const auto peer = peer_of(status)) name = shared.state.device_name(*peer);
    }

    // An expired code while one is on show: a new one, without ever showing the failure.
    if (const auto* failed = std::get_if<st::Failed>(&status)) {
        const auto* reason = std::get_if<Reason>(&failed->reason);
        // m_state still holds the previous refresh's text here, so this means the code on show has
        // run out. The early return leaves the properties as they are; begin_hosting changes the
        // status and its notification brings the next refresh. An expiry in another state goes on
        // to the failure branch.
        if (reason != nullptr && *reason == Reason::Expired && pairing.m_state == QStringLiteral("hosting")) {
            flow::begin_hosting(*host);
            return;
        }
    }

    if (const auto* hosting = std::get_if<st::Hosting>(&status)) {
        if (hosting->link != pairing.m_rendered_link) {
            if (auto qr = qr::render_path(hosting->link)) {
                pairing.setQrPath(QString::fromStdString(qr->path));
                pairing.setQrSize(qr->width);
            } else {
                logging::log(log_target, logging::Level::Error, "can't encode the pairing link",
                             {{"error", qr.error().message}});
            }
            // Set after a refused encoding too, so the error is logged once per link and not on
            // each refresh.
            pairing.m_rendered_link = hosting->link;
            const auto link = protocol::PairingLink::parse(hosting->link);
            // all_of is true for an empty list, so a link without addresses counts as unreachable.
            // One address beyond loopback makes it false, and so does a link that does not parse.
            const bool unreachable = link && std::ranges::all_of(link->addrs, [](const protocol::SocketAddress& a) {
                                         return core::node::net::is_loopback_ip(a.ip);
                                     });
            if (unreachable)
                logging::log(log_target, logging::Level::Warn,
                             "the pairing code holds no address a phone can reach: this PC has no private network address");
            pairing.setUnreachable(unreachable);
        }
        pairing.setExpiresAt(flow::unix_ms_from_file_time(hosting->expires));
    } else if (const auto* comparing = std::get_if<st::Comparing>(&status)) {
        pairing.setCode(QString::fromStdString(comparing->code));
    } else if (const auto* confirmed = std::get_if<st::Confirmed>(&status)) {
        pairing.setCode(QString::fromStdString(confirmed->code));
    } else if (const auto* paired = std::get_if<st::Paired>(&status)) {
        // The state text is written at the end of refresh, so this holds on the first refresh
        // after pairing and the log gets one line.
        if (pairing.m_state != QStringLiteral("paired"))
            logging::log(log_target, logging::Level::Info, "paired with a phone",
                         {{"name", paired->name}, {"device", paired->device.short_form()}});
        pairing.setPeerName(QString::fromStdString(paired->name));
    } else if (const auto* failed = std::get_if<st::Failed>(&status)) {
        pairing.setFailure(failure_text(*failed));
    }
    // Covers the connecting, comparing and confirmed steps. For a paired status peer_of gave no
    // device, so the name set above is not overwritten.
    if (name) pairing.setPeerName(QString::fromStdString(*name));

    QVariantList list;
    list.reserve(static_cast<qsizetype>(nearby.size()));
    for (const auto& entry : nearby) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), QString::fromStdString(entry.device.to_string()));
        row.insert(QStringLiteral("name"), QString::fromStdString(entry.name.value_or(entry.device.short_form())));
        list.push_back(row);
    }
    pairing.setNearby(list);

    // Written after the other properties, so a slot on stateChanged reads the code, name or
    // failure that belongs to the new state.
    pairing.setState(QString::fromUtf8(state::pairing_state_text(status)));
}

void Pairing::setState(const QString& value) { qt::store(m_state, value, this, &Pairing::stateChanged); }

void Pairing::setQrPath(const QString& value) { qt::store(m_qr_path, value, this, &Pairing::qrPathChanged); }

void Pairing::setUnreachable(bool value) { qt::store(m_unreachable, value, this, &Pairing::unreachableChanged); }

void Pairing::setQrSize(int value) { qt::store(m_qr_size, value, this, &Pairing::qrSizeChanged); }

void Pairing::setExpiresAt(double value) {
    // A NaN on either side compares unequal, so it always counts as a change.
    if (!std::isnan(value) && !std::isnan(m_expires_at) && m_expires_at == value) return;
    m_expires_at = value;
    Q_EMIT expiresAtChanged();
}

void Pairing::setCode(const QString& value) { qt::store(m_code, value, this, &Pairing::codeChanged); }

void Pairing::setPeerName(const QString& value) { qt::store(m_peer_name, value, this, &Pairing::peerNameChanged); }

void Pairing::setFailure(const QString& value) { qt::store(m_failure, value, this, &Pairing::failureChanged); }

void Pairing::setNearby(const QVariantList& value) { qt::store(m_nearby, value, this, &Pairing::nearbyChanged); }

}  // namespace vellumtide::desktop::qt
