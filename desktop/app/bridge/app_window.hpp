#pragma once
// The application controller as the application link reaches it from other threads, through work queued onto
// the GUI thread (bridge/app.hpp).

#include "offers/window.hpp"

#include <QString>

namespace vellumtide::desktop::bridge::app {

/// The window the link queues its work onto (GUI thread): the window an offer acts on, and what else other
/// threads ask of it. The application controller is this window; the link names nothing above it.
class AppWindow : public offers::Window {
public:
    /// Asks the program to quit (QML's `quitRequested`).
    virtual void emitQuitRequested() = 0;
    /// An in-app toast with one action button.
    virtual void emitToastWithAction(const QString& message, const QString& actionLabel) = 0;
    /// The number the calls page opens with.
    virtual void setPendingDial(const QString& number) = 0;
    /// Carries out one launch task.
    virtual void runLaunchTask(const QString& action) = 0;
    /// A tray command whose feature lives behind the window (palette, shelf, camera, copied link).
    virtual void runTrayFeature(int command) = 0;
    /// Has the window re-read the system's appearance.
    virtual void refreshAppearance() = 0;
    /// A home digest changed.
    virtual void homeSummaryChanged() = 0;
};

}  // namespace vellumtide::desktop::bridge::app
