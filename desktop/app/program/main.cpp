// vellumtide-desktop: the Vellumtide desktop program.

#include "entry.hpp"
#include "base/logging.hpp"
#include "vellumtide/runtime/heap.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    vellumtide::platform::runtime::keep_heap_warm();
    // Fifty-odd threads would each get an arena of their own, whose pages stay resident after their bursts.
    (void)mallopt(M_ARENA_MAX, 2);
    const int code = vellumtide::desktop::run(argc, argv);
    // Worker threads are detached and run to the end; static destructors must not pull their state away.
    vellumtide::desktop::logging::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
