#include "win/jumplist.hpp"

#include "base/logging.hpp"
#include "base/autostart.hpp"
#include "base/os_text.hpp"

namespace vellumtide::desktop::win {

namespace pw = platform::windows;

namespace jumplist {

std::vector<pw::ShellLink> links(const std::filesystem::path& executable, const std::optional<std::string>& data_dir_text) {
    std::vector<pw::ShellLink> out;
    for (const auto& t : tasks) {
        std::string arguments = "--task " + std::string(t.id);
        if (data_dir_text) arguments = "--data-dir \"" + *data_dir_text + "\" " + arguments;
        out.push_back(pw::ShellLink{executable, std::move(arguments), std::string(t.description), std::string(t.title),
                                    executable, 0});
    }
    return out;
}

void update(const pw::Registry& registry, const std::optional<std::string>& data_dir_text) {
    const auto exe = running_executable();
    if (!exe) return;
    if (auto committed = pw::commit_jump_list(registry, app_user_model_id, links(*exe, data_dir_text)); !committed)
        logging::log("vellumtide_desktop::win::jumplist", logging::Level::Debug,
                     "couldn't update the taskbar Jump List", {{"error", committed.error().message}});
}

}  // namespace jumplist

namespace toast {

std::string registration_key() { return "Software\\Classes\\AppUserModelId\\" + std::string(app_user_model_id); }

void set_app_id(const pw::Registry& registry) {
    pw::set_process_app_id(std::string(app_user_model_id));
    const pw::RegistryValue values[] = {{"DisplayName", "Vellumtide"}};
    if (auto recorded = registry.set_values(pw::Hive::CurrentUser, registration_key(), values); !recorded)
        logging::log("vellumtide_desktop::win::toast", logging::Level::Warn, "can't set the app's ID",
                     {{"error", recorded.error().message}});
}

}  // namespace toast

}  // namespace vellumtide::desktop::win
