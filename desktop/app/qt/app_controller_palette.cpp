// The command palette: its open state, results and commands.

#include "qt/app_controller.hpp"

namespace vellumtide::desktop::qt {
}  // namespace vellumtide::desktop::qt
