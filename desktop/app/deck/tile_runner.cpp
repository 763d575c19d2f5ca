#include "deck/tile_runner.hpp"

#include "base/spawn_args.hpp"
#include "vellumtide/core/deck/launch_path.hpp"
#include "vellumtide/protocol/messages/text.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace vellumtide::desktop::deck {

namespace {

namespace fs = std::filesystem;
namespace d = core::deck;
namespace utf8 = platform::encoding::utf8;

Command tool(std::vector<std::string> argv) { return Command{std::move(argv), {}, true}; }

Command key(std::string chord) { return tool({"xdotool", "key", "--clearmodifiers", std::move(chord)}); }

/// The X key of a deck key name; none for a name that has no key here.
std::optional<std::string> x_key(std::string_view name) {
    static const std::map<std::string_view, std::string_view> named{
        {"up", "Up"},         {"down", "Down"},       {"left", "Left"},           {"right", "Right"},
        {"home", "Home"},     {"end", "End"},         {"page_up", "Prior"},       {"page_down", "Next"},
        {"tab", "Tab"},       {"enter", "Return"},    {"space", "space"},         {"escape", "Escape"},
        {"backspace", "BackSpace"}, {"delete", "Delete"}, {"win", "super"},       {"cut", "ctrl+x"},
        {"copy", "ctrl+c"},   {"paste", "ctrl+v"},    {"undo", "ctrl+z"},         {"select_all", "ctrl+a"},
        {"task_view", "super+Tab"}};
    if (auto found = named.find(name); found != named.end()) return std::string(found->second);
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
        return std::string(name);
    }
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        const auto number = name.substr(1);
        if (number.find_first_not_of("0123456789") == std::string_view::npos) {
            const int n = std::stoi(std::string(number));
            if (n >= 1 && n <= 12) return "F" + std::string(number);
        }
    }
    return std::nullopt;
}

std::string_view modifier_key(d::KeyModifier mod) {
    switch (mod) {
    case d::KeyModifier::Ctrl: return "ctrl";
    case d::KeyModifier::Alt: return "alt";
    case d::KeyModifier::Shift: return "shift";
    case d::KeyModifier::Win: return "super";
    }
    return "ctrl";
}

TileResult<std::vector<Command>> launch(std::string_view path, const RunContext& context) {
    const auto trimmed = std::string(utf8::trim(path));
    const core::deck::LaunchContext launch_context{context.receive_dir, context.home_dir};
    if (!core::deck::launch_allowed(trimmed, core::deck::TileSource::OwnDeck, launch_context)) {
        return std::unexpected(TileError::refused("this program can't be launched from a tile"));
    }
    fs::path program = trimmed;
    if (trimmed.starts_with("~/")) program = context.home_dir / trimmed.substr(2);
    // A desktop entry is started by the desktop's opener; a program by itself, from its own folder.
    if (program.extension() == ".desktop") {
        return std::vector<Command>{Command{{"xdg-open", program.string()}, {}, true}};
    }
    return std::vector<Command>{Command{{program.string()}, program.parent_path(), false}};
}

/// Starts one program; when it is waited for, its exit status decides.
TileResult<void> start(const Command& command) {
    const auto argv = spawn::argv_of(command.argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());
    // The program may outlive us (a browser started by the opener): it must not hold our sockets, or the
    // node could not bind its port again after a restart. Not every library marks its descriptors close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::unexpected(TileError::failed(command.argv[0] + ": " + std::strerror(failed)));
    if (!command.wait) {
        // Left to run; a thread of its own reaps it when it ends, so no process is left behind as a zombie.
        std::thread([pid] {
            int ignored = 0;
            while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {};
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(TileError::failed(command.argv[0] + ": " + std::strerror(errno)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status))
        return std::unexpected(TileError::failed(command.argv[0] + " exited with " + std::to_string(WEXITSTATUS(status))));
    return std::unexpected(TileError::failed(command.argv[0] + " ended abnormally"));
}

}  // namespace

TileResult<std::vector<Command>> commands_for(const d::DeckAction& action, const RunContext& context) {
    using Commands = std::vector<Command>;
    if (std::holds_alternative<d::MediaPlayPause>(action)) return Commands{key("XF86AudioPlay")};
    if (std::holds_alternative<d::MediaNext>(action)) return Commands{key("XF86AudioNext")};
    if (std::holds_alternative<d::MediaPrevious>(action)) return Commands{key("XF86AudioPrev")};
    if (std::holds_alternative<d::VolumeUp>(action)) {
        // Raising the volume of a muted output unmutes it first.
        return Commands{tool({"pactl", "set-sink-mute", "@DEFAULT_SINK@", "0"}),
                        tool({"pactl", "set-sink-volume", "@DEFAULT_SINK@", "+" + std::to_string(volume_step_percent) + "%"})};
    }
    if (std::holds_alternative<d::VolumeDown>(action)) {
        return Commands{tool({"pactl", "set-sink-volume", "@DEFAULT_SINK@", "-" + std::to_string(volume_step_percent) + "%"})};
    }
    if (std::holds_alternative<d::VolumeMute>(action)) {
        return Commands{tool({"pactl", "set-sink-mute", "@DEFAULT_SINK@", "toggle"})};
    }
    if (std::holds_alternative<d::MicMute>(action)) {
        return Commands{tool({"pactl", "set-source-mute", "@DEFAULT_SOURCE@", "toggle"})};
    }
    if (std::holds_alternative<d::LockPc>(action)) return Commands{tool({"loginctl", "lock-session"})};
    if (std::holds_alternative<d::ShowDesktop>(action)) return Commands{key("super+d")};
    if (std::holds_alternative<d::SwitchWindow>(action)) return Commands{key("alt+Tab")};
    if (std::holds_alternative<d::Screenshot>(action)) return Commands{key("super+shift+s")};
    if (const auto* shortcut = std::get_if<d::Shortcut>(&action)) {
        auto name = x_key(shortcut->key);
        if (!name) return Commands{};
        std::string chord;
        for (const auto mod : shortcut->mods) chord += std::string(modifier_key(mod)) + "+";
        return Commands{key(chord + *name)};
    }
    if (const auto* open = std::get_if<d::OpenUrl>(&action)) {
        const auto url = std::string(utf8::trim(open->url));
        if (!protocol::messages::is_web_link(url)) return std::unexpected(TileError::refused("not a web or map link"));
        return Commands{tool({"xdg-open", url})};
    }
    if (const auto* type = std::get_if<d::TypeText>(&action)) {
        if (type->text.empty()) return Commands{};
        return Commands{tool({"xdotool", "type", "--clearmodifiers", "--", type->text})};
    }
    if (const auto* launch_app = std::get_if<d::LaunchApp>(&action)) return launch(launch_app->path, context);
    const auto& command = std::get<d::RunCommand>(action).command;
    const auto trimmed = utf8::trim(command);
    if (trimmed.empty()) return std::unexpected(TileError::refused("empty command"));
    if (trimmed.starts_with("obs:")) return std::unexpected(TileError::unavailable("OBS is not connected"));
    return Commands{Command{{"/bin/sh", "-c", std::string(trimmed)}, context.home_dir, false}};
}

TileResult<void> run_tool(std::vector<std::string> argv) { return start(tool(std::move(argv))); }

TileResult<void> run_action(const d::DeckAction& action, const RunContext& context) {
    // A command for OBS goes to its connection, never to a shell.
    if (const auto* command = std::get_if<d::RunCommand>(&action); command != nullptr && context.obs) {
        const auto trimmed = utf8::trim(command->command);
        if (trimmed.starts_with("obs:")) return context.obs(utf8::trim(trimmed.substr(4)));
    }
    // Media tiles act on this PC's player itself: a media key reaches a player only where a desktop listens.
    if (context.media) {
        if (std::holds_alternative<d::MediaPlayPause>(action)) return context.media(MediaKey::PlayPause);
        if (std::holds_alternative<d::MediaNext>(action)) return context.media(MediaKey::Next);
        if (std::holds_alternative<d::MediaPrevious>(action)) return context.media(MediaKey::Previous);
    }
    auto commands = commands_for(action, context);
    if (!commands) return std::unexpected(std::move(commands.error()));
    for (const auto& command : *commands) {
        if (auto started = start(command); !started) return started;
    }
    return {};
}

}  // namespace vellumtide::desktop::deck
