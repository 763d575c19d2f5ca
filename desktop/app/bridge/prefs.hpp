#pragma once
// Saving the preferences: a snapshot taken on the GUI thread is written on a short-lived thread of its own, and
// an older snapshot never lands over a newer one in a field both hold. A snapshot names the fields the
// preferences own; the save puts only those into the record the file holds at that moment, so a field another
// part of the program wrote meanwhile (the webcam's, the walkthrough mark of the core host) is kept, and two
// preferences objects saving different fields at once both land, whichever comes first.

#include "settings.hpp"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vellumtide::desktop::bridge::prefs {

/// What one save writes: `fields` of `record`.
struct Snapshot {
    settings::Settings record;
    settings::FieldSet fields;
};

/// Takes the next save generation (1 for the first); generations follow the order the snapshots were taken.
[[nodiscard]] std::uint64_t next_generation();
/// Writes the fields of `snapshot` into the settings file of `data_dir`, each unless a newer generation wrote
/// that field already; the generation counts as written in those fields either way. WARN "can't save
/// preferences" {error} when the write fails.
void save_settings(std::uint64_t generation, const std::filesystem::path& data_dir, const Snapshot& snapshot);
/// The fields of `fields` that no save of `generation` or newer has written to `data_dir` yet: a change of that
/// generation is still on its way to the file (and to the folder's `settings::Live` records). Any thread.
[[nodiscard]] settings::FieldSet unwritten(const std::filesystem::path& data_dir, const settings::FieldSet& fields,
                                           std::uint64_t generation);
/// Takes a generation and saves a copy of `snapshot` on a thread named "save-preferences"; when no thread can
/// be started, WARN "can't save preferences in the background" {error} and the save runs here. The generation.
std::uint64_t save_in_background(const std::filesystem::path& data_dir, Snapshot snapshot);
/// Blocks until every save started so far has finished (the program's exit, tests).
void wait_for_saves();

/// A folder dialog's URL as a local folder: a local-file URL's path, else the text; trimmed. None for a blank
/// result. Separators stay as they are: this system's paths take "/".
[[nodiscard]] std::optional<QString> folder_from_url(const QString& url);

}  // namespace vellumtide::desktop::bridge::prefs
