#pragma once
// Putting data on the system clipboard so that it sticks. On X11 the server ignores a claim of the selection
// whose time is older than the last owner's, and the time a program claims with is that of the last event it
// handled: a copy made in another program just before (its notice still queued) makes the claim fail. The
// claim is made again once the server has told a fresh time.

#include <functional>

class QMimeData;

namespace vellumtide::desktop::clipboard {

/// On the GUI thread: puts what `make` builds on the clipboard, again a few times while the window system
/// leaves the selection with another program, then calls `done` with whether this program holds it.
void take(std::function<QMimeData*()> make, std::function<void(bool)> done = {});

/// On the GUI thread: whether this program holds the clipboard now. Qt's own answer counts a claim the X server
/// ignored as held; this one asks the server.
[[nodiscard]] bool holds_clipboard();

}  // namespace vellumtide::desktop::clipboard
