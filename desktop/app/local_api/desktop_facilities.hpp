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

namespace vellumtide::desktop::win::foreground {
class Foreground;
}
namespace vellumtide::desktop::continuity_camera {
class ContinuityCamera;
}

namespace vellumtide::desktop::local_api {

/// The program's facilities over `host`; without `media` there are no players to play on a phone, without
/// `camera` no phone is asked for a photo. A capture goes back into the window `foreground` last saw the user in
/// (none: it is only copied).
[[nodiscard]] Facilities desktop_facilities(core_host::CoreHost& host, std::shared_ptr<media::Media> media,
                                            std::shared_ptr<win::foreground::Foreground> foreground,
                                            std::shared_ptr<continuity_camera::ContinuityCamera> camera);

}  // namespace vellumtide::desktop::local_api
