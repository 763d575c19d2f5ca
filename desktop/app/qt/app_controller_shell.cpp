// The main window's title bar, highlight navigation and the prompt texts its sheets show.

#include "qt/app_controller.hpp"

namespace vellumtide::desktop::qt {
}  // namespace vellumtide::desktop::qt
