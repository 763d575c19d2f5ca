#pragma once
// Installing a verified update on this system: the installer is a gzip tarball of the program's folder. It is
// checked again, its members listed and refused unless they are plain files and folders inside it, unpacked
// into a new folder beside the installed copy and swapped in by renames; the previous copy stays beside it as
// "<folder>.previous" until the new program has started. A small waiter starts the new program once this one
// has ended.

#include "updater/update_error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::updater {

/// The program file inside an installer and an installed copy.
inline constexpr std::string_view program_file_name = "vellumtide-desktop";

/// The folder a previous copy waits in after a swap.
[[nodiscard]] std::filesystem::path previous_copy_of(const std::filesystem::path& install_dir);

/// Checks `tarball` against `sha256` once more, then replaces `install_dir` with its content. The error says
/// which step failed: a checksum error "checksum mismatch", an install error "the update holds ..." or "can't
/// unpack ...", a disk error "can't ..."; the installed copy is then as it was.
[[nodiscard]] UpdateResult<void> install_tarball(const std::filesystem::path& tarball, std::string_view sha256,
                                                 const std::filesystem::path& install_dir);

/// Starts, detached, a waiter that runs `program` with `args` once the process `pid` has ended; an install
/// error "relauncher: " and the reason when it can't.
[[nodiscard]] UpdateResult<void> restart_after_exit(int pid, const std::filesystem::path& program,
                                                    const std::vector<std::string>& args);

/// Deletes what a swap left: the previous copy beside `install_dir`. Errors are ignored.
void remove_previous_copy(const std::filesystem::path& install_dir);

}  // namespace vellumtide::desktop::updater
