#pragma once
// What the local API reaches of this desktop beyond the node: the PC clipboard through the GUI thread, the
// phone camera, and this PC's players with Play on phone.

#include "local_api/router.hpp"

#include <memory>

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::media {
class Media;
}

namespace vellumtide::desktop::local_api {

/// The program's facilities over `host`; without `media` there are no players to play on a phone.
[[nodiscard]] Facilities desktop_facilities(core_host::CoreHost& host, std::shared_ptr<media::Media> media);

}  // namespace vellumtide::desktop::local_api
