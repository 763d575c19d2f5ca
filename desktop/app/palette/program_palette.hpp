#pragma once
// The process's command palette over the running program: its catalogue reads the core host its sources were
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

/// The process's palette, made on first use with `ProgramSources` over nothing; it notifies the core host its
/// sources were installed with, when there is one.
[[nodiscard]] CommandPalette& process_palette();
/// Replaces the process palette's sources (the user interface's subclass of `ProgramSources`), which read
/// `host`; the palette's changes are told to `host` from now on (none: to nobody).
void install_sources(std::shared_ptr<ProgramSources> sources, core_host::CoreHost* host);

// The process palette's operations, as the application controller and the tray call them.
[[nodiscard]] std::string open();
void close();
[[nodiscard]] std::string search(std::string_view query);
[[nodiscard]] double note_shown();
[[nodiscard]] std::vector<PaletteEntry> catalogue();
void set_home_device(std::optional<std::string> device_id);

}  // namespace vellumtide::desktop::command_palette
