#include "win/single_instance.hpp"

#include "base/logging.hpp"
#include "base/os_text.hpp"
#include "base/threads.hpp"

#include "vellumtide/crypto/siphash.hpp"

#include <cstdio>

namespace vellumtide::desktop::win::single_instance {
namespace {

namespace pw = platform::windows;
constexpr std::string_view log_target = "vellumtide_desktop::win::single_instance";

std::expected<std::filesystem::path, pw::NamedObjectError> object_folder(
    const std::optional<std::filesystem::path>& objects) {
    if (objects) return *objects;
    return pw::default_named_object_folder();
}

}  // namespace

std::string folder_hash(const std::filesystem::path& data_dir) {
    std::string text = lower(path_text(data_dir));
    text.push_back(static_cast<char>(0xFF));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::uint64_t hash = platform::crypto::siphash13({}, {bytes, text.size()});
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

ObjectNames object_names(const std::filesystem::path& data_dir) {
    const std::string hash = folder_hash(data_dir);
    return {"Local\\Vellumtide.Desktop." + hash, "Local\\Vellumtide.Desktop.Activate." + hash};
}

InstanceClaim claim(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& objects) {
    const auto names = object_names(data_dir);
    auto folder = object_folder(objects);
    if (!folder) return Failed{folder.error().message};
    auto mutex = pw::NamedMutex::create_owned(*folder, names.mutex);
    if (!mutex) return Failed{mutex.error().message};
    if (!mutex->has_value()) return AlreadyRunning{};
    auto event = pw::NamedEvent::create(*folder, names.event);
    if (!event) {
        // Keep the mutex for the life of the process: later starts then see the program running.
        static std::optional<pw::NamedMutex> kept;
        kept = std::move(**mutex);
        return Failed{event.error().message};
    }
    return Claimed{std::move(**mutex), std::make_shared<const pw::NamedEvent>(std::move(*event))};
}

void signal_running(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& objects) {
    auto folder = object_folder(objects);
    if (!folder) return;
    (void)pw::NamedEvent::set_by_name(*folder, object_names(data_dir).event);
}

void spawn_watcher(std::shared_ptr<const pw::NamedEvent> event, std::filesystem::path data_dir,
                   std::shared_ptr<launch::HandledFiles> handled, launch::Targets targets) {
    auto started = threads::spawn_named("single-instance", [event = std::move(event), data_dir = std::move(data_dir),
                                                            handled = std::move(handled),
                                                            targets = std::move(targets)] {
        while (event->wait()) {
            auto requests = launch::take_requests(data_dir, *handled);
            if (requests.empty()) {
                if (targets.show) targets.show();
                continue;
            }
            for (auto& request : requests) launch::handle_request(std::move(request), targets);
        }
    });
    if (!started)
        logging::log(log_target, logging::Level::Warn, "can't watch for other launches",
                     {{"error", started.error().message()}});
}

}  // namespace vellumtide::desktop::win::single_instance
