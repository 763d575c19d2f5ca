// Preferences applied to the running services and the automation rules: the controller's part.

#include "qt/app_controller.hpp"

namespace vellumtide::desktop::qt {}  // namespace vellumtide::desktop::qt
