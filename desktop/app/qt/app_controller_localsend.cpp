// The controller's localsend part.

#include "qt/app_controller.hpp"

namespace vellumtide::desktop::qt {}  // namespace vellumtide::desktop::qt
