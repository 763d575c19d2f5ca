#include "vellumtide/files/mount_table.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vellumtide::platform::files {

namespace {

/// The kernel writes a space, a tab, a newline and a backslash in a path as a backslash and three octal digits.
std::string decoded(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        const bool escape = field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3);
        if (escape) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

/// The folder as the table writes it: normal, with no slash at its end but the root's own.
std::string plain(const std::filesystem::path& folder) {
    std::string text = folder.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

}  // namespace

std::vector<std::filesystem::path> mounts_in_table(std::string_view table, const std::filesystem::path& base) {
    std::vector<std::filesystem::path> found;
    const std::string root = plain(base);
    std::istringstream lines{std::string(table)};
    std::string line;
    while (std::getline(lines, line)) {
        // id, parent id, device, root in its file system, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, device, mount_root, point;
        if (!(fields >> id >> parent >> device >> mount_root >> point)) continue;
        std::string path = decoded(point);
        if (path == root || path.starts_with(root.ends_with('/') ? root : root + "/")) found.emplace_back(std::move(path));
    }
    std::ranges::stable_sort(found, [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
    return found;
}

std::vector<std::filesystem::path> mounts_below(const std::filesystem::path& base) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string table{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return mounts_in_table(table, base);
}

bool is_mount_point(const std::filesystem::path& folder) {
    const auto points = mounts_below(folder);
    return std::ranges::find(points, std::filesystem::path(plain(folder))) != points.end();
}

}  // namespace vellumtide::platform::files
