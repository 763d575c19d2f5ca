/*
 * Runs the folder sync passes on a thread of their own and lets them reach the phones through the
 * core runtime. Folder changes, phone events and "Sync now" only record under the mutex when a
 * pass is wanted; the thread's loop wakes for the earliest of these or for the periodic tick, and
 * hands the current rules to the engine. The engine calls back for a phone, whose calls start a
 * coroutine on the runtime and block the sync thread until it answers, times out or is cancelled.
 * Stopping therefore has to cancel those waits before it can join the thread.
 */
#include "folder_sync/folder_sync.hpp"

#include "core_host/core_host.hpp"
#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "core_host/request_clients.hpp"

#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/storage/client.hpp"
#include "vellumtide/runtime/first_of.hpp"
#include "vellumtide/runtime/runtime.hpp"

#include <variant>

namespace vellumtide::desktop::folder_sync {

namespace fs = std::filesystem;
namespace event = core::node::event;
using namespace std::chrono_literals;
using platform::runtime::CancellationToken;

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::folder_sync";
/// A phone that answers nothing for this long fails the step.
constexpr auto answer_limit = 30s;
// Bounds a whole upload, which is a single wait. A download waits anew for each chunk, so
// answer_limit limits its silences and not its total time.
constexpr auto upload_limit = 30min;

/// Runs `task` on the core runtime and waits for it here, bounded by `limit` and by the feature's quitting.
template <typename T>
std::expected<T, RequestError> wait_for(core_host::CoreHost& host, const CancellationToken& cancel,
                                        std::chrono::steady_clock::duration limit,
                                        boost::asio::awaitable<std::expected<T, RequestError>> task) {
    // An awaitable does not run until it is awaited, so once quitting has begun the request is
    // dropped here without being sent.
    if (cancel.is_cancelled()) return std::unexpected(RequestError::offline());
    // A race with a single entrant: first_of is used for its time limit and its token.
    std::vector<boost::asio::awaitable<std::expected<T, RequestError>>> tasks;
    tasks.push_back(std::move(task));
    platform::runtime::FirstOfOptions options;
    options.time_limit = limit;
    options.token = cancel;
    auto raced = host.runtime().block_on(platform::runtime::first_of(std::move(tasks), std::move(options)));
    // Two results are nested here: `raced` fails when the wait itself ended early, while
    // raced->value is the task's own answer, which can still be an error. An early end other than
    // the time limit, cancelling included, counts as offline.
    if (!raced) {
        if (raced.error().kind() == platform::runtime::RuntimeError::Kind::TimedOut)
            return std::unexpected(RequestError::timed_out());
        return std::unexpected(RequestError::offline());
    }
    return std::move(raced->value);
}

// Takes references, so the stream and the buffer must outlive the wait; wait_for blocks its
// caller, which holds both. A count of 0 is passed on for NodeBytes::read to judge.
boost::asio::awaitable<std::expected<std::size_t, RequestError>> read_some(core::session::RecvHalf& recv,
                                                                          std::span<std::uint8_t> buffer) {
    auto got = co_await recv.read_some(buffer);
    if (!got) co_return std::unexpected(RequestError::offline());
    co_return *got;
}

class NodeBytes final : public PhoneBytes {
public:
    NodeBytes(core_host::CoreHost& host, CancellationToken cancel, core::storage::PhoneRead read)
        : m_host(host), m_cancel(std::move(cancel)), m_read(std::move(read)), m_left(m_read.meta.length) {}
    ~NodeBytes() override {
        // A read given up early tells the phone to stop sending.
        if (m_left > 0) m_read.stream.recv->stop(0);
    }
    std::expected<std::size_t, RequestError> read(std::span<std::uint8_t> buffer) override {
        if (m_left == 0) return 0;
        // Never asks past the announced length, so the subtraction below cannot wrap: with 10
        // bytes left and a buffer of 64, only 10 are asked for.
        if (buffer.size() > m_left) buffer = buffer.first(static_cast<std::size_t>(m_left));
        auto got = wait_for(m_host, m_cancel, answer_limit, read_some(*m_read.stream.recv, buffer));
        if (!got) return std::unexpected(got.error());
        // The phone ended the stream before the bytes it announced: the copy fails, it is not a short file.
        if (*got == 0) return std::unexpected(RequestError::offline());
        // Counted only after a successful read. After a failed one m_left stays above 0, and the
        // destructor then stops the stream.
        m_left -= *got;
        return *got;
    }

private:
    core_host::CoreHost& m_host;
    CancellationToken m_cancel;
    core::storage::PhoneRead m_read;
    // Bytes still to come. Must stay declared after m_read: members are initialised in declaration
    // order, and this one takes its start value from m_read.meta.
    std::uint64_t m_left;
};

// Looks up the session anew for each call, so a pass that outlives a reconnect goes on with the
// new session. Without one the call fails as offline at once, with no wait.
class NodePhone final : public SyncPhone {
public:
    NodePhone(core_host::CoreHost& host, CancellationToken cancel, protocol::DeviceId phone)
        : m_host(host), m_cancel(std::move(cancel)), m_phone(phone) {}

    std::expected<std::vector<StorageEntry>, RequestError> list(const std::string& path) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        return wait_for(m_host, m_cancel, answer_limit, live->first->list(live->second, path));
    }
    std::expected<PhoneRead, RequestError> read(const std::string& path, std::uint64_t offset) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        auto started = wait_for(m_host, m_cancel, answer_limit,
                                live->first->read(live->second, path, offset, std::nullopt));
        if (!started) return std::unexpected(started.error());
        // Copied out before the read is moved into NodeBytes, which needs its own meta to count
        // down from.
        const auto meta = started->meta;
        return PhoneRead{meta, std::make_unique<NodeBytes>(m_host, m_cancel, std::move(*started))};
    }
    std::expected<core::storage::StorageWriteDone, RequestError> upload(const std::string& path,
                                                                      platform::files::UniqueFd local) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        // Each upload gets a fresh random id. The descriptor is moved into the request, so trying
        // again takes a newly opened one.
        return wait_for(m_host, m_cancel, upload_limit,
                        live->first->write(live->second, core::storage::random_id(), path, std::move(local)));
    }
    std::expected<void, RequestError> mkdir(const std::string& path) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        return wait_for(m_host, m_cancel, answer_limit, live->first->mkdir(live->second, path));
    }
    std::expected<std::optional<core::storage::StorageReadMeta>, RequestError> stat(const std::string& path) override {
        auto live = live_session();
        if (!live) return std::unexpected(live.error());
        // A read of no bytes is answered with the file's size and time alone.
        auto started = wait_for(m_host, m_cancel, answer_limit,
                                live->first->read(live->second, path, 0, std::uint64_t{0}));
        if (!started) {
            // Only Gone means that there is no such file. Other failures stay errors, so an
            // unreachable phone is not taken for one whose file was deleted.
            if (started.error().kind() == RequestError::Kind::Gone) return std::nullopt;
            return std::unexpected(started.error());
        }
        // No NodeBytes is made here to end the stream, so it is stopped by hand.
        started->stream.recv->stop(0);
        return started->meta;
    }

private:
    std::expected<std::pair<std::shared_ptr<const core::storage::Client>, core::storage::SessionPtr>, RequestError>
    live_session() {
        auto client = client_of<core::storage::Client>(m_host);
        if (!client) return std::unexpected(RequestError::offline());
        auto session = client->live_session(m_phone);
        if (!session) return std::unexpected(RequestError::offline());
        return std::pair{std::move(client), std::move(session)};
    }
    core_host::CoreHost& m_host;
    CancellationToken m_cancel;
    protocol::DeviceId m_phone;
};

}  // namespace

std::string notice_text(const SyncSummary& summary,
                        const std::function<std::string(std::string_view, std::string_view)>& translate) {
    const auto in_language = [&](std::string_view source) {
        return translate ? translate("FolderSync", source) : std::string(source);
    };
    const std::string count[] = {std::to_string(summary.synced)};
    std::string text = i18n::fill_args(in_language(summary_text(summary)), count);
    if (const auto linked = linked_text(summary); !linked.empty()) {
        // The text is empty when there were no links, so linked is at least 1 here and the
        // subtraction cannot wrap: 3 links give the first one's path and "2".
        const std::string which[] = {summary.first_linked, std::to_string(summary.linked - 1)};
        text += " " + i18n::fill_args(in_language(linked), which);
    }
    return text;
}

std::shared_ptr<Feature> Feature::start(const DesktopContext& context) {
    std::shared_ptr<Feature> feature(new Feature(context));
    // Made before the thread starts, because run() hands it the folders. The callback holds a weak
    // pointer: the feature owns the watch, and a shared one would keep both alive for good.
    feature->m_watch = std::make_unique<FolderWatch>(
        [weak = std::weak_ptr<Feature>(feature)](const fs::path& root, const std::set<std::string>& items) {
            if (auto self = weak.lock()) {
                // A pass's own downloads and conflict copies: another pass would only find them in step.
                if (self->m_engine.made_here(root, items)) return;
                logging::log(log_target, logging::Level::Debug, "a synced folder changed", {{"folder", root.string()}});
                self->want_pass(0s);
            }
        });
    // A raw pointer is enough because stop(), which the destructor calls too, joins the thread
    // before the members go.
    feature->m_thread = std::thread([raw = feature.get()] {
        pthread_setname_np(pthread_self(), "folder-sync");
        raw->run();
    });
    context.host.add_stage(feature);
    return feature;
}

Feature::Feature(const DesktopContext& context)
    : m_context(context),
      m_engine([this](const std::string& phone_id) -> std::shared_ptr<SyncPhone> {
          const auto id = protocol::DeviceId::from_str(phone_id);
          if (!id) return nullptr;
          return std::make_shared<NodePhone>(m_context.host, m_cancel, *id);
      },
               [this]() -> core::store::Store* { return m_context.node() ? &m_context.host.store() : nullptr; }) {}

Feature::~Feature() { stop(); }

// Must not be called on the sync thread, for instance from a `done` callback, since it joins that
// thread. Callbacks still waiting are dropped uncalled.
void Feature::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
        m_asked.clear();
    }
    // Ends a wait in progress; without it the join could last as long as an upload may.
    m_cancel.cancel();
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    // Stopped after the join, as the loop sets the watch's folders until it ends.
    if (m_watch) m_watch->stop();
}

std::vector<settings::FolderSyncRule> Feature::rules() const {
    const auto saved = m_context.saved_settings();
    return saved ? saved->folder_sync_rules : std::vector<settings::FolderSyncRule>{};
}

// Keeps the earliest wish: with a pass due in 5 s, asking for 0 s brings it forward, and asking
// for 10 s changes nothing. A stream of changes thus shares one pass and cannot keep postponing
// it.
void Feature::want_pass(Clock::duration after) {
    {
        std::lock_guard lock(m_mutex);
        const auto at = Clock::now() + after;
        if (!m_wanted || at < *m_wanted) m_wanted = at;
    }
    m_wake.notify_all();
}

// `done` runs on the sync thread once the pass is over. Requests made before a pass begins share
// that pass and its summary.
void Feature::sync_now(std::function<void(const SyncSummary&)> done) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_asked.push_back(std::move(done));
        m_wanted = Clock::now();
    }
    m_wake.notify_all();
}

void Feature::watch_rule_folders() {
    std::vector<fs::path> roots;
    for (const auto& rule : rules()) {
        std::error_code ec;
        // The error code keeps an unreadable path from throwing. A folder missing now is left out,
        // and is looked for again before the next pass.
        if (rule.enabled && fs::path(rule.pc_folder).is_absolute() && fs::is_directory(rule.pc_folder, ec))
            roots.emplace_back(rule.pc_folder);
    }
    if (m_watch) m_watch->set_roots(std::move(roots));
}

// A phone that connects gets a pass at once, a change in its storage one after the settle delay,
// and only if an enabled rule names that phone. The pass itself still covers all rules.
void Feature::after_apply(const core::node::NodeEvent& happened) {
    std::optional<protocol::DeviceId> phone;
    if (const auto* link = std::get_if<event::PeerLink>(&happened)) {
        if (std::holds_alternative<core::node::LinkConnected>(link->state)) phone = link->peer;
    } else if (const auto* changed = std::get_if<event::PhoneStorageChanged>(&happened)) {
        phone = changed->peer;
    }
    if (!phone) return;
    const std::string id = phone->to_string();
    const auto all = rules();
    if (std::ranges::any_of(all, [&](const auto& rule) { return rule.enabled && rule.phone_id == id; }))
        want_pass(std::holds_alternative<event::PhoneStorageChanged>(happened) ? Clock::duration(settle) : Clock::duration(0s));
}

void Feature::run() {
    // Due immediately, so the first pass does not wait out a period.
    auto next_periodic = Clock::now();
    while (true) {
        std::vector<std::function<void(const SyncSummary&)>> asked;
        {
            std::unique_lock lock(m_mutex);
            // Looks at everything again after each wake, since a wake may be spurious or may mean
            // that m_wanted moved closer.
            while (!m_stopping) {
                const auto now = Clock::now();
                if (now >= next_periodic || (m_wanted && now >= *m_wanted)) break;
                const auto until = m_wanted ? std::min(*m_wanted, next_periodic) : next_periodic;
                m_wake.wait_until(lock, until);
            }
            if (m_stopping) return;
            if (Clock::now() >= next_periodic) next_periodic += period;
            // Ticks missed while a long pass ran are made up back to back until the schedule is kept again.
            m_wanted.reset();
            // Taken under the lock before the pass begins, so a request or a change arriving
            // during it leads to another pass instead of being lost.
            asked.assign(std::make_move_iterator(m_asked.begin()), std::make_move_iterator(m_asked.end()));
            m_asked.clear();
        }
        watch_rule_folders();
        // Nothing to reach the phones with yet: the tick is skipped, and "Sync now" says nothing.
        if (!m_context.node()) continue;
        // Runs with the mutex free, so want_pass, sync_now and stop do not block behind a long
        // pass.
        const SyncSummary summary = m_engine.sync_all(rules(), m_context.unix_ms(), pc_name());
        // A pass that found nothing to do is routine: every minute for as long as the program runs.
        const bool eventful = summary.synced + summary.denied + summary.failed > 0;
        // Links left out do not count as eventful: a pass that only met links is logged at Debug.
        logging::log(log_target, eventful ? logging::Level::Info : logging::Level::Debug, "folder sync pass",
                     {{"synced", std::to_string(summary.synced)},
                      {"denied", std::to_string(summary.denied)},
                      {"failed", std::to_string(summary.failed)}});
        // Called without the lock, so a callback may ask for another pass.
        for (auto& done : asked) done(summary);
    }
}

}  // namespace vellumtide::desktop::folder_sync
