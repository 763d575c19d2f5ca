#pragma once
// Our CBOR writer and reader. The writer emits definite-length items with the shortest heads, so
// a body written with keys in a fixed order has exactly one encoding. The reader works in place
// on the input: keys and definite texts come back as views, nothing is allocated per key, nesting
// is limited and every string length is checked before it is read.
//
// Reading a map with fixed fields, no allocation per key:
//
//     cbor::Reader r(bytes);
//     cbor::Fields seen;
//     auto map = r.enter_map();                         // tags in front are skipped
//     if (!map) return std::unexpected(map.error());
//     while (true) {
//         auto more = r.has_next(*map);                 // also leaves the map at its end
//         if (!more) return std::unexpected(more.error());
//         if (!*more) break;
//         auto key = r.read_key();                      // view into `bytes`
//         if (!key) return std::unexpected(key.error());
//         if (*key == "code") {
//             if (auto s = seen.mark(0, "code"); !s) return std::unexpected(s.error());
//             ...read the value...
//         } else if (auto s = r.skip(); !s) return std::unexpected(s.error());
//     }
//     if (!seen.has(0)) return std::unexpected(cbor::Error::missing_field("code"));

#include "vellumtide/protocol/detail/spare_buffer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::protocol::cbor {

/// Longest map key the reader accepts, in bytes.
inline constexpr std::size_t max_key_bytes = 4096;
/// Deepest nesting of arrays and maps the reader accepts.
inline constexpr std::size_t max_depth = 256;

/// A reader's diagnostic: a kind to switch on and a text that names the case.
struct Error {
    enum class Kind {
        Truncated,        // the input ends inside an item
        InvalidType,      // an item of another type than the one asked for
        MissingField,     // a required map entry is absent
        DuplicateField,   // a map entry occurs twice
        NegativeInteger,  // a negative integer where an unsigned one is needed
        IntegerOverflow,  // an integer beyond the range asked for
        TooDeep,          // more than `max_depth` levels of arrays and maps
        KeyTooLong,       // a map key longer than `max_key_bytes`
        InvalidKey,       // a map key that is not a definite text or byte string
        InvalidUtf8,      // a text string that is not valid UTF-8
        InvalidEncoding,  // reserved head values, a stray break, mixed string chunks
    };

    Kind kind = Kind::InvalidEncoding;
    std::string text;

    [[nodiscard]] static Error missing_field(std::string_view name);
    [[nodiscard]] static Error duplicate_field(std::string_view name);
    [[nodiscard]] static Error invalid_type(std::string_view expected, std::string_view found);

    bool operator==(const Error&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Error& error);

/// The type of the next item, tags skipped.
enum class ItemType { Unsigned, Negative, Bytes, Text, Array, Map, Bool, Null, Undefined, Float, Simple };

[[nodiscard]] std::string_view to_string(ItemType type);

/// Appends CBOR items to one growing buffer. Maps and arrays are written as a head with the entry
/// count followed by the entries, so the caller writes keys in its own fixed order.
class Writer {
public:
    /// Starts with room for a small body in the writer itself: writing one neither allocates nor reallocates,
    /// and `take()` hands it over in the buffer this thread gave back last (`protocol::detail::give_back_buffer`).
    /// A body that outgrows the room moves to a buffer of its own.
    Writer() noexcept {}
    /// Reuses `buffer` (cleared) so a hot path keeps its capacity.
    explicit Writer(std::vector<std::uint8_t> buffer) : m_out(std::move(buffer)), m_in_place(false) {
        m_out.clear();
        m_out.resize(std::min(m_out.capacity(), small_piece));
    }
    Writer(const Writer& other) : m_out(other.m_out), m_size(other.m_size), m_in_place(other.m_in_place) {
        if (m_in_place && m_size != 0) std::memcpy(m_small, other.m_small, m_size);
    }
    Writer(Writer&& other) noexcept : m_out(std::move(other.m_out)), m_size(other.m_size), m_in_place(other.m_in_place) {
        if (m_in_place && m_size != 0) std::memcpy(m_small, other.m_small, m_size);
        other.m_size = 0;
    }
    Writer& operator=(const Writer& other) {
        if (this != &other) *this = Writer(other);
        return *this;
    }
    Writer& operator=(Writer&& other) noexcept {
        if (this != &other) {
            m_out = std::move(other.m_out);
            m_size = other.m_size;
            m_in_place = other.m_in_place;
            if (m_in_place && m_size != 0) std::memcpy(m_small, other.m_small, m_size);
            other.m_size = 0;
        }
        return *this;
    }
    ~Writer() = default;

    Writer& map(std::uint64_t entries) { return head(5, entries); }
    Writer& array(std::uint64_t items) { return head(4, items); }
    Writer& uint(std::uint64_t value) { return head(0, value); }
    /// Major type 0 or 1, whichever holds the value.
    Writer& integer(std::int64_t value);
    Writer& text(std::string_view value) {
        head(3, value.size());
        append(value.data(), value.size());
        return *this;
    }
    /// A map key: always a text string.
    Writer& key(std::string_view name) { return text(name); }
    Writer& bytes(std::span<const std::uint8_t> value) {
        head(2, value.size());
        append(value.data(), value.size());
        return *this;
    }
    Writer& boolean(bool value) { return put(value ? 0xF5 : 0xF4); }
    Writer& null() { return put(0xF6); }
    /// Always eight bytes, so every double survives unchanged.
    Writer& float64(double value);
    Writer& tag(std::uint64_t number) { return head(6, number); }
    /// One item that is already encoded (a body taken whole from a received message).
    Writer& raw(std::span<const std::uint8_t> encoded) {
        append(encoded.data(), encoded.size());
        return *this;
    }

    /// The bytes written so far. The room kept ahead of them is given up first (or the bytes held in the writer
    /// are copied out), so this is not a call to share between threads; the reference is valid until the next
    /// write.
    [[nodiscard]] const std::vector<std::uint8_t>& data() const {
        if (m_in_place) {
            m_out.assign(m_small, m_small + m_size);
        } else {
            m_out.resize(m_size);
        }
        return m_out;
    }
    [[nodiscard]] std::vector<std::uint8_t> take() {
        if (m_in_place) {
            // A buffer this thread gave back has room for every byte held here: no allocation.
            std::vector<std::uint8_t> out =
                m_out.capacity() != 0 ? std::move(m_out) : protocol::detail::take_spare_buffer();
            out.assign(m_small, m_small + m_size);
            m_size = 0;
            return out;
        }
        m_out.resize(m_size);
        m_size = 0;
        return std::move(m_out);
    }

private:
    // The bytes written are the first `m_size` of `m_small` while `m_in_place`, else of `m_out`, whose
    // size beyond them is room already made. Either way small pieces are stored without a call.
    [[nodiscard]] std::uint8_t* out() noexcept { return m_in_place ? m_small : m_out.data(); }
    [[nodiscard]] std::size_t room() const noexcept { return m_in_place ? sizeof m_small : m_out.size(); }
    Writer& put(std::uint8_t byte) {
        if (m_size == room()) make_room(1);
        out()[m_size++] = byte;
        return *this;
    }
    Writer& head(std::uint8_t major, std::uint64_t argument) {
        // Most heads are one to three bytes: counts, small integers, keys, short texts, ids.
        if (argument < 24) return put(static_cast<std::uint8_t>((major << 5) | argument));
        if (argument <= 0xFF) {
            if (room() - m_size < 2) make_room(2);
            std::uint8_t* p = out() + m_size;
            p[0] = static_cast<std::uint8_t>((major << 5) | 24);
            p[1] = static_cast<std::uint8_t>(argument);
            m_size += 2;
            return *this;
        }
        if (argument <= 0xFFFF) {
            if (room() - m_size < 3) make_room(3);
            std::uint8_t* p = out() + m_size;
            p[0] = static_cast<std::uint8_t>((major << 5) | 25);
            p[1] = static_cast<std::uint8_t>(argument >> 8);
            p[2] = static_cast<std::uint8_t>(argument);
            m_size += 3;
            return *this;
        }
        return long_head(major, argument);
    }
    Writer& long_head(std::uint8_t major, std::uint64_t argument);
    void append(const void* data, std::size_t size) {
        if (size > room() - m_size) {
            if (size > small_piece) return append_large(data, size);
            make_room(size);
        }
        if (size != 0) std::memcpy(out() + m_size, data, size);
        m_size += size;
    }
    // Grows the room to at least `size` bytes: within the capacity when it holds them, else doubling. Bytes held
    // in the writer move to `m_out` first.
    void make_room(std::size_t size);
    // A large piece goes straight into the vector, never written twice (no zero-fill before the copy).
    void append_large(const void* data, std::size_t size);
    // Moves the bytes held in the writer to `m_out`, which holds the bytes from then on.
    void leave_in_place();

    static constexpr std::size_t small_piece = 256;

    mutable std::vector<std::uint8_t> m_out;
    std::size_t m_size = 0;
    bool m_in_place = true;
    // Room for a small body; only its first `m_size` bytes are ever read.
    std::uint8_t m_small[protocol::detail::spare_min_capacity];
};

/// A map or array being read: the entries still to come, or none for indefinite length.
struct Container {
    std::optional<std::uint64_t> remaining;
    bool is_map = false;
};

/// Reads CBOR in place. Views it returns point into the input and live as long as the input.
/// After an error the reader's position is unspecified; give up on the input.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> input) : m_in(input) {}
    /// A reader of an item that stands `depth` levels deep inside maps and arrays read elsewhere: the nesting
    /// limit counts those levels too, as it would for a reader that had entered them.
    Reader(std::span<const std::uint8_t> input, std::size_t depth) : m_in(input), m_depth(depth) {}

    [[nodiscard]] std::size_t offset() const { return m_pos; }
    [[nodiscard]] bool at_end() const { return m_pos >= m_in.size(); }
    /// The current nesting depth (open maps and arrays).
    [[nodiscard]] std::size_t depth() const { return m_depth; }

    /// The type of the next item, looking past its tags without consuming anything.
    [[nodiscard]] std::expected<ItemType, Error> peek() const;
    /// Consumes the next item when it is null or undefined (tags in front included).
    [[nodiscard]] bool take_null();

    /// An unsigned integer of any width, or a bignum (tag 2 or 3 directly around its bytes) that fits in 64 bits.
    /// Other tags in front are refused, not skipped. `kind` is the field's type as errors name it.
    [[nodiscard]] std::expected<std::uint64_t, Error> read_uint(std::string_view kind = "u64");
    /// A signed integer (or bignum) within the 64-bit range; tags as for `read_uint`.
    [[nodiscard]] std::expected<std::int64_t, Error> read_int(std::string_view kind = "i64");
    [[nodiscard]] std::expected<bool, Error> read_bool();
    /// A half, single or double float; integers are accepted too.
    [[nodiscard]] std::expected<double, Error> read_float();
    /// A text string of definite or indefinite length, checked as UTF-8.
    [[nodiscard]] std::expected<std::string, Error> read_text();
    /// A definite-length text string as a view into the input, checked as UTF-8.
    [[nodiscard]] std::expected<std::string_view, Error> read_text_view();
    /// A byte string of definite or indefinite length.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> read_bytes();
    /// A definite-length byte string as a view into the input.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, Error> read_bytes_view();

    /// Enters a map (tags skipped); the depth grows by one.
    [[nodiscard]] std::expected<Container, Error> enter_map();
    /// Enters an array (tags skipped); the depth grows by one.
    [[nodiscard]] std::expected<Container, Error> enter_array();
    /// Whether another entry of `container` follows; when not, leaves it (consuming the break of an
    /// indefinite container) and the depth shrinks by one.
    [[nodiscard]] std::expected<bool, Error> has_next(Container& container);
    /// A map key: a definite text or byte string of at most `max_key_bytes`, text keys valid UTF-8.
    [[nodiscard]] std::expected<std::string_view, Error> read_key();

    /// Skips one whole item, tags and nested items included, within the nesting limit.
    [[nodiscard]] std::expected<void, Error> skip();
    /// One whole item, tags included, as a view of its encoded bytes.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, Error> read_raw();

    /// How the item at `offset` is named in error texts: "integer `5`", "string \"a\"", "sequence", "null"...;
    /// "tag" for a tagged item when `name_tags`, else its tags are looked past.
    [[nodiscard]] std::string describe_at(std::size_t offset, bool name_tags) const;

private:
    struct Head {
        std::uint8_t major = 0;
        std::uint8_t info = 0;
        std::uint64_t argument = 0;
        bool indefinite = false;
    };

    bool quick_head(Head& h);
    bool quick_string(std::uint8_t major, std::span<const std::uint8_t>& out);
    bool quick_skip(std::size_t depth);
    bool quick_skip_flat_map(std::size_t depth);
    bool quick_skip_nested(std::size_t depth);
    bool skip_scalar();
    // The general forms of the public readers, for input off their direct paths. The direct paths are
    // inline here, so a caller's loop over a canonical body makes no call per field; these stay out of line.
    // An integer as its sign and magnitude (the value is -1 - magnitude when negative).
    struct Integer {
        bool negative = false;
        std::uint64_t magnitude = 0;
    };
    std::expected<Integer, Error> read_integer_general(std::string_view kind);
    std::expected<std::uint64_t, Error> read_uint_general(std::string_view kind);
    std::expected<bool, Error> read_bool_general();
    bool take_null_general();
    std::expected<std::string, Error> read_text_general();
    std::expected<std::string_view, Error> read_text_view_general();
    std::expected<std::vector<std::uint8_t>, Error> read_bytes_general();
    std::expected<std::span<const std::uint8_t>, Error> read_bytes_view_general();
    std::expected<Container, Error> enter_general(std::uint8_t major);
    std::expected<bool, Error> has_next_indefinite();
    std::expected<std::string_view, Error> read_key_general();
    std::expected<void, Error> skip_item_general(std::size_t depth);
    std::expected<Head, Error> read_head();
    std::expected<Head, Error> read_head_past_tags();
    std::expected<void, Error> skip_tags();
    std::expected<Container, Error> enter(std::uint8_t major);
    std::expected<std::span<const std::uint8_t>, Error> take(std::uint64_t count);
    std::expected<void, Error> skip_item(std::size_t depth);
    std::expected<void, Error> read_string_chunks(std::uint8_t major, bool indefinite, std::uint64_t length,
                                                  std::string& out);

    std::span<const std::uint8_t> m_in;
    std::size_t m_pos = 0;
    std::size_t m_depth = 0;
};

/// Whether `text` is valid UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

namespace detail {

// The major types of RFC 8949, section 3.1.
inline constexpr std::uint8_t major_unsigned = 0;
inline constexpr std::uint8_t major_negative = 1;
inline constexpr std::uint8_t major_bytes = 2;
inline constexpr std::uint8_t major_text = 3;
inline constexpr std::uint8_t major_array = 4;
inline constexpr std::uint8_t major_map = 5;
inline constexpr std::uint8_t major_tag = 6;
inline constexpr std::uint8_t major_simple = 7;

// Keys and short texts are mostly ASCII: checked here a word at a time without a call, the rest in full.
// Each size class takes its words in one straight run (overlapping where the size is not a multiple of
// the word), so a short key or type costs a few instructions.
[[gnu::always_inline]] inline bool valid_utf8(const std::uint8_t* data, std::size_t size) {
    const auto word = [data](std::size_t at) {
        std::uint64_t w;
        std::memcpy(&w, data + at, 8);
        return w;
    };
    std::uint64_t high;
    if (size < 8) {
        if (size >= 4) {
            // Two words of four that overlap cover four to seven bytes.
            std::uint32_t first;
            std::uint32_t last;
            std::memcpy(&first, data, 4);
            std::memcpy(&last, data + size - 4, 4);
            high = first | last;
        } else if (size != 0) {
            // The first, middle and last byte are all of one to three bytes.
            high = data[0] | data[size / 2] | data[size - 1];
        } else {
            return true;
        }
    } else if (size <= 16) {
        high = word(0) | word(size - 8);
    } else if (size <= 64) {
        // Blocks of sixteen: the first and the last, and above 32 bytes the two next to them, which overlap
        // them as far as the size needs.
        using Block = std::uint64_t __attribute__((vector_size(16)));
        const auto block = [data](std::size_t at) {
            Block b;
            std::memcpy(&b, data + at, sizeof b);
            return b;
        };
        Block any = block(0) | block(size - 16);
        if (size > 32) any |= block(16) | block(size - 32);
        high = any[0] | any[1];
    } else {
        return is_valid_utf8({reinterpret_cast<const char*>(data), size});
    }
    if ((high & 0x8080808080808080ull) == 0) return true;
    return is_valid_utf8({reinterpret_cast<const char*>(data), size});
}

}  // namespace detail

// The next head when it is an untagged, well-formed head with a definite argument: the shapes a
// canonical body is made of. Anything else (a tag, indefinite length, a reserved value, the end) is left
// to the general path, which gives the precise error; then the position is unchanged. Each reader below
// tries its direct path on a quick head first and hands everything else to its `_general` form.
[[gnu::always_inline]] inline bool Reader::quick_head(Head& h) {
    const std::size_t left = m_in.size() - m_pos;
    if (left == 0) return false;
    const std::uint8_t initial = m_in[m_pos];
    const auto major = static_cast<std::uint8_t>(initial >> 5);
    const auto info = static_cast<std::uint8_t>(initial & 0x1F);
    if (major == detail::major_tag) return false;
    if (info < 24) {
        h = Head{major, info, info, false};
        ++m_pos;
        return true;
    }
    if (info > 27) return false;
    const std::size_t len = std::size_t{1} << (info - 24);
    if (len >= left) return false;
    const std::uint8_t* p = m_in.data() + m_pos + 1;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < len; ++i) v = (v << 8) | p[i];
    // Simple values below 32 have only the one-byte form.
    if (major == detail::major_simple && info == 24 && v < 32) return false;
    h = Head{major, info, v, false};
    m_pos += 1 + len;
    return true;
}

// A definite string of `major` whose bytes are all in the input (and, for text, valid UTF-8), by a quick
// head; otherwise false with the position unchanged.
[[gnu::always_inline]] inline bool Reader::quick_string(std::uint8_t major, std::span<const std::uint8_t>& out) {
    // Most strings have a head of one byte, or of two for a length below 256.
    if (m_pos < m_in.size() && (m_in[m_pos] >> 5) == major) {
        const std::size_t info = m_in[m_pos] & 0x1F;
        std::size_t at = m_pos + 1;
        std::size_t length = info;
        if (info == 24 && at < m_in.size()) length = m_in[at++];
        if (info < 24 || at == m_pos + 2) {
            if (length > m_in.size() - at) return false;
            const std::uint8_t* data = m_in.data() + at;
            if (major == detail::major_text && !detail::valid_utf8(data, length)) return false;
            m_pos = at + length;
            out = std::span<const std::uint8_t>(data, length);
            return true;
        }
    }
    const std::size_t start = m_pos;
    if (Head h; quick_head(h)) {
        if (h.major == major && h.argument <= m_in.size() - m_pos) {
            const auto data = m_in.subspan(m_pos, static_cast<std::size_t>(h.argument));
            if (major == detail::major_bytes || detail::valid_utf8(data.data(), data.size())) {
                m_pos += data.size();
                out = data;
                return true;
            }
        }
        m_pos = start;
    }
    return false;
}

inline bool Reader::take_null() {
    if (m_pos < m_in.size()) {
        const std::uint8_t initial = m_in[m_pos];
        if (initial == 0xF6 || initial == 0xF7) {
            ++m_pos;
            return true;
        }
        if ((initial >> 5) != detail::major_tag) return false;
    }
    return take_null_general();
}

inline std::expected<std::uint64_t, Error> Reader::read_uint(std::string_view kind) {
    // Sizes, counts and ids mostly have heads of one to three bytes.
    if (m_pos < m_in.size()) {
        const std::uint8_t* p = m_in.data() + m_pos;
        const std::size_t left = m_in.size() - m_pos;
        if (p[0] < 24) {
            ++m_pos;
            return p[0];
        }
        if (p[0] == 0x18 && left >= 2) {
            m_pos += 2;
            return p[1];
        }
        if (p[0] == 0x19 && left >= 3) {
            m_pos += 3;
            return std::uint64_t{p[1]} << 8 | p[2];
        }
    }
    const std::size_t start = m_pos;
    if (Head h; quick_head(h)) {
        if (h.major == detail::major_unsigned) return h.argument;
        m_pos = start;
    }
    return read_uint_general(kind);
}

inline std::expected<bool, Error> Reader::read_bool() {
    if (m_pos < m_in.size() && (m_in[m_pos] == 0xF4 || m_in[m_pos] == 0xF5)) return m_in[m_pos++] == 0xF5;
    return read_bool_general();
}

inline std::expected<std::string, Error> Reader::read_text() {
    if (std::span<const std::uint8_t> text; quick_string(detail::major_text, text))
        return std::string(reinterpret_cast<const char*>(text.data()), text.size());
    return read_text_general();
}

[[gnu::always_inline]] inline std::expected<std::string_view, Error> Reader::read_text_view() {
    if (std::span<const std::uint8_t> text; quick_string(detail::major_text, text))
        return std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
    return read_text_view_general();
}

inline std::expected<std::vector<std::uint8_t>, Error> Reader::read_bytes() {
    if (std::span<const std::uint8_t> data; quick_string(detail::major_bytes, data))
        return std::vector<std::uint8_t>(data.data(), data.data() + data.size());
    return read_bytes_general();
}

inline std::expected<std::span<const std::uint8_t>, Error> Reader::read_bytes_view() {
    if (std::span<const std::uint8_t> data; quick_string(detail::major_bytes, data)) return data;
    return read_bytes_view_general();
}

inline std::expected<Container, Error> Reader::enter(std::uint8_t major) {
    // Most maps and arrays have fewer than 24 entries, counted in a one-byte head.
    if (m_pos < m_in.size()) {
        const std::size_t count = static_cast<std::uint8_t>(m_in[m_pos] - (major << 5));
        // Every entry needs at least one byte per item: a larger count is left to the general path.
        const std::size_t left = m_in.size() - m_pos - 1;
        const bool is_map = major == detail::major_map;
        if (count < 24 && m_depth < max_depth && count <= (is_map ? left / 2 : left)) {
            ++m_pos;
            ++m_depth;
            return Container{count, is_map};
        }
    }
    const std::size_t start = m_pos;
    if (Head h; quick_head(h)) {
        // Every entry needs at least one byte per item: a larger count is left to the general path.
        const std::uint64_t left = m_in.size() - m_pos;
        const bool is_map = major == detail::major_map;
        if (h.major == major && m_depth < max_depth && h.argument <= left && !(is_map && h.argument > left / 2)) {
            ++m_depth;
            return Container{h.argument, is_map};
        }
        m_pos = start;
    }
    return enter_general(major);
}

inline std::expected<Container, Error> Reader::enter_map() { return enter(detail::major_map); }

inline std::expected<Container, Error> Reader::enter_array() { return enter(detail::major_array); }

inline std::expected<bool, Error> Reader::has_next(Container& container) {
    if (!container.remaining) return has_next_indefinite();
    if (*container.remaining == 0) {
        --m_depth;
        return false;
    }
    --*container.remaining;
    return true;
}

inline std::expected<std::string_view, Error> Reader::read_key() {
    // Most keys are short texts with a one-byte head.
    if (m_pos < m_in.size()) {
        const std::uint8_t initial = m_in[m_pos];
        const std::size_t length = initial - 0x60u;
        if (length < 24 && length < m_in.size() - m_pos) {
            const std::uint8_t* data = m_in.data() + m_pos + 1;
            if (detail::valid_utf8(data, length)) {
                m_pos += 1 + length;
                return std::string_view(reinterpret_cast<const char*>(data), length);
            }
        }
    }
    const std::size_t start = m_pos;
    if (Head h; quick_head(h)) {
        if ((h.major == detail::major_text || h.major == detail::major_bytes) && h.argument <= max_key_bytes &&
            h.argument <= m_in.size() - m_pos) {
            std::string_view key(reinterpret_cast<const char*>(m_in.data() + m_pos), static_cast<std::size_t>(h.argument));
            if (h.major == detail::major_bytes || detail::valid_utf8(m_in.data() + m_pos, key.size())) {
                m_pos += key.size();
                return key;
            }
        }
        m_pos = start;
    }
    return read_key_general();
}

inline std::expected<void, Error> Reader::skip() {
    if (quick_skip(m_depth)) return {};
    return skip_item(m_depth);
}

inline std::expected<std::span<const std::uint8_t>, Error> Reader::read_raw() {
    const std::size_t start = m_pos;
    if (quick_skip(m_depth)) return m_in.subspan(start, m_pos - start);
    if (auto s = skip_item(m_depth); !s) return std::unexpected(std::move(s.error()));
    return m_in.subspan(start, m_pos - start);
}

/// Which of up to 64 known fields of a map were seen; refuses a second occurrence.
class Fields {
public:
    /// Marks field `index` (below 64) as seen; fails with `DuplicateField` naming `name` when it was.
    [[nodiscard]] std::expected<void, Error> mark(unsigned index, std::string_view name) {
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (m_seen & bit) return std::unexpected(Error::duplicate_field(name));
        m_seen |= bit;
        return {};
    }
    [[nodiscard]] bool has(unsigned index) const { return (m_seen >> index) & 1u; }

private:
    std::uint64_t m_seen = 0;
};

}  // namespace vellumtide::protocol::cbor
