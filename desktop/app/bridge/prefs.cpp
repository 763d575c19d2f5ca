/*
 * Writes preference snapshots through the settings store, in the background or at once, and turns
 * a folder dialog's URL into a path. The generation given with each snapshot decides, field by
 * field, whether a late save may still write. A count of unfinished background saves lets a caller
 * block until they are done.
 */
#include "bridge/prefs.hpp"

#include "base/logging.hpp"
#include "base/threads.hpp"

#include <QUrl>

#include <utility>

namespace vellumtide::desktop::bridge::prefs {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::bridge::prefs";

}  // namespace

Saver::Saver(std::shared_ptr<settings::Store> store) : m_store(std::move(store)) {}

// `fetch_add` returns the old value, so the first generation is 1 and 0 is left to mean a field
// not yet written.
std::uint64_t Saver::next_generation() { return m_generations.fetch_add(1) + 1; }

void Saver::save_settings(std::uint64_t generation, const Snapshot& snapshot) {
    std::lock_guard lock(m_save_mutex);
    settings::FieldSet fields;
    {
        std::lock_guard table(m_written_mutex);
        // If generation 2 wrote fields A and B first, generation 1 holding A and C now writes only
        // C.
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (snapshot.fields.test(i) && m_written[i] <= generation) fields.set(i);
    }
    if (fields.none()) return;  // newer snapshots hold every field of this one
    const auto saved = m_store->update(
        [&](settings::Settings& current) { settings::copy_fields(snapshot.record, current, fields); });
    if (!saved) logging::log(log_target, logging::Level::Warn, "can't save preferences", {{"error", saved.error().message}});
    // Marked once the record has reached the folder's live records (the store publishes it before returning).
    std::lock_guard table(m_written_mutex);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields.test(i)) m_written[i] = generation;
}

settings::FieldSet Saver::unwritten(const settings::FieldSet& fields, std::uint64_t generation) const {
    std::lock_guard lock(m_written_mutex);
    settings::FieldSet out;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields.test(i) && m_written[i] < generation) out.set(i);
    return out;
}

void Saver::finished() {
    std::lock_guard lock(m_pending_mutex);
    --m_pending;
    if (m_pending == 0) m_pending_done.notify_all();
}

std::uint64_t Saver::save_in_background(Snapshot snapshot) {
    const std::uint64_t generation = next_generation();
    {
        // Counted before the thread starts, so `finished` can't run ahead of the count.
        std::lock_guard lock(m_pending_mutex);
        ++m_pending;
    }
    // The closure owns the saver and copies the snapshot, so both outlive the caller and the
    // fallback below still has its own.
    auto started = threads::spawn_named("save-preferences", [self = shared_from_this(), generation, snapshot] {
        self->save_settings(generation, snapshot);
        self->finished();
    });
    if (started) return generation;
    logging::log(log_target, logging::Level::Warn, "can't save preferences in the background",
                 {{"error", started.error().message()}});
    save_settings(generation, snapshot);
    finished();
    return generation;
}

void Saver::wait_for_saves() {
    std::unique_lock lock(m_pending_mutex);
    m_pending_done.wait(lock, [this] { return m_pending == 0; });
}

std::optional<QString> folder_from_url(const QString& url) {
    const QUrl parsed(url);
    QString text = parsed.isLocalFile() && !parsed.toLocalFile().isEmpty() ? parsed.toLocalFile() : url;
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace vellumtide::desktop::bridge::prefs
