// The transfer list's rows, send queue and counts from the application state, and the user's actions on them.

#include "files/transfer_list.hpp"

#include <QGuiApplication>

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "files/send_files.hpp"
#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "photo_backup/photo_backup.hpp"
#include "photos/photo_browser.hpp"
#include "base/threads.hpp"
#include "qt/appsupport.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"

#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/transfer/client.hpp"

#include <QDesktopServices>
#include <QFileInfo>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace vellumtide::desktop::qt {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view log_target = "vellumtide_desktop::transfers";
// How long the list stays without a live transfer before the heap is handed back: the next file of a batch
// often starts within it.
constexpr int heap_return_ms = 2000;

/// Transfers, paired devices (a forgotten phone's transfers go), LocalSend names, the send queue.
constexpr core_host::ChangeMask transfers_mask =
    state::mask_devices | state::mask_transfers | state::mask_localsend | state::mask_send_queue;

// The counts go out as int, so a size above INT_MAX is held at INT_MAX rather than turning
// negative in the cast.
int capped(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

// Paused counts as active, so one paused transfer keeps the heap timer from starting. Done, Failed
// and Cancelled are the states left out.
bool is_active(state::TransferSnapshot::State s) {
    using State = state::TransferSnapshot::State;
    return s == State::Requested || s == State::Waiting || s == State::Running || s == State::Paused;
}

// The cancel tasks report through here, so their failures reach the log alone; a failed retry is
// shown to the user as a toast instead.
void warn(std::string_view what, const std::string& id, const core::RequestError& error) {
    logging::log(log_target, logging::Level::Warn, what, {{"id", id}, {"error", error.message()}});
}

// The client and the id are taken by value because the coroutine may run after the caller has
// returned: its frame then owns both. An error from the first call is logged but doesn't stop the
// second, whose result is dropped because there may be nothing left for it to settle.
boost::asio::awaitable<void> cancel_task(std::shared_ptr<const core::transfer::Client> transfer, std::string id) {
    // A live transfer and its queue row can both carry the id; the second call settles what the first left.
    const auto cancelled = transfer->cancel_queued_send(id);
    if (!cancelled) warn("can't cancel a transfer", id, cancelled.error());
    (void)transfer->cancel_queued_send(id);
    co_return;
}

// Without a device the cancel is not limited to one phone, and the log then carries "all" in place
// of an id.
boost::asio::awaitable<void> cancel_all_task(std::shared_ptr<const core::transfer::Client> transfer,
                                             std::optional<protocol::DeviceId> device) {
    const auto cancelled = transfer->cancel_all_queued(device);
    if (!cancelled) warn("can't cancel the queued sends", device ? device->to_string() : "all", cancelled.error());
    co_return;
}

// `app` is held by reference and so must outlive the task; the client is kept alive by the shared
// pointer.
boost::asio::awaitable<void> retry_task(bridge::app::AppLink& app,
                                        std::shared_ptr<const core::transfer::Client> transfer, std::string id) {
    const auto retried = transfer->retry_queued_send(id);
    if (!retried) app.toast(bridge::request_error_text(retried.error()));
    co_return;
}

// The queue is cleared in the store, and the event is what tells the rest of the program about it.
// It goes out only after the store call succeeded; on an error the task ends with a log line and
// listeners hear nothing.
boost::asio::awaitable<void> clear_queue_task(core_host::CoreHost& host) {
    const auto cleared = host.store().clear_finished_sends(std::nullopt);
    if (!cleared) {
        logging::log(log_target, logging::Level::Warn, "can't clear the finished queued sends",
                     {{"error", cleared.error().message()}});
        co_return;
    }
    host.emit_event(core::node::event::SendQueueChanged{});
}

// The switch has no default so that the compiler can point out a newly added kind that lacks an
// icon. The return after it serves values outside the enumerators.
std::string_view kind_icon(core::store::QueueKind kind) {
    using K = core::store::QueueKind;
    switch (kind) {
    case K::Files: return "file";
    case K::Folder: return "folder";
    case K::Clipboard:
    case K::ClipboardImage: return "clipboard";
    case K::Link: return "link";
    case K::HandoffDocument:
    case K::Recording: return "file";
    case K::TaskNotify: return "task";
    case K::CameraRequest: return "camera";
    }
    return "file";
}

// True for an empty string as well, since all_of holds on an empty range. Only ASCII blanks count
// (the space and bytes 9 to 13), so a name made of other Unicode spaces is taken as text.
bool blank(const std::string& s) {
    return std::ranges::all_of(s, [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

// Without a context the list works as a plain row model: it listens to nothing, and its actions on
// the core return early.
TransferList::TransferList(QObject* parent) : RowList(parent) {
    // Single shot gives one trim per lull; starting the timer again while it runs begins the wait
    // anew.
    m_heap_return.setSingleShot(true);
    m_heap_return.setInterval(heap_return_ms);
    // With `this` as the receiver, the connection ends together with the list, so the timeout
    // can't reach a destroyed object.
    connect(&m_heap_return, &QTimer::timeout, this, [] {
        // Off the GUI thread: the heap's trim walks every arena.
        auto trim = [] {
            appsupport::return_free_heap();
            logging::log(log_target, logging::Level::Info, "free heap handed back after transfers");
        };
        // If no thread can be started, the trim runs right here on the timer's thread: a short
        // stall is preferred to skipping it.
        if (!threads::spawn_named("heap-trim", trim)) trim();
    });
}

TransferList::TransferList(DesktopContext context, QObject* parent) : TransferList(parent) {
    // The context has to be in place before the listener is registered, because `refresh` returns
    // at once when it finds none. The delegated constructor has set up the heap timer by then.
    m_context.emplace(std::move(context));
    (void)bridge::listen(m_context->state(), transfers_mask, QtThreadHandle(this), &refresh);
}

// An engine that carries no context still gets a list, one that stays empty, so QML bindings to it
// keep working.
TransferList* TransferList::create(QQmlEngine*, QJSEngine* js) {
    if (const auto context = part_of<const DesktopContext>(js, context_part)) return new TransferList(*context);
    return new TransferList(nullptr);
}

// Rebuilds everything from the application state on each change: copies under the lock, drops rows
// that other pages own, publishes rows and counts, then builds the queue's rows. No difference is
// handed in; `sync_rows` and the setters work out what changed.
void TransferList::refresh(TransferList& list) {
    if (!list.m_context) return;
    auto* host = &list.m_context->host;
    std::vector<Row> rows;
    std::vector<core::store::QueuedSendInfo> queue;
    std::map<protocol::DeviceId, std::string> names;
    {
        // The lock covers only the copying. Publishing emits signals, and a handler that ends up
        // in `clearFinished` takes this same mutex, so the lock must be gone before `publish`
        // runs.
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        const auto& s = shared.state;
        rows.reserve(s.transfers.size());
        for (const auto& t : s.transfers)
            rows.push_back({t, QString::fromStdString(s.device_name(t.transfer.device).value_or(std::string()))});
        // Only peers the state has a name for enter `names`; for the others `queue_rows` falls
        // back to the name stored with the send.
        queue = s.send_queue;
        for (const auto& q : queue)
            if (auto n = s.device_name(q.peer)) names.emplace(q.peer, *n);
    }
    // The photo backup's downloads are its own to show.
    if (auto backup = part_of<photo_backup::PhotoBackup>(qmlEngine(&list), photo_backup::qml_part)) {
        // Filtering comes before `publish`, so hidden transfers are missing from the counts too: a
        // running backup download neither raises the active count nor holds off the heap timer.
        std::erase_if(rows, [&](const Row& r) {
            return backup->already_handled(r.entry.transfer.id, r.entry.transfer.device, r.entry.transfer.incoming);
        });
    }
    // The photos page's copies and viewer fetches are files that move or go: no row points at them.
    if (auto photos = part_of<photos::PhotoBrowser>(qmlEngine(&list), photos::qml_part)) {
        std::erase_if(rows, [&](const Row& r) { return r.entry.transfer.incoming && photos->is_hidden_transfer(r.entry.transfer.id); });
    }
    // Must come before `queue_rows`, which reads `m_rows` to find the live transfer behind each
    // queued send; the other way round it would show the bytes of the previous refresh.
    list.publish(std::move(rows), queue);
    // The names were read under the lock; the text is built from the copies.
    list.setSendQueue(queue_rows(queue, list.m_rows, [&](const protocol::DeviceId& id) -> std::optional<std::string> {
        const auto it = names.find(id);
        return it == names.end() ? std::nullopt : std::optional(it->second);
    }));
}

// Fills the list from given data, with no host and none of the filters in `refresh`. Device names
// stay empty, and of the queue only the counts are set, not its rows.
void TransferList::sync(const std::vector<state::TransferEntry>& transfers,
                        const std::vector<core::store::QueuedSendInfo>& queue) {
    std::vector<Row> rows;
    rows.reserve(transfers.size());
    for (const auto& t : transfers) rows.push_back({t, {}});
    publish(std::move(rows), queue);
}

// The common end of `refresh` and `sync`: merges the rows into the model, then derives the count
// properties from the result.
void TransferList::publish(std::vector<Row> rows, const std::vector<core::store::QueuedSendInfo>& queue) {
    // Rows are matched by transfer id, so ids must be unique within the list. `rows` is moved from
    // here; the counts below read `m_rows`.
    sync_rows(m_rows, std::move(rows), [](const Row& r) { return r.entry.transfer.id; });
    const int active = capped(static_cast<std::size_t>(
        std::ranges::count_if(m_rows, [](const Row& r) { return is_active(r.entry.transfer.state); })));
    using SendState = core::store::SendStatus::State;
    // Sends under way count as waiting too. A queue with one Waiting, one Sending and one Expired
    // send gives a waiting count of 2, a queue count of 3 and the failed flag set.
    const int waiting = capped(static_cast<std::size_t>(std::ranges::count_if(queue, [](const auto& send) {
        return send.status.state == SendState::Waiting || send.status.state == SendState::Sending;
    })));
    const bool failed = std::ranges::any_of(queue, [](const auto& send) {
        return send.status.state == SendState::Failed || send.status.state == SendState::Expired;
    });
    setCount(capped(m_rows.size()));
    // `m_active` still holds the previous count here, so this has to stay ahead of `setActive`.
    // Going from 2 to 0 starts the timer, staying at 0 leaves it alone, and a transfer that turns
    // active within the 2000 ms stops it.
    if (active > 0) m_heap_return.stop();
    else if (m_active > 0) m_heap_return.start();
    setActive(active);
    setWaitingCount(waiting);
    setQueueCount(capped(queue.size()));
    setHasFailedOrExpiredQueue(failed);
}

// Builds one map per queued send, in queue order. The phone's name is the first that isn't blank:
// the one `name_of` gives, then the one stored with the send, then a general wording.
QVariantList TransferList::queue_rows(const std::vector<core::store::QueuedSendInfo>& queue, const std::vector<Row>& rows,
                                      const std::function<std::optional<std::string>(const protocol::DeviceId&)>& name_of) {
    using SendState = core::store::SendStatus::State;
    QVariantList list;
    list.reserve(static_cast<qsizetype>(queue.size()));
    for (const auto& q : queue) {
        std::string name;
        if (auto n = name_of(q.peer); n && !blank(*n))
            name = *n;
        else if (!blank(q.peer_name))
            name = q.peer_name;
        else
            name = QObject::tr("your phone").toStdString();
        // Only ended sends show their message as a reason; for the others the field stays empty.
        const bool ended = q.status.state == SendState::Failed || q.status.state == SendState::Expired;
        std::string_view status = "waiting";
        if (q.status.state == SendState::Sending) status = "sending";
        if (q.status.state == SendState::Failed) status = "failed";
        if (q.status.state == SendState::Expired) status = "expired";
        // A queued send and the transfer carrying it share one id, which is how the two are
        // joined. A send whose transfer was filtered out or hasn't begun has no match and counts
        // as not live.
        const auto row = std::ranges::find_if(rows, [&](const Row& r) { return r.entry.transfer.id == q.id; });
        const bool live = row != rows.end();
        // The store hears of a send's progress at most once a second and the row goes on from there; a live
        // transfer has the bytes that reached the phone up to now.
        std::uint64_t done = q.bytes_done;
        std::uint64_t total = q.bytes_total;
        // The live numbers are used only when their total is known and they aren't behind the
        // stored ones, so the bar doesn't jump back as a transfer starts. With 400 of 1000 stored,
        // a live 0 of 1000 is passed over and 0.4 stays; a live 650 of 1000 gives 0.65. Both
        // values change together so that the ratio comes from one source.
        if (live && row->entry.transfer.bytes_total > 0 && row->entry.transfer.bytes_done >= done) {
            done = row->entry.transfer.bytes_done;
            total = row->entry.transfer.bytes_total;
        }
        // An unknown or zero total shows as 0 instead of dividing by zero, and a count past the
        // total is held at 1.
        const double progress =
            total == 0 ? 0.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
        // Names and titles may come from the phone: bytes that are not UTF-8 become replacement characters.
        const auto str = [](std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); };
        // QML reads these values by key, so a key renamed here becomes undefined there without an
        // error at build time.
        list.append(QVariantMap{{QStringLiteral("id"), str(q.id)},
                                {QStringLiteral("deviceId"), str(q.peer.to_string())},
                                {QStringLiteral("deviceName"), str(name)},
                                {QStringLiteral("kind"), str(core::store::to_string(q.kind))},
                                {QStringLiteral("icon"), str(kind_icon(q.kind))},
                                {QStringLiteral("title"), str(q.title)},
                                {QStringLiteral("subtitle"), str(q.detail)},
                                {QStringLiteral("status"), str(status)},
                                {QStringLiteral("reason"), ended ? str(q.status.message) : QString()},
                                {QStringLiteral("totalBytes"), QVariant::fromValue(static_cast<qulonglong>(q.bytes_total))},
                                {QStringLiteral("doneBytes"), QVariant::fromValue(static_cast<qulonglong>(done))},
                                {QStringLiteral("progress"), progress},
                                {QStringLiteral("filesTotal"), q.files_total},
                                {QStringLiteral("filesDone"), q.files_done},
                                {QStringLiteral("createdAt"), static_cast<qint64>(q.created_at)},
                                {QStringLiteral("expiresAt"), static_cast<qint64>(q.expires_at)},
                                {QStringLiteral("attempts"), q.attempts},
                                {QStringLiteral("live"), live}});
    }
    return list;
}

// An equal value returns before the signal, so a refresh that changes nothing wakes no binding;
// for the send queue this compares the whole list. The member is set before the signal, so
// handlers read the new value.
#define VELLUMTIDE_SETTER(name, member, type, signal) \
    void TransferList::name(type value) {             \
        if (value == member) return;                  \
        member = value;                               \
        Q_EMIT signal();                              \
    }
VELLUMTIDE_SETTER(setCount, m_count, int, countChanged)
VELLUMTIDE_SETTER(setActive, m_active, int, activeChanged)
VELLUMTIDE_SETTER(setSendQueue, m_send_queue, const QVariantList&, sendQueueChanged)
VELLUMTIDE_SETTER(setWaitingCount, m_waiting, int, waitingCountChanged)
VELLUMTIDE_SETTER(setQueueCount, m_queue, int, queueCountChanged)
VELLUMTIDE_SETTER(setHasFailedOrExpiredQueue, m_failed_or_expired, bool, hasFailedOrExpiredQueueChanged)
#undef VELLUMTIDE_SETTER

QVariant TransferList::value(const Row& row, int role) const {
    const auto& t = row.entry.transfer;
    const bool done = t.state == state::TransferSnapshot::State::Done;
    const bool failed = t.state == state::TransferSnapshot::State::Failed;
    switch (role) {
    case TransferIdRole: return QString::fromStdString(t.id);
    case DeviceIdRole: return QString::fromStdString(t.device.to_string());
    case DeviceNameRole: return row.device_name;
    case IncomingRole: return t.incoming;
    case RecordingRole: return t.recording;
    case TitleRole: return title_of(t.names);
    // The names can be fewer than the files, as for a folder: 1 name with 12 files gives 12.
    case FileCountRole: return capped(std::max<std::size_t>(t.names.size(), t.files_total));
    // Byte counts go out as double because an int would overflow beyond 2 GiB; a double is exact
    // up to 2^53.
    case TotalRole: return static_cast<double>(t.bytes_total);
    case DoneRole: return static_cast<double>(t.bytes_done);
    // A transfer with no bytes shows a full bar, unlike a queued send in `queue_rows`, which shows
    // an empty one.
    case ProgressRole:
        return t.bytes_total == 0 ? 1.0 : static_cast<double>(t.bytes_done) / static_cast<double>(t.bytes_total);
    case RateRole: return row.entry.rate;
    case StatusRole: return status_text(t.state);
    case ReasonRole: return failed ? QString::fromStdString(t.reason) : QString();
    // The path is handed out only once the transfer is done, so QML never sees one for a file
    // still being written.
    case SavedPathRole: return done ? QString::fromStdString(t.saved_path) : QString();
    default: return {};
    }
}

QHash<int, QByteArray> TransferList::roleNames() const {
    // A name's position is its role number: "title" at index 5 becomes Qt::UserRole + 5. The order
    // must follow the role enumerators, and a new role goes into both places at the same position.
    static const char* const names[] = {"transferId", "deviceId", "deviceName", "incoming", "recording",
                                        "title",      "fileCount", "total",     "done",     "progress",
                                        "rate",       "status",    "reason",    "savedPath"};
    QHash<int, QByteArray> roles;
    for (int i = 0; i < static_cast<int>(std::size(names)); ++i) roles.insert(Qt::UserRole + i, names[i]);
    return roles;
}

// Takes file URLs and plain absolute paths such as "/tmp/a.txt". Everything else, like a web
// address or the relative "a.txt", is dropped silently, so the result can be shorter than the
// input or empty.
std::vector<fs::path> TransferList::local_paths(const QStringList& urls) {
    std::vector<fs::path> paths;
    for (const QString& text : urls) {
        const QUrl url(text);
        QString local;
        if (url.isLocalFile())
            local = url.toLocalFile();
        else if (url.scheme().isEmpty() && QFileInfo(text).isAbsolute())
            local = text;
        if (local.isEmpty()) continue;
        paths.emplace_back(local.toStdString());
    }
    return paths;
}

// The one way out for all three send methods. A device text that isn't a valid id ends here
// without a message.
void TransferList::send_as(const QString& device, const QStringList& urls, bool handoff) {
    const auto id = protocol::DeviceId::from_str(device.toStdString());
    if (!id || !m_context) return;
    // An empty list goes on too: the send says there is nothing to send.
    files::send_files(m_context->host, *id, local_paths(urls), handoff, "files sent from the home page");
}

void TransferList::send(const QString& device, const QStringList& urls) { send_as(device, urls, false); }
void TransferList::sendHandoff(const QString& device, const QStringList& urls) { send_as(device, urls, true); }

// The result is the number of URLs dropped, counted before `local_paths` sorts out those that
// aren't local files.
int TransferList::sendDropped(const QString& device, const QList<QUrl>& urls) {
    QStringList texts;
    texts.reserve(urls.size());
    for (const QUrl& url : urls) texts.append(url.toString());
    // One document dropped with Shift held opens on the phone as it arrives; Shift with several is a plain send.
    const bool handoff = texts.size() == 1 && QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    send_as(device, texts, handoff);
    return static_cast<int>(texts.size());
}

void TransferList::accept(const QString& id) {
    auto transfer = m_context ? m_context->client<core::transfer::Client>() : nullptr;
    if (!transfer || id.isEmpty()) return;
    // Answering never waits: the offer's waiting party takes it on its own task.
    transfer->accept_offer(id.toStdString());
}

// The id is converted to a std::string here so that the task owns its copy.
void TransferList::cancel(const QString& id) {
    auto transfer = m_context ? m_context->client<core::transfer::Client>() : nullptr;
    if (!transfer || id.isEmpty()) return;
    m_context->spawn(cancel_task(std::move(transfer), id.toStdString()));
}

void TransferList::cancelQueueItem(const QString& id) {
    // Ids of the queue come through QML texts: blanks around one are no part of it.
    const QString trimmed = id.trimmed();
    if (!trimmed.isEmpty()) cancel(trimmed);
}

void TransferList::cancelAllQueued(const QString& device) {
    auto transfer = m_context ? m_context->client<core::transfer::Client>() : nullptr;
    if (!transfer) return;
    // Text that doesn't parse as an id becomes nullopt, which means no particular phone; a caller
    // that wants one phone's sends cancelled must pass its valid id.
    const auto id = protocol::DeviceId::from_str(device.toStdString());
    m_context->spawn(
        cancel_all_task(std::move(transfer), id ? std::optional(*id) : std::nullopt));
}

void TransferList::retryQueueItem(const QString& id) {
    const QString trimmed = id.trimmed();
    auto transfer = m_context ? m_context->client<core::transfer::Client>() : nullptr;
    if (!transfer || trimmed.isEmpty()) return;
    m_context->spawn(retry_task(m_context->app(), std::move(transfer), trimmed.toStdString()));
}

void TransferList::clearFinishedQueue() {
    // The client isn't used any further: its presence is only the condition for going on, and the
    // task works on the host's store.
    auto transfer = m_context ? m_context->client<core::transfer::Client>() : nullptr;
    if (!transfer) return;
    m_context->spawn(clear_queue_task(m_context->host));
}

void TransferList::pause(const QString& id) {
    auto transfer = m_context ? m_context->client<core::transfer::Client>() : nullptr;
    if (!transfer || id.isEmpty()) return;
    transfer->pause_transfer(id.toStdString());
}

void TransferList::resume(const QString& id) {
    auto transfer = m_context ? m_context->client<core::transfer::Client>() : nullptr;
    if (!transfer || id.isEmpty()) return;
    transfer->resume_transfer(id.toStdString());
}

// The pointer leads into `m_rows` and holds only until the rows next change, so callers use it at
// once and don't keep it.
const TransferList::Row* TransferList::find(const QString& id) const {
    const auto it = std::ranges::find(m_rows, id.toStdString(), [](const Row& r) { return r.entry.transfer.id; });
    return it == m_rows.end() ? nullptr : &*it;
}

void TransferList::open(const QString& id) {
    // Only what this program saved for a finished incoming transfer is opened, never a path from elsewhere.
    const Row* row = find(id);
    if (row == nullptr || !row->entry.transfer.incoming || row->entry.transfer.saved_path.empty() ||
        row->entry.transfer.state != state::TransferSnapshot::State::Done)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(row->entry.transfer.saved_path)));
}

// Has the same conditions as `open`, but opens the folder holding the file: "/data/in/a.pdf" opens
// "/data/in".
void TransferList::showInFolder(const QString& id) {
    const Row* row = find(id);
    if (row == nullptr || !row->entry.transfer.incoming || row->entry.transfer.saved_path.empty() ||
        row->entry.transfer.state != state::TransferSnapshot::State::Done)
        return;
    const QFileInfo saved(QString::fromStdString(row->entry.transfer.saved_path));
    QDesktopServices::openUrl(QUrl::fromLocalFile(saved.absolutePath()));
}

void TransferList::clearFinished() {
    if (!m_context) return;
    // The rows aren't touched here. Transfers are removed from the shared state, and the
    // notification brings the list up to date through `refresh`.
    auto* host = &m_context->host;
    core_host::ChangeMask mask = 0;
    {
        auto& shared = host->shared();
        std::lock_guard lock(shared.state_mutex);
        // The ids are gathered first because `remove_transfer` changes the very list the loop
        // walks, which would invalidate its iterator.
        std::vector<std::string> finished;
        for (const auto& t : shared.state.transfers)
            if (state::is_finished(t.transfer.state)) finished.push_back(t.transfer.id);
        for (const auto& id : finished) mask |= shared.state.remove_transfer(id);
    }
    // Notified after the lock's block has ended, since `refresh` takes the same mutex. A mask of 0
    // means nothing was removed, and no listener is woken.
    if (mask != 0) host->notify(mask);
}

// The names "a", "b" and "c" become "a and 2 more"; a single name stands alone, and no names give
// an empty title.
QString TransferList::title_of(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    const QString first = QString::fromStdString(names.front());
    if (names.size() == 1) return first;
    return first + QStringLiteral(" and ") + QString::number(names.size() - 1) + QStringLiteral(" more");
}

// These words are fixed values for QML to compare and so aren't translated; changing one means
// changing the QML that tests for it.
QString TransferList::status_text(state::TransferSnapshot::State state) {
    using State = state::TransferSnapshot::State;
    switch (state) {
    case State::Requested: return QStringLiteral("requested");
    case State::Waiting: return QStringLiteral("waiting");
    case State::Running: return QStringLiteral("running");
    case State::Paused: return QStringLiteral("paused");
    case State::Done: return QStringLiteral("done");
    case State::Failed: return QStringLiteral("failed");
    case State::Cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

}  // namespace vellumtide::desktop::qt
