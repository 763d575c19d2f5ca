/*
 * Carries out the action offered with a received clip, by building a target for the desktop's
 * opener or handing a number to the dial callback. run() reaches the outside only through the
 * Shell's callbacks, and desktop_shell supplies the ones that use xdg-open and the registry.
 * Actions copies the pending suggestion out of the stage, takes its toast away, runs it and logs a
 * failure. It holds the stage weakly, so a stage that is gone counts as nothing pending.
 */
#include "clipboard/suggestion.hpp"

#include "deck/tile_runner.hpp"
#include "base/logging.hpp"

#include "vellumtide/core/clipboard/clip_kind.hpp"
#include "vellumtide/encoding/utf8.hpp"

namespace vellumtide::desktop::clip_suggestion {
namespace {

namespace win = platform::windows;
namespace utf8 = platform::encoding::utf8;
using Kind = core::clip_kind::Kind;

constexpr std::string_view log_target = "vellumtide_desktop::clipboard";
// Group and key must equal those ClipboardSuggestions::after_apply puts on its toast, or the
// removals below miss it.
constexpr std::string_view toast_group = "clipboard";
constexpr std::string_view toast_key = "clip_suggestion";

bool classes_key(const win::Registry& registry, const std::string& key) {
    return registry.key_exists(win::Hive::CurrentUser, "Software\\Classes\\" + key) ||
           registry.key_exists(win::Hive::LocalMachine, "Software\\Classes\\" + key);
}

// Both the "URL Protocol" value and the open command must be in the same hive; one half in each
// does not count.
bool url_protocol_key(const win::Registry& registry, win::Hive hive, const std::string& protocol) {
    const std::string key = "Software\\Classes\\" + protocol;
    return registry.get_string(hive, key, "URL Protocol").has_value() &&
           registry.key_exists(hive, key + "\\shell\\open\\command");
}

}  // namespace

std::expected<void, SuggestionError> run(const reactions::ClipSuggestion& suggestion, const Shell& shell) {
    const auto empty = [](std::string message) {
        return std::unexpected(SuggestionError{SuggestionError::Kind::Empty, std::move(message)});
    };
    // The kind is a plain byte, so a value matching no case leaves the switch and becomes Unknown.
    switch (static_cast<Kind>(suggestion.kind)) {
    case Kind::WebLink: return shell.open(suggestion.text);
    case Kind::StreetAddress: {
        const auto address = utf8::trim(suggestion.text);
        if (address.empty()) return empty("empty address");
        for (const auto protocol : maps_protocols) {
            if (!shell.protocol_registered(protocol)) continue;
            // The address is percent-encoded so that a space or an ampersand in it can't break the
            // query, giving "bingmaps:?where=" and then the encoded text.
            const auto target = std::string(protocol) + ":?where=" + core::clip_kind::percent_encode(address);
            // A protocol whose handler fails hands the address on to the next one, then to the web.
            if (shell.open(target)) return {};
        }
        return shell.open(core::clip_kind::maps_search_url(address));
    }
    case Kind::PhoneNumber:
        shell.dial(suggestion.device, suggestion.text);
        return {};
    case Kind::TrackingNumber: return shell.open(core::clip_kind::tracking_search_url(suggestion.text));
    case Kind::Email: {
        const auto address = utf8::trim(suggestion.text);
        if (address.empty()) return empty("empty email address");
        return shell.open("mailto:" + std::string(address));
    }
    }
    return std::unexpected(SuggestionError{SuggestionError::Kind::Unknown, "unknown suggestion"});
}

bool protocol_registered(const win::Registry& registry, std::string_view protocol) {
    // A backslash separates registry keys, so such a name would reach into a different key than a
    // protocol's own.
    if (protocol.empty() || protocol.find('\\') != std::string_view::npos) return false;
    const std::string name(protocol);
    if (url_protocol_key(registry, win::Hive::CurrentUser, name) || url_protocol_key(registry, win::Hive::LocalMachine, name))
        return true;
    const auto choice = registry.get_string(
        win::Hive::CurrentUser, "Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\" + name + "\\UserChoice",
        "ProgId");
    // The ProgId is joined into a key path too, so the backslash rule holds for it as well. A
    // choice whose class is in neither hive does not count.
    if (!choice || choice->empty() || choice->find('\\') != std::string::npos) return false;
    return classes_key(registry, *choice);
}

Shell desktop_shell(std::function<void(const protocol::DeviceId&, std::string)> dial) {
    Shell shell;
    shell.open = [](const std::string& target) -> std::expected<void, SuggestionError> {
        if (auto opened = deck::run_tool({"xdg-open", target}); !opened)
            return std::unexpected(SuggestionError{SuggestionError::Kind::NotOpened, std::move(opened.error().message)});
        return {};
    };
    shell.protocol_registered = [](std::string_view protocol) {
        // The folder is looked up on each call, so the answer follows the registry's present
        // state. Without a folder no protocol counts as registered, and an address goes to the web
        // search.
        const auto folder = win::default_registry_folder();
        return folder && protocol_registered(win::Registry(*folder), protocol);
    };
    shell.dial = std::move(dial);
    return shell;
}

void Actions::run_pending() const {
    const auto stage = m_stage.lock();
    // This is a copy, so a clip arriving meanwhile can't change the action being run.
    const auto suggestion = stage ? stage->pending_suggestion() : std::nullopt;
    if (!suggestion) return;
    if (m_toasts != nullptr) m_toasts->remove(toast_group, toast_key);
    // Calling an empty std::function throws, so all three must be set, whichever one the kind
    // needs. The toast is gone by then either way.
    if (!m_shell.open || !m_shell.protocol_registered || !m_shell.dial) return;
    // The clip's text is the user's: only the failure is logged.
    if (auto done = run(*suggestion, m_shell); !done)
        logging::log(log_target, logging::Level::Debug, "clipboard suggestion action failed",
                     {{"error", done.error().message}});
}

void Actions::set_suggest_actions(bool on) const {
    // Switching on needs no work: the setting is read again when the next clip arrives.
    if (on) return;
    if (const auto stage = m_stage.lock()) stage->clear_pending();
    if (m_toasts != nullptr) m_toasts->remove_group(toast_group);
}

}  // namespace vellumtide::desktop::clip_suggestion
