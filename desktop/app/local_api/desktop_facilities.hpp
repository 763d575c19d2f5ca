#pragma once
// What the local API reaches of this desktop beyond the node: the PC clipboard through the GUI thread, the
// phone camera, and this PC's players (none are followed on this platform yet).

#include "local_api/router.hpp"

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::local_api {

/// The program's facilities over `host`.
[[nodiscard]] Facilities desktop_facilities(core_host::CoreHost& host);

}  // namespace vellumtide::desktop::local_api
