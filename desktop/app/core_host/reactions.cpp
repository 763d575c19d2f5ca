/*
 * Gives the stages one route to device names and to the handed-in facilities, so that a stage can
 * call it without first checking which facilities are set. A missing translator yields the source
 * text, missing settings yield the defaults, and a missing toast or notice target drops the
 * message. Settings are asked for again on each call, so a change reaches a stage at its next
 * read.
 */
#include "core_host/reactions.hpp"

#include "core_host/core_host.hpp"
#include "base/i18n.hpp"

namespace vellumtide::desktop::reactions {

ReactionSettings reaction_settings(const settings::Settings& s) {
    ReactionSettings r;
    r.battery_alerts = s.battery_alerts;
    r.battery_full_threshold = s.battery_full_threshold;
    r.suggest_clipboard_actions = s.suggest_clipboard_actions;
    r.pause_media_on_call = s.pause_media_on_call;
    r.open_shared_files = s.open_shared_files;
    r.copy_received_files = s.clipboard_auto_copy_received_files;
    return r;
}

std::function<ReactionSettings()> live_settings(std::shared_ptr<const settings::Live> live) {
    // The closure shares ownership of `live`, so it can outlast the caller, and each call converts
    // a fresh snapshot.
    return [live = std::move(live)] { return reaction_settings(*live->snapshot()); };
}

std::uint64_t name_hash(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        // `c` must stay unsigned: as a signed char, a byte such as 0xC3 would be sign-extended and
        // flip the upper 56 bits too. Empty text returns the starting value.
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

Context::Context(core_host::CoreHost& host, Facilities facilities)
    : m_host(host), m_facilities(std::move(facilities)) {}

std::string Context::tr(std::string_view context, std::string_view text,
                        std::initializer_list<std::string> args) const {
    // Looked up before the arguments go in, so the key is the fixed source text, not one that
    // varies with a device's name.
    const std::string translated =
        m_facilities.translate ? m_facilities.translate(context, text) : std::string(text);
    const std::vector<std::string> list(args);
    return i18n::fill_args(translated, list);
}

std::optional<std::string> Context::name_of(const protocol::DeviceId& device) const {
    auto& shared = m_host.shared();
    // The result is built before the lock is released.
    std::lock_guard lock(shared.state_mutex);
    return shared.state.device_name(device);
}

ReactionSettings Context::settings() const {
    return m_facilities.settings ? m_facilities.settings() : ReactionSettings{};
}

void Context::show(platform::windows::ToastRequest request) const {
    if (m_facilities.toasts != nullptr) m_facilities.toasts->send(std::move(request));
}

void Context::remove_toast(std::string_view group, const std::string& key) const {
    if (m_facilities.toasts != nullptr) m_facilities.toasts->remove(group, key);
}

void Context::in_app(std::string text) const {
    if (m_facilities.in_app_toast) m_facilities.in_app_toast(std::move(text));
}

void Context::in_app_private(std::string text) const {
    if (m_facilities.in_app_private_toast) m_facilities.in_app_private_toast(std::move(text));
}

}  // namespace vellumtide::desktop::reactions
