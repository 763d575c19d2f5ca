#pragma once
// The streams on which this computer's shared screen goes to the phone that views it: opened on the phone's
// session with the mirror stream header, ready for the mirror stream's packets.

namespace vellumtide::core::requests {
class ServiceSlot;
}

namespace vellumtide::core::pc_screen {

/// Makes the slot's mirror streams real: "mirror"/"video" (or "audio") streams on the phone's session.
void install_streams(core::requests::ServiceSlot& slot);

}  // namespace vellumtide::core::pc_screen
