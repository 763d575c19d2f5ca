#pragma once
// PC media paused while a phone is in a call: the media players on the session bus (MPRIS) that are playing are
// asked to pause, and after the call only the ones paused here, and still paused, are asked to play again.

#include <functional>
#include <set>
#include <string>

namespace vellumtide::desktop::calls {

/// One pause (true) or resume (false) pass; passes never overlap. Blocks on the bus: call it off the GUI thread.
void media_pass(bool pause);
/// The players paused by the passes and not resumed yet.
[[nodiscard]] std::set<std::string> paused_players();
/// Runs each pass on a thread of its own and returns at once.
[[nodiscard]] std::function<void(bool pause)> media_pause_on_bus();

}  // namespace vellumtide::desktop::calls
