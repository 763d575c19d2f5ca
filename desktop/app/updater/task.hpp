#pragma once
// The update task of this system: a root-owned socket that systemd listens on for the installed copy. A
// connection to it starts one run of the installed program's update service as root (one instance per
// connection, the connection handed over, so the service knows who asked and where that user keeps the shared
// updates folder); a timer starts the same service twice a day. The connection carries nothing: the service
// checks the feed again itself, so whoever connects can at most make it look for an update.
//
// The install step writes the units and the removal takes them away; the program only asks whether the socket
// is there and connects to it, with a waiter beside it that starts the program again once the new version is
// in place (or the service's log says the run ended without it).

#include "updater/update_error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::updater {

/// The units the install step writes: a socket with one service instance per connection, that service, and a
/// timer with the service it starts.
inline constexpr std::string_view task_socket_unit = "vellumtide-update.socket";
inline constexpr std::string_view task_instance_unit = "vellumtide-update@.service";
inline constexpr std::string_view task_timer_unit = "vellumtide-update.timer";
inline constexpr std::string_view task_service_unit = "vellumtide-update.service";
inline constexpr std::string_view default_task_socket = "/run/vellumtide-update.sock";

/// The socket the task listens on: VELLUMTIDE_UPDATE_TASK_SOCKET when that is an absolute path, else
/// "/run/vellumtide-update.sock".
[[nodiscard]] std::filesystem::path task_socket();

/// Whether the task is there: its socket exists, is a socket, and belongs to root or to this user.
[[nodiscard]] bool update_task_exists();

/// Starts one run of the update service by connecting to the task's socket. An install error "update task:
/// <reason>" when it could not.
[[nodiscard]] UpdateResult<void> run_update_task();

/// Starts, detached, the waiter: once `program` answers -V with `version` (checked every 2 s from 3 s on), or
/// update.log beside it was written after the waiter began and its last line doesn't mention installing, or
/// ten minutes have passed, and once the process `pid` has ended, it runs `program` with `args`. Its process id;
/// an install error "relauncher: " and the reason when it can't start.
[[nodiscard]] UpdateResult<int> start_update_waiter(int pid, const std::filesystem::path& program,
                                                    std::string_view version, const std::vector<std::string>& args);
/// Ends a waiter this process started whose update will not come (the task did not start), by its id.
void cancel_update_waiter(int waiter);

/// The restart arguments after an update: "--updated", after "--minimized" unless the window is to come forward.
[[nodiscard]] std::vector<std::string> restart_arguments_for(bool activate_after);

/// Why `version` may not be handed to the waiter: only ASCII letters, digits, '-' and '.' pass.
[[nodiscard]] bool usual_version(std::string_view version);

// ---- the units, as the install step writes them ----

/// Where the install step writes the units: VELLUMTIDE_SYSTEMD_UNIT_DIR when that is an absolute path, else
/// "/etc/systemd/system" for root on a system that runs systemd; none otherwise (a copy a user installed for
/// themselves replaces itself and needs no service).
[[nodiscard]] std::optional<std::filesystem::path> task_unit_folder();

/// Why the task could not run a program in `folder`: its service gets a /tmp and /var/tmp of its own, so a
/// copy in either (by its path or where its links lead) is out of its sight. None for any other folder.
[[nodiscard]] std::optional<std::string> hidden_from_task(const std::filesystem::path& folder);

/// The four units' names and texts for the program file `program`; an install error when its path can't be
/// written into a unit (a control character).
[[nodiscard]] UpdateResult<std::vector<std::pair<std::string, std::string>>> task_units(
    const std::filesystem::path& program);

/// Writes the units into `folder` and, when it is the system's own, has systemd load and start the socket and
/// the timer. A disk error says what could not be written; an install error that systemd didn't start them or
/// that `program` lies where the task can't see it (`hidden_from_task`).
[[nodiscard]] UpdateResult<void> register_update_task(const std::filesystem::path& folder,
                                                      const std::filesystem::path& program);
/// Stops and removes the units in `folder` that name `program`. Errors are ignored.
void unregister_update_task(const std::filesystem::path& folder, const std::filesystem::path& program);

}  // namespace vellumtide::desktop::updater
