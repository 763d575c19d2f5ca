#include "media/pc_players.hpp"

#include "media/pc_artwork.hpp"

#include "image/image_coding.hpp"
#include "base/logging.hpp"
#include "base/mpris.hpp"
#include "base/os_text.hpp"

#include "vellumtide/files/atomic_file.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumtide::desktop::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::media";
const QString connection_name = QStringLiteral("vellumtide-media");
const QString mpris_path = QString::fromLatin1(mpris::object_path);
const QString root_interface = QString::fromLatin1(mpris::root_interface);
const QString player_interface = QString::fromLatin1(mpris::player_interface);
const QString properties_interface = QStringLiteral("org.freedesktop.DBus.Properties");
// A player that does not answer in this time is read as it was; the bus never stalls the watcher for long.
constexpr int call_timeout_ms = 700;
// Signals of one change come in bursts (status, metadata, capabilities): one read after the burst, which ends
// at the first quiet `settle_ms` or `burst_limit_ms` after its first signal, whichever comes first. A player that
// signals without pause still lets the list be read that often.
constexpr int settle_ms = 50;
constexpr int burst_limit_ms = 150;
/// The longest `xesam:url` kept: a page or file name, not a document.
constexpr std::size_t max_url_bytes = 8192;

/// This program's own players are never listed as this PC's.
bool is_player(const QString& name) { return mpris::is_others_player(name.toStdString()); }

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

QVariantMap as_map(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

/// A text, or a list of texts joined; anything else is nothing.
std::optional<std::string> text_of(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) return value.toString().toStdString();
    if (value.typeId() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        if (!list.isEmpty()) return list.join(QStringLiteral(", ")).toStdString();
    }
    if (value.canConvert<QDBusArgument>()) {
        const QStringList list = qdbus_cast<QStringList>(value.value<QDBusArgument>());
        if (!list.isEmpty()) return list.join(QStringLiteral(", ")).toStdString();
    }
    return std::nullopt;
}

/// A count in microseconds as whole milliseconds; negative, missing or of another type is nothing.
std::optional<std::uint64_t> millis_of(const QVariant& value) {
    bool ok = false;
    qlonglong us = 0;
    switch (value.typeId()) {
    case QMetaType::LongLong: case QMetaType::Int: case QMetaType::Long: us = value.toLongLong(&ok); break;
    case QMetaType::ULongLong: case QMetaType::UInt: case QMetaType::ULong: {
        const qulonglong u = value.toULongLong(&ok);
        ok = ok && u <= static_cast<qulonglong>(std::numeric_limits<qlonglong>::max());
        us = static_cast<qlonglong>(u);
        break;
    }
    default: return std::nullopt;
    }
    if (!ok || us < 0) return std::nullopt;
    return static_cast<std::uint64_t>(us / 1000);
}

/// The player a track's artwork is kept for: its bus name without the prefix and a second copy's ".instance…"
/// part, the same on every run.
std::string app_id_of(const QString& bus_name) {
    const std::string name = bus_name.toStdString();
    return std::string(mpris::player_of(name).value_or(std::string_view()));
}

QString track_of(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    if (value.typeId() == QMetaType::QString) return value.toString();
    return {};
}

}  // namespace

namespace {

std::string_view trim_space(std::string_view text) {
    const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    qsizetype b = 0, e = q.size();
    while (b < e && q.at(b).isSpace()) ++b;
    while (e > b && q.at(e - 1).isSpace()) --e;
    // Back to byte offsets: what comes before b and what is kept, in UTF-8.
    const auto before = q.left(b).toUtf8().size();
    const auto kept = q.mid(b, e - b).toUtf8().size();
    return text.substr(static_cast<std::size_t>(before), static_cast<std::size_t>(kept));
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool looks_like_id(std::string_view text) {
    const auto trimmed = trim_space(text);
    if (trimmed.empty()) return true;
    if (trimmed.size() > 7 && std::ranges::any_of(trimmed, [](char c) { return c >= '0' && c <= '9'; }) &&
        std::ranges::all_of(trimmed, [](char c) { return c == '-' || is_hex(c); }))
        return true;
    const auto lowered = ascii_lower(trimmed);
    return lowered.starts_with("_crx_") || lowered.starts_with("crx_") || lowered.starts_with('{') ||
           lowered.find("._crx_") != std::string::npos;
}

std::string app_display_name(std::string_view identity, std::string_view bus_name) {
    if (!looks_like_id(identity)) return std::string(identity);
    std::string_view name = mpris::player_of(bus_name).value_or(bus_name);
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    name = name.substr(0, name.find('!'));
    name = name.substr(0, name.find("._crx_"));
    name = name.substr(0, name.find('_'));
    if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    name = trim_space(name);
    if (const auto dash = name.rfind('-');
        dash != std::string_view::npos && dash > 0 && name.size() - dash - 1 >= 8 && std::ranges::all_of(name.substr(dash + 1), is_hex))
        name = name.substr(0, dash);
    if (name.empty()) return "Media";
    if (looks_like_id(name)) return "Browser";
    static constexpr std::pair<std::string_view, std::string_view> friendly[] = {
        {"brave", "Brave"},         {"msedge", "Edge"},           {"chrome", "Chrome"},
        {"firefox", "Firefox"},     {"spotify", "Spotify"},       {"zunemusic", "Media Player"},
        {"zunevideo", "Movies & TV"}, {"spotifymusic", "Spotify"}, {"applemusicwin", "Apple Music"},
    };
    const auto lowered = ascii_lower(name);
    for (const auto& [key, shown] : friendly)
        if (lowered == key) return std::string(shown);
    return std::string(name);
}

void apply_browser_title(protocol::MediaSession& session) {
    // The names above, and the identities these browsers give on the session bus.
    static constexpr std::string_view browsers[] = {
        "Zen",     "Edge",    "Media",   "Brave",           "Opera",         "Chrome",   "Browser",
        "Firefox", "Vivaldi", "Chromium", "Mozilla Firefox", "Google Chrome", "Microsoft Edge",
    };
    if (!session.title || std::ranges::find(browsers, session.app) == std::end(browsers)) return;
    const std::string& title = *session.title;
    const auto at = title.rfind(" on ");
    if (at == std::string::npos) return;
    const auto before = trim_space(std::string_view(title).substr(0, at));
    const auto site = trim_space(std::string_view(title).substr(at + 4));
    if (before.empty() || site.empty() || site.size() > max_site_name_bytes || looks_like_id(site)) return;
    std::string app(site);
    session.title = std::string(before);
    session.app = std::move(app);
}

std::optional<fs::path> allowed_art_file(std::string_view url) {
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    if (!parsed.isValid() || !parsed.isLocalFile()) return std::nullopt;
    const fs::path file(parsed.toLocalFile().toStdString());
    if (!file.is_absolute()) return std::nullopt;
    // The picture itself, not what a link in its place points to; folders on the way may be links (a library
    // on another disk).
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;
    const auto size = fs::file_size(file, error);
    if (error || size == 0 || size > max_pc_art_file_bytes) return std::nullopt;
    return file;
}

std::optional<std::vector<std::uint8_t>> artwork_of(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    // Only pixels leave: whatever else the file holds (its metadata, bytes after the picture) stays here.
    const auto picture = image::decode(bytes);
    if (!picture) return std::nullopt;
    const auto fits = [](const image::ImageResult<std::vector<std::uint8_t>>& encoded) {
        return encoded && !encoded->empty() && encoded->size() <= max_pc_art_bytes;
    };
    if (auto whole = image::encode_png(*picture); fits(whole)) return std::move(*whole);
    for (const std::uint32_t side : {360u, 280u, 220u, 160u})
        if (auto smaller = image::encode_png(image::scale_to_fit(*picture, side)); fits(smaller)) return std::move(*smaller);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_art(const fs::path& file) {
    // What was checked by name is checked again on what was opened: a link put in its place since is not
    // followed, and a pipe or device neither blocks the read nor is read.
    const platform::files::UniqueFd held(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!held) return std::nullopt;
    const int fd = held.get();
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size == 0 || size > max_pc_art_file_bytes) return std::nullopt;
    // One byte more than it said: a file that grew since is refused, not cut.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > size) return std::nullopt;
    bytes.resize(got);
    return artwork_of(bytes);
}

/// Lives on the watcher's thread: the bus connection, the players' owners, and one read after each burst of
/// change signals.
class PcPlayers::Worker : public QObject {
    Q_OBJECT
public:
    Worker(PcPlayers& owner, std::optional<fs::path> art_folder, Changed changed)
        : m_owner(owner), m_changed(std::move(changed)), m_art(std::move(art_folder)) {
        m_settle.setSingleShot(true);
        m_settle.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_settle, &QTimer::timeout, this, [this] {
            m_burst.invalidate();
            read_all();
        });
        // A track still without artwork is read again a few times, for a picture that comes without a signal.
        m_retry.setSingleShot(true);
        QObject::connect(&m_retry, &QTimer::timeout, this, [this] { read_all(); });
    }

    void connect_bus() {
        // Only a session the environment names: a guessed address that answers nothing stalls the process's buses.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name));
        if (!m_bus->isConnected() || m_bus->interface() == nullptr) {
            logging::log(log_target, logging::Level::Warn, "can't watch this PC's media",
                         {{"error", m_bus->lastError().message().toStdString()}});
            return;
        }
        // Qt D-Bus delivers bus signals only to slots named by their signatures.
        m_bus->connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                       SLOT(owner_changed(QString, QString, QString)));
        m_bus->connect(QString(), mpris_path, properties_interface, QStringLiteral("PropertiesChanged"), this,
                       SLOT(changed(QDBusMessage)));
        m_bus->connect(QString(), mpris_path, player_interface, QStringLiteral("Seeked"), this,
                       SLOT(changed(QDBusMessage)));
        const QStringList names = m_bus->interface()->registeredServiceNames().value();
        for (const auto& name : names) {
            if (!is_player(name)) continue;
            const QString owner = m_bus->interface()->serviceOwner(name).value();
            if (!owner.isEmpty()) m_owners[name] = owner;
        }
        read_all();
    }

public Q_SLOTS:
    void owner_changed(const QString& name, const QString&, const QString& now) {
        if (!is_player(name)) return;
        if (now.isEmpty())
            m_owners.erase(name);
        else
            m_owners[name] = now;
        settle();
    }
    void changed(const QDBusMessage& message) {
        const QString sender = message.service();
        if (std::ranges::any_of(m_owners, [&](const auto& entry) { return entry.second == sender; })) settle();
    }

private:
    /// One more signal of the burst: the read waits for a quiet moment, but not past the burst's limit.
    void settle() {
        if (!m_burst.isValid()) m_burst.start();
        const auto left = std::max<qint64>(0, burst_limit_ms - m_burst.elapsed());
        m_settle.start(static_cast<int>(std::min<qint64>(settle_ms, left)));
    }

    void read_all() {
        std::vector<PcPlayer> players;
        std::vector<std::pair<std::string, std::string>> tracks;
        std::vector<PcTrack> without_art;
        for (const auto& [name, owner] : m_owners) {
            auto read = read_player(name, without_art);
            if (!read) continue;
            tracks.emplace_back(name.toStdString(), read->second.toStdString());
            players.push_back(std::move(read->first));
        }
        {
            std::lock_guard lock(m_owner.m_mutex);
            m_owner.m_tracks = std::move(tracks);
            m_owner.m_players = players;
        }
        if (m_art.art_pending(without_art)) {
            if (!m_retry.isActive()) m_retry.start(art_retry_ms);
        } else {
            m_retry.stop();
        }
        // A track that only plays on is not sent again: its position moves with the clock on the other side too.
        const auto elapsed = std::chrono::milliseconds(m_published_at.isValid() ? m_published_at.elapsed() : 0);
        if (m_published && !players_changed(*m_published, players, elapsed)) return;
        m_published = players;
        if (m_changed) m_changed(std::move(players));
        m_published_at.start();
    }

    QVariantMap get_all(const QString& name, const QString& interface) {
        auto call = QDBusMessage::createMethodCall(name, mpris_path, properties_interface, QStringLiteral("GetAll"));
        call << interface;
        const QDBusReply<QVariantMap> reply = m_bus->call(call, QDBus::Block, call_timeout_ms);
        return reply.isValid() ? reply.value() : QVariantMap{};
    }

    /// The player and its track id; none when it answers nothing.
    std::optional<std::pair<PcPlayer, QString>> read_player(const QString& name, std::vector<PcTrack>& without_art) {
        const QVariantMap player = get_all(name, player_interface);
        if (player.isEmpty()) return std::nullopt;
        const QVariantMap root = get_all(name, root_interface);
        const QVariantMap meta = as_map(player.value(QStringLiteral("Metadata")));
        PcPlayer out;
        auto& s = out.session;
        s.id = name.toStdString();
        const auto identity = text_of(root.value(QStringLiteral("Identity")));
        s.app = app_display_name(identity.value_or(""), name.toStdString());
        s.title = text_of(meta.value(QStringLiteral("xesam:title")));
        apply_browser_title(s);
        // A player that fills artist or album with an id of its own has none worth showing.
        s.artist = text_of(meta.value(QStringLiteral("xesam:artist")));
        if (s.artist && looks_like_id(*s.artist)) s.artist.reset();
        s.album = text_of(meta.value(QStringLiteral("xesam:album")));
        if (s.album && looks_like_id(*s.album)) s.album.reset();
        s.playing = player.value(QStringLiteral("PlaybackStatus")).toString() == QLatin1String("Playing");
        s.duration = millis_of(meta.value(QStringLiteral("mpris:length")));
        if (s.duration && *s.duration == 0) s.duration.reset();
        s.position = millis_of(player.value(QStringLiteral("Position")));
        const auto can = [&](const char* key) { return player.value(QLatin1String(key)).toBool(); };
        if (player.value(QStringLiteral("CanControl"), true).toBool()) {
            if (can("CanPlay")) s.actions.emplace_back("play");
            if (can("CanPause")) s.actions.emplace_back("pause");
            if (can("CanGoNext")) s.actions.emplace_back("next");
            if (can("CanGoPrevious")) s.actions.emplace_back("previous");
            if (can("CanSeek") && s.duration) s.actions.emplace_back("seek");
        }
        // The picture the player names, from an allowed place only; the artwork is found from it, or from what
        // this PC kept for the track or its album.
        std::optional<fs::path> picture;
        if (const auto url = text_of(meta.value(QStringLiteral("mpris:artUrl")))) picture = allowed_art_file(*url);
        const PcTrack track{app_id_of(name), s.title, s.artist, s.album};
        if (auto art = m_art.track_art(track, picture)) {
            s.art = std::move(art->bytes);
            s.art_key = std::move(art->key);
            out.art_file = art->file ? art->file : picture;
        } else {
            without_art.push_back(track);
        }
        if (auto url = text_of(meta.value(QStringLiteral("xesam:url"))); url && url->size() <= max_url_bytes) out.url = std::move(url);
        auto cleaned = protocol::messages::sanitize_media_session(out.session);
        // A player with nothing titled (idle, or between tracks) has nothing to show or hand over.
        if (!cleaned || !cleaned->title) return std::nullopt;
        out.session = std::move(*cleaned);
        return std::pair{std::move(out), track_of(meta.value(QStringLiteral("mpris:trackid")))};
    }

    /// How soon a track still without artwork is read again.
    static constexpr int art_retry_ms = 1000;

    PcPlayers& m_owner;
    Changed m_changed;
    PcArtCache m_art;
    std::unique_ptr<QDBusConnection> m_bus;
    std::map<QString, QString> m_owners;  // bus name to its unique name
    // A child, so that it moves to the watcher's thread with the worker: a timer started from another thread
    // than its own never fires.
    QTimer m_settle{this};
    QTimer m_retry{this};
    QElapsedTimer m_burst;  // since the first signal of the burst waiting to be read
    std::optional<std::vector<PcPlayer>> m_published;  // the list last handed on, none before the first
    QElapsedTimer m_published_at;
};

bool players_changed(const std::vector<PcPlayer>& before, const std::vector<PcPlayer>& now,
                     std::chrono::milliseconds elapsed) {
    if (before.size() != now.size()) return true;
    for (std::size_t i = 0; i < now.size(); ++i) {
        auto was = before[i];
        auto is = now[i];
        const auto then = std::exchange(was.session.position, std::nullopt);
        const auto position = std::exchange(is.session.position, std::nullopt);
        if (was != is) return true;
        if (then.has_value() != position.has_value()) return true;
        if (!then) continue;
        std::uint64_t expected = *then;
        if (was.session.playing) expected += static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
        if (was.session.duration) expected = std::min(expected, *was.session.duration);
        const auto off = *position > expected ? *position - expected : expected - *position;
        if (off > static_cast<std::uint64_t>(position_tolerance.count())) return true;
    }
    return false;
}

std::string art_key_of(std::span<const std::uint8_t> art) {
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(fnv1a(art)));
    return key;
}

std::shared_ptr<PcPlayers> PcPlayers::start(std::optional<fs::path> art_folder, Changed changed) {
    std::shared_ptr<PcPlayers> self(new PcPlayers());
    if (!self->m_thread.start(new Worker(*self, std::move(art_folder), std::move(changed)),
                              QStringLiteral("media-sessions"), [](Worker& worker) { worker.connect_bus(); }))
        logging::log(log_target, logging::Level::Warn, "can't watch this PC's media",
                     {{"error", "the system made no thread"}});
    return self;
}

PcPlayers::~PcPlayers() { stop(); }

void PcPlayers::stop() {
    if (!m_thread.running()) return;
    m_thread.stop();
    QDBusConnection::disconnectFromBus(connection_name);
}

std::vector<PcPlayer> PcPlayers::current() const {
    std::lock_guard lock(m_mutex);
    return m_players;
}

namespace {

constexpr int command_wait_ms = 2000;

/// A player's answer to a command.
std::expected<void, core::media::CommandFailure> answer_of(const QDBusMessage& reply) {
    using Failure = core::media::CommandFailure;
    if (reply.type() == QDBusMessage::ReplyMessage) return {};
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return std::unexpected(Failure{Failure::Kind::NoSuchPlayer, {}});
    if (error == QLatin1String("org.freedesktop.DBus.Error.NotSupported") ||
        error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        return std::unexpected(Failure{Failure::Kind::CantDoThat, {}});
    return std::unexpected(Failure{Failure::Kind::Failed, (error + QStringLiteral(": ") + reply.errorMessage()).toStdString()});
}

}  // namespace

std::expected<void, core::media::CommandFailure> PcPlayers::command(const std::string& player,
                                                                   core::media::Action action,
                                                                   std::optional<std::uint64_t> position) {
    using core::media::Action;
    using Failure = core::media::CommandFailure;
    std::string track;
    {
        std::lock_guard lock(m_mutex);
        const auto found = std::ranges::find_if(m_players, [&](const PcPlayer& p) { return p.session.id == player; });
        if (!m_thread.running() || found == m_players.end()) return std::unexpected(Failure{Failure::Kind::NoSuchPlayer, {}});
        const auto& actions = found->session.actions;
        if (std::ranges::find(actions, core::media::word_of(action)) == actions.end())
            return std::unexpected(Failure{Failure::Kind::CantDoThat, {}});
        for (const auto& [name, id] : m_tracks)
            if (name == player) track = id;
    }
    auto bus = QDBusConnection(connection_name);
    if (!bus.isConnected()) return std::unexpected(Failure{Failure::Kind::Failed, "no session bus"});
    static constexpr std::pair<Action, const char*> methods[] = {
        {Action::Play, "Play"}, {Action::Pause, "Pause"}, {Action::Next, "Next"}, {Action::Previous, "Previous"},
        {Action::Seek, "SetPosition"}};
    const char* method = "Play";
    for (const auto& [a, m] : methods)
        if (a == action) method = m;
    auto call = QDBusMessage::createMethodCall(QString::fromStdString(player), mpris_path, player_interface,
                                               QString::fromLatin1(method));
    if (action == Action::Seek) {
        if (track.empty()) return std::unexpected(Failure{Failure::Kind::CantDoThat, {}});
        const auto us = position.value_or(0) > static_cast<std::uint64_t>(std::numeric_limits<qlonglong>::max() / 1000)
                            ? std::numeric_limits<qlonglong>::max()
                            : static_cast<qlonglong>(position.value_or(0) * 1000);
        call << QVariant::fromValue(QDBusObjectPath(QString::fromStdString(track))) << us;
    }
    return answer_of(bus.call(call, QDBus::Block, command_wait_ms));
}

std::expected<void, core::media::CommandFailure> PcPlayers::play_pause(const std::string& player) {
    using Failure = core::media::CommandFailure;
    {
        std::lock_guard lock(m_mutex);
        const auto found = std::ranges::find_if(m_players, [&](const PcPlayer& p) { return p.session.id == player; });
        if (!m_thread.running() || found == m_players.end()) return std::unexpected(Failure{Failure::Kind::NoSuchPlayer, {}});
    }
    auto bus = QDBusConnection(connection_name);
    if (!bus.isConnected()) return std::unexpected(Failure{Failure::Kind::Failed, "no session bus"});
    // The player's own toggle: it knows whether it plays now, which the last report may not say yet.
    const auto call = QDBusMessage::createMethodCall(QString::fromStdString(player), mpris_path, player_interface,
                                                     QStringLiteral("PlayPause"));
    return answer_of(bus.call(call, QDBus::Block, command_wait_ms));
}

std::optional<std::uint32_t> PcPlayers::process_of(const std::string& player) const {
    {
        std::lock_guard lock(m_mutex);
        // Only a player that is listed: a phone's text names no other program on the bus.
        if (!m_thread.running() || std::ranges::none_of(m_players, [&](const PcPlayer& p) { return p.session.id == player; }))
            return std::nullopt;
    }
    auto bus = QDBusConnection(connection_name);
    if (!bus.isConnected() || bus.interface() == nullptr) return std::nullopt;
    const QDBusReply<uint> pid = bus.interface()->servicePid(QString::fromStdString(player));
    if (!pid.isValid() || pid.value() == 0) return std::nullopt;
    return pid.value();
}

}  // namespace vellumtide::desktop::media

#include "pc_players.moc"
