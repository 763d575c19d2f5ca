#pragma once
// Names of received and sent files: safe names from received ones, names from paths, free paths in a
// folder, the top-level names and titles of a transfer.

#include "vellumtide/core/transfer/messages.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::transfer {

/// A received file or folder name made safe to create on any system this runs on: reserved characters
/// become "_", trailing full stops and spaces go, device names get a "_" in front; never empty ("file").
[[nodiscard]] std::string sanitize_file_name(std::string_view name);
/// The last component of a path or name from any device, cleaned so that it passes the protocol's file
/// name check (sending a name the peer refuses would refuse the whole offer); never empty.
[[nodiscard]] std::string file_name_from_path(std::string_view path);
/// `folder / name` when nothing is there, else the first free "stem (n).ext" for n = 2, 3, ...
/// The name may be taken again before it is used: movers must not replace (see `move_file`).
[[nodiscard]] std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name);

/// The names shown for a transfer: each loose file's name, and the first folder segment of foldered files
/// unless it equals the one given for the file just before.
[[nodiscard]] std::vector<std::string> top_level_names(std::span<const OfferFile> files);
/// "File", "3 files", "Folder · 2 files", "Voice recording · 1 marker", ...
[[nodiscard]] std::string job_title(std::span<const OfferFile> files, bool recording, std::size_t markers);
/// "Files", the one name, or the first name + " (+n more)".
[[nodiscard]] std::string files_title(std::span<const std::string> names);
/// Whether a single received document is opened on arrival: its extension (after trailing full stops and
/// spaces are removed) is one of the common document, image, audio and video kinds. Kept here until the
/// handoff module, which owns the rule, exists.
[[nodiscard]] bool is_openable_document(std::string_view name);
/// The picked path a sent file came from: one parent step per folder segment.
[[nodiscard]] std::string source_root(const std::filesystem::path& path, std::string_view folder);

}  // namespace vellumtide::core::transfer
