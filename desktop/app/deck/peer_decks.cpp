#include "deck/peer_decks.hpp"
#include "vellumtide/core/deck/events.hpp"

#include "base/logging.hpp"

#include <string>
#include <variant>

namespace vellumtide::desktop::deck {

namespace {

namespace ev = core::node::event;

class PeerDecks final : public core_host::EventStage {
public:
    void after_apply(const core::node::NodeEvent& event) override {
        // A device may announce as often as it likes: the notes stay at debug, out of the everyday log.
        if (const auto* layout = core::node::event_as<core::deck::PeerDeckLayout>(event)) {
            std::size_t tiles = 0;
            for (const auto& page : layout->layout) tiles += page.tiles.size();
            logging::log(peer_decks_log_target, logging::Level::Debug, "a paired device announced its deck",
                         {{"device", layout->peer.short_form()},
                          {"pages", std::to_string(layout->layout.size())},
                          {"tiles", std::to_string(tiles)}});
        } else if (const auto* audio = std::get_if<ev::PeerAudioState>(&event)) {
            logging::log(peer_decks_log_target, logging::Level::Debug, "a paired device announced its sound",
                         {{"device", audio->peer.short_form()},
                          {"volume", std::to_string(audio->audio.volume)},
                          {"muted", audio->audio.muted ? "yes" : "no"},
                          {"outputs", std::to_string(audio->audio.output_devices.size())}});
        }
    }
};

}  // namespace

std::shared_ptr<core_host::EventStage> peer_decks_stage() { return std::make_shared<PeerDecks>(); }

}  // namespace vellumtide::desktop::deck
