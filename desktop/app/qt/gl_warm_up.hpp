#pragma once
// The system's OpenGL driver loaded on a worker while the program starts. On an X server the main window's first
// native window asks GLX for its visual, and the first GLX call on a display loads the driver (a software one
// brings in LLVM) and makes that display's GLX set-up (the server's configurations read and matched with the
// driver's), which took a large part of a start on the GUI thread. The worker makes that call on Qt's own display
// while the GUI thread builds the window's QML, and the window finds both done. A display of the worker's own
// would cost a second set-up, which no window uses.

#include <memory>

struct _XDisplay;

namespace vellumtide::desktop::qt {

class GlWarmUp {
public:
    /// Starts the worker on Qt's display when Qt will draw the interface with OpenGL on an X server (the
    /// environment says so); none otherwise, or without a display. On the GUI thread, after the application
    /// object, whose platform plugin has opened the display and turned Xlib's locks on.
    [[nodiscard]] static std::unique_ptr<GlWarmUp> start(_XDisplay* qt_display);
    /// Waits for the worker: once the main window exists, Qt's display holds the driver.
    ~GlWarmUp();
    GlWarmUp(const GlWarmUp&) = delete;
    GlWarmUp& operator=(const GlWarmUp&) = delete;
    GlWarmUp(GlWarmUp&&) = delete;
    GlWarmUp& operator=(GlWarmUp&&) = delete;

private:
    GlWarmUp();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vellumtide::desktop::qt
