#include "vellumtide/windows/shell.hpp"

#include <charconv>
#include <mutex>

namespace vellumtide::platform::windows {
namespace {

std::mutex app_id_mutex;
std::optional<std::string> app_id_slot;

}  // namespace

std::string jump_list_key(std::string_view app_id) {
    return "Software\\Vellumtide\\Shell\\JumpList\\" + std::string(app_id);
}

std::expected<void, RegistryError> commit_jump_list(const Registry& registry, std::string_view app_id,
                                                    std::span<const ShellLink> tasks) {
    std::vector<RegistrySubkey> subkeys;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& t = tasks[i];
        subkeys.push_back(RegistrySubkey{std::to_string(i),
                                         {{"Path", t.target.string()},
                                          {"Arguments", t.arguments},
                                          {"Description", t.description},
                                          {"Title", t.title},
                                          {"IconLocation", t.icon.string() + "," + std::to_string(t.icon_index)}}});
    }
    return registry.replace_tree(Hive::CurrentUser, jump_list_key(app_id), subkeys);
}

std::expected<std::vector<ShellLink>, RegistryError> read_jump_list(const Registry& registry,
                                                                  std::string_view app_id) {
    const std::string key = jump_list_key(app_id);
    std::vector<ShellLink> tasks;
    for (std::size_t i = 0;; ++i) {
        const std::string task = key + "\\" + std::to_string(i);
        if (!registry.key_exists(Hive::CurrentUser, task)) break;
        ShellLink link;
        std::string icon;
        const std::pair<std::string_view, std::string*> fields[] = {
            {"Arguments", &link.arguments}, {"Description", &link.description}, {"Title", &link.title},
            {"IconLocation", &icon}};
        auto path = registry.get_string(Hive::CurrentUser, task, "Path");
        if (!path) return std::unexpected(std::move(path.error()));
        link.target = *path;
        for (const auto& [name, out] : fields) {
            auto value = registry.get_string(Hive::CurrentUser, task, name);
            if (!value) return std::unexpected(std::move(value.error()));
            *out = std::move(*value);
        }
        const auto comma = icon.rfind(',');
        link.icon = icon.substr(0, comma);
        if (comma != std::string::npos) std::from_chars(icon.data() + comma + 1, icon.data() + icon.size(), link.icon_index);
        tasks.push_back(std::move(link));
    }
    return tasks;
}

std::expected<void, RegistryError> delete_jump_list(const Registry& registry, std::string_view app_id) {
    auto removed = registry.delete_tree(Hive::CurrentUser, jump_list_key(app_id));
    if (!removed && removed.error().kind == RegistryError::Kind::NotFound) return {};
    return removed;
}

void set_process_app_id(std::string app_id) {
    std::lock_guard lock(app_id_mutex);
    app_id_slot = std::move(app_id);
}

std::optional<std::string> process_app_id() {
    std::lock_guard lock(app_id_mutex);
    return app_id_slot;
}

}  // namespace vellumtide::platform::windows
