// The welcome page, the walkthrough and the features guide: the controller's part.

#include "qt/app_controller.hpp"

namespace vellumtide::desktop::qt {}  // namespace vellumtide::desktop::qt
