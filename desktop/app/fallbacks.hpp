#pragma once
// Fallback steps several features share: the file a recording or handoff send carries, the name shown for a
// folder send, and which optional parts of a clipboard send fit its budget.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellumtide::desktop {

namespace transfer {

/// One file of a send: its path and, inside a folder send, its path relative to the folder.
struct SendFile {
    std::filesystem::path path;
    std::optional<std::string> relative_path;
};

/// Why a send has no file to carry. One kind for now: a send can only lack its file; the kind keeps callers
/// choosing by it, not by the words, should another way to fail come.
struct SendFileError {
    enum class Kind {
        Missing,  // the send carries no file
    };
    Kind kind = Kind::Missing;
    std::string message;
    bool operator==(const SendFileError&) const = default;
};

/// The first file; `Missing`, "missing recording file", when there is none.
[[nodiscard]] std::expected<std::filesystem::path, SendFileError> first_recording_file(std::span<const SendFile> files);
/// The first file; `Missing`, "missing handoff file", when there is none.
[[nodiscard]] std::expected<std::filesystem::path, SendFileError> first_handoff_file(std::span<const SendFile> files);
/// The first component (before the first slash) of the first relative path there is; "Folder" when none.
[[nodiscard]] std::string folder_display_name(std::span<const SendFile> files);

}  // namespace transfer

namespace clipboard {

inline constexpr std::size_t message_budget = 524288;

struct KeptParts {
    bool html = false;
    bool rtf = false;
    bool operator==(const KeptParts&) const = default;
};

/// Which of the HTML and RTF parts join the text in one message: each when present, not blank, and the running
/// total (the text, plus the HTML once kept) with it stays within 512 KiB.
[[nodiscard]] KeptParts keep_parts(std::string_view text, std::optional<std::string_view> html,
                                   std::optional<std::string_view> rtf);

}  // namespace clipboard

}  // namespace vellumtide::desktop
