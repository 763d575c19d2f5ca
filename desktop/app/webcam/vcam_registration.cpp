/*
 * Writes, removes and checks the machine-wide registry records of the virtual camera library.
 * `register_library` settles where the library is and whether this copy may register it before it
 * touches the registry, then writes the class, server and source keys through `write_key`.
 * `unregister` deletes the same trees, and `registered_path` reads the server key back and looks
 * for the file it names.
 */
#include "webcam/vcam_registration.hpp"

#include "base/os_text.hpp"

#include "vellumtide/encoding/utf8.hpp"

namespace vellumtide::desktop::vcam_registration {
namespace {

namespace win = platform::windows;

}  // namespace

std::string class_key() { return "SOFTWARE\\Classes\\CLSID\\" + std::string(class_id); }
std::string server_key() { return class_key() + "\\InprocServer32"; }
std::string source_key() {
    return "SOFTWARE\\Microsoft\\Windows Media Foundation\\Platform\\FrameServer\\Sources\\" + std::string(class_id);
}

VcamResult<void> write_key(const win::Registry& registry, std::string_view key,
                           std::span<const win::RegistryValue> values) {
    auto set = registry.set_values(win::Hive::LocalMachine, key, values);
    if (!set)
        return std::unexpected(VcamError{VcamError::Kind::Registry,
                                         "RegCreateKeyExW(" + std::string(key) + ") failed: " + set.error().message});
    return {};
}

VcamResult<void> register_library(const win::Registry& registry, const std::filesystem::path& executable,
                                  bool installed_copy) {
    using Kind = VcamError::Kind;
    // A bare file name has an empty parent, so it is refused here like an empty path; the library
    // could not be recorded with its folder.
    const auto folder = executable.parent_path();
    if (executable.empty() || folder.empty())
        return std::unexpected(
            VcamError{Kind::Unresolved, "cannot resolve " + std::string(library_file_name) + " path"});
    if (!installed_copy)
        return std::unexpected(VcamError{Kind::NotInstalled,
                                         "only the installed copy registers the camera; this copy runs from " +
                                             path_text(folder) + ", which is not the installed folder"});
    const auto library = folder / library_file_name;
    std::error_code ec;
    // The error code keeps a failed look-up from throwing; it then counts as a missing library.
    if (!std::filesystem::is_regular_file(library, ec))
        return std::unexpected(VcamError{Kind::Missing, "missing " + path_text(library)});

    // A value without a name is the key's default value, which is where COM reads the server's
    // path in the key below.
    const win::RegistryValue class_values[] = {{std::nullopt, "Vellumtide Virtual Camera Media Source"}};
    if (auto w = write_key(registry, class_key(), class_values); !w) return w;
    const win::RegistryValue server_values[] = {{std::nullopt, path_text(library)}, {"ThreadingModel", "Both"}};
    if (auto w = write_key(registry, server_key(), server_values); !w) return w;
    // Written last: the source record that offers the camera appears only after the class and its
    // library path are in place.
    const win::RegistryValue source_values[] = {{"FriendlyName", "Vellumtide Webcam"}};
    return write_key(registry, source_key(), source_values);
}

VcamResult<void> unregister(const win::Registry& registry) {
    // The server key lies under the class key and goes with that tree, so two deletions cover the
    // three keys.
    for (const std::string& key : {class_key(), source_key()}) {
        auto removed = registry.delete_tree(win::Hive::LocalMachine, key);
        // An absent tree is no failure, so removing twice works and a half-written registration
        // can still be removed.
        if (!removed && removed.error().kind != win::RegistryError::Kind::NotFound)
            return std::unexpected(
                VcamError{VcamError::Kind::Registry, "RegDeleteTreeW(" + key + ") failed: " + removed.error().message});
    }
    return {};
}

bool registered_path(const win::Registry& registry) {
    auto path = registry.get_string(win::Hive::LocalMachine, server_key(), std::nullopt);
    if (!path || path->empty()) return false;
    // The system reads the value into 512 UTF-16 units with its terminating zero.
    if (platform::encoding::utf8::count_scalars(*path) >= 512) return false;
    // The path ends at an embedded zero, as it would for a reader of a C string. Without one,
    // `find` gives `npos` and `substr` keeps the whole text.
    const auto nul = path->find('\0');
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path->substr(0, nul)), ec);
}

}  // namespace vellumtide::desktop::vcam_registration
