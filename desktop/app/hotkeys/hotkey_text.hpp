#pragma once
// The four system-wide keyboard shortcuts' texts ("Ctrl+Alt+Space") as the settings hold them, read into the
// modifier and key codes the program registers, and the record of the texts in force.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::hotkeys {

// The codes the settings' texts stand for; the X11 grabber maps them to X modifiers and key symbols.
inline constexpr std::uint32_t mod_alt = 0x1;
inline constexpr std::uint32_t mod_control = 0x2;
inline constexpr std::uint32_t mod_shift = 0x4;
inline constexpr std::uint32_t mod_win = 0x8;
/// Always set: holding a combination down fires it once.
inline constexpr std::uint32_t mod_norepeat = 0x4000;
inline constexpr std::uint32_t key_space = 0x20;
inline constexpr std::uint32_t key_f1 = 0x70;

struct Hotkey {
    std::uint32_t modifiers = 0;
    std::uint32_t key = 0;  // 'A'-'Z', '0'-'9', key_space, key_f1 + 0..11
    bool operator==(const Hotkey&) const = default;
};

/// A text of modifiers and one key joined by "+", any letter case, blanks around the parts allowed; none for
/// "none", an empty text, an unknown token, no modifier, no key or a second key.
[[nodiscard]] std::optional<Hotkey> parse(std::string_view text);

/// The slots, by the ids the program registers them under.
enum class Slot : int { Photo = 101, Scan = 102, Palette = 103, Shelf = 104 };
inline constexpr Slot slots[] = {Slot::Photo, Slot::Scan, Slot::Palette, Slot::Shelf};

/// The line logged at debug level when a slot's combination cannot be registered (another program holds it).
[[nodiscard]] std::string_view failure_text(Slot slot);

struct Texts {
    std::string photo;
    std::string scan;
    std::string palette;
    std::string shelf;
    bool operator==(const Texts&) const = default;
    [[nodiscard]] const std::string& of(Slot slot) const;
};

class Grabber;

/// The name the program's `Keys` is handed to the engine under.
inline constexpr const char* qml_part = "vellumtide.hotkeys";

/// The texts in force and the grabber that registers them. The program's entry makes one and hands it to the
/// settings, which change the texts, and to the tray, whose grabber registers them.
class Keys {
public:
    /// Stores the four texts, each trimmed, and asks the attached grabber (if any) to register them again; any
    /// thread. Without a grabber the texts wait for the next one attached.
    void configure(std::string photo, std::string scan, std::string palette, std::string shelf);
    /// A copy of the texts in force (empty before the first `configure`). Any thread.
    [[nodiscard]] Texts configured() const;

    /// The grabber `configure` asks from now on; GUI thread. It detaches before it goes.
    void attach(Grabber& grabber);
    /// Forgets `grabber` when it is the one attached; GUI thread.
    void detach(const Grabber& grabber);

private:
    mutable std::mutex m_texts_mutex;
    Texts m_texts;
    // Held while a grabber is asked, so that it cannot go meanwhile.
    std::mutex m_living_mutex;
    Grabber* m_living = nullptr;
};

}  // namespace vellumtide::desktop::hotkeys
