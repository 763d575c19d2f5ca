// vellumtide-desktop: the Vellumtide desktop program.

#include "entry.hpp"
#include "logging.hpp"
#include "vellumtide/runtime/heap.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    vellumtide::platform::runtime::keep_heap_warm();
    const int code = vellumtide::desktop::run(argc, argv);
    // Worker threads are detached and run to the end; static destructors must not pull their state away.
    vellumtide::desktop::logging::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
