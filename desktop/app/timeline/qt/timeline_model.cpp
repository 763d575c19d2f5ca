/*
 * Presents the timeline as rows for QML and carries out what the user does with an entry. reload
 * reads pages from the store through the node, builds rows and merges them into m_rows, while
 * loadMore appends the next page. The filter setters trigger reload through their signals, and a
 * listener on the app state calls refresh, which rereads both rows and preview. Opening, copying
 * and sending look up a loaded row by its id, then use the desktop, the clipboard or a send to a
 * device. Without a context the model stays empty.
 */
#include "timeline/qt/timeline_model.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "clipboard/clip_previews.hpp"
#include "clipboard/preview_request.hpp"
#include "core_host/core_host.hpp"
#include "files/send_files.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/format.hpp"
#include "qt/json_values.hpp"
#include "qt/thread_handle.hpp"

#include "vellumtide/core/clipboard/history.hpp"
#include "vellumtide/core/clipboard/service.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/core/clipboard/clipboard_sends.hpp"
#include "vellumtide/core/requests/phone_actions.hpp"
#include "vellumtide/core/requests/timeline_changes.hpp"
#include "qt/store_value.hpp"

#include <QClipboard>
#include <QDateTime>
#include <QLocale>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace vellumtide::desktop::qt {
namespace {

namespace fs = std::filesystem;
namespace rq = core::requests;
using core::store::TimelineKind;
using protocol::DeviceId;

constexpr std::string_view log_target = "vellumtide_desktop::timeline";

// Core status, devices (their names), the clipboard history (clip rows and previews) and the timeline.
constexpr core_host::ChangeMask timeline_mask =
    state::mask_core_status | state::mask_devices | state::mask_clipboard_history | state::mask_timeline;

QString text(const std::string& s) { return QString::fromStdString(s); }

std::string tr_timeline(std::string_view source, std::initializer_list<std::string> args = {}) {
    const std::vector<std::string> filled(args);
    return i18n::fill_args(i18n::tr("Timeline", source), filled);
}

void show_notice(bridge::app::AppLink& app, std::string_view source, std::initializer_list<std::string> args = {}) {
    app.toast(tr_timeline(source, args));
}

// An empty path or a failed check counts as missing; the error code keeps the lookup from
// throwing.
bool exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::path(path), ec) && !ec;
}

/// Loads the previews of image clips that are not cached yet, on the cache's loader thread.
void ask_previews(const std::shared_ptr<core::node::Node>& node, core_host::CoreHost& host,
                  std::vector<std::string> missing) {
    if (!node) return;
    clipboard::ask_previews(host.clipboard()->store(), std::move(missing), host);
}

// The coroutine can outlive the call that spawned it, so node, records, id and name are held by
// value in its frame; app is a reference and has to outlive the task. connected is what sendAgain
// saw, not the state once the send ends.
boost::asio::awaitable<void> send_clip_task(bridge::app::AppLink& app, std::shared_ptr<core::node::Node> node,
                                            core::requests::FeatureRecords records, DeviceId device,
                                            std::string clip_id, std::string name, bool connected) {
    auto sending = rq::send_clipboard_history_item(node, std::move(records), device, std::move(clip_id));
    auto sent = co_await std::move(sending);
    if (!sent) {
        if (sent.error().kind() == core::RequestError::Kind::Gone)
            show_notice(app, "That clip is no longer in clipboard history.");
        else app.toast(bridge::request_error_text(sent.error()));
        co_return;
    }
    if (connected) show_notice(app, "Sent clip to %1.", {name});
    else (void)app.notify_offline_queued(device, std::nullopt);
}

boost::asio::awaitable<void> send_link_task(bridge::app::AppLink& app, std::shared_ptr<core::node::Node> node,
                                            rq::FeatureRecords records, DeviceId device, std::string link) {
    auto opening = rq::open_link(node, std::move(records), device, std::move(link), std::nullopt);
    auto opened = co_await std::move(opening);
    if (!opened) app.toast(bridge::request_error_text(opened.error()));
    else (void)app.notify_offline_queued(device, std::nullopt);
}

}  // namespace

TimelineModel::TimelineModel(QObject* parent) : RowList(parent) {}

void TimelineModel::toast(std::string_view source, std::initializer_list<std::string> args) const {
    if (m_context) show_notice(m_context->app(), source, args);
}

// Fills rows and preview at once, so a view has content before any state change arrives; from then
// on the listener keeps both current through refresh.
TimelineModel::TimelineModel(DesktopContext context, QObject* parent)
    : RowList(parent), m_context(std::move(context)) {
    // A filter change shows the first rows that match it, before the write returns.
    for (auto signal : {&TimelineModel::searchQueryChanged, &TimelineModel::kindFilterChanged,
                        &TimelineModel::deviceFilterChanged})
        connect(this, signal, this, [this] { reload(timeline::first_rows); });
    reload(timeline::first_rows);
    reload_preview();
    (void)bridge::listen(m_context->state(), timeline_mask, QtThreadHandle(this), &refresh);
}

// When the engine holds no context, nullptr picks the QObject* constructor: the model then has no
// rows, and its methods return early instead of reaching for a context.
TimelineModel* TimelineModel::create(QQmlEngine*, QJSEngine* js) {
    if (const auto context = part_of<const DesktopContext>(js, context_part)) return new TimelineModel(*context);
    return new TimelineModel(nullptr);
}

// Storing the value is enough to update the list, because the constructor tied this signal to a
// reload from the first row. The other two filters work the same way.
void TimelineModel::setSearchQuery(const QString& value) {
    qt::store(m_search, value, this, &TimelineModel::searchQueryChanged);
}

void TimelineModel::setKindFilter(const QString& value) {
    qt::store(m_kind, value, this, &TimelineModel::kindFilterChanged);
}

void TimelineModel::setDeviceFilter(const QString& value) {
    qt::store(m_device, value, this, &TimelineModel::deviceFilterChanged);
}

void TimelineModel::set_has_any(bool value) { qt::store(m_has_any, value, this, &TimelineModel::hasAnyChanged); }

void TimelineModel::set_has_more(bool value) { qt::store(m_has_more, value, this, &TimelineModel::hasMoreChanged); }

void TimelineModel::set_count(int value) { qt::store(m_count, value, this, &TimelineModel::countChanged); }

QVariant TimelineModel::value(const timeline::Row& row, int role) const {
    const auto& e = row.item.entry;
    switch (role) {
    // Sent as a string because a JavaScript number holds whole numbers exactly only up to 2^53;
    // row_by_entry_id parses it back.
    case EntryIdRole: return QString::number(e.id);
    case KindRole: return text(std::string(core::store::to_string(e.kind)));
    case DirectionRole: return e.incoming ? QStringLiteral("incoming") : QStringLiteral("outgoing");
    case IncomingRole: return e.incoming;
    case DeviceIdRole: return text(e.device_id.to_string());
    case DeviceNameRole: return text(row.device_name);
    case TimestampRole: return static_cast<double>(e.timestamp);
    case PrevTimestampRole: return static_cast<double>(row.prev_timestamp);
    case TitleRole: return text(row.title);
    case SubtitleRole: return text(row.subtitle);
    case SizeBytesRole: return static_cast<double>(e.size_bytes);
    // Only the low 32 bits count: 4294967301 comes out as 5.
    case DurationSecsRole: return static_cast<int>(static_cast<std::uint32_t>(e.duration_secs & 0xFFFFFFFFU));
    case ItemCountRole: return row.item_count;
    case ThumbUrlRole: return text(row.thumb_url);
    case CanOpenRole: return row.can_open;
    case CanShowInFolderRole: return row.can_show_in_folder;
    case CanCopyRole: return row.can_copy;
    case CanSendAgainRole: return row.can_send_again;
    default: return {};
    }
}

QHash<int, QByteArray> TimelineModel::roleNames() const {
    return {{EntryIdRole, "entryId"},
            {KindRole, "kind"},
            {DirectionRole, "direction"},
            {IncomingRole, "incoming"},
            {DeviceIdRole, "deviceId"},
            {DeviceNameRole, "deviceName"},
            {TimestampRole, "timestamp"},
            {PrevTimestampRole, "prevTimestamp"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {SizeBytesRole, "sizeBytes"},
            {DurationSecsRole, "durationSecs"},
            {ItemCountRole, "itemCount"},
            {ThumbUrlRole, "thumbUrl"},
            {CanOpenRole, "canOpen"},
            {CanShowInFolderRole, "canShowInFolder"},
            {CanCopyRole, "canCopy"},
            {CanSendAgainRole, "canSendAgain"}};
}

timeline::Filters TimelineModel::filters() const {
    return {m_search.toStdString(), m_kind.toStdString(), m_device.toStdString()};
}

timeline::RowSources TimelineModel::sources() const {
    timeline::RowSources sources;
    if (!m_context) return sources;
    {
        auto& shared = m_context->state().shared();
        // The names are copied under the lock, which ends with this block, so rows are built later
        // without holding up the state.
        std::lock_guard lock(shared.state_mutex);
        for (const auto& d : shared.state.devices) sources.device_names[d.device] = d.info.name;
    }
    sources.clip_preview = [](const std::string& id) { return clip_previews::cache().get(id); };
    return sources;
}

// Rereads the first `wanted` rows under the current filters and merges them into the shown list.
// Without a node the rows stay as they are.
void TimelineModel::reload(std::uint32_t wanted) {
    auto node = m_context ? m_context->node() : nullptr;
    if (!node) return;
    // The flag is set before the attempt, so a failure is logged once and not retried on each
    // reload. A reload without a node has returned by now and leaves the pruning to a later one.
    if (!m_pruned) {
        // Entries may have aged past the retention limit while the program was not running.
        m_pruned = true;
        if (auto pruned = rq::prune_timeline(*node); !pruned)
            logging::log(log_target, logging::Level::Warn, "can't prune the timeline",
                         {{"error", pruned.error().message()}});
    }
    const auto wanted_filters = filters();
    const auto records = m_context->host.records();
    std::vector<rq::TimelineItem> collected;
    std::uint32_t loaded = 0;
    bool more = false;
    while (loaded < wanted) {
        // `loaded` is both the offset and the count so far. With 250 rows wanted and pages of 100,
        // say, this asks for 100, 100 and 50.
        auto page = rq::timeline_page(
            *node, records, timeline::query_of(wanted_filters, loaded, std::min(wanted - loaded, timeline::page_rows)));
        if (!page) break;
        const auto n = static_cast<std::uint32_t>(page->entries.size());
        for (auto& item : page->entries) collected.push_back(std::move(item));
        // An empty page can't raise `loaded`, so going on would repeat the same read without end,
        // even if the page reports more.
        if (n == 0) {
            more = page->has_more;
            break;
        }
        if (!page->has_more) {
            more = false;
            break;
        }
        loaded += n;
        more = true;
    }
    const auto row_sources = sources();
    // The 0 says that no row comes before the first one, which lets startsDay begin a day there.
    // loadMore passes the last shown row's timestamp instead.
    auto rows = timeline::build_rows(collected, 0, row_sources);

    std::vector<std::string> missing;
    for (const auto& row : rows) {
        const auto& e = row.item.entry;
        if (e.kind == TimelineKind::Clip && e.ref_id && row.item.thumb_url && !clip_previews::cache().get(*e.ref_id))
            missing.push_back(*e.ref_id);
    }
    ask_previews(node, m_context->host, std::move(missing));

    bool any = !rows.empty();
    // hasAny is about the whole timeline, not the filtered view. If a search matches none of 40
    // entries, the rows are empty, so one entry is read without filters and hasAny stays true.
    // Without a filter the empty result is already the answer.
    if (!any && !timeline::unfiltered(timeline::query_of(wanted_filters, 0, 1))) {
        auto one = rq::timeline_page(*node, records, timeline::query_of({}, 0, 1));
        any = one && !one->entries.empty();
    }
    set_has_any(any);
    set_has_more(more);
    sync_rows(m_rows, std::move(rows), [](const timeline::Row& r) { return r.item.entry.id; });
    set_count(static_cast<int>(m_rows.size()));
}

// Reads a short list of its own that ignores the filters, so searching doesn't change it. The
// signal goes out only when the content differs. Without a node, or when the read fails, the
// preview becomes empty.
void TimelineModel::reload_preview() {
    auto node = m_context ? m_context->node() : nullptr;
    QVariantList preview;
    if (node) {
        if (auto page = rq::timeline_page(*node, m_context->host.records(),
                                          timeline::query_of({}, 0, timeline::preview_rows))) {
            const auto rows = timeline::build_rows(page->entries, 0, sources());
            preview = qt::json_list(text(timeline::preview_json(rows)));
        }
    }
    if (preview == m_preview) return;
    m_preview = std::move(preview);
    Q_EMIT timelinePreviewChanged();
}

// Asks for as many rows as are shown, so a list that loadMore has grown doesn't fall back to its
// first page on a state change. An empty list still asks for first_rows, which lets new entries
// appear, and a very long one is cut to most_rows.
void TimelineModel::refresh(TimelineModel& model) {
    const auto shown = static_cast<std::uint32_t>(model.m_rows.size());
    model.reload(std::clamp(shown, timeline::first_rows, timeline::most_rows));
    model.reload_preview();
}

// The cast drops the fraction before the step to milliseconds: 1.9 becomes 1000, not 1900.
QString TimelineModel::dayLabel(double seconds) const {
    return day_label(static_cast<qint64>(seconds) * 1000, QDateTime::currentMSecsSinceEpoch());
}

QString TimelineModel::timeOfDay(double seconds) const {
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds)).time(), QLocale::ShortFormat);
}

bool TimelineModel::startsDay(double seconds, double previous) const {
    // Written as a negated comparison so that NaN, which an undefined QML value turns into, also
    // starts a day. A previous time of 0 marks the first row.
    if (!(previous > 0)) return true;
    if (!(seconds > 0)) return true;
    return day_number(static_cast<qint64>(seconds) * 1000) != day_number(static_cast<qint64>(previous) * 1000);
}

// Finds loaded rows only, and returns null for an id that doesn't parse or isn't among them. The
// pointer leads into m_rows, so it must not be kept across a reload or loadMore.
const timeline::Row* TimelineModel::row_by_entry_id(const QString& entry_id) const {
    const auto id = timeline::parse_entry_id(entry_id.toStdString());
    if (!id) return nullptr;
    for (const auto& row : m_rows)
        if (row.item.entry.id == *id) return &row;
    return nullptr;
}

void TimelineModel::loadMore() {
    auto node = m_context ? m_context->node() : nullptr;
    if (!m_has_more || !node) return;
    // The number of shown rows is the offset of the next page, so the filters have to be the ones
    // those rows were read with.
    const auto offset = static_cast<std::uint32_t>(m_rows.size());
    auto page = rq::timeline_page(*node, m_context->host.records(),
                                  timeline::query_of(filters(), offset, timeline::first_rows));
    if (!page) return;
    // Taken over before the early returns, so a last page that brings no new rows still ends the
    // loading.
    set_has_more(page->has_more);
    if (page->entries.empty()) return;
    const std::int64_t previous = m_rows.empty() ? 0 : m_rows.back().item.entry.timestamp;
    auto rows = timeline::build_rows(page->entries, previous, sources());
    // A row the store moved up since the last read (an entry removed above it) is not shown twice.
    std::erase_if(rows, [this](const timeline::Row& r) {
        return std::ranges::any_of(m_rows, [&](const timeline::Row& s) { return s.item.entry.id == r.item.entry.id; });
    });
    // Qt wants the first and last new index, both inclusive: 20 rows after 50 are 50 to 69. With
    // no rows left the range would be 50 to 49, which isn't allowed.
    if (rows.empty()) return;
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (auto& r : rows) m_rows.push_back(std::move(r));
    endInsertRows();
    set_count(static_cast<int>(m_rows.size()));
}

void TimelineModel::openEntry(const QString& entry_id) {
    const auto* row = row_by_entry_id(entry_id);
    if (row == nullptr) return;
    const auto& e = row->item.entry;
    switch (e.kind) {
    case TimelineKind::File:
    case TimelineKind::Photo:
    case TimelineKind::Recording:
        if (row->path.empty()) return;
        if (!exists(row->path)) {
            toast("That file was moved or deleted.");
            return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(text(row->path)));
        return;
    case TimelineKind::Link: {
        // The target is the link proper; an entry without one falls back to its title.
        const std::string link(platform::encoding::utf8::trim(!e.target.empty() ? e.target : e.title));
        // Checked first because openUrl passes other schemes, file: among them, to whatever
        // program the desktop has for them.
        if (!timeline::is_web_link(link)) {
            toast("That isn't a web link.");
            return;
        }
        // Strict parsing turns a malformed link into an invalid URL, for which openUrl returns
        // false, so the user gets the notice.
        if (!QDesktopServices::openUrl(QUrl(text(link), QUrl::StrictMode)))
            toast("The link couldn't be opened on this PC.");
        return;
    }
    case TimelineKind::Clip:
    case TimelineKind::Session: return;
    }
}

void TimelineModel::revealEntry(const QString& entry_id) {
    const auto* row = row_by_entry_id(entry_id);
    if (row == nullptr || row->path.empty()) return;
    if (!exists(row->path)) {
        toast("That file was moved or deleted.");
        return;
    }
    // Opens the folder and doesn't select the file: /home/me/Pictures/a.png opens
    // /home/me/Pictures.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(text(row->path)).absolutePath()));
}

void TimelineModel::copyEntry(const QString& entry_id) {
    const auto* row = row_by_entry_id(entry_id);
    if (row == nullptr) return;
    const auto& e = row->item.entry;
    QClipboard* board = QGuiApplication::clipboard();
    switch (e.kind) {
    case TimelineKind::Recording:
    case TimelineKind::Session: return;
    case TimelineKind::Clip: {
        auto node = m_context ? m_context->node() : nullptr;
        if (!e.ref_id || !node) return;
        // The content comes from the clipboard history by the entry's reference, not from the row,
        // so a clip that has left the history can't be copied though its timeline row is still
        // there.
        auto store = m_context->host.clipboard()->store();
        auto clip = store ? store->entry(*e.ref_id) : std::nullopt;
        if (!clip || board == nullptr) {
            toast("That clip is no longer in clipboard history.");
            return;
        }
        if (clip->kind == core::clipboard::ClipEntryKind::Text) {
            board->setText(text(clip->text));
        } else {
            auto image = store->image(*e.ref_id);
            QImage picture;
            if (!image || !picture.loadFromData(image->bytes.data(), static_cast<int>(image->bytes.size()))) {
                toast("The photo couldn't be copied to the clipboard.");
                return;
            }
            board->setImage(picture);
        }
        if (m_context) m_context->app().toast(i18n::tr("Clipboard", "Copied to clipboard"));
        return;
    }
    case TimelineKind::Link: {
        const std::string link = !e.target.empty() ? e.target : e.title;
        if (board == nullptr) return;
        board->setText(text(link));
        toast("Copied link to clipboard.");
        return;
    }
    case TimelineKind::File:
    case TimelineKind::Photo: {
        if (!exists(row->path)) {
            toast("That photo was moved or deleted.");
            return;
        }
        QFile file(text(row->path));
        QImage picture;
        // A .png file is read as PNG only; for other suffixes the null format lets Qt detect the
        // type from the content.
        const bool png = QFileInfo(file).suffix().toLower() == QStringLiteral("png");
        // The order matters: the file is read only once it is open. A file that holds no picture
        // Qt can read ends in the same notice.
        if (board == nullptr || !file.open(QIODevice::ReadOnly) ||
            !picture.loadFromData(file.readAll(), png ? "PNG" : nullptr)) {
            toast("The photo couldn't be copied to the clipboard.");
            return;
        }
        board->setImage(picture);
        toast("Copied to clipboard.");
        return;
    }
    }
}

// Picks the target in steps: the given device if its id parses, else the entry's own device if it
// is still listed, else the first connected one, else the first listed. With an entry from a
// removed phone, B offline and C connected, it goes to C.
void TimelineModel::sendAgain(const QString& entry_id, const QString& device) {
    const auto* row = row_by_entry_id(entry_id);
    if (row == nullptr || !m_context) return;
    const auto& e = row->item.entry;
    std::optional<DeviceId> target;
    if (auto chosen = DeviceId::from_str(device.toStdString())) target = *chosen;
    std::string name;
    bool connected = false;
    {
        auto& shared = m_context->state().shared();
        // Target, name and link state are read under one lock so that they fit together; it is
        // released before any toast or send.
        std::lock_guard lock(shared.state_mutex);
        const auto& devices = shared.state.devices;
        if (!target) {
            for (const auto& d : devices)
                if (d.device == e.device_id) target = d.device;
            for (const auto& d : devices)
                if (!target && std::holds_alternative<core::node::LinkConnected>(d.link)) target = d.device;
            if (!target && !devices.empty()) target = devices.front().device;
        }
        if (target) {
            name = shared.state.device_name(*target).value_or(tr_timeline("your phone"));
            for (const auto& d : devices)
                if (d.device == *target) connected = std::holds_alternative<core::node::LinkConnected>(d.link);
        }
    }
    if (!target) {
        toast("No phone is paired yet.");
        return;
    }
    auto node = m_context->node();
    switch (e.kind) {
    case TimelineKind::Session: return;
    case TimelineKind::Clip:
        if (e.ref_id && node)
            m_context->spawn(send_clip_task(m_context->app(), node, m_context->host.records(), *target,
                                            *e.ref_id, name, connected));
        return;
    case TimelineKind::Link: {
        std::string link = !e.target.empty() ? e.target : e.title;
        if (link.empty() || !node) return;
        m_context->spawn(
            send_link_task(m_context->app(), node, m_context->host.records(), *target, std::move(link)));
        return;
    }
    case TimelineKind::File:
    case TimelineKind::Photo:
    case TimelineKind::Recording: {
        std::vector<fs::path> paths;
        // Each path found in the entry's target goes into one send, not just the row's own path.
        for (auto& p : timeline::target_paths(e.target)) paths.emplace_back(std::move(p));
        if (paths.empty()) {
            toast("That file was moved or deleted.");
            return;
        }
        files::send_files(m_context->host, *target, std::move(paths), false, "timeline entry sent again");
        if (connected) toast("Sending to %1…", {name});
        return;
    }
    }
}

// Works on the parsed id, so the entry needn't be among the loaded rows. m_rows is left alone
// here; a row disappears when a reload no longer finds its entry.
void TimelineModel::removeEntry(const QString& entry_id) {
    const auto id = timeline::parse_entry_id(entry_id.toStdString());
    auto node = m_context ? m_context->node() : nullptr;
    if (!id || !node) return;
    if (auto removed = rq::remove_timeline_entry(*node, *id); !removed) {
        logging::log(log_target, logging::Level::Warn, "can't remove a Timeline entry",
                     {{"error", removed.error().message()}});
        toast("That entry couldn't be removed. Try again.");
    }
}

// Clears the whole timeline, whatever filters are set.
void TimelineModel::clearAll() {
    auto node = m_context ? m_context->node() : nullptr;
    if (!node) return;
    if (auto cleared = rq::clear_timeline(*node); !cleared) {
        logging::log(log_target, logging::Level::Warn, "can't clear the Timeline",
                     {{"error", cleared.error().message()}});
        toast("The Timeline couldn't be cleared. Try again.");
    }
}

}  // namespace vellumtide::desktop::qt
