#include "automations/automations.hpp"

#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "offers/registry.hpp"
#include "base/threads.hpp"
#include "base/spawn_args.hpp"

#include "vellumtide/core/requests/node_reads.hpp"
#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/body_writer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace vellumtide::desktop::automations {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::automations";
namespace utf8 = platform::encoding::utf8;

struct Started {
    pid_t pid = 0;
};

/// Starts `argv[0]` (looked up on PATH) with the standard streams on /dev/null; the system's error otherwise.
std::expected<Started, std::error_code> start(const std::vector<std::string>& argv) {
    // A started tool may outlive us; it must not hold our sockets (not all of them are close-on-exec).
    const spawn::QuietStreams streams(true);
    const auto args = spawn::argv_of(argv);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, args[0], streams.get(), nullptr, args.data(), environ);
    if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
    return Started{pid};
}

/// Runs a tool to its end; its failure as "`tool` failed" or the reason it did not start.
ActionResult run_tool(const std::vector<std::string>& argv) {
    auto started = start(argv);
    if (!started)
        return std::unexpected(ActionError::failed(argv[0] + " can't be started: " + started.error().message()));
    int status = 0;
    while (::waitpid(started->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(ActionError::failed(argv[0] + " failed"));
    return {};
}

}  // namespace

ActionResult SystemActions::set_muted(bool muted) {
    auto done = run_tool({"pactl", "set-sink-mute", "@DEFAULT_SINK@", muted ? "1" : "0"});
    if (!done) return std::unexpected(ActionError::failed("no speaker device: " + done.error().message));
    return {};
}

ActionResult SystemActions::lock() { return run_tool({"loginctl", "lock-session"}); }

ActionResult SystemActions::deck_tile(std::string_view tile_id) {
    if (!m_parts.deck_tile) return std::unexpected(ActionError::unavailable("deck not initialised"));
    return m_parts.deck_tile(tile_id);
}

ActionResult SystemActions::run_command(std::string_view command) {
    const std::string trimmed(utf8::trim(command));
    if (trimmed.empty()) return std::unexpected(ActionError::refused("empty command"));
    // The user's own command line from their settings, read by the interpreter as typed (pipes, redirections);
    // it is one argument of its own, never pasted into another command line.
    if (m_running->fetch_add(1) >= max_running_commands) {
        m_running->fetch_sub(1);
        return std::unexpected(ActionError::refused("too many automation commands are still running"));
    }
    auto started = start({"/bin/sh", "-c", trimmed});
    if (!started) {
        m_running->fetch_sub(1);
        return std::unexpected(ActionError::failed("failed to run command: " + started.error().message()));
    }
    // Not waited for: the interpreter is reaped on a thread of its own so it leaves no zombie.
    const auto reaped = threads::spawn_named("automation-reap", [pid = started->pid, running = m_running] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        running->fetch_sub(1);
    });
    // Without a reaper the command stays counted: better refuse later commands than lose count of processes.
    if (!reaped)
        logging::log(log_target, logging::Level::Warn, "can't watch an automation command",
                     {{"error", reaped.error().message()}});
    return {};
}

ActionResult SystemActions::pause_media() {
    if (!m_parts.pause_media) return std::unexpected(ActionError::unavailable("PC media controls aren't part of this build"));
    // Asked of the players in the background: a player that takes its time must not hold up the next rules.
    m_parts.pause_media();
    return {};
}

void Runner::run_trigger(std::string_view trigger) {
    if (!m_parts.rules) return;
    for (const auto& rule : m_parts.rules()) {
        if (!rule.enabled || rule.trigger != trigger) continue;
        if (auto done = run_action(rule); !done) {
            logging::log(log_target, logging::Level::Warn, "automation action failed",
                         {{"rule", rule.name}, {"trigger", rule.trigger}, {"error", done.error().message}});
            continue;
        }
        announce(rule);
    }
}

ActionResult Runner::run_action(const settings::AutomationRule& rule) {
    if (!m_parts.actions) return std::unexpected(ActionError::unavailable("no PC actions"));
    const std::string& kind = rule.action_kind;
    const auto* action = m_parts.offered != nullptr ? m_parts.offered->automation(kind) : nullptr;
    if (action == nullptr) return std::unexpected(ActionError::refused("unknown automation action_kind: " + kind));
    return action->run(*m_parts.actions, rule.action_arg);
}

void Runner::announce(const settings::AutomationRule& rule) {
    const std::string source = m_parts.translate ? m_parts.translate("Automations", "Triggered by %1")
                                                 : std::string("Triggered by %1");
    const std::vector<std::string> args{rule.trigger};
    const std::string text = i18n::fill_args(source, args);
    if (!m_parts.forward_notices || !m_parts.forward_notices()) return;
    const std::int64_t now = m_parts.now_ms ? m_parts.now_ms() : 0;
    const std::uint64_t n = m_notice_counter.fetch_add(1);
    protocol::Notification notice;
    notice.key = "pc:win:" + std::to_string(now) + ":" + std::to_string(n);
    notice.app = std::string(notice_app);
    notice.app_name = std::string(notice_app_name);
    if (const auto title = utf8::trim(rule.name); !title.empty()) notice.title = std::string(title);
    if (const auto body = utf8::trim(text); !body.empty()) notice.text = std::string(body);
    notice.when = now;
    auto cleaned = protocol::messages::sanitize_notification(std::move(notice));
    if (!cleaned || !m_parts.post) return;
    m_parts.post(std::move(*cleaned));
}

boost::asio::awaitable<void> post_to_phones(std::shared_ptr<core::node::Node> node,
                                            std::shared_ptr<core::notifications::NotificationService> notifications,
                                            protocol::Notification notice) {
    auto stored = notifications->upsert(std::move(notice));
    if (!stored) co_return;
    namespace requests = core::requests;
    for (const auto& session : requests::live_sessions(*node)) {
        const auto& peer = session->peer();
        if (!requests::peer_accepts_notifications(*node, peer) || !requests::toggle_on(*node, peer, "notifications"))
            continue;
        const core::notifications::NotificationService::SessionKey key = session;
        auto copy = notifications->for_session(*stored, key);
        protocol::Message message(std::string("notify.posted"));
        message.b = protocol::notify::pc_notification_body(copy);
        (void)co_await session->send(std::move(message));
    }
}

}  // namespace vellumtide::desktop::automations
