#pragma once
// What a queued send carries: nine kinds of payload, their JSON form in the send queue, the
// sealing of private kinds with the key protector, and the texts shown for each send.

#include "vellumtide/core/key_protector.hpp"
#include "vellumtide/core/request_error.hpp"
#include "vellumtide/protocol/messages/request_checks.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vellumtide::core::store {

/// One file of a queued send.
struct QueuedFileSpec {
    std::filesystem::path path;
    std::string name;
    std::optional<std::string> folder;  // "/"-separated, relative to the sent folder
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    bool staged = false;  // a copy in the send's staging folder, deleted with the send
    bool operator==(const QueuedFileSpec&) const = default;
};

struct RecordingMarker {
    std::uint64_t at_ms = 0;
    std::optional<std::string> label;
    bool operator==(const RecordingMarker&) const = default;
};

enum class CaptureMode { Photo, Scan };

// Variant order is stored data: only append, never reorder.
struct FilesPayload {
    std::vector<QueuedFileSpec> files;
    bool operator==(const FilesPayload&) const = default;
};
struct FolderPayload {
    std::string root_name;
    std::vector<QueuedFileSpec> files;
    bool operator==(const FolderPayload&) const = default;
};
struct ClipboardPayload {
    std::string text;
    std::optional<std::string> html;
    std::optional<std::string> rtf;
    bool operator==(const ClipboardPayload&) const = default;
};
struct ClipboardImagePayload {
    std::string mime;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ClipboardImagePayload&) const = default;
};
struct LinkPayload {
    std::string url;
    std::optional<std::string> title;
    bool operator==(const LinkPayload&) const = default;
};
struct HandoffDocumentPayload {
    QueuedFileSpec file;
    std::optional<std::string> position_json;  // opaque, kept verbatim
    bool operator==(const HandoffDocumentPayload&) const = default;
};
struct RecordingPayload {
    QueuedFileSpec file;
    std::vector<RecordingMarker> markers;
    bool operator==(const RecordingPayload&) const = default;
};
struct TaskNotifyPayload {
    protocol::TaskNotify task;
    bool operator==(const TaskNotifyPayload&) const = default;
};
struct CameraRequestPayload {
    std::string request_id;
    CaptureMode mode = CaptureMode::Photo;
    bool operator==(const CameraRequestPayload&) const = default;
};

using QueuePayload = std::variant<FilesPayload, FolderPayload, ClipboardPayload, ClipboardImagePayload,
                                  LinkPayload, HandoffDocumentPayload, RecordingPayload, TaskNotifyPayload,
                                  CameraRequestPayload>;

/// Numbered like the variants of `QueuePayload`; the word is the payload's JSON tag and the
/// `kind` column's value.
enum class QueueKind {
    Files = 0,
    Folder = 1,
    Clipboard = 2,
    ClipboardImage = 3,
    Link = 4,
    HandoffDocument = 5,
    Recording = 6,
    TaskNotify = 7,
    CameraRequest = 8,
};

[[nodiscard]] std::string_view to_string(QueueKind kind);
/// Exact, case-sensitive match of the nine words; none otherwise.
[[nodiscard]] std::optional<QueueKind> parse_queue_kind(std::string_view word);
[[nodiscard]] QueueKind kind_of(const QueuePayload& payload);
/// Clipboard, clipboard image, link and task notice: kept sealed in the database.
[[nodiscard]] bool is_sealed_kind(QueueKind kind);
/// Files, folder, handoff document and recording: sent by the file transfer, not as one message exchange.
[[nodiscard]] bool is_file_kind(QueueKind kind);

/// Title and detail shown for a send.
struct SendTexts {
    std::string title;
    std::string detail;
    bool operator==(const SendTexts&) const = default;
};

/// The texts shown for a payload.
[[nodiscard]] SendTexts describe(const QueuePayload& payload);
/// The neutral texts stored in the row of a sealed kind (no copied text, link or task title).
[[nodiscard]] SendTexts redacted_describe(const QueuePayload& payload);
/// Copies of the payload's own files (files, folder, document, recording); empty otherwise.
[[nodiscard]] std::vector<QueuedFileSpec> payload_files(const QueuePayload& payload);

/// Compact JSON, "type" first; fails only for a file path that is not valid UTF-8
/// ("path contains invalid UTF-8 characters").
[[nodiscard]] std::expected<std::string, std::string> payload_to_json(const QueuePayload& payload);
/// Strict reader: duplicate members, wrong types, out-of-range or fractional numbers and unknown
/// tags give none; unknown members are ignored.
[[nodiscard]] std::optional<QueuePayload> payload_from_json(std::string_view json);

/// The 8 bytes that start a sealed `payload_json`.
inline constexpr std::string_view sealed_prefix = "sealed1:";

/// True when the stored text is in the sealed form (exact, case-sensitive prefix).
[[nodiscard]] bool is_sealed_text(std::string_view stored);
/// "sealed1:" + base64 of the protector's output. Needs a protector: sealing never falls back
/// to a readable form. Errors are `Internal` with the protector's text.
[[nodiscard]] std::expected<std::string, RequestError> seal_payload_json(const KeyProtector& protector,
                                                                         std::string_view json);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, RequestError> seal_blob(const KeyProtector& protector,
                                                                              std::span<const std::uint8_t> bytes);
/// Reads a stored `payload_json`, sealed or plain. A sealed text without a protector, bad
/// base64, a refusal of the protector or unreadable JSON give none.
[[nodiscard]] std::optional<QueuePayload> read_payload_json(const KeyProtector* protector, std::string_view stored);
/// Opens a sealed image; without a protector the bytes cannot be opened.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, RequestError> open_blob(const KeyProtector* protector,
                                                                              std::span<const std::uint8_t> sealed);

}  // namespace vellumtide::core::store
