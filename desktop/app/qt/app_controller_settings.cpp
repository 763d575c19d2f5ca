// The settings pages' actions: the controller's part.

#include "qt/app_controller.hpp"

namespace vellumtide::desktop::qt {}  // namespace vellumtide::desktop::qt
