#pragma once
// The system's OpenGL driver loaded on a worker while the program starts. On an X server the main window's first
// native window asks GLX for its visual, and the first GLX call of a process loads the driver (a software one
// brings in LLVM), which took a large part of a start on the GUI thread. A display of the worker's own makes that
// call first; Qt's own display then finds the driver loaded. Each display also has its own GLX set-up (the
// server's configurations read and matched with the driver's): once Qt has its display, the worker makes that too,
// while the GUI thread builds the window's QML, rather than the window's first native window on the GUI thread.

#include <memory>

struct _XDisplay;

namespace vellumtide::desktop::qt {

class GlWarmUp {
public:
    /// Starts the worker when Qt will draw the interface with OpenGL on an X server (the environment says so);
    /// none otherwise. Right after the application object, whose platform plugin has turned Xlib's locks on.
    [[nodiscard]] static std::unique_ptr<GlWarmUp> start();
    /// Hands the worker Qt's display, once the application object has it: after the driver, the worker makes
    /// that display's GLX set-up. Once, on the GUI thread; a null display does nothing.
    void prepare(_XDisplay* qt_display);
    /// Waits for the worker and closes its display: once the main window exists, Qt's display holds the driver.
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
