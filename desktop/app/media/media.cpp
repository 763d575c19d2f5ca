/*
 * Keeps two lists of players, the phones' and this PC's, and carries commands to both. Phone
 * reports arrive as node events in `after_apply`, which stores the artwork, replaces that phone's
 * rows, wakes the media listeners and refreshes the player published on this desktop. This PC's
 * players arrive through `pc_players_changed`, which fills the other list and hands the sessions
 * to the node. `m_pc_mutex` guards both lists and the two player objects; it is released before
 * calls into other parts, which work on copies. Slow work is spawned as coroutines or sent to the
 * runtime's blocking threads.
 */
#include "media/media.hpp"

#include "core_host/core_host.hpp"
#include "base/logging.hpp"

#include "vellumtide/core/media/client.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

namespace vellumtide::desktop::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::media";

/// The files a phone's artwork was written to by an earlier run: the registry that named them is gone with
/// it, so nothing would find or ever remove them.
void forget_earlier_runs(const fs::path& folder) {
    // "<8 id characters>-<16 hex digits>.png" or ".jpg", as `art_file_name` writes them.
    const auto is_phone_art = [](const std::string& name) {
        // 8 characters, a dash, 16 digits, a dot and 3 letters make 29, which puts the dash at
        // index 8 and the dot at 25. The length is tested first so that the indexes below are in
        // range.
        if (name.size() != 29 || name[8] != '-' || name[25] != '.') return false;
        const std::string_view ext(name.data() + 26, 3);
        if (ext != "png" && ext != "jpg") return false;
        // The cast matters: the `<cctype>` functions are undefined for negative values, which a
        // non-ASCII byte can be as a plain `char`.
        for (std::size_t i = 0; i < 8; ++i)
            if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
        for (std::size_t i = 9; i < 25; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
        return true;
    };
    // Errors end the loop instead of throwing, so a folder that doesn't exist yet simply means
    // nothing to remove.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (is_phone_art(it->path().filename().string())) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace

// Three kinds have a fixed text that goes through `translate`, or stays in English without it. The
// other kinds use `error_text`, or failing that the error's own message.
std::string command_failure_text(const core::RequestError& error, const Services& services) {
    const auto tr = [&](std::string_view text) {
        return services.translate ? services.translate("Media", text) : std::string(text);
    };
    switch (error.kind()) {
    case core::RequestError::Kind::Denied: return tr("Media is turned off for that device.");
    case core::RequestError::Kind::Unsupported: return tr("That player can't do that.");
    case core::RequestError::Kind::Gone: return tr("That player isn't playing anymore.");
    default: return services.error_text ? services.error_text(error) : error.message();
    }
}

// `m_art` and `m_colors` are built from `m_context`, so it must stay declared before them. The
// colours callback holds the host's address and not this object, so a running worker doesn't keep
// the module alive.
Media::Media(DesktopContext context, Services services)
    : m_context(std::move(context)),
      m_services(std::move(services)),
      m_art(m_context.data_dir / "cache" / "art"),
      m_colors(std::make_shared<ArtworkColors>([host = &m_context.host] { host->notify(state::mask_media); })) {
    // Has to come before the first report: the new registry is still empty, so every matching file
    // is a leftover.
    forget_earlier_runs(m_art.folder());
}

// Any event, whatever its kind, first delivers this PC's waiting players if the node's media
// client now exists. A player report then replaces the phone's rows; the other events matter only
// when they remove a phone or may change its name.
void Media::after_apply(const core::node::NodeEvent& event) {
    namespace ev = core::node::event;
    std::optional<std::vector<protocol::MediaSession>> unsent;
    const auto media = m_context.client<core::media::Client>();
    {
        std::lock_guard lock(m_pc_mutex);
        // Taken out under the lock, so the waiting list is handed over once even if
        // `pc_players_changed` runs at the same time.
        if (m_pc_unsent && media) unsent = std::exchange(m_pc_unsent, std::nullopt);
    }
    if (unsent) media->set_own_players(std::move(*unsent));
    const auto* report = std::get_if<ev::MediaPlayers>(&event);
    if (report == nullptr) {
        // A phone that went, or went offline, takes its players with it.
        std::optional<protocol::DeviceId> gone;
        if (const auto* link = std::get_if<ev::PeerLink>(&event);
            link != nullptr && std::holds_alternative<core::node::LinkOffline>(link->state))
            gone = link->peer;
        if (const auto* removed = std::get_if<ev::PeerRemoved>(&event)) gone = removed->peer;
        // An empty list removes the phone's rows. Listeners are woken only if there were some.
        if (gone && replace_phone(*gone, {})) m_context.state().notify(state::mask_media);
        // The published player names the phone: it follows a phone's name too.
        if (gone || std::holds_alternative<ev::PeerInfo>(event) || std::holds_alternative<ev::PeerAdded>(event))
            show_phone_player();
        return;
    }
    const auto files = m_art.take(report->peer, report->players);
    // One time for the whole report, so the positions of all its players are counted from the same
    // moment.
    const std::int64_t now = m_context.unix_ms();
    std::vector<PhoneEntry> entries;
    entries.reserve(report->players.size());
    for (const auto& player : report->players) {
        PhoneEntry entry{player, report->peer, std::nullopt, now};
        // The bytes are in the file now; the rows keep what they show.
        entry.session.art.reset();
        if (const auto file = files.find(player.id); file != files.end()) entry.art = file->second;
        entries.push_back(std::move(entry));
    }
    // False only when a phone without rows reports no players; then there is nothing to redraw.
    if (replace_phone(report->peer, std::move(entries))) m_context.state().notify(state::mask_media);
    show_phone_player();
}

// Swaps one phone's rows in place. With rows B1, A1, A2, C1 and a report from A holding only A3,
// the first A row is at 1; erasing leaves B1, C1 and inserting at 1 gives B1, A3, C1. A phone
// without rows is added at the end.
bool Media::replace_phone(const protocol::DeviceId& phone, std::vector<PhoneEntry> entries) {
    std::lock_guard lock(m_pc_mutex);
    auto first = std::ranges::find(m_phone_rows, phone, &PhoneEntry::device);
    const bool had = first != m_phone_rows.end();
    if (!had && entries.empty()) return false;
    // Other phones' players keep their places: the new ones go where the phone's first one was.
    const auto at = had ? first - m_phone_rows.begin() : static_cast<std::ptrdiff_t>(m_phone_rows.size());
    // The place is kept as an index because erasing invalidates `first`. It stays right because
    // the rows before it belong to other phones and aren't erased.
    std::erase_if(m_phone_rows, [&](const PhoneEntry& e) { return e.device == phone; });
    m_phone_rows.insert(m_phone_rows.begin() + std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(m_phone_rows.size())),
                        std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    // Rows equal to the old ones count as a change too; nothing is compared here.
    return true;
}

std::vector<PhoneEntry> Media::phone_rows() const {
    std::lock_guard lock(m_pc_mutex);
    return m_phone_rows;
}

// Does nothing without a media client. Otherwise the command runs as a coroutine that holds this
// object and the client until the answer comes.
void Media::send_command(const protocol::DeviceId& phone, std::string player, core::media::Action action,
                         std::optional<std::uint64_t> position, bool show_failures) {
    auto media = m_context.client<core::media::Client>();
    if (!media) return;
    // The lambda captures nothing and takes everything as parameters: those are stored in the
    // coroutine's frame, while captures would be gone with the lambda when this method returns.
    auto task = [](std::shared_ptr<Media> self, std::shared_ptr<const core::media::Client> media,
                   protocol::DeviceId phone,
                   std::string player, core::media::Action action, std::optional<std::uint64_t> position,
                   bool show_failures) -> boost::asio::awaitable<void> {
        auto sending = media->send_command(phone, std::move(player), action, position);
        auto sent = co_await std::move(sending);
        if (sent) co_return;
        logging::log(log_target, logging::Level::Debug, "media command failed", {{"error", sent.error().message()}});
        // The failure is logged in either case; `show_failures` decides only about the toast.
        if (show_failures && self->m_services.in_app_toast)
            self->m_services.in_app_toast(command_failure_text(sent.error(), self->m_services));
    };
    m_context.spawn(task(shared_from_this(), std::move(media), phone, std::move(player), action, position,
                         show_failures));
}

void Media::set_phone_volume(const protocol::DeviceId& phone, std::uint8_t level) {
    auto media = m_context.client<core::media::Client>();
    if (!media) return;
    auto& shared = m_context.state().shared();
    state::ChangeMask changed = 0;
    {
        std::lock_guard lock(shared.state_mutex);
        const auto known = shared.state.phone_toggles.find(phone);
        // The new level is shown ahead of the phone's answer only if its toggles are already
        // known; no state is made up for another phone, though the request is still sent.
        if (known != shared.state.phone_toggles.end()) {
            auto toggles = known->second;
            toggles.volume = level;
            changed = shared.state.set_phone_toggles(phone, toggles);
        }
    }
    // Listeners are woken after `state_mutex` is released, so they can read the state at once.
    if (changed != 0) m_context.state().notify(changed);
    auto task = [](std::shared_ptr<const core::media::Client> media, protocol::DeviceId phone,
                   std::uint8_t level) -> boost::asio::awaitable<void> {
        // The value's type is named outright, so the level is sent as the one-byte number and not
        // converted to some other alternative.
        auto setting = media->set_phone_toggle(
            phone, "volume", protocol::PhoneToggleValue(std::in_place_type<std::uint8_t>, level));
        auto set = co_await std::move(setting);
        if (!set)
            logging::log(log_target, logging::Level::Debug, "phone volume not set", {{"error", set.error().message()}});
    };
    m_context.spawn(task(std::move(media), phone, level));
}

unsigned pc_volume_level(double level) {
    // Adding a half and rounding down sends halves up: 49.5 gives 50, 0.5 gives 1 and -0.3 gives
    // 0.
    const double rounded = std::floor(level + 0.5);
    // NaN and negative levels are silence; anything above the top is the top.
    if (!(rounded > 0)) return 0;
    // The top is tested before the cast, because converting a double too large for `unsigned` is
    // undefined.
    return rounded >= 100 ? 100 : static_cast<unsigned>(rounded);
}

void Media::set_pc_sound(std::optional<double> level) {
    if (!m_services.pc_sound) return;
    std::optional<unsigned> percent;
    if (level) percent = pc_volume_level(*level);
    // The job owns a copy of the service function and the level, so it doesn't need this object
    // when it runs.
    auto work = [set = m_services.pc_sound, percent] {
        if (auto done = set(percent); !done)
            logging::log(log_target, logging::Level::Warn, "this PC's volume not changed",
                         {{"error", done.error().message}});
    };
    // The coroutine gets the job as a parameter and moves it to a blocking thread, so a slow sound
    // server doesn't hold up the caller.
    m_context.spawn([](platform::runtime::Runtime& runtime, decltype(work) work) -> boost::asio::awaitable<void> {
        auto blocking = runtime.run_blocking(std::move(work));
        co_await std::move(blocking);
    }(m_context.host.runtime(), std::move(work)));
}

void Media::send_pc_command(std::string player, core::media::Action action, std::optional<std::uint64_t> position) {
    // The bus call blocks; a thread of the runtime's, which ends with the program, waits for it.
    auto work = [weak = weak_from_this(), player = std::move(player), action, position] {
        // A weak pointer: if the module is gone by the time the job runs, the command is dropped.
        // The result is ignored because the outcome shows in the players' next report.
        if (const auto self = weak.lock()) (void)self->pc_command(player, action, position);
    };
    m_context.spawn([](platform::runtime::Runtime& runtime, decltype(work) work) -> boost::asio::awaitable<void> {
        auto blocking = runtime.run_blocking(std::move(work));
        co_await std::move(blocking);
    }(m_context.host.runtime(), std::move(work)));
}

// The module must already be held by a shared pointer, or the weak pointers below are empty and
// the callbacks do nothing. They are weak because this object owns the two players that keep the
// callbacks; shared ones would form a cycle and nothing would be freed.
void Media::start_pc_players() {
    std::weak_ptr<Media> weak = weak_from_this();
    auto players = PcPlayers::start(m_art.folder(), [weak](std::vector<PcPlayer> players) {
        if (auto self = weak.lock()) self->pc_players_changed(std::move(players));
    });
    // The desktop's media controls act on a phone's player without toasts: they are not this window.
    auto published = PhonePlayer::start(
        [weak](protocol::DeviceId device, std::string player, core::media::Action action,
               std::optional<std::uint64_t> position) {
            if (auto self = weak.lock()) self->send_command(device, std::move(player), action, position, false);
        },
        m_context.unix_ms);
    {
        // Both are started before the lock is taken, since a change reported during the start goes
        // to `pc_players_changed`, which locks the same mutex.
        std::lock_guard lock(m_pc_mutex);
        m_pc_players = std::move(players);
        m_phone_player = std::move(published);
    }
    // Phone reports may have come before the published player existed, so it is given the current
    // rows now.
    show_phone_player();
}

void Media::show_phone_player() {
    std::shared_ptr<PhonePlayer> published;
    {
        std::lock_guard lock(m_pc_mutex);
        // The copy keeps the player alive through the update below, even if `stop_pc_players` lets
        // go of it meanwhile.
        published = m_phone_player;
    }
    if (!published) return;
    std::optional<ShownPhonePlayer> shown;
    // `phone_rows` takes `m_pc_mutex` itself, and the mutex isn't recursive, so the scope above
    // must have ended.
    const auto rows = phone_rows();
    auto chosen = std::ranges::find_if(rows, [](const PhoneEntry& e) { return e.session.playing; });
    if (chosen == rows.end()) chosen = rows.begin();
    if (chosen != rows.end()) {
        std::string name;
        {
            auto& shared = m_context.state().shared();
            std::lock_guard lock(shared.state_mutex);
            // A device without a known name is shown with an empty one.
            name = shared.state.device_name(chosen->device).value_or(std::string());
        }
        shown = ShownPhonePlayer{chosen->session, chosen->art, chosen->device, chosen->received_at, std::move(name)};
    }
    // Without any phone player `shown` is empty, which tells the published player that there is
    // nothing to show.
    published->update(std::move(shown));
}

// The pointers are taken out under the lock and stopped after it, because the players' callback
// needs the same mutex. A second call finds both empty and stops nothing. The phones' rows stay,
// since they don't depend on following this PC's players.
void Media::stop_pc_players() {
    std::shared_ptr<PcPlayers> players;
    std::shared_ptr<PhonePlayer> published;
    {
        std::lock_guard lock(m_pc_mutex);
        players = std::exchange(m_pc_players, nullptr);
        published = std::exchange(m_phone_player, nullptr);
        m_pc_rows.clear();
    }
    if (players) players->stop();
    if (published) published->stop();
}

void Media::pc_players_changed(std::vector<PcPlayer> players) {
    const std::int64_t now = m_context.unix_ms();
    std::vector<protocol::MediaSession> sessions;
    std::vector<PhoneEntry> rows;
    std::map<std::string, std::string> urls;
    // The order inside the loop matters: the address and the row are copied from the session
    // before it is moved into `sessions`. Only the row loses its artwork bytes; the list for the
    // node keeps them.
    for (auto& player : players) {
        if (player.url) urls[player.session.id] = *player.url;
        PhoneEntry row{player.session, protocol::DeviceId(), player.art_file, now};
        row.session.art.reset();
        rows.push_back(std::move(row));
        sessions.push_back(std::move(player.session));
    }
    {
        std::lock_guard lock(m_pc_mutex);
        m_pc_rows = std::move(rows);
        m_pc_urls = std::move(urls);
    }
    if (auto media = m_context.client<core::media::Client>()) {
        media->set_own_players(std::move(sessions));
    } else {
        std::lock_guard lock(m_pc_mutex);
        // Each new list replaces the one still waiting, so the node gets only the latest with the
        // next event.
        m_pc_unsent = std::move(sessions);
    }
    m_context.state().notify(state::mask_media);
}

std::vector<PhoneEntry> Media::pc_rows() const {
    std::lock_guard lock(m_pc_mutex);
    return m_pc_rows;
}

std::expected<void, core::media::CommandFailure> Media::pc_command(const std::string& player,
                                                                  core::media::Action action,
                                                                  std::optional<std::uint64_t> position) {
    std::shared_ptr<PcPlayers> players;
    {
        std::lock_guard lock(m_pc_mutex);
        // The pointer is copied and the lock dropped before the command, which blocks; readers of
        // the rows don't wait for it.
        players = m_pc_players;
    }
    if (!players) return std::unexpected(core::media::CommandFailure{core::media::CommandFailure::Kind::NoSuchPlayer, {}});
    return players->command(player, action, position);
}

// Picks the player from the rows last reported, then acts on it without the lock. The player may
// vanish in between, which comes back as `NoSuchPlayer` and reads the same as having none.
std::expected<void, MediaKeyError> Media::pc_media_key(core::media::Action action) {
    const auto no_player = [] { return MediaKeyError{MediaKeyError::Kind::NoPlayer, "no player on this PC"}; };
    std::string player;
    std::shared_ptr<PcPlayers> players;
    {
        std::lock_guard lock(m_pc_mutex);
        const auto chosen = std::ranges::find_if(m_pc_rows, [](const PhoneEntry& row) { return row.session.playing; });
        const auto row = chosen != m_pc_rows.end() ? chosen : m_pc_rows.begin();
        // Covers both an empty list and players that aren't followed.
        if (row == m_pc_rows.end() || !m_pc_players) return std::unexpected(no_player());
        player = row->session.id;
        players = m_pc_players;
    }
    // Play and Pause are treated alike: either key pauses a playing player and resumes a paused
    // one.
    const bool toggle = action == core::media::Action::Play || action == core::media::Action::Pause;
    auto done = toggle ? players->play_pause(player) : players->command(player, action, std::nullopt);
    if (done) return {};
    switch (done.error().kind) {
    case core::media::CommandFailure::Kind::NoSuchPlayer: return std::unexpected(no_player());
    case core::media::CommandFailure::Kind::CantDoThat:
        return std::unexpected(MediaKeyError{
            MediaKeyError::Kind::CantDoThat,
            player + " can't " + std::string(toggle ? "play or pause" : core::media::word_of(action))});
    // Leaves the switch for the general answer below, which uses the player's reason if it gave
    // one.
    case core::media::CommandFailure::Kind::Failed: break;
    }
    return std::unexpected(MediaKeyError{
        MediaKeyError::Kind::Failed,
        done.error().reason.empty() ? std::string("the player did not answer") : done.error().reason});
}

bool Media::pc_playing() const {
    std::lock_guard lock(m_pc_mutex);
    return std::ranges::any_of(m_pc_rows, [](const PhoneEntry& row) { return row.session.playing; });
}

std::optional<std::uint32_t> Media::player_process(const std::string& player) const {
    std::shared_ptr<PcPlayers> players;
    {
        std::lock_guard lock(m_pc_mutex);
        players = m_pc_players;
    }
    // Asked without the lock, as in `pc_command`, because the lookup blocks.
    return players ? players->process_of(player) : std::nullopt;
}

std::shared_ptr<Media> make(DesktopContext context, Services services) {
    // Taken before `context` is moved into the module, since the host is needed once more
    // afterwards.
    auto& host = context.host;
    auto module = std::make_shared<Media>(std::move(context), std::move(services));
    // From here on the host holds the module as a stage, which is how node events reach
    // `after_apply`.
    host.add_stage(module);
    return module;
}

}  // namespace vellumtide::desktop::media
