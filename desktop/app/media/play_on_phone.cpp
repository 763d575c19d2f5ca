/*
 * Hands what a player on this PC plays to a connected phone, as a local video file, a streaming
 * service's page, a bare offer of the player, or a plain page as last resort. Media::play_on_phone
 * gathers target, title, position and address on the calling thread; a spawned coroutine then does
 * the slow file search and the requests. The free functions above it make the single decisions and
 * hold no state. An accepted offer stamps m_last_offer, guarded by m_pc_mutex, which play_asking
 * reads and which watching or stopping clears.
 */
#include "media/play_on_phone.hpp"

#include "core_host/core_host.hpp"
#include "media/player_windows.hpp"

#include "base/logging.hpp"
#include "base/os_text.hpp"
#include "vellumtide/core/clipboard/handoff.hpp"
#include "vellumtide/core/media/client.hpp"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

namespace vellumtide::desktop::media {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::media";

// Players whose sessions are songs: they are never offered to watch. Matched as parts of the lower-cased
// player id and name.
constexpr std::array<std::string_view, 13> music_apps{"spotify",  "applemusic", "itunes",     "zunemusic", "foobar2000",
                                                      "musicbee", "aimp",       "winamp",     "tidal",     "deezer",
                                                      "amazonmusic", "youtube music", "soundcloud"};

// Kept in lower case with the leading dot, because is_video_name compares them with the end of a
// lower-cased name.
constexpr std::array<std::string_view, 14> video_extensions{".mp4", ".m4v", ".mkv", ".webm", ".avi", ".mov", ".wmv",
                                                            ".flv", ".mpg", ".mpeg", ".ts", ".m2ts", ".3gp", ".ogv"};

// Id and name are searched separately, so an entry has to lie wholly within one of them: an id
// ending in ".spotify" is enough, whatever the name says.
bool is_music(const protocol::MediaSession& session) {
    const auto id = lower(session.id);
    const auto app = lower(session.app);
    return std::ranges::any_of(music_apps, [&](std::string_view name) {
        return id.find(name) != std::string::npos || app.find(name) != std::string::npos;
    });
}

// A feature missing from the map counts the same as one in any state but Available.
bool can_take_it(const core::node::FeatureMap& features) {
    const auto found = features.find("media.play_on_phone");
    return found != features.end() && found->second.kind == core::identity::FeatureState::Kind::Available;
}

/// "%1" and "%2" of a translated text filled in.
std::string fill_in(std::string text, std::string_view first, std::string_view second = {}) {
    // QString::arg fills the lowest-numbered marker still in the text, so this call takes "%1" and
    // the next one "%2".
    QString out = QString::fromStdString(text).arg(QString::fromUtf8(first.data(), static_cast<qsizetype>(first.size())));
    // Skipped for texts with a single marker, as Qt warns about an argument that has no place to
    // go.
    if (!second.empty()) out = out.arg(QString::fromUtf8(second.data(), static_cast<qsizetype>(second.size())));
    return out.toStdString();
}

}  // namespace

// Walks the devices once and returns at the first connected one with the feature, keeping the
// first connected one as fallback. With A connected without the feature and B connected with it,
// the answer is B; without B it is A.
std::optional<PlayTarget> play_target(const state::AppState& state) {
    std::optional<PlayTarget> first;
    for (const auto& device : state.devices) {
        if (!std::holds_alternative<core::node::LinkConnected>(device.link)) continue;
        PlayTarget target{device.device, state.device_name(device.device).value_or(device.info.name)};
        const auto caps = state.peer_caps.find(device.device);
        // A connected device whose features are not known yet is not dropped, it only stays a
        // fallback.
        if (caps != state.peer_caps.end() && can_take_it(caps->second)) return target;
        if (!first) first = std::move(target);
    }
    return first;
}

// The order of the rows decides between several playing players. The id returned is what
// play_on_phone expects as its app_id.
std::optional<std::string> candidate_session(const std::vector<PhoneEntry>& pc_rows) {
    for (const auto& row : pc_rows) {
        if (row.session.playing && !is_music(row.session)) return row.session.id;
    }
    return std::nullopt;
}

bool is_video_name(std::string_view name) {
    const auto lowered = lower(name);
    return std::ranges::any_of(video_extensions, [&](std::string_view ext) {
        // The name must be longer than the extension, so a file called just ".mp4" is no video.
        return lowered.size() > ext.size() && lowered.ends_with(ext);
    });
}

std::optional<std::filesystem::path> playing_video_file(std::string_view url) {
    // Strict parsing turns a badly escaped address into none, while recent_files tolerates it.
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.isLocalFile()) return std::nullopt;
    const std::filesystem::path file(parsed.toLocalFile().toStdString());
    if (!is_video_name(file.filename().string())) return std::nullopt;
    std::error_code error;
    // The overload with an error code gives false instead of throwing, for instance where a
    // directory on the way may not be read. Links are followed, so a link to a regular file
    // passes.
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

// Makes file names and titles comparable despite punctuation and case: "My Movie (2020)" and
// "my.movie.2020" both become "mymovie2020".
std::string fold_alnum(std::string_view text) {
    const QString in = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out;
    // Goes by whole code points, since a letter outside the 16-bit range would otherwise be tested
    // as two surrogate halves and dropped.
    for (const char32_t c : in.toUcs4()) {
        if (!QChar::isLetterOrNumber(c)) continue;
        // The full mapping of one character may be more than one character.
        out += QString::fromUcs4(&c, 1).toLower();
    }
    return out.toStdString();
}

namespace {

// Stateless makes a sequence cut off at the end an error, rather than something kept for a next
// call.
bool is_utf8(std::string_view text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens when its result is taken as a text.
    const QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return !decoder.hasError();
}

/// The name a path ends in without its last extension, splitting at either slash as names from any system may;
/// the whole text where there is no such name.
std::string_view stem_of(std::string_view file) {
    // "/v/Trip.part1.mkv" gives "Trip.part1". A path ending in a slash comes back whole, and
    // ".mp4" stays as it is because its only dot is the first character. The result is a view into
    // the argument and must not outlive it.
    const auto slash = file.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? file : file.substr(slash + 1);
    if (last.empty() || last == "..") return file;
    const auto dot = last.rfind('.');
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? last : last.substr(0, dot);
    return is_utf8(stem) ? stem : file;
}

}  // namespace

// For "Big.Trip.mkv", the title "Big Trip" scores 2, as both fold to "bigtrip"; "Big Trip -
// Player" folds to "bigtripplayer", which holds it, and scores 1.
int title_match(std::string_view file, std::string_view title) {
    const std::string b = fold_alnum(stem_of(file));
    const std::string a = fold_alnum(title);
    // Counts characters, not UTF-8 bytes: "été" is 5 bytes but 3 characters, so it falls under the
    // limit.
    const auto chars = [](const std::string& s) { return QString::fromStdString(s).toUcs4().size(); };
    // Very short names would be found inside unrelated titles; this also stops an empty text,
    // which every string contains.
    if (chars(a) < 4 || chars(b) < 4) return 0;
    if (a == b) return 2;
    return a.find(b) != std::string::npos || b.find(a) != std::string::npos ? 1 : 0;
}

std::filesystem::path recent_list_path() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME is passed over and the home directory used.
    if (data != nullptr && data[0] == '/') return std::filesystem::path(data) / "recently-used.xbel";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "/") / ".local" / "share" / "recently-used.xbel";
}

std::vector<RecentFile> recent_files(const std::filesystem::path& list) {
    // The list is anyone's to write: its size and the entries read are bounded before anything is sorted.
    constexpr qint64 max_list_bytes = 16 * 1024 * 1024;
    // Reading goes far beyond what is kept, since the list need not be in order of use and the
    // newest entries may stand last. The limit counts the entries taken, not the bookmarks passed
    // over.
    constexpr std::size_t max_read = 50'000;
    constexpr std::size_t max_kept = 400;
    QFile file(QString::fromStdString(list.string()));
    if (!file.open(QIODevice::ReadOnly) || file.size() > max_list_bytes) return {};
    QXmlStreamReader xml(&file);
    std::vector<RecentFile> found;
    // atEnd() also turns true on a parse error, so broken XML ends the loop.
    while (!xml.atEnd() && found.size() < max_read) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QStringLiteral("bookmark")) continue;
        const auto attributes = xml.attributes();
        // Lists written by hand may leave spaces unescaped.
        const QUrl url(attributes.value("href").toString(), QUrl::TolerantMode);
        if (!url.isValid() || !url.isLocalFile()) continue;
        const std::filesystem::path path(url.toLocalFile().toStdString());
        // A URL ending in a slash names a directory and has no file name.
        if (!path.has_filename()) continue;
        // When it was last used: its last change, else its last visit, else when it was added.
        std::int64_t used = 0;
        // The first stamp that parses wins; an entry with none keeps 0 and sorts as the oldest.
        for (const char* key : {"modified", "visited", "added"}) {
            const auto stamp = QDateTime::fromString(attributes.value(QString::fromLatin1(key)).toString(), Qt::ISODateWithMs);
            if (stamp.isValid()) {
                used = stamp.toMSecsSinceEpoch();
                break;
            }
        }
        found.push_back({path, used});
    }
    // A list that breaks off midway still gives the entries read before the break.
    if (xml.hasError() && found.empty()) return {};
    std::ranges::stable_sort(found, std::ranges::greater{}, &RecentFile::used_ms);
    if (found.size() > max_kept) found.resize(max_kept);
    return found;
}

// For the title "Trip Part 2 - Player", "Trip.mkv" and "Trip Part 2.mkv" both score 1. Their
// folded names "tripmkv" and "trippart2mkv" have 7 and 12 bytes, so the second wins even when it
// is older. Equal length keeps the earlier entry, so `recent` must come newest first.
std::optional<std::filesystem::path> recent_video_file(const std::vector<RecentFile>& recent,
                                                       const std::vector<std::string>& titles) {
    const RecentFile* best = nullptr;
    int best_score = 0;
    std::size_t best_length = 0;
    for (const auto& entry : recent) {
        const std::string name = entry.path.filename().string();
        if (!is_video_name(name)) continue;
        int score = 0;
        for (const auto& title : titles) score = std::max(score, title_match(name, title));
        if (score == 0) continue;
        const std::size_t length = fold_alnum(name).size();
        // Newest first: a later entry wins only by a higher score or a longer name.
        if (best == nullptr || score > best_score || (score == best_score && length > best_length)) {
            best = &entry;
            best_score = score;
            best_length = length;
        }
    }
    if (best == nullptr) return std::nullopt;
    std::error_code error;
    // Only the winner is looked up on disk; if it is gone, the result is none and not the
    // runner-up.
    if (!std::filesystem::is_regular_file(best->path, error)) return std::nullopt;
    return best->path;
}

std::vector<std::string> player_titles(std::string_view app_id, std::string_view session_title) {
    std::vector<std::string> titles;
    const auto names = exe_names(app_id);
    for (const auto& window : top_level_windows(false)) {
        if (std::ranges::find(names, window.exe) != names.end()) titles.push_back(window.title);
    }
    // The order of the titles does not affect recent_video_file, which takes each file's best
    // score over all of them.
    if (!session_title.empty()) titles.emplace_back(session_title);
    return titles;
}

std::optional<PlayTarget> Media::play_target() const {
    auto& shared = m_context.state().shared();
    std::lock_guard lock(shared.state_mutex);
    // The qualified name is needed, as the member hides the free function. The target is a copy,
    // so it can be used after the lock is released.
    return media::play_target(shared.state);
}

std::optional<std::string> Media::play_candidate() const { return candidate_session(pc_rows()); }

// The state runs out by itself with no reset: 59 seconds after an offer this is true, at 60 it is
// false.
bool Media::play_asking() const {
    std::lock_guard lock(m_pc_mutex);
    return m_last_offer && m_context.clock.now() - *m_last_offer < offer_asking;
}

void Media::clear_play_offer() {
    {
        std::lock_guard lock(m_pc_mutex);
        m_last_offer.reset();
    }
    // Called after the lock's scope has ended, so that m_pc_mutex is not held during whatever
    // notify runs.
    m_context.state().notify(state::mask_media);
}

// More than a getter: once a phone is watching, the pending offer counts as answered and its
// asking state ends. The service is called before the mutex is taken.
std::optional<protocol::DeviceId> Media::watching() {
    auto phone = m_services.watching ? m_services.watching() : std::nullopt;
    if (phone) {
        std::lock_guard lock(m_pc_mutex);
        m_last_offer.reset();
    }
    return phone;
}

// Ends a pending offer too, even when no phone is watching yet.
void Media::stop_playing_on_phone() {
    {
        std::lock_guard lock(m_pc_mutex);
        m_last_offer.reset();
    }
    if (const auto phone = m_services.watching ? m_services.watching() : std::nullopt; phone && m_services.stop_watching) {
        m_services.stop_watching(*phone);
    }
    m_context.state().notify(state::mask_media);
}

// The English text is both the key for the translation and what is shown without a translator.
std::string Media::play_text(std::string_view text) const {
    return m_services.translate ? m_services.translate("PlayOnPhone", text) : std::string(text);
}

void Media::toast(std::string text) const {
    if (m_services.in_app_toast) m_services.in_app_toast(std::move(text));
}

// False means only that no phone is connected. True does not mean the phone took it: the requests
// run later, and their outcome is told by toasts.
bool Media::play_on_phone(std::string app_id) {
    const auto target = play_target();
    if (!target) {
        toast(play_text("Connect your phone to play on it."));
        return false;
    }
    auto media = m_context.client<core::media::Client>();
    if (!media) return true;

    // What the player plays and how far it is, from its last report moved on by the time since.
    core::media::WatchOffer offer{target->device, app_id, std::nullopt, std::nullopt, 0};
    std::optional<std::string> url;
    std::optional<std::uint64_t> position_secs;
    {
        std::lock_guard lock(m_pc_mutex);
        // An app_id without a row is no error: the offer then goes out without a title and at
        // position 0.
        const auto row = std::ranges::find_if(m_pc_rows, [&](const PhoneEntry& e) { return e.session.id == app_id; });
        if (row != m_pc_rows.end()) {
            if (row->session.title && !row->session.title->empty()) offer.title = row->session.title;
            if (row->session.position) {
                auto ms = *row->session.position;
                // Reported at 90,500 ms and received 3,200 ms ago, a playing session is at 93,700
                // ms, sent as 93 whole seconds. The lower bound of 0 matters when the clock was
                // set back, as a negative difference would turn into a huge unsigned one.
                if (row->session.playing) ms += static_cast<std::uint64_t>(std::max<std::int64_t>(m_context.unix_ms() - row->received_at, 0));
                position_secs = ms / 1000;
            }
        }
        if (const auto known = m_pc_urls.find(app_id); known != m_pc_urls.end()) url = known->second;
    }
    if (url) offer.file = playing_video_file(*url);
    offer.position_ms = position_secs.value_or(0) * 1000;
    // With a file the page is never looked at. Whether the position is known is passed on its own,
    // since 0 seconds can be a real position, and the value is capped before the cast so that it
    // cannot wrap.
    const auto page = offer.file ? core::handoff::StreamingLink{}
                                 : core::handoff::streaming_link(url, position_secs.has_value(),
                                                                 static_cast<std::uint32_t>(std::min<std::uint64_t>(position_secs.value_or(0), UINT32_MAX)));

    // A browser's tab plays no file of the PC; any other player that named none is looked for in the recently
    // used files, off this thread (the window titles come from the X server, the list from disk).
    const auto names = exe_names(app_id);
    // With no known program names none_of is true, so such a player is searched for as well.
    const bool look_in_recent = !offer.file && std::ranges::none_of(names, [](const std::string& n) { return is_browser_exe(n); });

    // The lambda captures nothing on purpose: it is gone when play_on_phone returns, while its
    // parameters live in the coroutine's frame. Holding `self` keeps the Media object alive until
    // the end.
    auto task = [](std::shared_ptr<Media> self, std::shared_ptr<const core::media::Client> media,
                   core::media::WatchOffer offer,
                   core::handoff::StreamingLink page, PlayTarget target, bool look_in_recent) -> boost::asio::awaitable<void> {
        if (look_in_recent) {
            std::optional<std::filesystem::path> found;
            // `found` may be captured by reference because the coroutine waits for the search
            // before leaving this block.
            std::function<void()> look = [&found, player = offer.player, title = offer.title.value_or("")] {
                found = recent_video_file(recent_files(recent_list_path()), player_titles(player, title));
            };
            auto looking = media->run_blocking(std::move(look));
            co_await std::move(looking);
            if (found) {
                logging::log(log_target, logging::Level::Info, "play on phone found the player's file among recent files");
                offer.file = std::move(found);
            }
        }
        const auto tr = [&](std::string_view text) { return self->play_text(text); };
        const auto show = [&](std::string text) { self->toast(std::move(text)); };
        // Refusal and an outdated phone get texts of their own; other errors go through
        // error_text, or show their raw message without it.
        const auto failed = [&](const core::RequestError& error) {
            logging::log(log_target, logging::Level::Info, "play on phone failed", {{"error", error.message()}});
            if (error.kind() == core::RequestError::Kind::Denied) return show(fill_in(tr("Media is turned off for %1."), target.name));
            if (error.kind() == core::RequestError::Kind::Unsupported)
                return show(fill_in(tr("Update Vellumtide on %1 to play on it."), target.name));
            show(self->m_services.error_text ? self->m_services.error_text(error) : error.message());
        };
        const auto accepted = [&] {
            {
                // The stamp is set before notify, so that whoever asks play_asking in response
                // already gets true.
                std::lock_guard lock(self->m_pc_mutex);
                self->m_last_offer = self->m_context.clock.now();
            }
            self->m_context.state().notify(state::mask_media);
            show(fill_in(tr("Tap the notification on %1 to watch."), target.name));
        };
        // The phone plays it now: the player here pauses, and nothing waits on that.
        const auto pause_here = [&] {
            // A coroutine of its own, again without captures; the references inside point to its
            // parameters, which stay alive across the wait.
            auto pausing = [](std::shared_ptr<Media> self, std::shared_ptr<const core::media::Client> media,
                              std::string player) -> boost::asio::awaitable<void> {
                auto paused = media->run_blocking([&self, &player] {
                    (void)self->pc_command(player, core::media::Action::Pause, std::nullopt);
                });
                co_await std::move(paused);
            };
            self->m_context.spawn(pausing(self, media, offer.player));
        };

        // A file, named by the player or found among the recent ones, goes before any page, and a
        // failure here is final. An accepted offer starts the asking state and does not pause the
        // player here.
        if (offer.file) {
            auto offering = media->offer_watch(offer);
            auto offered = co_await std::move(offering);
            if (offered) {
                accepted();
            } else {
                failed(offered.error());
            }
            co_return;
        }
        if (const auto* service = std::get_if<core::handoff::ServicePage>(&page)) {
            auto opening = media->open_link(target.device, service->address, offer.title);
            auto opened = co_await std::move(opening);
            if (!opened) {
                failed(opened.error());
                co_return;
            }
            // Reached only once the phone took the page, so a failed request leaves the PC
            // playing.
            pause_here();
            show(fill_in(tr("Opening in %1 on %2. Tap the notification there."), service->service, target.name));
            co_return;
        }
        // Neither a file nor a known service: the offer goes out with the player, title and
        // position alone.
        auto offering = media->offer_watch(offer);
        auto offered = co_await std::move(offering);
        if (offered) {
            accepted();
            co_return;
        }
        const auto* link = std::get_if<core::handoff::PlainPage>(&page);
        // The plain page is tried only when the phone does not support offers. A refusal or any
        // other error is reported as it is, as is the offer's error when there is no page.
        if (link == nullptr || offered.error().kind() != core::RequestError::Kind::Unsupported) {
            failed(offered.error());
            co_return;
        }
        auto opening = media->open_link(target.device, link->address, offer.title);
        auto opened = co_await std::move(opening);
        if (!opened) {
            failed(opened.error());
            co_return;
        }
        pause_here();
        show(fill_in(tr("Sent to %1. Tap the notification there."), target.name));
    };
    // shared_from_this() requires that a shared_ptr already owns this object.
    m_context.spawn(task(shared_from_this(), std::move(media), std::move(offer), page, *target, look_in_recent));
    return true;
}

}  // namespace vellumtide::desktop::media
