#pragma once
// Automation rules: when a phone connects or goes away, its battery runs low or starts charging, or a call rings
// or ends, the enabled rules for that trigger run their PC action in list order. A rule whose action fails is
// logged and the next one still runs; after a successful action the phones that take this PC's notifications
// are told, when forwarding them is switched on.

#include "base/settings.hpp"

#include "vellumtide/core/notifications/notification_service.hpp"
#include "vellumtide/protocol/messages/notification.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::node {
class Node;
}

namespace vellumtide::desktop::offers {
class Registry;
}

namespace vellumtide::desktop::automations {

inline constexpr std::string_view notice_app = "pc.windows";
inline constexpr std::string_view notice_app_name = "Vellumtide Automations";

/// Why an action was not done: this build or this PC lacks what it needs, the rule asked for something that
/// can't be run, or the tool it ran failed.
struct ActionError {
    enum class Kind {
        Unavailable,  // not part of this build, or its part was never set up
        Refused,      // an empty command, an unknown action, too many commands still running
        Failed,       // the tool or the deck's tile didn't start or didn't succeed
    };
    Kind kind = Kind::Failed;
    std::string message;

    [[nodiscard]] static ActionError unavailable(std::string m) { return {Kind::Unavailable, std::move(m)}; }
    [[nodiscard]] static ActionError refused(std::string m) { return {Kind::Refused, std::move(m)}; }
    [[nodiscard]] static ActionError failed(std::string m) { return {Kind::Failed, std::move(m)}; }
    bool operator==(const ActionError&) const = default;
};

using ActionResult = std::expected<void, ActionError>;

/// The PC actions rules run: the desktop's PC-action interface for automations. Each answers at once; an
/// action that cannot be done here answers its reason, never success.
class Actions {
public:
    virtual ~Actions() = default;
    /// Mutes or unmutes the PC's default audio output.
    [[nodiscard]] virtual ActionResult set_muted(bool muted) = 0;
    /// Locks the user's session.
    [[nodiscard]] virtual ActionResult lock() = 0;
    /// Runs the deck tile with this id.
    [[nodiscard]] virtual ActionResult deck_tile(std::string_view tile_id) = 0;
    /// Starts the command line through the command interpreter, without waiting for it to end.
    [[nodiscard]] virtual ActionResult run_command(std::string_view command) = 0;
    /// Pauses the PC's playing media, the program's own excepted.
    [[nodiscard]] virtual ActionResult pause_media() = 0;
};

/// What the program's other features do for two of the actions: the deck's tile runner and the pause of this
/// PC's players. Either may be left empty, and its action then fails saying so.
struct SystemActionParts {
    std::function<ActionResult(std::string_view tile_id)> deck_tile;
    std::function<void()> pause_media;
};

/// This system's actions: PulseAudio's `pactl` for muting, `loginctl lock-session` for locking, `/bin/sh -c`
/// for commands (no window, standard streams on /dev/null, not waited for), the deck's tiles and the players'
/// pause through `SystemActionParts`. Tools are found on PATH.
class SystemActions final : public Actions {
public:
    SystemActions() = default;
    explicit SystemActions(SystemActionParts parts) : m_parts(std::move(parts)) {}

    /// Commands still running at most: a phone's events fire the rules, so a phone flipping its charging state
    /// must not be able to start processes without end.
    static constexpr int max_running_commands = 8;

    [[nodiscard]] ActionResult set_muted(bool muted) override;
    [[nodiscard]] ActionResult lock() override;
    [[nodiscard]] ActionResult deck_tile(std::string_view tile_id) override;
    [[nodiscard]] ActionResult run_command(std::string_view command) override;
    [[nodiscard]] ActionResult pause_media() override;

private:
    SystemActionParts m_parts;
    std::shared_ptr<std::atomic<int>> m_running = std::make_shared<std::atomic<int>>(0);
};

/// What the runner reads and where its notices go.
struct RunnerParts {
    /// The rule list as the settings hold it now.
    std::function<std::vector<settings::AutomationRule>()> rules;
    /// Whether PC notifications are forwarded to phones.
    std::function<bool()> forward_notices;
    std::shared_ptr<Actions> actions;
    /// Hands a notice on to the phones; never waits for them.
    std::function<void(protocol::Notification)> post;
    /// Translation of (context, source text); the source text when empty.
    std::function<std::string(std::string_view context, std::string_view text)> translate;
    /// The Unix time in milliseconds.
    std::function<std::int64_t()> now_ms;
    /// The features' offers: a rule's action kind is one a feature offers, run as that feature says. It outlives
    /// the runner (the program's is made once and kept); without it every kind is unknown.
    const offers::Registry* offered = nullptr;
};

class Runner {
public:
    explicit Runner(RunnerParts parts) : m_parts(std::move(parts)) {}
    /// Runs every enabled rule whose trigger is exactly `trigger`, in list order. Called one trigger at a time
    /// (the core host's event loop).
    void run_trigger(std::string_view trigger);

private:
    [[nodiscard]] ActionResult run_action(const settings::AutomationRule& rule);
    void announce(const settings::AutomationRule& rule);

    RunnerParts m_parts;
    std::atomic<std::uint64_t> m_notice_counter{1};
};

/// Keeps `notice` in `notifications` (the record the node was made with) for the phones' later snapshots, and
/// sends it as "notify.posted" to each connected phone that takes this PC's notifications (it accepts them and
/// its "notifications" toggle is not off).
[[nodiscard]] boost::asio::awaitable<void> post_to_phones(
    std::shared_ptr<core::node::Node> node, std::shared_ptr<core::notifications::NotificationService> notifications,
    protocol::Notification notice);

}  // namespace vellumtide::desktop::automations
