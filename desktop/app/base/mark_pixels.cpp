// Writes the mark's pixels at each of the built sizes as C++ source for the program: `vellumtide_mark_pixels OUT`.

#include "base/mark.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>

// Renders each size afresh with `mark::render` and emits one byte array per size, then the
// `built_pixels` table over them that `drawn` searches. Exits with 2 on wrong usage and 1 on a
// failed write.
int main(int argc, char** argv) {
    namespace mark = vellumtide::desktop::mark;
    if (argc != 2) {
        std::cerr << "usage: vellumtide_mark_pixels OUT\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "// Written by vellumtide_mark_pixels: the mark at each built size.\n";
    for (const auto size : mark::built_sizes) {
        const auto pixels = mark::render(size);
        out << "constexpr std::uint8_t built_" << size << "[] = {\n";
        for (std::size_t at = 0; at < pixels.size(); at += 32) {
            out << "   ";
            // `unsigned` makes the stream print a number, not a raw character. The `std::min`
            // bound ends a short last row: size 22 has 1936 bytes, so 60 full rows and one of 16.
            for (std::size_t i = at; i < std::min(pixels.size(), at + 32); ++i)
                out << ' ' << unsigned{pixels[i]} << ',';
            out << '\n';
        }
        out << "};\n";
    }
    // `Built` is not declared in the output, so the including source must define it first.
    out << "constexpr Built built_pixels[] = {\n";
    for (const auto size : mark::built_sizes) out << "    {" << size << ", built_" << size << "},\n";
    out << "};\n";
    // Closing flushes the buffer, so the test below also catches a late write error, as well as a
    // failed open.
    out.close();
    if (!out) {
        std::cerr << "vellumtide_mark_pixels: can't write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
