#include "program/program_offers.hpp"

namespace vellumtide::desktop::shell {

const offers::Registry& program_registry() {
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
        prompts::continuity_camera_offers(),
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
