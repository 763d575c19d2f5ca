#pragma once
// What the tray icon, its menu and the system's power notices ask for; the features name the menu's entries
// they offer by it.

#include <cstdint>

namespace vellumtide::desktop::offers {

enum class TrayCommand : std::uint8_t {
    Open = 0,
    CommandPalette = 1,
    ToggleShelf = 2,
    TakePhoto = 3,
    ScanDocument = 4,
    FindPhone = 5,
    OpenCopiedLink = 6,
    Quit = 7,
    ResumedFromSleep = 8,
    AppearanceChanged = 9,
};

}  // namespace vellumtide::desktop::offers
