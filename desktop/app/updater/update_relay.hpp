#pragma once
// Update hints between this PC and its phones: a build the PC's feed check finds is told to every connected
// phone that understands hints (and remembered in the node for phones that connect later); a phone's hint of a
// newer build on a channel this PC follows makes the automatic updater look again soon.

#include "state/event_stage.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace vellumtide::desktop::core_host {
class CoreHost;  // core_host.hpp
}

namespace vellumtide::desktop::updater {
class ChannelChoice;
class Updater;
}  // namespace vellumtide::desktop::updater

namespace vellumtide::desktop::update_relay {

/// Remembers the hint in the node and, when it differs from the one remembered for its channel, sends it to the
/// connected phones that declared "update.hint". Runs on the core runtime; returns at once.
void send_hint(core_host::CoreHost& host, std::string channel, std::string version);

/// A phone's hint: a re-check of `choice` when it names a newer build than `running` on a channel `choice`
/// follows. True when it asked for one.
bool on_hint(updater::ChannelChoice& choice, const protocol::DeviceId& from, std::string_view channel,
             std::string_view version, std::string_view running);

/// The core host's stage that hands every hint a phone sends to `on_hint`, with `updater`'s channel.
[[nodiscard]] std::shared_ptr<core_host::EventStage> hint_stage(std::string running,
                                                                std::shared_ptr<updater::Updater> updater);

}  // namespace vellumtide::desktop::update_relay
