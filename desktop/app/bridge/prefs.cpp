#include "bridge/prefs.hpp"

#include "logging.hpp"
#include "threads.hpp"

#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vellumtide::desktop::bridge::prefs {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::prefs";

std::atomic<std::uint64_t> generation_counter{0};

// The save lock: held across the write, so saves land one at a time and the generation test is exact.
std::mutex save_mutex;
std::uint64_t last_written = 0;

// Saves started and not yet finished, for `wait_for_saves`.
std::mutex pending_mutex;
std::condition_variable pending_done;
std::uint64_t pending = 0;

void finished() {
    std::lock_guard lock(pending_mutex);
    --pending;
    if (pending == 0) pending_done.notify_all();
}

}  // namespace

std::uint64_t next_generation() { return generation_counter.fetch_add(1) + 1; }

void save_settings(std::uint64_t generation, const std::filesystem::path& data_dir, const Snapshot& snapshot) {
    std::lock_guard lock(save_mutex);
    if (generation < last_written) return;  // a newer snapshot is in the file already
    const auto saved = settings::Writer(data_dir).update(
        [&](settings::Settings& current) { settings::copy_fields(snapshot.record, current, snapshot.fields); });
    if (!saved) logging::log(log_target, logging::Level::Warn, "can't save preferences", {{"error", saved.error()}});
    last_written = generation;
}

void save_in_background(const std::filesystem::path& data_dir, Snapshot snapshot) {
    const std::uint64_t generation = next_generation();
    {
        std::lock_guard lock(pending_mutex);
        ++pending;
    }
    auto started = threads::spawn_named("save-preferences", [generation, data_dir, snapshot] {
        save_settings(generation, data_dir, snapshot);
        finished();
    });
    if (started) return;
    logging::log(log_target, logging::Level::Warn, "can't save preferences in the background",
                 {{"error", started.error().message()}});
    save_settings(generation, data_dir, snapshot);
    finished();
}

void wait_for_saves() {
    std::unique_lock lock(pending_mutex);
    pending_done.wait(lock, [] { return pending == 0; });
}

std::optional<QString> folder_from_url(const QString& url) {
    const QUrl parsed(url);
    QString text = parsed.isLocalFile() && !parsed.toLocalFile().isEmpty() ? parsed.toLocalFile() : url;
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace vellumtide::desktop::bridge::prefs
