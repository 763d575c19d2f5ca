#pragma once
// How the C heap hands memory back while the program runs.

namespace vellumtide::platform::runtime {

/// Keeps freed memory of up to a few MiB in the heap instead of giving it back after every free. Called once
/// at the start of a process, before its threads. The program gives its free pages back itself when its
/// window goes (it trims the heap then); in between, a peer's stream of 64 KiB messages would otherwise have
/// the same pages given back and faulted in again for every message.
void keep_heap_warm() noexcept;

}  // namespace vellumtide::platform::runtime
