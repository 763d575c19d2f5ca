#pragma once
// The input sink of an X11 desktop: input records become XTEST fake events on a connection of its own to the
// display named by DISPLAY. Keys the keyboard map lacks (most characters of typed text, media keys) are put on
// spare key codes for as long as they are needed.

#include "remote_control/pc_input.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellumtide::desktop::remote_control {

class X11InputSink final : public InputSink {
public:
    /// Connects on first use; `display` empty means DISPLAY.
    explicit X11InputSink(std::string display = {});
    ~X11InputSink() override;
    X11InputSink(const X11InputSink&) = delete;
    X11InputSink& operator=(const X11InputSink&) = delete;

    void send(std::span<const InputRecord> records) override;
    /// Whether the display answers and has the XTEST extension (connects if needed).
    [[nodiscard]] bool available();

    /// The X key symbol a virtual key stands for; 0 for none.
    [[nodiscard]] static std::uint32_t keysym_of_virtual_key(std::uint16_t vk);
    /// The X key symbol of a character (Latin-1 directly, the rest in the Unicode range).
    [[nodiscard]] static std::uint32_t keysym_of_char(char32_t c);

private:
    struct Connection;
    struct Resolved {
        unsigned keycode = 0;
        bool shifted = false;
    };
    bool connect_locked();
    Resolved resolve(std::uint32_t keysym);
    void key(std::uint32_t keysym, bool down, std::uint32_t tag);
    void mouse(const MouseRecord& record);

    std::string m_display_name;
    std::mutex m_mutex;
    std::unique_ptr<Connection> m_x;
    bool m_failed = false;
    // Wheel data not yet worth one notch of the core protocol's wheel buttons.
    std::int32_t m_wheel_v = 0;
    std::int32_t m_wheel_h = 0;
    // A high surrogate waiting for its low half.
    std::uint16_t m_high = 0;
    // What each pressed key went down as, so its release matches: key tag to (key code, shifted).
    std::unordered_map<std::uint32_t, Resolved> m_down;
    // Spare key codes lent to key symbols, and which symbol each holds now.
    std::vector<unsigned> m_spare;
    std::size_t m_next_spare = 0;
    std::unordered_map<std::uint32_t, unsigned> m_lent;
};

}  // namespace vellumtide::desktop::remote_control
