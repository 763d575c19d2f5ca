#pragma once
// What a desktop feature is made with: the core host (and through it the node's requests), the settings record,
// the GUI thread, the data folder and the clocks. The program's entry builds one and hands it to each feature it
// makes; a test builds its own over a host, a folder and a clock of its own. A feature that needs no more than
// the views below (the state, spawn, the node, the application link) does without the host's own header.

#include "base/settings.hpp"
#include "state/state_view.hpp"

#include "vellumtide/core/assembly/clients.hpp"
#include "vellumtide/runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <cassert>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace vellumtide::core::node {
class Node;  // node/node.hpp
}
namespace vellumtide::desktop::core_host {
class CoreHost;  // core_host.hpp
}
namespace vellumtide::desktop::flow {
class ClipboardFocus;  // clipboard/focus.hpp
}
namespace vellumtide::desktop::remote_input {
struct Times;  // remote_control/remote_input.hpp
}
namespace vellumtide::desktop::bridge::prefs {
class SettingsFolder;  // bridge/preferences_section.hpp
}
namespace vellumtide::desktop::bridge::app {
class AppLink;  // bridge/app.hpp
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
    std::shared_ptr<bridge::prefs::SettingsFolder> settings_folder = nullptr;

    // What several features share of a phone used from afar, one of each per program; none in a test that
    // gives none (nothing then follows the focus, nor keeps the input's times).
    /// The phone the user works with now, whom the PC clipboard follows (clipboard/focus.hpp); any thread.
    std::shared_ptr<flow::ClipboardFocus> clipboard_focus = nullptr;
    /// When phones' laser and input last reached this PC (remote_control/remote_input.hpp); any thread.
    std::shared_ptr<remote_input::Times> remote_input_times = nullptr;

    /// The application link (bridge/app.hpp): notices, quit, bringing the window forward, dialling; the one the
    /// program made for `host`. None in a test whose host was given none; `app` then must not be asked for.
    std::shared_ptr<bridge::app::AppLink> app_link = nullptr;

    /// A context over `host` alone: its data folder, the steady clock, the system's wall clock, no settings
    /// record, no GUI thread, no clipboard focus and no remote-input times; the application link the host was
    /// handed, if any.
    [[nodiscard]] static DesktopContext of(core_host::CoreHost& host);

    /// The node's request API: the node once it has started, none before or when it failed; never waits.
    [[nodiscard]] std::shared_ptr<core::node::Node> node() const;
    /// The features' request clients, as the host hands them out: none before the node has started or when it
    /// failed; never waits.
    [[nodiscard]] std::shared_ptr<const core::assembly::Clients> clients() const;
    /// The feature's request client (`core::mirror::Client`...): once the node has started, none before or when it
    /// failed; never waits. It keeps the node it goes through alive while it is held.
    template <class Client>
    [[nodiscard]] std::shared_ptr<const Client> client() const {
        auto all = clients();
        if (!all) return nullptr;
        const Client& one = all->template get<Client>();
        return std::shared_ptr<const Client>(std::move(all), &one);
    }
    /// The application link; only in a context that has one.
    [[nodiscard]] bridge::app::AppLink& app() const {
        assert(app_link && "the application link is handed over when the host is made");
        return *app_link;
    }
    /// Runs `task` on the core runtime, detached.
    void spawn(boost::asio::awaitable<void> task) const;
    /// The application state and its listeners alone (state_view.hpp), for a feature that needs nothing more
    /// of the host.
    [[nodiscard]] core_host::StateView state() const;
    /// The settings record's current snapshot; none without a record.
    [[nodiscard]] std::shared_ptr<const settings::Settings> saved_settings() const {
        return settings ? settings->snapshot() : nullptr;
    }
};

}  // namespace vellumtide::desktop
