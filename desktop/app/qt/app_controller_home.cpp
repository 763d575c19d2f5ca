// The home page, sending files from the desktop and the transfers: the controller's part.

#include "qt/app_controller.hpp"

namespace vellumtide::desktop::qt {}  // namespace vellumtide::desktop::qt
