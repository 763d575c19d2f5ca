/*
 * Builds the feed of phone notifications for QML and carries the user's actions on it to the state
 * and the notifications module. A state change leads to `refresh`, which copies rows under the
 * state lock, at most once a frame; `setRows` counts them, cuts each phone to its page and stores
 * the result as pending; `publish` moves the pending rows into the model in short passes. Actions
 * that edit the shared state do so under its mutex, release it and then notify the host, which
 * leads back to `refresh`. Changes are metered, so that a long burst ends with memory being handed
 * back.
 */
#include "notifications/qt/notification_list.hpp"

#include "bridge/listeners.hpp"
#include "core_host/core_host.hpp"
#include "notifications/notification_images.hpp"
#include "notifications/notification_store.hpp"
#include "notifications/notifications.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "base/threads.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "qt/store_value.hpp"

#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <utility>

namespace vellumtide::desktop::qt {
namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

constexpr std::string_view context = "Notifications";

/// What a row shows of a notification. A chat's conversation (up to 25 messages of 4,096 characters) is no
/// row's: copied into every row at every refresh, under the state lock, it made a flood of chat notifications
/// cost the window and the core alike.
protocol::Notification shown_part(const protocol::Notification& n) {
    // A field that `value`, `live_of` or the code finder reads from a row has to be copied here;
    // one left out keeps its default value in the row.
    protocol::Notification shown;
    shown.key = n.key;
    shown.app = n.app;
    shown.app_name = n.app_name;
    shown.title = n.title;
    shown.text = n.text;
    // A row shows four lines: a phone's 16 KB texts, laid out whole in every delegate, cost the window that much
    // more at every refresh. Cut where a character starts.
    if (shown.text && shown.text->size() > NotificationList::row_text_chars) {
        // The limit counts bytes. A UTF-8 continuation byte has the form 10xxxxxx, so the cut
        // moves back until it stands on a byte that starts a character. If the limit falls on the
        // third byte of a three-byte character, `at` goes back by two and the whole character is
        // left out. Index `at` is within the text, which is longer than the limit here.
        std::size_t at = NotificationList::row_text_chars;
        while (at > 0 && (static_cast<unsigned char>((*shown.text)[at]) & 0xC0U) == 0x80U) --at;
        shown.text->resize(at);
        shown.text->append("\u2026");
    }
    shown.sub = n.sub;
    shown.when = n.when;
    shown.actions = n.actions;
    shown.silent = n.silent;
    shown.ongoing = n.ongoing;
    shown.live = n.live;
    return shown;
}

/// An undo label of the feed, translated, its placeholders filled.
std::string undo_text(std::string_view source, std::initializer_list<std::string> args) {
    const std::vector<std::string> list(args);
    return i18n::fill_args(i18n::tr(context, source), list);
}

QString file_url(const std::optional<std::filesystem::path>& path) {
    return path ? QUrl::fromLocalFile(text(path->string())).toString() : QString();
}

std::string colour(std::optional<std::uint32_t> c) {
    if (!c) return {};
    char buffer[8];
    // The mask drops the top byte, so 0xFF3366CC becomes "#3366CC". It also bounds the output to
    // seven characters, which with the closing null just fill the buffer.
    std::snprintf(buffer, sizeof buffer, "#%06X", static_cast<unsigned>(*c & 0xFFFFFFU));
    return buffer;
}

constexpr std::string_view log_target = "vellumtide_desktop::bridge::notifications";

/// A burst: this many rows removed, moved, changed or put in within the window of the first of them. A burst's
/// rows and the views built for them leave freed pages the C heap keeps; a person's own pace never reaches it.
/// The window is wide, since a loaded machine takes a phone's flood in pieces with pauses between them; it is
/// judged once the changes pause for the quiet span.
constexpr std::size_t burst_operations = 200;
constexpr std::chrono::seconds burst_window{30};
constexpr int burst_quiet_ms = 1000;

constexpr state::ChangeMask list_mask =
    state::mask_devices | state::mask_notifications | state::mask_notification_apps | state::mask_history;

}  // namespace

NotificationList::NotificationList(DesktopContext context, std::shared_ptr<notifications::Notifications> module,
                                   QObject* parent)
    : NotificationList(parent) {
    // The delegated constructor has already set up both timers. The context and the module are
    // stored before the listener is registered, so the first `refresh` it causes finds them in
    // place.
    m_context.emplace(std::move(context));
    m_module = std::move(module);
    (void)bridge::listen(m_context->state(), list_mask, QtThreadHandle(this), &refresh);
}

NotificationList* NotificationList::create(QQmlEngine*, QJSEngine* js) {
    // The list also works without the module: the methods that need it check `m_module` each time
    // and do nothing when it is absent.
    if (const auto context = part_of<const DesktopContext>(js, context_part))
        return new NotificationList(*context, part_of<notifications::Notifications>(js, notifications::qml_part));
    return new NotificationList(nullptr);
}

NotificationList::NotificationList(QObject* parent) : RowList(parent), m_burst(burst_operations, burst_window) {
    m_next_frame.setSingleShot(true);
    connect(&m_next_frame, &QTimer::timeout, this, [this] {
        // With a host the state is read again, so a pass publishes what is newest; without, the rows last given.
        if (host() != nullptr) refresh(*this);
        else publish();
    });
    m_settle.setSingleShot(true);
    m_settle.setInterval(burst_quiet_ms);
    // `note_churn` and `publish` restart this single-shot timer, so it fires only after a quiet
    // span in which neither touched it. When the meter gives no value, nothing is released.
    connect(&m_settle, &QTimer::timeout, this, [this] {
        const auto burst = m_burst.settle(notifications::BurstMeter::Clock::now());
        if (!burst) return;
        const std::size_t operations = *burst;
        const std::size_t rows = m_rows.size();
        QElapsedTimer took;
        took.start();
        appsupport::release_gui_caches();
        const auto gui_ms = took.elapsed();
        // The heap's pages are handed back off the GUI thread: trimming a heap a flood left hundreds of
        // megabytes in walks all of it.
        auto trim = [rows, operations, gui_ms] {
            const bool freed = appsupport::trim_heap();
            logging::log(log_target, logging::Level::Info, "memory handed back after a notification burst",
                         {{"rows", std::to_string(rows)},
                          {"row_changes", std::to_string(operations)},
                          {"freed", freed ? "yes" : "no"},
                          {"gui_ms", std::to_string(gui_ms)}});
        };
        // The closure holds copies and not `this`, so the thread may outlive the list. If the
        // thread could not be started, the trim runs here and the GUI thread waits for it.
        if (!threads::spawn_named("heap-trim", trim)) trim();
    });
}

void NotificationList::setCount(int value) { qt::store(m_count, value, this, &NotificationList::countChanged); }

QVariant NotificationList::live_of(const protocol::Notification& n) {
    // A notification without live data gives an invalid variant, which QML can tell from a map.
    // Inside the map a missing progress or maximum reads as 0, the same as one sent as 0.
    if (!n.live) return {};
    const auto& l = *n.live;
    QVariantList segments;
    for (const auto& s : l.segments)
        segments.push_back(QVariantMap{{QStringLiteral("length"), s.length}, {QStringLiteral("color"), text(colour(s.color))}});
    QVariantList points;
    for (const auto& p : l.points)
        points.push_back(
            QVariantMap{{QStringLiteral("position"), p.position}, {QStringLiteral("color"), text(colour(p.color))}});
    return QVariantMap{
        {QStringLiteral("progress"), l.progress.value_or(0)},
        {QStringLiteral("max"), l.max.value_or(0)},
        {QStringLiteral("indeterminate"), l.indeterminate},
        {QStringLiteral("chip"), text(l.chip.value_or(""))},
        {QStringLiteral("segments"), segments},
        {QStringLiteral("points"), points},
        {QStringLiteral("chronometer"), l.chronometer},
        {QStringLiteral("countdown"), l.countdown},
        {QStringLiteral("when"), static_cast<double>(n.when)},
    };
}

QVariant NotificationList::value(const Row& row, int role) const {
    const auto& n = row.entry.notification;
    switch (role) {
    case DeviceIdRole: return text(row.entry.device.to_string());
    case DeviceNameRole: return row.device_name;
    case KeyRole: return text(n.key);
    case AppRole: return text(n.app);
    case AppNameRole: return text(n.app_name);
    case Qt::DisplayRole:
    case TitleRole: return text(n.title.value_or(std::string()));
    case TextRole: return text(n.text.value_or(std::string()));
    case SubRole: return text(n.sub.value_or(std::string()));
    case WhenRole: return static_cast<double>(n.when);
    case IconUrlRole: return row.icon_url;
    case ImageUrlRole: return row.image_url;
    case ActionsRole: {
        QVariantList actions;
        // Actions that take a typed reply are left out of the buttons; the two reply roles below
        // offer one of them instead.
        for (const auto& a : n.actions)
            if (!a.reply) actions.push_back(QVariantMap{{QStringLiteral("id"), text(a.id)}, {QStringLiteral("title"), text(a.title)}});
        return actions;
    }
    case ReplyActionRole:
    case ReplyLabelRole: {
        // Both roles look up the same first action that takes a reply, so the id and the label
        // belong together. With no such action both give an empty string.
        auto it = std::ranges::find_if(n.actions, [](const protocol::NotificationAction& a) { return a.reply; });
        if (it == n.actions.end()) return QString();
        return text(role == ReplyActionRole ? it->id : it->title);
    }
    case SilentRole: return n.silent;
    case OngoingRole: return n.ongoing;
    case RepliesRole: return row.replies;
    case OtpCodeRole: return row.otp;
    case LiveRole: return live_of(n);
    case GroupCountRole: return row.group_count;
    case GroupIndexRole: return row.group_index;
    case GroupExpandedRole: return row.group_expanded;
    case GroupSummaryRole: return row.group_summary;
    default: return {};
    }
}

QHash<int, QByteArray> NotificationList::roleNames() const {
    return {{DeviceIdRole, "deviceId"},       {DeviceNameRole, "deviceName"},   {KeyRole, "key"},
            {AppRole, "app"},                 {AppNameRole, "appName"},         {TitleRole, "title"},
            {TextRole, "text"},               {SubRole, "sub"},                 {WhenRole, "when"},
            {IconUrlRole, "iconUrl"},         {ImageUrlRole, "imageUrl"},       {ActionsRole, "actions"},
            {ReplyActionRole, "replyAction"}, {ReplyLabelRole, "replyLabel"},   {SilentRole, "silent"},
            {OngoingRole, "ongoing"},         {RepliesRole, "replies"},         {OtpCodeRole, "otpCode"},
            {LiveRole, "live"},               {GroupCountRole, "groupCount"},   {GroupIndexRole, "groupIndex"},
            {GroupExpandedRole, "groupExpanded"}, {GroupSummaryRole, "groupSummary"}};
}

// Makes one row for a collapsed group and one for each member of an expanded one. Given A1, B1,
// A2, A3 from apps A and B of one phone, with A collapsed, the rows are A1, with count 3 and the
// titles of A2 and A3 as its summary, then B1 with count 1 and an empty summary. The groups hold
// pointers into `state`, so the caller keeps the state locked until this returns.
std::vector<NotificationList::Row> NotificationList::rows_of(
    const state::AppState& state, const std::function<QString(const state::NotificationEntry&)>& code_of) {
    // The groups in the order of their newest notification; an app's hidden rule keeps it out of the feed.
    std::vector<std::pair<std::pair<protocol::DeviceId, std::string>, std::vector<const state::NotificationEntry*>>>
        groups;
    for (const auto& e : state.notifications) {
        if (auto rule = state.app_rules.find(e.notification.app);
            rule != state.app_rules.end() && rule->second == "hidden")
            continue;
        const auto key = std::make_pair(e.device, e.notification.app);
        // A linear search over a vector keeps the groups in the order in which their first
        // notification was met; a map would sort them by phone and app.
        auto it = std::ranges::find_if(groups, [&](const auto& g) { return g.first == key; });
        if (it == groups.end()) groups.push_back({key, {&e}});
        else it->second.push_back(&e);
    }
    std::vector<Row> rows;
    for (const auto& [key, members] : groups) {
        // The set names the app without a phone, so toggling an app expands or collapses its group
        // on every phone that has one.
        const bool expanded = state.toggled_groups.contains(key.second);
        const auto name = state.device_name(key.first);
        QStringList others;
        // Starts at 1 because the lead row shows its own title. The other titles are gathered for
        // collapsed groups too, where this summary is all the feed shows of those members.
        for (std::size_t i = 1; i < members.size(); ++i)
            others << text(members[i]->notification.title.value_or(members[i]->notification.app_name));
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0 && !expanded) break;
            const auto& e = *members[i];
            Row row;
            row.entry.device = e.device;
            row.entry.notification = shown_part(e.notification);
            row.device_name = text(name.value_or(std::string()));
            if (auto icon = state.app_icons.find(e.notification.app); icon != state.app_icons.end())
                row.icon_url = file_url(icon->second);
            if (auto picture = state.notification_pictures.find({e.device, e.notification.key});
                picture != state.notification_pictures.end())
                row.image_url = file_url(picture->second);
            if (auto r = state.notification_replies.find({e.device, e.notification.key});
                r != state.notification_replies.end())
                for (const auto& reply : r->second)
                    row.replies.push_back(
                        QVariantMap{{QStringLiteral("text"), text(reply.text)}, {QStringLiteral("pending"), reply.pending}});
            // When `code_of` is given, its answer is final: an empty string means the row has no
            // code, and the finder is not run as a fallback.
            if (code_of) row.otp = code_of(e);
            else if (auto code = notifications::one_time_code(e.notification)) row.otp = text(*code);
            row.group_count = static_cast<int>(members.size());
            row.group_index = static_cast<int>(i);
            row.group_expanded = expanded;
            if (i == 0) row.group_summary = others.join(QStringLiteral(", "));
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

void NotificationList::refresh(NotificationList& list) {
    auto* host = list.host();
    if (host == nullptr) return;
    // At most one refresh a frame: a flood's changes are taken together.
    if (list.m_since_refresh.isValid() && list.m_since_refresh.elapsed() < frame_ms) {
        // A timer that is already running is left alone, so a steady stream of changes cannot keep
        // pushing the refresh off. It waits just for what remains of the frame, and its timeout
        // calls `refresh` again, which then reads the newest state.
        if (!list.m_next_frame.isActive())
            list.m_next_frame.start(static_cast<int>(frame_ms - list.m_since_refresh.elapsed()));
        return;
    }
    list.m_since_refresh.start();
    std::vector<Row> rows;
    bool history = false;
    QString undo;
    QVariantList apps;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& state = shared.state;
        std::map<state::NotificationKey, std::pair<std::uint64_t, QString>> codes;
        // Counts each phone's rows just as `held` does in `setRows`, against the same limit, so
        // codes are looked for in the rows that the model will take and in no others.
        std::map<protocol::DeviceId, int> rows_of_device;
        rows = rows_of(state, [&](const state::NotificationEntry& e) {
            // The rows are made in order: those beyond what the model holds show no code.
            if (rows_of_device[e.device]++ >= list.m_limit) return QString();
            const auto& n = e.notification;
            // The span takes in the string's closing null, so the border between title and text
            // counts: "ab" with "c" is hashed as other bytes than "a" with "bc". A missing string
            // gives an empty span, while an empty one still gives a single zero byte.
            const auto bytes = [](const std::optional<std::string>& s) {
                return std::span(reinterpret_cast<const std::uint8_t*>(s ? s->data() : ""), s ? s->size() + 1 : 0);
            };
            const std::uint64_t hash = notification_images::fnv1a(bytes(n.text), notification_images::fnv1a(bytes(n.title)));
            state::NotificationKey key{e.device, n.key};
            auto known = list.m_codes.find(key);
            QString code;
            // An unchanged hash reuses the stored result, an empty one included, so a text without
            // a code is not searched again at every refresh.
            if (known != list.m_codes.end() && known->second.first == hash) code = known->second.second;
            // The row offers the code of what it shows: the finder reads its cut text, not the phone's 16 KB.
            else if (auto found = notifications::one_time_code(shown_part(n))) code = text(*found);
            codes.emplace(std::move(key), std::pair{hash, code});
            return code;
        });
        // Only the listed notifications' codes are kept.
        list.m_codes = std::move(codes);
        history = state.history_enabled;
        undo = text(state.undo_label);
        for (const auto& [app, name] : state.notification_apps) {
            QString icon;
            if (auto it = state.app_icons.find(app); it != state.app_icons.end()) icon = file_url(it->second);
            auto rule = state.app_rules.find(app);
            apps.push_back(QVariantMap{{QStringLiteral("app"), text(app)},
                                       {QStringLiteral("name"), text(name)},
                                       {QStringLiteral("icon"), icon},
                                       {QStringLiteral("rule"), rule == state.app_rules.end() ? QStringLiteral("show")
                                                                                              : text(rule->second)}});
        }
    }
    // From here on the state lock is released. The signals below run QML bindings at once, and a
    // binding may call a method such as `appRule`, which takes that same mutex.
    list.setRows(std::move(rows));
    // Each value is stored before its signal goes out, so a binding that reads it back gets the
    // new one; an unchanged value sends no signal.
    if (history != list.m_history_enabled) {
        list.m_history_enabled = history;
        Q_EMIT list.historyEnabledChanged();
    }
    if (apps != list.m_apps) {
        list.m_apps = std::move(apps);
        Q_EMIT list.appsChanged();
    }
    if (undo != list.m_undo_label) {
        list.m_undo_label = undo;
        Q_EMIT list.undoLabelChanged();
    }
}

NotificationList::ListedKey NotificationList::listed_key(const Row& r) {
    // The time is part of the key, so a notification posted again with a new time counts as churn
    // twice in `setRows`: once for the old key that went away and once for the new one.
    return {r.entry.device, r.entry.notification.key, r.entry.notification.when};
}

void NotificationList::setRows(std::vector<Row> rows) {
    // Collected before the loop below, which moves rows out of `rows`.
    std::set<ListedKey> listed;
    for (const auto& row : rows) listed.insert(listed_key(row));
    std::map<QString, std::pair<int, int>> counts;
    std::map<protocol::DeviceId, int> held;
    std::vector<Row> kept;
    const int all = static_cast<int>(rows.size());
    bool fewer = true;
    for (auto& row : rows) {
        // Counts are kept under the device text that QML passes to `countFor` and `hiddenFor`. The
        // first number is notifications, added once per group by its lead row; the second is rows
        // over the limit. A collapsed group of 5 and an expanded group of 3 make 4 rows and 8
        // notifications; were the limit 3, one row would be hidden.
        auto& [notes, hidden] = counts[text(row.entry.device.to_string())];
        if (row.group_index == 0) notes += row.group_count;
        // The counter goes on past the limit, because the totals left in `held` decide below
        // whether the limit goes back to one page.
        if (held[row.entry.device]++ < m_limit) kept.push_back(std::move(row));
        else ++hidden;
    }
    for (const auto& [device, n] : held) fewer = fewer && n <= shown_rows;
    // Once every phone's list is back within the first page, the model holds no more than that again.
    if (fewer) m_limit = shown_rows;
    // A burst is what the list went through, not the few rows the model took of it.
    std::size_t churn = 0;
    // Keys that are new and keys that are gone both add to the churn. Rows that merely moved, or
    // whose content changed under the same key and time, do not.
    for (const auto& key : listed) churn += m_listed.contains(key) ? 0 : 1;
    for (const auto& key : m_listed) churn += listed.contains(key) ? 0 : 1;
    m_listed = std::move(listed);
    if (churn > 0) note_churn(churn);
    const bool counted = counts != m_device_counts;
    m_device_counts = std::move(counts);
    m_pending = std::move(kept);
    publish();
    // Also signalled when the rows change without their number changing (a notification joined a collapsed
    // group), so that bindings reading `countFor` and `hiddenFor` follow.
    if (counted && all == m_count) Q_EMIT countChanged();
    // The published count includes the rows held back by the limit, so it can be larger than the
    // number of rows in the model.
    setCount(all);
}

void NotificationList::publish() {
    if (!m_pending) return;
    // A group's lead row is the group's, whichever notification leads it: a notification joining the group
    // changes that row in place and moves it up, so a flood into a few apps does not build a delegate for each.
    const auto key_of = [](const Row& r) {
        // A lead row is identified by phone and app, any other row by phone and key. When N joins
        // an expanded group led by O, the lead row stays and now shows N, while O comes in as a
        // new row below it.
        const bool lead = r.group_index == 0;
        return std::make_tuple(r.entry.device, lead ? r.entry.notification.app : std::string(),
                               lead ? std::string() : r.entry.notification.key);
    };
    QElapsedTimer spent;
    spent.start();
    std::size_t operations = 0;
    bool done = false;
    // One change at a time, each building or dropping a delegate in the views, until the pass's time is spent.
    while (!done && (operations == 0 || (spent.elapsed() < publish_ms && operations < publish_operations))) {
        // The target rows are not moved from, since the next round compares the model with them
        // again. A result of 0 means the model already matches.
        const std::size_t made = sync_rows(m_rows, *m_pending, key_of, 1);
        operations += made;
        done = made == 0;
    }
    // Rows not yet reached stay pending for the next pass. With a host, that pass begins with a
    // `refresh`, which may put newer rows in their place.
    if (done) m_pending.reset();
    else if (!m_next_frame.isActive()) m_next_frame.start(frame_ms);
    // The burst is judged once the model too is quiet.
    if (operations > 0) m_settle.start();
}

void NotificationList::note_churn(std::size_t operations) {
    // Each change pushes the end of the burst on; a quiet span ends it, with a hand-back when it was long.
    m_burst.note(operations, notifications::BurstMeter::Clock::now());
    m_settle.start();
}

int NotificationList::countFor(const QString& device) const {
    const auto it = m_device_counts.find(device);
    return it == m_device_counts.end() ? 0 : it->second.first;
}

int NotificationList::hiddenFor(const QString& device) const {
    const auto it = m_device_counts.find(device);
    return it == m_device_counts.end() ? 0 : it->second.second;
}

void NotificationList::showMore() {
    m_limit += shown_rows;
    Q_EMIT countChanged();
    if (host() != nullptr) {
        // An invalid timer gets past the once-a-frame check, so the larger page is read now. The
        // state has to be read again because `setRows` did not keep the rows over the old limit.
        m_since_refresh.invalidate();
        refresh(*this);
    }
}

// Copies the matching notifications out of the state, stores them for undo, then dismisses them
// one by one. `which` runs under the state lock and so must not take it. `label` runs without the
// lock and is given at least one entry, which is why callers may use `front()`.
void NotificationList::dismiss_where(
    const QString& device, const std::function<bool(const state::NotificationEntry&)>& which,
    const std::function<std::string(const std::vector<state::NotificationEntry>&)>& label) const {
    auto* host = this->host();
    const auto& module = m_module;
    const auto id = protocol::DeviceId::from_str(device.toStdString());
    if (host == nullptr || !module || !id) return;
    std::vector<state::NotificationEntry> gone;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& e : shared.state.notifications)
            if (e.device == *id && which(e)) gone.push_back(e);
    }
    if (gone.empty()) return;
    const std::string text = label(gone);
    state::ChangeMask mask = 0;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        mask = shared.state.set_notification_undo(gone, text);
    }
    if (mask != 0) host->notify(mask);
    // Comes after the undo copies are stored and the lock is released: the module has a mutex of
    // its own that must not be held together with the state lock.
    for (const auto& e : gone) module->dismiss(device.toStdString(), e.notification.key);
}

void NotificationList::dismiss(const QString& device, const QString& key) const {
    const auto k = key.toStdString();
    const auto& module = m_module;
    auto* host = this->host();
    if (!module || host == nullptr) return;
    // The phone's own copy: the state is asked, since a collapsed group lists only its newest row, and two phones
    // may each have a notification of this key.
    std::optional<state::NotificationEntry> found;
    if (const auto id = protocol::DeviceId::from_str(device.toStdString())) {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& e : shared.state.notifications)
            if (!found && e.device == *id && e.notification.key == k) found = e;
    }
    // An ongoing notification is left as it is: no undo is stored and the module is not asked to
    // dismiss it.
    if (found && found->notification.ongoing) return;
    if (found) {
        const std::string label = found->notification.app_name.empty()
                                      ? i18n::tr(context, "Notification dismissed")
                                      : undo_text("Dismissed from %1", {found->notification.app_name});
        state::ChangeMask mask = 0;
        {
            auto& shared = host->shared();
            std::lock_guard lock(shared.state_mutex);
            mask = shared.state.set_notification_undo({*found}, label);
        }
        if (mask != 0) host->notify(mask);
    }
    // A notification no longer listed still has its toast and the phone's copy to go.
    module->dismiss(device.toStdString(), k);
}

void NotificationList::dismissGroup(const QString& device, const QString& app) const {
    const auto a = app.toStdString();
    // The filter works on the state rather than on the model's rows, so members of a collapsed
    // group and rows over the limit are dismissed as well. Three notifications of an app named
    // Mail give the label "Dismissed 3 from Mail", before translation.
    dismiss_where(
        device, [&](const state::NotificationEntry& e) { return e.notification.app == a && !e.notification.ongoing; },
        [](const std::vector<state::NotificationEntry>& gone) {
            const auto& name = gone.front().notification.app_name;
            return gone.size() == 1 ? undo_text("Dismissed from %1", {name})
                                    : undo_text("Dismissed %1 from %2", {std::to_string(gone.size()), name});
        });
}

void NotificationList::dismissAll(const QString& device) const {
    auto* host = this->host();
    if (host == nullptr) return;
    // What the feed shows of the phone: a hidden app's notifications stay.
    std::set<std::string> hidden;
    {
        // The hidden apps are copied in a scope of their own, because `dismiss_where` takes the
        // same lock again and must be called without it.
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        for (const auto& [app, rule] : shared.state.app_rules)
            if (rule == "hidden") hidden.insert(app);
    }
    dismiss_where(
        device,
        [&](const state::NotificationEntry& e) {
            return !e.notification.ongoing && !hidden.contains(e.notification.app);
        },
        [](const std::vector<state::NotificationEntry>& gone) {
            return gone.size() == 1 ? i18n::tr(context, "Notification dismissed")
                                    : undo_text("Dismissed %1 notifications", {std::to_string(gone.size())});
        });
}

void NotificationList::undoDismiss() const {
    auto* host = this->host();
    if (host == nullptr) return;
    state::ChangeMask mask = 0;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        auto& state = shared.state;
        auto back = std::move(state.undo_notifications);
        // Leaves the stored list empty for certain after the move, so a second undo finds nothing
        // to bring back.
        state.undo_notifications.clear();
        for (auto& e : back) {
            // An entry that comes back loses its dismissal mark and its history rows before it is
            // inserted, so that it is not listed as present and as removed at once.
            state.dismissed.erase({e.device, e.notification.key});
            std::erase_if(state.history, [&](const state::HistoryEntry& h) {
                return h.device == e.device && h.notification.key == e.notification.key;
            });
            mask |= state.insert_notification(e.device, std::move(e.notification));
        }
        state.undo_label.clear();
    }
    host->notify(mask | state::mask_notifications | state::mask_history);
}

void NotificationList::clearUndo() const {
    auto* host = this->host();
    if (host == nullptr) return;
    state::ChangeMask mask = 0;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        // With nothing to clear, listeners are not notified and no refresh is caused.
        if (shared.state.undo_label.empty() && shared.state.undo_notifications.empty()) return;
        shared.state.undo_notifications.clear();
        shared.state.undo_label.clear();
        mask = state::mask_notifications;
    }
    host->notify(mask);
}

void NotificationList::toggleGroup(const QString& app) const {
    auto* host = this->host();
    if (host == nullptr) return;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        auto& groups = shared.state.toggled_groups;
        const auto a = app.toStdString();
        // `erase` returns how many elements it removed, so 0 means the app was not in the set and
        // is put in now. Two calls in a row restore the first state.
        if (!groups.erase(a)) groups.insert(a);
    }
    host->notify(state::mask_notification_apps);
}

void NotificationList::runAction(const QString& device, const QString& key, const QString& action) const {
    // `nullopt` marks a plain button press. `reply` passes a string even when the user typed
    // nothing, so the two stay distinct for the module.
    if (const auto& module = m_module)
        module->start_phone_action(device.toStdString(), key.toStdString(), action.toStdString(), std::nullopt);
}

void NotificationList::reply(const QString& device, const QString& key, const QString& action,
                             const QString& reply_text) const {
    if (const auto& module = m_module)
        module->start_phone_action(device.toStdString(), key.toStdString(), action.toStdString(),
                                   reply_text.toStdString());
}

void NotificationList::copyCode(const QString& code) const {
    if (const auto& module = m_module) module->copy_code(code.toStdString());
}

void NotificationList::setSyncDnd(bool on) const {
    if (const auto& module = m_module) module->set_sync_dnd(on);
}

QString NotificationList::appRule(const QString& app) const {
    auto* host = this->host();
    if (host == nullptr) return QStringLiteral("show");
    auto& shared = host->shared();
    std::lock_guard lock(shared.state_mutex);
    auto it = shared.state.app_rules.find(app.toStdString());
    return it == shared.state.app_rules.end() ? QStringLiteral("show") : text(it->second);
}

void NotificationList::setAppRule(const QString& app, const QString& rule) const {
    auto* host = this->host();
    if (host == nullptr) return;
    const auto a = app.toStdString();
    // Only these two rules are stored. Any other text, "show" included, erases the entry, which is
    // why an app absent from the map reads as "show" in `appRule` and in the app list.
    const bool silenced = rule == QStringLiteral("quiet") || rule == QStringLiteral("hidden");
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        if (silenced) shared.state.app_rules[a] = rule.toStdString();
        else shared.state.app_rules.erase(a);
    }
    // The rule shows in two places, the list of apps and the choice of rows in the feed, so both
    // kinds of change are announced.
    host->notify(state::mask_notification_apps | state::mask_notifications);
    if (silenced)
        if (const auto& module = m_module) module->remove_app_toasts(a);
}

void NotificationList::setHistoryEnabled(bool on) const {
    auto* host = this->host();
    if (host == nullptr) return;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        shared.state.history_enabled = on;
        // Turning history off also drops the entries already listed, in the same locked step, so
        // no reader sees it disabled with entries left.
        if (!on) shared.state.history.clear();
    }
    host->notify(state::mask_history | state::mask_notification_apps);
}

void NotificationList::clearHistory() const {
    auto* host = this->host();
    if (host == nullptr) return;
    bool had = false;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        had = !shared.state.history.empty();
        shared.state.history.clear();
    }
    // The store is cleared even if the list in memory was already empty; `had` decides only
    // whether listeners are told. The call is made outside the lock, so other users of the state
    // do not wait for it.
    notification_store::clear_history(host->data_dir());
    if (had) host->notify(state::mask_history);
}

}  // namespace vellumtide::desktop::qt
