#pragma once
// The program entry: reads the command line, runs a maintenance mode or starts the program in a fixed order
// (data folder, log, the single running instance, the core host, settings, launch requests, the Qt
// application and the QML root), runs the event loop and shuts down in order.

#include "base/app_version.hpp"

namespace vellumtide::desktop {

/// The whole life of the process; returns its exit code. Never returns to the system by itself: `main` flushes
/// the log and leaves without running the destructors of objects that live threads still use.
[[nodiscard]] int run(int argc, char** argv);

}  // namespace vellumtide::desktop
