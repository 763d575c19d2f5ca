#pragma once
// The program's version, as the release feed, the installer and the phones read it.

namespace vellumtide::desktop {

inline constexpr const char* app_version = "0.1.5";

}  // namespace vellumtide::desktop
