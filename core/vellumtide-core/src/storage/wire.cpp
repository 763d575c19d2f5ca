/*
 * Turns the storage feature's replies into CBOR bodies and back, and puts folder listings in order
 * before they are sent or shown. The encode overloads write a body straight from a struct; the
 * decode functions walk the body key by key, refuse a key given twice, and pass on the first error
 * they meet. Bodies made only of numbers share read_numbers, while listings go through read_entry
 * for each item. A listing can be passed through clean_entries, which drops unusable and repeated
 * items, then sort_entries, and entries_reply cuts the sorted list into replies that fit one
 * frame. No state is kept between calls apart from a locale made once for lower-casing names.
 */
#include "vellumtide/core/storage/wire.hpp"

#include "session/reply_reader.hpp"
#include "vellumtide/protocol/messages/text.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/protocol_error.hpp"

#include <algorithm>
#include <cwctype>
#include <limits>
#include <locale.h>

namespace vellumtide::core::storage {

namespace cbor = protocol::cbor;
namespace reply = core::session::reply;
using Body = std::optional<protocol::MessageBody>;

namespace {

// The count given to map() must equal the number of keys written after it, so a new field means
// raising the 4 here and adding an index in read_entry.
void write_entry(cbor::Writer& w, const StorageEntry& entry) {
    w.map(4).key("name").text(entry.name).key("size").uint(entry.size).key("modified").integer(entry.modified);
    w.key("is_dir").boolean(entry.is_dir);
}

// Each known key gets an index from 0 to 3, which serves both to spot a repeat and, after the map
// is read, to find out which field is missing. All four fields are required; a key outside the
// four is answered with false, and the reader is left untouched.
reply::Read<StorageEntry> read_entry(cbor::Reader& r) {
    StorageEntry entry;
    cbor::Fields seen;
    auto read = reply::read_map(r, [&](std::string_view key, cbor::Reader& in) -> reply::Read<bool> {
        unsigned index = 0;
        if (key == "name") index = 0;
        else if (key == "size") index = 1;
        else if (key == "modified") index = 2;
        else if (key == "is_dir") index = 3;
        else return false;
        // Checked before the value is read, so a second "size" ends in an error instead of
        // overwriting the first.
        if (auto once = reply::once(seen, index, key); !once) return std::unexpected(once.error());
        switch (index) {
            case 0: {
                auto text = reply::text(in, key);
                if (!text) return std::unexpected(text.error());
                entry.name = std::move(*text);
                break;
            }
            case 1: {
                auto value = reply::uint64(in, key);
                if (!value) return std::unexpected(value.error());
                entry.size = *value;
                break;
            }
            case 2: {
                auto value = reply::int64(in, key);
                if (!value) return std::unexpected(value.error());
                entry.modified = *value;
                break;
            }
            // Only index 3, "is_dir", can arrive here, as unknown keys have returned already.
            default: {
                auto value = in.read_bool();
                if (!value) return std::unexpected(reply::about(key, value.error()));
                entry.is_dir = *value;
                break;
            }
        }
        return true;
    });
    if (!read) return std::unexpected(read.error());
    for (unsigned index = 0; index < 4; ++index) {
        // The names stand in the order of the indexes given out above; if the two drift apart, the
        // error names the wrong field.
        static constexpr std::string_view names[] = {"name", "size", "modified", "is_dir"};
        if (!seen.has(index)) return std::unexpected(cbor::Error::missing_field(names[index]));
    }
    return entry;
}

/// Reads the body's unsigned and signed numbers by name; every name in `required` must be there.
struct NumberFields {
    // The four vectors run in parallel: position i in each belongs to names[i]. Callers fill names
    // and is_signed with equal lengths and leave the value vectors empty, as read_numbers sizes
    // them.
    std::vector<std::string_view> names;
    std::vector<bool> is_signed;
    std::vector<std::uint64_t> unsigned_values;
    std::vector<std::int64_t> signed_values;
};

// A value lands at its name's position, in the signed or the unsigned vector as is_signed says;
// the same position in the other vector stays 0. For {"size", "modified"} with {false, true}, the
// results are unsigned_values[0] and signed_values[1].
reply::Read<void> read_numbers(const Body& body, NumberFields& fields) {
    fields.unsigned_values.assign(fields.names.size(), 0);
    fields.signed_values.assign(fields.names.size(), 0);
    cbor::Fields seen;
    auto read = reply::read_body(body, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        const auto found = std::ranges::find(fields.names, key);
        if (found == fields.names.end()) return false;
        const auto index = static_cast<unsigned>(found - fields.names.begin());
        if (auto once = reply::once(seen, index, key); !once) return std::unexpected(once.error());
        if (fields.is_signed[index]) {
            auto value = reply::int64(r, key);
            if (!value) return std::unexpected(value.error());
            fields.signed_values[index] = *value;
        } else {
            auto value = reply::uint64(r, key);
            if (!value) return std::unexpected(value.error());
            fields.unsigned_values[index] = *value;
        }
        return true;
    });
    if (!read) return std::unexpected(read.error());
    // Without this check a missing number would pass as the 0 that assign put there.
    for (unsigned index = 0; index < fields.names.size(); ++index) {
        if (!seen.has(index)) return std::unexpected(cbor::Error::missing_field(fields.names[index]));
    }
    return {};
}

/// One code point of UTF-8 (already checked valid by the file-name rule) and its length.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) return {byte, 1};
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // A sequence cut short is taken as one single byte, so the loop below never reads past the end
    // and the caller still moves forward.
    if (text.size() < length) return {byte, 1};
    char32_t point = byte & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return {point, length};
}

// The reverse of next_code_point: the ranges choose one to four bytes, and each byte after the
// first carries six bits. 0x20AC falls in the three-byte range and gives E2 82 AC.
void append_utf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

/// The name lower-cased by the C library's Unicode tables (one code point to one).
std::string lower_name(std::string_view name) {
    // Most names are ASCII and need no decoding: a listing sorts up to a hundred thousand of them.
    if (platform::encoding::utf8::is_ascii(name)) {
        std::string out(name);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        return out;
    }
    // Made once, on the first name that isn't ASCII, and kept for the life of the process. If it
    // can't be made, letters beyond ASCII keep their case and the rest of the name is still
    // lowered.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        auto [point, length] = next_code_point(name);
        name.remove_prefix(length);
        // ASCII letters get the same treatment as in the short path above, so the two paths agree
        // on them whatever the locale does.
        if (point < 0x80) {
            if (point >= 'A' && point <= 'Z') point += 'a' - 'A';
        } else if (unicode != static_cast<locale_t>(nullptr)) {
            point = static_cast<char32_t>(towlower_l(static_cast<wint_t>(point), unicode));
        }
        append_utf8(out, point);
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> encode(const StorageReadMeta& meta) {
    cbor::Writer w;
    w.map(3).key("size").uint(meta.size).key("modified").integer(meta.modified).key("length").uint(meta.length);
    return w.take();
}

std::vector<std::uint8_t> encode(const StorageWriteAccept& accept) {
    cbor::Writer w;
    w.map(1).key("have").uint(accept.have);
    return w.take();
}

std::vector<std::uint8_t> encode(const StorageWriteDone& done) {
    cbor::Writer w;
    w.map(2).key("size").uint(done.size).key("modified").integer(done.modified);
    return w.take();
}

// Neither key is required: without "entries" or "more", the matching member keeps the value a new
// StorageEntries has. The entries come back as sent, neither checked by clean_entry nor sorted.
std::expected<StorageEntries, cbor::Error> decode_entries(const Body& body) {
    StorageEntries out;
    cbor::Fields seen;
    auto read = reply::read_body(body, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        if (key == "entries") {
            if (auto once = reply::once(seen, 0, key); !once) return std::unexpected(once.error());
            auto list = reply::array<StorageEntry>(r, key, read_entry);
            if (!list) return std::unexpected(list.error());
            out.entries = std::move(*list);
            return true;
        }
        if (key == "more") {
            if (auto once = reply::once(seen, 1, key); !once) return std::unexpected(once.error());
            auto more = r.read_bool();
            if (!more) return std::unexpected(reply::about(key, more.error()));
            out.more = *more;
            return true;
        }
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

std::expected<StorageReadMeta, cbor::Error> decode_read_meta(const Body& body) {
    NumberFields fields{{"size", "modified", "length"}, {false, true, false}, {}, {}};
    if (auto read = read_numbers(body, fields); !read) return std::unexpected(read.error());
    // The indexes follow the order of the names above, and "modified" is the signed one, so its
    // value is in signed_values[1]. Reordering the names means changing these as well.
    return StorageReadMeta{fields.unsigned_values[0], fields.signed_values[1], fields.unsigned_values[2]};
}

std::expected<StorageWriteAccept, cbor::Error> decode_write_accept(const Body& body) {
    NumberFields fields{{"have"}, {false}, {}, {}};
    if (auto read = read_numbers(body, fields); !read) return std::unexpected(read.error());
    return StorageWriteAccept{fields.unsigned_values[0]};
}

std::expected<StorageWriteDone, cbor::Error> decode_write_done(const Body& body) {
    NumberFields fields{{"size", "modified"}, {false, true}, {}, {}};
    if (auto read = read_numbers(body, fields); !read) return std::unexpected(read.error());
    return StorageWriteDone{fields.unsigned_values[0], fields.signed_values[1]};
}

// Returns false for an entry that must be dropped, and leaves that entry unchanged. A folder is
// never refused for its size, since that size is set to 0 anyway, and a time before 1970 becomes
// 0.
bool clean_entry(StorageEntry& entry) {
    // A size no file offset can hold would show as unknown to every program reading the folder.
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!protocol::messages::is_valid_file_name(entry.name) || (!entry.is_dir && entry.size > largest)) return false;
    if (entry.is_dir) entry.size = 0;
    entry.modified = std::max<std::int64_t>(entry.modified, 0);
    return true;
}

// Counts the struct plus the bytes of its name, so a 10-byte name adds 10 to sizeof(StorageEntry).
// Spare room in the string is not counted.
std::size_t listing_entry_bytes(const StorageEntry& entry) { return sizeof(StorageEntry) + entry.name.size(); }

// Works in place and keeps the received order. Entries that fail clean_entry go first, so a
// refused entry can't take the place of a good one with the same name.
void clean_entries(std::vector<StorageEntry>& entries) {
    std::size_t shown = 0;
    for (auto& entry : entries) {
        if (!clean_entry(entry)) continue;
        // The test avoids moving an entry onto itself, which could leave its name empty.
        if (&entries[shown] != &entry) entries[shown] = std::move(entry);
        ++shown;
    }
    entries.resize(shown);
    // One item per name: the first one sent stands, as a folder holds a name once.
    std::vector<std::uint32_t> order(entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stability matters: equal names stay in received order, so the first sent heads its run and
    // each later one matches its neighbour. For b, a, b the order is 1, 0, 2; place 2 is marked
    // and b, a remain.
    std::ranges::stable_sort(order, {}, [&](std::uint32_t i) -> const std::string& { return entries[i].name; });
    std::vector<bool> repeated(entries.size(), false);
    for (std::size_t i = 1; i < order.size(); ++i)
        if (entries[order[i]].name == entries[order[i - 1]].name) repeated[order[i]] = true;
    // The moves start only after all repeats are marked, because the comparison above still needs
    // every name in its place.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (repeated[i]) continue;
        if (kept != i) entries[kept] = std::move(entries[i]);
        ++kept;
    }
    entries.resize(kept);
}

// Folders come first, then names by their lower-cased form, then by exact bytes. So "b.txt",
// "A.txt" and a folder "z" come out as z, A.txt, b.txt. Once clean_entries has made the names
// unique, no two entries tie, and the unstable sort gives the same order each time, which paging
// by offset relies on.
void sort_entries(std::vector<StorageEntry>& entries) {
    // The entries' places are sorted, not the entries: each swap of the sort then moves two numbers rather than
    // two names and their entries.
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) keys.push_back(lower_name(entry.name));
    std::vector<std::uint32_t> order(entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) {
        if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
        if (const int by_key = keys[a].compare(keys[b]); by_key != 0) return by_key < 0;
        return entries[a].name < entries[b].name;
    });
    std::vector<StorageEntry> sorted;
    sorted.reserve(entries.size());
    // Moving out of entries is possible only now, as the comparison reads names from it until the
    // sort ends.
    for (const std::uint32_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

protocol::Message entries_reply(const std::vector<StorageEntry>& sorted, std::uint64_t offset) {
    // Compared in 64 bits before the cast, so a huge offset can't wrap to a small one. An offset
    // at or past the end gives an empty list without "more".
    const std::size_t first = offset >= sorted.size() ? sorted.size() : static_cast<std::size_t>(offset);
    const std::size_t total = sorted.size() - first;
    std::size_t n = total;
    while (true) {
        cbor::Writer w;
        // The map holds a second pair only when entries are left over, and the same condition
        // decides below whether "more" is written; the two must agree or the body is malformed.
        w.map(n < total ? 2 : 1).key("entries").array(n);
        for (std::size_t i = 0; i < n; ++i) write_entry(w, sorted[first + i]);
        if (n < total) w.key("more").boolean(true);
        protocol::Message reply("storage.entries");
        reply.b = w.take();
        // The frame's own room: the reply's `re` and the envelope take a few bytes beyond the body.
        if (n == 0 || reply.encode().size() + 16 <= protocol::max_frame) return reply;
        // Tries again with about three quarters as many entries: 1000, 750, 562, 421 and so on.
        // The count falls each round, so the loop ends at the latest with an empty list.
        n = std::min(n - 1, n * 3 / 4);
    }
}

}  // namespace vellumtide::core::storage
