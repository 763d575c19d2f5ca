#pragma once
// The place the program's features are collected for the shells: one `offers()` per feature this build has.
// A feature left out of this list has no registration, and the shells show what it would offer unavailable.

#include "audio/offers.hpp"
#include "automations/offers.hpp"
#include "calls/offers.hpp"
#include "clipboard/offers.hpp"
#include "continuity/offers.hpp"
#include "deck/offers.hpp"
#include "devices/offers.hpp"
#include "doctor/offers.hpp"
#include "files/offers.hpp"
#include "folder_sync/offers.hpp"
#include "guide/offers.hpp"
#include "hotkeys/offers.hpp"
#include "local_api/offers.hpp"
#include "media/offers.hpp"
#include "messages/offers.hpp"
#include "mirror/offers.hpp"
#include "network/offers.hpp"
#include "offers/registry.hpp"
#include "pairing/offers.hpp"
#include "photos/offers.hpp"
#include "recordings/offers.hpp"
#include "shelf/offers.hpp"
#include "shell/offers.hpp"
#include "shell/palette_offers.hpp"
#include "storage/offers.hpp"
#include "timeline/offers.hpp"
#include "webcam/offers.hpp"

namespace vellumtide::desktop::shell {

/// The offers of every feature of this build; made on first use and only read afterwards.
[[nodiscard]] inline const offers::Registry& program_registry() {
    static const offers::Registry registry({
        shell::offers(),
        pairing::offers(),
        devices::offers(),
        clipboard::offers(),
        photos::offers(),
        recordings::offers(),
        mirror::offers(),
        webcam::offers(),
        files::offers(),
        messages::offers(),
        calls::offers(),
        timeline::offers(),
        continuity_camera::offers(),
        shelf::offers(),
        shell::palette_offers(),
        guide::offers(),
        doctor::offers(),
        network::offers(),
        folder_sync::offers(),
        local_api::offers(),
        audio::offers(),
        media::offers(),
        pc_storage::offers(),
        hotkeys::offers(),
        deck::offers(),
        automations::offers(),
    });
    return registry;
}

}  // namespace vellumtide::desktop::shell
