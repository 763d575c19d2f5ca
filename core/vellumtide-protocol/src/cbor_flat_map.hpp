#pragma once
// The skip of a flat map, inline for the readers that meet one on their hottest path: the reader's own quick
// skip and the envelope's body.

#include "vellumtide/protocol/cbor.hpp"

#include <cstddef>
#include <cstdint>

namespace vellumtide::protocol::cbor::detail {

// Most bodies are one map of fewer than 24 entries whose keys and values are scalars or strings with heads of
// at most three bytes. Returns the end of such a map starting at `p` and standing `depth` levels deep, every
// check of the checked walk made on the way (lengths within the input, UTF-8, shortest simple values, the
// nesting limit); null for anything else (a nested item, a tag, a wider head, a fault), which is the checked
// walk's to read, so it accepts exactly what that walk accepts there and gives the same end.
[[gnu::always_inline]] inline const std::uint8_t* flat_map_end(const std::uint8_t* p, const std::uint8_t* const end,
                                                              std::size_t depth) {
    if (p == end || (*p >> 5) != major_map || (*p & 0x1F) >= 24 || depth >= max_depth) return nullptr;
    std::size_t entries = *p++ & 0x1Fu;
    // Each entry takes a byte at least: a count beyond the input is the checked walk's to refuse.
    if (entries > static_cast<std::size_t>(end - p) / 2) return nullptr;
    // One scalar or definite string with a head of at most three bytes, else false.
    const auto item = [&p, end] {
        if (p == end) return false;
        const std::uint8_t initial = *p++;
        const unsigned major = initial >> 5;
        std::size_t argument = initial & 0x1F;
        if (argument >= 24) {
            const auto available = static_cast<std::size_t>(end - p);
            if (argument == 24) {
                if (available < 1) return false;
                argument = p[0];
                // Simple values below 32 have only the one-byte form.
                if (major == major_simple && argument < 32) return false;
                p += 1;
            } else if (argument == 25) {
                if (available < 2) return false;
                argument = std::size_t{p[0]} << 8 | p[1];
                p += 2;
            } else {
                return false;
            }
        }
        if (major == major_bytes || major == major_text) {
            if (argument > static_cast<std::size_t>(end - p)) return false;
            if (major == major_text && !valid_utf8(p, argument)) return false;
            p += argument;
            return true;
        }
        // Arrays, maps and tags are the nested walk's.
        return major == major_unsigned || major == major_negative || major == major_simple;
    };
    for (; entries != 0; --entries) {
        // Nearly every key is a text of fewer than 24 bytes.
        if (p != end && static_cast<unsigned>(*p - 0x60u) < 24) {
            const std::size_t length = *p - 0x60u;
            if (length >= static_cast<std::size_t>(end - p) || !valid_utf8(p + 1, length)) return nullptr;
            p += 1 + length;
        } else if (!item()) {
            return nullptr;
        }
        if (p == end) return nullptr;
        const std::uint8_t value = *p;
        if (value < 24 || static_cast<unsigned>(value - 0xF4u) < 3) {
            // Small integers, false, true and null are one byte.
            ++p;
        } else if (value == 0x18 || value == 0x19) {
            // An unsigned integer of one or two bytes: sizes, counts, ids.
            const std::size_t length = value == 0x18 ? 2 : 3;
            if (length > static_cast<std::size_t>(end - p)) return nullptr;
            p += length;
        } else if (static_cast<unsigned>(value - 0x60u) <= 24) {
            // A text with a head of one or two bytes.
            std::size_t at = 1;
            std::size_t length = value - 0x60u;
            if (length == 24) {
                if (end - p < 2) return nullptr;
                length = p[1];
                at = 2;
            }
            if (length > static_cast<std::size_t>(end - p) - at || !valid_utf8(p + at, length)) return nullptr;
            p += at + length;
        } else if (!item()) {
            return nullptr;
        }
    }
    return p;
}

}  // namespace vellumtide::protocol::cbor::detail
