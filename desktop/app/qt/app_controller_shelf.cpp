// The shelf edge panel's behaviour.

#include "qt/app_controller.hpp"

namespace vellumtide::desktop::qt {
}  // namespace vellumtide::desktop::qt
