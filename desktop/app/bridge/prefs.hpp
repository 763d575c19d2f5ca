#pragma once
// Saving the preferences: a snapshot taken on the GUI thread is written on a short-lived thread of its own, and
// an older snapshot never lands over a newer one in a field both hold. A snapshot names the fields the
// preferences own; the save puts only those into the record the file holds at that moment, so a field another
// part of the program wrote meanwhile (the webcam's, the walkthrough mark of the core host) is kept, and two
// preferences objects saving different fields at once both land, whichever comes first.

#include "base/settings.hpp"

#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace vellumtide::desktop::bridge::prefs {

/// What one save writes: `fields` of `record`.
struct Snapshot {
    settings::Settings record;
    settings::FieldSet fields;
};

/// The saves of one data folder's preferences, made once where the program is put together and shared by every
/// preferences section of that folder. Thread-safe; made with `std::make_shared` (a background save keeps it).
/// Writes through `store`, which it keeps.
class Saver : public std::enable_shared_from_this<Saver> {
public:
    explicit Saver(std::shared_ptr<settings::Store> store);
    Saver(const Saver&) = delete;
    Saver& operator=(const Saver&) = delete;
    Saver(Saver&&) = delete;
    Saver& operator=(Saver&&) = delete;

    [[nodiscard]] const std::filesystem::path& data_dir() const { return m_store->data_dir(); }
    [[nodiscard]] const std::shared_ptr<settings::Store>& store() const { return m_store; }
    /// Takes the next save generation (1 for the first); generations follow the order the snapshots were taken.
    [[nodiscard]] std::uint64_t next_generation();
    /// Writes the fields of `snapshot` into the settings file, each unless a newer generation wrote that field
    /// already; the generation counts as written in those fields either way. WARN "can't save preferences"
    /// {error} when the write fails.
    void save_settings(std::uint64_t generation, const Snapshot& snapshot);
    /// The fields of `fields` that no save of `generation` or newer has written yet: a change of that generation
    /// is still on its way to the file (and to the folder's `settings::Live` records). Any thread.
    [[nodiscard]] settings::FieldSet unwritten(const settings::FieldSet& fields, std::uint64_t generation) const;
    /// Takes a generation and saves a copy of `snapshot` on a thread named "save-preferences"; when no thread can
    /// be started, WARN "can't save preferences in the background" {error} and the save runs here. The generation.
    std::uint64_t save_in_background(Snapshot snapshot);
    /// Blocks until every save started so far has finished (the program's exit, tests).
    void wait_for_saves();

private:
    void finished();

    std::shared_ptr<settings::Store> m_store;
    std::atomic<std::uint64_t> m_generations{0};
    // The save lock: held across the write, so saves land one at a time and the generation test is exact.
    std::mutex m_save_mutex;
    /// The newest generation that wrote each field, under a lock of its own that is never held across a write,
    /// so that asking what is written never waits on the disk. The order is kept per field, not per save: two
    /// sections saving different fields must not drop each other's.
    mutable std::mutex m_written_mutex;
    std::array<std::uint64_t, settings::FieldSet().size()> m_written{};
    // Saves started and not yet finished, for `wait_for_saves`.
    std::mutex m_pending_mutex;
    std::condition_variable m_pending_done;
    std::uint64_t m_pending = 0;
};

/// A folder dialog's URL as a local folder: a local-file URL's path, else the text; trimmed. None for a blank
/// result. Separators stay as they are: this system's paths take "/".
[[nodiscard]] std::optional<QString> folder_from_url(const QString& url);

}  // namespace vellumtide::desktop::bridge::prefs
