#include "fallbacks.hpp"

#include "vellumtide/encoding/utf8.hpp"

namespace vellumtide::desktop {

namespace transfer {

std::expected<std::filesystem::path, SendFileError> first_recording_file(std::span<const SendFile> files) {
    if (files.empty()) return std::unexpected(SendFileError{SendFileError::Kind::Missing, "missing recording file"});
    return files.front().path;
}

std::expected<std::filesystem::path, SendFileError> first_handoff_file(std::span<const SendFile> files) {
    if (files.empty()) return std::unexpected(SendFileError{SendFileError::Kind::Missing, "missing handoff file"});
    return files.front().path;
}

std::string folder_display_name(std::span<const SendFile> files) {
    for (const auto& f : files)
        if (f.relative_path) return f.relative_path->substr(0, f.relative_path->find('/'));
    return "Folder";
}

}  // namespace transfer

namespace clipboard {

KeptParts keep_parts(std::string_view text, std::optional<std::string_view> html, std::optional<std::string_view> rtf) {
    namespace utf8 = platform::encoding::utf8;
    KeptParts kept;
    std::size_t total = text.size();
    if (html && !utf8::trim(*html).empty() && total + html->size() <= message_budget) {
        kept.html = true;
        total += html->size();
    }
    if (rtf && !utf8::trim(*rtf).empty() && total + rtf->size() <= message_budget) kept.rtf = true;
    return kept;
}

}  // namespace clipboard

}  // namespace vellumtide::desktop
