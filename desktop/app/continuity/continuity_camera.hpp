#pragma once
// Photos and document scans taken on a phone for this PC, and the prompt that offers to paste the picture into
// the window the user came from. Capturing on the phone is not part of this build: a request is refused here
// with a notice instead of being sent, so the user is never told a picture is on its way.

#include "win/foreground.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::continuity_camera {

enum class Mode { Photo, Scan };

/// "photo" or "scan" (exactly); none for anything else.
[[nodiscard]] std::optional<Mode> parse_mode(std::string_view text);

/// The prompt that offers to paste a received picture.
struct PastePrompt {
    std::string title;
    std::string body;
    std::string target_name;
    bool operator==(const PastePrompt&) const = default;
};

/// The pending paste prompt, process-wide behind its own lock; any thread.
[[nodiscard]] std::optional<PastePrompt> paste_prompt();
/// Sets the prompt (a received picture); the caller calls `changed` afterwards.
void set_paste_prompt(PastePrompt prompt);
/// Clears the prompt; whether one was there.
bool clear_paste_prompt();
/// Tells the interface that the continuity state changed (change mask 0x400000).
void changed();

/// The index of the phone a capture goes to, starting from the preferred index: the phone there when connected,
/// else the first connected one, else the phone there, else the first one; none without phones.
[[nodiscard]] std::optional<std::size_t> pick_phone(std::size_t preferred);

/// Asks the phone picked from `preferred` for a capture; toasts "Pair your phone first to take a photo or scan
/// a document." without a phone, and otherwise that captures are not supported on this PC yet.
void start(std::size_t preferred, Mode mode);
/// Cancels the pending capture and tells the phone; nothing is pending in this build.
void cancel();
/// Starts pasting the received picture into `target`; false when it cannot (nothing to paste in this build).
[[nodiscard]] bool paste(const win::foreground::Target& target);

}  // namespace vellumtide::desktop::continuity_camera
