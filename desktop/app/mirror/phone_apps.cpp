/*
 * Sorts a phone's apps for display and keeps them on disk between visits. Storing saves the icons
 * and writes a JSON list of package and label; reading checks that list strictly and looks the
 * icons up again by package name, so the file never holds icon paths. Neither direction sorts, so
 * the saved order is the order the caller passed in.
 */
#include "mirror/phone_apps.hpp"

#include "base/logging.hpp"
#include "notifications/notification_images.hpp"
#include "base/strict_json.hpp"

#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vellumtide::desktop::mirror {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::mirror";
/// A saved list larger than this is not one this program wrote (500 apps of 100 characters fit many times).
constexpr std::uintmax_t max_saved_list_bytes = 1 << 20;

}  // namespace

std::filesystem::path apps_cache_path(const std::filesystem::path& data_dir, const protocol::DeviceId& phone) {
    return data_dir / "cache" / "apps" / (phone.to_string() + ".json");
}

// Lower-cases each label once and sorts small key and index pairs instead of the apps. Labels
// "Zoo", "app", "App" give the indexes 1, 2, 0, so the result is "app", "App", "Zoo".
void sort_apps(std::vector<core::mirror::PhoneApp>& apps) {
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(apps.size());
    for (std::size_t i = 0; i < apps.size(); ++i)
        keys.emplace_back(QString::fromStdString(apps[i].label).toLower(), i);
    std::ranges::stable_sort(keys, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<core::mirror::PhoneApp> sorted;
    sorted.reserve(apps.size());
    // Each index occurs once, so no app is moved from twice.
    for (const auto& [key, index] : keys) sorted.push_back(std::move(apps[index]));
    apps = std::move(sorted);
}

std::vector<AppEntry> store_phone_apps(const std::filesystem::path& data_dir, const protocol::DeviceId& phone,
                                       const std::vector<core::mirror::PhoneApp>& apps) {
    std::vector<AppEntry> out;
    out.reserve(apps.size());
    for (const auto& app : apps) {
        AppEntry entry{app.pkg, app.label, std::nullopt};
        if (app.icon) {
            // An icon that could not be saved leaves the entry without one; the app itself stays
            // in the list.
            if (auto saved = notification_images::save_icon(data_dir, app.pkg, *app.icon)) entry.icon = *saved;
        }
        out.push_back(std::move(entry));
    }
    // Each object by hand: the plain JSON object orders its members by name, which would put "label" first.
    std::string text = "[";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) text += ',';
        // With the replace handler, a label that is not valid UTF-8 gets replacement characters;
        // the default handler would throw.
        text += "{\"pkg\":" + nlohmann::json(out[i].pkg).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                ",\"label\":" +
                nlohmann::json(out[i].label).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
    }
    text += ']';

    const auto target = apps_cache_path(data_dir, phone);
    const std::error_code ec = platform::files::make_private_folder(target.parent_path());
    // A code without an error can still have a message text, so `error` is only meaningful once
    // the save below has cleared or replaced it.
    std::string error = ec.message();
    if (!ec) {
        auto saved = platform::files::save_atomically(target, text);
        if (saved) error.clear();
        else error = platform::files::describe(saved.error());
    }
    if (!error.empty()) {
        logging::log(log_target, logging::Level::Warn, "can't save a phone's apps", {{"error", error}});
    }
    return out;
}

std::optional<std::vector<AppEntry>> read_saved_apps(const std::filesystem::path& data_dir,
                                                     const protocol::DeviceId& phone) {
    const auto path = apps_cache_path(data_dir, phone);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Checked before reading, so an oversized file is never loaded into memory. A file of exactly
    // 1048576 bytes still passes.
    if (ec || size > max_saved_list_bytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = strict_json::parse_unique(text.str());
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<AppEntry> out;
    for (const auto& item : *parsed) {
        if (!item.is_object()) return std::nullopt;
        const auto pkg = item.find("pkg");
        const auto label = item.find("label");
        // A wrong shape rejects the whole list, whereas a bad package name below costs just its
        // own entry.
        if (pkg == item.end() || label == item.end() || !pkg->is_string() || !label->is_string()) return std::nullopt;
        auto name = pkg->get<std::string>();
        if (!protocol::messages::is_valid_package_name(name)) continue;
        // Comes after the name check, so skipped entries don't use up the limit.
        if (out.size() >= core::mirror::max_apps) break;
        auto icon = notification_images::lookup_icon(data_dir, name);
        out.push_back(AppEntry{std::move(name), label->get<std::string>(), std::move(icon)});
    }
    return out;
}

}  // namespace vellumtide::desktop::mirror
