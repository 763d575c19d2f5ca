// The island window's state.

#include "qt/app_controller.hpp"

namespace vellumtide::desktop::qt {
}  // namespace vellumtide::desktop::qt
