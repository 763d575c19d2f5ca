#include "bridge/prefs.hpp"

#include "logging.hpp"
#include "threads.hpp"

#include <QUrl>

#include <array>
#include <atomic>
#include <map>
#include <condition_variable>
#include <mutex>

namespace vellumtide::desktop::bridge::prefs {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::prefs";

std::atomic<std::uint64_t> generation_counter{0};

// The save lock: held across the write, so saves land one at a time and the generation test is exact.
std::mutex save_mutex;
/// Per data folder, the newest generation that wrote each field, under a lock of its own that is never held
/// across a write, so that asking what is written never waits on the disk. The order is kept per field, not per save:
/// two objects saving different fields must not drop each other's.
using FieldGenerations = std::array<std::uint64_t, settings::FieldSet().size()>;
std::mutex written_mutex;
std::map<std::filesystem::path, FieldGenerations>& written_fields() {
    static std::map<std::filesystem::path, FieldGenerations> written;
    return written;
}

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
    settings::FieldSet fields;
    {
        std::lock_guard table(written_mutex);
        const auto& written = written_fields()[data_dir];
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (snapshot.fields.test(i) && written[i] <= generation) fields.set(i);
    }
    if (fields.none()) return;  // newer snapshots hold every field of this one
    const auto saved = settings::Writer(data_dir).update(
        [&](settings::Settings& current) { settings::copy_fields(snapshot.record, current, fields); });
    if (!saved) logging::log(log_target, logging::Level::Warn, "can't save preferences", {{"error", saved.error()}});
    // Marked once the record has reached the folder's live records (the writer publishes it before returning).
    std::lock_guard table(written_mutex);
    auto& written = written_fields()[data_dir];
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields.test(i)) written[i] = generation;
}

settings::FieldSet unwritten(const std::filesystem::path& data_dir, const settings::FieldSet& fields,
                             std::uint64_t generation) {
    std::lock_guard lock(written_mutex);
    const auto it = written_fields().find(data_dir);
    settings::FieldSet out;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields.test(i) && (it == written_fields().end() || it->second[i] < generation)) out.set(i);
    return out;
}

std::uint64_t save_in_background(const std::filesystem::path& data_dir, Snapshot snapshot) {
    const std::uint64_t generation = next_generation();
    {
        std::lock_guard lock(pending_mutex);
        ++pending;
    }
    auto started = threads::spawn_named("save-preferences", [generation, data_dir, snapshot] {
        save_settings(generation, data_dir, snapshot);
        finished();
    });
    if (started) return generation;
    logging::log(log_target, logging::Level::Warn, "can't save preferences in the background",
                 {{"error", started.error().message()}});
    save_settings(generation, data_dir, snapshot);
    finished();
    return generation;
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
