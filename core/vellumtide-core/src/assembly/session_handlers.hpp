#pragma once
// The feature handlers the node gives its sessions (session/handlers.hpp), each over the records it needs. The
// node owns them and hands out their table; messaging and storage keep their defaults here.

#include "clipboard/text_handler.hpp"
#include "deck/deck_handler.hpp"
#include "media/phone_stream_handler.hpp"
#include "node/family_routes.hpp"
#include "notifications/notification_handler.hpp"
#include "pc_screen/screen_handler.hpp"
#include "remote/input_handler.hpp"
#include "streams/phone_audio_sink.hpp"
#include "telephony/call_handler.hpp"
#include "toggles/toggle_handler.hpp"
#include "transfer/control_handler.hpp"
#include "wake/wake_handler.hpp"

namespace vellumtide::core::node {

struct SessionHandlers {
    notifications::NodeNotificationHandler notifications;
    remote::NodeRemoteInputHandler remote_input;
    pc_screen::NodeScreenHandler screen;
    media::NodePhoneStreamHandler phone_streams;
    toggles::NodeToggleHandler toggles;
    transfer::NodeTransferHandler transfers;
    clipboard::NodeClipboardHandler clipboard;
    deck::NodeDeckHandler deck;
    wake::NodeWakeHandler wake;
    telephony::NodeCallHandler calls;
    NodeFamilyHandler families;
    streams::AllowedPhoneAudio phone_audio;

    /// The table sessions route through; it points into this object. Their streams go by the node's table of
    /// stream routes instead (stream_routes.cpp).
    [[nodiscard]] session::FeatureHandlers table() {
        session::FeatureHandlers handlers;
        handlers.notifications = &notifications;
        handlers.remote_input = &remote_input;
        handlers.screen = &screen;
        handlers.phone_streams = &phone_streams;
        handlers.toggles = &toggles;
        handlers.transfers = &transfers;
        handlers.clipboard = &clipboard;
        handlers.deck = &deck;
        handlers.wake = &wake;
        handlers.calls = &calls;
        handlers.families = &families;
        handlers.phone_audio = &phone_audio;
        return handlers;
    }
};

}  // namespace vellumtide::core::node
