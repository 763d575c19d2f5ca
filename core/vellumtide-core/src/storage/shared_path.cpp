#include "vellumtide/core/storage/shared_path.hpp"

#include "vellumtide/protocol/messages/text.hpp"

#include <algorithm>
#include <system_error>

namespace vellumtide::core::storage {

namespace {

SharedPathError invalid() { return {SharedPathError::Kind::Invalid, "invalid storage path"}; }

/// Whether `inner` is `outer` or below it, component by component (both absolute and normal).
bool is_within(const std::filesystem::path& outer, const std::filesystem::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        // A trailing empty component is what a root written with a final separator leaves.
        if (o->empty()) continue;
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

}  // namespace

bool is_valid_shared_segment(std::string_view segment) {
    if (!protocol::messages::is_valid_file_name(segment)) return false;
    const char last = segment.back();
    return last != '.' && last != ' ';
}

std::expected<std::filesystem::path, SharedPathError> resolve_shared_path(const std::filesystem::path& root,
                                                                         std::string_view path) {
    std::filesystem::path relative;
    if (!path.empty()) {
        if (!protocol::messages::is_valid_storage_path(path)) return std::unexpected(invalid());
        std::string_view rest = path;
        while (true) {
            const auto slash = rest.find('/');
            const auto segment = rest.substr(0, slash);
            if (!is_valid_shared_segment(segment)) return std::unexpected(invalid());
            relative /= std::filesystem::path(std::string(segment));
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
    }
    std::error_code error;
    const auto base = std::filesystem::canonical(root, error);
    if (error) return std::unexpected(SharedPathError{SharedPathError::Kind::Io, "shared folder unavailable"});
    if (relative.empty()) return base;
    // A dangling link would not be followed by the resolution below, but a later create or write would follow
    // it wherever it points.
    std::filesystem::path walked = base;
    for (const auto& part : relative) {
        walked /= part;
        const auto status = std::filesystem::symlink_status(walked, error);
        if (error || !std::filesystem::exists(status)) break;
        if (std::filesystem::is_symlink(status) && !std::filesystem::exists(walked, error)) {
            return std::unexpected(SharedPathError{SharedPathError::Kind::Outside, "dangling link in storage path"});
        }
    }
    error.clear();
    // Links in the existing part are followed; what does not exist yet is kept as named.
    const auto resolved = std::filesystem::weakly_canonical(base / relative, error);
    if (error) return std::unexpected(SharedPathError{SharedPathError::Kind::Io, "cannot resolve storage path"});
    if (!is_within(base, resolved)) {
        return std::unexpected(SharedPathError{SharedPathError::Kind::Outside, "outside the shared folder"});
    }
    return resolved;
}

}  // namespace vellumtide::core::storage
