#pragma once
// Checks and cleaning steps for names, paths, identifiers and short texts that arrive in message
// bodies. Every other body check builds on these; the store uses them too.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::protocol::messages {

inline constexpr std::size_t max_file_name_bytes = 255;
inline constexpr std::size_t max_path_bytes = 1024;
inline constexpr std::size_t max_path_segments = 32;
inline constexpr std::size_t max_package_name_bytes = 255;
inline constexpr std::size_t install_id_bytes = 32;
inline constexpr std::size_t max_label_bytes = 64;

/// True when the text holds a control character (U+0000..U+001F, U+007F..U+009F).
[[nodiscard]] bool has_control_char(std::string_view text);
/// A copy of the text without its control characters.
[[nodiscard]] std::string remove_control_chars(std::string_view text);
/// True for U+061C, U+200E, U+200F, U+202A..U+202E and U+2066..U+2069.
[[nodiscard]] bool is_bidi_format_char(char32_t c);
/// True when the text is empty after trimming Unicode white space.
[[nodiscard]] bool is_blank(std::string_view text);

/// True when Windows opens a device for a file of this name, whatever its extension: CON, PRN, AUX,
/// NUL, CONIN$, CONOUT$, or COM or LPT with one digit 0-9 or a superscript 1-3, in any ASCII case,
/// as the part before the first dot with trailing white space ignored ("nul.txt", "COM1 .log").
/// The one rule for the name check below and for the receiver's renaming.
[[nodiscard]] bool is_reserved_device_name(std::string_view name);
/// True when `name` may become one file or folder name: 1..255 bytes, no control character,
/// bidirectional formatting character, '/', '\\' or ':', and nothing Windows reads as a parent or
/// current folder or as a device.
[[nodiscard]] bool is_valid_file_name(std::string_view name);
/// True for a '/'-separated path below a sent folder's root: at most 1,024 bytes and 32 segments,
/// each a valid file name.
[[nodiscard]] bool is_valid_relative_path(std::string_view path);
/// True for a path in the phone's shared storage, relative to its root (same rules, not empty).
[[nodiscard]] bool is_valid_storage_path(std::string_view path);
/// True for an Android package name: 1..255 bytes, two or more letter-led [A-Za-z0-9_] segments.
[[nodiscard]] bool is_valid_package_name(std::string_view name);
/// True for exactly 32 lower-case hexadecimal digits.
[[nodiscard]] bool is_valid_install_id(std::string_view id);
/// An http(s) link with something after "://", or a "geo:" link; no control or white-space character,
/// at most 4096 bytes.
[[nodiscard]] bool is_web_link(std::string_view text);

/// Shortens `text` in place to its first `n` characters (scalar values) when it has more.
void truncate_chars(std::string& text, std::size_t n);
/// The trimmed text cut to `n` characters (not trimmed again), or nothing when absent or empty.
[[nodiscard]] std::optional<std::string> clean_text(std::optional<std::string> text, std::size_t n);
/// The text without control and bidirectional formatting characters, cut to `n` characters, then
/// trimmed; may be empty.
[[nodiscard]] std::string clean_display_text(std::string_view text, std::size_t n);
/// A short label: control characters removed, trimmed, cut to 64 bytes on a character boundary,
/// trimmed again; nothing when that leaves it empty.
[[nodiscard]] std::optional<std::string> strip_control_chars(std::string_view text);

} // namespace vellumtide::protocol::messages
