#pragma once
// The command palette's state: the catalogue cached while the palette is open (so a keystroke only ranks),
// how long opening took, which phone the home page shows, and the results JSON the overlay parses.

#include "palette/catalogue.hpp"
#include "palette/entry.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::command_palette {

/// The change bit the palette sends when it opened or closed (the application state's palette bit).
inline constexpr std::uint32_t change_mask = 0x800000;

/// The log line of `note_shown`, with the field open_ms.
inline constexpr std::string_view shown_message = "command palette shown";

struct PaletteState {
    std::vector<PaletteEntry> entries;  // the cached catalogue; empty when closed (unless a search filled it)
    std::optional<std::chrono::steady_clock::time_point> opened_at;  // none after close
    double open_ms = 0;                                             // the last open's cost, then time to shown
    bool open = false;
    std::optional<std::string> home_device;                          // left alone by open and close
};

/// The results JSON of the first `max_results` entries: a compact array of objects with the string members
/// badge, category, icon, id, shortcut, subtitle, title in that order; "[]" for none. UTF-8 as it is.
[[nodiscard]] std::string results_json(std::span<const PaletteEntry> entries);

/// One palette's state behind one mutex. Any thread (the GUI thread, the tray's). The mutex is never held
/// while the catalogue is built, JSON is written or `notify` runs; search holds it while ranking.
class CommandPalette {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Notify = std::function<void(std::uint32_t mask)>;

    /// `notify` receives `change_mask` (empty: nobody is told); `clock` is monotonic (empty: steady_clock).
    explicit CommandPalette(std::shared_ptr<CatalogueSources> sources, Notify notify = {}, Clock clock = {});
    CommandPalette(const CommandPalette&) = delete;
    CommandPalette& operator=(const CommandPalette&) = delete;
    CommandPalette(CommandPalette&&) = delete;
    CommandPalette& operator=(CommandPalette&&) = delete;
    ~CommandPalette();

    /// Builds and caches the catalogue, marks the palette open, notifies every time; the empty query's JSON.
    [[nodiscard]] std::string open();
    /// Marks the palette closed and drops the cached catalogue; notifies only when it was open.
    void close();
    /// Ranks the cached catalogue (building it first when none is cached) against `query`; its JSON.
    [[nodiscard]] std::string search(std::string_view query);
    /// Milliseconds from the last open's start until now, stored; after close the stored value unchanged.
    [[nodiscard]] double note_shown();

    /// A new catalogue for the current home device (read under the mutex, built outside it).
    [[nodiscard]] std::vector<PaletteEntry> catalogue();

    void set_home_device(std::optional<std::string> device_id);
    [[nodiscard]] std::optional<std::string> home_device() const;
    /// Replaces where catalogues are read from; the cached one stays until the next open or close.
    void set_sources(std::shared_ptr<CatalogueSources> sources);

    [[nodiscard]] bool is_open() const;
    [[nodiscard]] double open_ms() const;
    /// A copy of the whole state (the controller's refresh reads `open` and `open_ms`).
    [[nodiscard]] PaletteState state() const;

private:
    [[nodiscard]] std::shared_ptr<CatalogueSources> current_sources() const;
    [[nodiscard]] double millis_since(std::chrono::steady_clock::time_point start) const;

    Notify m_notify;
    Clock m_clock;
    mutable std::mutex m_mutex;
    std::shared_ptr<CatalogueSources> m_sources;  // guarded by m_mutex; called outside it
    PaletteState m_state;
};

}  // namespace vellumtide::desktop::command_palette
