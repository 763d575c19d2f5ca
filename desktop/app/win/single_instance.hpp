#pragma once
// One running instance per data folder and sign-in: the first start claims a named mutex and creates a named
// activation event; a later start leaves its launch request in the data folder, sets the event and exits;
// the running instance's "single-instance" thread wakes on the event and carries out the waiting requests.

#include "base/launch.hpp"

#include "vellumtide/windows/named_objects.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace vellumtide::desktop::win::single_instance {

struct ObjectNames {
    std::string mutex;
    std::string event;
    bool operator==(const ObjectNames&) const = default;
};

/// 16 lower-case hexadecimal digits of SipHash-1-3 (zero keys) over the UTF-8 of the folder text lower-cased
/// (full Unicode mapping) followed by the byte 0xFF. The text is taken as the program holds it: not made
/// absolute or resolved; invalid sequences count as U+FFFD.
[[nodiscard]] std::string folder_hash(const std::filesystem::path& data_dir);
/// "Local\Vellumtide.Desktop." and "Local\Vellumtide.Desktop.Activate." followed by the folder hash.
[[nodiscard]] ObjectNames object_names(const std::filesystem::path& data_dir);

/// This process holds the instance; the event is shared with the watcher thread.
struct Claimed {
    platform::windows::NamedMutex mutex;
    std::shared_ptr<const platform::windows::NamedEvent> event;
};
struct AlreadyRunning {};
struct Failed {
    std::string error;
};
using InstanceClaim = std::variant<Claimed, AlreadyRunning, Failed>;

/// Claims the data folder's instance in this user's named-object folder (`objects`; none: the default one).
/// When the mutex is claimed but the event cannot be made, the result is Failed and the mutex stays held
/// until the process ends, so later starts still find the program running.
[[nodiscard]] InstanceClaim claim(const std::filesystem::path& data_dir,
                                  const std::optional<std::filesystem::path>& objects = std::nullopt);
/// Sets the running instance's event; failures are silent (the request file waits for the next scan).
void signal_running(const std::filesystem::path& data_dir,
                    const std::optional<std::filesystem::path>& objects = std::nullopt);

/// Starts the detached "single-instance" thread: on every wake it takes the waiting requests and carries each
/// out with `targets`, or asks for the main window (`targets.show`) when there is none. WARN "can't watch for
/// other launches" when the thread cannot start. The thread ends when a wait fails.
void spawn_watcher(std::shared_ptr<const platform::windows::NamedEvent> event, std::filesystem::path data_dir,
                   std::shared_ptr<launch::HandledFiles> handled, launch::Targets targets);

}  // namespace vellumtide::desktop::win::single_instance
