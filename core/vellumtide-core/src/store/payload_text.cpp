/*
 * Turns a queued payload into the title and detail shown for it, and lists the files it carries.
 * describe builds the texts from the real content, while redacted_describe puts fixed texts in
 * place of private content and passes the other kinds on to describe. Everything is worked out
 * from the payload alone, with no shared state and no access to disk or database, so the functions
 * can be called in any order.
 */
#include "vellumtide/core/store/queue_payload.hpp"

#include "vellumtide/encoding/utf8.hpp"

namespace vellumtide::core::store {

namespace {

namespace utf8 = platform::encoding::utf8;

// Counted in Unicode scalars, not bytes, and it includes the ellipsis of a shortened title.
constexpr std::size_t clipboard_title_chars = 80;

/// Runs of white space folded to single spaces, with none at either end.
std::string fold_white_space(std::string_view text) {
    std::string out;
    bool pending_space = false;
    for (auto it = utf8::Scalars(text).begin(), end = utf8::Scalars(text).end(); it != end; ++it) {
        if (utf8::is_white_space(*it)) {
            // A gap is only remembered here and written before the next visible character. Leading
            // space is dropped because out is still empty, and trailing space because nothing
            // follows it: "  a \n b " becomes "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out += ' ';
            pending_space = false;
        }
        // offset() and length() are used as byte positions in text, so the character's own bytes
        // are copied over unchanged.
        out.append(text.substr(it.offset(), it.length()));
    }
    return out;
}

std::string clipboard_title(std::string_view text) {
    std::string folded = fold_white_space(text);
    // Text made of white space alone folds to nothing and would leave the send without a title.
    if (folded.empty()) {
        return "Copied text";
    }
    if (utf8::count_scalars(folded) <= clipboard_title_chars) {
        return folded;
    }
    // 79 characters and the ellipsis make 80: a text of 80 is returned whole above, one of 81
    // loses its last two here.
    return std::string(utf8::cut_chars(folded, clipboard_title_chars - 1)) + "\u2026";
}

// Tries the root name, then the top folder of the first file, then a fixed word, so the title is
// not blank just because the root name is.
std::string folder_title(const FolderPayload& p) {
    if (!utf8::trim(p.root_name).empty()) {
        // Trimming serves only the blank test; the name is returned with its spaces.
        return p.root_name;
    }
    if (!p.files.empty() && p.files.front().folder) {
        const std::string& folder = *p.files.front().folder;
        // Without a slash find() gives npos and substr takes the whole text, so "photos/summer"
        // and "photos" both give "photos".
        return folder.substr(0, folder.find('/'));
    }
    return "Folder";
}

// Zero takes the plural: "0 files", "1 file", "2 files".
std::string count_of(std::size_t n, std::string_view one, std::string_view many) {
    return n == 1 ? "1 " + std::string(one) : std::to_string(n) + " " + std::string(many);
}

}  // namespace

// The branch is chosen at compile time from the payload's type. The last else takes whatever type
// is not named before it and reads p.mode, so a new payload type without that member does not
// compile until it gets a branch.
SendTexts describe(const QueuePayload& payload) {
    return std::visit(
        [](const auto& p) -> SendTexts {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, FilesPayload>) {
                // Must return before the lines below, which read the first file.
                if (p.files.empty()) {
                    return {"Files", "0 files"};
                }
                if (p.files.size() == 1) {
                    return {p.files.front().name, "1 file"};
                }
                // Three files starting with a.txt give "a.txt (+2 more)" and "3 files".
                return {p.files.front().name + " (+" + std::to_string(p.files.size() - 1) + " more)",
                        std::to_string(p.files.size()) + " files"};
            } else if constexpr (std::is_same_v<T, FolderPayload>) {
                return {folder_title(p), "Folder \u00b7 " + count_of(p.files.size(), "file", "files")};
            } else if constexpr (std::is_same_v<T, ClipboardPayload>) {
                return {clipboard_title(p.text), "Clipboard text"};
            } else if constexpr (std::is_same_v<T, ClipboardImagePayload>) {
                // If either side is 0 the size is left out, so a text such as "0×600" is not
                // shown.
                if (p.width != 0 && p.height != 0) {
                    return {"Copied image",
                            p.mime + " \u00b7 " + std::to_string(p.width) + "\u00d7" + std::to_string(p.height)};
                }
                return {"Copied image", p.mime};
            } else if constexpr (std::is_same_v<T, LinkPayload>) {
                // A blank title counts as none, and the address then fills both title and detail.
                if (p.title && !utf8::trim(*p.title).empty()) {
                    return {std::string(utf8::trim(*p.title)), p.url};
                }
                return {p.url, p.url};
            } else if constexpr (std::is_same_v<T, HandoffDocumentPayload>) {
                return {p.file.name, "Document handoff"};
            } else if constexpr (std::is_same_v<T, RecordingPayload>) {
                if (p.markers.empty()) {
                    return {p.file.name, "Voice recording"};
                }
                return {p.file.name, "Voice recording \u00b7 " + count_of(p.markers.size(), "marker", "markers")};
            } else if constexpr (std::is_same_v<T, TaskNotifyPayload>) {
                return {p.task.title, p.task.active ? "Task started" : "Task finished"};
            } else {
                return {p.mode == CaptureMode::Photo ? "Take photo with phone" : "Scan document with phone",
                        "Camera request"};
            }
        },
        payload);
}

// enqueue_send stores these texts for the sealed kinds. A sealed kind without a case here would
// reach the default, and its real content would stand readable in the row's title and detail.
SendTexts redacted_describe(const QueuePayload& payload) {
    switch (kind_of(payload)) {
    case QueueKind::Clipboard: return {"Copied text", "Clipboard text"};
    case QueueKind::ClipboardImage: return {"Copied image", "Clipboard image"};
    case QueueKind::Link: return {"Link", "Link"};
    case QueueKind::TaskNotify: return {"Task", "Task"};
    default: return describe(payload);
    }
}

// Returns copies, with a single file wrapped in a list of one. The kinds that carry no files give
// an empty list, so check the kind or the size before taking front().
std::vector<QueuedFileSpec> payload_files(const QueuePayload& payload) {
    if (const auto* p = std::get_if<FilesPayload>(&payload)) {
        return p->files;
    }
    if (const auto* p = std::get_if<FolderPayload>(&payload)) {
        return p->files;
    }
    if (const auto* p = std::get_if<HandoffDocumentPayload>(&payload)) {
        return {p->file};
    }
    if (const auto* p = std::get_if<RecordingPayload>(&payload)) {
        return {p->file};
    }
    return {};
}

}  // namespace vellumtide::core::store
