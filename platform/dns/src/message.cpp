/*
 * Translates between Message structures and DNS wire bytes, and between names or TXT attributes
 * and their text. encode drives one Writer through header, questions and records in wire order;
 * the Writer remembers where name suffixes were written so that later names can point back to
 * them. decode drives one Reader over the whole message, since compression pointers are offsets
 * from its first byte. In both directions the first error ends the call and is returned as a
 * DnsError. Code that dereferences a Reader result unchecked relies on a length check made just
 * before.
 */
#include "vellumtide/dns/message.hpp"

#include <algorithm>
#include <unordered_map>

namespace vellumtide::dns {
namespace {

constexpr std::size_t header_bytes = 12;
// Compression pointers carry 14 bits of offset.
constexpr std::size_t max_pointer_offset = 0x3fff;

std::unexpected<DnsError> fail(DnsError::Kind kind, std::string text) {
    return std::unexpected(DnsError{kind, std::move(text)});
}

// Works on ASCII alone and ignores the locale, so bytes from 0x80 up pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_copy(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// Appends big-endian wire data to one growing buffer. Name offsets are positions in that buffer,
// so bytes may be overwritten but not inserted or removed once a name is written.
class Writer {
public:
    // Checks the whole name before writing a byte, then tries its suffixes from longest to
    // shortest. The first suffix already in the message becomes a pointer and ends the name; until
    // then each label is written and its suffix recorded. With "_udp.local." at offset 12,
    // "x._udp.local." becomes 1, 'x', 0xc0, 12.
    std::expected<void, DnsError> name(const Name& name) {
        // Starts at 1 for the root byte: "a.local." counts 1 + 2 + 6 = 9.
        std::size_t wire = 1;
        for (const auto& label : name) {
            // A zero length byte stands for the root, so an empty label would end the name early
            // on the wire.
            if (label.empty()) return fail(DnsError::Kind::BadLabel, "empty label in name");
            if (label.size() > max_label_bytes)
                return fail(DnsError::Kind::BadLabel,
                            "label of " + std::to_string(label.size()) + " bytes, over the limit of 63");
            wire += 1 + label.size();
        }
        if (wire > max_name_bytes)
            return fail(DnsError::Kind::NameTooLong,
                        "name of " + std::to_string(wire) + " bytes, over the limit of 255");
        for (std::size_t i = 0; i < name.size(); ++i) {
            const std::string key = suffix_key(name, i);
            // Keys ignore letter case, so a name that reuses a suffix decodes with the spelling of
            // the earlier one.
            if (auto it = m_offsets.find(key); it != m_offsets.end()) {
                // The two top bits mark a pointer and the other 14 hold the offset. No root byte
                // follows, because the target runs on to its own.
                u16(static_cast<std::uint16_t>(0xc000 | it->second));
                return {};
            }
            // A larger offset would spill into the marker bits, so a suffix that starts beyond the
            // limit is written but not kept as a target.
            if (m_bytes.size() <= max_pointer_offset) m_offsets.emplace(key, m_bytes.size());
            m_bytes.push_back(static_cast<std::uint8_t>(name[i].size()));
            m_bytes.insert(m_bytes.end(), name[i].begin(), name[i].end());
        }
        m_bytes.push_back(0);
        return {};
    }
    void u8(std::uint8_t v) { m_bytes.push_back(v); }
    void u16(std::uint16_t v) {
        m_bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        m_bytes.push_back(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void bytes(std::span<const std::uint8_t> b) { m_bytes.insert(m_bytes.end(), b.begin(), b.end()); }
    std::size_t size() const { return m_bytes.size(); }
    void patch_u16(std::size_t at, std::uint16_t v) {
        m_bytes[at] = static_cast<std::uint8_t>(v >> 8);
        m_bytes[at + 1] = static_cast<std::uint8_t>(v);
    }
    // Moves the buffer out, so the Writer must not be used for more output afterwards.
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    static std::string suffix_key(const Name& name, std::size_t from) {
        std::string key;
        // Each label after its length, as on the wire: labels are raw bytes, so no separator
        // byte could keep "a\0b" apart from "a" then "b".
        for (std::size_t i = from; i < name.size(); ++i) {
            // The length fits one byte because name() checks every label against the 63-byte limit
            // before it asks for a key.
            key.push_back(static_cast<char>(name[i].size()));
            key += lower_copy(name[i]);
        }
        return key;
    }
    std::vector<std::uint8_t> m_bytes;
    // Maps a suffix key to the offset of that suffix's first length byte.
    std::unordered_map<std::string, std::size_t> m_offsets;
};

// The alternative held in r.data, not r.type, decides the layout, so the caller must keep the two
// in step. A failure leaves a partly written record behind, and encode then drops the whole
// buffer.
std::expected<void, DnsError> write_record(Writer& w, const Record& r) {
    if (auto ok = w.name(r.name); !ok) return ok;
    w.u16(r.type);
    w.u16(static_cast<std::uint16_t>(r.rclass | (r.cache_flush ? class_top_bit : 0)));
    w.u32(r.ttl);
    // The data length is unknown until names are compressed, so a zero holds its place and is
    // patched at the end. An SRV whose target shrinks to a pointer has length 6 + 2 = 8.
    const std::size_t length_at = w.size();
    w.u16(0);
    const std::size_t start = w.size();
    if (const auto* v4 = std::get_if<boost::asio::ip::address_v4>(&r.data)) {
        w.bytes(v4->to_bytes());
    } else if (const auto* v6 = std::get_if<boost::asio::ip::address_v6>(&r.data)) {
        w.bytes(v6->to_bytes());
    } else if (const auto* ptr = std::get_if<Name>(&r.data)) {
        if (auto ok = w.name(*ptr); !ok) return ok;
    } else if (const auto* srv = std::get_if<Srv>(&r.data)) {
        w.u16(srv->priority);
        w.u16(srv->weight);
        w.u16(srv->port);
        if (auto ok = w.name(srv->target); !ok) return ok;
    } else if (const auto* txt = std::get_if<Txt>(&r.data)) {
        if (txt->strings.empty()) w.u8(0);  // an empty TXT record still holds one empty string
        for (const auto& s : txt->strings) {
            if (s.size() > max_txt_string_bytes)
                return fail(DnsError::Kind::TxtTooLong,
                            "TXT string of " + std::to_string(s.size()) + " bytes, over the limit of 255");
            w.u8(static_cast<std::uint8_t>(s.size()));
            w.bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
        }
    } else if (const auto* raw = std::get_if<RawData>(&r.data)) {
        w.bytes(raw->bytes);
    }
    const std::size_t length = w.size() - start;
    // The length field has 16 bits; without this test the cast below would cut a larger value.
    if (length > 0xffff) return fail(DnsError::Kind::TooLarge, "record data over 65535 bytes");
    w.patch_u16(length_at, static_cast<std::uint16_t>(length));
    return {};
}

// A cursor over the complete message. It holds a view, so the bytes must outlive the Reader and
// the spans that take() returns. m_pos stays at or below the size, which keeps remaining() from
// wrapping below zero.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t pos() const { return m_pos; }
    std::size_t remaining() const { return m_bytes.size() - m_pos; }

    std::expected<std::uint8_t, DnsError> u8() {
        if (remaining() < 1) return fail(DnsError::Kind::Truncated, "message ends inside a field");
        return m_bytes[m_pos++];
    }
    std::expected<std::uint16_t, DnsError> u16() {
        if (remaining() < 2) return fail(DnsError::Kind::Truncated, "message ends inside a field");
        const auto v = static_cast<std::uint16_t>((m_bytes[m_pos] << 8) | m_bytes[m_pos + 1]);
        m_pos += 2;
        return v;
    }
    std::expected<std::uint32_t, DnsError> u32() {
        auto hi = u16();
        if (!hi) return std::unexpected(hi.error());
        auto lo = u16();
        if (!lo) return std::unexpected(lo.error());
        return (static_cast<std::uint32_t>(*hi) << 16) | *lo;
    }
    std::expected<std::span<const std::uint8_t>, DnsError> take(std::size_t n) {
        if (remaining() < n) return fail(DnsError::Kind::Truncated, "message ends inside record data");
        auto s = m_bytes.subspan(m_pos, n);
        m_pos += n;
        return s;
    }

    // Reads a name at the current position. A pointer must point strictly before the start of the
    // segment of the name that holds it, so every jump lands lower than the last and a loop cannot form.
    std::expected<Name, DnsError> name() {
        Name out;
        std::size_t at = m_pos;
        std::size_t segment_start = m_pos;
        // Counts the expanded name, not the bytes at this spot, so pointers cannot assemble a name
        // over the limit from short pieces.
        std::size_t wire = 1;
        bool jumped = false;
        while (true) {
            if (at >= m_bytes.size()) return fail(DnsError::Kind::Truncated, "message ends inside a name");
            const std::uint8_t len = m_bytes[at];
            if ((len & 0xc0) == 0xc0) {
                if (at + 1 >= m_bytes.size()) return fail(DnsError::Kind::Truncated, "message ends inside a pointer");
                // Six bits come from the first byte and eight from the second: 0xc1 0x02 gives
                // 258.
                const std::size_t target = (static_cast<std::size_t>(len & 0x3f) << 8) | m_bytes[at + 1];
                // The pointer's own position would be too weak a bound. With 1, 'a', 0xc0, 12 at
                // offset 12, the pointer sits at 14 and its target 12 lies before it, yet
                // following it would read 'a' again.
                if (target >= segment_start)
                    return fail(DnsError::Kind::BadPointer, "compression pointer does not point backwards");
                // Reading resumes after the first pointer, as the rest of the name lies elsewhere.
                // Later pointers must not move the cursor.
                if (!jumped) m_pos = at + 2;
                jumped = true;
                at = target;
                segment_start = target;
                continue;
            }
            // Pointers were handled above, so this catches the top bits 01 and 10. What passes is
            // a length from 0 to 63.
            if ((len & 0xc0) != 0) return fail(DnsError::Kind::BadLabel, "reserved label type");
            if (len == 0) {
                if (!jumped) m_pos = at + 1;
                return out;
            }
            wire += 1 + len;
            if (wire > max_name_bytes) return fail(DnsError::Kind::NameTooLong, "name over 255 bytes");
            if (at + 1 + len > m_bytes.size()) return fail(DnsError::Kind::Truncated, "message ends inside a label");
            out.emplace_back(reinterpret_cast<const char*>(m_bytes.data() + at + 1), len);
            at += 1 + len;
        }
    }

    // Reads a name that must end exactly at `end` (names inside record data).
    std::expected<Name, DnsError> name_within(std::size_t end) {
        auto n = name();
        if (!n) return n;
        // m_pos is now after the root byte or the first pointer, so labels reached by a jump do
        // not count against the record. A name that stops before `end` passes, and read_record
        // skips the remainder.
        if (m_pos > end) return fail(DnsError::Kind::BadRecord, "name runs past its record data");
        return n;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

std::expected<Question, DnsError> read_question(Reader& r) {
    Question q;
    auto name = r.name();
    if (!name) return std::unexpected(name.error());
    q.name = std::move(*name);
    auto t = r.u16();
    if (!t) return std::unexpected(t.error());
    auto c = r.u16();
    if (!c) return std::unexpected(c.error());
    q.type = *t;
    // Splits the flag from the class: 0x8001 gives class 1 with unicast_response set.
    q.rclass = static_cast<std::uint16_t>(*c & ~class_top_bit);
    q.unicast_response = (*c & class_top_bit) != 0;
    return q;
}

// Reads the fixed fields, then the data according to its type, and on success leaves the cursor
// exactly at the end of the data, where the next record starts.
std::expected<Record, DnsError> read_record(Reader& r) {
    Record rec;
    auto name = r.name();
    if (!name) return std::unexpected(name.error());
    rec.name = std::move(*name);
    auto t = r.u16();
    if (!t) return std::unexpected(t.error());
    auto c = r.u16();
    if (!c) return std::unexpected(c.error());
    auto ttl = r.u32();
    if (!ttl) return std::unexpected(ttl.error());
    auto len = r.u16();
    if (!len) return std::unexpected(len.error());
    rec.type = *t;
    rec.rclass = static_cast<std::uint16_t>(*c & ~class_top_bit);
    rec.cache_flush = (*c & class_top_bit) != 0;
    rec.ttl = *ttl;
    // From here on the whole of the data is known to be present, which is why the fixed-size reads
    // below use their results without a check.
    if (r.remaining() < *len) return fail(DnsError::Kind::Truncated, "message ends inside record data");
    const std::size_t end = r.pos() + *len;
    switch (rec.type) {
    case type::a: {
        if (*len != 4) return fail(DnsError::Kind::BadRecord, "A record data is not 4 bytes");
        auto b = r.take(4);
        boost::asio::ip::address_v4::bytes_type bytes{};
        std::copy(b->begin(), b->end(), bytes.begin());
        rec.data = boost::asio::ip::address_v4(bytes);
        break;
    }
    case type::aaaa: {
        if (*len != 16) return fail(DnsError::Kind::BadRecord, "AAAA record data is not 16 bytes");
        auto b = r.take(16);
        boost::asio::ip::address_v6::bytes_type bytes{};
        std::copy(b->begin(), b->end(), bytes.begin());
        rec.data = boost::asio::ip::address_v6(bytes);
        break;
    }
    case type::ptr: {
        auto target = r.name_within(end);
        if (!target) return std::unexpected(target.error());
        rec.data = std::move(*target);
        break;
    }
    case type::srv: {
        Srv srv;
        // Three 16-bit fields take 6 bytes and the shortest name, a lone root byte, takes 1.
        if (*len < 7) return fail(DnsError::Kind::BadRecord, "SRV record data too short");
        srv.priority = *r.u16();
        srv.weight = *r.u16();
        srv.port = *r.u16();
        auto target = r.name_within(end);
        if (!target) return std::unexpected(target.error());
        srv.target = std::move(*target);
        rec.data = std::move(srv);
        break;
    }
    case type::txt: {
        std::vector<std::string> strings;
        // A position before `end` means that a length byte is left to read. Data of length 0 gives
        // no strings at all.
        while (r.pos() < end) {
            const std::uint8_t n = *r.u8();
            // Keeps the string inside its own record; take() alone would stop it only at the end
            // of the message.
            if (r.pos() + n > end) return fail(DnsError::Kind::BadRecord, "TXT string runs past its record data");
            auto b = r.take(n);
            strings.emplace_back(reinterpret_cast<const char*>(b->data()), b->size());
        }
        rec.data = Txt{std::move(strings)};
        break;
    }
    default: {
        auto b = r.take(*len);
        rec.data = RawData{{b->begin(), b->end()}};
        break;
    }
    }
    // Only PTR and SRV data can leave bytes over, as the other types use theirs up exactly.
    // name_within has refused a position past `end`, so the subtraction cannot wrap.
    if (r.pos() != end) {
        // Data shorter than its length field: skip the rest, as a name may end early.
        auto rest = r.take(end - r.pos());
        if (!rest) return std::unexpected(rest.error());
    }
    return rec;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, DnsError> encode(const Message& message) {
    Writer w;
    w.u16(message.id);
    w.u16(message.flags);
    // The header holds the four counts in this order, and the sections must be written in the same
    // order below.
    for (std::size_t n : {message.questions.size(), message.answers.size(), message.authorities.size(),
                          message.additionals.size()}) {
        if (n > 0xffff) return fail(DnsError::Kind::TooLarge, "more than 65535 entries in a section");
        w.u16(static_cast<std::uint16_t>(n));
    }
    for (const auto& q : message.questions) {
        if (auto ok = w.name(q.name); !ok) return std::unexpected(ok.error());
        w.u16(q.type);
        w.u16(static_cast<std::uint16_t>(q.rclass | (q.unicast_response ? class_top_bit : 0)));
    }
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
        for (const auto& r : *section) {
            if (auto ok = write_record(w, r); !ok) return std::unexpected(ok.error());
        }
    }
    // Tested after compression, so the limit applies to the true wire size.
    if (w.size() > max_message_bytes)
        return fail(DnsError::Kind::TooLarge,
                    "message of " + std::to_string(w.size()) + " bytes, over the limit of 9000");
    return w.take();
}

// The counts alone tell where one section stops and the next begins, so sections are read in
// header order. Bytes after the last counted record are not looked at.
std::expected<Message, DnsError> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > max_message_bytes)
        return fail(DnsError::Kind::TooLarge,
                    "message of " + std::to_string(bytes.size()) + " bytes, over the limit of 9000");
    if (bytes.size() < header_bytes) return fail(DnsError::Kind::Truncated, "message shorter than its header");
    Reader r(bytes);
    Message m;
    // The length check above covers all six 16-bit header fields, so none of these reads can fail.
    m.id = *r.u16();
    m.flags = *r.u16();
    std::uint16_t counts[4];
    for (auto& c : counts) c = *r.u16();
    // Each question takes at least 5 bytes and each record at least 11: refuse counts the bytes
    // cannot hold before reserving anything.
    const std::size_t least = static_cast<std::size_t>(counts[0]) * 5 +
                              (static_cast<std::size_t>(counts[1]) + counts[2] + counts[3]) * 11;
    if (least > r.remaining()) return fail(DnsError::Kind::Truncated, "section counts exceed the message");
    m.questions.reserve(counts[0]);
    for (std::uint16_t i = 0; i < counts[0]; ++i) {
        auto q = read_question(r);
        if (!q) return std::unexpected(q.error());
        m.questions.push_back(std::move(*q));
    }
    std::vector<Record>* sections[3] = {&m.answers, &m.authorities, &m.additionals};
    for (int s = 0; s < 3; ++s) {
        sections[s]->reserve(counts[s + 1]);
        for (std::uint16_t i = 0; i < counts[s + 1]; ++i) {
            auto rec = read_record(r);
            if (!rec) return std::unexpected(rec.error());
            sections[s]->push_back(std::move(*rec));
        }
    }
    return m;
}

// A trailing dot leaves no text to read, so "a.b." and "a.b" both give two labels. Empty text
// gives no labels, which is the root. Two dots in a row give an empty label, which encode refuses.
Name name_from_text(std::string_view text) {
    Name out;
    while (!text.empty()) {
        const auto dot = text.find('.');
        out.emplace_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

// The root has no labels and prints as a lone dot. A dot inside a label is not escaped, so such a
// name reads back as more labels.
std::string name_to_text(const Name& name) {
    std::string out;
    for (const auto& label : name) {
        out += label;
        out.push_back('.');
    }
    return out.empty() ? "." : out;
}

bool same_name(const Name& a, const Name& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t j = 0; j < a[i].size(); ++j)
            if (lower(a[i][j]) != lower(b[i][j])) return false;
    }
    return true;
}

TxtAttributes txt_attributes(const std::vector<std::string>& strings) {
    TxtAttributes out;
    std::vector<std::string> seen;
    for (const auto& s : strings) {
        // Splits at the first "=", so "kv=a=b" is "kv" with the value "a=b". Without one, eq is
        // npos and substr takes the whole string.
        const auto eq = s.find('=');
        const std::string name = s.substr(0, eq);
        if (name.empty()) continue;
        const std::string folded = lower_copy(name);
        // The map itself tells "Key" from "key", so folded names are tracked apart from it. The
        // map keeps the spelling that came first.
        if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
        seen.push_back(folded);
        if (eq == std::string::npos)
            out.emplace(name, std::nullopt);
        else
            out.emplace(name, s.substr(eq + 1));
    }
    return out;
}

std::expected<std::string, DnsError> txt_string(std::string_view name, const std::optional<std::string>& value) {
    if (name.empty()) return fail(DnsError::Kind::BadTxtAttribute, "TXT attribute with an empty name");
    std::string out(name);
    if (value) {
        out.push_back('=');
        out += *value;
    }
    // The name, the "=" and the value share one length byte on the wire, so they are measured
    // together.
    if (out.size() > max_txt_string_bytes)
        return fail(DnsError::Kind::TxtTooLong,
                    "TXT attribute of " + std::to_string(out.size()) + " bytes, over the limit of 255");
    return out;
}

std::vector<std::string> txt_strings(const TxtAttributes& attributes) {
    std::vector<std::string> out;
    for (const auto& [name, value] : attributes) {
        // An attribute that txt_string refuses is left out, and the caller gets no error for it.
        // If that leaves nothing, the single empty string below is returned.
        if (auto s = txt_string(name, value)) out.push_back(std::move(*s));
    }
    if (out.empty()) out.emplace_back();
    return out;
}

}  // namespace vellumtide::dns
