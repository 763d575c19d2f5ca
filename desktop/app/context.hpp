#pragma once
// What a desktop feature is made with: the core host (and through it the node's requests), the settings record,
// the GUI thread, the data folder and the clocks. The program's entry builds one and hands it to each feature it
// makes; a test builds its own over a host, a folder and a clock of its own.

#include "core_host.hpp"
#include "request_clients.hpp"
#include "settings.hpp"

#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace vellumtide::desktop::qt {
class SettingsFolder;  // qt/preferences_section.hpp
}

namespace vellumtide::desktop {

struct DesktopContext {
    /// The core host: the application state, its listeners, the reaction stages and the core runtime.
    core_host::CoreHost& host;
    /// The settings as this process last read or saved them; none in a test that gives none (features then
    /// take each setting's own default, or what they were told last).
    std::shared_ptr<const settings::Live> settings;
    /// Queues a job onto the GUI thread; false when it could not (no interface yet, or it is gone).
    core_host::Post gui;
    /// The program's data folder.
    std::filesystem::path data_dir;
    /// The monotonic clock.
    platform::runtime::Clock& clock;
    /// The wall clock: milliseconds since the Unix epoch, never negative.
    std::function<std::int64_t()> unix_ms;
    /// The settings file's folder as the settings sections read and save it, with its saves; none in a test that
    /// gives none (the sections then keep their values in memory only).
    std::shared_ptr<qt::SettingsFolder> settings_folder = nullptr;

    /// A context over `host` alone: its data folder, the steady clock, the system's wall clock, no settings
    /// record and no GUI thread.
    [[nodiscard]] static DesktopContext of(core_host::CoreHost& host) {
        return DesktopContext{
            .host = host,
            .settings = nullptr,
            .gui = [](std::function<void()>) { return false; },
            .data_dir = host.data_dir(),
            .clock = platform::runtime::steady_clock(),
            .unix_ms =
                [] {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
                    return std::max<std::int64_t>(ms, 0);
                },
        };
    }

    /// The node's request API: the node once it has started, none before or when it failed; never waits.
    [[nodiscard]] std::shared_ptr<core::node::Node> node() const { return host.try_node(); }
    /// The feature's request client (`core::mirror::Client`...): once the node has started, none before or when it
    /// failed; never waits.
    template <class Client>
    [[nodiscard]] std::shared_ptr<const Client> client() const {
        return client_of<Client>(host);
    }
    /// Runs `task` on the core runtime, detached.
    void spawn(boost::asio::awaitable<void> task) const { host.spawn(std::move(task)); }
    /// The settings record's current snapshot; none without a record.
    [[nodiscard]] std::shared_ptr<const settings::Settings> saved_settings() const {
        return settings ? settings->snapshot() : nullptr;
    }
};

}  // namespace vellumtide::desktop
