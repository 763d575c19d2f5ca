#include "media/play_on_phone.hpp"

#include "logging.hpp"
#include "vellumtide/core/clipboard/handoff.hpp"
#include "vellumtide/core/media/watch_offer.hpp"
#include "vellumtide/core/node/requests/phone_actions.hpp"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace vellumtide::desktop::media {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::media";

// Players whose sessions are songs: they are never offered to watch. Matched as parts of the lower-cased
// player id and name.
constexpr std::array<std::string_view, 13> music_apps{"spotify",  "applemusic", "itunes",     "zunemusic", "foobar2000",
                                                      "musicbee", "aimp",       "winamp",     "tidal",     "deezer",
                                                      "amazonmusic", "youtube music", "soundcloud"};

constexpr std::array<std::string_view, 14> video_extensions{".mp4", ".m4v", ".mkv", ".webm", ".avi", ".mov", ".wmv",
                                                            ".flv", ".mpg", ".mpeg", ".ts", ".m2ts", ".3gp", ".ogv"};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_music(const protocol::MediaSession& session) {
    const auto id = ascii_lower(session.id);
    const auto app = ascii_lower(session.app);
    return std::ranges::any_of(music_apps, [&](std::string_view name) {
        return id.find(name) != std::string::npos || app.find(name) != std::string::npos;
    });
}

bool can_take_it(const core::node::FeatureMap& features) {
    const auto found = features.find("media.play_on_phone");
    return found != features.end() && found->second.kind == core::identity::FeatureState::Kind::Available;
}

/// "%1" and "%2" of a translated text filled in.
std::string fill_in(std::string text, std::string_view first, std::string_view second = {}) {
    QString out = QString::fromStdString(text).arg(QString::fromUtf8(first.data(), static_cast<qsizetype>(first.size())));
    if (!second.empty()) out = out.arg(QString::fromUtf8(second.data(), static_cast<qsizetype>(second.size())));
    return out.toStdString();
}

}  // namespace

std::optional<PlayTarget> play_target(const state::AppState& state) {
    std::optional<PlayTarget> first;
    for (const auto& device : state.devices) {
        if (!std::holds_alternative<core::node::LinkConnected>(device.link)) continue;
        PlayTarget target{device.device, state.device_name(device.device).value_or(device.info.name)};
        const auto caps = state.peer_caps.find(device.device);
        if (caps != state.peer_caps.end() && can_take_it(caps->second)) return target;
        if (!first) first = std::move(target);
    }
    return first;
}

std::optional<std::string> candidate_session(const std::vector<PhoneEntry>& pc_rows) {
    for (const auto& row : pc_rows) {
        if (row.session.playing && !is_music(row.session)) return row.session.id;
    }
    return std::nullopt;
}

bool is_video_name(std::string_view name) {
    const auto lowered = ascii_lower(name);
    return std::ranges::any_of(video_extensions, [&](std::string_view ext) {
        return lowered.size() > ext.size() && lowered.ends_with(ext);
    });
}

std::optional<std::filesystem::path> playing_video_file(std::string_view url) {
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.isLocalFile()) return std::nullopt;
    const std::filesystem::path file(parsed.toLocalFile().toStdString());
    if (!is_video_name(file.filename().string())) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::optional<PlayTarget> Media::play_target() const {
    auto& shared = m_context.host.shared();
    std::lock_guard lock(shared.state_mutex);
    return media::play_target(shared.state);
}

std::optional<std::string> Media::play_candidate() const { return candidate_session(pc_rows()); }

bool Media::play_asking() const {
    std::lock_guard lock(m_pc_mutex);
    return m_last_offer && m_context.clock.now() - *m_last_offer < offer_asking;
}

void Media::clear_play_offer() {
    {
        std::lock_guard lock(m_pc_mutex);
        m_last_offer.reset();
    }
    m_context.host.notify(state::mask_media);
}

void Media::play_on_phone(std::string app_id) {
    const auto translate = [this](std::string_view text) {
        return m_services.translate ? m_services.translate("PlayOnPhone", text) : std::string(text);
    };
    const auto toast = [this](std::string text) {
        if (m_services.in_app_toast) m_services.in_app_toast(std::move(text));
    };
    const auto target = play_target();
    if (!target) {
        toast(translate("Connect your phone to play on it."));
        return;
    }
    auto node = m_context.node();
    if (!node) return;

    // What the player plays and how far it is, from its last report moved on by the time since.
    core::media::WatchOffer offer{target->device, app_id, std::nullopt, std::nullopt, 0};
    std::optional<std::string> url;
    std::optional<std::uint64_t> position_secs;
    {
        std::lock_guard lock(m_pc_mutex);
        const auto row = std::ranges::find_if(m_pc_rows, [&](const PhoneEntry& e) { return e.session.id == app_id; });
        if (row != m_pc_rows.end()) {
            if (row->session.title && !row->session.title->empty()) offer.title = row->session.title;
            if (row->session.position) {
                auto ms = *row->session.position;
                if (row->session.playing) ms += static_cast<std::uint64_t>(std::max<std::int64_t>(m_context.unix_ms() - row->received_at, 0));
                position_secs = ms / 1000;
            }
        }
        if (const auto known = m_pc_urls.find(app_id); known != m_pc_urls.end()) url = known->second;
    }
    if (url) offer.file = playing_video_file(*url);
    offer.position_ms = position_secs.value_or(0) * 1000;
    const auto page = offer.file ? core::handoff::StreamingLink{}
                                 : core::handoff::streaming_link(url, position_secs.has_value(),
                                                                 static_cast<std::uint32_t>(std::min<std::uint64_t>(position_secs.value_or(0), UINT32_MAX)));

    auto task = [](std::shared_ptr<Media> self, std::shared_ptr<core::node::Node> node, core::media::WatchOffer offer,
                   core::handoff::StreamingLink page, PlayTarget target) -> boost::asio::awaitable<void> {
        const auto tr = [&](std::string_view text) {
            return self->m_services.translate ? self->m_services.translate("PlayOnPhone", text) : std::string(text);
        };
        const auto show = [&](std::string text) {
            if (self->m_services.in_app_toast) self->m_services.in_app_toast(std::move(text));
        };
        const auto failed = [&](const core::RequestError& error) {
            logging::log(log_target, logging::Level::Info, "play on phone failed", {{"error", error.message()}});
            if (error.kind() == core::RequestError::Kind::Denied) return show(fill_in(tr("Media is turned off for %1."), target.name));
            if (error.kind() == core::RequestError::Kind::Unsupported)
                return show(fill_in(tr("Update Vellumtide on %1 to play on it."), target.name));
            show(self->m_services.error_text ? self->m_services.error_text(error) : error.message());
        };
        const auto accepted = [&] {
            {
                std::lock_guard lock(self->m_pc_mutex);
                self->m_last_offer = self->m_context.clock.now();
            }
            self->m_context.host.notify(state::mask_media);
            show(fill_in(tr("Tap the notification on %1 to watch."), target.name));
        };
        // The phone plays it now: the player here pauses, and nothing waits on that.
        const auto pause_here = [&] {
            auto pausing = [](std::shared_ptr<Media> self, std::shared_ptr<core::node::Node> node,
                              std::string player) -> boost::asio::awaitable<void> {
                auto paused = node->run_blocking([&self, &player] { (void)self->pc_command(player, core::media::Action::Pause, std::nullopt); });
                co_await std::move(paused);
            };
            self->m_context.spawn(pausing(self, node, offer.player));
        };

        if (offer.file) {
            auto offering = core::media::offer_watch(node, offer);
            auto offered = co_await std::move(offering);
            if (offered) {
                accepted();
            } else {
                failed(offered.error());
            }
            co_return;
        }
        if (const auto* service = std::get_if<core::handoff::ServicePage>(&page)) {
            auto opening = core::node::requests::open_link(node, target.device, service->address, offer.title);
            auto opened = co_await std::move(opening);
            if (!opened) {
                failed(opened.error());
                co_return;
            }
            pause_here();
            show(fill_in(tr("Opening in %1 on %2. Tap the notification there."), service->service, target.name));
            co_return;
        }
        auto offering = core::media::offer_watch(node, offer);
        auto offered = co_await std::move(offering);
        if (offered) {
            accepted();
            co_return;
        }
        const auto* link = std::get_if<core::handoff::PlainPage>(&page);
        if (link == nullptr || offered.error().kind() != core::RequestError::Kind::Unsupported) {
            failed(offered.error());
            co_return;
        }
        auto opening = core::node::requests::open_link(node, target.device, link->address, offer.title);
        auto opened = co_await std::move(opening);
        if (!opened) {
            failed(opened.error());
            co_return;
        }
        pause_here();
        show(fill_in(tr("Sent to %1. Tap the notification there."), target.name));
    };
    m_context.spawn(task(shared_from_this(), std::move(node), std::move(offer), page, *target));
}

}  // namespace vellumtide::desktop::media
