#pragma once
// The program's command palette over the running program: its catalogue reads the core host its sources were
// installed with (the application state, the node's store) and the settings file, and its change bit wakes that
// host's listeners. What only the user interface knows (translations, the shelf, the clipboard) comes from a
// subclass of `ProgramSources` that the user interface installs.

#include "palette/catalogue.hpp"
#include "palette/palette.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;
}  // namespace vellumtide::desktop::core_host

namespace vellumtide::desktop::command_palette {

/// The sources the program has without its user interface: hotkeys from the settings in the core host's data
/// folder, devices, wake adapters and toggles from the application state, chat threads, clipboard history
/// and recent files from the node once it has started. Every other source answers "nothing".
class ProgramSources : public CatalogueSources {
public:
    /// Reads `host`; none: nothing until `use_host` names one.
    explicit ProgramSources(core_host::CoreHost* host = nullptr) : m_host(host) {}
    /// Reads `host` from now on (none: nothing).
    void use_host(core_host::CoreHost* host) { m_host.store(host); }

    [[nodiscard]] Hotkeys hotkeys() override;
    [[nodiscard]] AppSnapshot app_snapshot() override;
    [[nodiscard]] AppWindowAccess app_window_access(const std::string& device_id) override;
    [[nodiscard]] std::optional<std::vector<ChatThreadItem>> chat_threads(const std::string& device_id) override;
    [[nodiscard]] std::optional<std::vector<ClipboardItem>> clipboard_history() override;
    [[nodiscard]] std::optional<std::vector<RecentItem>> recent_timeline() override;

private:
    [[nodiscard]] core_host::CoreHost* host() const { return m_host.load(); }
    std::atomic<core_host::CoreHost*> m_host;
};

/// The program's palette, made with `ProgramSources` over nothing; it notifies the core host its sources were
/// installed with, when there is one. The engine's palette controller holds one; a test makes its own.
class ProgramPalette {
public:
    ProgramPalette();
    ProgramPalette(const ProgramPalette&) = delete;
    ProgramPalette& operator=(const ProgramPalette&) = delete;
    ProgramPalette(ProgramPalette&&) = delete;
    ProgramPalette& operator=(ProgramPalette&&) = delete;

    [[nodiscard]] CommandPalette& palette() { return *m_palette; }
    /// Replaces the palette's sources (the user interface's subclass of `ProgramSources`), which read `host`;
    /// the palette's changes are told to `host` from now on (none: to nobody).
    void install_sources(std::shared_ptr<ProgramSources> sources, core_host::CoreHost* host);

    // The palette's operations, as the palette controller and the home page call them.
    [[nodiscard]] std::string open() { return m_palette->open(); }
    void close() { m_palette->close(); }
    [[nodiscard]] std::string search(std::string_view query) { return m_palette->search(query); }
    [[nodiscard]] double note_shown() { return m_palette->note_shown(); }
    [[nodiscard]] std::vector<PaletteEntry> catalogue() { return m_palette->catalogue(); }
    void set_home_device(std::optional<std::string> device_id) { m_palette->set_home_device(std::move(device_id)); }

private:
    /// Where the palette's changes are told: the host its sources were installed with.
    std::atomic<core_host::CoreHost*> m_host{nullptr};
    std::unique_ptr<CommandPalette> m_palette;
};

}  // namespace vellumtide::desktop::command_palette
