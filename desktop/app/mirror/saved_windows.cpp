/*
 * Turns the saved window places and recent app lists into JSON text and back, and moves that text
 * to and from one file in the data folder. Reading is all or nothing: a size check, a strict parse
 * and a type check of each value come in turn, and a failure at one of them gives empty maps
 * rather than the entries read so far. The functions share no state, so callers own the
 * `SavedWindows` they pass in or get back.
 */
#include "mirror/saved_windows.hpp"

#include "base/strict_json.hpp"

#include "vellumtide/files/atomic_file.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

namespace vellumtide::desktop::mirror {

namespace {

using Json = nlohmann::ordered_json;

/// The integer of `value` when it is one within [low, high].
template <typename T>
std::optional<T> integer_in(const Json& value) {
    // The unsigned test has to come first, as `is_number_integer` holds for unsigned values too.
    // Read as signed, 18446744073709551615 would become -1 and pass as a valid `x`.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // Checked before the cast, which would otherwise wrap: a width of 4294967296 would turn
        // into 0.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(n);
    }
    // Strings, booleans and fractions end here, and so does 3.0, which JSON holds as a float.
    return std::nullopt;
}

std::optional<WindowGeometry> geometry_of(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    // `find` is used because `operator[]` on a const object must not be asked for a missing key.
    const auto member = [&](const char* name) -> const Json* {
        const auto found = value.find(name);
        return found == value.end() ? nullptr : &*found;
    };
    const Json* x = member("x");
    const Json* y = member("y");
    const Json* width = member("width");
    const Json* height = member("height");
    if (!x || !y || !width || !height) return std::nullopt;
    const auto gx = integer_in<std::int32_t>(*x);
    const auto gy = integer_in<std::int32_t>(*y);
    const auto gw = integer_in<std::uint32_t>(*width);
    const auto gh = integer_in<std::uint32_t>(*height);
    if (!gx || !gy || !gw || !gh) return std::nullopt;
    return WindowGeometry{*gx, *gy, *gw, *gh};
}

}  // namespace

std::string write_saved_windows(const SavedWindows& saved) {
    Json geometry = Json::object();
    for (const auto& [key, g] : saved.geometry) {
        Json entry = Json::object();
        entry["x"] = g.x;
        entry["y"] = g.y;
        entry["width"] = g.width;
        entry["height"] = g.height;
        geometry[key] = std::move(entry);
    }
    Json recent = Json::object();
    for (const auto& [phone, list] : saved.recent) recent[phone] = list;
    // `ordered_json` keeps members in the order they are added, so adding "geometry" first puts it
    // first in the file.
    Json root = Json::object();
    root["geometry"] = std::move(geometry);
    root["recent"] = std::move(recent);
    // Text that is not UTF-8 cannot come from a checked package or device id; were it there, it is replaced
    // rather than losing the whole file.
    return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

SavedWindows read_saved_windows(std::string_view text) {
    auto parsed = strict_json::parse(text);
    if (!parsed || !parsed->value.is_object()) return {};
    for (const auto& d : parsed->duplicates) {
        // A member twice at the top, or inside one window's geometry, spoils the file; a window or phone given
        // twice is taken at its later value.
        if (d.object.empty() || d.object.starts_with("/geometry/")) return {};
    }
    SavedWindows out;
    const auto& root = parsed->value;
    // A missing section is no error and leaves its map empty; one of the wrong type discards the
    // whole file.
    if (const auto found = root.find("geometry"); found != root.end()) {
        if (!found->is_object()) return {};
        for (const auto& [key, value] : found->items()) {
            const auto g = geometry_of(value);
            if (!g) return {};
            out.geometry[key] = *g;
        }
    }
    if (const auto found = root.find("recent"); found != root.end()) {
        if (!found->is_object()) return {};
        for (const auto& [phone, value] : found->items()) {
            if (!value.is_array()) return {};
            // The length is not checked here: a list of 20 loads as 20, and the next
            // `remember_recent` on it cuts it to `max_recent_apps`.
            std::vector<std::string> list;
            for (const auto& pkg : value) {
                if (!pkg.is_string()) return {};
                list.push_back(pkg.get<std::string>());
            }
            out.recent[phone] = std::move(list);
        }
    }
    return out;
}

SavedWindows load_saved_windows(const std::filesystem::path& data_dir) {
    // Far more than twelve apps of every phone and their places: not a file this program wrote.
    constexpr std::uintmax_t max_bytes = 4 << 20;
    std::error_code ec;
    // The error code keeps a missing file from throwing, so a first run simply starts with empty
    // maps. The size is tested before anything is read into memory.
    const auto size = std::filesystem::file_size(data_dir / saved_windows_file, ec);
    if (ec || size > max_bytes) return {};
    std::ifstream in(data_dir / saved_windows_file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {};
    return read_saved_windows(text.str());
}

bool save_saved_windows(const std::filesystem::path& data_dir, const SavedWindows& saved) {
    const auto text = write_saved_windows(saved);
    return platform::files::save_atomically(data_dir / saved_windows_file, text).has_value();
}

void remember_recent(std::vector<std::string>& list, const std::string& pkg) {
    // `pkg` must not refer to an element of `list`, since erasing shifts the elements while `pkg`
    // is still being compared, and it is needed again for the insert.
    std::erase(list, pkg);
    list.insert(list.begin(), pkg);
    // A new app on a full list makes 13 and the oldest drops off; one already listed was erased
    // first, so the count stays at 12.
    if (list.size() > max_recent_apps) list.resize(max_recent_apps);
}

}  // namespace vellumtide::desktop::mirror
